// quelmarmerge: its command line, and the order of its work.
#include "merge_main.hpp"

#include "allele_coding.hpp"
#include "combined_output.hpp"
#include "command_line.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "pairs_file.hpp"
#include "program.hpp"
#include "selection_names.hpp"
#include "thread_pool.hpp"
#include "vcf_output.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

namespace {

constexpr const char* kUsage =
    "Usage\n\tsnplist_file input_global.inp input_global_pairs input_direct_pairs "
    "output_file_pairs\n";
constexpr const char* kHelp =
    "\n"
    "quelmarmerge [--verbose] [--strict] [--force] [--decisions FILE]\n"
    "             [--haplotype-counts FILE] [--vcf-output FILE [--write-index]]\n"
    "             [--file-order] [-c CUTOFF]\n"
    "             [--region CHR:BEG-END] [--threads N] [-h | --help] [--version] [--]\n"
    "             snplist_file input_global.inp input_global_pairs input_direct_pairs\n"
    "             output_file_pairs\n"
    "\n"
    "Writes one combined pairs file: per individual of the genotype file, the best pair of the\n"
    "global run or of the direct run. Without -c, an individual is written when its local\n"
    "missing-data rate is at most 0.4 and its residual rate at most 0.6, with the global pair\n"
    "unless its local rate is below its residual rate, and both rates after the pair. With -c,\n"
    "it is written when either pair's probability reaches CUTOFF, with the global pair when\n"
    "that one does. Any input may be gzip- or zstd-compressed; - reads standard input (one\n"
    "input at most; a VCF or BCF from a stream is first copied to $TMPDIR). An output named -\n"
    "is standard output, which then carries that output alone (one output at most); one\n"
    "ending in .gz is written as BGZF, one ending in .zst as zstd. The selection list and the\n"
    "genotype input are read as quelmarstat reads them.\n"
    "\n"
    "Options, anywhere on the line:\n"
    "  --verbose     after writing, a summary on standard error: per pairs file its headers,\n"
    "                pair lines and skipped lines, then the individuals read and written\n"
    "  --strict      every warning is an error: the first one is printed, exit status 2,\n"
    "                and no output is written\n"
    "  --force       replace an output that exists and looks like an inference program's\n"
    "                pairs file or a genotype file (refused otherwise)\n"
    "  --decisions FILE\n"
    "                also write a tab-separated table, one row per individual in the output's\n"
    "                order: id, rate_local, rate_residual, prob_global, prob_direct, written\n"
    "                (global, direct or none) and the reason\n"
    "  --haplotype-counts FILE\n"
    "                also write a tab-separated table of the haplotypes written, two per\n"
    "                individual: haplotype, count, frequency, from_global, from_direct, by\n"
    "                count (descending) then haplotype\n"
    "  --vcf-output FILE\n"
    "                also write the pairs written as a phased VCF of the selected SNPs, from a\n"
    "                VCF, BCF or .bed input: one sample per individual, GT from the pair (.|.\n"
    "                without one), PP its probability, HS its run (g or l), LMR and RMR the\n"
    "                rates; by the name: .bcf is BCF, .vcf.gz BGZF, others VCF text\n"
    "  --write-index\n"
    "                also write the .csi index beside a .vcf.gz or .bcf --vcf-output\n"
    "  --file-order  write individuals in the genotype file's order instead of the table's\n"
    "                walk order (the default, kept for files that rely on it)\n"
    "  -c CUTOFF     choose by the pairs' probabilities (also -cCUTOFF, --cutoff=CUTOFF)\n"
    "  --region CHR:BEG-END\n"
    "                read only the input's SNPs in this range (1-based, inclusive; CHR alone:\n"
    "                the whole chromosome; CHR:BEG-: from BEG on), from a VCF, BCF or .bed\n"
    "                input, as quelmarstat reads it; a genotype file has no positions: a\n"
    "                usage error\n"
    "  --threads N, -@ N\n"
    "                threads to use (default: the CPUs the process may use, at most 8); the\n"
    "                output, messages and exit status are the same for every N\n"
    "  --            ends the options, so that a file may be named -c or --help\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 on success, 1 when memory runs out, 2 for a usage error, an unreadable or\n"
    "malformed input, a warning under --strict, an output that cannot be written, or one that\n"
    "would replace a pairs or genotype file without --force (an earlier file is then kept).\n";
constexpr const char* kFileArguments[] = {"snplist_file", "input_global.inp", "input_global_pairs",
                                          "input_direct_pairs", "output_file_pairs"};

enum Option : std::size_t {
    kVerbose,
    kCutoff,
    kStrict,
    kDecisions,
    kFileOrder,
    kThreads,
    kForce,
    kHaplotypeCounts,
    kRegion,
    kVcfOutput,
    kWriteIndex
};
const std::vector<OptionSpec> kOptions = {
    {"verbose", 0, false, ""},
    {"cutoff", 'c', true, "missing the cutoff value", true},
    {"strict", 0, false, ""},
    {"decisions", 0, true, "missing the table's file name"},
    {"file-order", 0, false, ""},
    {"threads", '@', true, "missing the thread count"},
    {"force", 0, false, ""},
    {"haplotype-counts", 0, true, "missing the table's file name"},
    {"region", 0, true, "missing the region (CHR:BEG-END)"},
    {"vcf-output", 0, true, "missing the VCF's file name"},
    {"write-index", 0, false, ""},
};

// The cutoff must be a finite number with nothing but white space after it: a typo such as
// "-c O.9" would otherwise silently become the cutoff 0 and write every individual.
std::optional<double> parse_cutoff(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    for (; *end != '\0'; ++end)
        if (!std::isspace(static_cast<unsigned char>(*end))) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The individuals left without a pair of `run`, who are written with an empty pair wherever
// that run's pair is chosen; the first is named in file order.
void warn_of_individuals_without_pair(const Dataset& dataset, Run run, const std::string& file) {
    WarningTally without(file, [](long n, const std::string& first) {
        return counted(n, "individual of the genotype file has",
                       "individuals of the genotype file have") +
               " no pair in this file (the first: " + first + "); " +
               (n == 1 ? "it is" : "they are") +
               " written with an empty pair where this run's pair is chosen";
    });
    for (std::size_t n = 0; n < dataset.individuals.size(); ++n)
        if (!dataset.individuals.has_pair(n, run))
            without.note(0, [&] { return std::string(dataset.individuals.record(n).id.view()); });
    without.report();
}

// Opens once the individual table is whole, or fails when the genotype file did: the pairs
// read meanwhile then wait for it, or stop.
class TableGate {
public:
    struct OpenAtEnd {
        TableGate& gate;
        bool ready = false;
        ~OpenAtEnd() { gate.settle(ready); }
    };
    bool is_open() const { return state_.load(std::memory_order_acquire) == kOpen; }
    // Returns once the table is whole; throws Cancelled when it never will be.
    void wait() {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return state_.load(std::memory_order_relaxed) != kWaiting; });
        if (state_.load(std::memory_order_relaxed) == kFailed) throw Cancelled{};
    }

private:
    static constexpr int kWaiting = 0, kOpen = 1, kFailed = 2;
    void settle(bool ready) {
        {
            std::lock_guard lock(mutex_);
            state_.store(ready ? kOpen : kFailed, std::memory_order_release);
        }
        settled_.notify_all();
    }
    std::atomic<int> state_{kWaiting};
    std::mutex mutex_;
    std::condition_variable settled_;
};

// A sink that is told of pairs only once the table is whole.
class GatedSink : public PairsSink {
public:
    GatedSink(PairsSink& inner, TableGate& gate) : inner_(inner), gate_(gate) {}
    bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                   double probability) override {
        if (!gate_.is_open()) gate_.wait();
        return inner_.best_pair(id, first, second, probability);
    }
    bool ready() const override { return gate_.is_open(); }

private:
    PairsSink& inner_;
    TableGate& gate_;
};

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return path != LineReader::kStandardInput && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// The outputs besides the combined file, by the names given.
std::vector<std::string> extra_outputs(const CombinedOutputOptions& options,
                                       const VcfOutputOptions& vcf) {
    std::vector<std::string> names;
    for (const std::string* p :
         {&options.decisions_path, &options.haplotype_counts_path, &vcf.path})
        if (!p->empty()) names.push_back(*p);
    if (vcf.write_index) names.push_back(vcf.path + ".csi");
    return names;
}

int run(const std::vector<std::string>& files, const CombinationRule& rule, bool verbose,
        CombinedOutputOptions& options, VcfOutputOptions& vcf, const GenotypeOpenOptions& open) {
    const std::string& selection_path = files[0];
    const std::string& genotypes_path = files[1];
    const std::string& output_path = files[4];
    refuse_output_over_input(output_path, {files[0], files[1], files[2], files[3]});
    refuse_to_replace(output_path, options.guard);
    for (const std::string& p : extra_outputs(options, vcf)) {
        refuse_output_over_input(p, {files[0], files[1], files[2], files[3]});
        refuse_to_replace(p, options.guard);
    }

    Dataset dataset;
    OpenedInputs opened;
    auto note = [&](const LineReader& in) { opened.push_back({in.name(), in.identity()}); };
    const std::unique_ptr<GenotypeReader> genotypes = open_genotypes(genotypes_path, open);
    if (open.region && !genotypes->places_snps())
        return usage_error(kUsage, region_refusal(genotypes->name()));
    if (!vcf.path.empty() && !genotypes->places_snps())
        return usage_error(kUsage, "--vcf-output: " + genotypes->name() +
                                       " is in the genotype format, which gives no SNP "
                                       "positions or alleles for a VCF (a VCF, BCF or .bed "
                                       "input does)");
    opened.push_back({genotypes->name(), genotypes->identity()});
    dataset.counts = genotypes->counts();
    {
        LineReader selection(selection_path);
        note(selection);
        dataset.selection = read_selection_for(selection, *genotypes);
    }
    const std::pair<std::string, Run> pairs_files[] = {{files[2], Run::global},
                                                       {files[3], Run::direct}};
    OpenedInput pairs_opened[2];
    std::string per_file_lines[2];
    // With threads to spare, when the global run's file is one stream that one thread inflates
    // (zstd, or gzip with too few threads for more), the pairs files (regular files: opening
    // them cannot wait on a writer) are parsed while the genotype file is read, so that thread
    // starts at once. Their pairs go into the table once it is whole; every message and the
    // first failure are still in file order. Files whose work spreads over the threads are
    // not: it would take the threads from the genotype file's (measured slower, and on gzip
    // inflated on several threads 1.64 against 1.50 s with 150 MB more memory).
    TableGate gate;
    std::unique_ptr<LineReader> opened_early[2];
    auto read_pairs_file = [&](std::size_t k) {
        const auto& [path, run] = pairs_files[k];
        std::unique_ptr<LineReader> reader =
            opened_early[k] ? std::move(opened_early[k]) : std::make_unique<LineReader>(path);
        LineReader& pairs = *reader;
        pairs_opened[k] = {pairs.name(), pairs.identity()};
        PairsIntoTable into(dataset.individuals, run);
        GatedSink gated(into, gate);
        const PairsSummary s = read_pairs(pairs, run, dataset.selection, dataset.counts.snps, gated,
                                          thread_count() > 1);
        gate.wait();
        if (s.headers > 0) warn_of_individuals_without_pair(dataset, run, pairs.name());
        per_file_lines[k] =
            program_name() + ": " + pairs.name() + ": " + std::to_string(s.headers) + " headers, " +
            std::to_string(s.pair_lines) + " pair lines, " + std::to_string(s.skipped_lines) +
            " skipped lines, " + std::to_string(s.skipped) + " unknown individuals\n";
    };
    auto read_genotype_file = [&] {
        TableGate::OpenAtEnd open_at_end{gate};
        ReadExtras extras;
        extras.describe_selected = !vcf.path.empty();
        read_individuals(*genotypes, dataset, extras);
        if (!vcf.path.empty()) {
            // The selected SNPs' descriptors alone, their coding checked before any pair goes
            // into the table.
            std::optional<SelectedSnps> selected = genotypes->selected_snps(dataset.selection);
            if (!selected)
                throw InputError(genotypes->name(), "gives no SNP descriptions for --vcf-output");
            vcf.snps = std::move(*selected);
            vcf.genotypes = genotypes->name();
            for (const SnpDescriptor& d : vcf.snps.snps) (void)AlleleCoding(d, vcf.genotypes);
            options.vcf = &vcf;
        }
        // The two pairs files are stored at the same time, each into its own half of the pairs.
        if (thread_count() > 1) dataset.individuals.make_room_for_pairs();
        open_at_end.ready = true;
    };
    // How the global file is inflated is asked of the reader that goes on to read it: a pipe
    // opened once to look and again to read would lose its writer. Only regular files are
    // opened ahead of the genotype file, since opening them waits on no writer; one that fails
    // to open is opened again in its turn, so that its error comes in file order.
    if (thread_count() > 1 && is_regular_file(files[2]) && is_regular_file(files[3])) {
        try {
            opened_early[0] = std::make_unique<LineReader>(files[2]);
        } catch (const InputError&) {
        }
        if (opened_early[0] && !opened_early[0]->inflates_on_one_thread()) opened_early[0].reset();
    }
    if (opened_early[0]) {
        run_in_order(3, [&](std::size_t k) {
            if (k == 0)
                read_genotype_file();
            else
                read_pairs_file(k - 1);
        });
    } else {
        read_genotype_file();
        run_in_order(2, read_pairs_file);
    }
    opened.insert(opened.end(), std::begin(pairs_opened), std::end(pairs_opened));
    vcf.pairs_files[0] = pairs_opened[0].name;
    vcf.pairs_files[1] = pairs_opened[1].name;
    const std::string per_file = per_file_lines[0] + per_file_lines[1];
    const CombinedSummary written =
        write_combined_file(output_path, dataset, rule, opened, options);
    if (verbose) std::fputs(per_file.c_str(), stderr);
    if (verbose)
        std::fprintf(stderr,
                     "%s: %ld individuals read, %ld written from the global run, %ld written "
                     "from the direct run, %ld not written under the rule\n",
                     program_name().c_str(), written.read, written.global, written.direct,
                     written.read - written.global - written.direct);
    return kExitOk;
}

int merge_program(int argc, char** argv) {
    int status = kExitOk;
    const std::optional<CommandLine> cl =
        parse_command_line(argc, argv, kOptions, kUsage, kHelp, status);
    if (!cl) return status;
    set_warnings_are_errors(cl->find(kStrict) != nullptr);
    CombinationRule rule;
    if (const ParsedOption* c = cl->find(kCutoff)) {
        rule.cutoff = parse_cutoff(c->value);
        if (!rule.cutoff) {
            report_error("-c: the cutoff '" + c->value + "' is not a finite number");
            return kExitInput;
        }
        // Probabilities lie in 0 to 1, so such a cutoff decides for everyone alike.
        if (*rule.cutoff > 1)
            warn("-c " + c->value, 0, "a cutoff above 1 writes nobody");
        else if (*rule.cutoff < 0)
            warn("-c " + c->value, 0,
                 "a cutoff below 0 writes everybody, each with the global pair");
    }
    const std::vector<std::string>& files = cl->operands;
    if (files.size() < 5)
        return usage_error(kUsage,
                           std::string("missing the argument ") + kFileArguments[files.size()]);
    int from_stdin = 0;
    for (std::size_t i = 0; i < 4; ++i) from_stdin += files[i] == "-";
    if (from_stdin > 1)
        return usage_error(kUsage, "standard input (-) can be only one of the inputs");
    GenotypeOpenOptions open;
    if (const ParsedOption* o = cl->find(kRegion)) {
        std::string why;
        open.region = parse_region(o->value, why);
        if (!open.region) return usage_error(kUsage, region_misuse(o->value, why));
    }
    CombinedOutputOptions options;
    options.file_order = cl->find(kFileOrder) != nullptr;
    if (cl->find(kForce) != nullptr) options.guard = ReplaceGuard::none;
    if (const ParsedOption* d = cl->find(kDecisions)) options.decisions_path = d->value;
    if (const ParsedOption* h = cl->find(kHaplotypeCounts))
        options.haplotype_counts_path = h->value;
    VcfOutputOptions vcf;
    if (const ParsedOption* v = cl->find(kVcfOutput)) vcf.path = v->value;
    vcf.write_index = cl->find(kWriteIndex) != nullptr;
    if (vcf.write_index && (vcf.path.empty() || vcf_kind_for(vcf.path) == VcfKind::text))
        return usage_error(kUsage,
                           "--write-index: only a --vcf-output named .vcf.gz or .bcf is indexed");
    for (int i = 1; i < argc; ++i) {
        if (i > 1) vcf.command += ' ';
        // One header line: a line break in an argument would end it.
        for (const char* c = argv[i]; *c != '\0'; ++c)
            vcf.command += *c == '\n' || *c == '\r' ? ' ' : *c;
    }
    std::vector<std::string> named = {files[4]};
    for (const std::string& p : extra_outputs(options, vcf)) {
        if (std::find(named.begin(), named.end(), p) != named.end())
            return usage_error(
                kUsage,
                (p == OutputFile::kStandardOutput ? std::string("standard output (-)") : p) +
                    ": named for two outputs");
        named.push_back(p);
    }
    // An output on - is all that standard output carries, so that it can be piped on.
    set_standard_output_taken(std::find(named.begin(), named.end(), OutputFile::kStandardOutput) !=
                              named.end());
    warn_of_ignored_operands(files, 5, "output_file_pairs");
    return run(files, rule, cl->find(kVerbose) != nullptr, options, vcf, open);
}

}  // namespace

int quelmarmerge_main(int argc, char** argv) {
    return run_program("quelmarmerge", argc, argv, merge_program);
}

}  // namespace quelmar

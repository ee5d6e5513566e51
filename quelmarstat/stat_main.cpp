// quelmarstat: its command line, and the order of its work.
#include "stat_main.hpp"

#include "command_line.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "html_report.hpp"
#include "json_report.hpp"
#include "output_file.hpp"
#include "per_individual.hpp"
#include "per_snp.hpp"
#include "program.hpp"
#include "report.hpp"
#include "selection_names.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

namespace {

// Goes with each usage error below, and to the parser beside the help text.
constexpr const char* kUsage = "Usage\n\tsnplist_file input_global.inp\n";
// An option is spelled out in three places that have to agree: this text, the Option index and its
// entry in kOptions.
constexpr const char* kHelp =
    "\n"
    "quelmarstat [options] [--] snplist_file input_global.inp\n"
    "\n"
    "Prints the share of individuals with no missing allele, the average missing-data rates at\n"
    "the selected SNPs (local), at the others (residual) and in all, and suggests the direct,\n"
    "global or combination method to infer the selection's haplotypes. A selection list of SNP\n"
    "numbers is read on its first line. With a VCF, BCF or .bed input, a list whose first token\n"
    "is not a number is a list of names: every line, tokens split on blanks, tabs and commas,\n"
    "# a comment to the end of the line, CHR:BEG-END the SNPs in that range, any other token\n"
    "the SNPs of that ID (.bim column 2 for a .bed). The genotype input is a genotype file, a\n"
    "VCF (plain, gzip or BGZF), a BCF, or a PLINK .bed with its .bim and .fam beside it, told\n"
    "from its content; a VCF or BCF from a stream is first copied to $TMPDIR. Any input may\n"
    "be gzip- or zstd-compressed; - reads standard input. An output FILE named - is standard\n"
    "output, which then carries that output alone (no report; one output at most); one\n"
    "ending in .gz is written as BGZF, one ending in .zst as zstd.\n"
    "\n"
    "Options, anywhere on the line:\n"
    "  --per-individual FILE  also write a tab-separated table, one row per individual in\n"
    "                         genotype-file order: id, missing_local, alleles_local,\n"
    "                         rate_local, missing_residual, alleles_residual, rate_residual\n"
    "  --per-snp FILE         also write a tab-separated table, one row per SNP: snp,\n"
    "                         selected, missing, alleles, rate\n"
    "  --json FILE            also write the report as JSON\n"
    "  --html FILE            also write the report as one self-contained HTML page, with\n"
    "                         plots of the individuals' rates and of the per-SNP rates\n"
    "  --direct-input FILE    also write the genotype file cut down to the selected SNPs,\n"
    "                         for the direct run of the inference program\n"
    "  --global-input FILE    also write the whole input (after --region) as a genotype\n"
    "                         file, for the global run of the inference program; from a\n"
    "                         genotype file, a copy of it\n"
    "  --region CHR:BEG-END   read only the input's SNPs in this range (1-based, inclusive;\n"
    "                         CHR alone: the whole chromosome; CHR:BEG-: from BEG on), read\n"
    "                         from a VCF, BCF or .bed input (the .bim's positions), through\n"
    "                         the .tbi or .csi index beside a BGZF VCF or a BCF, else as\n"
    "                         it streams; the SNP numbers count the SNPs in it. A genotype\n"
    "                         file has no positions: a usage error\n"
    "  --strict               every warning is an error: the first one is printed, exit\n"
    "                         status 2, no file is written and no method suggested\n"
    "  --force                replace an output that exists and looks like an inference\n"
    "                         program's pairs file or a genotype file (refused otherwise)\n"
    "  --verbose              a summary line on standard error: individuals declared and\n"
    "                         read, SNPs, selected SNPs, duplicates refused\n"
    "  --threads N, -@ N      threads to use (default: the CPUs the process may use, at most\n"
    "                         8); the output, messages and exit status are the same for\n"
    "                         every N\n"
    "  --                     ends the options, so that a file may be named like one\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Exit status: 0 on success, 1 when memory runs out, 2 for a usage error, an unreadable or\n"
    "malformed input, a warning under --strict, or an output that cannot be written or that\n"
    "would replace a pairs or genotype file without --force.\n";

// Positions in kOptions, used to look up a parsed option. The two lists must stay in the same
// order: an entry inserted in one alone would make every later lookup find its neighbour, such as
// the value of --json taken for --html.
enum Option : std::size_t {
    kPerIndividual,
    kStrict,
    kVerbose,
    kPerSnp,
    kJson,
    kHtml,
    kDirectInput,
    kThreads,
    kForce,
    kRegion,
    kGlobalInput
};
// Per entry: the long name, the short letter or 0 for none, whether a value follows, and the
// message when that value is missing.
const std::vector<OptionSpec> kOptions = {
    {"per-individual", 0, true, "missing the table's file name"},
    {"strict", 0, false, ""},
    {"verbose", 0, false, ""},
    {"per-snp", 0, true, "missing the table's file name"},
    {"json", 0, true, "missing the report's file name"},
    {"html", 0, true, "missing the page's file name"},
    {"direct-input", 0, true, "missing the file name"},
    {"threads", '@', true, "missing the thread count"},
    {"force", 0, false, ""},
    {"region", 0, true, "missing the region (CHR:BEG-END)"},
    {"global-input", 0, true, "missing the file name"},
};

// The command line once checked: stat_program() fills it, and run() takes it as constant and works
// from it alone.
struct Request {
    std::string selection_path, genotypes_path;
    // Empty: not asked.
    std::string per_individual, per_snp, json, html, direct_input, global_input;
    GenotypeOpenOptions open;  // the region
    bool verbose = false;
    bool force = false;                     // replace files that look like an inference run's
    bool report_on_standard_output = true;  // false when an output is -
};

// The written inputs are themselves genotype files; no other output is.
ReplaceGuard guard_for(const Request& r, const std::string& output) {
    // --force lifts the check for every output alike, so it is tested before asking which output
    // this is.
    if (r.force) return ReplaceGuard::none;
    // The addresses are compared, not the text: `output` has to be the Request's own member,
    // passed by reference all the way. A copy of direct_input would match neither address and get
    // the guard of the ordinary outputs, which also refuses to replace a genotype file.
    return &output == &r.direct_input || &output == &r.global_input
               ? ReplaceGuard::pairs_files
               : ReplaceGuard::pairs_and_genotype_files;
}

// Averages that are not numbers, or infinite, and why: the printed report shows "-nan%" or
// "inf%" and the suggestion falls to the combination, so the cause is worth a line.
void warn_of_odd_averages(const Dataset& d, const MissingDataAverages& a,
                          const std::string& selection_path, const std::string& genotypes_path) {
    // Tested first and left at once, since dividing by 0 spoils all four averages and a second
    // warning about the selection would give the wrong cause.
    if (d.counts.declared_individuals == 0) {
        warn(
            genotypes_path, 1,
            "the file declares 0 individuals, so the averages are divided by 0 and are not numbers "
            "or infinite");
        return;
    }
    // The averages themselves are tested, not just the selection: with an empty selection but no
    // individual in the table, the sums are 0 and a declared count of 5 gives 0 / 5 = 0, a plain
    // number that needs no warning.
    const bool odd_local = !std::isfinite(a.local);
    const bool odd_residual = !std::isfinite(a.residual);
    if (d.selection.count() == 0 && odd_local)
        warn(selection_path, 0,
             "the selection is empty, so the local and total averages are not numbers");
    else if (d.selection.count() == d.counts.snps && odd_residual)
        warn(selection_path, 0,
             "every SNP is selected, so the residual and total averages are not numbers");
}

// Gathers the figures for both renderers. A null `per_snp` or `rates` leaves its part of the
// summary empty, which is how a run without --html passes them when nothing needs them.
ReportSummary summarise(const Request& r, const Dataset& d, const MissingDataAverages& a,
                        const PerSnpTally* per_snp, const RateHistogram* rates) {
    ReportSummary s;
    s.selection_path = r.selection_path;
    s.genotypes_path = r.genotypes_path;
    s.individuals_declared = d.counts.declared_individuals;
    // The count that run() compares with the declared one, so the report and that warning give the
    // same number.
    s.individuals_read = d.identifier_blocks;
    s.snps = d.counts.snps;
    s.selected_snps = d.selection.count();
    s.duplicates_refused = d.duplicates;
    s.complete = a.complete;
    s.local = a.local;
    s.residual = a.residual;
    s.total = a.total;
    // Worked out from the averages by the same function that print_report() uses, so the reports
    // and the printed text cannot suggest different methods.
    const Suggestion suggestion = suggest_method(a);
    s.method = std::string(method_name(suggestion.method));
    s.local_below_0_1 = suggestion.local_below;
    s.residual_above_0_4 = suggestion.residual_above;
    s.total_at_most_0_5 = suggestion.total_at_most;
    // Taken as the list stands at this call: a warning given later would be missing from the
    // reports, so summarise() has to come after the last check.
    s.warnings = warnings_given();
    if (per_snp != nullptr) s.per_snp = per_snp_summary(*per_snp, d);
    if (rates != nullptr) s.rates = *rates;
    return s;
}

// Does the whole run in a fixed order: refuse bad outputs, open the inputs, open the outputs, read
// the individuals once while feeding whatever the outputs need, average, fill the outputs, put
// them in place, and print the report last. An exception on the way leaves before
// commit_in_order(), so nothing is put in place or suggested. Moving a check or a warning below
// the commit would break that.
int run(const Request& r) {
    // Done before any input is opened, so a refused output costs no reading.
    for (const std::string* p :
         {&r.per_individual, &r.per_snp, &r.json, &r.html, &r.direct_input, &r.global_input}) {
        if (p->empty()) continue;
        refuse_output_over_input(*p, {r.selection_path, r.genotypes_path});
        refuse_to_replace(*p, guard_for(r, *p));
    }
    // The files the outputs replaced, let go on the pool once they are in place: waited for
    // last, so that freeing their blocks overlaps the end of the run.
    std::vector<std::shared_ptr<Job>> releases;
    // Declared ahead of the inputs and outputs, so it is destroyed after them, yet after
    // `releases`, so the list it waits on is still there.
    const WaitForAll wait_for_releases{releases};
    Dataset dataset;
    OpenedInputs opened;
    // Opened before the selection, because a list of names can only be resolved against the SNPs
    // of this input.
    const std::unique_ptr<GenotypeReader> genotypes = open_genotypes(r.genotypes_path, r.open);
    // Whether the SNPs have positions depends on the input's format, which is known only once it
    // is open; hence a usage error this late.
    if (r.open.region && !genotypes->places_snps())
        return usage_error(kUsage, region_refusal(genotypes->name()));
    // Both inputs are recorded here with their identity, and the list is handed to every
    // OutputFile below, so it must be complete before the first output is opened.
    opened.push_back({genotypes->name(), genotypes->identity()});
    dataset.counts = genotypes->counts();
    {
        // The reader lives only in this block: the selection is closed as soon as it has been
        // read.
        LineReader selection(r.selection_path);
        opened.push_back({selection.name(), selection.identity()});
        dataset.selection = read_selection_for(selection, *genotypes);
    }
    // Every output is opened before the individuals are read (the cut-down copy is written as
    // they come) and put in place only once every check has passed.
    auto open = [&](const std::string& path) {
        // A null pointer stands for an output not asked for; the tests on `table`, `html` and the
        // others below rely on it.
        return path.empty() ? nullptr
                            : std::make_unique<OutputFile>(path, opened, guard_for(r, path));
    };
    const std::unique_ptr<OutputFile> table = open(r.per_individual);
    const std::unique_ptr<OutputFile> snp_table = open(r.per_snp);
    const std::unique_ptr<OutputFile> json = open(r.json);
    const std::unique_ptr<OutputFile> html = open(r.html);
    const std::unique_ptr<OutputFile> direct = open(r.direct_input);
    const std::unique_ptr<OutputFile> global = open(r.global_input);

    // What the single pass over the individuals should produce besides the table. Members left
    // unset are for outputs nobody asked for, so the pass does no work for them.
    ReadExtras extras;
    std::unique_ptr<PerSnpTally> per_snp;
    // The JSON report shows neither the per-SNP figures nor the histogram: it needs neither.
    if (snp_table || html) {
        per_snp = std::make_unique<PerSnpTally>();
        // Two ways into the same tally: inputs read row by row sum straight into sums(), SNP-major
        // ones report each SNP's totals through the callback. PerSnpTally::alleles() joins the
        // two.
        extras.snp_sums = &per_snp->sums();
        extras.snp_totals = [&per_snp](std::uint32_t snp, std::int64_t missing,
                                       std::int64_t alleles) {
            per_snp->add(snp, missing, alleles);
        };
    }
    extras.selected_copy = direct.get();
    extras.whole_copy = global.get();

    // Each added individual's counts, for the table formatted once the table is whole, when
    // its rates cannot give them back.
    std::vector<MissingCounts> missing;
    // With an empty selection the local allele count is 0 and the rate is 0 / 0, from which no
    // count can be recovered; the same goes for the residual side when every SNP is selected.
    // Otherwise `missing` stays empty, and write_individual_rows() takes that as the sign to
    // derive the counts from the rates.
    if (table && !counts_from_rates(dataset.selection.count(), dataset.counts.snps))
        extras.added = [&missing](std::string_view, const MissingCounts& m, const MissingRates&) {
            // One entry per added individual, in the order they are added: the table later reads
            // missing[m] for record m.
            missing.push_back(m);
        };
    // Fills dataset.individuals and the counts of blocks and duplicates, and feeds the extras.
    // Everything below depends on it having finished.
    read_individuals(*genotypes, dataset, extras);
    // The copies are whole: they are synced while the averages are summed.
    if (direct) direct->start_sync();
    if (global) global->start_sync();
    // Individuals that are declared but absent add to no sum, not even to the complete ones: with
    // 100 declared and 98 read, all of them complete, the share printed is 98.00%.
    if (dataset.identifier_blocks != dataset.counts.declared_individuals)
        warn(genotypes->name(), 1,
             "declares " + std::to_string(dataset.counts.declared_individuals) +
                 " individuals but holds " + std::to_string(dataset.identifier_blocks) +
                 "; averages are divided by the declared count");
    // The per-individual rows are formatted and written to their temporary file while the
    // averages are summed, which only read the table too; what the rows throw comes after the
    // warnings, as it did when they were written after them.
    // Only the page plots the rates; their grids are a third of a megabyte.
    const std::unique_ptr<RateHistogram> rates = html ? std::make_unique<RateHistogram>() : nullptr;
    // Stays null when neither the table nor the page is wanted; the wait below is skipped then.
    std::shared_ptr<Job> rows;
    if (table || html)
        rows = submit([&] {
            // The header goes into the buffer before the first row, inside the job, so that only
            // one thread touches the table's file while the job runs.
            if (table) table->buffer() += kPerIndividualHeader;
            write_individual_rows(table.get(), rates.get(), dataset, missing);
        });
    // The job holds references to `table`, `rates`, `dataset` and `missing`. This guard is
    // declared after them and so destroyed before them: if the averages or a warning throw, the
    // job is still waited for while they exist.
    const WaitForJob wait_for_rows{rows};
    const MissingDataAverages averages = average_rates(dataset);
    warn_of_odd_averages(dataset, averages, r.selection_path, genotypes->name());

    // Put in place only now: under --strict no warning may come after an output is in place.
    if (rows) {
        rows->wait();
        // An error in the job is kept there until asked for; rethrown here, it takes the same way
        // out as one thrown by run() itself.
        if (std::exception_ptr e = rows->take_error()) std::rethrow_exception(e);
    }
    // `per_snp` is not null here: it was made whenever this table or the page was asked for.
    if (snp_table) write_per_snp_table(*snp_table, *per_snp, dataset);
    if (json || html) {
        // Comes after the wait because it copies the histogram the job was filling, and after the
        // last warning so that the reports list them all.
        const ReportSummary summary = summarise(r, dataset, averages, per_snp.get(), rates.get());
        if (json) json->buffer() += json_report(summary);
        if (html) html->buffer() += html_report(summary);
    }
    // Plain pointers, null for outputs not asked for; the unique_ptrs above keep ownership until
    // run() returns.
    const std::array<OutputFile*, 6> files = {table.get(), snp_table.get(), json.get(),
                                              html.get(),  direct.get(),    global.get()};
    // The summary line and the report come after this, so a failure to put an output in place ends
    // the run before any method is suggested.
    commit_in_order(files, releases);
    if (r.verbose)
        std::fprintf(stderr,
                     "%s: %d individuals declared, %ld read, %d SNPs, %lld selected, %ld "
                     "duplicates refused\n",
                     program_name().c_str(), dataset.counts.declared_individuals,
                     dataset.identifier_blocks, dataset.counts.snps,
                     static_cast<long long>(dataset.selection.count()), dataset.duplicates);
    if (r.report_on_standard_output) print_report(averages);
    return kExitOk;
}

// Checks the command line and turns it into a Request, without opening a file. Every misuse it
// finds returns a usage error before run() is called.
int stat_program(int argc, char** argv) {
    int status = kExitOk;
    const std::optional<CommandLine> cl =
        parse_command_line(argc, argv, kOptions, kUsage, kHelp, status);
    // No command line means the run ends here, with the status the parser has set.
    if (!cl) return status;
    const std::vector<std::string>& files = cl->operands;
    if (files.size() < 2)
        return usage_error(kUsage, files.empty() ? "missing the selection list (snplist_file)"
                                                 : "missing the genotype file (input_global.inp)");
    // Standard input can be read through only once, so it cannot serve as both files.
    if (files[0] == "-" && files[1] == "-")
        return usage_error(kUsage, "standard input (-) can be only one of the inputs");
    // Set before the first call that may warn, the one about extra operands just below; set any
    // later, --strict would let that warning pass.
    set_warnings_are_errors(cl->find(kStrict) != nullptr);
    Request r;
    warn_of_ignored_operands(files, 2, "input_global.inp");
    r.selection_path = files[0];
    r.genotypes_path = files[1];
    // An option that was not given yields an empty string, which is what run() reads as not asked.
    auto value = [&](std::size_t option) {
        const ParsedOption* o = cl->find(option);
        return o != nullptr ? o->value : std::string();
    };
    r.per_individual = value(kPerIndividual);
    r.per_snp = value(kPerSnp);
    r.json = value(kJson);
    r.html = value(kHtml);
    r.direct_input = value(kDirectInput);
    r.global_input = value(kGlobalInput);
    if (const ParsedOption* o = cl->find(kRegion)) {
        // Receives the parser's reason for refusing the region, which goes into the usage message.
        std::string why;
        r.open.region = parse_region(o->value, why);
        if (!r.open.region) return usage_error(kUsage, region_misuse(o->value, why));
    }
    r.verbose = cl->find(kVerbose) != nullptr;
    r.force = cl->find(kForce) != nullptr;
    // Each output name is compared with those before it, so two options cannot write to one file.
    // The same test allows - only once: --json - --html - is refused as standard output named
    // twice.
    std::vector<std::string> named;
    for (const std::string* p :
         {&r.per_individual, &r.per_snp, &r.json, &r.html, &r.direct_input, &r.global_input}) {
        if (p->empty()) continue;
        for (const std::string& n : named)
            if (n == *p)
                return usage_error(
                    kUsage,
                    (n == OutputFile::kStandardOutput ? std::string("standard output (-)") : *p) +
                        ": named for two outputs");
        named.push_back(*p);
    }
    // An output on - is all that standard output carries, so that it can be piped on.
    r.report_on_standard_output =
        std::find(named.begin(), named.end(), OutputFile::kStandardOutput) == named.end();
    // Set before run(), so it already holds when the first output is opened or the first message
    // printed.
    set_standard_output_taken(!r.report_on_standard_output);
    return run(r);
}

}  // namespace

// Leaves the setup and the handling of the exit to run_program(), with stat_program() as the work
// to do.
int quelmarstat_main(int argc, char** argv) {
    return run_program("quelmarstat", argc, argv, stat_program);
}

}  // namespace quelmar

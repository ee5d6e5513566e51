// quelmarstat: its command line, and the order of its work.
#include "stat_main.hpp"

#include "command_line.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "per_individual.hpp"
#include "program.hpp"
#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace quelmar {

namespace {

constexpr const char* kUsage = "Usage\n\tsnplist_file input_global.inp\n";
constexpr const char* kHelp =
    "\n"
    "quelmarstat [--per-individual FILE] [--] snplist_file input_global.inp\n"
    "\n"
    "Prints the share of individuals with no missing allele, the average missing-data rates at\n"
    "the selected SNPs (local), at the others (residual) and in all, and suggests the direct,\n"
    "global or combination method to infer the selection's haplotypes. Only the first line of\n"
    "the selection list is read. Any input may be gzip-compressed; - reads standard input.\n"
    "\n"
    "Options, anywhere on the line:\n"
    "  --per-individual FILE  also write a tab-separated table, one row per individual in\n"
    "                         genotype-file order: id, missing_local, alleles_local,\n"
    "                         rate_local, missing_residual, alleles_residual, rate_residual\n"
    "                         (- is standard output)\n"
    "  --strict               every warning is an error: the first one is printed, exit\n"
    "                         status 2, no table is written and no method suggested\n"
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
    "malformed input, or a table that cannot be written.\n";

enum Option : std::size_t { kPerIndividual, kStrict, kVerbose, kThreads };
const std::vector<OptionSpec> kOptions = {
    {"per-individual", 0, true, "missing the table's file name"},
    {"strict", 0, false, ""},
    {"verbose", 0, false, ""},
    {"threads", '@', true, "missing the thread count"},
};

// Averages that are not numbers, or infinite, and why: the printed report shows "-nan%" or
// "inf%" and the suggestion falls to the combination, so the cause is worth a line.
void warn_of_odd_averages(const Dataset& d, const MissingDataAverages& a,
                          const std::string& selection_path, const std::string& genotypes_path) {
    if (d.counts.declared_individuals == 0) {
        warn(
            genotypes_path, 1,
            "the file declares 0 individuals, so the averages are divided by 0 and are not numbers "
            "or infinite");
        return;
    }
    const bool odd_local = !std::isfinite(a.local);
    const bool odd_residual = !std::isfinite(a.residual);
    if (d.selection.count() == 0 && odd_local)
        warn(selection_path, 0,
             "the selection is empty, so the local and total averages are not numbers");
    else if (d.selection.count() == d.counts.snps && odd_residual)
        warn(selection_path, 0,
             "every SNP is selected, so the residual and total averages are not numbers");
}

int run(const std::string& selection_path, const std::string& genotypes_path,
        const std::string& table_path, bool verbose) {
    if (!table_path.empty()) refuse_output_over_input(table_path, {selection_path, genotypes_path});
    Dataset dataset;
    OpenedInputs opened;
    LineReader genotypes(genotypes_path);
    opened.push_back({genotypes.name(), genotypes.identity()});
    dataset.counts = read_counts(genotypes);
    {
        LineReader selection(selection_path);
        opened.push_back({selection.name(), selection.identity()});
        dataset.selection = read_selection(selection, dataset.counts.snps);
    }
    std::optional<OutputFile> table;
    IndividualAdded row;
    if (!table_path.empty()) {
        table.emplace(table_path, opened);
        table->buffer() += kPerIndividualHeader;
        row = [&](std::string_view id, const MissingCounts& missing, const MissingRates& rates) {
            append_individual_row(table->buffer(), id, missing, rates, dataset.selection.count(),
                                  dataset.counts.snps);
            table->maybe_flush();
        };
    }
    read_individuals(genotypes, dataset, row);
    if (dataset.identifier_blocks != dataset.counts.declared_individuals)
        warn(genotypes.name(), 1,
             "declares " + std::to_string(dataset.counts.declared_individuals) +
                 " individuals but holds " + std::to_string(dataset.identifier_blocks) +
                 "; averages are divided by the declared count");
    const MissingDataAverages averages = average_rates(dataset);
    warn_of_odd_averages(dataset, averages, selection_path, genotypes.name());
    // Written only now: under --strict no warning may come after an output is in place.
    if (table) table->commit();
    if (verbose)
        std::fprintf(
            stderr,
            "%s: %d individuals declared, %ld read, %d SNPs, %lld selected, %ld duplicates "
            "refused\n",
            program_name().c_str(), dataset.counts.declared_individuals, dataset.identifier_blocks,
            dataset.counts.snps, static_cast<long long>(dataset.selection.count()),
            dataset.duplicates);
    print_report(averages);
    return kExitOk;
}

int stat_program(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    int status = kExitOk;
    const std::optional<CommandLine> cl =
        parse_command_line(argc, argv, kOptions, kUsage, kHelp, status);
    if (!cl) return status;
    if (const std::optional<int> misuse = apply_thread_option(cl->find(kThreads), kUsage))
        return *misuse;
    const std::vector<std::string>& files = cl->operands;
    if (files.size() < 2)
        return usage_error(kUsage, files.empty() ? "missing the selection list (snplist_file)"
                                                 : "missing the genotype file (input_global.inp)");
    if (files[0] == "-" && files[1] == "-")
        return usage_error(kUsage, "standard input (-) can be only one of the inputs");
    set_warnings_are_errors(cl->find(kStrict) != nullptr);
    const ParsedOption* table = cl->find(kPerIndividual);
    // Operands past the second are ignored, as they always were.
    return run(files[0], files[1], table != nullptr ? table->value : std::string(),
               cl->find(kVerbose) != nullptr);
}

}  // namespace

int quelmarstat_main(int argc, char** argv) {
    return run_program("quelmarstat", argc, argv, stat_program);
}

}  // namespace quelmar

// quelmarstat: its command line, and the order of its work.
#include "stat_main.hpp"

#include "command_line.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "per_individual.hpp"
#include "program.hpp"
#include "report.hpp"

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
    "  --                     ends the options, so that a file may be named like one\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Exit status: 0 on success, 1 when memory runs out, 2 for a usage error, an unreadable or\n"
    "malformed input, or a table that cannot be written.\n";

enum Option : std::size_t { kPerIndividual };
const std::vector<OptionSpec> kOptions = {
    {"per-individual", 0, true, "missing the table's file name"},
};

int run(const std::string& selection_path, const std::string& genotypes_path,
        const std::string& table_path) {
    if (!table_path.empty())
        refuse_output_over_input(table_path, {selection_path, genotypes_path});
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
    if (table) table->commit();
    if (dataset.identifier_blocks != dataset.counts.declared_individuals)
        warn(genotypes_path, 1,
             "declares " + std::to_string(dataset.counts.declared_individuals) +
                 " individuals but holds " + std::to_string(dataset.identifier_blocks) +
                 "; averages are divided by the declared count");
    print_report(average_rates(dataset));
    return kExitOk;
}

int stat_program(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    int status = kExitOk;
    const std::optional<CommandLine> cl = parse_command_line(argc, argv, kOptions, kUsage, kHelp, status);
    if (!cl) return status;
    const std::vector<std::string>& files = cl->operands;
    if (files.size() < 2)
        return usage_error(kUsage, files.empty() ? "missing the selection list (snplist_file)"
                                                 : "missing the genotype file (input_global.inp)");
    if (files[0] == "-" && files[1] == "-")
        return usage_error(kUsage, "standard input (-) can be only one of the inputs");
    const ParsedOption* table = cl->find(kPerIndividual);
    // Operands past the second are ignored, as they always were.
    return run(files[0], files[1], table != nullptr ? table->value : std::string());
}

}  // namespace

int quelmarstat_main(int argc, char** argv) {
    return run_program("quelmarstat", argc, argv, stat_program);
}

}  // namespace quelmar

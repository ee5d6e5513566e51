#include "report.hpp"

#include "command_line.hpp"
#include "dataset_readers.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "patient_table.hpp"
#include "per_individual.hpp"
#include "program.hpp"

#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace quelmar {

MissingDataAverages average_rates(int nbssnp) {
    MissingDataAverages a;
    walk_patients([&](const Patient& e) {
        if (e.tx_dm_local == 0 && e.tx_dm_global == 0) a.pcomplet += 1;
        a.tx_l += e.tx_dm_local;
        a.tx_g += e.tx_dm_global;
        a.tx_tot += (nbssnp * e.tx_dm_local + (nbsnps - nbssnp) * e.tx_dm_global) / nbsnps;
    });
    // The divisor is the declared count, not the records read.
    a.pcomplet /= nbpatients;
    a.tx_l /= nbpatients;
    a.tx_g /= nbpatients;
    a.tx_tot /= nbpatients;
    return a;
}

std::string_view suggest_method(const MissingDataAverages& a) {
    if (a.tx_l < 0.1 && a.tx_g > 0.4) return "Direct method\n";
    if (a.tx_tot <= 0.5) return "Global method\n";
    return "Combination method\n";
}

void stat(int nbssnp, std::FILE* out) {
    const MissingDataAverages a = average_rates(nbssnp);
    std::fprintf(out, "Patients with complete information: %.2f%%\n", a.pcomplet * 100);
    std::fprintf(out, "Local Missing Data rate: %.2f%%\n", a.tx_l * 100);
    std::fprintf(out, "Residual Missing Data rate: %.2f%%\n", a.tx_g * 100);
    std::fprintf(out, "Total Missing Data rate: %.2f%%\n", a.tx_tot * 100);
    std::fputs("\nSuggesting method: ", out);
    const std::string_view m = suggest_method(a);
    std::fwrite(m.data(), 1, m.size(), out);
}

namespace {

constexpr const char* kUsage = "Usage\n\tsnplist_file input_global.inp\n";
constexpr const char* kHelp =
    "\n"
    "quelmarstat [--per-individual FILE] [--] snplist_file input_global.inp\n"
    "\n"
    "Prints the share of individuals with no missing allele, the average missing-data rates at\n"
    "the selected SNPs (local), at the others (residual) and in all, and suggests the direct,\n"
    "global or combination method to infer the selection's haplotypes. Only the first line of\n"
    "the selection list is read. Any input may be gzip-compressed.\n"
    "\n"
    "Options, before the files:\n"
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

int run(const std::string& snplist, const std::string& inp, const std::string& table_path) {
    if (!table_path.empty()) refuse_output_over_input(table_path, {snplist, inp});
    initialise_htp(701);
    OpenedInputs opened;
    LineReader genotypes(inp);
    opened.push_back({genotypes.name(), genotypes.identity()});
    lire_infos(genotypes);
    int nbssnp = 0;
    SelectionTable tabSNP;
    {
        LineReader selection(snplist);
        opened.push_back({selection.name(), selection.identity()});
        lire_fichier_choix_snps(selection, nbssnp, tabSNP);
    }
    std::optional<OutputFile> table;
    OnIndividual row;
    if (!table_path.empty()) {
        table.emplace(table_path, opened);
        table->buffer() += kPerIndividualHeader;
        row = [&](std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg) {
            append_individual_row(table->buffer(), numero, nbdml, nbdmg, nbssnp);
            table->maybe_flush();
        };
    }
    const ScanSummary scan = lire_fichier_inp(genotypes, tabSNP, nbssnp, row);
    if (table) table->commit();
    if (scan.blocks != nbpatients)
        warn(inp, 1,
             "declares " + std::to_string(nbpatients) + " individuals but holds " +
                 std::to_string(scan.blocks) + "; averages are divided by the declared count");
    stat(nbssnp);
    return kExitOk;
}

int stat_program(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::string table;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--per-individual") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                report_error("--per-individual: missing the table's file name");
                return kExitInput;
            }
            table = argv[++i];
            continue;
        }
        if (const std::optional<int> status = standard_option(a, kUsage, kHelp)) return *status;
        break;
    }
    if (argc - i < 2) {
        std::fputs(kUsage, stderr);
        report_error(argc - i == 0 ? "missing the selection list (snplist_file)"
                                   : "missing the genotype file (input_global.inp)");
        return kExitInput;
    }
    return run(argv[i], argv[i + 1], table);
}

}  // namespace

int quelmarstat_main(int argc, char** argv) {
    return run_program("quelmarstat", argc, argv, stat_program);
}

}  // namespace quelmar

#include "report.hpp"

#include "dataset_readers.hpp"
#include "diagnostics.hpp"
#include "patient_table.hpp"

#include <cstring>
#include <new>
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

int run(const std::string& snplist, const std::string& inp) {
    initialise_htp(701);
    LineReader genotypes(inp);
    lire_infos(genotypes);
    int nbssnp = 0;
    SelectionTable tabSNP;
    lire_fichier_choix_snps(snplist, nbssnp, tabSNP);
    const ScanSummary scan = lire_fichier_inp(genotypes, tabSNP, nbssnp);
    if (scan.blocks != nbpatients)
        warn(inp, 1,
             "declares " + std::to_string(nbpatients) + " individuals but holds " +
                 std::to_string(scan.blocks) + "; averages are divided by the declared count");
    stat(nbssnp);
    return kExitOk;
}

}  // namespace

int quelmarstat_main(int argc, char** argv) {
    set_program_name("quelmarstat");
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::fputs("quelmarstat " QUELMAR_VERSION "\n", stdout);
        return kExitOk;
    }
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        report_error("missing the genotype file (input_global.inp)");
        return kExitInput;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const InputError& e) {
        std::fflush(stdout);
        report_error(e.what());
        return kExitInput;
    } catch (const std::bad_alloc&) {
        std::fputs("Erreur d'allocation dynamique\n", stdout);
        std::fflush(stdout);
        return kExitAlloc;
    }
}

}  // namespace quelmar

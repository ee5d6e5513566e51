#include "merge_main.hpp"

#include "combined_output.hpp"
#include "dataset_readers.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "pairs_reader.hpp"
#include "patient_table.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

namespace {

constexpr const char* kUsage =
    "Usage\n\tsnplist_file input_global.inp input_global_pairs input_direct_pairs "
    "output_file_pairs\n";
constexpr const char* kFileArguments[] = {"snplist_file", "input_global.inp",
                                          "input_global_pairs", "input_direct_pairs",
                                          "output_file_pairs"};

// The cutoff must be a finite number with nothing but white space after it: a typo such as
// "-c O.9" would otherwise silently become the cutoff 0 and write every individual.
std::optional<double> parse_cutoff(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    for (; *end != '\0'; ++end)
        if (!std::isspace(static_cast<unsigned char>(*end))) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

int run(char** files, std::optional<double> cutoff) {
    const std::string snplist = files[0];
    const std::string inp = files[1];
    const std::string global_pairs = files[2];
    const std::string direct_pairs = files[3];
    const std::string out = files[4];
    refuse_output_over_input(out, {snplist, inp, global_pairs, direct_pairs});

    initialise_htp(701);
    LineReader genotypes(inp);
    lire_infos(genotypes);
    int nbssnp = 0;
    SelectionTable tabSNP;
    lire_fichier_choix_snps(snplist, nbssnp, tabSNP);
    lire_fichier_inp(genotypes, tabSNP, nbssnp);
    lire_fichier_pairs(global_pairs, tabSNP, 0);
    lire_fichier_pairs(direct_pairs, tabSNP, 1);
    if (cutoff)
        build_patients_combi_cutoff(out, *cutoff);
    else
        build_patients_combi(out);
    return kExitOk;
}

}  // namespace

int quelmarmerge_main(int argc, char** argv) {
    set_program_name("quelmarmerge");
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
        std::fputs("quelmarmerge " QUELMAR_VERSION "\n", stdout);
        return kExitOk;
    }
    std::optional<double> cutoff;
    int files = 1;
    if (first == "-c") {
        if (argc < 3) {
            report_error("-c: missing the cutoff value");
            return kExitInput;
        }
        cutoff = parse_cutoff(argv[2]);
        if (!cutoff) {
            report_error(std::string("-c: the cutoff '") + argv[2] + "' is not a finite number");
            return kExitInput;
        }
        files = 3;
    }
    if (argc - files < 5) {
        std::fputs(kUsage, stderr);
        report_error(std::string("missing the argument ") + kFileArguments[argc - files]);
        return kExitInput;
    }
    try {
        return run(argv + files, cutoff);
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

#include "merge_main.hpp"

#include "combined_output.hpp"
#include "command_line.hpp"
#include "dataset_readers.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "pairs_reader.hpp"
#include "patient_table.hpp"
#include "program.hpp"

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
constexpr const char* kHelp =
    "\n"
    "quelmarmerge [--verbose] [-c CUTOFF] [--] snplist_file input_global.inp input_global_pairs\n"
    "             input_direct_pairs output_file_pairs\n"
    "\n"
    "Writes one combined pairs file: per individual of the genotype file, the best pair of the\n"
    "global run or of the direct run. Without -c, an individual is written when its local\n"
    "missing-data rate is at most 0.4 and its residual rate at most 0.6, with the global pair\n"
    "unless its local rate is below its residual rate, and both rates after the pair. With -c,\n"
    "it is written when either pair's probability reaches CUTOFF, with the global pair when\n"
    "that one does. Any input may be gzip-compressed. The output name - is standard output.\n"
    "\n"
    "Options, before the files:\n"
    "  --verbose     after writing, one summary line on standard error\n"
    "  -c CUTOFF     choose by the pairs' probabilities; must follow the other options\n"
    "  --            ends the options, so that a file may be named -c or --help\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 on success, 1 when memory runs out, 2 for a usage error, an unreadable or\n"
    "malformed input, or an output that cannot be written (an earlier file is then kept).\n";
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

int run(char** files, std::optional<double> cutoff, bool verbose) {
    const std::string snplist = files[0];
    const std::string inp = files[1];
    const std::string global_pairs = files[2];
    const std::string direct_pairs = files[3];
    const std::string out = files[4];
    refuse_output_over_input(out, {snplist, inp, global_pairs, direct_pairs});

    initialise_htp(701);
    OpenedInputs opened;
    auto note = [&](const LineReader& in) { opened.push_back({in.name(), in.identity()}); };
    LineReader genotypes(inp);
    note(genotypes);
    lire_infos(genotypes);
    int nbssnp = 0;
    SelectionTable tabSNP;
    {
        LineReader selection(snplist);
        note(selection);
        lire_fichier_choix_snps(selection, nbssnp, tabSNP);
    }
    lire_fichier_inp(genotypes, tabSNP, nbssnp);
    for (const auto& [path, mode] : {std::pair{global_pairs, 0}, std::pair{direct_pairs, 1}}) {
        LineReader pairs(path);
        note(pairs);
        lire_fichier_pairs(pairs, tabSNP, mode);
    }
    const CombiSummary written = cutoff ? build_patients_combi_cutoff(out, *cutoff, opened)
                                        : build_patients_combi(out, opened);
    if (verbose)
        std::fprintf(stderr,
                     "%s: %ld individuals read, %ld written from the global run, %ld written "
                     "from the direct run, %ld not written under the rule\n",
                     program_name().c_str(), written.read, written.global, written.direct,
                     written.read - written.global - written.direct);
    return kExitOk;
}

int merge_program(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    bool verbose = false;
    bool options_ended = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            options_ended = true;
            ++i;
            break;
        }
        if (a == "--verbose") {
            verbose = true;
            continue;
        }
        if (const std::optional<int> status = standard_option(a, kUsage, kHelp)) return *status;
        break;
    }
    std::optional<double> cutoff;
    if (!options_ended && i < argc && std::string(argv[i]) == "-c") {
        if (i + 1 >= argc) {
            report_error("-c: missing the cutoff value");
            return kExitInput;
        }
        cutoff = parse_cutoff(argv[i + 1]);
        if (!cutoff) {
            report_error(std::string("-c: the cutoff '") + argv[i + 1] +
                         "' is not a finite number");
            return kExitInput;
        }
        i += 2;
        if (i < argc && std::string(argv[i]) == "--") ++i;
    }
    const int files = i;
    if (argc - files < 5) {
        std::fputs(kUsage, stderr);
        report_error(std::string("missing the argument ") + kFileArguments[argc - files]);
        return kExitInput;
    }
    return run(argv + files, cutoff, verbose);
}

}  // namespace

int quelmarmerge_main(int argc, char** argv) {
    return run_program("quelmarmerge", argc, argv, merge_program);
}

}  // namespace quelmar

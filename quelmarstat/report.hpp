// The missing-data report of quelmarstat and its method suggestion.
#pragma once

#include <cstdio>
#include <string_view>

namespace quelmar {

// Averages over the declared individual count (nbpatients), as fractions.
struct MissingDataAverages {
    double pcomplet = 0;  // share of individuals missing no allele
    double tx_l = 0;      // local rate
    double tx_g = 0;      // residual rate
    double tx_tot = 0;    // total rate
};

// Walks the patient table and averages its rates.
MissingDataAverages average_rates(int nbssnp);
// "Direct method\n", "Global method\n" or "Combination method\n".
std::string_view suggest_method(const MissingDataAverages& a);
// Computes and prints the report.
void stat(int nbssnp, std::FILE* out = stdout);

// The whole program; returns its exit status.
int quelmarstat_main(int argc, char** argv);

}  // namespace quelmar

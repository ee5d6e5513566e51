// Where every missing-data rate is computed: the records, the per-individual table and the
// report all take their numbers from here, so that they agree to the last bit.
#pragma once

#include "missing_counts.hpp"

#include <cstdint>

namespace quelmar {

// An individual's shares of missing alleles: at the selected SNPs (local) and at the others
// (residual).
struct MissingRates {
    double local = 0;
    double residual = 0;
};

// The alleles an individual of two genotype lines has at the selected SNPs and at the others.
inline std::int64_t local_alleles(std::int64_t selected) { return 2 * selected; }
inline std::int64_t residual_alleles(std::int64_t selected, std::int64_t snps) {
    return 2 * (snps - selected);
}

// Missing alleles over those alleles, in double arithmetic. A division by zero gives the IEEE
// result (not a number for an empty selection or one of every SNP), which the rules then fail.
inline MissingRates missing_rates(const MissingCounts& missing, std::int64_t selected,
                                  std::int64_t snps) {
    return MissingRates{
        static_cast<double>(missing.local) / (static_cast<double>(selected) * 2),
        static_cast<double>(missing.residual) / (static_cast<double>(snps - selected) * 2)};
}

// The share of missing alleles over all SNPs, weighing each rate by its SNP count.
inline double total_rate(const MissingRates& r, std::int64_t selected, std::int64_t snps) {
    return (static_cast<double>(selected) * r.local +
            static_cast<double>(snps - selected) * r.residual) /
           static_cast<double>(snps);
}

}  // namespace quelmar

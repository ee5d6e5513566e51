// What every genotype reader counts of an individual, whatever its format.
#pragma once

#include <cstdint>

namespace quelmar {

// Missing alleles of one individual (or one line): at the selected SNPs and at the others.
struct MissingCounts {
    std::int64_t local = 0;
    std::int64_t residual = 0;
};

}  // namespace quelmar

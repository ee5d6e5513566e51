// The per-individual table of --per-individual: which individuals carry the missing data.
#pragma once

#include "missing_rates.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quelmar {

inline constexpr std::string_view kPerIndividualHeader =
    "id\tmissing_local\talleles_local\trate_local\tmissing_residual\talleles_residual\t"
    "rate_residual\n";

// Appends one individual's row: its counts, the alleles they are out of, and its two rates
// exactly as its record holds them, printed with "%.6g".
void append_individual_row(std::string& out, std::string_view id, const MissingCounts& missing,
                           const MissingRates& rates, std::int64_t selected, std::int64_t snps);

}  // namespace quelmar

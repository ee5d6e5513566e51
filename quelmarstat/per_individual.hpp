// The per-individual table of --per-individual: which individuals carry the missing data.
#pragma once

#include "dataset.hpp"
#include "missing_rates.hpp"
#include "output_file.hpp"
#include "report_summary.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

inline constexpr std::string_view kPerIndividualHeader =
    "id\tmissing_local\talleles_local\trate_local\tmissing_residual\talleles_residual\t"
    "rate_residual\n";

// Appends one individual's row: its counts, the alleles they are out of, and its two rates
// exactly as its record holds them, printed with "%.6g".
void append_individual_row(std::string& out, std::string_view id, const MissingCounts& missing,
                           const MissingRates& rates, std::int64_t selected, std::int64_t snps);

// Over the table's individuals in file order, record m's counts being missing[m] (when there
// is a table; when `missing` is empty, those its rates give back, which needs alleles at both
// the selected SNPs and the others: counts_from_rates): appends each one's row to `table` and
// counts its rates in `rates`, either of them null when not wanted. The rows are formatted and the
// rates counted in pieces on the pool; the rows are written in order. Whether a record's rates give
// back its counts: no allele count is 0.
inline bool counts_from_rates(std::int64_t selected, std::int64_t snps) {
    return local_alleles(selected) > 0 && residual_alleles(selected, snps) > 0;
}

void write_individual_rows(OutputFile* table, RateHistogram* rates, const Dataset& dataset,
                           const std::vector<MissingCounts>& missing);

}  // namespace quelmar

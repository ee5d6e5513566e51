// The per-SNP table of --per-snp: which SNPs carry the missing data.
#pragma once

#include "dataset.hpp"
#include "output_file.hpp"
#include "report_summary.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

inline constexpr std::string_view kPerSnpHeader = "snp\tselected\tmissing\talleles\trate\n";

// Counts, per SNP, the missing alleles and the alleles read over the individuals that enter the
// table (a record refused as a duplicate counts for nobody, as in the per-individual table), from
// the per-SNP records the reader hands out: only the alleles that the rates count, so the
// selected rows add up to the missing_local column.
class PerSnpTally {
public:
    void add(const PerSnpRecord& snps) { sums_.add(snps); }
    // SNP i's totals, from a SNP-major input.
    void add(std::uint32_t i, std::int64_t missing, std::int64_t alleles);
    // What a reading sums into (ReadExtras::snp_sums).
    PerSnpSums& sums() { return sums_; }

    // SNP i (0-based): missing alleles.
    std::int64_t missing(std::size_t i) const {
        return i < sums_.missing.size() ? sums_.missing[i] : 0;
    }
    // Alleles read per SNP, for the SNPs that some counted row reaches (the others have none).
    std::vector<std::int64_t> alleles() const;

private:
    PerSnpSums sums_;
    std::vector<std::int64_t> read_;  // alleles read per SNP, from SNP-major inputs
};

// Writes the whole table: one row per declared SNP, in file order.
void write_per_snp_table(OutputFile& out, const PerSnpTally& tally, const Dataset& dataset);

// The per-SNP figures for the JSON and HTML reports, over the SNPs that lines reach.
std::vector<SnpMissing> per_snp_summary(const PerSnpTally& tally, const Dataset& dataset);

}  // namespace quelmar

/*
 * Turns the alleles counted during a reading into per-SNP totals, then into the rows of a table or
 * a vector for the reports. The counts come in two forms, rows tallied by how far they reach and
 * direct totals per SNP, and alleles() merges both. The table and the summary start from that same
 * merge; the table has a row for every declared SNP, while the summary stops where the counted
 * alleles stop.
 */
#include "per_snp.hpp"

#include <algorithm>
#include "fixed_point.hpp"

#include <cstdio>

namespace quelmar {

void PerSnpTally::add(std::uint32_t i, std::int64_t missing, std::int64_t alleles) {
    if (i >= sums_.missing.size()) sums_.missing.resize(i + std::size_t{1}, 0);
    if (i >= read_.size()) read_.resize(i + std::size_t{1}, 0);
    sums_.missing[i] += missing;
    read_[i] += alleles;
}

std::vector<std::int64_t> PerSnpTally::alleles() const {
    // A row reaching k SNPs gives an allele to each of SNPs 0 to k - 1; a SNP-major input
    // gives each SNP's alleles read as they are.
    std::vector<std::int64_t> a(std::max(sums_.reached.size(), read_.size()), 0);
    std::int64_t running = 0;
    // Summed from the end, so each SNP counts the rows that reach it or go further: reached {1, 0,
    // 2} gives {3, 2, 2}.
    for (std::size_t i = sums_.reached.size(); i-- > 0;) a[i] = running += sums_.reached[i];
    for (std::size_t i = 0; i < read_.size(); ++i) a[i] += read_[i];
    return a;
}

void write_per_snp_table(OutputFile& file, const PerSnpTally& tally, const Dataset& dataset) {
    std::string& out = file.buffer();
    out += kPerSnpHeader;
    const std::vector<std::int64_t> alleles = tally.alleles();
    const auto snps = static_cast<std::size_t>(std::max(dataset.counts.snps, 0));
    for (std::size_t i = 0; i < snps; ++i) {
        const std::int64_t missing = tally.missing(i);
        const std::int64_t read = i < alleles.size() ? alleles[i] : 0;
        out += std::to_string(i + 1);
        out += dataset.selection.selected(static_cast<std::int64_t>(i)) ? "\t1\t" : "\t0\t";
        out += std::to_string(missing);
        out += '\t';
        out += std::to_string(read);
        out += '\t';
        // Divided as doubles, so a SNP with nothing missing and no allele read gives NaN; an
        // integer division by 0 would be undefined.
        append_general(out, static_cast<double>(missing) / static_cast<double>(read));
        out += '\n';
        file.maybe_flush();
    }
}

std::vector<SnpMissing> per_snp_summary(const PerSnpTally& tally, const Dataset& dataset) {
    const std::vector<std::int64_t> alleles = tally.alleles();
    std::vector<SnpMissing> v(
        std::min(alleles.size(), static_cast<std::size_t>(std::max(dataset.counts.snps, 0))));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = SnpMissing{tally.missing(i), alleles[i],
                          dataset.selection.selected(static_cast<std::int64_t>(i))};
    return v;
}

}  // namespace quelmar

// What the SNP-major formats (VCF, BCF, the PLINK .bed) share: their SNPs come as records, each
// with every sample's alleles, so the counts of an individual are only whole at the end of the
// file. SnpMajorCounts keeps per sample its missing alleles at the selected SNPs and at the
// others (memory by the sample count, never the SNP count) and hands the individuals to the
// sink at the end, in sample order.
#pragma once

#include "genotype_input.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quelmar {

class SnpMajorCounts {
public:
    // Throws InputError naming an identifier that is empty or holds '#', a tab, a carriage
    // return or a line feed: it could not be written to the genotype format.
    SnpMajorCounts(const std::string& file, std::vector<std::string> ids,
                   const SnpSelection& selection, GenotypeSink& sink);

    std::size_t samples() const { return ids_.size(); }
    const std::string& id(std::size_t s) const { return ids_[s]; }
    // The next SNP in file order: missing[s] is the number of missing alleles (0 to 2) of
    // sample s there.
    void add_snp(std::span<const std::uint8_t> missing);
    // The same, the missing alleles of samples [begin, end) written to missing[begin, end) by
    // decode(piece, begin, end, missing) for each of pieces() pieces, several at the same time
    // when the samples are many. Each piece but the last starts and ends at a multiple of 64.
    using Decode = std::function<void(std::size_t piece, std::size_t begin, std::size_t end,
                                      std::uint8_t* missing)>;
    void add_snp(const Decode& decode);
    std::size_t pieces() const { return bounds_.size() - 1; }
    long snps_read() const { return snp_; }
    // Every individual, in sample order.
    GenotypeSummary finish();

private:
    void mark_kept();
    // Adds the SNP's missing alleles of piece k (in scratch_) and finds its sum over the kept
    // samples.
    void add_piece(std::size_t k, std::uint32_t* into);

    std::vector<std::string> ids_;
    const SnpSelection& selection_;
    GenotypeSink& sink_;
    bool totals_ = false;
    // Per sample, its missing alleles at the selected SNPs and at the others: in 32 bits (half
    // the memory to go through per SNP), moved to the 64-bit totals before they could overflow.
    std::vector<std::uint32_t> local_, residual_;
    std::vector<std::int64_t> local_total_, residual_total_;
    std::int64_t since_moved_ = 0;
    std::vector<std::uint8_t> kept_;  // 1 for the first sample of each identifier
    std::int64_t kept_count_ = 0;
    long snp_ = 0;
    std::vector<std::size_t> bounds_;  // piece k holds samples [bounds_[k], bounds_[k + 1])
    std::vector<std::int64_t> kept_sums_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace quelmar

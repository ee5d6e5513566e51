// What the SNP-major formats (VCF, BCF, the PLINK .bed) share: their SNPs come as records, each
// with every sample's alleles, so the counts of an individual are only whole at the end of the
// file. SnpMajorCounts keeps per sample its missing alleles at the selected SNPs and at the
// others (memory by the sample count, never the SNP count) and hands the individuals to the
// sink at the end, in sample order.
#pragma once

#include "genotype_input.hpp"
#include "left_unset.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelmar {

// The samples' identifiers in sample order: the strings a reader split, or runs of them each
// held in one block of bytes, as the chunks of a list of samples are parsed (a million
// identifiers then take two allocations a chunk, not one or none each in 32-byte strings).
class SampleIds {
public:
    // A run of identifiers: their bytes one after the other, and where each ends.
    struct Run {
        std::string bytes;
        std::vector<std::uint32_t> ends;
    };

    SampleIds() = default;
    SampleIds(std::vector<std::string> ids) : strings_(std::move(ids)) {}

    std::size_t size() const { return strings_.empty() ? runs_total_ : strings_.size(); }
    std::string_view operator[](std::size_t s) const;
    // Appends a run of identifiers (ids given as strings are not mixed with runs).
    void append(Run&& run);
    // f(s, id) for s from begin to end - 1.
    template <class F>
    void each(std::size_t begin, std::size_t end, F&& f) const;

private:
    std::vector<std::string> strings_;
    std::vector<Run> runs_;
    std::vector<std::size_t> run_first_;  // the first sample of each run
    std::size_t runs_total_ = 0;
};

template <class F>
void SampleIds::each(std::size_t begin, std::size_t end, F&& f) const {
    if (!strings_.empty()) {
        for (std::size_t s = begin; s < end; ++s) f(s, std::string_view(strings_[s]));
        return;
    }
    if (begin >= end) return;
    std::size_t r = static_cast<std::size_t>(
        std::upper_bound(run_first_.begin(), run_first_.end(), begin) - run_first_.begin() - 1);
    for (std::size_t s = begin; s < end; ++r) {
        const Run& run = runs_[r];
        const std::size_t stop = std::min(end, run_first_[r] + run.ends.size());
        for (std::size_t i = s - run_first_[r]; s < stop; ++s, ++i) {
            const std::size_t from = i == 0 ? 0 : run.ends[i - 1];
            f(s, std::string_view(run.bytes.data() + from, run.ends[i] - from));
        }
    }
}

class SnpMajorCounts {
public:
    // Throws InputError naming an identifier that is empty or holds '#', a tab, a carriage
    // return or a line feed: it could not be written to the genotype format.
    SnpMajorCounts(const std::string& file, SampleIds ids, const SnpSelection& selection,
                   GenotypeSink& sink);

    std::size_t samples() const { return ids_.size(); }
    std::string id(std::size_t s) const { return std::string(ids_[s]); }
    // The next SNP in file order: missing[s] is the number of missing alleles (0 to 2) of
    // sample s there.
    void add_snp(std::span<const std::uint8_t> missing);
    // The same, the missing alleles of samples [begin, end) written to missing[begin, end) by
    // decode(piece, begin, end, missing) for each of pieces() pieces, several at the same time
    // when the samples are many. Each piece but the last starts and ends at a multiple of 64.
    using Decode = std::function<void(std::size_t piece, std::size_t begin, std::size_t end,
                                      std::uint8_t* missing)>;
    void add_snp(const Decode& decode);
    // The next `count` SNPs at once, each piece of samples taking them all on one thread:
    // decode(j, piece, begin, end, missing) as above for SNP j of them, j in order within a piece.
    using DecodeOf = std::function<void(std::size_t j, std::size_t piece, std::size_t begin,
                                        std::size_t end, std::uint8_t* missing)>;
    void add_snps(std::size_t count, const DecodeOf& decode);
    std::size_t pieces() const { return bounds_.size() - 1; }
    long snps_read() const { return snp_; }
    // Every individual, in sample order.
    GenotypeSummary finish();

private:
    MissingCounts missing(std::size_t s) const;
    void mark_kept();
    // Adds the SNP's missing alleles of piece k (in scratch_) and finds its sum over the kept
    // samples.
    std::int64_t add_piece(std::size_t k, std::uint32_t* into);
    // Moves the 32-bit counts to the totals when SNPs to come could overflow them: how many
    // SNPs may then be added before the next move.
    std::size_t room_before_moving();

    SampleIds ids_;
    const SnpSelection& selection_;
    GenotypeSink& sink_;
    bool totals_ = false;
    // Per sample, its missing alleles at the selected SNPs and at the others: in 32 bits (half
    // the memory to go through per SNP), moved to the 64-bit totals before they could overflow.
    std::vector<std::uint32_t, LeftUnset<std::uint32_t>> local_, residual_;
    std::vector<std::int64_t> local_total_, residual_total_;
    std::int64_t since_moved_ = 0;
    std::vector<std::uint8_t> kept_;  // 1 for the first sample of each identifier
    std::int64_t kept_count_ = 0;
    long snp_ = 0;
    std::vector<std::size_t> bounds_;  // piece k holds samples [bounds_[k], bounds_[k + 1])
    std::vector<std::int64_t> kept_sums_;
    std::vector<std::uint8_t, LeftUnset<std::uint8_t>> scratch_;
};

}  // namespace quelmar

// The genotype-format copies of a SNP-major input (VCF, BCF, .bed): the whole input
// (--global-input) and the input cut down to the selected SNPs (--direct-input). The input
// comes SNP by SNP and the genotype format goes individual by individual, so the alleles must
// be turned around. The selected SNPs' calls are kept in memory, one byte per call (memory by
// samples x selected SNPs, which the selection already costs elsewhere). Every SNP's calls are
// spooled to an unlinked temporary file instead, in blocks of SNPs laid out sample by sample,
// and read back for a range of samples at a time: the memory either takes is a budget of ours,
// whatever the input's size. Lines 3 and 4 (positions, type letters) are spooled as well, since
// they come before the first individual.
//
// A call's byte holds both alleles as the characters AlleleCoding gives them, so that reading
// back needs nothing per SNP.
#pragma once

#include "genotype_input.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quelmar {

class SnpMajorCounts;
class SpoolFile;

// An allele of a call that is missing ('.'), among the allele indices of SnpMajorCopies::add.
inline constexpr std::uint8_t kNoAllele = 0xFF;

// The bytes of the samples read back at once from the spool, a quarter of it for a block of
// SNPs being written: the settings' spool_bytes.
std::size_t spool_budget();

class SnpMajorCopies {
public:
    // Either output may be null; `samples` gives the identifiers, `snps` is the input's SNP
    // count (after the region). Throws OutputError when the spool cannot be made.
    SnpMajorCopies(const std::string& file, const SnpMajorCounts& samples, int snps,
                   const SnpSelection& selection, OutputFile* selected, OutputFile* whole);
    ~SnpMajorCopies();
    SnpMajorCopies(const SnpMajorCopies&) = delete;
    SnpMajorCopies& operator=(const SnpMajorCopies&) = delete;

    // Whether add() wants SNP `snp`, the next one in file order.
    bool wants(long snp) const;
    // SNP `snp`: per sample s, calls[2s] and calls[2s + 1] are the allele indices of its call
    // in the call's order (0 the REF), kNoAllele where missing. Throws InputError for a SNP of
    // more alleles than the genotype format writes, or a call of an allele the SNP does not
    // have (at `line` of the input, when it has lines).
    void add(long snp, const SnpDescriptor& snp_descriptor, std::span<const std::uint8_t> calls,
             long line = 0);
    // Writes both copies into their outputs' buffers, once every SNP is through.
    void finish();

private:
    struct Block {
        std::uint64_t offset;  // in the spool: sample s's calls at offset + s * snps
        std::uint32_t snps;
    };
    void flush_block();
    void write_whole();
    void write_selected();

    std::string file_;
    const SnpMajorCounts& samples_;
    int snps_;
    const SnpSelection& selection_;
    OutputFile* selected_;
    OutputFile* whole_;
    std::size_t n_ = 0;  // samples
    // The whole copy: the calls of the SNPs not yet spooled, sample-major with a row of
    // block_snps_ bytes; the blocks spooled; lines 3 and 4 spooled.
    std::unique_ptr<SpoolFile> calls_, positions_, types_;
    std::string positions_text_, types_text_;
    std::vector<char> block_;
    std::size_t block_snps_ = 0, in_block_ = 0;
    std::vector<Block> blocks_;
    // The selected copy: per selected SNP in file order, a byte per sample.
    std::vector<char> selected_calls_;
    std::string selected_positions_, selected_types_;
    std::size_t selected_seen_ = 0;
};

}  // namespace quelmar

// The pairs files of a haplotype-inference run: per individual a header line holding "IND" and
// the identifier, then candidate pairs "haplotype1 , haplotype2 , probability".
//
// Per individual only the most probable pair is kept, so memory does not grow with the number of
// candidate pairs a run lists. Global-run haplotypes are reduced to the selected SNPs, so both
// runs describe the same sub-haplotype; the reduction is done only for the pair that is handed
// out, since most candidate pairs are never kept.
#pragma once

#include "inference_run.hpp"
#include "line_reader.hpp"
#include "selection_list.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar {

// The characters of `haplotype` at the selected SNPs, in order, into `out`.
void reduce_haplotype(std::string_view haplotype, const SnpSelection& selection, std::string& out);

// Told of each individual block's best pair when the block ends: its first pair of highest
// probability above 0, or empty haplotypes and probability 0 when it has none. Returns whether
// the individual is known.
class PairsSink {
public:
    virtual ~PairsSink() = default;
    virtual bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                           double probability) = 0;
    // False while the sink is not yet ready to be told (its first best_pair would wait): a
    // file read in chunks then parses further ahead meanwhile, within a bound of memory.
    virtual bool ready() const { return true; }
};

struct PairsSummary {
    long headers = 0;        // lines holding "IND"
    long blocks = 0;         // of those, headers that gave an identifier
    long skipped = 0;        // of those, identifiers the sink did not know
    long pair_lines = 0;     // non-blank lines in identified blocks
    long skipped_lines = 0;  // of those, lines that can never count (too few tokens, no number)
    long chunks = 0;         // the chunks the file was parsed in; 0 when read whole
};

// Reads one pairs file of `run`, whose haplotypes hold one allele per SNP (`snps`, global run)
// or per selected SNP (direct run). Pair lines before the first header, or after a header
// without an identifier, belong to nobody. Warned about, once per kind with the count and the
// first occurrence, in this order: headers without an identifier,
// haplotypes of another length (with a hint at the file's origin), lines of fewer than three
// tokens, probabilities that are not numbers or lie outside 0 to 1, identifiers the sink does
// not know; then a file without any header.
//
// `in_chunks`, for a plain regular file when threads allow: the file is cut into chunks of
// about settings().chunk_bytes at header lines and the chunks are parsed at the same time; the sink
// is told the same pairs in the same order, and the summary and messages are the same.
PairsSummary read_pairs(LineReader& in, Run run, const SnpSelection& selection, int snps,
                        PairsSink& sink, bool in_chunks = false);

}  // namespace quelmar

// The genotype file: lines 1 and 2 the individual and SNP counts, lines 3 and 4 free, then one
// block per individual: a line holding "Patient#" and the identifier, then its genotype lines,
// one allele per SNP in every other column, '?' for a missing allele.
//
// The reader hands out each individual's missing-allele counts; what they mean (rates, records)
// is decided elsewhere. It reads the file in one pass, counts first, so a pipe works.
#pragma once

#include "individual_table.hpp"
#include "kernels.hpp"
#include "line_reader.hpp"
#include "selection_list.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quelmar {

// Declared on lines 1 and 2.
struct DatasetCounts {
    int declared_individuals = 0;
    int snps = 0;
    std::string first_line;  // line 1 as it stands, for a copy of the file
};

// Reads lines 1 and 2. Throws InputError when there are fewer than two lines or either line
// does not start with a decimal count.
DatasetCounts read_counts(LineReader& in);

// Told of each individual block, in file order, when it ends; `line` is its identifier line.
class GenotypeSink {
public:
    virtual ~GenotypeSink() = default;
    virtual void individual(std::string_view id, long line, const MissingCounts& missing) = 0;
    // The same, with the identifier's table key, computed by the thread that parsed the block
    // when the file is read in chunks.
    virtual void individual(std::string_view id, long line, const MissingCounts& missing,
                            const IdentifierKey& key) {
        (void)key;
        individual(id, line, missing);
    }
    // A hint, some blocks ahead, of the key of an individual the sink will be told of.
    virtual void coming(const IdentifierKey& key) { (void)key; }

    // The lines themselves, from line 3 on, for the sinks that ask (a table per SNP, a cut-down
    // copy of the file); asked once, so the others pay nothing per line.
    virtual bool wants_lines() const { return false; }
    // Lines 3 and 4; a line that opens an individual's block; one that holds the marker but no
    // identifier; any other line.
    enum class LineKind { free, identifier, marker_only, genotype };
    // A genotype line is `in_block` when it belongs to an identified individual.
    virtual void line(LineKind kind, std::string_view text, bool in_block) {
        (void)kind;
        (void)text;
        (void)in_block;
    }
};

struct GenotypeSummary {
    long blocks = 0;  // identifier lines that gave an identifier
    long chunks = 0;  // the chunks it was read in; 0 when read whole
};

// Reads the individual blocks (line 5 on) of a reader that has just been through read_counts.
// Genotype lines before the first identifier line count for nobody, and so do those after an
// identifier line without an identifier. Warned about, once per kind with the count and the
// first occurrence, in this order: identifier lines without an
// identifier; genotype lines of another length than the declared SNPs take, or whose alleles are
// separated by more than one character; blocks of other than two genotype lines; allele columns
// holding 0, N, . or - in a file without any '?' (another missing code?); then a file without
// any identifier block.
//
// `in_chunks`, for a plain regular file when threads allow and the sink wants no lines: the
// file is cut into chunks of about chunk_bytes() at identifier lines and the chunks are parsed
// at the same time; the sink is told the same individuals in the same order, and the summary and
// messages are the same.
GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink,
                               bool in_chunks = false);

// Adds the missing alleles of one genotype line to `missing`.
void count_missing(std::string_view line, const SnpSelection& selection, int snps,
                   MissingCounts& missing);

}  // namespace quelmar

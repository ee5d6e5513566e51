// The genotype file: lines 1 and 2 the individual and SNP counts, lines 3 and 4 free, then one
// block per individual: a line holding "Patient#" and the identifier, then its genotype lines,
// one allele per SNP in every other column, '?' for a missing allele.
//
// The reader hands out each individual's missing-allele counts; what they mean (rates, records)
// is decided elsewhere. It reads the file in one pass, counts first, so a pipe works.
#pragma once

#include "genotype_input.hpp"
#include "line_reader.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quelmar {

// The format's probe and opener, in the list of formats.
extern const GenotypeFormat kGenotypeFileFormat;

// Reads lines 1 and 2. Throws InputError when there are fewer than two lines or either line
// does not start with a decimal count.
DatasetCounts read_counts(LineReader& in);

// Reads the individual blocks (line 5 on) of a reader that has just been through read_counts.
// Genotype lines before the first identifier line count for nobody, and so do those after an
// identifier line without an identifier. Warned about, once per kind with the count and the
// first occurrence, in this order: identifier lines without an
// identifier; genotype lines of another length than the declared SNPs take, or whose alleles are
// separated by more than one character; blocks of other than two genotype lines; allele columns
// holding 0, N, . or - in a file without any '?' (another missing code?); then a file without
// any identifier block.
//
// `in_chunks`, when threads allow: the file is cut into chunks of about settings().chunk_bytes at
// identifier lines and the chunks are parsed at the same time; the sink is told the same
// individuals in the same order, and the summary, the messages and the copy are the same.
//
// `selected_copy`: the file cut down to the selected SNPs, written as it is read (see
// genotype_copy.hpp); `whole_copy`: the text read, byte for byte.
GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink,
                               bool in_chunks = false, OutputFile* selected_copy = nullptr,
                               OutputFile* whole_copy = nullptr);

// Adds the missing alleles of one genotype line to `missing`.
void count_missing(std::string_view line, const SnpSelection& selection, int snps,
                   MissingCounts& missing);

}  // namespace quelmar

// The selection list as names, for the inputs that name and place their SNPs (VCF, BCF, .bed):
// the field names a sub-haplotype by its SNPs' IDs or by a range, not by the SNPs' ranks in one
// file. A list that starts with a number, and any list of a genotype-format input, is read as
// numbers with every rule of read_selection.
#pragma once

#include "genotype_input.hpp"
#include "line_reader.hpp"
#include "selection_list.hpp"

#include <string>
#include <vector>

namespace quelmar {

// Whether the first token of the list (split like the numbers: blanks, tabs, commas, line
// ends) is a number: an optional sign and decimal digits. A list without a token counts as one
// of numbers. Looks without taking anything, so the list may be a stream; at most a megabyte
// is looked at (past it, the list is one of numbers).
bool list_starts_with_number(LineReader& in);

// Reads every line of a list of names against the input's SNPs. Tokens are split on blanks,
// tabs and commas; '#' starts a comment to the end of its line. "CHR:BEG-END" selects every SNP
// of CHR whose position is in BEG..END (a token of that shape whose range is wrong is an error),
// any other token the SNPs of that ID (for an ID written "rs1;rs2", either name). Warned about,
// once per kind with the count and the first in list order: names or regions that select no SNP,
// names given to several SNPs (all selected). Throws InputError when nothing is selected.
SnpSelection read_selection_names(LineReader& in, const std::vector<SnpDescriptor>& snps);

// The list read as names when the input has descriptors and the list does not start with a
// number, else as numbers (read_selection), the numbers counting the input's SNPs.
SnpSelection read_selection_for(LineReader& in, const GenotypeReader& genotypes);

}  // namespace quelmar

// Reader of the pairs files of a haplotype-inference run.
//
// Per individual it keeps only the most probable pair, so memory does not grow with the number
// of candidate pairs a run lists. Global-run haplotypes are reduced to the selected SNPs, so both
// runs describe the same sub-haplotype; the reduction is done only for a pair that becomes the
// best so far, since the result is the same and most candidate pairs are never kept.
#pragma once

#include "dataset_readers.hpp"
#include "line_reader.hpp"

#include <string>
#include <string_view>

namespace quelmar {

// Keeps the characters of `sshaplo` at the selected SNPs, in order.
void sous_haplo_global(std::string& sshaplo, const SelectionTable& tabSNP);
// The same, from a view into `out`.
void reduce_haplotype(std::string_view haplo, const SelectionTable& tabSNP, std::string& out);

struct PairsSummary {
    long blocks = 0;   // headers that gave an identifier
    long skipped = 0;  // of those, identifiers the genotype file does not hold
};

// Reads one pairs file (mode 0: global run, 1: direct run) into the patient records.
PairsSummary lire_fichier_pairs(const std::string& fpairs, const SelectionTable& tabSNP, int mode);
PairsSummary lire_fichier_pairs(LineReader& in, const SelectionTable& tabSNP, int mode);

}  // namespace quelmar

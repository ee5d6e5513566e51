// VCF (plain, gzip, BGZF) and BCF inputs behind the seam: the samples are the individuals, in
// header order; the records are the SNPs, in file order, each sample's GT field their alleles.
#pragma once

#include "genotype_input.hpp"

namespace quelmar {

extern const GenotypeFormat kVcfFormat;
extern const GenotypeFormat kBcfFormat;

}  // namespace quelmar

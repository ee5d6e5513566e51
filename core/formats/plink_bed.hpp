// The PLINK 1 binary fileset (.bed, .bim, .fam) behind the seam.
#pragma once

#include "genotype_input.hpp"

namespace quelmar {

extern const GenotypeFormat kPlinkBedFormat;

}  // namespace quelmar

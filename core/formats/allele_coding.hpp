// How the alleles of a SNP that a VCF, BCF or .bim describes are written as the single
// characters of the genotype format, and read back from a haplotype: a SNP of two alleles that
// are two different single bases by its bases, every other SNP by its allele indices, '0' to
// '9'. The written inputs (--global-input, --direct-input) and the phased VCF output share it,
// so that a haplotype the inference program builds from a written file maps back to the
// alleles it came from.
#pragma once

#include "genotype_input.hpp"

#include <array>
#include <string>

namespace quelmar {

class AlleleCoding {
public:
    static constexpr int kMaxAlleles = 10;

    // Throws InputError naming `file` and the SNP when it has more alleles than digits.
    AlleleCoding(const SnpDescriptor& snp, const std::string& file);

    int alleles() const { return alleles_; }
    bool by_bases() const { return by_bases_; }
    // The genotype format's type letter: 'S' for at most two alleles, 'M' for more.
    char type_letter() const { return alleles_ > 2 ? 'M' : 'S'; }
    // The character of allele `index` (0 the REF), which must be below alleles().
    char letter(int index) const { return letters_[static_cast<std::size_t>(index)]; }
    // The allele index that `c` stands for, or -1 when it stands for none ('?' included).
    int index(char c) const;

private:
    int alleles_ = 0;
    bool by_bases_ = false;
    std::array<char, kMaxAlleles> letters_{};
};

// A SNP's name for messages: its ID, or CHROM:POS when it has none.
std::string snp_label(const SnpDescriptor& snp);

}  // namespace quelmar

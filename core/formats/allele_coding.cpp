/*
 * Picks the characters that stand for a SNP's alleles and maps them back to allele indices. The
 * constructor settles between bases and digits once, and index() searches the letters it stored,
 * so writing and reading back agree.
 */
#include "allele_coding.hpp"

#include "diagnostics.hpp"

namespace quelmar {

namespace {

// One base as the genotype format writes it; 0 when `allele` is not one base. VCF allows
// lower case, which means the same base.
char single_base(const std::string& allele) {
    if (allele.size() != 1) return 0;
    switch (allele[0]) {
        case 'A':
        case 'a': return 'A';
        case 'C':
        case 'c': return 'C';
        case 'G':
        case 'g': return 'G';
        case 'T':
        case 't': return 'T';
        default: return 0;
    }
}

}  // namespace

AlleleCoding::AlleleCoding(const SnpDescriptor& snp, const std::string& file) {
    const std::size_t count = 1 + snp.alts.size();
    // '9' is the last digit, so eleven alleles are refused before letters_, ten places long, is
    // filled.
    if (count > kMaxAlleles)
        throw InputError(file, "variant " + snp_label(snp) + " has " + std::to_string(count) +
                                   " alleles; the genotype format writes at most " +
                                   std::to_string(kMaxAlleles));
    alleles_ = static_cast<int>(count);
    if (count == 2) {
        const char ref = single_base(snp.ref);
        const char alt = single_base(snp.alts[0]);
        // REF A with ALT a folds to one base, which could not tell the two apart, so that SNP
        // falls through to '0' and '1', as does A with AT.
        by_bases_ = ref != 0 && alt != 0 && ref != alt;
        if (by_bases_) {
            letters_[0] = ref;
            letters_[1] = alt;
            return;
        }
    }
    for (int i = 0; i < alleles_; ++i) letters_[static_cast<std::size_t>(i)] = char('0' + i);
}

int AlleleCoding::index(char c) const {
    if (by_bases_ && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Only the letters in use are searched: '2' gives -1 for a two-allele SNP coded by indices.
    for (int i = 0; i < alleles_; ++i)
        if (letters_[static_cast<std::size_t>(i)] == c) return i;
    return -1;
}

std::string snp_label(const SnpDescriptor& snp) {
    if (!snp.id.empty() && snp.id != ".") return snp.id;
    return snp.chrom + ":" + std::to_string(snp.pos);
}

}  // namespace quelmar

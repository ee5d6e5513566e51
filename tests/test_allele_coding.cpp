// The characters that stand for a SNP's alleles in the written genotype files, and their way
// back from a haplotype.
#include "allele_coding.hpp"
#include "diagnostics.hpp"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

SnpDescriptor snp(std::string ref, std::vector<std::string> alts) {
    return SnpDescriptor{"1", 100, "rs1", std::move(ref), std::move(alts)};
}

TEST(AlleleCoding, BasesOnlyForTwoDifferentSingleBases) {
    struct Case {
        SnpDescriptor snp;
        std::string letters;  // allele 0, 1, ... as written
        char type;
    };
    const Case cases[] = {
        {snp("A", {"G"}), "AG", 'S'},
        {snp("c", {"t"}), "CT", 'S'},        // VCF's lower case is the same base
        {snp("A", {"AT"}), "01", 'S'},       // an insertion
        {snp("A", {"*"}), "01", 'S'},        // a spanning deletion
        {snp("A", {"<DEL>"}), "01", 'S'},    // a symbolic allele
        {snp("N", {"A"}), "01", 'S'},        // no known base
        {snp("A", {"A"}), "01", 'S'},        // the same base twice could not map back
        {snp("A", {}), "0", 'S'},            // monomorphic
        {snp("A", {"C", "G"}), "012", 'M'},  // three single bases: indices
        {snp("A", {"C", "G", "T", "AC", "AG", "AT", "CA", "CC", "CG"}), "0123456789", 'M'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snp.ref + ">" + std::to_string(c.snp.alts.size()) + " alts");
        const AlleleCoding coding(c.snp, "in.vcf");
        ASSERT_EQ(coding.alleles(), static_cast<int>(c.letters.size()));
        EXPECT_EQ(coding.type_letter(), c.type);
        for (int i = 0; i < coding.alleles(); ++i) {
            EXPECT_EQ(coding.letter(i), c.letters[static_cast<std::size_t>(i)]);
            EXPECT_EQ(coding.index(coding.letter(i)), i);
        }
        EXPECT_EQ(coding.index('?'), -1);
        EXPECT_EQ(coding.index(c.letters.size() < 10 ? char('0' + c.letters.size()) : 'Z'), -1);
    }
}

TEST(AlleleCoding, BasesReadBackInEitherCaseAndDigitsNeverAsBases) {
    const AlleleCoding bases(snp("A", {"G"}), "in.vcf");
    EXPECT_EQ(bases.index('g'), 1);
    EXPECT_EQ(bases.index('0'), -1);
    EXPECT_EQ(bases.index('C'), -1);
    const AlleleCoding digits(snp("A", {"AT"}), "in.vcf");
    EXPECT_EQ(digits.index('A'), -1);
    EXPECT_EQ(digits.index('1'), 1);
}

TEST(AlleleCoding, MoreAllelesThanDigitsNameTheVariant) {
    SnpDescriptor many = snp("A", {"C", "G", "T", "AC", "AG", "AT", "CA", "CC", "CG", "CT"});
    try {
        AlleleCoding coding(many, "in.vcf");
        FAIL() << "11 alleles were accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("rs1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("11 alleles"), std::string::npos) << e.what();
    }
    many.id = ".";
    try {
        AlleleCoding coding(many, "in.vcf");
        FAIL() << "11 alleles were accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("1:100"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quelmar

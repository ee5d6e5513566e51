#include "pairs_reader.hpp"
#include "patient_table.hpp"
#include "combined_output.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

using namespace quelmar;

TEST(Pairs, SousHaploGlobal) {
    const struct {
        std::vector<std::int64_t> selected;  // 0-based
        std::string in, out;
    } cases[] = {
        {{1, 3}, "ACGTA", "CT"},
        {{0, 2}, "ACGT", "AG"},
        {{}, "ACGT", ""},
        {{0, 1, 2, 3}, "ACGT", "ACGT"},
        {{2, 3}, "AC", ""},           // shorter than the selection reaches
        {{0, 2, 5, 9}, "ACGTAC", "AGC"},  // only the selected SNPs it holds
        {{0, 3}, "ACGTACGT", "AT"},   // characters past the SNPs are never selected
    };
    for (const auto& c : cases) {
        SelectionTable tab;
        tab.assign(c.selected);
        std::string h = c.in;
        sous_haplo_global(h, tab);
        EXPECT_EQ(h, c.out) << c.in;
    }
}

namespace {

const char* kGenotypes = "3\n4\nh\nh\nPatient#17\nA A A A\nA A A A\nPatient#18\nA A A A\nA A A A\n"
                         "Patient#19\nA A A A\nA A A A\n";

struct Stored {
    std::string h1, h2;
    double p;
};

Stored stored(const char* id, int mode) {
    const Patient* e = recup_noeud_patient(id);
    if (e == nullptr) return {"<none>", "<none>", -1};
    return mode == 0 ? Stored{std::string(e->sshaplo_global1.view()), std::string(e->sshaplo_global2.view()), e->prob_global}
                     : Stored{std::string(e->sshaplo_local1.view()), std::string(e->sshaplo_local2.view()), e->prob_local};
}

}  // namespace

TEST(Pairs, BestPairPerBlock) {
    const struct {
        std::string name;
        int mode;
        std::string text;
        Stored for17;
    } cases[] = {
        {"first of equal highest wins", 1,
         "IND: Patient#17\n01 , 10 , 0.40\n00 , 11 , 0.60\n11 , 00 , 0.60\n", {"00", "11", 0.6}},
        {"global run reduces to SNPs 1 and 3", 0, "IND: Patient#17\nACGT , TGCA , 0.9\n",
         {"AG", "TC", 0.9}},
        {"direct run keeps haplotypes whole", 1, "IND: Patient#17\nACGT , TGCA , 0.9\n",
         {"ACGT", "TGCA", 0.9}},
        {"zero, negative and nan never win", 1,
         "IND: Patient#17\n0 , 0 , 0\n1 , 1 , -1\n2 , 2 , nan\n3 , 3 , -nan\n", {"", "", 0}},
        {"infinity and overflow win", 1, "IND: Patient#17\n0 , 0 , 0.5\n1 , 1 , 1e999\n2 , 2 , inf\n",
         {"1", "1", HUGE_VAL}},
        {"a later block replaces an earlier one", 1,
         "IND: Patient#17\n0 , 0 , 0.9\nIND: Patient#17\n1 , 1 , 0.2\n", {"1", "1", 0.2}},
        {"lines before the first header are nobody's", 1,
         "00 , 00 , 0.99\nIND: Patient#17\n", {"", "", 0}},
        {"an empty block does not inherit the previous pair", 1,
         "IND: Patient#18\n11 , 11 , 0.99\nIND: Patient#17\n", {"", "", 0}},
        {"short lines are ignored", 1, "IND: Patient#17\n\n01 , 10\n01\n10 , 01 , 0.3 extra\n",
         {"10", "01", 0.3}},
        {"the cutoff output's marker is ignored", 1,
         "IND: Patient#17\nAG , TC , 0.873\t(g)\r\n", {"AG", "TC", 0.873}},
        {"a header without an identifier stores for nobody", 1,
         "IND: Patient#17\n0 , 0 , 0.1\nIND 17\n1 , 1 , 0.9\n", {"0", "0", 0.1}},
        {"the second token is the identifier", 1, "IND: #Patient#17\n1 , 1 , 0.9\n", {"", "", 0}},
        {"a blank after the identifier is kept", 1, "IND: Patient#17 \n1 , 1 , 0.9\n", {"", "", 0}},
    };
    for (const auto& c : cases) {
        const auto l = qtest::load("1 3", kGenotypes);
        LineReader in("pairs", c.text);
        testing::internal::CaptureStderr();
        lire_fichier_pairs(in, l.tabSNP, c.mode);
        testing::internal::GetCapturedStderr();
        const Stored s = stored("17", c.mode);
        EXPECT_EQ(s.h1, c.for17.h1) << c.name;
        EXPECT_EQ(s.h2, c.for17.h2) << c.name;
        EXPECT_EQ(s.p, c.for17.p) << c.name;
        const Stored other = stored("17", 1 - c.mode);
        EXPECT_EQ(other.p, 0) << c.name << ": the other run is untouched";
    }
}

TEST(Pairs, UnknownIndividualsAreCountedOnceAndHeadersWithoutIdWarned) {
    const auto l = qtest::load("1 3", kGenotypes);
    LineReader in("pairs.txt", "IND: Patient#99\n0 , 0 , 0.5\nIND: Patient#98\nIND: Patient#\n"
                                "IND: Patient#18\nACGT , ACGT , 0.5\n");
    testing::internal::CaptureStderr();
    const PairsSummary s = lire_fichier_pairs(in, l.tabSNP, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.skipped, 2);
    EXPECT_EQ(s.blocks, 3);
    EXPECT_NE(err.find("pairs.txt:4: header without an identifier"), std::string::npos) << err;
    EXPECT_NE(err.find("pairs.txt: 2 individual block(s) name individuals absent"),
              std::string::npos)
        << err;
    EXPECT_EQ(stored("18", 0).h1, "AG");
}

TEST(Pairs, CutoffOutputReadsBackAsTheSamePairs) {
    // What the cutoff rule writes is a pairs file for another combination.
    auto l = qtest::load("1 3", kGenotypes);
    ajout_noeud_patient_r("17", "AG", "TC", 0.873, 0);
    ajout_noeud_patient_r("18", "AA", "CC", 0.95, 1);
    std::string out;
    walk_patients([&](const Patient& e) { append_patient_combi_cutoff(out, e, 0.5); });
    ASSERT_EQ(out, "IND: Patient#17\nAG , TC , 0.873\t(g)\nIND: Patient#18\nAA , CC , 0.950\t(l)\n");
    l = qtest::load("1 3", kGenotypes);
    LineReader in("combined", out);
    lire_fichier_pairs(in, l.tabSNP, 1);
    EXPECT_EQ(stored("17", 1).h1, "AG");
    EXPECT_EQ(stored("17", 1).p, 0.873);
    EXPECT_EQ(stored("18", 1).h2, "CC");
    EXPECT_EQ(stored("18", 1).p, 0.95);
    EXPECT_EQ(stored("19", 1).p, 0);
}

/*
 * Checks the printed report and the choice of method. Small genotype texts are loaded into a
 * Dataset, its averages are printed into memory, and the whole text is compared with one built
 * from the expected percentages. A second table hands averages straight to suggest_method, so
 * values on and beside the limits can be tried without a dataset that yields them.
 */
#include "dataset.hpp"
#include "report.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <string>

using namespace quelmar;

namespace {

std::string report(const Dataset& dataset) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    print_report(average_rates(dataset), f);
    // Closing flushes the stream and gives buf and len their final values, so the string can be
    // built only after it. The buffer was allocated by open_memstream and is ours to free.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// The percentages are passed as text, so that "inf" and "-nan" can be expected like numbers.
std::string expected(const char* complete, const char* local, const char* residual,
                     const char* total, const char* method) {
    return std::string("Patients with complete information: ") + complete +
           "%\nLocal Missing Data rate: " + local + "%\nResidual Missing Data rate: " + residual +
           "%\nTotal Missing Data rate: " + total + "%\n\nSuggesting method: " + method + "\n";
}

// Ten SNPs, SNPs 1 and 2 selected; `second` is the second individual's first genotype line.
std::string ten_snps(const char* declared, const char* first, const char* second) {
    return std::string(declared) + "\n10\nh\nh\nPatient#1\n" + first + "\nA A A A A A A A A A\n" +
           "Patient#2\n" + second + "\nA A A A A A A A A A\n";
}

}  // namespace

TEST(Report, WorkedExamplesAndLimits) {
    const char* clean = "A A A A A A A A A A";
    const char* eight_out = "A A ? ? ? ? ? ? ? ?";
    // An individual here has 4 selected and 16 residual alleles. Missing 8 residual ones gives
    // 8/16 = 0.5 and a total of 8/20 = 0.4; with a second, complete individual the averages are
    // 25% and 20%. The divisor is the declared count, not the blocks read: two such individuals
    // under a declared 4 also give 25%, and a declared 0 divides by zero.
    const struct {
        std::string name, selection, genotypes, text;
    } cases[] = {
        {"one individual misses 8 residual alleles", "1 2", ten_snps("2", clean, eight_out),
         expected("50.00", "0.00", "25.00", "20.00", "Global method")},
        {"both miss 8 residual alleles", "1 2", ten_snps("2", eight_out, eight_out),
         expected("0.00", "0.00", "50.00", "40.00", "Direct method")},
        {"declared count above the blocks read", "1 2", ten_snps("4", eight_out, eight_out),
         expected("0.00", "0.00", "25.00", "20.00", "Global method")},
        {"declared count 0", "1 2", ten_snps("0", clean, eight_out),
         expected("inf", "-nan", "inf", "inf", "Combination method")},
        {"empty selection", "", ten_snps("2", clean, eight_out),
         expected("0.00", "-nan", "20.00", "-nan", "Combination method")},
        {"selection of all SNPs", "1 2 3 4 5 6 7 8 9 10", ten_snps("2", clean, eight_out),
         expected("0.00", "20.00", "-nan", "-nan", "Combination method")},
        // Local average exactly 0.1 (1 of 10 alleles) with residual 1: not direct.
        {"local average exactly 0.1", "1 2 3 4 5",
         "1\n10\nh\nh\nPatient#1\n? A A A A ? ? ? ? ?\nA A A A A ? ? ? ? ?\n",
         expected("0.00", "10.00", "100.00", "55.00", "Combination method")},
        // Total average exactly 0.5 without the direct method: global.
        {"total average exactly 0.5", "1", "1\n2\nh\nh\nPatient#1\n? A\nA ?\n",
         expected("0.00", "50.00", "50.00", "50.00", "Global method")},
        {"total above 0.5", "1", "1\n2\nh\nh\nPatient#1\n? ?\n? A\n",
         expected("0.00", "100.00", "50.00", "75.00", "Combination method")},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Dataset> l;
        qtest::capture([&] { l = qtest::load(c.selection, c.genotypes); });
        EXPECT_EQ(report(*l), c.text) << c.name;
    }
}

// Direct needs a local rate below 0.1 and a residual rate above 0.4, and is tried first, so a
// total of 0.9 does not stop it. Otherwise a total of at most 0.5 gives global, and the rest is
// combination. Comparisons with NaN are false, so NaN fails whichever test it meets.
TEST(Report, MethodThresholds) {
    const struct {
        double local, residual, total;
        const char* method;
        bool local_below, residual_above, total_at_most;  // the three tests the rule made
    } cases[] = {
        {0.0999, 0.4001, 0.9, "Direct method", true, true, false},
        {0.1, 0.9, 0.2, "Global method", false, true, true},  // 0.1 is not below 0.1
        {0.05, 0.4, 0.5, "Global method", true, false,
         true},  // 0.4 is not above 0.4; 0.5 is at most 0.5
        {0.05, 0.4, 0.5000001, "Combination method", true, false, false},
        {NAN, 0.9, 0.2, "Global method", false, true, true},
        {0.0, NAN, NAN, "Combination method", true, false, false},
    };
    for (const auto& c : cases) {
        MissingDataAverages a;
        a.local = c.local;
        a.residual = c.residual;
        a.total = c.total;
        const Suggestion got = suggest_method(a);
        EXPECT_EQ(method_name(got.method), c.method)
            << c.local << " " << c.residual << " " << c.total;
        EXPECT_EQ(got.local_below, c.local_below) << c.local;
        EXPECT_EQ(got.residual_above, c.residual_above) << c.residual;
        EXPECT_EQ(got.total_at_most, c.total_at_most) << c.total;
    }
}

TEST(Report, RefusedDuplicateAndNotANumberStayOutOfTheSums) {
    std::unique_ptr<Dataset> l;
    qtest::capture(
        [&] { l = qtest::load("1", "2\n2\nh\nh\nPatient#1\nA A\nA A\nPatient#1\n? ?\n? ?\n"); });
    // The refused block adds none of its four missing alleles, but the declared 2 still divides:
    // one complete individual gives 50%.
    EXPECT_EQ(report(*l), expected("50.00", "0.00", "0.00", "0.00", "Global method"));
}

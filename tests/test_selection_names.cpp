// The selection list read as SNP names and ranges against an input's SNP descriptors, and the
// regions of --region: which SNPs are chosen, what is warned about, what is refused.
#include "diagnostics.hpp"
#include "genomic_region.hpp"
#include "genotype_input.hpp"
#include "selection_names.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quelmar;

namespace {

// Unsorted on purpose (chr1:250 after chr2), a name of two SNPs, an ID of two names, a SNP
// without ID, and an ID written like a position.
const std::vector<SnpDescriptor> kSnps = {
    {"chr1", 100, "rs1", "A", {"G"}},       // 0
    {"chr1", 200, "rs2", "C", {"T"}},       // 1
    {"chr1", 300, "rs3;rs30", "G", {"A"}},  // 2
    {"chr2", 100, "rs4", "T", {"C"}},       // 3
    {"chr2", 150, "rs4", "T", {"G", "A"}},  // 4
    {"chr2", 400, ".", "A", {"C"}},         // 5
    {"1", 752566, "1:752566", "G", {"A"}},  // 6
    {"chr1", 250, "rs7", "C", {"A"}},       // 7
};

// Sets --strict for its lifetime.
struct StrictRun {
    // Sets a switch that outlives the call, so the object has to stay in scope for as long as the
    // strict reading is wanted; a temporary would turn it off again at the end of its statement.
    explicit StrictRun(bool on) { set_warnings_are_errors(on); }
    // Runs also when a test returns early or an exception passes through, so later tests in the
    // same process get ordinary warnings. It sets false, not the earlier value: an inner StrictRun
    // that ends would switch off an outer one too.
    ~StrictRun() { set_warnings_are_errors(false); }
};

// A reader of `snps` descriptors (none: null), for the choice between names and numbers.
class FakeReader final : public GenotypeReader {
public:
    // Keeps the pointer without copying the vector, so the descriptors must outlive the reader.
    // The SNP count is passed separately because an input without descriptors still has SNPs that
    // can be chosen by number.
    FakeReader(int snps, const std::vector<SnpDescriptor>* descriptors)
        : descriptors_(descriptors) {
        counts_.declared_individuals = 1;
        counts_.snps = snps;
    }
    const std::string& name() const override { return name_; }
    const FileIdentity& identity() const override { return identity_; }
    std::size_t stored_bytes() const override { return 0; }
    const DatasetCounts& counts() const override { return counts_; }
    // Answers from the same pointer that snp_descriptors() returns, so the two agree, and asking
    // this does not raise the count in `asked`.
    bool places_snps() const override { return descriptors_ != nullptr; }
    const std::vector<SnpDescriptor>* snp_descriptors() const override {
        ++asked;
        return descriptors_;
    }
    // Touches neither the sink nor the selection: the tests here only choose SNPs, and this
    // override exists to make the class concrete.
    GenotypeSummary read(const SnpSelection&, GenotypeSink&, const GenotypeReadOptions&) override {
        return {};
    }

    // Mutable because the counted method is const. The test sets it back to 0 before each read it
    // wants to judge.
    mutable int asked = 0;  // calls of snp_descriptors()

private:
    std::string name_ = "fake.vcf";
    FileIdentity identity_;
    DatasetCounts counts_;
    const std::vector<SnpDescriptor>* descriptors_;
};

}  // namespace

TEST(SelectionNames, NamesAndRangesSelectTheirSnps) {
    const struct {
        std::string text;
        // In ascending order, whatever the order of the list: "rs7,rs1\trs2" gives {0, 1, 7}. An
        // index is the place in kSnps, not the rank by position, so chr1:150-300 gives {1, 2, 7},
        // although chr1:250 lies between SNPs 1 and 2.
        std::vector<std::int64_t> selected;  // indices of kSnps
        // Warnings come first, each with its newline, then the message of the exception if the
        // list is refused, which has none. An expected text that does not end in a newline
        // therefore marks a refusal, and its `selected` is not compared.
        std::string err;                     // whole standard error after "PROGRAM: "
    } cases[] = {
        {"rs1 rs3\n", {0, 2}, ""},
        {"rs7,rs1\trs2\n", {0, 1, 7}, ""},
        {"rs30\n", {2}, ""},
        {"rs3;rs30\n", {2}, ""},
        {"chr1:150-300\n", {1, 2, 7}, ""},
        {"chr1:100-100 chr2:1-1000\n", {0, 3, 4, 5}, ""},
        {"chr1:200-250,rs1\n", {0, 1, 7}, ""},
        {"# the haplotype\nrs1 # rs2\n\n  rs3#rs7\r\n", {0, 2}, ""},
        {"1:752566\n", {6}, ""},
        {"1:752566-752566\n", {6}, ""},
        // Listed twice, overlapping: each SNP once, and nothing to say.
        {"rs1 rs1 chr1:1-150 chr1:50-120\n", {0}, ""},
        // Merged for the selection, each range still answers for itself.
        {"chr1:100-260 chr1:210-240\n",
         {0, 1, 7},
         "sel:1: 1 name or region selects no SNP of the genotype input (the first: "
         "chr1:210-240)\n"},
        {"rs4\n",
         {3, 4},
         "sel:1: 1 name is the ID of several SNPs, each of which is selected (the first: rs4, "
         "of 2 SNPs)\n"},
        {"rs1\nrs99 chr3:1-10\nrs98 rs4 chr1:400-500\n",
         {0, 3, 4},
         "sel:2: 4 names or regions select no SNP of the genotype input (the first: rs99)\n"
         "sel:3: 1 name is the ID of several SNPs, each of which is selected (the first: rs4, "
         "of 2 SNPs)\n"},
        // A SNP without ID is not named ".".
        {". rs2\n",
         {1},
         "sel:1: 1 name or region selects no SNP of the genotype input (the first: .)\n"},
        {"chr1\n",
         {},
         "sel:1: 1 name or region selects no SNP of the genotype input (the first: chr1)\n"
         "sel: the list selects no SNP of the genotype input"},
        {"# nothing\n\n", {}, "sel: the list selects no SNP of the genotype input"},
        {"rs1 chr1:5-3\n", {}, "sel:1: 'chr1:5-3' is not a region: its end comes before its start"},
        {"rs1\n chr1:0-5\n", {}, "sel:2: 'chr1:0-5' is not a region: positions start at 1"},
        {"chr1:1-99999999999999999999\n",
         {},
         "sel:1: 'chr1:1-99999999999999999999' is not a region: a position is too large"},
    };
    for (const auto& c : cases) {
        LineReader in("sel", c.text);
        SnpSelection got;
        std::string error;
        // The try block sits inside the capture, so a refusal ends as text in `error`, and the
        // warnings printed before it are still there to compare.
        const qtest::Captured printed = qtest::capture([&] {
            try {
                got = read_selection_names(in, kSnps);
            } catch (const InputError& e) {
                error = e.what();
            }
        });
        EXPECT_EQ(printed.out, "") << c.text;
        std::string err;
        // Takes one line per pass, newline included, and relies on each printed line being
        // terminated by one.
        for (std::size_t at = 0; at < printed.err.size();) {
            const std::size_t eol = printed.err.find('\n', at);
            const std::string line = printed.err.substr(at, eol + 1 - at);
            // Cuts through the first ": " only, which ends the program name. "PROGRAM: sel:1: 1
            // name" becomes "sel:1: 1 name", so the list's own "sel:1: " stays in the comparison.
            err += line.substr(line.find(": ") + 2);
            at = eol + 1;
        }
        err += error;
        EXPECT_EQ(err, c.err) << c.text;
        // After a refusal `got` was never assigned, so there is no selection to compare.
        if (error.empty()) {
            EXPECT_EQ(got.indices(), c.selected) << c.text;
        }
    }
}

// Under --strict the first problem in list order ends the reading, whichever kind it is.
TEST(SelectionNames, StrictStopsAtTheFirstProblem) {
    const struct {
        std::string text;
        std::string error;  // empty: read without error
    } cases[] = {
        {"rs1 chr1:150-300\n", ""},
        {"rs1\nrs99 rs4\n",
         "sel:2: 1 name or region selects no SNP of the genotype input (the first: rs99)"},
        {"rs4 rs99\n",
         "sel:1: 1 name is the ID of several SNPs, each of which is selected (the first: rs4, of 2 "
         "SNPs)"},
        {"chr9:1-5\n",
         "sel:1: 1 name or region selects no SNP of the genotype input (the first: chr9:1-5)"},
    };
    StrictRun strict(true);
    for (const auto& c : cases) {
        LineReader in("sel", c.text);
        std::string error;
        const qtest::Captured printed = qtest::capture([&] {
            try {
                read_selection_names(in, kSnps);
            } catch (const StrictError& e) {
                // Only StrictError is recorded, so a refusal of an unrelated type would not pass
                // for the expected one.
                error = e.what();
            }
        });
        EXPECT_EQ(error, c.error) << c.text;
        // Under strict the problem travels in the exception alone; it must not be printed as a
        // warning as well.
        EXPECT_EQ(printed.err, "") << c.text;
    }
}

// A list that starts with a number keeps every rule of the numbers, and so does any list of an
// input without descriptors; the others are names. The lists are read from memory and from a
// file in small blocks, so that the look at the first token crosses the reader's refills.
TEST(SelectionNames, NamesOnlyWhenTheInputHasDescriptorsAndTheListNoLeadingNumber) {
    // With blocks of 1024 bytes the token after 5000 spaces starts in the fifth block, as four
    // blocks hold 4096. The lists with 4094 newlines put "12" in the last two bytes of the fourth
    // block, and the next character, which settles name or number ('x' or '3'), first in the
    // fifth.
    const std::string far(5000, ' ');
    const struct {
        std::string text;
        // What list_starts_with_number must answer. A sign still makes a number, and a list with
        // no token at all counts as one too. Digits must fill the whole token: "3x" and "1:752566"
        // are names.
        bool number_first;
        bool with_descriptors;
    } cases[] = {
        {"rs1 3\n", false, false},
        {"chr1:1-300\n", false, false},
        {"3 rs1\n", true, true},
        {"-3 2\n", true, true},
        {"+2\n", true, true},
        {"\n\n3\nrs1\n", true, true},
        {"", true, true},
        {" ,\n\t\n", true, true},
        {"\n\n  rs1\n", false, true},
        {"3x rs1\n", false, true},
        {"1:752566\n", false, true},
        {"#3\nrs2\n", false, true},
        {far + "rs2\n", false, true},
        {far + "2\n", true, true},
        {std::string(4094, '\n') + "12x rs2\n", false, true},
        {std::string(4094, '\n') + "123", true, true},
    };
    qtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string label = c.text.size() > 40 ? c.text.substr(c.text.size() - 10) : c.text;
        // The SNP count is the same with and without descriptors, so the numbers are held to the
        // same limit in both kinds of case.
        FakeReader genotypes(static_cast<int>(kSnps.size()), c.with_descriptors ? &kSnps : nullptr);
        const std::string path = dir.write("sel", c.text);
        for (const bool from_file : {false, true}) {
            // Reading uses a LineReader up, so each reading below gets a fresh one from the start
            // of the same source. Messages can then be compared as they are, since both sides read
            // under the same list name.
            auto open = [&] {
                return from_file ? std::make_unique<LineReader>(path, 1024)
                                 : std::make_unique<LineReader>("sel", c.text);
            };
            // What the numbers' and the names' own readers give on the same list.
            SnpSelection numbers;
            const qtest::Captured numbers_printed = qtest::capture(
                [&] { numbers = read_selection(*open(), static_cast<int>(kSnps.size())); });
            SnpSelection names;
            // Read only where names are expected: on a list such as "" the names' reader would end
            // in an error, which nothing here catches.
            if (c.with_descriptors && !c.number_first)
                qtest::capture([&] { names = read_selection_names(*open(), kSnps); });
            const std::unique_ptr<LineReader> in = open();
            // Asked on the very reader that read_selection_for gets next. The selection must still
            // equal that of a fresh reader, which shows that the look at the first token uses
            // nothing up.
            EXPECT_EQ(list_starts_with_number(*in), c.number_first) << label;
            genotypes.asked = 0;
            SnpSelection got;
            std::string error;
            const qtest::Captured printed = qtest::capture([&] {
                try {
                    got = read_selection_for(*in, genotypes);
                } catch (const InputError& e) {
                    error = e.what();
                }
            });
            // The descriptors, which a reader builds when asked, are asked for names only.
            EXPECT_EQ(genotypes.asked, c.with_descriptors && !c.number_first ? 1 : 0) << label;
            if (c.with_descriptors && !c.number_first) {
                EXPECT_EQ(printed.out, "") << label;
                EXPECT_EQ(error, "") << label;
                EXPECT_EQ(got.indices(), names.indices()) << label;
                // Without this, two readings that both selected nothing would count as agreement.
                EXPECT_FALSE(got.indices().empty()) << label;
            } else {
                // The numbers' path must match in output and warnings too, not just in the SNPs
                // chosen.
                EXPECT_EQ(printed.out, numbers_printed.out) << label;
                EXPECT_EQ(printed.err, numbers_printed.err) << label;
                EXPECT_EQ(got.indices(), numbers.indices()) << label;
            }
        }
    }
}

TEST(Region, ParsesWhatBcftoolsWritesAndRefusesTheRest) {
    // The largest signed 64-bit value. An end written out as 9223372036854775807 is therefore the
    // same as an open end, and one more is refused as too large.
    constexpr std::int64_t kEnd = GenomicRegion::kToTheEnd;
    const struct {
        std::string text;
        // The split is at the last colon, so "HLA:A:1-2" keeps "HLA:A" as its chromosome.
        std::string chrom;
        std::int64_t begin, end;
        std::string why;  // empty: accepted
    } cases[] = {
        {"chr1:5-10", "chr1", 5, 10, ""},
        {"chr1:5-5", "chr1", 5, 5, ""},
        {"22:16050075-16050075", "22", 16050075, 16050075, ""},
        {"chr1", "chr1", 1, kEnd, ""},
        {"chr1:5-", "chr1", 5, kEnd, ""},
        {"HLA:A:1-2", "HLA:A", 1, 2, ""},
        {"chr1:1-9223372036854775807", "chr1", 1, kEnd, ""},
        {"chr1:5-3", "", 0, 0, "its end comes before its start"},
        {"chr1:0-5", "", 0, 0, "positions start at 1"},
        {":1-2", "", 0, 0, "no chromosome before the ':'"},
        {"chr1:a-b", "", 0, 0, "its positions are not whole numbers (CHR:BEG-END)"},
        {"chr1:-5", "", 0, 0, "its positions are not whole numbers (CHR:BEG-END)"},
        {"chr1:1,000-2,000", "", 0, 0, "its positions are not whole numbers (CHR:BEG-END)"},
        {"chr1:5", "", 0, 0,
         "write CHR:BEG-END (chr1:5-5 for one position, chr1:5- for the rest of the chromosome)"},
        {"chr1:", "", 0, 0, "not CHR:BEG-END"},
        {"chr1:1-9223372036854775808", "", 0, 0, "a position is too large"},
    };
    for (const auto& c : cases) {
        // New for each case, so that an empty text after a success is not left over from the case
        // before.
        std::string why;
        const std::optional<GenomicRegion> r = parse_region(c.text, why);
        EXPECT_EQ(why, c.why) << c.text;
        // An ASSERT, since the lines below dereference `r`: a mismatch has to end the test here.
        ASSERT_EQ(r.has_value(), c.why.empty()) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->chrom, c.chrom) << c.text;
        EXPECT_EQ(r->begin, c.begin) << c.text;
        EXPECT_EQ(r->end, c.end) << c.text;
        // What it gives back reads as the same region.
        std::string again_why;
        // The fields are compared, not the spelling: "chr1" and "chr1:1-9223372036854775807" are
        // the same region, so text() cannot give both back as they were written.
        const std::optional<GenomicRegion> again = parse_region(r->text(), again_why);
        ASSERT_TRUE(again.has_value()) << r->text();
        EXPECT_EQ(again->chrom, r->chrom);
        EXPECT_EQ(again->begin, r->begin);
        EXPECT_EQ(again->end, r->end);
    }
}

TEST(Region, HoldsThePositionsOfItsChromosomeBothEndsIncluded) {
    std::string why;
    // Dereferenced unchecked, as both texts are of forms that parse_region accepts; `why` is only
    // there to fill the parameter.
    const GenomicRegion r = *parse_region("chr1:100-200", why);
    const GenomicRegion whole = *parse_region("chr2", why);
    const struct {
        std::string chrom;
        std::int64_t pos;
        // `r` is tested one position outside and exactly on each end: 99 and 201 are out, 100 and
        // 200 in. "chr10" and "chr" at 150 show that the whole name must match, not a prefix.
        // `whole` has no written range, so it holds chr2 from 1 up to kToTheEnd itself.
        bool in_r, in_whole;
    } cases[] = {
        {"chr1", 99, false, false},   {"chr1", 100, true, false},
        {"chr1", 200, true, false},   {"chr1", 201, false, false},
        {"chr10", 150, false, false}, {"chr", 150, false, false},
        {"chr2", 1, false, true},     {"chr2", GenomicRegion::kToTheEnd, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.contains(c.chrom, c.pos), c.in_r) << c.chrom << ":" << c.pos;
        EXPECT_EQ(whole.contains(c.chrom, c.pos), c.in_whole) << c.chrom << ":" << c.pos;
    }
}

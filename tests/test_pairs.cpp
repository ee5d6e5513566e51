/*
 * Checks how haplotype pairs are read from text into a Dataset, where an individual keeps one best
 * pair per run. Tables of short inputs fix the rules by hand: ties, odd numbers, repeated blocks,
 * headers with no identifier. A deliberately simple reader defined here then gives the expected
 * result for random texts and for a last line cut at each byte. The tests that read pairs load the
 * same small genotype text, pass a LineReader to read_pairs_into and look the result up by
 * identifier. Loading comes first because pairs are kept only for individuals the dataset already
 * holds.
 */
#include "combined_output.hpp"
#include "dataset.hpp"
#include "individual_table.hpp"
#include "pairs_file.hpp"
#include "pairs_parse.hpp"
#include "test_util.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <string>

using namespace quelmar;

// The selection holds 0-based positions, and positions beyond the end of the input are passed
// over. With {0, 2, 5, 9} and the six characters of "ACGTAC", positions 0, 2 and 5 give "AGC" and
// 9 adds nothing.
TEST(Pairs, ReduceHaplotype) {
    const struct {
        std::vector<std::int64_t> selected;  // 0-based
        std::string in, out;
    } cases[] = {
        {{1, 3}, "ACGTA", "CT"},         {{0, 2}, "ACGT", "AG"}, {{}, "ACGT", ""},
        {{0, 1, 2, 3}, "ACGT", "ACGT"},  {{2, 3}, "AC", ""},  // shorter than the selection reaches
        {{0, 2, 5, 9}, "ACGTAC", "AGC"},                      // only the selected SNPs it holds
        {{0, 3}, "ACGTACGT", "AT"},  // characters past the SNPs are never selected
    };
    for (const auto& c : cases) {
        SnpSelection tab;
        tab.assign(c.selected);
        // A non-empty start value makes an implementation that appends fail, even in the cases
        // whose expected output is empty.
        std::string h = "left over";
        reduce_haplotype(c.in, tab, h);
        EXPECT_EQ(h, c.out) << c.in << ": the output is replaced, not appended to";
    }
}

namespace {

// Three individuals with two lines of four alleles each. Lookups use the part after the '#', so
// "17" finds Patient#17. Tests load this with the selection "1 3", which is 1-based: "ACGT"
// reduces to positions 0 and 2, "AG".
const char* kGenotypes =
    "3\n4\nh\nh\nPatient#17\nA A A A\nA A A A\nPatient#18\nA A A A\nA A A A\n"
    "Patient#19\nA A A A\nA A A A\n";

// An owning copy of one stored pair, used both for expected values and for what a dataset holds.
struct Stored {
    std::string h1, h2;
    double p;
};

Stored stored(Dataset& d, const char* id, Run run) {
    const IndividualRecord* e = d.individuals.find(id);
    if (e == nullptr) return {"<none>", "<none>", -1};
    const HaplotypePair& h = e->best_pairs().of(run);
    return Stored{std::string(h.first), std::string(h.second), h.probability};
}

Run other(Run run) { return run == Run::global ? Run::direct : Run::global; }

}  // namespace

// Within a block the first pair with the highest probability above zero wins; a new block for the
// same individual starts over. In the case with 0.10, 0.30, 0.20 and 0.3, the second line beats
// 0.10, 0.20 is lower, and 0.3 equals 0.30 in value, so the pair "1", "1" stays.
TEST(Pairs, BestPairPerBlock) {
    const struct {
        std::string name;
        quelmar::Run run;
        std::string text;
        // What individual 17 must hold for the given run afterwards; empty strings and 0 mean that
        // no pair was stored.
        Stored for17;
    } cases[] = {
        {"first of equal highest wins",
         quelmar::Run::direct,
         "IND: Patient#17\n01 , 10 , 0.40\n00 , 11 , 0.60\n11 , 00 , 0.60\n",
         {"00", "11", 0.6}},
        {"global run reduces to SNPs 1 and 3",
         quelmar::Run::global,
         "IND: Patient#17\nACGT , TGCA , 0.9\n",
         {"AG", "TC", 0.9}},
        {"direct run keeps haplotypes whole",
         quelmar::Run::direct,
         "IND: Patient#17\nACGT , TGCA , 0.9\n",
         {"ACGT", "TGCA", 0.9}},
        {"zero, negative and nan never win",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0\n1 , 1 , -1\n2 , 2 , nan\n3 , 3 , -nan\n",
         {"", "", 0}},
        {"infinity and overflow win",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.5\n1 , 1 , 1e999\n2 , 2 , inf\n",
         {"1", "1", HUGE_VAL}},
        {"a later block replaces an earlier one",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.9\nIND: Patient#17\n1 , 1 , 0.2\n",
         {"1", "1", 0.2}},
        {"lines before the first header are nobody's",
         quelmar::Run::direct,
         "00 , 00 , 0.99\nIND: Patient#17\n",
         {"", "", 0}},
        {"an empty block does not inherit the previous pair",
         quelmar::Run::direct,
         "IND: Patient#18\n11 , 11 , 0.99\nIND: Patient#17\n",
         {"", "", 0}},
        {"short lines are ignored",
         quelmar::Run::direct,
         "IND: Patient#17\n\n01 , 10\n01\n10 , 01 , 0.3 extra\n",
         {"10", "01", 0.3}},
        {"the cutoff output's marker is ignored",
         quelmar::Run::direct,
         "IND: Patient#17\nAG , TC , 0.873\t(g)\r\n",
         {"AG", "TC", 0.873}},
        {"a header without an identifier stores for nobody",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.1\nIND 17\n1 , 1 , 0.9\n",
         {"0", "0", 0.1}},
        {"the second token is the identifier",
         quelmar::Run::direct,
         "IND: #Patient#17\n1 , 1 , 0.9\n",
         {"", "", 0}},
        // Probabilities as long as the best, in shapes that a comparison of digits rather than
        // values would get wrong; a last line follows most, so that each is not the input's end.
        {"same shape, higher",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.1234\n1 , 1 , 0.1235\n9 , 9 , 0.0000\n",
         {"1", "1", 0.1235}},
        {"same shape, equal keeps the first",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.1234\n1 , 1 , 0.1234\n9 , 9 , 0.0000\n",
         {"0", "0", 0.1234}},
        {"an integer as long as the best",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 9.9999\n1 , 1 , 100000\n9 , 9 , 0.0000\n",
         {"1", "1", 100000}},
        {"an integer with a leading zero",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 1.2345\n1 , 1 , 012345\n9 , 9 , 0.0000\n",
         {"1", "1", 12345}},
        {"the point elsewhere",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.5000\n1 , 1 , 00.600\n9 , 9 , 0.0000\n",
         {"1", "1", 0.6}},
        {"a letter among the digits",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.5000\n1 , 1 , 0.50e1\n9 , 9 , 0.0000\n",
         {"1", "1", 5}},
        {"a best met by shape is the one stored",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.10\n1 , 1 , 0.30\n2 , 2 , 0.20\n3 , 3 , 0.3\n9 , 9 , 0.0000\n",
         {"1", "1", 0.3}},
        {"same shape at the input's very end",
         quelmar::Run::direct,
         "IND: Patient#17\n0 , 0 , 0.1000\n1 , 1 , 0.2000",
         {"1", "1", 0.2}},
        {"a blank after the identifier is kept",
         quelmar::Run::direct,
         "IND: Patient#17 \n1 , 1 , 0.9\n",
         {"", "", 0}},
        {"\"IND\" anywhere makes a header, even at the input's very end",
         quelmar::Run::direct,
         "IND: Patient#17\nA , B , 0.3 IND",
         {"", "", 0}},
        {"the last line needs no line end",
         quelmar::Run::direct,
         "IND: Patient#17\nA , B , 0.3",
         {"A", "B", 0.3}},
    };
    for (const auto& c : cases) {
        // A fresh dataset for each case, so a pair left by an earlier case cannot satisfy a later
        // one.
        const auto l = qtest::load("1 3", kGenotypes);
        LineReader in("pairs", c.text);
        qtest::capture([&] { qtest::read_pairs_into(in, c.run, *l); });
        const Stored s = stored(*l, "17", c.run);
        EXPECT_EQ(s.h1, c.for17.h1) << c.name;
        EXPECT_EQ(s.h2, c.for17.h2) << c.name;
        // Exact comparison of doubles works because the expected literal and the text denote the
        // same decimal value, so correct rounding gives the same double. An overflowing 1e999
        // becomes infinity, which equals HUGE_VAL.
        EXPECT_EQ(s.p, c.for17.p) << c.name;
        const Stored untouched = stored(*l, "17", other(c.run));
        EXPECT_EQ(untouched.p, 0) << c.name << ": the other run is untouched";
    }
}

TEST(Pairs, UnknownIndividualsAreCountedOnceAndHeadersWithoutIdWarned) {
    const auto l = qtest::load("1 3", kGenotypes);
    LineReader in("pairs.txt",
                  "IND: Patient#99\n0 , 0 , 0.5\nIND: Patient#98\nIND: Patient#\n"
                  "IND: Patient#18\nACGT , ACGT , 0.5\n");
    PairsSummary s;
    const std::string err =
        qtest::capture([&] { s = qtest::read_pairs_into(in, quelmar::Run::global, *l); }).err;
    EXPECT_EQ(s.skipped, 2);
    EXPECT_EQ(s.blocks, 3);
    EXPECT_NE(err.find("pairs.txt:4: 1 header has no identifier after a '#'"), std::string::npos)
        << err;
    EXPECT_NE(err.find("pairs.txt:1: 2 individual blocks name individuals absent from the genotype "
                       "file; their pairs are skipped (the first: 99)"),
              std::string::npos)
        << err;
    // The block after the nameless header is still read, and the global run reduces ACGT to AG.
    EXPECT_EQ(stored(*l, "18", quelmar::Run::global).h1, "AG");
}

TEST(Pairs, CutoffOutputReadsBackAsTheSamePairs) {
    // What the cutoff rule writes is a pairs file for another combination.
    auto l = qtest::load("1 3", kGenotypes);
    // Individual 17 gets only a global pair and 18 only a direct one, so the output must carry
    // both markers, (g) and (l). 19 gets none and must not appear in the text at all.
    ASSERT_TRUE(l->individuals.store_pair("17", quelmar::Run::global, "AG", "TC", 0.873));
    ASSERT_TRUE(l->individuals.store_pair("18", quelmar::Run::direct, "AA", "CC", 0.95));
    std::string out;
    l->individuals.walk(
        [&](const IndividualRecord& r) { append_combined_record(out, r, CombinationRule{0.5}); });
    // Probabilities are written with three decimals, so 0.873 and 0.95 survive the round trip
    // exactly; a value with more digits would not compare equal below.
    ASSERT_EQ(out,
              "IND: Patient#17\nAG , TC , 0.873\t(g)\nIND: Patient#18\nAA , CC , 0.950\t(l)\n");
    // Reloading drops the pairs stored above, so what is found below can only come from the text.
    l = qtest::load("1 3", kGenotypes);
    LineReader in("combined", out);
    // Read as a direct run because the haplotypes are already reduced. A global run would select
    // again, and position 2 lies beyond the end of "AG", leaving just "A".
    qtest::read_pairs_into(in, quelmar::Run::direct, *l);
    EXPECT_EQ(stored(*l, "17", quelmar::Run::direct).h1, "AG");
    EXPECT_EQ(stored(*l, "17", quelmar::Run::direct).p, 0.873);
    EXPECT_EQ(stored(*l, "18", quelmar::Run::direct).h2, "CC");
    EXPECT_EQ(stored(*l, "18", quelmar::Run::direct).p, 0.95);
    EXPECT_EQ(stored(*l, "19", quelmar::Run::direct).p, 0);
}

namespace {

// The pairs format in its plainest form: getline, a search for "IND", a strtok-like split and
// strtod. The reader's one-pass scanner must agree with it on any text.
struct Reference {
    // Keyed by identifier. A later block overwrites an earlier one, even when the later block has
    // no usable pair.
    std::map<std::string, Stored> stored;
    // Blocks counts headers that have an identifier; skipped counts those blocks whose identifier
    // is not 17, 18 or 19, repeats included.
    long blocks = 0, skipped = 0;
    // Headers without an identifier, by line number: a line split in two, or two read as one,
    // moves every later number.
    std::vector<long> unnamed;
};

// What the reader's one warning about headers without an identifier gives: how many there are
// and the first one's line (0, 0 when there is no such warning).
std::pair<long, long> unnamed_headers(const std::string& warnings) {
    std::istringstream in(warnings);
    for (std::string w; std::getline(in, w);) {
        // For "pairs.txt:4: 1 header has no identifier after a '#'", the search runs leftwards
        // from this phrase: the nearest ": " precedes the count 1, and the colon before that
        // precedes the line number 4. Searching from the right keeps colons in a file name out of
        // the way.
        const std::size_t at = w.find(" no identifier after a '#'");
        if (at == std::string::npos) continue;
        const std::size_t colon = w.rfind(": ", at);
        // Starting at colon - 1 steps over the colon just found; otherwise the same one would be
        // found again.
        const std::size_t line = w.rfind(':', colon - 1);
        return {std::atol(w.c_str() + colon + 2), std::atol(w.c_str() + line + 1)};
    }
    return {0, 0};
}

// Every header without an identifier by its line, as the reader's parsing loop meets them: the
// warning names the first only.
struct UnnamedLines {
    std::vector<long> lines;
    // Pairs are ignored here, since they are compared through the dataset; this receiver is only
    // after the header lines.
    void best_pair(const std::string&, const std::string&, const std::string&, double, long) {}
    void header_without_identifier(long line) { lines.push_back(line); }
};

// Runs of delimiters count as one and leading ones are dropped, so no token is empty: "01 , 10 ,
// 0.40" gives "01", "10" and "0.40".
std::vector<std::string> split(const std::string& line, const std::string& delims) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        i = line.find_first_not_of(delims, i);
        if (i == std::string::npos) return out;
        const std::size_t j = line.find_first_of(delims, i);
        // When no delimiter follows, j is npos and the length is huge; substr cuts it at the end
        // of the line, and the next test returns.
        out.push_back(line.substr(i, j - i));
        if (j == std::string::npos) return out;
        i = j;
    }
}

// Keeps the current block in numero, h1, h2 and best, and writes it out when the next header or
// the end of the text is reached. Lines seen while no named block is open are dropped.
Reference read_reference(const std::string& text) {
    Reference r;
    std::istringstream in(text);
    std::string line, numero, h1, h2;
    double best = 0;
    bool open = false;
    long number = 0;
    // Stores a block without a winning pair too, as empty strings and 0, so that it replaces an
    // earlier block of the same individual.
    auto store = [&] {
        if (!open) return;
        if (numero == "17" || numero == "18" || numero == "19")
            r.stored[numero] = {h1, h2, best};
        else
            ++r.skipped;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.find("IND") != std::string::npos) {
            // Must run before open and numero change, because they still describe the block that
            // ends here.
            store();
            // A space is not a delimiter here, unlike in pair lines, so "Patient#17 " yields "17 "
            // and counts as an unknown individual. A '\r' is one and falls away. In "IND:
            // #Patient#17" the second token is "Patient".
            const auto t = split(line, "#\n\r\t");
            open = t.size() >= 2;
            if (open) {
                numero = t[1];
                ++r.blocks;
            } else {
                r.unnamed.push_back(number);
            }
            // Without this reset a block with no pairs would inherit the pair of the block before
            // it.
            best = 0;
            h1.clear();
            h2.clear();
            continue;
        }
        const auto t = split(line, " \r,\t\n");
        if (!open || t.size() < 3) continue;
        // Text that is no number gives 0, and characters after a number are left unread. Together
        // with best starting at 0, this means that "x", zero, negative values and NaN all fail the
        // comparison below.
        const double p = std::strtod(t[2].c_str(), nullptr);
        // Strictly greater, so the first of equal probabilities is kept.
        if (p > best) {
            best = p;
            h1 = t[0];
            h2 = t[1];
        }
    }
    // No header follows the last block, so it has to be stored here.
    store();
    return r;
}

}  // namespace

TEST(Pairs, ScannerAgreesWithLineByLineReading) {
    // A small alphabet that makes "IND", separators, '#' and numbers turn up often in random
    // lines.
    const std::string bytes = "ACGTIND ,\t\r#.05";
    const char* probs[] = {"0.5", "0.25", "1", "0", "nan", ".75", "0.3501", "2e-1", "x"};
    const qtest::TempDir dir;
    const std::string file = dir.path() + "/pairs.txt";
    // The fixed seed makes every run test the same texts, so a failure can be repeated. Taking the
    // remainder in pick avoids the standard distributions, whose results differ between libraries;
    // n must not be zero.
    std::mt19937 rng(12345);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int lines = 1 + static_cast<int>(pick(40));
        // Lengths from 1 to 70, drawn once per round, so that many lines of a text share their
        // layout while rounds differ.
        const std::size_t usual_size[2] = {1 + pick(70), 1 + pick(70)};
        for (int l = 0; l < lines; ++l) {
            switch (pick(5)) {
                case 0:
                    // Identifiers run from 16 to 20, so 16 and 20 are absent from the genotypes
                    // and exercise the skipped count.
                    text += "IND: Patient#" + std::to_string(16 + pick(5));
                    // The '\r' must be dropped, whereas the blank becomes part of the identifier
                    // and makes it unknown.
                    if (pick(4) == 0) text += pick(2) ? "\r" : " ";
                    break;
                case 1: {  // random bytes, long enough to span chunks, now and then a header
                    const std::size_t n = pick(90);
                    for (std::size_t i = 0; i < n; ++i) text += bytes[pick(bytes.size())];
                    break;
                }
                default: {  // a pair line, its haplotypes now and then holding an "IND"
                    // Most keep the round's lengths, as a real file's lines do.
                    const bool usual = pick(4) != 0;
                    for (int h = 0; h < 2; ++h) {
                        const std::size_t n = usual ? usual_size[h] : 1 + pick(70);
                        for (std::size_t i = 0; i < n; ++i) text += "ACGT"[pick(4)];
                        // A byte that matters, in place of a base: the line keeps its length.
                        if (pick(4) == 0) text[text.size() - 1 - pick(n)] = " ,\t\rI#"[pick(6)];
                        // Inserts within or right after the haplotype just written, which turns
                        // the whole line into a header.
                        if (pick(20) == 0) text.insert(text.size() - n / 2, "IND");
                        // The repeated " , " makes the usual separator the likeliest. "A,C" has no
                        // blanks and adds a letter on either side; used before the probability, it
                        // makes that token start with C, which reads as 0.
                        const char* separators[] = {" , ", " , ",   " , ", " , ",
                                                    ",\t", "\t,\t", "A,C"};
                        text += separators[pick(std::size(separators))];
                    }
                    if (pick(2) == 0) {
                        text += probs[pick(std::size(probs))];
                    } else if (pick(12) == 0) {  // longer than the scanner's window
                        text += "0." + std::string(30 + pick(40), '7');
                    } else if (pick(8) == 0) {  // an integer as long as a decimal may be
                        for (std::size_t i = 0, n = 2 + pick(7); i < n; ++i)
                            text += static_cast<char>('0' + pick(10));
                    } else {  // decimals of a few shapes, most alike, some 8 bytes or more
                        // Shape 0 has six or seven decimals and the others four; shape 3 may have
                        // two digits before the point. Equal lengths with different values are
                        // therefore frequent.
                        const std::size_t shape = pick(4);
                        text += shape == 3 ? std::to_string(pick(100)) : std::to_string(pick(2));
                        text += '.';
                        for (std::size_t i = 0, n = shape == 0 ? 6 + pick(2) : 4; i < n; ++i)
                            text += static_cast<char>('0' + pick(10));
                    }
                    if (pick(5) == 0) text += pick(2) ? "\t(g)" : "\r";
                }
            }
            // The last line lacks its line end about half the time.
            if (l + 1 < lines || pick(2)) text += '\n';
        }
        const Reference want = read_reference(text);
        // Whole in memory, and from a file read in pieces smaller than a line, so that lines
        // and individuals straddle the reader's refills.
        qtest::write_file(file, text);
        // Between 16 and 63 bytes per read, while a pair line may have more than 140 characters.
        const std::size_t block = 16 + pick(48);
        for (const bool from_file : {false, true}) {
            const auto l = qtest::load("1 3", kGenotypes);
            // From memory, exactly the text's bytes, so that a sanitizer sees any read past it.
            const std::vector<char> exact(text.begin(), text.end());
            // Called twice per source, because a reader is used up by one pass. The vector is
            // declared before both readers and so outlives them.
            auto open = [&] {
                return from_file ? std::make_unique<LineReader>(file, block)
                                 : std::make_unique<LineReader>(
                                       "pairs", std::string_view(exact.data(), exact.size()));
            };
            std::unique_ptr<LineReader> in = open();
            PairsSummary got;
            const std::string warnings =
                qtest::capture([&] {
                    got = qtest::read_pairs_into(*in, quelmar::Run::direct, *l);
                }).err;
            const std::string where = (from_file ? "from a file, block " + std::to_string(block)
                                                 : std::string("from memory")) +
                                      ", in:\n" + text;
            // The assertions stop at the first difference, and the message holds the entire text,
            // enough to repeat the case by hand.
            ASSERT_EQ(got.blocks, want.blocks) << where;
            ASSERT_EQ(got.skipped, want.skipped) << where;
            const std::pair<long, long> unnamed = unnamed_headers(warnings);
            ASSERT_EQ(unnamed.first, static_cast<long>(want.unnamed.size())) << where;
            ASSERT_EQ(unnamed.second, want.unnamed.empty() ? 0 : want.unnamed.front()) << where;
            {
                // A second pass over the same input calls the parsing loop directly, because the
                // warning checked above gives only the count and the first line; here each line
                // number must match.
                std::unique_ptr<LineReader> again = open();
                pairs_detail::PairsChecks checks("pairs");
                UnnamedLines each;
                std::vector<std::uint32_t> masks;
                pairs_detail::scan_pairs(*again, quelmar::Run::direct, l->selection,
                                         pairs_detail::haplotype_lengths(
                                             quelmar::Run::direct, l->selection, l->counts.snps),
                                         checks, each, masks);
                ASSERT_EQ(each.lines, want.unnamed) << where;
            }
            for (const char* id : {"17", "18", "19"}) {
                const Stored s = stored(*l, id, quelmar::Run::direct);
                const auto it = want.stored.find(id);
                // An individual with no block in the text must still be as loaded: empty strings
                // and 0.
                const Stored w = it == want.stored.end() ? Stored{"", "", 0} : it->second;
                ASSERT_EQ(s.h1, w.h1) << id << " " << where;
                ASSERT_EQ(s.h2, w.h2) << id << " " << where;
                ASSERT_TRUE(s.p == w.p || (std::isnan(s.p) && std::isnan(w.p)))
                    << id << " " << where;
            }
        }
    }
}

// A pairs file whose last bytes are a line of the usual shape cut short anywhere: the scanner
// must neither read past the input nor take the fragment for a whole pair line.
TEST(Pairs, ALastLineCutAnywhereIsReadAsItStands) {
    const std::string full = "IND: Patient#17\nACGT , TTGA , 0.25\nCAGT , GTTA , 0.75\n";
    const std::size_t first = full.find("CAGT");
    ASSERT_NE(first, std::string::npos);
    for (const char* end : {"", "\n"}) {  // the cut line as it stands, and ended by a line end
        // Runs from no byte of the last line up to the full text. Cut after "0." the probability
        // is 0 and the first pair stays with 0.25; cut after "0.7" the line is complete enough to
        // win with 0.7.
        for (std::size_t cut = first; cut <= full.size(); ++cut) {
            const std::string text = full.substr(0, cut) + end;
            const std::vector<char> exact(text.begin(), text.end());
            const Reference want = read_reference(text);
            const auto l = qtest::load("1 3", kGenotypes);
            LineReader in("pairs", std::string_view(exact.data(), exact.size()));
            qtest::read_pairs_into(in, quelmar::Run::direct, *l);
            const Stored s = stored(*l, "17", quelmar::Run::direct);
            // The header lies before the first cut, so the entry for 17 exists for each text.
            const Stored& w = want.stored.at("17");
            EXPECT_EQ(s.h1, w.h1) << text;
            EXPECT_EQ(s.h2, w.h2) << text;
            EXPECT_EQ(s.p, w.p) << text;
        }
    }
}

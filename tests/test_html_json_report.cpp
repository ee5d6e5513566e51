// The JSON and HTML reports, checked by real readers: jq parses the JSON, xmllint the page and
// its SVG, iconv the encoding, and headless Chromium renders the page (its DOM and a screenshot).
// A missing tool skips its tests on a developer's machine and fails them in CI.
#include "html_report.hpp"
#include "json_report.hpp"
#include "per_individual.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace quelmar;

namespace {

// Counts matches that do not overlap, since the search resumes after the end of the last match:
// "aa" is found once in "aaa". The needle must not be empty, because the search would then find
// the same place again and never end.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The text from `open` up to and including the next `close`, or "" when absent.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    // The search for `close` begins where `open` was found, so an earlier `close` is passed over,
    // and the first one after it ends the piece even if elements of the same kind are nested.
    // Tests use the empty result to tell that a plot is not on the page, so a misspelt `open`
    // looks just like a missing plot.
    const std::size_t a = text.find(open);
    if (a == std::string::npos) return "";
    const std::size_t b = text.find(close, a);
    if (b == std::string::npos) return "";
    return text.substr(a, b + close.size() - a);
}

// The shipped example's figures (examples/: 30 individuals, 12 SNPs, SNPs 3 4 5 8 selected).
ReportSummary example_summary() {
    // Gives each test its own copy to change. `rates` and `warnings` stay empty, and so do the two
    // rule flags that are not set here. The figures are typed in rather than computed, so a test
    // that changes an average must also change the flags and the method that go with it.
    ReportSummary s;
    s.selection_path = "examples/selection.txt";
    s.genotypes_path = "examples/genotypes.inp";
    s.individuals_declared = 30;
    s.individuals_read = 30;
    s.snps = 12;
    s.selected_snps = 4;
    // The averages agree with the counts below. The four selected SNPs miss 8 + 4 + 9 + 5 = 26 of
    // 4 * 60 = 240 alleles, which is 0.10833; the other eight miss 83 of 480, which is 0.17292;
    // together that is 109 of 720, or 0.15139.
    s.complete = 5.0 / 30;
    s.local = 0.10833333333333334;
    s.residual = 0.17291666666666666;
    s.total = 0.1513888888888889;
    s.method = "Global method";
    s.total_at_most_0_5 = true;
    const std::int64_t missing[] = {10, 7, 8, 4, 9, 14, 8, 5, 16, 9, 10, 9};
    // `i` counts from 0, so SNPs 3, 4, 5 and 8 are the indexes 2, 3, 4 and 7. The 60 alleles are
    // two for each of the 30 individuals.
    for (int i = 0; i < 12; ++i)
        s.per_snp.push_back({missing[i], 60, i == 2 || i == 3 || i == 4 || i == 7});
    return s;
}

}  // namespace

// ---- The histogram ------------------------------------------------------------------------

TEST(RateHistogram, BinsCloseOnTheRightAndTheRuleLimitsAreEdges) {
    // `nextafter` gives the very next double above the limit, so these rows catch a bin computed
    // with a rounding error of one unit in the last place.
    const double above_0_4 = std::nextafter(0.4, 1.0), above_0_6 = std::nextafter(0.6, 1.0);
    const struct {
        double rate;
        int bin;
    } cases[] = {
        {0, 0},          {0.01, 0},     {0.02, 0},       {std::nextafter(0.02, 1.0), 1},
        {0.39, 19},      {0.4, 19},     {above_0_4, 20}, {0.6, 29},
        {above_0_6, 30}, {0.999, 49},   {1, 49},         {-0.5, 0},
        {1.5, 49},       {1.0 / 3, 16}, {0.5625, 28},    {0.75, 37},
    };
    // The bins are 0.02 wide and hold their upper edge: 0.02 is still in bin 0, the next double in
    // bin 1. A third falls in bin 16 (0.32 to 0.34) and 0.5625 in bin 28 (0.56 to 0.58). Zero
    // belongs to bin 0 although it is a lower edge, and rates outside 0 to 1 go to the first or
    // the last bin.
    for (const auto& c : cases) EXPECT_EQ(RateHistogram::bin(c.rate), c.bin) << c.rate;
    // Every double up to the rule's limit lands at or below the limit's bin, every one above
    // it above: a quelmarmerge decision never straddles a cell.
    for (int k = 1; k < RateHistogram::kBins; ++k) {
        // `edge(k)` is the upper end of bin k - 1 and the lower end of bin k. For k = 20 it is
        // 0.4, which must land in bin 19, while the next double must land in bin 20. The outer
        // ends, k = 0 and k = kBins, are left out because there is no bin beyond them.
        const double edge = RateHistogram::edge(k);
        EXPECT_EQ(RateHistogram::bin(edge), k - 1) << k;
        EXPECT_EQ(RateHistogram::bin(std::nextafter(edge, 2.0)), k) << k;
    }
}

TEST(RateHistogram, CountsEachIndividualOnceAndNaNApart) {
    // Six individuals go in. One coordinate that is not a number is enough to keep an individual
    // out of the grid, so the last two raise `not_a_number` to 2 and the cells add up to 4.
    RateHistogram h;
    const double nan = std::nan("");
    h.add(0, 0);
    h.add(0, 0);
    h.add(1, 1);
    h.add(0.4, 0.6);
    h.add(nan, 0.5);
    h.add(0.5, nan);
    // The coordinates are bins, not rates: with bins of 0.02 that hold their upper edge, 0.4 is
    // bin 19 and 0.6 is bin 29, while 1 shares the last bin, 49.
    EXPECT_EQ(h.count(0, 0), 2);
    EXPECT_EQ(h.count(49, 49), 1);
    EXPECT_EQ(h.count(19, 29), 1);
    EXPECT_EQ(h.count(29, 19), 0);  // local is the first coordinate
    EXPECT_EQ(h.not_a_number, 2);
    std::int64_t sum = 0;
    for (const auto c : h.counts) sum += c;
    EXPECT_EQ(sum, 4);
}

// The page's histogram counted over the table in pieces, rows of the same counts counted per pair
// of counts, equals the individuals counted one by one: with rates that are their counts' to the
// bit, rates that are not (counted one by one there too) and rates that are not numbers.
TEST(RateHistogram, CountedOverTheTableAsOneByOne) {
    // The same 70,000 individuals are counted twice: straight into `expected` as they are made,
    // and from the finished table into `got`. As 9 and 53 share no factor, the counts form 9 * 53
    // = 477 different pairs, each of which comes back about 146 times, so that rows of equal
    // counts do occur to be counted together.
    Dataset d;
    d.counts.snps = 30;
    d.selection.assign({1, 4, 9, 17});
    const std::int64_t local = local_alleles(4), residual = residual_alleles(4, 30);
    RateHistogram expected;
    for (int i = 0; i < 70000; ++i) {
        MissingRates r{static_cast<double>(i % 9) / static_cast<double>(local),
                       static_cast<double>((i * 7) % 53) / static_cast<double>(residual)};
        // These overrides reach 70 rows for the local rate and 71 for the residual one. They meet
        // in row 0, which has both and so counts as not a number; no other row below 70,000 is a
        // multiple of both 1001 and 997.
        if (i % 1001 == 0) r.local = 1.0 / 3.0;
        if (i % 997 == 0) r.residual = std::nan("");
        d.individuals.add(std::to_string(i), r);
        expected.add(r.local, r.residual);
    }
    RateHistogram got;
    write_individual_rows(nullptr, &got, d, {});
    // The coarse cells, the zoomed cells, the individuals without a number and the highest rate
    // are compared one after the other, because an error in joining the pieces could touch one of
    // them and leave the others right.
    EXPECT_TRUE(got.counts == expected.counts);
    EXPECT_TRUE(got.zoom == expected.zoom);
    EXPECT_EQ(got.not_a_number, expected.not_a_number);
    EXPECT_EQ(got.highest, expected.highest);
}

TEST(RateHistogram, ZoomGridsKeepTheRuleEdgesAndTheHighestRate) {
    // Grid g has bins of 10^-g / 100, closed on the right like the coarse grid.
    const struct {
        double rate;
        int grid, bin;
    } cases[] = {
        {0, 0, 0},       {0.01, 0, 0},    {0.4, 0, 39},      {std::nextafter(0.4, 1.0), 0, 40},
        {0.6, 0, 59},    {1, 0, 99},      {0.001, 1, 0},     {0.0105, 1, 10},
        {0.1, 1, 99},    {0.2, 1, 99},  // beyond the grid: its last bin
        {0.00031, 2, 3}, {0.00001, 3, 0}, {0.0000101, 3, 1},
    };
    // The bins are 0.01 wide on grid 0 and ten times narrower on each next one. On grid 1, 0.0105
    // lies between 0.010 and 0.011, which is bin 10; on grid 2, 0.00031 lies between 0.0003 and
    // 0.0004, which is bin 3. An exact edge stays in the lower bin, as 0.001 on grid 1 does in bin
    // 0.
    for (const auto& c : cases)
        EXPECT_EQ(RateHistogram::bin_on(c.rate, RateHistogram::zoom_per_unit(c.grid),
                                        RateHistogram::kZoomBins),
                  c.bin)
            << c.rate << " on grid " << c.grid;
    // The middle individual has a residual rate of 0.9 but no local one, so it must not raise
    // `highest`. That leaves 0.0125, the greater of all the rates of the other two, whichever
    // coordinate it comes from.
    RateHistogram h;
    h.add(0.003, 0.0125);
    h.add(std::nan(""), 0.9);
    h.add(0.002, 0.001);
    EXPECT_EQ(h.highest, 0.0125);
    // The arguments are grid, local bin and residual bin. On grid 1 the pair 0.003 and 0.0125
    // falls in bins 2 and 12, as 0.003 is the upper edge of its bin; on grid 0 the same pair falls
    // in bins 0 and 1.
    EXPECT_EQ(h.zoom_count(1, 2, 12), 1);
    EXPECT_EQ(h.zoom_count(1, 1, 0), 1);
    EXPECT_EQ(h.zoom_count(0, 0, 1), 1);
    std::int64_t sum = 0;
    for (const auto c : h.zoom) sum += c;
    // Both individuals with numbers are counted once on every grid, whether or not they lie within
    // its range, so the sum over all the grids is two times their number.
    EXPECT_EQ(sum, 2 * RateHistogram::kZoomGrids);
}

// ---- JSON ---------------------------------------------------------------------------------

TEST(JsonReport, ExampleDocumentExactly) {
    // Pins the whole document byte by byte: the order of the keys, the indentation, the digits of
    // the averages and the final newline. The warning speaks of 31 individuals while the field
    // says 30, which shows that warnings are copied as text and change no count.
    ReportSummary s = example_summary();
    s.warnings = {"genotypes.inp:1: declares 31 individuals but holds 30"};
    EXPECT_EQ(json_report(s),
              "{\n"
              "  \"inputs\": {\n"
              "    \"selection\": \"examples/selection.txt\",\n"
              "    \"genotypes\": \"examples/genotypes.inp\"\n"
              "  },\n"
              "  \"counts\": {\n"
              "    \"individuals_declared\": 30,\n"
              "    \"individuals_read\": 30,\n"
              "    \"snps\": 12,\n"
              "    \"selected_snps\": 4,\n"
              "    \"duplicates_refused\": 0\n"
              "  },\n"
              "  \"averages\": {\n"
              "    \"complete\": 0.16666666666666666,\n"
              "    \"local\": 0.10833333333333334,\n"
              "    \"residual\": 0.17291666666666666,\n"
              "    \"total\": 0.1513888888888889\n"
              "  },\n"
              "  \"suggested_method\": \"Global method\",\n"
              "  \"rule\": {\n"
              "    \"local_below_0.1\": false,\n"
              "    \"residual_above_0.4\": false,\n"
              "    \"total_at_most_0.5\": true\n"
              "  },\n"
              "  \"warnings\": [\n"
              "    \"genotypes.inp:1: declares 31 individuals but holds 30\"\n"
              "  ]\n"
              "}\n");
}

TEST(JsonReport, AveragesReadBackToTheSameDouble) {
    // The values cover fractions that binary cannot hold exactly, the smallest and the greatest
    // positive double, whole numbers and zero. NaN and the infinities are missing because they are
    // written as null, which `json_cases` covers.
    const double values[] = {0.1,
                             1.0 / 3,
                             2.0 / 3,
                             0.10833333333333334,
                             1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             1,
                             0,
                             123456789.125,
                             7e22};
    for (const double v : values) {
        ReportSummary s;
        s.local = v;
        const std::string json = json_report(s);
        const std::string key = "\"local\": ";
        const std::size_t at = json.find(key);
        ASSERT_NE(at, std::string::npos);
        // The number runs from the end of the key to the next comma. There is one because
        // `residual` follows `local` in the same object; if `local` became the last key, this
        // would cut out the wrong text.
        const std::string text = json.substr(at + key.size(), json.find(',', at) - at - key.size());
        char* end = nullptr;
        const double back = std::strtod(text.c_str(), &end);
        // `strtod` stops at the first character it cannot use, so reaching the terminating zero
        // shows that the whole text is one number.
        EXPECT_EQ(*end, '\0') << text;
        // Compares the bits rather than the values, because == would take a zero of the wrong sign
        // for equal.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
        // Shortest: never longer than the 17 significant digits that always round-trip.
        char longest[64];
        std::snprintf(longest, sizeof longest, "%.17g", v);
        EXPECT_LE(text.size(), std::strlen(longest)) << text;
    }
}

TEST(JsonReport, StringEscapes) {
    // Bytes that do not form valid UTF-8 are replaced one by one, not sequence by sequence: the
    // three bytes of a surrogate give three replacement characters and the four of a code point
    // above U+10FFFF give four. Valid sequences pass unchanged, a slash is not escaped, and 0x7f
    // is, although JSON would allow it as it stands. The string with a zero byte is built with its
    // length, since a plain literal would end at that byte.
    const struct {
        std::string raw, literal;
    } cases[] = {
        {"plain/file.inp", "\"plain/file.inp\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("nul\0x", 5) + "\x01\x1f\x7f", "\"nul\\u0000x\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac\""},
        {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {"above \xf4\x90\x80\x80", "\"above \\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"/slash", "\"/slash\""},
    };
    for (const auto& c : cases) {
        std::string out;
        // The literal includes the surrounding quotes, so the function is held to writing those as
        // well. `out` starts afresh for each case because text is appended to it.
        append_json_string(out, c.raw);
        EXPECT_EQ(out, c.literal) << c.raw;
    }
}

namespace {

// One summary with the answers expected from jq. The names are kept apart from those in the
// summary because a path that is not valid UTF-8 reads back changed. The two types are "number" or
// "null".
struct JsonCase {
    std::string name;
    ReportSummary summary;
    // What jq reads back.
    std::string selection, genotypes;
    std::string local_type, total_type;
};

// Builds the summaries that `ParsedByJq` runs through. A new case needs only its expected names
// and types here, as the other expectations are taken from the summary itself.
std::vector<JsonCase> json_cases() {
    std::vector<JsonCase> cases;
    const std::string replacement = "\xef\xbf\xbd";
    {
        JsonCase c{"normal", example_summary(), "examples/selection.txt", "examples/genotypes.inp",
                   "number", "number"};
        c.summary.warnings = {"one", "two \"quoted\""};
        cases.push_back(c);
    }
    {
        JsonCase c{"NaN and infinite averages",
                   example_summary(),
                   "examples/selection.txt",
                   "examples/genotypes.inp",
                   "null",
                   "null"};
        // The four averages take the four forms a double without a finite value can have, sign
        // included. JSON has no notation for them, so null is the only way to keep the document
        // readable.
        c.summary.local = std::nan("");
        c.summary.complete = std::numeric_limits<double>::infinity();
        c.summary.residual = -std::numeric_limits<double>::infinity();
        c.summary.total = -std::nan("");
        c.summary.method = "Combination method";
        cases.push_back(c);
    }
    {
        JsonCase c{"awkward names", example_summary(), "", "", "number", "number"};
        // The zero byte is added as a string of its own because the literal would end there. The
        // rest mixes quotes, a backslash, a newline and control characters, all valid UTF-8, so
        // this name must read back exactly as it was.
        c.summary.selection_path =
            std::string("sel \"q\" back\\slash\nnew\x01\x1b") + std::string(1, '\0') + "end";
        c.selection = c.summary.selection_path;
        // Here 0xff can start nothing, 0xc3 needs a continuation byte but meets "(", and 0xe9
        // meets "t", so these three become replacement characters. The "(" and the "t" survive,
        // which shows that a broken sequence does not swallow the characters after it. The final
        // 0xc3 0xa9 is valid and stays.
        c.summary.genotypes_path = "geno\xff\xc3(\xe9t\xc3\xa9.inp";
        c.genotypes = "geno" + replacement + replacement + "(" + replacement + "t\xc3\xa9.inp";
        c.summary.warnings = {c.summary.selection_path + ":1: odd", "\t\x7f"};
        cases.push_back(c);
    }
    {
        // A summary that nothing has filled in must still give a full document: empty strings,
        // averages that are numbers and a warnings array of length 0.
        JsonCase c{"empty warnings and names", ReportSummary{}, "", "", "number", "number"};
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

TEST(JsonReport, ParsedByJq) {
    REQUIRE_TOOL(jq, "jq", "jq", nullptr);
    REQUIRE_TOOL(iconv, "iconv", "libc-bin", nullptr);
    qtest::TempDir dir;
    // The checker itself refuses what we must never write.
    const std::string bad = dir.write("bad.json", "{\"a\": \"x\x01y\"}");
    EXPECT_NE(qtest::run(jq, {"empty", bad}).status, 0);

    for (const JsonCase& c : json_cases()) {
        SCOPED_TRACE(c.name);
        const std::string json = json_report(c.summary);
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(json.back(), '\n');
        // The same file is written again for each case, so every check on it has to come before
        // the next turn of the loop.
        const std::string file = dir.write("report.json", json);
        const auto parse = qtest::run(jq, {"empty", file});
        // Stops the test here, since the filters below would only repeat the same failure on a
        // document that does not parse.
        ASSERT_EQ(parse.status, 0) << parse.err << json;
        // jq accepts malformed UTF-8; iconv does not.
        EXPECT_EQ(qtest::run(iconv, {"-f", "UTF-8", "-t", "UTF-8", file}).status, 0);

        // Runs one filter on the current file. With -j jq prints strings raw and adds no newline,
        // so the output can be compared byte for byte even when the value itself holds newlines or
        // a zero byte.
        const auto get = [&](const std::string& filter) {
            const auto r = qtest::run(jq, {"-j", filter, file});
            EXPECT_EQ(r.status, 0) << filter << ": " << r.err;
            return r.out;
        };
        // `keys_unsorted` gives the keys in the order of the document, where plain `keys` would
        // sort them and hide a change of order.
        EXPECT_EQ(get("keys_unsorted | join(\",\")"),
                  "inputs,counts,averages,suggested_method,rule,warnings");
        EXPECT_EQ(get(".counts | keys_unsorted | join(\",\")"),
                  "individuals_declared,individuals_read,snps,selected_snps,duplicates_refused");
        EXPECT_EQ(get(".averages | keys_unsorted | join(\",\")"), "complete,local,residual,total");
        EXPECT_EQ(get(".rule | keys_unsorted | join(\",\")"),
                  "local_below_0.1,residual_above_0.4,total_at_most_0.5");
        EXPECT_EQ(get(".inputs.selection"), c.selection);
        EXPECT_EQ(get(".inputs.genotypes"), c.genotypes);
        // jq reads a bare NaN as a number, so the type tells null from NaN.
        EXPECT_EQ(get(".averages.local | type"), c.local_type);
        EXPECT_EQ(get(".averages.total | type"), c.total_type);
        EXPECT_EQ(get(".suggested_method"), c.summary.method);
        EXPECT_EQ(get(".counts.individuals_declared"),
                  std::to_string(c.summary.individuals_declared));
        EXPECT_EQ(get(".rule[\"total_at_most_0.5\"]"),
                  c.summary.total_at_most_0_5 ? "true" : "false");
        EXPECT_EQ(get(".warnings | length"), std::to_string(c.summary.warnings.size()));
        for (std::size_t i = 0; i < c.summary.warnings.size(); ++i) {
            EXPECT_EQ(get(".warnings[" + std::to_string(i) + "]"), c.summary.warnings[i]);
        }
        // The comparison is made inside jq, because jq may print the same number with other digits
        // than the report. With 17 significant digits the text stands for exactly one double.
        // Cases that expect null are skipped, since NaN has no such literal.
        if (c.local_type == "number") {
            char want[64];
            std::snprintf(want, sizeof want, "%.17g", c.summary.local);
            EXPECT_EQ(get(".averages.local == " + std::string(want)), "true");
        }
    }
}

// ---- HTML, as text ------------------------------------------------------------------------

namespace {

// n SNPs, every `selected_every`-th selected (0: none), SNP i missing i % 7 of 70 alleles.
std::vector<SnpMissing> snps(std::size_t n, std::size_t selected_every) {
    // The rates repeat every 7 SNPs, from 0 to 6/70, about 8.6 %. The test for 0 comes first to
    // avoid a remainder by zero. With any other step SNP 0 is selected, so `snps(1001, 1000)`
    // selects two SNPs, the first and the last.
    std::vector<SnpMissing> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i].missing = static_cast<std::int64_t>(i % 7);
        v[i].alleles = 70;
        v[i].selected = selected_every != 0 && i % selected_every == 0;
    }
    return v;
}

// The class is left without its closing quote on purpose, so that plain and selected bars both
// match. The bars of the zoomed plot do not, because their class starts with "zoom-".
std::size_t bar_count(const std::string& page) { return count_of(page, "<rect class=\"bar"); }
std::size_t selected_bar_count(const std::string& page) {
    return count_of(page, "<rect class=\"bar selected\"");
}

}  // namespace

TEST(HtmlReport, FiguresAndReasonAsTheTextReportPrintsThem) {
    // The page shows averages as percentages with two decimals, so 5/30 appears as 16.67%. The
    // reason in words must fit the flags: only the third test of the rule holds in this summary.
    ReportSummary s = example_summary();
    const std::string page = html_report(s);
    for (const char* shown : {"16.67%", "10.83%", "17.29%", "15.14%", "Global method",
                              "local average below 10 %", "residual average above 40 %",
                              "total average at most 50 %", "test 3 passed, so the global method"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_NE(page.find("<p>None.</p>"), std::string::npos);

    // The averages of an empty selection or a zero declared count, as printf writes them.
    s.local = std::nan("");
    s.complete = std::numeric_limits<double>::infinity();
    s.total = -std::nan("");
    s.total_at_most_0_5 = false;
    s.method = "Combination method";
    const std::string odd = html_report(s);
    char nan_text[32], inf_text[32];
    // The expected text comes from `snprintf` and is not written out, because the spelling of NaN
    // and infinity, and the sign before a NaN, depend on the C library.
    std::snprintf(nan_text, sizeof nan_text, "%.2f%%", s.local * 100);
    std::snprintf(inf_text, sizeof inf_text, "%.2f%%", s.complete * 100);
    EXPECT_NE(odd.find(std::string(">") + nan_text + "<"), std::string::npos) << nan_text;
    EXPECT_NE(odd.find(std::string(">") + inf_text + "<"), std::string::npos) << inf_text;
    EXPECT_NE(odd.find("so the combination of both"), std::string::npos);
    EXPECT_NE(odd.find("not a number passes no test"), std::string::npos);

    // The total average is still not a number and the complete one still infinite here. The direct
    // method must be explained all the same, since tests 1 and 2 decide it without the total.
    s.local = 0.05;
    s.residual = 0.5;
    s.local_below_0_1 = s.residual_above_0_4 = true;
    s.method = "Direct method";
    EXPECT_NE(html_report(s).find("Tests 1 and 2 passed, so the direct method"), std::string::npos);
}

TEST(HtmlReport, InputsAreEscaped) {
    // The path already holds an escaped ampersand, which must be escaped once more: the reader has
    // to see the path as it is, not as a browser would decode it. The byte 0x01 becomes a
    // replacement character, unlike in JSON, because HTML and XML have no valid way to write it.
    ReportSummary s = example_summary();
    s.selection_path = "<script>alert(1)</script>&amp;\"'.txt";
    s.genotypes_path = "g\xff\x01.inp";
    s.warnings = {"<b>bold</b> & more", "ctl\x02"};
    const std::string page = html_report(s);
    // The search covers the whole page, so it also requires that the report has no script element
    // of its own.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;&quot;&#39;.txt"),
              std::string::npos);
    EXPECT_NE(page.find("g&#xFFFD;&#xFFFD;.inp"), std::string::npos);
    EXPECT_NE(page.find("<li>&lt;b&gt;bold&lt;/b&gt; &amp; more</li>"), std::string::npos);
    EXPECT_NE(page.find("<li>ctl&#xFFFD;</li>"), std::string::npos);
}

TEST(HtmlReport, SelfContained) {
    ReportSummary s = example_summary();
    // One individual with missing alleles puts the rate plot on the page, so that its markup is
    // searched as well.
    s.rates.add(0.1, 0.2);
    const std::string page = html_report(s);
    for (const char* banned : {"<script", "http:", "https:", "@import", "@font-face",
                               "src=", "href=", "<link", "<img", "<iframe", "<object"})
        EXPECT_EQ(page.find(banned), std::string::npos) << banned;
    // url() only for references inside the page.
    for (std::size_t at = page.find("url("); at != std::string::npos;
         at = page.find("url(", at + 1))
        EXPECT_EQ(page[at + 4], '#') << page.substr(at, 30);
    EXPECT_NE(page.find("@media print"), std::string::npos);
}

TEST(HtmlReport, SnpBarsGroupAboveTheLimit) {
    const struct {
        std::size_t snps, selected_every, bars, selected_bars;
        bool grouped;
    } cases[] = {
        {0, 0, 0, 0, false},
        {12, 4, 12, 3, false},
        {1000, 10, 1000, 100, false},
        {1001, 0, 501, 0, true},
        {1001, 1000, 501, 2, true},
        {100000, 0, 1000, 0, true},
        // Every 250th SNP in groups of 100: one group in 2.5 holds one.
        {100000, 250, 1000, 400, true},
    };
    // Up to 1,000 SNPs there is one bar each. With 1,001 the groups hold two, which makes 500
    // pairs and one SNP alone, 501 bars. SNPs 1 and 1,001 then fall in the first and the last
    // group, so two bars are marked. Of 100,000 SNPs in groups of 100, the 400 selected ones are
    // 250 apart, so no two share a bar.
    for (const auto& c : cases) {
        ReportSummary s = example_summary();
        s.per_snp = snps(c.snps, c.selected_every);
        const std::string page = html_report(s);
        const std::string plot = between(page, "<svg id=\"snp-plot\"", "</svg>");
        EXPECT_EQ(bar_count(plot), c.bars) << c.snps;
        EXPECT_EQ(selected_bar_count(plot), c.selected_bars) << c.snps;
        EXPECT_EQ(page.find("adjacent SNPs") != std::string::npos, c.grouped) << c.snps;
    }
}

TEST(HtmlReport, GroupedBarShowsItsHighestRate) {
    // The first pair has rates of 7/70 and 35/70, so its bar must say 50 %; the two taken together
    // would give 42/140, or 30 %. One selected SNP marks the whole group. The second pair has no
    // alleles at all, and its rate is given as none rather than as 0.
    ReportSummary s = example_summary();
    s.per_snp = snps(2000, 0);  // groups of 2
    s.per_snp[0] = {7, 70, false};
    s.per_snp[1] = {35, 70, true};
    s.per_snp[2] = {0, 0, false};  // no allele read: no rate
    s.per_snp[3] = {0, 0, false};
    const std::string page = html_report(s);
    EXPECT_NE(page.find("SNPs 1\u20132 (holds a selected SNP): highest rate 50.00%"),
              std::string::npos);
    EXPECT_NE(page.find("SNPs 3\u20134: highest rate none"), std::string::npos);
    EXPECT_NE(page.find("each bar stands for 2 adjacent SNPs"), std::string::npos);
}

namespace {

// The texts of the elements of `cls` in `svg`, in order.
std::vector<std::string> texts_of(const std::string& svg, const std::string& cls) {
    // `cls` is pasted into the pattern, so it may itself be a regular expression, but it must not
    // add a capturing group, since group 1 is the text. Elements with nested tags are not matched.
    // The regex has to be a named variable because the iterators refer to it while they run.
    std::vector<std::string> out;
    const std::regex text("<text class=\"" + cls + "\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1]);
    return out;
}

// Puts single spaces between the items, so that a list of ticks can be compared with one literal
// and a failure shows the whole axis at once.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

}  // namespace

TEST(HtmlReport, RateAxesSpanTheDataAndTheRuleIsDrawnWhereItFalls) {
    // The paths can be worked out from the axes, which are 500 units long with their origin at 70,
    // 524. On a whole square the limits 0.4 and 0.6 lie at x = 70 + 200 = 270 and y = 524 - 300 =
    // 224. On axes that end at 0.5, 0.4 lies at x = 70 + 400 = 470, and 0.6 is off the plot, so
    // only a vertical line from 24 to 524 remains.
    const double nan = std::nan("");
    const struct {
        std::string name;
        std::vector<std::pair<double, double>> rates;
        std::string ticks;   // of the x axis, as the y axis
        const char* region;  // the rule's path as drawn, "" when beyond the axes
        const char* note;    // under the legend
        const char* caption;
    } cases[] = {
        {"a real panel's rates",
         {{0, 0}, {0.005, 0.01}, {0.012, 0.009}, {0.031, 0.02}, {0.018, 0.027}, {nan, 0.01}},
         "0 0.005 0.01 0.015 0.02 0.025 0.03 0.035 0.04",
         "",
         "both beyond these axes",
         "lie beyond these axes, so quelmarmerge's default rule writes every individual "
         "plotted"},
        {"rates below 0.1 %",
         {{0.0001, 0.0003}, {0.00035, 0.0001}},
         "0 0.00005 0.0001 0.00015 0.0002 0.00025 0.0003 0.00035 0.0004",
         "",
         "both beyond these axes",
         "writes every individual plotted"},
        {"local past the rule's limit",
         {{0.45, 0.1}, {0.1, 0.3}, {0.4, 0.2}},
         "0 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5",
         "M470 24V524",
         "0.6 beyond these axes",
         "Left of the dashed line (local \u2264 0.4)"},
        {"the whole square",
         {{1, 1}, {0.4, 0.6}, {0.41, 0.61}, {0, 0}},
         "0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1",
         "M70 224H270V524",
         nullptr,
         "Inside the dashed outline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSummary s = example_summary();
        std::int64_t plotted = 0;
        for (const auto& [local, residual] : c.rates) {
            s.rates.add(local, residual);
            // Adds 1 only when both rates are numbers, as the histogram does. In the first case
            // that gives 5 of the 6 individuals.
            plotted += !std::isnan(local) && !std::isnan(residual);
        }
        const std::string page = html_report(s);
        const std::string plot = between(page, "<svg id=\"rate-plot\"", "</svg>");
        ASSERT_FALSE(plot.empty());
        EXPECT_EQ(joined(texts_of(plot, "x-tick")), c.ticks);
        EXPECT_EQ(joined(texts_of(plot, "y-tick")), c.ticks);
        const std::regex region("id=\"default-rule-region\" d=\"([^\"]*)\"");
        std::smatch m;
        // Without a match the result is an empty string, which is also what the table expects when
        // both limits are beyond the axes.
        EXPECT_EQ(std::regex_search(plot, m, region) ? m[1].str() : "", c.region);
        EXPECT_EQ(plot.find("id=\"rule-note\"") != std::string::npos, c.note != nullptr);
        if (c.note != nullptr) {
            EXPECT_NE(plot.find(c.note), std::string::npos);
        }
        EXPECT_NE(between(page, "<figcaption>Each cell", "</figcaption>").find(c.caption),
                  std::string::npos);

        // Every individual in one cell, every cell labelled with its count, and no cell
        // straddles a limit of the rule: its edges are edges of cells.
        const std::regex cell(
            R"re(class="cell"[^>]*data-count="(\d+)"><title>local ([\d.]+)–([\d.]+), residual ([\d.]+)–([\d.]+): )re");
        // Each cell gives its count as an attribute and its bounds in the title. The counts go
        // into a multiset because several cells may hold the same number and the labels need not
        // come in the order of the cells.
        std::int64_t counted = 0;
        std::multiset<std::string> counts;
        for (auto it = std::sregex_iterator(plot.begin(), plot.end(), cell);
             it != std::sregex_iterator(); ++it) {
            counted += std::stoll((*it)[1]);
            counts.insert((*it)[1]);
            const double l0 = std::stod((*it)[2]), l1 = std::stod((*it)[3]),
                         r0 = std::stod((*it)[4]), r1 = std::stod((*it)[5]);
            // Strict comparisons let a cell end or begin exactly at the limit. The bounds are
            // those printed in the title, so they are only as precise as the page shows them.
            EXPECT_FALSE(l0 < 0.4 && 0.4 < l1) << (*it)[0];
            EXPECT_FALSE(r0 < 0.6 && 0.6 < r1) << (*it)[0];
        }
        EXPECT_EQ(counted, plotted);
        // The labels have the class "count" or "count light". The group is not a capturing one
        // because `texts_of` takes the text from group 1. Few individuals are plotted here, so the
        // labels are plain numbers that can equal the attribute as text.
        const std::vector<std::string> labels = texts_of(plot, "count(?: light)?");
        EXPECT_EQ(std::multiset<std::string>(labels.begin(), labels.end()), counts);
    }
}

TEST(HtmlReport, SnpTicksAreDistinctRoundValues) {
    const struct {
        std::int64_t missing, alleles;  // of the highest SNP
        std::string ticks;
    } cases[] = {
        {87, 10000, "0 0.002 0.004 0.006 0.008 0.01"},
        {3, 100, "0 0.01 0.02 0.03 0.04 0.05"},
        {12, 1000000, "0 0.000005 0.00001 0.000015 0.00002"},
        {1, 4, "0 0.05 0.1 0.15 0.2 0.25"},
        {3, 5, "0 0.1 0.2 0.3 0.4 0.5 0.6"},
        {7, 7, "0 0.2 0.4 0.6 0.8 1"},
    };
    // The highest rate sets the axis: 87/10000 is 0.0087, so the ticks go up by 0.002 to 0.01. A
    // rate that is itself a round value, such as 1/4 or 3/5, becomes the last tick with nothing
    // above it. At 12 in a million the labels need six decimals, and rounding them to fewer would
    // make several alike.
    for (const auto& c : cases) {
        ReportSummary s = example_summary();
        // Clears the other SNPs so that the one changed below is the highest. The selection is
        // kept, as it has no part in the height of the axis.
        for (SnpMissing& snp : s.per_snp) snp = {0, 60, snp.selected};
        s.per_snp[5] = {c.missing, c.alleles, false};
        const std::string plot = between(html_report(s), "<svg id=\"snp-plot\"", "</svg>");
        EXPECT_EQ(joined(texts_of(plot, "y-tick")), c.ticks) << c.missing << "/" << c.alleles;
    }
}

TEST(HtmlReport, ManySnpsGetAPlotOfTheSelectedOnesAndTheirNeighbours) {
    // Selects every `step`-th SNP starting at index `from`. A `from` equal to `n` selects none,
    // which is how the second case is made.
    const auto every = [](std::size_t n, std::size_t step, std::size_t from) {
        std::vector<bool> v(n, false);
        for (std::size_t i = from; i < n; i += step) v[i] = true;
        return v;
    };
    // Selects `count` SNPs in a row. The caller must keep `first + count` within `n`, since the
    // index is not checked.
    const auto range = [](std::size_t n, std::size_t first, std::size_t count) {
        std::vector<bool> v(n, false);
        for (std::size_t i = first; i < first + count; ++i) v[i] = true;
        return v;
    };
    const struct {
        std::string name;
        std::vector<bool> selected;
        std::size_t bars, selected_bars, gaps;  // bars 0: no such plot
        const char* caption;
    } cases[] = {
        {"few SNPs: the main plot reads", range(200, 50, 4), 0, 0, 0, nullptr},
        {"none selected", every(5000, 0 + 5000, 5000), 0, 0, 0, nullptr},
        {"one selected at the start", range(201, 0, 1), 11, 1, 0, "up to 10 neighbours"},
        {"a run of 20", range(5000, 1000, 20), 40, 20, 0, "up to 10 neighbours"},
        {"the last two", range(5000, 4998, 2), 12, 2, 0, "up to 10 neighbours"},
        // 250 apart: 21-bar windows do not fit, 5-bar ones do (the first cut to 3), with a gap
        // between each.
        {"scattered", every(5000, 250, 0), 98, 20, 19, "up to 2 neighbours"},
        {"too many to show", every(100000, 3, 0), 75, 75, 74,
         "only the first 75 of the 33,334 selected SNPs fit"},
    };
    // With room for 10 neighbours, a selected SNP at the very start has them on one side only, 1 +
    // 10 = 11 bars, and a run of 20 has both sides, 10 + 20 + 10 = 40. The scattered case has 20
    // windows of 5 less the 2 cut off at the start, 98 bars, with 19 gaps between them. In the
    // last case 75 single bars leave 74 gaps. A gap is drawn only where SNPs were left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSummary s = example_summary();
        s.per_snp.assign(c.selected.size(), {});
        for (std::size_t i = 0; i < c.selected.size(); ++i)
            s.per_snp[i] = {static_cast<std::int64_t>(i % 5), 400, c.selected[i]};
        const std::string page = html_report(s);
        // The piece ends at the end of the figure and not of the drawing, so that the caption
        // below the plot can be searched too.
        const std::string zoom = between(page, "<svg id=\"snp-zoom-plot\"", "</figure>");
        ASSERT_EQ(zoom.empty(), c.bars == 0);
        if (c.bars == 0) continue;
        // One SNP in five misses nothing here, and its bar is counted like the others: a rate of 0
        // must not make a neighbour vanish from the plot.
        EXPECT_EQ(count_of(zoom, "<rect class=\"zoom-bar"), c.bars);
        EXPECT_EQ(count_of(zoom, "<rect class=\"zoom-bar selected\""), c.selected_bars);
        EXPECT_EQ(count_of(zoom, "<line class=\"gap\""), c.gaps);
        EXPECT_NE(zoom.find(c.caption), std::string::npos);
        // Bars of 5 pixels at least, and SNP numbers that never touch.
        const std::regex width(R"re(class="zoom-bar[^"]*" x="[^"]*" y="[^"]*" width="([\d.]+)")re");
        for (auto it = std::sregex_iterator(zoom.begin(), zoom.end(), width);
             it != std::sregex_iterator(); ++it)
            EXPECT_GE(std::stod((*it)[1]), 5.0);
        // Equal sizes mean that no SNP number is printed twice along the axis.
        const std::vector<std::string> numbers = texts_of(zoom, "x-tick");
        EXPECT_GE(numbers.size(), 2u);
        EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());
    }
}

TEST(HtmlReport, NoMissingAlleleGivesNotesInsteadOfPlots) {
    // An individual whose rates are not numbers does not count as one with missing alleles, so it
    // must not bring the plot back; the note gives its number separately.
    ReportSummary s = example_summary();
    for (SnpMissing& snp : s.per_snp) snp.missing = 0;
    for (int i = 0; i < 30; ++i) s.rates.add(0, 0);
    s.rates.add(std::nan(""), 0);
    const std::string page = html_report(s);
    EXPECT_EQ(page.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("No allele is missing: the 30 individuals all have a local and a "
                        "residual rate of 0. 1 individuals have rates that are not numbers"),
              std::string::npos);
    EXPECT_NE(page.find("No allele is missing at any of the 12 SNPs (4 selected)."),
              std::string::npos);
    // One missing allele anywhere brings the plots back.
    s.per_snp[3].missing = 1;
    // The rates and the counts per SNP are separate fields, and neither follows from the other, so
    // the test has to change both to bring back both plots.
    s.rates.add(0.01, 0);
    const std::string one = html_report(s);
    EXPECT_NE(one.find("<svg id=\"rate-plot\""), std::string::npos);
    EXPECT_NE(one.find("<svg id=\"snp-plot\""), std::string::npos);
}

TEST(HtmlReport, WarningsListedUpToTheLimit) {
    // Goes 50 over the limit, so the page must list exactly the limit and state the rest as a
    // number. The expectation follows the constant if that is changed.
    ReportSummary s = example_summary();
    for (std::size_t i = 0; i < kMaxWarningsShown + 50; ++i)
        s.warnings.push_back("warning " + std::to_string(i));
    const std::string page = html_report(s);
    EXPECT_EQ(count_of(page, "<li>warning "), kMaxWarningsShown);
    EXPECT_NE(page.find("and 50 more"), std::string::npos);
}

TEST(HtmlReport, PageStaysSmallForAMillionIndividualsAndManySnps) {
    ReportSummary s = example_summary();
    // A million individuals over the whole plane, so every cell is drawn.
    for (int i = 0; i < 1000000; ++i)
        s.rates.add(double(i % 1000) / 999.0, double((i / 1000) % 1000) / 999.0);
    // Selecting every third SNP gives 33,334 selected ones, far more than the zoomed plot has room
    // for, so that plot is at its fullest as well when the size is measured.
    s.per_snp = snps(100000, 3);
    s.warnings.assign(1000, std::string(300, 'w'));
    const std::string page = html_report(s);
    // Every cell drawn and each one's count shown, in thousands at this size.
    const std::string rate_plot = between(page, "<svg id=\"rate-plot\"", "</svg>");
    const std::size_t cells = count_of(rate_plot, "<rect class=\"cell\"");
    EXPECT_GE(cells, 25u);
    // Leaving out the closing quote makes the needle match labels of both classes, "count" and
    // "count light".
    EXPECT_EQ(count_of(rate_plot, "<text class=\"count"), cells);
    EXPECT_NE(rate_plot.find("k</text>"), std::string::npos);
    EXPECT_EQ(bar_count(page), kMaxSnpBars);
    EXPECT_NE(page.find("<svg id=\"snp-zoom-plot\""), std::string::npos);
    std::printf("page for 1,000,000 individuals, 100,000 SNPs and 1,000 warnings: %zu bytes\n",
                page.size());
    EXPECT_LT(page.size(), std::size_t(2) * 1024 * 1024);
}

TEST(HtmlReport, WellFormedForXmllint) {
    REQUIRE_TOOL(xmllint, "xmllint", "libxml2-utils", nullptr);
    qtest::TempDir dir;
    // The checker catches a malformed SVG.
    const std::string broken = dir.write("broken.svg", "<svg><rect></svg>");
    EXPECT_NE(qtest::run(xmllint, {"--noout", broken}).status, 0);

    // Two summaries that stress different things: this one has names and warnings full of
    // characters that need escaping, the other has grouped bars, a full histogram and many
    // selected SNPs.
    ReportSummary awkward = example_summary();
    awkward.selection_path = "a<b>&\"c\"\x01\xff";
    awkward.warnings = {"w <i>", "x\x1f"};
    awkward.rates.add(0.3, 0.1);
    awkward.rates.add(std::nan(""), 0.1);
    ReportSummary large = example_summary();
    large.per_snp = snps(5000, 7);
    for (int i = 0; i < 2500; ++i) large.rates.add(i / 2500.0, 1 - i / 2500.0);

    // HTML5 and SVG elements that libxml2's HTML 4 parser does not know; anything else it
    // reports (a mismatched or stray tag, a bad character) is a fault.
    const std::set<std::string> html5 = {"main",  "section", "figure", "figcaption", "svg",
                                         "title", "rect",    "g",      "line",       "path",
                                         "text",  "defs",    "pattern"};
    const std::regex unknown_tag(R"(HTML parser error : Tag (\w+) invalid)");
    // The large one has a plot of its selected SNPs too.
    for (const auto& [s, plots] : {std::pair{&awkward, 2u}, std::pair{&large, 3u}}) {
        const std::string page = html_report(*s);
        const std::string file = dir.write("page.html", page);
        const auto html = qtest::run(xmllint, {"--html", "--noout", file});
        EXPECT_EQ(html.status, 0) << html.err;
        std::size_t start = 0;
        // xmllint reports an element it does not know and still ends with status 0, so its
        // messages have to be read one by one. Lines without an error marker are passed over, such
        // as the excerpt of the page that it prints below a message.
        while (start < html.err.size()) {
            std::size_t end = html.err.find('\n', start);
            if (end == std::string::npos) end = html.err.size();
            const std::string line = html.err.substr(start, end - start);
            start = end + 1;
            if (line.find("parser error") == std::string::npos &&
                line.find("error :") == std::string::npos)
                continue;
            std::smatch m;
            // The && matters: `m[1]` is meaningful only when the search has matched. Any other
            // parser error, or an unknown element that is not in the list, fails here.
            EXPECT_TRUE(std::regex_search(line, m, unknown_tag) && html5.count(m[1]) == 1) << line;
        }
        std::size_t svgs = 0;
        // Cuts out each drawing and parses it alone as XML, which is stricter than the HTML
        // reader: an unclosed element or a named HTML entity such as nbsp is an error there. The 6
        // is the length of the closing tag.
        for (std::size_t at = page.find("<svg"); at != std::string::npos;
             at = page.find("<svg", at + 1)) {
            const std::size_t end = page.find("</svg>", at);
            ASSERT_NE(end, std::string::npos);
            const std::string svg = dir.write("plot.svg", page.substr(at, end + 6 - at));
            const auto xml = qtest::run(xmllint, {"--noout", svg});
            EXPECT_EQ(xml.status, 0) << xml.err;
            EXPECT_EQ(xml.err, "");
            ++svgs;
        }
        EXPECT_EQ(svgs, plots);
    }
}

// ---- HTML in a browser --------------------------------------------------------------------

namespace {

// Pixels are stored row by row from the top, `width * height` of them. After a failed decoding the
// image is empty, so a check of the width and height also catches that.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

// Reads a 32-bit number with the highest byte first, as PNG stores them: 00 00 04 b0 is 1200. The
// casts to unsigned char are needed because a plain char can be negative and would fill the higher
// bits with ones. Four bytes must be present from `at` on.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// An 8-bit RGB or RGBA, non-interlaced PNG, as Chromium writes its screenshots.
Image decode_png(const std::string& png) {
    // Works in three steps: walk the chunks to collect the header and the compressed data, inflate
    // the data in one go, then undo the filter of each row. Any failure is reported through
    // `ADD_FAILURE` and gives an empty image, so the caller's own checks stop the test.
    Image image;
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        ADD_FAILURE() << "not a PNG";
        return image;
    }
    std::string compressed;
    int colour_type = -1;
    // A chunk is a length, a type, the data and a checksum, so it takes 12 bytes more than its
    // length says. The checksum is not compared. A chunk that claims to go past the end of the
    // file stops the walk, and the inflating below then fails for want of data.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = big_endian(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) break;
        if (type == "IHDR") {
            // The header's data start 8 bytes into the chunk: width, height, then single bytes for
            // depth, colour type, compression, filter method and interlacing. Colour type 2 is RGB
            // and 6 is RGBA.
            image.width = big_endian(png, at + 8);
            image.height = big_endian(png, at + 12);
            const int depth = static_cast<unsigned char>(png[at + 16]);
            colour_type = static_cast<unsigned char>(png[at + 17]);
            const int interlace = static_cast<unsigned char>(png[at + 20]);
            if (depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0) {
                ADD_FAILURE() << "PNG form not handled: depth " << depth << ", colour type "
                              << colour_type << ", interlace " << interlace;
                return {};
            }
        } else if (type == "IDAT") {
            // A PNG may split its data over several of these chunks, which together form one zlib
            // stream, so they are joined before anything is inflated.
            compressed.append(png, at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t channels = colour_type == 6 ? 4 : 3;
    const std::size_t stride = image.width * channels;
    // Every row has one byte in front that names its filter. An RGBA image of 1200 by 1600
    // therefore gives (4800 + 1) * 1600 = 7,681,600 bytes, and any other inflated size means the
    // header and the data do not agree.
    std::vector<unsigned char> raw((stride + 1) * image.height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size()) {
        ADD_FAILURE() << "PNG data do not inflate to " << raw.size() << " bytes";
        return {};
    }
    // The row above the first one counts as zeros, as the PNG format lays down. Both buffers hold
    // restored bytes, not filtered ones, because the filters refer to the restored neighbours.
    std::vector<unsigned char> previous(stride, 0), row(stride);
    image.pixels.reserve(std::size_t(image.width) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const unsigned char* line = raw.data() + std::size_t(y) * (stride + 1);
        const int filter = line[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // `a` is the byte to the left, `b` the one above and `c` the one above to the left.
            // Left means a whole pixel back, so that red is predicted from red; the first pixel of
            // a row has zeros there.
            const int a = i >= channels ? row[i - channels] : 0, b = previous[i],
                      c = i >= channels ? previous[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0: predictor = 0; break;
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                case 3: predictor = (a + b) / 2; break;
                case 4: {
                    // The Paeth predictor takes whichever neighbour is closest to a + b - c. With
                    // a = 100, b = 50 and c = 60 that is 90, at distances 10, 40 and 30, so `a` is
                    // used. The order of the comparisons settles ties in favour of a, then b, and
                    // must stay so.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                    break;
                }
                default: ADD_FAILURE() << "PNG filter " << filter; return {};
            }
            // The sum wraps at 256, as the filters require: 250 + 10 gives 4.
            row[i] = static_cast<unsigned char>(line[1 + i] + predictor);
        }
        // Drops the alpha byte, if there is one, and packs the other three into one number.
        for (std::size_t x = 0; x < image.width; ++x)
            image.pixels.push_back(std::uint32_t(row[x * channels]) << 16 |
                                   std::uint32_t(row[x * channels + 1]) << 8 |
                                   row[x * channels + 2]);
        // The restored row becomes the row above for the next turn. The old contents left in `row`
        // do no harm, since each byte is written before the one a pixel further on reads it.
        previous.swap(row);
    }
    return image;
}

}  // namespace

TEST(HtmlReportInBrowser, PlotsAreInTheDom) {
    REQUIRE_TOOL(chromium, "chromium", "chromium", "CHROMIUM");
    qtest::TempDir dir;
    ReportSummary s = example_summary();
    // Seven individuals in four cells 0.1 wide, one without rates.
    s.rates.add(0, 0);
    // This individual shares the first cell with the one before. The pair 0.4 and 0.6 lies on
    // upper edges and stays in the cell below them, while 0.41 moves to the next cell along the
    // local axis. The last two with rates share the top corner, which makes four cells for six
    // individuals.
    s.rates.add(0.01, 0.02);
    s.rates.add(0.4, 0.6);
    s.rates.add(0.41, 0.6);
    s.rates.add(1, 1);
    s.rates.add(1, 0.97);
    s.rates.add(std::nan(""), 0.3);
    s.per_snp = snps(1500, 100);  // groups of 2: 750 bars, 15 of them selected

    dir.write("page.html", html_report(s));
    // The DOM is what the browser holds after parsing, so markup that it had to repair or drop
    // would show up as missing elements or wrong counts below.
    const auto r = qtest::render_in_chromium(chromium, dir, "page.html", {"--dump-dom"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dom = r.out;
    // The browser's serialisation, not the page echoed: the parser adds the table bodies.
    EXPECT_NE(dom.find("<tbody>"), std::string::npos);

    const std::string rate_plot = between(dom, "<svg id=\"rate-plot\"", "</svg>");
    ASSERT_FALSE(rate_plot.empty()) << dom.substr(0, 2000);
    EXPECT_EQ(count_of(rate_plot, "<rect class=\"cell\""), 4u);
    std::int64_t plotted = 0;
    const std::regex cell_count(R"re(class="cell"[^>]*data-count="(\d+)")re");
    for (auto it = std::sregex_iterator(rate_plot.begin(), rate_plot.end(), cell_count);
         it != std::sregex_iterator(); ++it)
        plotted += std::stoll((*it)[1]);
    EXPECT_EQ(plotted, 6);
    EXPECT_NE(rate_plot.find("id=\"default-rule-region\""), std::string::npos);
    EXPECT_NE(rate_plot.find("id=\"global-direct-line\""), std::string::npos);
    EXPECT_NE(rate_plot.find("written by the default rule"), std::string::npos);
    EXPECT_NE(rate_plot.find("global pair"), std::string::npos);
    EXPECT_NE(rate_plot.find("direct pair"), std::string::npos);

    const std::string snp_plot = between(dom, "<svg id=\"snp-plot\"", "</svg>");
    ASSERT_FALSE(snp_plot.empty());
    EXPECT_EQ(bar_count(snp_plot), 750u);
    EXPECT_EQ(selected_bar_count(snp_plot), 15u);
    EXPECT_NE(dom.find("1 individuals have rates that are not numbers"), std::string::npos);
}

TEST(HtmlReportInBrowser, ScreenshotShowsThePage) {
    REQUIRE_TOOL(chromium, "chromium", "chromium", "CHROMIUM");
    qtest::TempDir dir;
    ReportSummary s = example_summary();
    // As 37 and 23 share no factor, these 3,000 individuals spread over 851 pairs of rates, three
    // or four on each. The 501 added at one point below therefore stand out clearly as the fullest
    // cell.
    for (int i = 0; i < 3000; ++i) s.rates.add((i % 37) / 40.0, (i % 23) / 30.0);
    s.rates.add(0.01, 0.01);
    for (int i = 0; i < 500; ++i) s.rates.add(0.01, 0.01);  // the darkest cell

    const struct {
        std::string name, page;
        bool blank;
    } pages[] = {
        {"report.html", html_report(s), false},
        // The check itself must see an empty page as blank.
        {"empty.html", "<!DOCTYPE html><html><body></body></html>", true},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        dir.write(p.name, p.page);
        const std::string png = dir.file(p.name + ".png");
        const auto r = qtest::render_in_chromium(
            chromium, dir, p.name,
            {"--screenshot=" + png, "--window-size=1200,1600", "--hide-scrollbars"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(qtest::exists(png)) << r.err;
        const Image image = decode_png(qtest::read_file(png));
        // These two checks also stop the test when decoding failed, because the image then has a
        // width of 0.
        ASSERT_EQ(image.width, 1200u);
        ASSERT_EQ(image.height, 1600u);
        std::set<std::uint32_t> colours;
        std::size_t inked = 0, darkest_shade = 0;
        for (const std::uint32_t px : image.pixels) {
            colours.insert(px);
            const auto r8 = px >> 16, g8 = (px >> 8) & 0xFF, b8 = px & 0xFF;
            // Counts a pixel as ink when its three channels average less than 200, which leaves
            // out white and pale shading.
            if (r8 + g8 + b8 < 3 * 200) ++inked;
            // Only pixels of exactly this colour count, so blended edges of text and shapes do
            // not. If the darkest colour of the plot changes, this number has to change with it.
            if (px == 0x08306b) ++darkest_shade;
        }
        if (p.blank) {
            EXPECT_LE(colours.size(), 2u);
            EXPECT_EQ(inked, 0u);
        } else {
            // Text, tables, the plot's cells and the legend: many colours and much ink.
            EXPECT_GT(colours.size(), 50u);
            // One pixel in fifty is 38,400 of the 1,920,000 in a window of 1200 by 1600.
            EXPECT_GT(inked, image.pixels.size() / 50) << inked;
            // The darkest shade fills the crowded cell and its legend swatch.
            EXPECT_GT(darkest_shade, 200u);
        }
    }
}

namespace {

// Measures the rendered page: each plot's texts, cells, bars and frame as boxes in CSS pixels,
// and points every half pixel along the rule's lines. Added to a copy of the page only.
constexpr const char* kMeasure = R"(<script>
(() => {
  const lines = [];
  const box = (e) => {
    const b = e.getBoundingClientRect();
    return [b.left, b.top, b.right, b.bottom].map((v) => v.toFixed(2)).join(' ');
  };
  for (const svg of document.querySelectorAll('svg[id]')) {
    for (const e of svg.querySelectorAll('text'))
      lines.push(['text', svg.id, e.getAttribute('class') || '-', box(e), e.textContent].join('\t'));
    for (const e of svg.querySelectorAll('rect.cell, rect.zoom-bar, rect.frame'))
      lines.push(['rect', svg.id, e.getAttribute('class'), box(e), e.dataset.count || '-'].join('\t'));
    const m = svg.getScreenCTM();
    for (const e of svg.querySelectorAll('#global-direct-line, #default-rule-region')) {
      const length = e.getTotalLength();
      for (let s = 0; s <= length; s += 0.5) {
        const p = e.getPointAtLength(s).matrixTransform(m);
        lines.push(['point', svg.id, e.id, p.x.toFixed(2) + ' ' + p.y.toFixed(2), '-'].join('\t'));
      }
    }
  }
  const pre = document.createElement('pre');
  pre.id = 'measured';
  pre.textContent = lines.join('\n');
  document.body.appendChild(pre);
})();
</script>
)";

// One line of what the measuring script prints. `svg` is the id of the plot. For a point `cls`
// holds the id of the line it lies on instead of a class, and for a rectangle `text` holds its
// count, or "-" when it has none. The y coordinates grow downwards, so y0 is the top.
struct Shape {
    std::string kind, svg, cls, text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // a point has x1 == x0, y1 == y0
};

// Reads the measurements back out of the dumped page. The result is empty when the block is not
// there, for instance because the script did not run, and the caller has to check for that.
std::vector<Shape> measured(const std::string& dom) {
    std::vector<Shape> shapes;
    const std::string open = "<pre id=\"measured\">";
    const std::size_t a = dom.find(open);
    if (a == std::string::npos) return shapes;
    const std::string body = dom.substr(a + open.size(), dom.find("</pre>", a) - a - open.size());
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> f;
        // Splits the line at the tabs and keeps empty fields, even one at the very end, which is
        // why the loop also runs for `p` equal to the size. Dropping an empty text would leave
        // four fields and lose the whole line.
        for (std::size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = line.find('\t', p);
            if (q == std::string::npos) q = line.size();
            f.push_back(line.substr(p, q - p));
        }
        // Passes over anything that is not a full record of five fields: kind, plot, class,
        // position and text. The position, field 3, is parsed below into the coordinates.
        if (f.size() != 5) continue;
        Shape s{f[0], f[1], f[2], f[4]};
        if (s.kind == "point") {
            std::sscanf(f[3].c_str(), "%lf %lf", &s.x0, &s.y0);
            s.x1 = s.x0;
            s.y1 = s.y0;
        } else {
            std::sscanf(f[3].c_str(), "%lf %lf %lf %lf", &s.x0, &s.y0, &s.x1, &s.y1);
        }
        shapes.push_back(s);
    }
    return shapes;
}

// Both sides must overlap by more than `by` pixels. Boxes from 10 to 20 and from 19.8 to 30 share
// just 0.2 and do not count, which allows for rounding in the layout. A gap gives a negative
// number and so never counts.
bool overlap(const Shape& a, const Shape& b, double by = 0.5) {
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > by &&
           std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > by;
}

// The distance from the point to the nearest spot of the box, 0 when the point is inside. For a
// box from 10, 10 to 30, 20 and a point at 33, 24 the differences are 3 and 4, so the distance is
// 5.
double distance(const Shape& box, const Shape& point) {
    const double dx = std::max({box.x0 - point.x0, 0.0, point.x0 - box.x1});
    const double dy = std::max({box.y0 - point.y0, 0.0, point.y0 - box.y1});
    return std::sqrt(dx * dx + dy * dy);
}

// A genotype file shaped like a published panel: each individual misses each allele with its
// own probability, drawn up to twice `missing`; SNPs 741 to 760 selected.
void write_panel(const qtest::TempDir& dir, int individuals, int snps, double missing,
                 std::uint64_t seed) {
    // The generator starts from the given seed, so the same arguments write the same files on
    // every run and a failure can be repeated.
    qtest::Rng rng{seed};
    // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // is at least 0 and below 1.
    const auto uniform = [&] { return double(rng.next() >> 11) / double(1ull << 53); };
    std::string inp = std::to_string(individuals) + "\n" + std::to_string(snps) + "\n";
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on " " + string.
    for (int j = 0; j < snps; ++j) {
        inp += j ? " rs" : "rs";
        inp += std::to_string(1000 + j);
    }
    inp += "\n";
    for (int j = 0; j < snps; ++j) {
        if (j > 0) inp += ' ';
        inp += std::to_string(10000 + 37 * j);
    }
    inp += "\n";
    for (int i = 0; i < individuals; ++i) {
        // Uniform between 0 and twice `missing`, so the average is `missing` while individuals
        // differ. With `missing` at 0 the probability is 0, and since no draw is below 0 the file
        // has no missing allele at all.
        const double p = uniform() * 2 * missing;
        inp += "Patient#P" + std::to_string(i) + "\n";
        // Each individual has two lines, one allele of every SNP on each, and the two are drawn
        // independently, so one allele can be missing without the other.
        for (int line = 0; line < 2; ++line) {
            for (int j = 0; j < snps; ++j) {
                if (j > 0) inp += ' ';
                inp += uniform() < p ? '?' : "ACGT"[rng.next() % 4];
            }
            inp += '\n';
        }
    }
    // Both names are fixed, so a second call in the same directory replaces the files of the
    // first. The page of one panel has to be made before the next panel is written. The selection
    // also needs a panel of at least 760 SNPs.
    dir.write("panel.inp", inp);
    std::string sel;
    for (int j = 741; j <= 760; ++j) sel += std::to_string(j) + (j < 760 ? " " : "\n");
    dir.write("panel-selection.txt", sel);
}

}  // namespace

TEST(HtmlReportInBrowser, PagesOfRealShapedDataRead) {
    REQUIRE_TOOL(chromium, "chromium", "chromium", "CHROMIUM");
    qtest::TempDir dir;
    const std::string stat = QUELMARSTAT_BIN, examples = QUELMAR_EXAMPLES;
    // Makes the page with the real program and reads it back at once, so the same output name can
    // serve for every input.
    const auto tool_page = [&](const std::string& sel, const std::string& inp) {
        const std::string html = dir.file("tool.html");
        const auto r = qtest::run(stat, {"--html", html, sel, inp});
        EXPECT_EQ(r.status, 0) << r.err;
        return qtest::read_file(html);
    };
    // A million individuals over low rates, 100,000 SNPs: the largest page.
    ReportSummary large = example_summary();
    // The rates reach 996/30000, about 3.3 %, and 1008/40000, about 2.5 %, which is the low range
    // where the axes have to be zoomed for the spread to show.
    for (int i = 0; i < 1000000; ++i)
        large.rates.add(double(i % 997) / 30000, double(i % 1009) / 40000);
    large.per_snp = snps(100000, 0);
    for (std::size_t i = 50000; i < 50040; ++i) large.per_snp[i].selected = true;

    // `missing` tells whether the data have missing alleles, and so whether the page has plots to
    // measure or just notes. The example has too few SNPs for a zoomed plot, hence its 0.
    struct Case {
        std::string name, page;
        bool missing;
        std::size_t selected;  // shown in the zoomed plot, 0 when there is none
    };
    std::vector<Case> cases;
    write_panel(dir, 203, 1500, 0.01, 23);
    cases.push_back({"1 % missing",
                     tool_page(dir.file("panel-selection.txt"), dir.file("panel.inp")), true, 20});
    write_panel(dir, 203, 1500, 0, 24);
    cases.push_back({"none missing",
                     tool_page(dir.file("panel-selection.txt"), dir.file("panel.inp")), false, 0});
    cases.push_back({"the example",
                     tool_page(examples + "/selection.txt", examples + "/genotypes.inp"), true, 0});
    cases.push_back({"a million individuals", html_report(large), true, 40});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.page.size(), std::size_t(2) * 1024 * 1024);
        std::printf("%s: page of %zu bytes\n", c.name.c_str(), c.page.size());
        std::string page = c.page;
        // The script goes in just before the end of the body, where all the plots have already
        // been parsed when it runs. The size was checked on the page without it.
        page.insert(page.rfind("</body>"), kMeasure);
        dir.write("measured.html", page);
        const auto r = qtest::render_in_chromium(chromium, dir, "measured.html",
                                                 {"--dump-dom", "--window-size=1200,2400"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.missing) {
            EXPECT_EQ(r.out.find("<svg id=\"rate-plot\""), std::string::npos);
            EXPECT_EQ(r.out.find("<svg id=\"snp-plot\""), std::string::npos);
            EXPECT_NE(r.out.find("id=\"rate-plot-note\">No allele is missing"), std::string::npos);
            EXPECT_NE(r.out.find("id=\"snp-plot-note\">No allele is missing"), std::string::npos);
            // There are no plots to measure on this page, and the checks below would fail on an
            // empty list.
            continue;
        }
        const std::vector<Shape> shapes = measured(r.out);
        ASSERT_FALSE(shapes.empty()) << r.out.substr(0, 3000);
        std::vector<Shape> cells, counts, rule, zoom_bars;
        Shape frame;
        // Sorts the measured shapes by plot and class. Calling `rfind` with position 0 asks
        // whether the class starts with the word, so "count light" and "zoom-bar selected" are
        // found along with the plain ones.
        for (const Shape& s : shapes) {
            if (s.svg == "rate-plot" && s.cls == "cell") cells.push_back(s);
            if (s.svg == "rate-plot" && s.cls == "frame") frame = s;
            if (s.svg == "rate-plot" && s.cls.rfind("count", 0) == 0) counts.push_back(s);
            if (s.svg == "rate-plot" && s.kind == "point") rule.push_back(s);
            if (s.cls.rfind("zoom-bar", 0) == 0) zoom_bars.push_back(s);
        }

        // The cells show the spread: several, and the data reach past half of each axis.
        EXPECT_GE(cells.size(), 4u);
        // Measures from the lower left corner of the frame, to the right edge of a cell or up to
        // its top edge, and keeps the greatest of them over both axes. That is compared with half
        // the width of the frame.
        double reach = 0;
        for (const Shape& cell : cells)
            reach = std::max({reach, cell.x1 - frame.x0, frame.y1 - cell.y0});
        EXPECT_GT(reach, 0.5 * (frame.x1 - frame.x0));
        // Every cell's count is written inside it, clear of the rule's lines.
        ASSERT_EQ(counts.size(), cells.size());
        for (const Shape& label : counts) {
            // Demands exactly one cell around each label, so a label that sticks out of its cell
            // fails with 0. The half pixel allows for rounding in the measured boxes.
            EXPECT_EQ(std::count_if(cells.begin(), cells.end(),
                                    [&](const Shape& cell) {
                                        return cell.x0 <= label.x0 + 0.5 &&
                                               label.x1 <= cell.x1 + 0.5 &&
                                               cell.y0 <= label.y0 + 0.5 &&
                                               label.y1 <= cell.y1 + 0.5;
                                    }),
                      1)
                << label.text;
            // The points lie half a pixel apart along the lines, so a line cannot slip through a
            // label between two of them. The assertion stops at the first hit, as a single
            // crossing would otherwise be reported many times.
            for (const Shape& p : rule)
                ASSERT_GE(distance(label, p), 1.5) << label.text << " meets " << p.cls;
        }
        // No two texts of a plot overlap; the ticks of an axis are distinct values.
        std::map<std::string, std::vector<std::string>> ticks;
        // Compares each pair of texts once, by starting the inner loop after the outer one, and
        // only within the same plot. The ticks are gathered on the way, keyed by plot and axis.
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const Shape& a = shapes[i];
            if (a.kind != "text") continue;
            if (a.cls == "x-tick" || a.cls == "y-tick")
                ticks[a.svg + " " + a.cls].push_back(a.text);
            for (std::size_t j = i + 1; j < shapes.size(); ++j) {
                if (shapes[j].kind != "text" || shapes[j].svg != a.svg) continue;
                EXPECT_FALSE(overlap(a, shapes[j]))
                    << a.svg << ": \"" << a.text << "\" and \"" << shapes[j].text << "\"";
            }
        }
        // A page with a zoomed plot has more than these four axes, hence at least and not exactly.
        EXPECT_GE(ticks.size(), 4u);  // both axes of the histogram, both of the per-SNP plot
        for (const auto& [axis, values] : ticks) {
            EXPECT_GE(values.size(), 3u) << axis;
            EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size())
                << axis << ": " << joined(values);
        }
        // The selected SNPs, one readable bar each.
        EXPECT_EQ(std::count_if(zoom_bars.begin(), zoom_bars.end(),
                                [](const Shape& s) { return s.cls == "zoom-bar selected"; }),
                  std::ptrdiff_t(c.selected));
        // This is the width in CSS pixels after the browser has scaled the drawing, so the bound
        // is lower than the 5 units that the bars must have in the markup.
        for (const Shape& bar : zoom_bars) EXPECT_GE(bar.x1 - bar.x0, 4.0);
    }
}

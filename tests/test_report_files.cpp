// The files beside the report and the combined file: --per-snp, --json, --html and
// --direct-input of quelmarstat, --decisions and --file-order of quelmarmerge, each run end to
// end through the built tools.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The paths of the two programs and the examples folder come from the build as macros; the tests
// start the programs as separate processes.
const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
const std::string kExamples = QUELMAR_EXAMPLES;

// The header stays as row 0, so callers start at 1. A trailing empty cell is not kept, and an
// empty line gives a row without cells.
std::vector<std::vector<std::string>> rows_of(const std::string& tsv) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(tsv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream l(line);
        for (std::string cell; std::getline(l, cell, '\t');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// A dataset of `n` individuals over `snps` SNPs, with duplicates, short lines and blocks of
// one or three genotype lines, and its pairs files; deterministic for a seed.
struct Generated {
    // The four input texts of the tools. Haplotypes in global cover all SNPs, those in direct the
    // selected ones alone.
    std::string selection, genotypes, global, direct;
    // At least 1, and the length of each haplotype in direct.
    std::size_t selected = 0;
};
// With `shared`, every haplotype starts with that many A and goes on in A and C alone: few
// distinct ones, sharing their first bytes.
Generated generate(unsigned seed, int n, int snps, std::size_t shared = 0) {
    std::mt19937 rng(seed);
    Generated g;
    std::vector<int> picked;
    for (int i = 1; i <= snps; ++i)
        if (rng() % 3 == 0) picked.push_back(i);
    // Without a selected SNP the local rates would divide by zero.
    if (picked.empty()) picked.push_back(1);
    g.selected = picked.size();
    for (int i : picked) g.selection += std::to_string(i) + " ";
    g.selection += "\n";
    // The two header lines differ on purpose: this one has a label before its token per SNP, the
    // next has one token per SNP and a trailing blank.
    g.genotypes = std::to_string(n) + "\n" + std::to_string(snps) + "\nname";
    for (int i = 1; i <= snps; ++i) g.genotypes += " rs" + std::to_string(i);
    g.genotypes += "\n";
    for (int i = 1; i <= snps; ++i) g.genotypes += std::to_string(1000 * i) + " ";
    g.genotypes += "\n";
    // With shared at 0 each allele is one of four letters. Otherwise the first ones are A and the
    // rest A or C, so a length of 12 with 9 shared leaves at most 2 * 2 * 2 = 8 different
    // haplotypes.
    auto haplotype = [&](std::size_t length) {
        std::string h;
        for (std::size_t k = 0; k < length; ++k)
            h += shared == 0 ? "ACGT"[rng() % 4] : k < shared ? 'A' : "AC"[rng() % 2];
        return h;
    };
    for (int p = 0; p < n; ++p) {
        // One in twenty is a duplicate of an earlier identifier.
        const int id =
            p > 0 && rng() % 20 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(p)) : p;
        g.genotypes += "Patient#I" + std::to_string(id) + "\n";
        // Nine blocks in ten have the usual two rows, the others one to three.
        const int lines = rng() % 10 == 0 ? 1 + static_cast<int>(rng() % 3) : 2;
        // Drawn once per block, from 0 to 59 percent, so that individuals differ widely in their
        // rates and fall on both sides of the merge tool's limits.
        const int missing_share = static_cast<int>(rng() % 60);
        for (int l = 0; l < lines; ++l) {
            std::string line;
            const int length =
                rng() % 15 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(snps)) : snps;
            // A row drawn short may have length 0 and is then written as an empty line.
            for (int s = 0; s < length; ++s) {
                if (s > 0) line += ' ';
                line += static_cast<int>(rng() % 100) < missing_share ? '?' : "ACGT"[rng() % 4];
            }
            g.genotypes += line + "\n";
        }
        for (std::string* file : {&g.global, &g.direct}) {
            // Drawn for each file on its own, so an individual may have pairs in both, in one or
            // in neither.
            if (rng() % 25 == 0) continue;  // some have no pair
            *file += "IND: Patient#I" + std::to_string(id) + "\n";
            const std::size_t length =
                file == &g.global ? static_cast<std::size_t>(snps) : g.selected;
            // Three candidate pairs per block. The digits follow "0." without padding, so a draw
            // of 7 is 0.7 and not 0.007.
            for (int k = 0; k < 3; ++k)
                *file += haplotype(length) + " , " + haplotype(length) + " , 0." +
                         std::to_string(rng() % 1000) + "\n";
        }
    }
    return g;
}

}  // namespace

TEST(PerSnpTable, CountsWhatTheRatesCount) {
    qtest::TempDir dir;
    const std::string sel = dir.write("sel.txt", "2\n");
    // Three SNPs; the second block of P1 is a duplicate and counts for nobody; P2's short line
    // has no allele at SNP 3.
    const std::string inp = dir.write("g.inp",
                                      "3\n3\nm\np\nPatient#P1\n? A ?\nA ? A\nPatient#P2\n? ?\n"
                                      "A A A\nPatient#P1\n? ? ?\n? ? ?\n");
    const std::string table = dir.file("snps.tsv");
    const auto r = qtest::run(kStat, {"--per-snp", table, sel, inp});
    EXPECT_EQ(r.status, 0) << r.err;
    // SNPs 1 and 2 are each missing twice among the two rows of P1 and the two of P2, 2 / 4. At
    // SNP 3 the short row has no allele, which leaves three, one of them missing: 1 / 3. The
    // alleles here are those present in the rows, not a fixed two per individual.
    EXPECT_EQ(qtest::read_file(table),
              "snp\tselected\tmissing\talleles\trate\n"
              "1\t0\t2\t4\t0.5\n"
              "2\t1\t2\t4\t0.5\n"
              "3\t0\t1\t3\t0.333333\n");
}

// Both tables count the same missing alleles, one by SNP and one by individual, so the sums must
// agree, for the selected SNPs and for the rest.
TEST(PerSnpTable, SelectedRowsAddUpToTheLocalColumn) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        qtest::TempDir dir;
        const Generated g = generate(seed, 400, 23);
        const std::string sel = dir.write("sel.txt", g.selection);
        const std::string inp = dir.write("g.inp", g.genotypes);
        const auto r = qtest::run(kStat, {"--per-snp", dir.file("snps.tsv"), "--per-individual",
                                          dir.file("ind.tsv"), sel, inp});
        ASSERT_EQ(r.status, 0) << r.err;
        long long selected_missing = 0, residual_missing = 0, local_column = 0, residual_column = 0;
        const auto snps = rows_of(qtest::read_file(dir.file("snps.tsv")));
        // The header and one row for each of the 23 SNPs.
        ASSERT_EQ(snps.size(), 24u);
        for (std::size_t i = 1; i < snps.size(); ++i)
            (snps[i][1] == "1" ? selected_missing : residual_missing) += std::stoll(snps[i][2]);
        const auto individuals = rows_of(qtest::read_file(dir.file("ind.tsv")));
        for (std::size_t i = 1; i < individuals.size(); ++i) {
            // Columns 1 and 4 are the missing local and missing residual alleles of an individual.
            local_column += std::stoll(individuals[i][1]);
            residual_column += std::stoll(individuals[i][4]);
        }
        // Guards against an empty pass, in which both sums are zero and agree.
        EXPECT_GT(selected_missing, 0);
        EXPECT_EQ(selected_missing, local_column);
        EXPECT_EQ(residual_missing, residual_column);
    }
}

// The counts of each row, also where a block has three lines, where its rates are not numbers
// and where every SNP or none is selected.
TEST(PerIndividualTable, CountsOfEveryBlock) {
    const std::string genotypes =
        "3\n3\nm\np\nPatient#P1\n? A ?\nA ? A\nPatient#P2\n? ?\nA A A\n? ? ?\n";
    const std::string header =
        "id\tmissing_local\talleles_local\trate_local\tmissing_residual\talleles_residual\t"
        "rate_residual\n";
    // The alleles columns hold two per SNP whatever the number of rows. With SNP 2 selected, P2
    // misses it in two of its three rows, giving 2 / 2 = 1, and the other SNPs three times, 3 / 4.
    // A side without SNPs shows 0 alleles and the rate as "-nan".
    const struct {
        const char* selection;
        const char* rows;
    } cases[] = {
        {"2\n", "P1\t1\t2\t0.5\t2\t4\t0.5\nP2\t2\t2\t1\t3\t4\t0.75\n"},
        {"1 2 3\n", "P1\t3\t6\t0.5\t0\t0\t-nan\nP2\t5\t6\t0.833333\t0\t0\t-nan\n"},
        {"\n", "P1\t0\t0\t-nan\t3\t6\t0.5\nP2\t0\t0\t-nan\t5\t6\t0.833333\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        qtest::TempDir dir;
        const std::string table = dir.file("ind.tsv");
        const auto r =
            qtest::run(kStat, {"--per-individual", table, dir.write("sel.txt", c.selection),
                               dir.write("g.inp", genotypes)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(table), header + c.rows);
    }
}

// Enough rows for the columns to be formatted once per count, under identifiers on both sides of
// the length held inline (15 bytes) and far past it.
TEST(PerIndividualTable, RowsOfManyIdentifiersOfEveryLength) {
    std::string genotypes = "400\n3\nm\np\n", rows;
    for (int i = 0; i < 400; ++i) {
        // Total lengths, taken in turn: 15 is the longest held inline, 16 the first past it.
        const std::size_t lengths[] = {15, 16, 14, 40};
        std::string id = std::to_string(i);
        // Pads the number on the left with x: number 5 has length 16 and becomes fifteen x and
        // "5". The digits at the end keep identifiers distinct.
        id.insert(0, lengths[i % 4] - id.size(), 'x');
        const bool odd = i % 2 == 1;
        // With SNP 2 selected, odd blocks miss 1 of 2 local and 2 of 4 residual alleles; even ones
        // miss none and 1 of 4, hence 0.5 and 0.5 against 0 and 0.25.
        genotypes += "Patient#" + id + (odd ? "\n? A ?\nA ? A\n" : "\nA A A\nA A ?\n");
        rows += id + (odd ? "\t1\t2\t0.5\t2\t4\t0.5\n" : "\t0\t2\t0\t1\t4\t0.25\n");
    }
    qtest::TempDir dir;
    const std::string table = dir.file("ind.tsv");
    const std::string sel = dir.write("sel.txt", "2\n"), inp = dir.write("g.inp", genotypes);
    // Rows must keep the order of the input at either thread count, as the whole table is
    // compared.
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const auto r =
            qtest::run(kStat, {"--threads", threads, "--per-individual", table, sel, inp});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(table),
                  "id\tmissing_local\talleles_local\trate_local\tmissing_residual\t"
                  "alleles_residual\trate_residual\n" +
                      rows);
    }
}

TEST(JsonReportFile, TheToolsFiguresParsedByJq) {
    REQUIRE_TOOL(jq, "jq", "jq", nullptr);
    qtest::TempDir dir;
    // The queries end in @csv, which prints null as an empty field and puts strings in quotes. The
    // averages are expected with full double precision. In the third case the local average, about
    // 0.108, is not below 0.1, while the total, about 0.151, is at most 0.5.
    const struct {
        std::string name, selection, query, expected;
    } cases[] = {
        {"the example's counts", "3 4 5 8\n",
         ".counts | [.individuals_declared, .individuals_read, .snps, .selected_snps, "
         ".duplicates_refused] | @csv",
         "30,30,12,4,0\n"},
        {"the example's averages", "3 4 5 8\n", "[.averages.local, .averages.total] | @csv",
         "0.10833333333333334,0.1513888888888889\n"},
        {"the rule's tests", "3 4 5 8\n",
         "[.suggested_method, .rule[\"local_below_0.1\"], .rule[\"total_at_most_0.5\"]] | @csv",
         "\"Global method\",false,true\n"},
        {"an empty selection gives null and a warning", "\n",
         "[.averages.local, .averages.residual == null, (.warnings | length)] | @csv",
         ",false,1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sel = dir.write("sel.txt", c.selection);
        const std::string json = dir.file("report.json");
        // JSON has no form for a rate that is not a number, so with an empty selection the local
        // average is null; the run still ends with status 0, which the assertion below requires.
        const auto r = qtest::run(kStat, {"--json", json, sel, kExamples + "/genotypes.inp"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto q = qtest::run(jq, {"-r", c.query, json});
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.out, c.expected);
    }
}

TEST(HtmlReportFile, TheToolsPageInABrowser) {
    REQUIRE_TOOL(chromium, "chromium", "chromium", "CHROMIUM");
    qtest::TempDir dir;
    const auto r = qtest::run(kStat, {"--html", dir.file("report.html"),
                                      kExamples + "/selection.txt", kExamples + "/genotypes.inp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Asking for the page must leave the report on standard output as it is without it.
    EXPECT_EQ(r.out, qtest::read_file(kExamples + "/expected/quelmarstat.txt"));
    // The DOM is dumped after the browser has loaded the page, so the checks see what the page's
    // scripts made of it and not just the file's text.
    const auto page = qtest::render_in_chromium(chromium, dir, "report.html", {"--dump-dom"});
    ASSERT_EQ(page.status, 0) << page.err;
    long long plotted = 0;
    // Each cell of the plot carries the number of individuals in it, so the sum over the cells
    // counts everyone exactly once, however they are grouped.
    const std::regex cell(R"re(class="cell"[^>]*data-count="(\d+)")re");
    for (auto it = std::sregex_iterator(page.out.begin(), page.out.end(), cell);
         it != std::sregex_iterator(); ++it)
        plotted += std::stoll((*it)[1]);
    EXPECT_EQ(plotted, 30) << "every individual of the example in the rate plot";
    // The group matches only for a bar marked as selected, which lets one pass count both the bars
    // and the selected ones among them.
    const std::regex bar(R"re(<rect class="bar( selected)?")re");
    int bars = 0, selected = 0;
    for (auto it = std::sregex_iterator(page.out.begin(), page.out.end(), bar);
         it != std::sregex_iterator(); ++it) {
        ++bars;
        if ((*it)[1].matched) ++selected;
    }
    // One bar for each of the example's 12 SNPs, 4 of them selected.
    EXPECT_EQ(bars, 12);
    EXPECT_EQ(selected, 4);
    EXPECT_NE(page.out.find("Global method"), std::string::npos);
}

// Cuts a genotype file down to the selected SNPs, then reads the cut file with every SNP selected.
// What was local in the first run must come out the same in the second.
TEST(DirectInput, TheCutFileGivesEveryoneTheSameLocalRate) {
    for (unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        qtest::TempDir dir;
        const Generated g = generate(seed, 300, 17);
        const std::string sel = dir.write("sel.txt", g.selection);
        const std::string inp = dir.write("g.inp", g.genotypes);
        const std::string cut = dir.file("direct.inp");
        auto r = qtest::run(
            kStat, {"--direct-input", cut, "--per-individual", dir.file("a.tsv"), sel, inp});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string all;
        // The cut file numbers its SNPs from 1 again, so the second selection is 1 to g.selected
        // and not the original numbers.
        for (std::size_t k = 1; k <= g.selected; ++k) all += std::to_string(k) + " ";
        const std::string sel_all = dir.write("all.txt", all + "\n");
        r = qtest::run(kStat, {"--per-individual", dir.file("b.tsv"), sel_all, cut});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto a = rows_of(qtest::read_file(dir.file("a.tsv")));
        const auto b = rows_of(qtest::read_file(dir.file("b.tsv")));
        ASSERT_EQ(a.size(), b.size());
        // Compares the identifier and the three local columns. The residual ones are left out,
        // since the cut file has no unselected SNPs.
        for (std::size_t i = 1; i < a.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(a[i][c], b[i][c]) << "row " << i;
        // Line 2 is the selected count, lines 3 and 4 are cut to the selected columns.
        const auto lines = rows_of(qtest::read_file(cut));
        EXPECT_EQ(lines[1][0], std::to_string(g.selected));
    }
}

// Each line written in place of an input line ends as that line did: CRLF files give CRLF
// files, LF files LF, and a file of mixed ends the same mix, line by line.
TEST(DirectInput, EachLineKeepsTheEndingOfItsInputLine) {
    qtest::TempDir dir;
    const std::string sel = dir.write("sel.txt", "2 3\n");
    const std::vector<std::string> lines = {"2",         "3",     "rs1 rs2 rs3", "100 200 300",
                                            "Patient#A", "A ? C", "? C ?",       "Patient#B",
                                            "G G ?",     "T ? A"};
    const std::vector<std::string> cut = {"2",   "2",   "rs2 rs3",   "200 300", "Patient#A",
                                          "? C", "C ?", "Patient#B", "G ?",     "? A"};
    const struct {
        std::string name;
        // Has an entry for each of the ten lines, true for CRLF.
        std::vector<bool> crlf;  // per line
    } cases[] = {
        {"every line CRLF", std::vector<bool>(lines.size(), true)},
        {"every line LF", std::vector<bool>(lines.size(), false)},
        {"mixed", {true, false, true, false, false, true, false, true, true, false}},
        {"line 2 alone CRLF",
         {false, true, false, false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input, expected;
        // Input and expected line take their ending from the same flag. In the last case "3\r\n"
        // becomes "2\r\n": the count is written anew and still keeps its CRLF.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            input += lines[i] + (c.crlf[i] ? "\r\n" : "\n");
            expected += cut[i] + (c.crlf[i] ? "\r\n" : "\n");
        }
        const std::string inp = dir.write("g.inp", input);
        // With seven threads the short file may be split among them, and the endings must not
        // depend on that.
        for (const char* threads : {"1", "7"}) {
            const std::string out = dir.file("cut.inp");
            const auto r =
                qtest::run(kStat, {"--threads", threads, "--direct-input", out, sel, inp});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(qtest::read_file(out), expected) << "--threads " << threads;
        }
        // The tools' own tables keep LF whatever the input's line ends.
        const auto r = qtest::run(kStat, {"--per-individual", "-", sel, inp});
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
}

// A genotype line keeps the selected alleles it holds, however short it is: every length from
// none to past the last SNP, LF and CRLF, alleles taken four at a time and one by one, the same
// at every thread count and in chunks of a few lines.
TEST(DirectInput, ALineOfAnyLengthKeepsTheSelectedAllelesItHolds) {
    qtest::TempDir dir;
    constexpr int kSnps = 9;
    // Must name the same SNPs as the selection file below, in ascending order, because the loop
    // that cuts a line stops at the first one past its end.
    const std::vector<int> picked = {1, 2, 4, 5, 7, 9};  // 1-based, as the selection file
    const std::string sel = dir.write("sel.txt", "1 2 4 5 7 9\n");
    const std::string codes = "ACGT?";
    std::string input = "40\n" + std::to_string(kSnps) + "\nm\nh\n";
    std::string expected = "40\n" + std::to_string(picked.size()) + "\nm\nh\n";
    for (int n = 0; n < 40; ++n) {
        const bool crlf = n % 2 == 1;
        // Each length comes twice in a row, once with LF and once with CRLF. A full row of 9 SNPs
        // is 17 bytes, so 18 and 19 go past it.
        const std::size_t length = static_cast<std::size_t>(n / 2);  // 0 to 19 bytes
        std::string line;
        // Even columns run through A, C, G, T and ?, odd ones are blanks. At 19 bytes a tenth
        // allele appears, which belongs to no SNP and must not be copied.
        for (std::size_t c = 0; c < length; ++c) line += c % 2 == 1 ? ' ' : codes[c / 2 % 5];
        std::string cut;
        for (const int i : picked) {
            const auto c = static_cast<std::size_t>(2 * (i - 1));
            // For the 5 bytes "A C G" SNPs 1 and 2 are at bytes 0 and 2, but SNP 4 would be at
            // byte 6, so the line is cut to "A C" with no blank left at its end.
            if (c >= length) break;
            if (!cut.empty()) cut += ' ';
            cut += line[c];
        }
        const std::string end = crlf ? "\r\n" : "\n";
        input += "Patient#" + std::to_string(n) + "\n" + line + end + line + end;
        expected += "Patient#" + std::to_string(n) + "\n" + cut + end + cut + end;
    }
    const std::string inp = dir.write("g.inp", input);
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const std::string out = dir.file("cut.inp");
        qtest::RunOptions options;
        // 64 bytes hold a few of these short lines, so even this small input is worked on in many
        // chunks and their bounds fall at many places within the blocks.
        options.in_child = [] { ::setenv("QUELMAR_CHUNK_BYTES", "64", 1); };
        const auto r =
            qtest::run(kStat, {"--threads", threads, "--direct-input", out, sel, inp}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(out), expected);
    }
}

TEST(DirectInput, HeaderLinesAreCutOrCopiedWithAWarning) {
    qtest::TempDir dir;
    const std::string sel = dir.write("sel.txt", "2 3\n");
    // A header line is cut by tokens if it has one per SNP, with or without a label in front, and
    // by characters if it has one per SNP. For 3 SNPs "a bc" has two tokens and four characters,
    // so neither fits and the line is kept whole.
    const struct {
        std::string name, line3, line4, cut3, cut4, err;
    } cases[] = {
        {"a token per SNP, after a label", "name rs1 rs2 rs3", "100 200 300", "name rs2 rs3",
         "200 300", ""},
        {"a character per SNP", "ABC", "xyz", "BC", "yz", ""},
        {"neither: copied, with a warning", "a bc", "1 2 3", "a bc", "2 3",
         "g.inp:3: --direct-input: 1 line holds neither one token nor one character per SNP; it is "
         "copied unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string inp =
            dir.write("g.inp", "1\n3\n" + c.line3 + "\n" + c.line4 + "\nPatient#A\nA ? C\n? C ?\n");
        const std::string cut = dir.file("cut.inp");
        const auto r = qtest::run(kStat, {"--direct-input", cut, sel, inp});
        // A header line that cannot be cut brings a warning and not a failure, so the status is 0
        // in each case.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(qtest::read_file(cut),
                  "1\n2\n" + c.cut3 + "\n" + c.cut4 + "\nPatient#A\n? C\nC ?\n");
        // A case without an expected warning demands an empty standard error, so a false warning
        // is caught too.
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Walks the decisions table and the combined file side by side: each row that says a pair was
// written must match the next two lines of the file, and nothing may be left over.
TEST(Decisions, WrittenColumnAgreesWithTheCombinedFile) {
    // The default rule and the cutoff rule, each in walk order and in file order.
    for (const std::vector<std::string>& rule : {std::vector<std::string>{}, {"-c", "0.5"}}) {
        for (bool file_order : {false, true}) {
            SCOPED_TRACE(std::to_string(rule.size()) +
                         (file_order ? " file order" : " walk order"));
            qtest::TempDir dir;
            const Generated g = generate(6, 500, 13);
            std::vector<std::string> args = rule;
            if (file_order) args.push_back("--file-order");
            // The tool takes its files by position: selection, genotypes, global pairs, direct
            // pairs and then the output.
            for (const auto& [name, text] : {std::pair{"sel", g.selection},
                                             {"g.inp", g.genotypes},
                                             {"gp", g.global},
                                             {"dp", g.direct}})
                args.push_back(dir.write(name, text));
            args.insert(args.end(),
                        {dir.file("out.txt"), "--decisions", dir.file("decisions.tsv")});
            const auto r = qtest::run(kMerge, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto decisions = rows_of(qtest::read_file(dir.file("decisions.tsv")));
            std::istringstream combined(qtest::read_file(dir.file("out.txt")));
            std::vector<std::string> order;
            std::string header, pair;
            std::size_t written = 0;
            for (std::size_t i = 1; i < decisions.size(); ++i) {
                const auto& d = decisions[i];
                // Recorded for rows without a pair too, because the order checked at the end is
                // that of the whole table.
                order.push_back(d[0]);
                // Column 5 is "written". For "none" the combined file has no lines, so nothing may
                // be read from it here or the two would lose step.
                if (d[5] == "none") continue;
                ++written;
                ASSERT_TRUE(std::getline(combined, header) && std::getline(combined, pair));
                EXPECT_EQ(header, "IND: Patient#" + d[0]);
                // The marker at the end of a pair line tells its run: (g) for global, (l) for
                // direct.
                EXPECT_NE(pair.find(d[5] == "global" ? "\t(g)" : "\t(l)"), std::string::npos)
                    << pair;
            }
            EXPECT_FALSE(std::getline(combined, header))
                << "nothing written that the table does not show";
            // Makes sure the loop compared a good number of pairs and did not pass on an almost
            // empty file.
            EXPECT_GT(written, 100u);
            if (file_order) {
                // The genotype file's order, each identifier once (duplicates refused).
                std::vector<std::string> expected;
                std::map<std::string, bool> seen;
                const std::regex id("Patient#(\\S+)");
                // Takes each identifier at its first place in the file; a later block under the
                // same one is refused by the tool and so has no row of its own.
                for (auto it = std::sregex_iterator(g.genotypes.begin(), g.genotypes.end(), id);
                     it != std::sregex_iterator(); ++it)
                    if (!seen[(*it)[1]]) {
                        seen[(*it)[1]] = true;
                        expected.push_back((*it)[1]);
                    }
                EXPECT_EQ(order, expected);
            }
        }
    }
}

// The table of --haplotype-counts, made again from the combined file itself: two haplotypes
// per pair line, from the run its marker names.
std::string haplotype_counts_of(const std::string& combined) {
    // Sorted by haplotype, which the stable sort below relies on for the order within equal
    // counts.
    std::map<std::string, std::pair<long, long>> counts;  // haplotype: global, direct
    long total = 0;
    std::istringstream in(combined);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("IND", 0) == 0) continue;
        // The line is haplotype, haplotype, probability with " , " between. In "AC , AG , 0.7" a
        // is 2 and b is 7, so the second haplotype is the 2 bytes from 5.
        const std::size_t a = line.find(" , ");
        const std::size_t b = line.find(" , ", a + 3);
        const bool global = line.find("\t(g)") != std::string::npos;
        EXPECT_TRUE(global || line.find("\t(l)") != std::string::npos) << line;
        // A pair of two equal haplotypes counts twice for that haplotype.
        for (const std::string& h : {line.substr(0, a), line.substr(a + 3, b - a - 3)}) {
            ++(global ? counts[h].first : counts[h].second);
            // Counts haplotypes and not lines, so the frequencies are shares of twice the number
            // of pairs.
            ++total;
        }
    }
    std::vector<std::pair<std::string, std::pair<long, long>>> rows(counts.begin(), counts.end());
    // Larger counts come first. Being stable, the sort leaves equal counts in the map's order, by
    // haplotype; a plain sort could mix them and the table would no longer match byte for byte.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
        return x.second.first + x.second.second > y.second.first + y.second.second;
    });
    std::string table = "haplotype\tcount\tfrequency\tfrom_global\tfrom_direct\n";
    for (const auto& [h, n] : rows) {
        char frequency[32];
        // Six significant digits, as in the tool's table: one in three is 0.333333.
        std::snprintf(frequency, sizeof frequency, "%.6g",
                      static_cast<double>(n.first + n.second) / static_cast<double>(total));
        table += h + "\t" + std::to_string(n.first + n.second) + "\t" + frequency + "\t" +
                 std::to_string(n.first) + "\t" + std::to_string(n.second) + "\n";
    }
    return table;
}

TEST(HaplotypeCounts, EqualTheHaplotypesOfTheCombinedFile) {
    // Short haplotypes, and over 16 bytes, read on several threads in several ranges; then
    // haplotypes that share their first word (or 16 bytes), where the ranges' bounds do too,
    // many of one count.
    for (const auto& [g, rules] :
         {std::pair{generate(11, 3000, 17),
                    std::vector<std::vector<std::string>>{{}, {"-c", "0.5"}}},
          std::pair{generate(12, 6000, 60), std::vector<std::vector<std::string>>{{}}},
          std::pair{generate(13, 6000, 36, 9), std::vector<std::vector<std::string>>{{}}},
          std::pair{generate(14, 6000, 60, 17), std::vector<std::vector<std::string>>{{}}}}) {
        for (const std::vector<std::string>& rule : rules) {
            for (const char* threads : {"1", "7"}) {
                SCOPED_TRACE((rule.empty() ? "default rule" : "-c 0.5") +
                             std::string(", threads ") + threads + ", SNPs " +
                             std::to_string(g.selected));
                qtest::TempDir dir;
                std::vector<std::string> args = rule;
                // The same data is counted with one thread and with seven. Each run is checked
                // against its own combined file, so splitting the work must neither lose nor
                // double a haplotype.
                args.insert(args.end(), {"--threads", threads});
                for (const auto& [name, text] : {std::pair{"sel", g.selection},
                                                 {"g.inp", g.genotypes},
                                                 {"gp", g.global},
                                                 {"dp", g.direct}})
                    args.push_back(dir.write(name, text));
                args.insert(args.end(),
                            {dir.file("out.txt"), "--haplotype-counts", dir.file("counts.tsv")});
                const auto r = qtest::run(kMerge, args);
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string counts = qtest::read_file(dir.file("counts.tsv"));
                EXPECT_EQ(counts, haplotype_counts_of(qtest::read_file(dir.file("out.txt"))));
                // Needs at least 100 haplotypes beside the header, so that the sort and the split
                // into ranges have something to work on.
                EXPECT_GT(rows_of(counts).size(), 100u);
            }
        }
    }
    // Haplotypes shared by many: the sort by count, then by haplotype, and both runs' columns.
    qtest::TempDir dir;
    const auto r = qtest::run_shell("cd '" + kExamples + "' && '" + kMerge +
                                    "' --haplotype-counts '" + dir.file("counts.tsv") +
                                    "' selection.txt genotypes.inp global_pairs.txt "
                                    "direct_pairs.txt '" +
                                    dir.file("out.txt") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Two checks on one table: against the counts made again from this run's combined file, and
    // below against the shipped table, which would catch an error common to both outputs.
    EXPECT_EQ(qtest::read_file(dir.file("counts.tsv")),
              haplotype_counts_of(qtest::read_file(dir.file("out.txt"))));
    EXPECT_EQ(qtest::read_file(dir.file("counts.tsv")),
              qtest::read_file(kExamples + "/expected/haplotype_counts.tsv"));
}

TEST(Decisions, ReasonsNameTheTestThatDecided) {
    qtest::TempDir dir;
    // Two of four SNPs are selected, so each individual has four local and four residual alleles
    // and a missing one adds 0.25 to its rate. C misses one residual allele and gets 0.25, E
    // misses three and gets 0.75.
    const std::string sel = dir.write("sel", "1 2\n");
    // Local, residual: A 0/0 -> global; B 0.25/0 -> global; C 0/0.5 -> direct; D 0.5/0 -> out;
    // E 0/0.75 -> out. Only A and C have pairs; B is written with an empty global pair.
    const std::string inp = dir.write("g.inp",
                                      "5\n4\nm\np\n"
                                      "Patient#A\nA C G T\nA C G T\n"
                                      "Patient#B\n? C G T\nA C G T\n"
                                      "Patient#C\nA C ? T\nA C G T\n"
                                      "Patient#D\n? ? G T\nA C G T\n"
                                      "Patient#E\nA C ? ?\nA C ? T\n");
    const std::string gp =
        dir.write("gp", "IND: Patient#A\nACGT , ACGT , 0.9\nIND: Patient#C\nACGT , ACGT , 0.3\n");
    const std::string dp =
        dir.write("dp", "IND: Patient#A\nAC , AC , 0.2\nIND: Patient#C\nAC , AC , 0.7\n");
    // The default rule looks at the rates: first the limits 0.4 and 0.6, which drop D and E, then
    // which rate is larger. The cutoff rule looks at the probabilities instead, so B, without
    // pairs and at 0, is written under the first and dropped under the second. C passes the cutoff
    // by its direct 0.7, as its global 0.3 is too low.
    const struct {
        std::vector<std::string> rule;
        std::string table;
    } cases[] = {
        {{},
         "A\t0\t0\t0.9\t0.2\tglobal\tlocal>=residual\nB\t0.25\t0\t0\t0\tglobal\tno_pair_global\n"
         "C\t0\t0.25\t0.3\t0.7\tdirect\tlocal<residual\nD\t0.5\t0\t0\t0\tnone\tlocal>0.4\n"
         "E\t0\t0.75\t0\t0\tnone\tresidual>0.6\n"},
        {{"-c", "0.5"},
         "A\t0\t0\t0.9\t0.2\tglobal\tglobal>=cutoff\nB\t0.25\t0\t0\t0\tnone\tbelow_cutoff\n"
         "C\t0\t0.25\t0.3\t0.7\tdirect\tdirect>=cutoff\nD\t0.5\t0\t0\t0\tnone\tbelow_cutoff\n"
         "E\t0\t0.75\t0\t0\tnone\tbelow_cutoff\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.rule;
        // "-" sends the decisions to standard output, apart from the combined file, and the file
        // order fixes the rows as A to E.
        args.insert(args.end(),
                    {"--file-order", "--decisions", "-", sel, inp, gp, dp, dir.file("out")});
        const auto r = qtest::run(kMerge, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            r.out,
            "id\trate_local\trate_residual\tprob_global\tprob_direct\twritten\treason\n" + c.table);
    }
}

// One bad token in the selection is enough for --strict to refuse the run, and then the output
// files must keep what they held before.
TEST(ReportFiles, FailedOrStrictRunsWriteNone) {
    qtest::TempDir dir;
    const std::string sel = dir.write("sel.txt", "1 rs2\n");  // a token that is not a number
    const std::string inp = qtest::read_file(kExamples + "/genotypes.inp");
    const std::string geno = dir.write("g.inp", inp);
    // In the order of the options listed in the lambda below, which pairs them by position.
    const std::vector<std::string> outputs = {"snp.tsv", "r.json", "r.html", "cut.inp", "ind.tsv"};
    // Puts the given options first, then each output option with its file, and the two inputs
    // last.
    auto args = [&](std::vector<std::string> head) {
        std::size_t k = 0;
        for (const char* o :
             {"--per-snp", "--json", "--html", "--direct-input", "--per-individual"}) {
            head.push_back(o);
            head.push_back(dir.file(outputs[k++]));
        }
        head.insert(head.end(), {sel, geno});
        return head;
    };
    // Known content in each output beforehand shows afterwards whether a file was replaced or left
    // alone.
    for (const std::string& o : outputs) qtest::write_file(dir.file(o), "earlier\n");
    auto r = qtest::run(kStat, args({"--strict"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "no report under --strict";
    for (const std::string& o : outputs) EXPECT_EQ(qtest::read_file(dir.file(o)), "earlier\n") << o;
    // Without --strict, every file is written, and compressed where its name says so.
    r = qtest::run(kStat, args({}));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& o : outputs) EXPECT_NE(qtest::read_file(dir.file(o)), "earlier\n") << o;
    // The five outputs and the two inputs, seven files in all; anything more would be a leftover
    // of the writing.
    EXPECT_EQ(qtest::list_dir(dir.path()).size(), outputs.size() + 2)
        << "no temporary file is left";
}

TEST(ReportFiles, TheShippedExampleOutputs) {
    qtest::TempDir dir;
    const std::string sel = kExamples + "/selection.txt", inp = kExamples + "/genotypes.inp";
    const std::string gp = kExamples + "/global_pairs.txt", dp = kExamples + "/direct_pairs.txt";
    // One file per output: a genotype file written by --direct-input is not replaced by another
    // output without --force.
    const std::string out = dir.file("out");
    // In each case the output path is the second argument, because the comparison below reads
    // args[1]. The merge runs send their combined file to /dev/null, as it is not what is compared
    // here.
    const struct {
        std::string expected, program;
        std::vector<std::string> args;
    } cases[] = {
        {"per_individual.tsv", kStat, {"--per-individual", out + "1", sel, inp}},
        {"per_snp.tsv", kStat, {"--per-snp", out + "2", sel, inp}},
        {"direct_input.inp", kStat, {"--direct-input", out + "3", sel, inp}},
        {"decisions.tsv", kMerge, {"--decisions", out + "4", sel, inp, gp, dp, "/dev/null"}},
        {"haplotype_counts.tsv",
         kMerge,
         {"--haplotype-counts", out + "5", sel, inp, gp, dp, "/dev/null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto r = qtest::run(c.program, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(c.args[1]),
                  qtest::read_file(kExamples + "/expected/" + c.expected));
    }
    // The JSON names its inputs as given: run from the examples folder, as the file was made.
    const auto r = qtest::run_shell("cd '" + kExamples + "' && '" + kStat + "' --json '" + out +
                                    "' selection.txt genotypes.inp");
    EXPECT_EQ(r.status, 0) << r.err;
    // The bare name out is still free at this point, the runs above having added a digit to it, so
    // the JSON goes to a new file.
    EXPECT_EQ(qtest::read_file(out), qtest::read_file(kExamples + "/expected/report.json"));
}

TEST(ReportFiles, CompressedInputsAndOutputsThroughTheRealTools) {
    REQUIRE_TOOL(zstd, "zstd", "zstd", nullptr);
    REQUIRE_TOOL(bgzip, "bgzip", "tabix", nullptr);
    REQUIRE_TOOL(xz, "xz", "xz-utils", nullptr);
    qtest::TempDir dir;
    const std::string combined = qtest::read_file(kExamples + "/expected/combined_default.txt");
    // Filled in the tool's argument order: 0 selection, 1 genotypes, 2 global pairs, 3 direct
    // pairs.
    std::vector<std::string> inputs;
    for (const char* f : {"selection.txt", "genotypes.inp", "global_pairs.txt", "direct_pairs.txt"})
        inputs.push_back(dir.write(f, qtest::read_file(kExamples + "/" + f)));
    // Inputs compressed by zstd, in two frames for the genotype file.
    auto r = qtest::run_shell("cd '" + dir.path() + "' && '" + zstd +
                              "' -q global_pairs.txt && head -c 300 genotypes.inp | '" + zstd +
                              "' -q > g.zst && tail -c +301 genotypes.inp | '" + zstd +
                              "' -q >> g.zst && '" + xz + "' -k direct_pairs.txt");
    // By now g.zst holds the genotype file in two frames, split after byte 300 wherever that falls
    // in a line, so the reader has to join a line across frames. The plain files are still there
    // and are used again below: zstd keeps its source by default, xz does so because of -k.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir.file("combined.txt.gz");
    // Mixes plain and zstd inputs in one run. The compression of the output follows from its .gz
    // name; no option asks for it.
    r = qtest::run(
        kMerge, {inputs[0], dir.file("g.zst"), dir.file("global_pairs.txt.zst"), inputs[3], out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Written as BGZF: bgzip reads and indexes it, any gzip reader reads it.
    r = qtest::run(bgzip, {"-d", "-c", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // The unpacked output must equal the shipped default result, so neither the packed inputs nor
    // the packed output changes a byte.
    EXPECT_EQ(r.out, combined);
    // Building the index makes bgzip walk the file block by block, which an ordinary gzip stream
    // would not allow.
    EXPECT_EQ(qtest::run(bgzip, {"-r", out}).status, 0) << "a valid BGZF index";
    r = qtest::run_shell("zcat '" + out + "'");
    EXPECT_EQ(r.out, combined);
    // .zst outputs, decoded by the zstd tool.
    r = qtest::run(kStat, {"--per-snp", dir.file("snps.tsv.zst"), inputs[0], dir.file("g.zst")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = qtest::run(zstd, {"-d", "-c", dir.file("snps.tsv.zst")});
    // The genotypes again come from the two-frame file, so this covers a zstd input and a zstd
    // output in one run.
    EXPECT_EQ(r.out, qtest::read_file(kExamples + "/expected/per_snp.tsv"));
    // xz is refused, naming the file, and no output is written.
    r = qtest::run(kMerge, {inputs[0], inputs[1], inputs[2], dir.file("direct_pairs.txt.xz"),
                            dir.file("new.txt")});
    // The refused file is the last input, so the three before it are valid and the status can be
    // due to the xz file alone.
    EXPECT_EQ(r.status, 2);
    // Compared whole, so it also proves that nothing else, such as a second error about the same
    // file, is printed.
    EXPECT_EQ(r.err, "quelmarmerge: " + dir.file("direct_pairs.txt.xz") +
                         ": xz-compressed input is not supported; decompress it or compress it "
                         "with gzip or zstd\n");
    EXPECT_FALSE(qtest::exists(dir.file("new.txt")));
}

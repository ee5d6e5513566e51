/*
 * Runs the line reader, the selection and count parsers and the genotype scan on small and random
 * texts, and compares what they give with literal tables or with slower counts made here. Texts
 * reach a LineReader from memory or through a temporary file, often at several block sizes,
 * because results must not depend on where a read ends. From there read_counts takes the two
 * header counts, read_selection needs the SNP count among them, and read_individuals needs both in
 * the Dataset before it reports blocks to a callback. Generators have fixed seeds, so a failing
 * round comes back on the next run.
 */
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "genotype_file.hpp"
#include "genotype_input.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "selection_list.hpp"
#include "test_util.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <cmath>
#include <string>
#include <vector>

using namespace quelmar;

namespace {

// Drains the reader from where it stands to its end. Each view is copied into a string before the
// next call, so the result does not depend on how long a view stays valid.
std::vector<std::string> lines_of(LineReader& r) {
    std::vector<std::string> v;
    std::string_view l;
    while (r.next(l)) v.emplace_back(l);
    return v;
}

}  // namespace

// Reads each text from a file at three block sizes and once from memory; the four results must be
// the same lines.
TEST(LineReader, LinesWholeAcrossBlocksAndEnds) {
    qtest::TempDir dir;
    // 100000 bytes span 6250 blocks of 16 and 100 blocks of 1000, yet fit in a single block of 1
    // << 18 (262144), so the line is met both in pieces and whole.
    const std::string long_line(100000, 'x');
    // LF ends a line and is not part of it. A last line without LF still counts, while a final LF
    // opens no further line: "a\n\nb\n" gives three lines, not four. A CR before LF stays in the
    // line, for the callers to deal with. The explicit lengths 5 and 3 keep the bytes after NUL,
    // where a plain C string would stop.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
        {"a\rb\r", {"a\rb\r"}},  // CR alone ends no line
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
        {"12\n" + long_line + "\nend", {"12", long_line, "end"}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("f", c.text);
        for (std::size_t block : {16u, 1000u, 1u << 18}) {
            LineReader file(path, block);
            EXPECT_EQ(lines_of(file), c.lines) << "block " << block;
        }
        // A string as second argument is the content itself and the first is then just a name;
        // with a number there, the first argument is a path to open.
        LineReader mem("mem", c.text);
        EXPECT_EQ(lines_of(mem), c.lines);
    }
}

TEST(LineReader, CompressedInputsReadAsTheirText) {
    qtest::TempDir dir;
    // Longer than the larger block used below (262144 bytes), so even there the unpacked line does
    // not fit in one block.
    const std::string long_line(300000, 'x');
    // The last two texts start with 1f, the first byte of the gzip magic 1f 8b, but lack the
    // second. They have to pass as ordinary text, both plain and after unpacking.
    const std::vector<std::string> texts = {"",
                                            "\n",
                                            "a\nb",
                                            "a\r\nb\r\n",
                                            std::string("a\0b\nc", 5),
                                            "12\n" + long_line + "\nend\n",
                                            "\x1f",
                                            "\x1f\x8a plain\n"};
    for (const std::string& text : texts) {
        // The expected lines come from the same reader on the unpacked text, so a difference below
        // points at the decompression and not at the splitting into lines.
        const std::vector<std::string> want = [&] {
            LineReader plain("plain", text);
            return lines_of(plain);
        }();
        // One member; several (bgzip writes many), with an empty one among them.
        const std::size_t half = text.size() / 2;
        // For a one-byte text half is 0, so the first member is empty as well and two empty
        // members precede the one with content. The reader must go on past an empty member instead
        // of taking it for the end.
        const std::vector<std::string> forms = {
            qtest::gzip(text),
            qtest::gzip(text.substr(0, half)) + qtest::gzip("") + qtest::gzip(text.substr(half))};
        for (const std::string& packed : forms) {
            const std::string path = dir.write("f.gz", packed);
            // A gzip member has a 10-byte header and an 8-byte trailer, so not even an empty one
            // fits in a block of 16.
            for (std::size_t block : {16u, 1u << 18}) {
                LineReader file(path, block);
                EXPECT_EQ(lines_of(file), want) << text.size() << " bytes, block " << block;
            }
            LineReader mem("mem", packed);
            EXPECT_EQ(lines_of(mem), want);
        }
    }
    // The two bytes of the magic alone do not make a compressed file of plain text.
    LineReader lone("lone", "\x1f");
    EXPECT_EQ(lines_of(lone), std::vector<std::string>{"\x1f"});
}

// Damages one good gzip stream in five ways and reads each from a file and from memory. The error
// must come as an InputError that names the input and the kind of damage.
TEST(LineReader, DamagedCompressedInputsAreErrors) {
    qtest::TempDir dir;
    std::string text;
    // The running number keeps the text from packing down to almost nothing, so the middle of the
    // packed bytes, used below, lies well inside the compressed data.
    for (int i = 0; i < 20000; ++i)
        text += "IND: Patient#" + std::to_string(i) + "\nACGT , TGCA , 0.5\n";
    const std::string packed = qtest::gzip(text);
    std::string corrupt = packed;
    // Flips four bits of one byte and leaves the length alone, so the stream is damaged without
    // being short.
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string bad_check = packed;
    // The trailer's 8 bytes are the CRC and then the length, four each, so the sixth byte from the
    // end is the third of the CRC. Cutting 3 bytes, as a case below does, leaves the CRC whole and
    // the length incomplete.
    bad_check[bad_check.size() - 6] ^= 0x01;  // the CRC of the trailer
    const struct {
        std::string name, bytes, message;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() / 2), "truncated compressed data"},
        {"truncated in the trailer", packed.substr(0, packed.size() - 3),
         "truncated compressed data"},
        {"corrupt", corrupt, "corrupt compressed data"},
        {"wrong check", bad_check, "corrupt compressed data"},
        {"trailing junk", packed + "junk\n", "data follows the end of the compressed stream"},
    };
    for (const auto& c : cases) {
        for (const bool in_memory : {false, true}) {
            try {
                // Built inside the try, because an error may come at construction as well as at a
                // later line.
                std::unique_ptr<LineReader> r =
                    in_memory ? std::make_unique<LineReader>("f.gz", c.bytes)
                              : std::make_unique<LineReader>(dir.write("f.gz", c.bytes));
                std::string_view line;
                // Reads to the end, since a wrong check value or trailing bytes show up only once
                // the data before them has been read.
                while (r->next(line)) {
                }
                ADD_FAILURE() << c.name << ": no error";
            } catch (const InputError& e) {
                // Searched for instead of compared whole: the file's error carries the temporary
                // directory before f.gz, the one from memory just the name.
                EXPECT_NE(std::string(e.what()).find("f.gz"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                    << c.name << ": " << e.what();
            }
        }
    }
}

// The whole message is compared: the path as given, a colon and the system's own text for the
// error.
TEST(LineReader, UnreadableFilesNameTheReason) {
    qtest::TempDir dir;
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing"), dir.file("missing") + ": No such file or directory"},
        {dir.path(), dir.path() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            // Opening and the first read are both inside the try. On Linux a directory can be
            // opened for reading and it is the read that fails, while a missing file fails at the
            // opening.
            LineReader r(c.path);
            std::string_view l;
            r.next(l);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A format is told by the first bytes: looking at them leaves every byte to the lines, whatever
// the reads' size, the text's length and its compression.
TEST(LineReader, PeekingLeavesEveryByteToTheLines) {
    qtest::TempDir dir;
    // 221 bytes, so a peek of 1000 asks for more than there is, and with reads of 16 bytes a long
    // peek needs several of them.
    const std::string text = "3\n5\n" + std::string(200, 'x') + "\nPatient#a\nA ? C\n";
    for (const std::string& t : {std::string(), std::string("ab"), text})
        for (const bool gzipped : {false, true})
            for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
                SCOPED_TRACE(std::to_string(t.size()) + " bytes, peek " + std::to_string(n) +
                             (gzipped ? ", gzip" : ""));
                const std::string stored = gzipped ? qtest::gzip(t) : t;
                const std::string path = dir.write("in", stored);
                // The expected lines come from the unpacked text through a reader that has not
                // been peeked into.
                LineReader expected("in", t);
                const std::vector<std::string> lines = lines_of(expected);
                // From memory, from a file in reads of 16 bytes, and in the default reads.
                std::unique_ptr<LineReader> readers[] = {std::make_unique<LineReader>("in", stored),
                                                         std::make_unique<LineReader>(path, 16),
                                                         std::make_unique<LineReader>(path)};
                for (const std::unique_ptr<LineReader>& r : readers) {
                    const std::string_view first = r->peek(n);
                    // A peek may give more than was asked, and less only when the text itself is
                    // shorter: 5 bytes asked of "ab" need give just 2.
                    EXPECT_GE(first.size(), std::min(n, t.size()));
                    EXPECT_EQ(first, std::string_view(t).substr(0, first.size()));
                    // Peeking must not move the position, or errors and later reads that count
                    // from it would be off.
                    EXPECT_EQ(r->offset(), 0u);
                    EXPECT_EQ(lines_of(*r), lines);
                }
            }
}

// The genotype input's format comes from its content: the name says nothing, and a compressed
// file reads as its text.
TEST(GenotypeInput, FormatFromTheContentNotTheName) {
    qtest::TempDir dir;
    // With SNPs 1 and 3 selected, Patient#a misses SNP 1 once (local 1) and SNP 2 twice (residual
    // 2); Patient#b misses SNP 3 once (local 1) and SNP 2 never. That gives the expected "a 1 2"
    // and "b 1 0".
    const std::string text =
        "2\n3\nP 1 2 3\nSSS\nPatient#a\nA ? C\n? ? C\nPatient#b\nA C G\nA C ?\n";
    SnpSelection selection;
    // The indices are 0-based here, unlike the 1-based numbers of a selection file.
    selection.assign({0, 2});
    for (const auto& [name, stored] :
         {std::pair{"g.inp", text}, std::pair{"g.vcf", text}, std::pair{"g.bed", text},
          std::pair{"g.bcf", text}, std::pair{"g.inp", qtest::gzip(text)},
          std::pair{"g.txt.zst", text}}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<GenotypeReader> in = open_genotypes(dir.write(name, stored));
        // The counts are there as soon as the input is open, before any individual is read.
        ASSERT_EQ(in->counts().declared_individuals, 2);
        ASSERT_EQ(in->counts().snps, 3);
        Dataset d;
        // Counts and selection go into the dataset first: the selection reaches read_individuals
        // by no other way, and it decides which missing alleles are local.
        d.counts = in->counts();
        d.selection = selection;
        std::string seen;
        ReadExtras extras;
        extras.added = [&](std::string_view id, const MissingCounts& m, const MissingRates&) {
            seen += std::string(id) + " " + std::to_string(m.local) + " " +
                    std::to_string(m.residual) + "\n";
        };
        read_individuals(*in, d, extras);
        EXPECT_EQ(seen, "a 1 2\nb 1 0\n");
    }
    // Per SNP, with the alleles: only the columns the rates count, rows as far as they reach, a
    // refused duplicate told of nobody.
    {
        // Irregular on purpose: empty header lines, CRLF in the first block, a row short of an
        // allele, a row with a fourth allele for three SNPs, a row of one allele, and a second
        // block for Patient#a.
        const std::string odd =
            "3\n3\n\n\nPatient#a\r\nA ? C\r\n? ?\r\nPatient#b\nA C G T\n"
            "A\nPatient#a\nG G G\nG G G\n";
        const std::unique_ptr<GenotypeReader> in = open_genotypes(dir.write("odd", odd));
        Dataset d;
        d.counts = in->counts();
        d.selection = selection;
        std::string seen;
        ReadExtras extras;
        extras.with_alleles = true;
        extras.snps_added = [&](const PerSnpRecord& r) {
            seen += r.alleles;
            seen += " at";
            for (const std::uint32_t i : r.missing_at) (seen += ' ') += std::to_string(i);
            seen += " reach";
            for (const std::uint32_t k : r.row_reach) (seen += ' ') += std::to_string(k);
            seen += '\n';
        };
        // The capture keeps what is printed about the duplicate out of the test's own output.
        qtest::capture([&] { read_individuals(*in, d, extras); });
        EXPECT_EQ(seen, "A?C?? at 1 0 1 reach 3 2\nACGA at reach 3 1\n");
    }
    // Under either name the VCF header line is read as the line of the individuals' number and
    // refused there.
    for (const char* name : {"bad.inp", "bad.vcf"}) {
        SCOPED_TRACE(name);
        try {
            open_genotypes(dir.write(name, "##fileformat=VCFv4.2\n"));
            ADD_FAILURE() << "opened";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("expected the number of individuals"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(SelectionList, LineForms) {
    // Blanks, tabs, commas and CR separate tokens, and empty tokens vanish. A token gives its
    // leading number, so "4abc" is 4 and "x" is 0, which is out of range. Numbers are reduced to
    // 32 bits: 99999999999 less 23 times 4294967296 is 1215752191. The selected indices come out
    // ascending and without repeats.
    const struct {
        std::string line;
        // The highest number the selection may name; a number above it, or below 1, is reported
        // and not selected.
        int snps;
        std::vector<std::int64_t> selected;  // 0-based
        std::string stdout_text;
    } cases[] = {
        {"2,5\n", 6, {1, 4}, ""},
        {"3 7\n", 6, {2}, "SNPs 7 out of range\n"},
        {"2 2\n", 6, {1}, ""},
        {"", 6, {}, ""},
        {"\n", 6, {}, ""},
        {" ,\t2,,\r\n", 6, {1}, ""},
        {"+3 x 4abc -1\n", 6, {2, 3}, "SNPs 0 out of range\nSNPs -1 out of range\n"},
        {"0 6 1\n", 6, {0, 5}, "SNPs 0 out of range\n"},
        {"150 101 3", 200, {2, 100, 149}, ""},
        {"99999999999 5", 10, {4}, "SNPs 1215752191 out of range\n"},
        {"1999999999", 2000000000, {1999999998}, ""},
    };
    for (const auto& c : cases) {
        SnpSelection tab;
        LineReader in("sel", c.line);
        // The report of numbers out of range goes to standard output, so the call runs under
        // capture while tab is filled by reference.
        const qtest::Captured printed = qtest::capture([&] { tab = read_selection(in, c.snps); });
        EXPECT_EQ(printed.out, c.stdout_text) << c.line;
        EXPECT_EQ(tab.count(), static_cast<std::int64_t>(c.selected.size())) << c.line;
        EXPECT_EQ(tab.indices(), c.selected) << c.line;
        // Capped at 300, or the case of two billion SNPs would test each index; the selected ones
        // beyond the cap are checked just below.
        for (std::int64_t i = 0; i < std::min<std::int64_t>(c.snps, 300); ++i)
            EXPECT_EQ(tab.selected(i), std::count(c.selected.begin(), c.selected.end(), i) == 1)
                << c.line << " snp index " << i;
        for (std::int64_t i : c.selected) EXPECT_TRUE(tab.selected(i));
        // Dense flags cost memory in proportion to the list: the selected columns, which
        // exist exactly beside them (two columns per flag and 32 zero bytes), show their size.
        EXPECT_LE((tab.columns().size() - 32) / 2,
                  SnpSelection::kDenseLimit + 64 * tab.indices().size());
    }
}

TEST(SelectionList, WarnsOfDuplicatesAndIgnoredLines) {
    const struct {
        std::string text;
        std::string warning;  // expected in standard error, empty: none
    } cases[] = {
        {"2 2 3\n", "sel:1: 1 SNP is listed more than once (the first: 2); it counts once"},
        {"2\n3\n4\n", "sel:2: only the first line is read; 2 further non-blank lines are ignored"},
        {"2 3\n\n  \t\n", ""},
    };
    for (const auto& c : cases) {
        LineReader in("sel", c.text);
        const std::string err = qtest::capture([&] { read_selection(in, 6); }).err;
        // Without an expected warning the whole of standard error must be empty; otherwise the
        // text need only occur in it.
        if (c.warning.empty())
            EXPECT_EQ(err, "") << c.text;
        else
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    }
}

TEST(DatasetCounts, FirstTwoLines) {
    const struct {
        std::string text;
        int patients, snps;
        std::string error;  // empty: valid
    } cases[] = {
        {"2\n10\n", 2, 10, ""},
        {"  +3 individuals\n\t7\r\n", 3, 7, ""},
        {"0\n0\n", 0, 0, ""},
        {"2147483647\n2000000000\n", 2147483647, 2000000000, ""},
        {"", 0, 0, "g: fewer than two lines"},
        {"5\n", 0, 0, "g: fewer than two lines"},
        {"x\n5\n", 0, 0, "g:1: expected the number of individuals"},
        {"5\n-4\n", 0, 0, "g:2: expected the number of SNPs"},
        {"5\n\n", 0, 0, "g:2: expected the number of SNPs"},
        {"2147483648\n5\n", 0, 0, "g:1: the number of individuals is too large"},
    };
    for (const auto& c : cases) {
        LineReader in("g", c.text);
        try {
            const DatasetCounts counts = read_counts(in);
            EXPECT_TRUE(c.error.empty()) << c.text;
            EXPECT_EQ(counts.declared_individuals, c.patients);
            EXPECT_EQ(counts.snps, c.snps);
        } catch (const InputError& e) {
            EXPECT_FALSE(c.error.empty()) << c.text << ": " << e.what();
            // rfind with position 0 can match at the start alone, so this is a test for a prefix;
            // the message may go on after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

TEST(GenotypeScan, CountsMissingAllelesByColumn) {
    const struct {
        std::string line;
        std::int64_t local, residual;
    } cases[] = {
        {"A ? G ?", 1, 1},     {"? T G A", 1, 0}, {"??????", 2, 1},  // odd columns carry no allele
        {"? ?", 2, 0},          // a short line counts the columns it has
        {"A C G T ? ?", 0, 0},  // columns past the declared SNPs count for nothing
        {"?", 1, 0},           {"", 0, 0},
    };
    SnpSelection tab;
    tab.assign({0, 1});
    for (const auto& c : cases) {
        MissingCounts m;
        count_missing(c.line, tab, 4, m);
        EXPECT_EQ(m.local, c.local) << c.line;
        EXPECT_EQ(m.residual, c.residual) << c.line;
    }
}

TEST(GenotypeScan, CountsMatchAColumnByColumnCountOnRandomLines) {
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        // Now and then lines of thousands of columns, mostly missing, so that per-column
        // tallies pass 255 blocks.
        const bool long_line = round % 10 == 0;
        const int snps = 1 + static_cast<int>(rng() % (long_line ? 3000 : 40));
        std::vector<std::int64_t> picked;
        for (int i = 0; i < snps; ++i)
            if (rng() % 3 == 0) picked.push_back(i);
        // The added index lies far past the columns of any line here (at most 3000 SNPs), so it
        // changes how the selection is stored and not the expected counts.
        if (round % 4 == 0) picked.push_back(std::int64_t{1} << 30);  // sparse: no dense flags
        SnpSelection tab;
        tab.assign(picked);
        std::string line;
        const int len = static_cast<int>(rng() % (long_line ? 6500 : 90));
        // In long lines seven bytes in eight are '?' outright; the others, and those of short
        // lines, are drawn from nine characters of which three are '?'.
        for (int i = 0; i < len; ++i) line += long_line && rng() % 8 ? '?' : "??? ACGTP"[rng() % 9];
        std::int64_t want_l = 0, want_g = 0;
        // The last allele of a row is at column 2 * snps - 2, so 4 SNPs give columns 0, 2, 4 and
        // 6; the end of the line may come sooner, and later columns are left out.
        for (std::size_t col = 0; col < line.size() && col < 2 * std::size_t(snps) - 1; col += 2)
            if (line[col] == '?') ++(tab.selected(std::int64_t(col / 2)) ? want_l : want_g);
        MissingCounts m;
        count_missing(line, tab, snps, m);
        ASSERT_EQ(m.local, want_l) << line << " / " << snps;
        ASSERT_EQ(m.residual, want_g) << line << " / " << snps;
    }
}

// Follows whole files from text to rates, including rows before the first identifier, text around
// the marker and a marker with nothing after it.
TEST(GenotypeScan, BlocksToRates) {
    std::unique_ptr<Dataset> l;
    const std::string err =
        qtest::capture([&] {
            l = qtest::load("1 2\n",
                            "3\n4\nheader\nheader\n"
                            "? ? ? ?\n"  // before any identifier: nobody's
                            "Patient#a\nA ? G ?\n? T G A\n"
                            "#Patient#b\n"
                            "Patient#\n? ? ? ?\n"  // no identifier: ignored lines
                            "x Patient#c\tjunk\n? ? ? ?\n? ? ? ?\n? ? ? ?");
        }).err;
    EXPECT_NE(err.find("genotypes.inp:10: 1 identifier line has no identifier after \"Patient#\""),
              std::string::npos)
        << err;
    EXPECT_EQ(l->identifier_blocks, 3);
    // A rate divides by two alleles per SNP however many rows there are. With 2 selected of 4
    // SNPs, a misses 2 of 4 local and 1 of 4 residual alleles; b has no rows and gets 0; c has
    // three rows of '?', so 6 / 4 = 1.5.
    const struct {
        const char* id;
        double local, residual;
    } expect[] = {{"a", 0.5, 0.25}, {"b", 0, 0}, {"c", 1.5, 1.5}};
    for (const auto& e : expect) {
        const IndividualRecord* p = l->individuals.find(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_DOUBLE_EQ(p->rates.local, e.local) << e.id;
        EXPECT_DOUBLE_EQ(p->rates.residual, e.residual) << e.id;
    }
    EXPECT_EQ(l->individuals.find("x Patient"), nullptr);
    EXPECT_EQ(qtest::walk_ids(l->individuals).size(), 3u);
}

TEST(GenotypeScan, IdentifierLinesAsLongAsGenotypeLines) {
    // An identifier line spanning whole 16-column blocks, its marker at any column.
    for (const std::string lead : {"", "x ", "0123456789abcdef ", "0123456789abcdefghij "}) {
        // The lead's first character is repeated in the identifier, so a reader that took bytes
        // from the wrong end of the line would yield another name.
        const std::string inp = "2\n12\nh\nh\n" + lead + "Patient#long-identifier-" +
                                lead.substr(0, 1) +
                                "\n? ? ? ? ? ? ? ? ? ? ? A\nA A A A A A A A A A A A\n"
                                "Patient#2\n? A A A A A A A A A A A\nA A A A A A A A A A A A\n";
        const auto l = qtest::load("1 2", inp);
        EXPECT_EQ(l->identifier_blocks, 2) << lead;
        const IndividualRecord* p = l->individuals.find("long-identifier-" + lead.substr(0, 1));
        ASSERT_NE(p, nullptr) << lead;
        EXPECT_EQ(p->rates.local, 0.5) << lead;
        // The first row misses SNPs 1 to 11: two of them are selected, 2 / 4 = 0.5, and nine are
        // not, 9 / 20 = 0.45.
        EXPECT_EQ(p->rates.residual, 0.45) << lead;
    }
}

// With no SNP on one side the rate is 0 / 0, which is not a number, while the other side keeps its
// 1 missing allele of 4.
TEST(GenotypeScan, EmptyOrFullSelectionGivesNotANumber) {
    const std::string inp = "1\n2\nh\nh\nPatient#1\nA ?\nA A\n";
    auto l = qtest::load("", inp);
    ASSERT_NE(l->individuals.find("1"), nullptr);
    EXPECT_TRUE(std::isnan(l->individuals.find("1")->rates.local));
    EXPECT_EQ(l->individuals.find("1")->rates.residual, 0.25);
    l = qtest::load("1 2", inp);
    ASSERT_NE(l->individuals.find("1"), nullptr);
    EXPECT_TRUE(std::isnan(l->individuals.find("1")->rates.residual));
    EXPECT_EQ(l->individuals.find("1")->rates.local, 0.25);
}

TEST(GenotypeScan, DuplicateBlockKeepsTheFirst) {
    std::unique_ptr<Dataset> l;
    const std::string out =
        qtest::capture([&] {
            l = qtest::load("1", "2\n2\nh\nh\nPatient#7\n? A\nA A\nPatient#7\n? ?\n? ?\n");
        }).out;
    EXPECT_EQ(out, "Error redondant subjects 7\n");
    ASSERT_NE(l->individuals.find("7"), nullptr);
    // The first block alone gives 1 missing of 2 alleles. Had the second been added, this would be
    // 3 / 2.
    EXPECT_EQ(l->individuals.find("7")->rates.local, 0.5);
    EXPECT_EQ(l->individuals.find("7")->rates.residual, 0);
}

TEST(GenotypeScan, LongLinesAndHugeDeclaredCountsCostTheirLength) {
    // 3000 SNPs on one line of 6000 columns, far above any fixed buffer, read whole.
    std::string row;
    // Every third SNP from the first is missing, 1000 a row. SNP 1 is the single selected one
    // among them, which leaves 999 residual in each of two rows, 1998 in all.
    for (int i = 0; i < 3000; ++i) row += (i % 3 == 0 ? "? " : "A ");
    auto l = qtest::load("1 2 3000", "1\n3000\nh\nh\nPatient#long\n" + row + "\n" + row + "\n");
    const IndividualRecord* p = l->individuals.find("long");
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->rates.local, 2.0 / 6);  // SNP 1 missing twice of 3 selected x 2
    EXPECT_DOUBLE_EQ(p->rates.residual, 1998.0 / (2997 * 2));
    // A declared count of two billion SNPs with short lines reserves nothing for it: no dense
    // flags, and no selected columns beyond the 32 zero bytes.
    l = qtest::load("1999999999", "1\n2000000000\nh\nh\nPatient#x\n? ? A\n");
    EXPECT_FALSE(l->selection.dense());
    EXPECT_EQ(l->selection.columns().size(), 32u);
    ASSERT_NE(l->individuals.find("x"), nullptr);
    EXPECT_DOUBLE_EQ(l->individuals.find("x")->rates.residual, 2.0 / (1999999999.0 * 2));
}

namespace {

struct Counted {
    std::string id;
    std::int64_t local, residual;
    // Lets two vectors be compared whole, so order matters as well as the values.
    bool operator==(const Counted&) const = default;
};

// The genotype scan in its plainest form: getline, the column rule, a search for "Patient#"
// and the second token before '#' and line ends.
std::vector<Counted> scan_reference(const std::string& text, const SnpSelection& tab, int snps) {
    std::vector<Counted> out;
    // Identifiers already reported; a later block under one of them is dropped when it closes.
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string line, id;
    bool open = false;
    std::int64_t l = 0, g = 0;
    // Called at each identifier line and once after the last line, since a block has no end mark
    // of its own. The test of open comes first, so a block without identifier never enters seen.
    auto close = [&] {
        if (open && seen.insert(id).second) out.push_back({id, l, g});
    };
    // Skips the two counts and the two header lines, or fewer if the text ends sooner.
    for (int n = 0; n < 4 && std::getline(in, line); ++n) {
    }
    while (std::getline(in, line)) {
        if (line.find("Patient#") != std::string::npos) {
            close();
            // a starts the first token, b ends it and c starts the second. Blanks do not separate:
            // in "x Patient#3" the first token is "x Patient", b is 9, c is 10 and the identifier
            // is "3".
            const std::size_t a = line.find_first_not_of("#\r\t");
            const std::size_t b = a == std::string::npos ? a : line.find_first_of("#\r\t", a);
            const std::size_t c = b == std::string::npos ? b : line.find_first_not_of("#\r\t", b);
            open = c != std::string::npos;
            // Without a delimiter after the identifier the length is huge, and substr cuts it at
            // the end of the line.
            if (open) id = line.substr(c, line.find_first_of("#\r\t", c) - c);
            // Reset even when the line has no identifier, so that no count carries over into the
            // next block.
            l = g = 0;
            continue;
        }
        if (!open) continue;
        for (std::size_t col = 0; col < line.size() && col + 1 < 2 * std::size_t(snps); col += 2)
            if (line[col] == '?') ++(tab.selected(std::int64_t(col / 2)) ? l : g);
    }
    close();
    return out;
}

}  // namespace

TEST(GenotypeScan, AgreesWithLineByLineReadingOnRandomFiles) {
    const qtest::TempDir dir;
    const std::string file = dir.path() + "/genotypes.inp";
    std::mt19937 rng(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        const int snps = 1 + static_cast<int>(pick(round % 5 == 0 ? 300 : 30));
        // The declared 3 individuals need not match the blocks that follow: up to 13 lines may
        // hold up to six different identifiers.
        std::string text = "3\n" + std::to_string(snps) + "\nh\nh\n";
        const int lines = static_cast<int>(pick(14));
        for (int n = 0; n < lines; ++n) {
            if (pick(3) == 0) {
                text += (pick(4) == 0 ? "x Patient#" : "Patient#") + std::to_string(pick(6));
                if (pick(4) == 0) text += pick(2) ? "\r" : "#tail";
            } else {
                // Half the lines are one row long or a byte off, as in most files, and
                // most of those hold only alleles, blanks and '?'.
                const std::size_t row = 2 * static_cast<std::size_t>(snps) - 1;
                const bool row_like = pick(2) == 0;
                // One byte short of a full row, exactly a row, or one byte over.
                const std::size_t len = row_like ? row - 1 + pick(3) : pick(row + 41);
                const std::size_t alphabet = row_like && pick(8) != 0 ? 8 : 11;
                // The alphabet has 'P', '#' and CR but no small letters, so a genotype line can
                // never hold the marker by chance.
                for (std::size_t i = 0; i < len; ++i) text += "??? ACGTP#\r"[pick(alphabet)];
            }
            if (n + 1 < lines || pick(2)) text += '\n';
        }
        std::vector<std::int64_t> picked;
        for (int i = 0; i < snps; ++i)
            if (pick(3) == 0) picked.push_back(i);
        if (round % 7 == 0) picked.push_back(std::int64_t{1} << 30);  // sparse: no dense flags
        std::string selection;
        for (std::int64_t i : picked) selection += std::to_string(i + 1) + " ";

        qtest::write_file(file, text);
        const std::size_t block = 16 + pick(64);
        // From memory, then from a file read in blocks smaller than most lines.
        for (int from_file = 0; from_file < 2; ++from_file) {
            std::unique_ptr<LineReader> in = from_file ? std::make_unique<LineReader>(file, block)
                                                       : std::make_unique<LineReader>("g", text);
            Dataset d;
            std::vector<Counted> got;
            qtest::capture([&] {
                // The order is fixed: the counts come first from the reader, the selection is
                // checked against their SNP number, and the scan goes on in the same reader after
                // them.
                d.counts = read_counts(*in);
                LineReader sel("selection.txt", selection);
                d.selection = read_selection(sel, d.counts.snps);
                read_individuals(
                    *in, d, [&](std::string_view id, const MissingCounts& m, const MissingRates&) {
                        got.push_back({std::string(id), m.local, m.residual});
                    });
            });
            ASSERT_EQ(d.counts.snps, snps);
            // The reference takes the selection as parsed above, so the comparison tests the scan
            // and not the parsing of the selection.
            ASSERT_EQ(got, scan_reference(text, d.selection, snps))
                << (from_file ? "from a file, block " + std::to_string(block) : "from memory")
                << ", in:\n"
                << text;
        }
    }
}

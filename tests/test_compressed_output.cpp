// The BGZF and zstd output encoders, checked by the real bgzip, gzip and zstd tools and read
// back by our own LineReader; the BGZF written on the pool, read back by htslib.
#include "line_reader.hpp"
#include "output_encoding.hpp"
#include "settings.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using quelmar::LineReader;
using quelmar::io::Encoder;
using quelmar::io::OutputEncoding;

namespace {

// Text bytes in a full BGZF member. The structure check demands this size of every text member but
// the last, and the test texts are cut or padded to multiples of it so that they end just before,
// on or after a member's edge.
constexpr std::size_t kBlockText = 65280;

// A real tool on PATH, or "".
std::string tool(const std::string& name) { return qtest::find_program(name); }

// A missing tool fails the test instead of skipping it. ADD_FAILURE does not stop the caller,
// which goes on with a value-initialised result.
qtest::RunResult run_tool(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = tool(name);
    if (path.empty()) {
        ADD_FAILURE() << name << " is not installed";
        return {};
    }
    return qtest::run(path, args);
}

// Encodes `text` handed over in pieces of the given sizes (cycled), then finishes.
std::string encode(OutputEncoding e, const std::string& text,
                   const std::vector<std::size_t>& pieces) {
    // `e` must be bgzf or zstd: for plain, make_encoder gives a null pointer, which add() below
    // would dereference.
    std::unique_ptr<Encoder> enc = quelmar::io::make_encoder(e);
    std::string out;
    std::size_t at = 0;
    // Empty text never enters the loop, so the encoder then sees finish() alone. `pieces` must not
    // be empty, and needs a nonzero size for `at` to advance.
    for (std::size_t i = 0; at < text.size(); ++i) {
        // The last piece is cut to what is left: 65280 bytes in pieces of 1, 7 and 65279 go over
        // as 1, 7 and 65272.
        const std::size_t n = std::min(pieces[i % pieces.size()], text.size() - at);
        enc->add(std::string_view(text).substr(at, n), out);
        at += n;
    }
    enc->finish(out);
    return out;
}

// Joins the runs of lines the reader gives, newlines included, so the result can be compared byte
// for byte with the text, even one that does not end in a newline.
std::string read_back(const std::string& path) {
    LineReader r(path);
    std::string out;
    std::string_view lines;
    while (r.next_lines(lines)) out += lines;
    return out;
}

// Little-endian value of up to 4 bytes, built from the highest byte down: 1b 00 gives 0, then 0x1b
// = 27. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller
// makes sure that the bytes exist.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The BGZF block structure, member by member: each member's BC field gives its size, each
// holds at most one block of text and all but the last text block are full, and the file ends
// with the standard empty member. Returns the problem, empty when there is none.
std::string bgzf_structure_problem(const std::string& f, std::size_t text_size) {
    // The length is given because the literal holds NULs: without it the string would end after
    // its first four bytes.
    static const std::string kEndOfFile(
        "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);
    std::size_t at = 0, text = 0;
    while (at < f.size()) {
        // 18 bytes of header up to the end of the BC field and 8 of trailer, so the reads at fixed
        // header offsets below stay inside the file.
        if (f.size() - at < 26) return "short member at " + std::to_string(at);
        if (f.compare(at, 4, "\x1f\x8b\x08\x04") != 0)
            return "no FEXTRA header at " + std::to_string(at);
        // An extra field of 6 bytes has room for the BC subfield and nothing else. The expected
        // bytes end in a NUL, so they too need an explicit length; as a plain literal they would
        // count as three and never match.
        if (le(f, at + 10, 2) != 6 || f.compare(at + 12, 4, std::string("BC\x02\0", 4)) != 0)
            return "no BC subfield at " + std::to_string(at);
        // BC stores the member's whole size less one: the end-of-file member has 0x1b = 27 there
        // and is 28 bytes long.
        const std::size_t size = le(f, at + 16, 2) + std::size_t{1};
        if (at + size > f.size()) return "member past the end at " + std::to_string(at);
        // A gzip member ends with the size of its text, in 4 bytes.
        const std::size_t isize = le(f, at + size - 4, 4);
        if (isize > kBlockText) return "member of " + std::to_string(isize) + " text bytes";
        // `text` does not yet count this member, so text + isize is the total up to its end. For
        // 65281 bytes, the first member is full and the second, of 1 byte, passes because 65280 +
        // 1 is the whole size.
        if (isize == 0) {
            if (at + size != f.size() || f.compare(at, size, kEndOfFile) != 0)
                return "empty member other than the final end-of-file one at " + std::to_string(at);
        } else if (isize != kBlockText && text + isize != text_size) {
            return "short member before the last at " + std::to_string(at);
        }
        text += isize;
        at += size;
    }
    // The loop accepts a file that stops after a text member, and is never entered for an empty
    // one; both are caught here. The size test comes first so that the subtraction cannot wrap.
    if (f.size() < 28 || f.compare(f.size() - 28, 28, kEndOfFile) != 0)
        return "no end-of-file member";
    // Full members missing from the end pass every check in the loop; only the total shows them.
    if (text != text_size) return "members hold " + std::to_string(text) + " bytes";
    return "";
}

}  // namespace

TEST(OutputEncoding, ChosenByTheFileName) {
    // The suffix must match exactly and in lower case, dot included: "gz" is plain, while ".gz",
    // with nothing before the dot, is BGZF.
    const struct {
        std::string path;
        OutputEncoding encoding;
    } cases[] = {
        {"combined.txt.gz", OutputEncoding::bgzf},
        {"out/c.gz", OutputEncoding::bgzf},
        {"c.zst", OutputEncoding::zstd},
        {"c.txt", OutputEncoding::plain},
        {"-", OutputEncoding::plain},
        {"gz", OutputEncoding::plain},
        {"c.gz.txt", OutputEncoding::plain},
        {"c.tgz", OutputEncoding::plain},
        {"c.GZ", OutputEncoding::plain},
        {"c.zstd", OutputEncoding::plain},
        {".gz", OutputEncoding::bgzf},
    };
    for (const auto& c : cases) EXPECT_EQ(quelmar::io::encoding_for(c.path), c.encoding) << c.path;
    // Plain output has no encoder, so callers must expect null here.
    EXPECT_EQ(quelmar::io::make_encoder(OutputEncoding::plain), nullptr);
}

TEST(OutputEncoding, RealToolsDecodeWhatIsWritten) {
    qtest::TempDir dir;
    // The fixed seed gives the same texts on every run.
    std::mt19937 rng(5);
    std::string lines;
    while (lines.size() < 5'000'000)
        lines += "IND: Patient#" + std::to_string(rng() % 1000000) + "\nACGT , TGCA , 0." +
                 std::to_string(rng() % 1000) + "\n";
    std::string noise(1'000'000, '\0');  // does not compress: BGZF stores it
    for (char& c : noise) c = static_cast<char>(rng());
    const struct {
        std::string label, text;
    } texts[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"one byte short of a block", lines.substr(0, kBlockText - 1)},
        {"one block", lines.substr(0, kBlockText)},
        {"one byte past a block", lines.substr(0, kBlockText + 1)},
        {"three blocks", lines.substr(0, 3 * kBlockText)},
        {"several MB", lines},
        {"incompressible", noise},
    };
    for (const auto& t : texts) {
        for (const OutputEncoding e : {OutputEncoding::bgzf, OutputEncoding::zstd}) {
            const bool bgzf = e == OutputEncoding::bgzf;
            const std::string what = t.label + (bgzf ? ", bgzf" : ", zstd");
            // A piece longer than the text is cut to it, so the whole text goes over in one add().
            const std::string whole = encode(e, t.text, {t.text.size() + 1});
            // The same bytes however the text is handed over.
            EXPECT_EQ(encode(e, t.text, {1, 7, 65279, 300000, 2}), whole) << what;
            const std::string path = dir.write(bgzf ? "out.gz" : "out.zst", whole);
            if (bgzf) {
                EXPECT_EQ(bgzf_structure_problem(whole, t.text.size()), "") << what;
                const qtest::RunResult bgzip = run_tool("bgzip", {"-d", "-c", path});
                EXPECT_EQ(bgzip.status, 0) << what << ": " << bgzip.err;
                // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text;
                // the message gives the size instead.
                EXPECT_TRUE(bgzip.out == t.text)
                    << what << ": bgzip -d gave " << bgzip.out.size() << " bytes";
                const qtest::RunResult zcat = run_tool("zcat", {path});
                EXPECT_EQ(zcat.status, 0) << what << ": " << zcat.err;
                EXPECT_TRUE(zcat.out == t.text)
                    << what << ": zcat gave " << zcat.out.size() << " bytes";
                const qtest::RunResult test = run_tool("gzip", {"-t", path});
                EXPECT_EQ(test.status, 0) << what << ": " << test.err;
                // Reindexing walks the BGZF blocks and writes the index beside the file, as path +
                // ".gzi".
                const qtest::RunResult reindex = run_tool("bgzip", {"-r", path});
                EXPECT_EQ(reindex.status, 0) << what << ": " << reindex.err;
                EXPECT_TRUE(qtest::exists(path + ".gzi")) << what;
            } else {
                const qtest::RunResult zstd = run_tool("zstd", {"-d", "-c", "-q", path});
                EXPECT_EQ(zstd.status, 0) << what << ": " << zstd.err;
                EXPECT_TRUE(zstd.out == t.text)
                    << what << ": zstd -d gave " << zstd.out.size() << " bytes";
                // The frame carries a checksum, which zstd -t verifies.
                const qtest::RunResult test = run_tool("zstd", {"-t", "-q", path});
                EXPECT_EQ(test.status, 0) << what << ": " << test.err;
                // zstd -t also accepts a frame without a checksum, so the listing is what shows
                // that there is one.
                const qtest::RunResult list = run_tool("zstd", {"-l", "-v", path});
                EXPECT_NE(list.out.find("Check: XXH64"), std::string::npos)
                    << what << ": " << list.out;
            }
            EXPECT_TRUE(read_back(path) == t.text) << what << ": our reader differs";
        }
    }
}

TEST(OutputEncoding, BgzfIndexerRejectsOrdinaryGzip) {
    // The structure check above means something: bgzip -r refuses a gzip file that is not BGZF.
    qtest::TempDir dir;
    const std::string path = dir.write("plain.gz", qtest::gzip("some text\n"));
    EXPECT_NE(run_tool("bgzip", {"-r", path}).status, 0);
    // 10 is the true length of "some text\n", so a wrong text size cannot be what makes the check
    // report a problem.
    EXPECT_NE(bgzf_structure_problem(qtest::read_file(path), 10), "");
}

namespace {

// write_bgzf of `text` at `threads` threads; `offsets` gets the marks' virtual offsets.
std::string bgzf_on_the_pool(const std::string& text, unsigned threads,
                             const std::vector<std::uint64_t>& marks,
                             std::vector<std::uint64_t>& offsets) {
    // The thread count is global to the process, so it is put back to 1 before returning.
    quelmar::set_thread_count(threads);
    std::string out;
    offsets.clear();
    // The encoder pulls the text through the first callback, which may run on several threads at
    // once; it only reads `text` and writes to the `dst` it is given.
    quelmar::io::write_bgzf(
        text.size(),
        [&](std::uint64_t at, char* dst, std::size_t n) { std::memcpy(dst, text.data() + at, n); },
        marks,
        [&](std::size_t m, std::uint64_t offset) {
            // Marks must be reported in order, each once: the number of offsets so far is the
            // index expected next.
            EXPECT_EQ(m, offsets.size());
            offsets.push_back(offset);
        },
        [&](std::string_view bytes) { out += bytes; });
    quelmar::set_thread_count(1);
    return out;
}

}  // namespace

// The BGZF made on the pool is the encoder's, at any thread count, and the places it gives are
// where htslib's reader stands after each line (a line that ends a block: at the next one's
// start, the last at the end-of-file block), and where it seeks back to.
TEST(OutputEncoding, BgzfOnThePoolIsTheEncodersWithTheOffsetsOfHtslib) {
    qtest::TempDir dir;
    std::mt19937 rng(9);
    std::string text;
    std::vector<std::uint64_t> starts = {0};  // of the lines, then the end
    // Adds a line of `n` bytes, its newline included, so n must be at least 1 and 1 gives a blank
    // line.
    auto line = [&](std::size_t n) {
        for (std::size_t i = 1; i < n; ++i) text += static_cast<char>('a' + rng() % 26);
        text += '\n';
        starts.push_back(text.size());
    };
    // The line that fills the current block. On a block's edge already, it adds a whole block,
    // never a line of 0 bytes: from 65280 + 100 it adds 65180, from 65280 it adds 65280.
    auto to_block_end = [&] { line(kBlockText - text.size() % kBlockText); };
    line(kBlockText);
    for (int i = 0; i < 200; ++i) line(1 + rng() % 3000);
    line(2 * kBlockText + 17);  // over a whole block
    to_block_end();
    for (int i = 0; i < 100; ++i) line(1 + rng() % 3000);
    // Copied before the last to_block_end(), so the first two cases differ only by their final
    // line.
    const std::string inside = text;
    const std::vector<std::uint64_t> inside_starts = starts;
    to_block_end();
    const struct {
        std::string label, text;
        std::vector<std::uint64_t> marks;
    } cases[] = {
        {"ends inside a block", inside, inside_starts},
        {"ends with a full block", text, starts},
        {"empty", "", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint64_t> offsets, offsets7;
        const std::string bytes = bgzf_on_the_pool(c.text, 1, c.marks, offsets);
        EXPECT_TRUE(bgzf_on_the_pool(c.text, 7, c.marks, offsets7) == bytes);
        EXPECT_EQ(offsets7, offsets);
        EXPECT_TRUE(bytes == encode(OutputEncoding::bgzf, c.text, {c.text.size() + 1}));
        // Fatal, because the loops below index `offsets` by mark.
        ASSERT_EQ(offsets.size(), c.marks.size());
        const std::string path = dir.write("pool.gz", bytes);
        BGZF* in = bgzf_open(path.c_str(), "r");
        ASSERT_NE(in, nullptr);
        kstring_t line_read = KS_INITIALIZE;
        // A virtual offset holds the block's place in the file above its low 16 bits and the place
        // in the block's text in them. The first line fills a block, so the second one's offset
        // has zero low bits.
        EXPECT_EQ(static_cast<std::uint64_t>(bgzf_tell(in)), offsets[0]);
        for (std::size_t i = 1; i < c.marks.size(); ++i) {
            ASSERT_GE(bgzf_getline(in, '\n', &line_read), 0) << i;
            // bgzf_getline drops the newline, which the distance between two marks includes.
            EXPECT_EQ(line_read.l + 1, c.marks[i] - c.marks[i - 1]) << i;
            EXPECT_EQ(static_cast<std::uint64_t>(bgzf_tell(in)), offsets[i]) << "line " << i;
        }
        // -1 is the end of the file; a read error would give a lower value.
        EXPECT_EQ(bgzf_getline(in, '\n', &line_read), -1);
        // Every 37th line is sought, each time from wherever the last read stopped. The bound
        // leaves out the final mark, which is the end of the text and starts no line; for the
        // empty text nothing is sought.
        for (std::size_t i = 0; i + 1 < c.marks.size(); i += 37) {
            ASSERT_EQ(bgzf_seek(in, static_cast<std::int64_t>(offsets[i]), SEEK_SET), 0) << i;
            ASSERT_GE(bgzf_getline(in, '\n', &line_read), 0) << i;
            EXPECT_EQ(std::string(line_read.s, line_read.l) + '\n',
                      c.text.substr(c.marks[i], c.marks[i + 1] - c.marks[i]))
                << "line " << i;
        }
        ks_free(&line_read);
        EXPECT_EQ(bgzf_close(in), 0);
    }
}

// What the text's ranges throw comes back as one run would throw it: the first in the text.
TEST(OutputEncoding, BgzfOnThePoolRethrowsTheFirstFailureOfTheText) {
    const std::uint64_t size = 300 * kBlockText;
    for (const unsigned threads : {1u, 7u}) {
        quelmar::set_thread_count(threads);
        std::uint64_t written = 0;
        try {
            quelmar::io::write_bgzf(
                size,
                [&](std::uint64_t at, char* dst, std::size_t n) {
                    // Two ranges fail. On several threads the one in block 250 may throw before
                    // the one in block 40, yet the caller must get the error for offset 40 * 65280
                    // + 9 = 2611209.
                    for (const std::uint64_t bad : {250 * kBlockText + 3, 40 * kBlockText + 9})
                        if (bad >= at && bad < at + n)
                            throw std::runtime_error("at " + std::to_string(bad));
                    std::memset(dst, 'x', n);
                },
                {}, [](std::size_t, std::uint64_t) {},
                [&](std::string_view bytes) { written += bytes.size(); });
            ADD_FAILURE() << "nothing thrown at " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "at " + std::to_string(40 * kBlockText + 9));
        }
        // Placed after the handler so that the count is restored whether or not write_bgzf threw
        // the expected error.
        quelmar::set_thread_count(1);
        EXPECT_LT(written, 40 * kBlockText) << threads << " threads";
    }
}

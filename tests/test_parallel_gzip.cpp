// One gzip member inflated on several threads: the text, the error and the text before the
// error must be those of the sequential decoder at one thread, for files made by the real gzip,
// pigz and igzip, at chunk sizes small enough to give many chunks, at 2 and 7 threads, read in
// whole blocks and in lines.
#include "deflate_decoder.hpp"
#include "diagnostics.hpp"
#include "line_reader.hpp"
#include "parallel_gzip.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Text like the pairs files: headers and lines of random haplotypes with a probability.
std::string pairs_text(std::size_t bytes) {
    qtest::Rng rng{0x2545f4914f6cdd1dull};
    std::string t;
    for (int id = 1; t.size() < bytes; ++id) {
        t += "IND: Patient#P" + std::to_string(id) + "\n";
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 2; ++h) {
                for (int s = 0; s < 40; ++s) t += "ACGT"[rng.next() % 4];
                t += " , ";
            }
            t += "0." + std::to_string(rng.next() % 1000) + "\n";
        }
    }
    return t;
}

// Random bytes: gzip stores them in stored blocks.
std::string incompressible(std::size_t bytes) {
    qtest::Rng rng{0x9e3779b97f4a7c15ull};
    std::string t(bytes, '\0');
    for (char& c : t) c = static_cast<char>(rng.next() >> 56);
    return t;
}

// One random 20000-byte piece again and again with a few changes: back-references of up to
// 32 KiB everywhere, across every chunk edge.
std::string repetitive(std::size_t bytes) {
    const std::string piece = incompressible(20000);
    qtest::Rng rng{7};
    std::string t;
    while (t.size() < bytes) {
        std::string p = piece;
        p[rng.next() % p.size()] = 'x';
        t += p;
    }
    return t;
}

struct Reading {
    std::string text;
    std::string error;  // empty when the whole input was read
};

// The input as the tools read it: whole blocks, or lines.
Reading read_input(const std::string& path, bool in_blocks) {
    Reading r;
    try {
        quelmar::LineReader in(path);
        if (in_blocks) {
            std::vector<char> block;
            while (in.read_block(block)) r.text.append(block.data(), block.size());
        } else {
            std::string_view lines;
            while (in.next_lines(lines)) r.text += lines;
        }
    } catch (const quelmar::InputError& e) {
        r.error = e.what();
    }
    return r;
}

Reading read_at_one_thread(const std::string& path, bool in_blocks) {
    quelmar::set_thread_count(1);
    return read_input(path, in_blocks);
}

// A compressed file made by a real tool from `text`.
std::string compressed_by(const qtest::TempDir& dir, const std::string& command,
                          const std::string& text) {
    const std::string in = dir.write("text", text);
    const std::string out = dir.file("text.gz");
    const qtest::RunResult r = qtest::run_shell(command + " < '" + in + "' > '" + out + "'");
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return qtest::read_file(out);
}

// pigz and igzip (Debian: pigz, isal) are needed in CI; elsewhere their cases are skipped.
bool have(const std::string& tool, const char* package) {
    if (!qtest::find_program(tool).empty()) return true;
    if (qtest::in_ci()) ADD_FAILURE() << tool << " is missing (Debian: " << package << ")";
    return false;
}

// From 2 threads on, and the settings as they were again after.
struct Restore : qtest::SettingsGuard {
    Restore() { quelmar::set_parallel_gzip_min_threads(2); }
};

// Reads `path` at 2 and 7 threads with each chunk size, in blocks and in lines, and compares
// with one thread. Returns how many of those readings gave their input back to the sequential
// decoder.
std::uint64_t expect_same_as_one_thread(const std::string& path,
                                        const std::vector<std::size_t>& chunk_sizes) {
    const Restore restore;
    std::uint64_t fell_back = 0;
    for (const bool in_blocks : {true, false}) {
        const Reading expected = read_at_one_thread(path, in_blocks);
        for (const std::size_t chunk : chunk_sizes) {
            for (const unsigned threads : {2u, 7u}) {
                SCOPED_TRACE(std::string(in_blocks ? "blocks" : "lines") + ", chunks of " +
                             std::to_string(chunk) + ", " + std::to_string(threads) + " threads");
                quelmar::set_gzip_chunk_bytes(chunk);
                quelmar::set_thread_count(threads);
                const auto before = quelmar::io::parallel_gzip_counts();
                const Reading seen = read_input(path, in_blocks);
                const auto after = quelmar::io::parallel_gzip_counts();
                EXPECT_EQ(after.made, before.made + 1) << "not read on several threads";
                fell_back += after.fell_back - before.fell_back;
                EXPECT_EQ(seen.error, expected.error);
                EXPECT_EQ(seen.text.size(), expected.text.size());
                EXPECT_TRUE(seen.text == expected.text) << "the texts differ";
            }
        }
    }
    return fell_back;
}

}  // namespace

// Our inflater on gzip's deflate data: stopped at each block boundary in turn and started again
// there, with the window known and without it, it gives the text of each block; every
// dynamic-Huffman block start is found by the search (but the last, when only the others are
// asked for); and cut data is reported as such.
TEST(DeflateDecoder, StopsAtBlockBoundariesAndStartsAgainThere) {
    namespace deflate = quelmar::io::deflate;
    const std::string text = pairs_text(2000000);
    const qtest::TempDir dir;
    const std::string gz = compressed_by(dir, "gzip -6 -c", text);
    // gzip writes no name for standard input: a 10-byte header, the body, an 8-byte trailer.
    const std::string body = gz.substr(10, gz.size() - 18);
    std::vector<std::uint8_t> in(body.begin(), body.end());
    const std::size_t size = in.size();
    in.resize(size + deflate::kInputPadding);

    deflate::Inflater whole;
    whole.start_known(in.data(), size, 0, {});
    ASSERT_EQ(whole.run(UINT64_MAX, SIZE_MAX, SIZE_MAX), deflate::Stop::final_block);
    ASSERT_EQ(std::string(whole.narrow_data(), whole.narrow_size()), text);

    std::uint64_t at = 0;
    std::size_t out = 0;  // text before `at`
    int blocks = 0, found = 0;
    for (bool final = false; !final; ++blocks) {
        // The block's type: bits 1 and 2 of its header (2: dynamic Huffman codes).
        const unsigned header =
            (in[at / 8] | static_cast<unsigned>(in[at / 8 + 1]) << 8) >> (at % 8);
        const bool dynamic = (header >> 1 & 3) == 2;
        deflate::Inflater known;
        known.start_known(in.data(), size, at,
                          std::string_view(text).substr(0, out).substr(
                              out > deflate::kWindow ? out - deflate::kWindow : 0));
        const deflate::Stop stop = known.run(at + 1, SIZE_MAX, SIZE_MAX);
        ASSERT_TRUE(stop == deflate::Stop::boundary || stop == deflate::Stop::final_block);
        final = stop == deflate::Stop::final_block;
        const std::string block(known.narrow_data(), known.narrow_size());
        ASSERT_EQ(block, text.substr(out, block.size())) << "block " << blocks;
        if (dynamic) {
            EXPECT_EQ(deflate::find_block_start(in.data(), size, at, at + 1), at);
            // Asked for blocks that are not the last, it passes over the last.
            EXPECT_EQ(deflate::find_block_start(in.data(), size, at, at + 1, false),
                      final ? at + 1 : at);
            // Without the window: markers, resolved with it, give the same text.
            deflate::Inflater unknown;
            unknown.start_unknown(in.data(), size, at);
            EXPECT_EQ(unknown.run(at + 1, SIZE_MAX, SIZE_MAX), stop);
            EXPECT_EQ(unknown.bit_position(), known.bit_position());
            const std::size_t window = std::min(out, deflate::kWindow);
            std::string resolved(unknown.wide_size(), '\0');
            EXPECT_EQ(deflate::resolve(unknown.wide_data(), unknown.wide_size(),
                                       text.data() + out - window, window, resolved.data()),
                      true);
            resolved.append(unknown.narrow_data(), unknown.narrow_size());
            EXPECT_TRUE(resolved == block) << "block " << blocks;
            ++found;
        }
        at = known.bit_position();
        out += block.size();
    }
    EXPECT_EQ(out, text.size());
    EXPECT_GT(blocks, 5);
    EXPECT_GT(found, 5);

    // Cut inside its last block, the data is reported as cut, not as the end.
    deflate::Inflater cut;
    cut.start_known(in.data(), size - 100, 0, {});
    EXPECT_EQ(cut.run(UINT64_MAX, SIZE_MAX, SIZE_MAX), deflate::Stop::need_input);
    // A block type 3 does not exist.
    std::vector<std::uint8_t> bad = {0x07, 0, 0, 0};
    bad.resize(bad.size() + deflate::kInputPadding);
    deflate::Inflater invalid;
    invalid.start_known(bad.data(), 4, 0, {});
    EXPECT_EQ(invalid.run(UINT64_MAX, SIZE_MAX, SIZE_MAX), deflate::Stop::error);
}

// Good files: the same text as one thread and as the original, without falling back.
TEST(ParallelGzip, GoodFilesGiveTheTextOnTheFastPath) {
    const std::string pairs = pairs_text(1500000);
    const struct {
        const char* name;
        std::string text;
        std::string command;  // the compressor, reading standard input
        std::vector<std::size_t> chunk_sizes;
    } cases[] = {
        {"gzip -1", pairs, "gzip -1 -c", {3000, 65536}},
        {"gzip -6", pairs, "gzip -6 -c", {1000, 20000, 100000}},
        {"gzip -9", pairs, "gzip -9 -c", {4096, 100000}},
        {"pigz (flush points: empty stored blocks)", pairs, "pigz -p 4 -b 64 -c", {5000, 70000}},
        {"pigz -9, independent blocks", pairs, "pigz -9 -i -p 4 -b 32 -c", {4096, 40000}},
        {"igzip -1 (ISA-L's own encoder)", pairs, "igzip -1 -c", {3000, 50000}},
        {"igzip -3", pairs, "igzip -3 -c", {3000, 50000}},
        {"incompressible: stored blocks", incompressible(700000), "gzip -6 -c", {4096, 100000}},
        {"repetitive: long back-references", repetitive(1200000), "gzip -9 -c", {1500, 6000}},
        {"tiny: fixed Huffman", "hello, hello\nworld\n", "gzip -9 -c", {1, 4}},
        {"text with a name in the header", pairs.substr(0, 300000), "gzip -6 -N -c", {2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command.rfind("pigz", 0) == 0 && !have("pigz", "pigz")) continue;
        if (c.command.rfind("igzip", 0) == 0 && !have("igzip", "isal")) continue;
        const qtest::TempDir dir;
        const std::string path = dir.write("in.gz", compressed_by(dir, c.command, c.text));
        EXPECT_EQ(read_at_one_thread(path, true).text, c.text);
        EXPECT_EQ(expect_same_as_one_thread(path, c.chunk_sizes), 0u)
            << "a good file fell back to the sequential decoder";
    }
}

// Damaged or unusual files: the same error, after the same text, as at one thread.
TEST(ParallelGzip, FaultsGiveTheSameErrorAfterTheSameText) {
    const std::string text = pairs_text(1000000);
    const qtest::TempDir dir;
    const std::string good = compressed_by(dir, "gzip -6 -c", text);
    const std::string other = compressed_by(dir, "gzip -1 -c", pairs_text(200000));
    auto flipped = [&](double at, std::size_t count) {
        std::string s = good;
        const auto from = static_cast<std::size_t>(static_cast<double>(s.size()) * at);
        for (std::size_t k = from; k < from + count; ++k) s[k] ^= 0x5a;
        return s;
    };
    std::string crc = good, size = good;
    crc[crc.size() - 7] ^= 1;
    size[size.size() - 3] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        bool fails;  // at one thread
    } cases[] = {
        {"truncated at a third", good.substr(0, good.size() / 3), true},
        {"truncated in the trailer", good.substr(0, good.size() - 3), true},
        {"truncated before the trailer", good.substr(0, good.size() - 8), true},
        {"corrupt in the middle", flipped(0.5, 64), true},
        {"one byte corrupt near the end", flipped(0.9, 1), true},
        {"corrupt at the start of the body", flipped(0.01, 16), true},
        {"wrong CRC", crc, true},
        {"wrong size", size, true},
        {"data after the member", good + "garbage", true},
        {"zero padding after the member", good + std::string(1000, '\0'), false},
        {"two members", good + other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("in.gz", c.bytes);
        const Reading one = read_at_one_thread(path, true);
        EXPECT_EQ(!one.error.empty(), c.fails) << one.error;
        expect_same_as_one_thread(path, {3000, 50000});
    }
}

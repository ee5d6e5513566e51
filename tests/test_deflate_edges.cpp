// Our inflater's fast paths at the edges of its output buffers: members built symbol by symbol so
// that literal runs and copies of every kind end at each byte offset around the edge of the first
// buffer and of those allocated later, with the window known and unknown, checked against zlib,
// directly and through the parallel gzip decoder at several thread counts. Under AddressSanitizer
// a store past a buffer fails here.
#include "deflate_decoder.hpp"
#include "diagnostics.hpp"
#include "line_reader.hpp"
#include "parallel_gzip.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace deflate = quelmar::io::deflate;

constexpr std::array<unsigned, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<unsigned, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<unsigned, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<unsigned, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                 4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The literals the dynamic code gives 4-bit codes: two of them fit one table lookup.
constexpr std::string_view kShortLiterals = "ACGTacgt";

// A literal (length 0) or a copy.
struct Symbol {
    unsigned length = 0;
    unsigned distance = 0;
    char literal = 0;
};

struct Code {
    std::array<std::uint8_t, 286> lit{};
    std::array<std::uint8_t, 30> dist{};
    std::array<std::uint16_t, 286> lit_code{};
    std::array<std::uint16_t, 30> dist_code{};
};

template <std::size_t N>
void canonical(const std::array<std::uint8_t, N>& lengths, std::array<std::uint16_t, N>& codes) {
    std::array<unsigned, 16> count{}, next{};
    for (const auto l : lengths) ++count[l];
    count[0] = 0;
    for (unsigned len = 1, code = 0; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (std::size_t s = 0; s < N; ++s)
        if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
}

const Code& fixed_code() {
    static const Code c = [] {
        Code k;
        for (unsigned s = 0; s < 286; ++s)
            k.lit[s] = static_cast<std::uint8_t>(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        k.dist.fill(5);
        canonical(k.lit, k.lit_code);
        canonical(k.dist, k.dist_code);
        return k;
    }();
    return c;
}

// Every symbol has a code: the short literals 4 bits, 234 other symbols 9 and the last 44 10;
// distances 0 and 1 4 bits, the others 5.
const Code& dynamic_code() {
    static const Code c = [] {
        Code k;
        unsigned others = 0;
        for (unsigned s = 0; s < 286; ++s) {
            const bool short_literal =
                s < 256 && kShortLiterals.find(static_cast<char>(s)) != std::string_view::npos;
            k.lit[s] = short_literal ? 4 : others++ < 234 ? 9 : 10;
        }
        for (unsigned s = 0; s < 30; ++s) k.dist[s] = s < 2 ? 4 : 5;
        canonical(k.lit, k.lit_code);
        canonical(k.dist, k.dist_code);
        return k;
    }();
    return c;
}

// Bits in deflate's order: values from their low bit, Huffman codes from their high bit.
struct Bits {
    std::string bytes;
    std::uint64_t acc = 0;
    unsigned n = 0;
    void put(std::uint32_t v, unsigned bits) {
        acc |= std::uint64_t{v} << n;
        n += bits;
        while (n >= 8) {
            bytes += static_cast<char>(acc & 0xff);
            acc >>= 8;
            n -= 8;
        }
    }
    void code(unsigned c, unsigned len) {
        for (unsigned i = len; i-- > 0;) put(c >> i & 1, 1);
    }
    void align() {
        if (n > 0) put(0, 8 - n);
    }
};

// A member's body built block by block, with its text.
struct Member {
    Bits bits;
    std::string text;

    void stored(const std::string& payload, bool final = false) {
        for (std::size_t at = 0; at < payload.size() || at == 0; at += 65535) {
            const std::size_t n = std::min<std::size_t>(65535, payload.size() - at);
            const bool last = at + n >= payload.size();
            bits.put(final && last ? 1 : 0, 1);
            bits.put(0, 2);
            bits.align();
            bits.put(static_cast<std::uint32_t>(n), 16);
            bits.put(static_cast<std::uint32_t>(n ^ 0xffff), 16);
            bits.bytes.append(payload, at, n);
            text.append(payload, at, n);
            if (last) break;
        }
    }

    void huffman(bool dynamic, const std::vector<Symbol>& symbols, bool final = false) {
        const Code& c = dynamic ? dynamic_code() : fixed_code();
        bits.put(final ? 1 : 0, 1);
        bits.put(dynamic ? 2 : 1, 2);
        if (dynamic) header(c);
        for (const Symbol& s : symbols) {
            if (s.length == 0) {
                const auto lit = static_cast<unsigned char>(s.literal);
                bits.code(c.lit_code[lit], c.lit[lit]);
                text += s.literal;
                continue;
            }
            unsigned l = 28;
            while (kLengthBase[l] > s.length) --l;
            bits.code(c.lit_code[257 + l], c.lit[257 + l]);
            bits.put(s.length - kLengthBase[l], kLengthExtra[l]);
            unsigned d = 29;
            while (kDistBase[d] > s.distance) --d;
            bits.code(c.dist_code[d], c.dist[d]);
            bits.put(s.distance - kDistBase[d], kDistExtra[d]);
            for (unsigned i = 0; i < s.length; ++i) text += text[text.size() - s.distance];
        }
        bits.code(c.lit_code[256], c.lit[256]);
    }

    // 286 and 30 lengths, each written with the code-length code {4, 5, 9, 10} of 2-bit codes.
    void header(const Code& c) {
        bits.put(286 - 257, 5);
        bits.put(30 - 1, 5);
        bits.put(12 - 4, 4);
        // In the order 16 17 18 0 8 7 9 6 10 5 11 4: lengths 9, 10, 5 and 4 get 2 bits.
        for (const unsigned l : {0, 0, 0, 0, 0, 0, 2, 0, 2, 2, 0, 2}) bits.put(l, 3);
        auto length = [&](unsigned l) { bits.code(l == 4 ? 0 : l == 5 ? 1 : l == 9 ? 2 : 3, 2); };
        for (const auto l : c.lit) length(l);
        for (const auto l : c.dist) length(l);
    }

    std::string body() const {
        Bits b = bits;
        b.align();
        return b.bytes;
    }

    std::string gzip() const {
        std::string g("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        g += body();
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        for (const std::uint32_t v : {crc, static_cast<std::uint32_t>(text.size())})
            for (int i = 0; i < 4; ++i) g += static_cast<char>(v >> (8 * i) & 0xff);
        return g;
    }
};

// zlib's text of a gzip member or a raw deflate body; empty with `ok` false when it refuses it.
std::string zlib_inflate(const std::string& in, bool gzip_wrapped, bool& ok) {
    z_stream z{};
    inflateInit2(&z, gzip_wrapped ? 16 + 15 : -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    int r = Z_OK;
    while (r == Z_OK) {
        char buf[65536];
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    ok = r == Z_STREAM_END;
    return out;
}

std::string filler(std::size_t n, std::uint64_t seed) {
    qtest::Rng rng{seed | 1};
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng.next() % 26);
    return s;
}

// The fast path under test: `literals` literals, then a copy (none when its length is 0).
struct Path {
    const char* name;
    bool dynamic;
    unsigned literals;
    unsigned length;
    unsigned distance;
};

constexpr Path kPaths[] = {
    {"literal run, fixed", false, 40, 0, 0},
    {"literal run, two a lookup", true, 40, 0, 0},
    {"3 literals, 258 from 16 (the overflow once seen)", false, 3, 258, 16},
    {"3 literals, 257 from 16", false, 3, 257, 16},
    {"258 from 300", false, 0, 258, 300},
    {"1 literal, 258 from 17", false, 1, 258, 17},
    {"6 literals (3 lookups), 258 from 16", true, 6, 258, 16},
    {"5 literals, 255 from 40", true, 5, 255, 40},
    {"2 literals, 258 from 8", false, 2, 258, 8},
    {"6 literals, 258 from 15", true, 6, 258, 15},
    {"3 literals, 258 from 4", false, 3, 258, 4},
    {"3 literals, 258 from 3", false, 3, 258, 3},
    {"3 literals, 258 from 1", false, 3, 258, 1},
    {"3 literals, 16 from 16", false, 3, 16, 16},
    {"17 from 16", true, 0, 17, 16},
    {"3 from 2", false, 0, 3, 2},
};

// Symbols of `n` more bytes of text (n >= 3 or 0): copies from 20 back and a last short one.
void grow_text_by(std::vector<Symbol>& out, std::size_t n) {
    while (n > 0) {
        const auto l = static_cast<unsigned>(n > 258 + 2 ? 258 : n > 258 ? n - 3 : n);
        out.push_back({l, 20, 0});
        n -= l;
    }
}

// The path's symbols, its last byte at text offset `end`, after text of `at` bytes.
std::vector<Symbol> path_symbols(const Path& p, std::size_t at, std::size_t end) {
    std::vector<Symbol> s;
    const std::size_t own = p.literals + p.length;
    grow_text_by(s, end - own - at);
    for (unsigned i = 0; i < p.literals; ++i) s.push_back({0, 0, kShortLiterals[i % 8]});
    if (p.length > 0) s.push_back({p.length, p.distance, 0});
    return s;
}

// Where an output buffer ends, and a member whose path ends at `end` (an offset of the text the
// inflater holds) for it, with how to start the inflater on it.
struct Edge {
    const char* name;
    std::size_t edge;  // in values of the inflater's buffer
    bool wide;         // the window unknown: 16-bit values, markers
    // The member, the bit to start at and the window given (the text before that bit).
    void (*build)(const Path&, std::size_t end, Member&, std::size_t& start_text);
};

// Window known and empty: the first chunk's buffer, 4 * 258 bytes.
void first_buffer(const Path& p, std::size_t end, Member& m, std::size_t& start) {
    start = 0;
    m.stored(filler(600, end));
    m.huffman(p.dynamic, path_symbols(p, 600, end));
    m.stored("end", true);
}

// Window known and empty; a first stored block of 2000 bytes makes the buffer 2000 + 64 KiB.
void grown_buffer(const Path& p, std::size_t end, Member& m, std::size_t& start) {
    start = 0;
    m.stored(filler(2000, end));
    m.stored(filler(end - 2000 - 1000, end + 1));
    m.huffman(p.dynamic, path_symbols(p, end - 1000, end));
    m.stored("end", true);
}

// 32 KiB of window known (decoding on in order): the buffer ends 4 * 258 bytes after it.
void known_window(const Path& p, std::size_t end, Member& m, std::size_t& start) {
    m.stored(filler(deflate::kWindow, 3));
    start = m.text.size();
    m.stored(filler(end - start - 700, end));
    m.huffman(p.dynamic, path_symbols(p, end - 700, end));
    m.stored("end", true);
}

// Window unknown, from a dynamic block: 32 KiB of bytes without markers turn the output to
// bytes, in 128 KiB of which the window takes the first 32.
void after_wide(const Path& p, std::size_t end, Member& m, std::size_t& start) {
    m.stored(filler(deflate::kWindow, 5));
    start = m.text.size();
    std::vector<Symbol> letters;
    for (std::size_t i = 0; i < deflate::kWindow + 100; ++i)
        letters.push_back({0, 0, kShortLiterals[i * 7 % 8]});
    m.huffman(true, letters);
    // Offsets are of the bytes, whose first 32 KiB are the 16-bit text's last.
    m.stored(filler(end - 1000 - deflate::kWindow, end));
    m.huffman(p.dynamic, path_symbols(p, end - 1000, end));
    m.stored("end", true);
}

// Window unknown, one block of 16-bit values that starts with markers: the first buffer holds
// 280 + 64 Ki values, the room its first turn asks for and 64 Ki more.
void wide_buffer(const Path& p, std::size_t end, Member& m, std::size_t& start) {
    const std::string window = filler(deflate::kWindow, 9);
    m.stored(window);
    start = m.text.size();
    std::vector<Symbol> s = {{258, 32768, 0}};
    const std::vector<Symbol> rest = path_symbols(p, 258, end);
    s.insert(s.end(), rest.begin(), rest.end());
    m.huffman(p.dynamic, s);
    m.stored("end", true);
}

// The member decoded by our inflater from `start_text` (a stored block's boundary), the window
// known or not; the text after that point.
std::string ours(const Member& m, std::size_t start_text, bool wide, bool& ok) {
    const std::string body = m.body();
    // The bit where the block after the first `start_text` bytes of stored text begins.
    std::uint64_t start_bit = 0;
    if (start_text > 0) {
        std::size_t text = 0, at = 0;
        while (text < start_text) {
            const unsigned len = static_cast<unsigned char>(body[at + 1]) |
                                 static_cast<unsigned>(static_cast<unsigned char>(body[at + 2]))
                                     << 8;
            at += 5 + len;
            text += len;
        }
        start_bit = at * 8;
    }
    std::vector<std::uint8_t> in(body.begin(), body.end());
    in.resize(body.size() + deflate::kInputPadding);
    deflate::Inflater inflater;
    const std::string_view window =
        std::string_view(m.text).substr(start_text - std::min(start_text, deflate::kWindow),
                                        std::min(start_text, deflate::kWindow));
    if (wide) {
        inflater.start_unknown(in.data(), body.size(), start_bit);
    } else {
        inflater.start_known(in.data(), body.size(), start_bit, window);
    }
    ok = inflater.run(UINT64_MAX, SIZE_MAX, SIZE_MAX) == deflate::Stop::final_block;
    std::string text(inflater.wide_size(), '\0');
    ok = deflate::resolve(inflater.wide_data(), inflater.wide_size(), window.data(), window.size(),
                          text.data()) &&
         ok;
    text.append(inflater.narrow_data(), inflater.narrow_size());
    return text;
}

const Edge kEdges[] = {
    {"first buffer, window known", 4 * 258, false, first_buffer},
    {"grown buffer, window known", 2000 + 65536, false, grown_buffer},
    {"after a window of 32 KiB", deflate::kWindow + 4 * 258, false, known_window},
    {"bytes after 16-bit values", 4 * deflate::kWindow, true, after_wide},
    {"16-bit values", 280 + 65536, true, wide_buffer},  // 280: the room a turn asks for
};

struct Restore {
    Restore() { quelmar::set_parallel_gzip_min_threads(2); }
    ~Restore() {
        quelmar::set_thread_count(1);
        quelmar::set_gzip_chunk_bytes(quelmar::kDefaultGzipChunkBytes);
        quelmar::set_parallel_gzip_min_threads(0);
    }
};

std::string read_all(const std::string& path, std::string& error) {
    std::string text;
    try {
        quelmar::LineReader in(path);
        std::vector<char> block;
        while (in.read_block(block)) text.append(block.data(), block.size());
    } catch (const quelmar::InputError& e) {
        error = e.what();
    }
    return text;
}

}  // namespace

// Every path ending at every offset from 32 before to 12 after each edge: our text is zlib's.
TEST(DeflateEdges, EveryFastPathEndsAtEveryOffsetAroundEachBufferEdge) {
    for (const Edge& e : kEdges) {
        for (const Path& p : kPaths) {
            for (std::size_t end = e.edge - 32; end <= e.edge + 12; ++end) {
                SCOPED_TRACE(std::string(e.name) + ", " + p.name + ", ending at " +
                             std::to_string(end) + " (edge " + std::to_string(e.edge) + ")");
                Member m;
                std::size_t start = 0;
                e.build(p, end, m, start);
                bool zlib_ok = false;
                const std::string expected = zlib_inflate(m.body(), false, zlib_ok);
                ASSERT_TRUE(zlib_ok);
                ASSERT_EQ(expected, m.text);
                bool ok = false;
                const std::string seen = ours(m, start, e.wide, ok);
                ASSERT_TRUE(ok);
                ASSERT_TRUE(seen == expected.substr(start)) << "the texts differ";
            }
        }
    }
}

// The same paths in gzip files read on several threads, at the edge of the first chunk's buffer
// and of a later chunk's, which starts with a dynamic block of literals at the chunk's first byte.
TEST(DeflateEdges, ParallelDecoderAtTheEdgesOfItsChunksBuffers) {
    const Restore restore;
    const qtest::TempDir dir;
    struct Layout {
        const char* name;
        std::size_t edge;  // of the text decoded by the chunk
        bool later;
        std::size_t chunk;  // compressed bytes a chunk
    };
    // The later chunk holds a dynamic block of 32 KiB of 4-bit literals and the path's block.
    const Layout layouts[] = {{"first chunk", 4 * 258, false, 4096},
                              {"second chunk", 4 * deflate::kWindow, true, 32768}};
    int files = 0;
    for (const Layout& l : layouts) {
        for (const Path& p : kPaths) {
            const std::size_t kChunk = l.chunk;
            for (std::size_t end = l.edge - 24; end <= l.edge + 8; ++end) {
                SCOPED_TRACE(std::string(l.name) + ", " + p.name + ", ending at " +
                             std::to_string(end));
                Member m;
                std::size_t chunk_text = 0;  // text before the chunk
                if (l.later) {
                    // The second chunk starts at body byte kChunk: a stored block fills the first.
                    m.stored(filler(kChunk - 5, end));
                    chunk_text = m.text.size();
                    std::vector<Symbol> letters;
                    for (std::size_t i = 0; i < deflate::kWindow + 100; ++i)
                        letters.push_back({0, 0, kShortLiterals[i * 5 % 8]});
                    m.huffman(true, letters);
                    // The chunk's narrow text begins 32 KiB before the end of the literals.
                    const std::size_t base = chunk_text + 100;
                    m.huffman(p.dynamic, path_symbols(p, m.text.size() - base, end));
                } else {
                    m.stored(filler(300, end));
                    m.huffman(p.dynamic, path_symbols(p, 300, end));
                }
                m.stored(filler(2 * kChunk, end + 7), true);
                const std::string body = m.body();
                ASSERT_GT(body.size(), 2 * kChunk);
                // A dynamic block's header at the second chunk's first bit.
                if (l.later) {
                    ASSERT_EQ(body[kChunk] & 7, 4);
                }
                const std::string gz = m.gzip();
                bool ok = false;
                const std::string expected = zlib_inflate(gz, true, ok);
                ASSERT_TRUE(ok);
                ASSERT_TRUE(expected == m.text);
                const std::string path = dir.write("edge.gz", gz);
                ++files;
                for (const unsigned threads : {2u, 3u, 7u}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads");
                    quelmar::set_gzip_chunk_bytes(kChunk);
                    quelmar::set_thread_count(threads);
                    const auto before = quelmar::io::parallel_gzip_counts();
                    std::string error;
                    const std::string seen = read_all(path, error);
                    const auto after = quelmar::io::parallel_gzip_counts();
                    EXPECT_EQ(after.made, before.made + 1) << "not read on several threads";
                    EXPECT_EQ(after.fell_back, before.fell_back) << "fell back";
                    EXPECT_EQ(error, "");
                    ASSERT_TRUE(seen == expected) << "the texts differ";
                }
            }
        }
    }
    EXPECT_GT(files, 500);
}

// Stored blocks whose bytes are dynamic blocks of copies (150 times their size): a chunk that
// starts at one of them gives up at its memory limit and the text is inflated in order, the
// same text as zlib's, without falling back to the sequential decoder.
TEST(DeflateEdges, FakeBlocksInStoredBytesGiveTheStoredText) {
    const Restore restore;
    Member fake;
    std::vector<Symbol> copies = {{0, 0, 'A'}};
    copies.resize(30000, {258, 1, 0});
    fake.huffman(true, copies);
    const std::string payload = fake.body().substr(0, 60000);
    Member m;
    for (int i = 0; i < 40; ++i) m.stored(payload);
    m.stored("end", true);
    const qtest::TempDir dir;
    const std::string path = dir.write("fake.gz", m.gzip());
    bool ok = false;
    ASSERT_TRUE(zlib_inflate(m.gzip(), true, ok) == m.text);
    ASSERT_TRUE(ok);
    for (const std::size_t chunk : {65536u, 200000u}) {
        for (const unsigned threads : {2u, 7u}) {
            SCOPED_TRACE(std::to_string(chunk) + "-byte chunks, " + std::to_string(threads) +
                         " threads");
            quelmar::set_gzip_chunk_bytes(chunk);
            quelmar::set_thread_count(threads);
            const auto before = quelmar::io::parallel_gzip_counts();
            std::string error;
            const std::string seen = read_all(path, error);
            const auto after = quelmar::io::parallel_gzip_counts();
            EXPECT_EQ(after.made, before.made + 1);
            EXPECT_EQ(after.fell_back, before.fell_back);
            EXPECT_EQ(error, "");
            EXPECT_TRUE(seen == m.text) << "the texts differ";
        }
    }
}

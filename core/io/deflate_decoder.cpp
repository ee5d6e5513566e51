#include "deflate_decoder.hpp"

#include "bytes.hpp"
#include "kernels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quelmar::io::deflate {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 10;
constexpr unsigned kCodeLengthBits = 7;
constexpr std::size_t kMaxMatch = 258;

// The values a copy of `length` stores in words of `word` values: up to a word less one past it.
constexpr std::size_t copy_extent(std::size_t length, std::size_t word) {
    return (length + word - 1) / word * word;
}
// The most values one turn of huffman_block stores from where its text starts: four table
// entries of two literals (each entry's store is two values), or three of them and a copy, whose
// widest words are 16 bytes (8 values of 16 bits). The turn asks for this room before it starts.
constexpr std::size_t kTurnLiterals = 4 * 2;
constexpr std::size_t kTurnRoom = kTurnLiterals + copy_extent(kMaxMatch, 16);
static_assert(kTurnRoom >= 3 * 2 + copy_extent(kMaxMatch, 16) &&
              kTurnRoom >= 3 * 2 + copy_extent(kMaxMatch, 8) &&
              kTurnRoom >= 3 * 2 + copy_extent(kMaxMatch, 4));

// A table entry: bits 0-3 the code's length, 4-7 the extra bits that follow, 8-9 the kind,
// 16-31 the value (literal byte, base length or base distance).
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSpecial = 3 };
constexpr std::uint32_t kLongCode = 0;  // value of a special entry: the code is longer
constexpr std::uint32_t kInvalid = 1;   // value of a special entry: no valid code

// Leaves bits 0-3 zero for the code's length, which is ORed in later. Length symbol 265 (base 11,
// one extra bit) with a 7-bit code becomes 11 << 16 | 1 << 8 | 1 << 4 | 7 = 0x000B0117.
constexpr std::uint32_t entry(Kind kind, std::uint32_t value, unsigned extra) {
    return value << 16 | static_cast<std::uint32_t>(kind) << 8 | extra << 4;
}
constexpr unsigned code_length(std::uint32_t e) { return e & 15; }
constexpr unsigned extra_bits(std::uint32_t e) { return e >> 4 & 15; }
constexpr std::uint32_t kind_of(std::uint32_t e) { return e >> 8 & 3; }
constexpr std::uint32_t value_of(std::uint32_t e) { return e >> 16; }

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a block header sends the code-length code's lengths. The header may stop
// early, and the lengths it leaves out are zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { literal_length, distance, code_length };

// The entry of a symbol before its code length is known. Literal symbols 286 and 287 and distances
// 30 and 31 have codes in the fixed tables but no meaning, so they get an invalid entry that makes
// the decoder stop with an error. Distances share the kind kLength; this is unambiguous because
// they live in a table of their own.
std::uint32_t symbol_entry(Alphabet a, unsigned sym) {
    switch (a) {
        case Alphabet::literal_length:
            if (sym < 256) return entry(kLiteral, sym, 0);
            if (sym == 256) return entry(kEndOfBlock, 0, 0);
            if (sym < 286) return entry(kLength, kLengthBase[sym - 257], kLengthExtra[sym - 257]);
            return entry(kSpecial, kInvalid, 0);
        case Alphabet::distance:
            if (sym < 30) return entry(kLength, kDistBase[sym], kDistExtra[sym]);
            return entry(kSpecial, kInvalid, 0);
        case Alphabet::code_length: return entry(kLiteral, sym, 0);
    }
    return entry(kSpecial, kInvalid, 0);
}

// Deflate sends a Huffman code from its highest bit, while the bit buffer holds the next bit
// lowest. The reversed code is therefore what the low bits of the buffer show: 110 is looked up as
// 011.
unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = r << 1 | (code & 1);
        code >>= 1;
    }
    return r;
}

std::uint16_t get16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void put16(char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// The bit reader loads eight input bytes at once as the stream's next 64 bits, and 16-bit
// values are stored as their bytes: both hold on little-endian hosts only.
static_assert(std::endian::native == std::endian::little, "the inflater reads little-endian");
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// A canonical Huffman code: a primary table on the first `bits` bits, and for longer codes the
// counts and sorted symbols, decoded a bit at a time (they are rare by construction).
struct HuffmanTable {
    unsigned bits = 0;
    std::array<std::uint32_t, 1u << kLitBits> primary{};
    // Codes per length; kept after build because decode_long walks it, together with `sorted`.
    std::array<std::uint16_t, kMaxCodeBits + 1> count{};
    // Symbols ordered by code length and then by value, which is the order of their canonical
    // codes.
    std::array<std::uint16_t, 320> sorted{};
    // Indexed by symbol, without the code length and never paired, so decode_long gives one
    // literal at a time.
    std::array<std::uint32_t, 320> symbol{};
    bool has_long = false;

    // Builds the code from `n` code lengths. Over-subscribed codes are refused, and incomplete
    // ones too, except where zlib's inflate allows them: a distance code of no codes at all or
    // of a single one-bit code.
    bool build(const std::uint8_t* lengths, unsigned n, unsigned table_bits, Alphabet a) {
        // A refusal below leaves the new counts beside the old primary table, so a table must not
        // be decoded with after build returns false.
        bits = table_bits;
        count.fill(0);
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        // The number of codes of the current length still free: it doubles with each bit and drops
        // by the codes used. Lengths 2, 1, 3, 3 give 1, 1, 0, a complete code; below zero there
        // are more codes than bit patterns.
        int left = 1;
        unsigned max_length = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0) return false;
            if (count[len] != 0) max_length = len;
        }
        if (left > 0 && !(a == Alphabet::distance && max_length <= 1)) return false;
        // Where each length's symbols begin in `sorted`. The entries advance as symbols are
        // placed, which is why this is a copy apart from `count`.
        std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
        for (unsigned len = 1; len <= kMaxCodeBits; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
        std::array<unsigned, kMaxCodeBits + 1> next_code{};
        unsigned code = 0;
        // The first canonical code of each length. For lengths 2, 1, 3, 3 these are 0, 10 and 110,
        // so symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code = (code + count[len - 1]) << 1;
            next_code[len] = code;
        }
        const unsigned size = 1u << bits;
        // Slots that no code reaches stay invalid. That happens only for the incomplete distance
        // codes let through above.
        std::fill(primary.begin(), primary.begin() + size, entry(kSpecial, kInvalid, 0));
        has_long = false;
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lengths[s];
            symbol[s] = symbol_entry(a, s);
            if (len == 0) continue;
            sorted[offset[len]++] = static_cast<std::uint16_t>(s);
            const unsigned reversed = reverse_bits(next_code[len]++, len);
            if (len <= bits) {
                const std::uint32_t e = symbol[s] | len;
                // The bits above a short code belong to whatever follows it, so every slot with
                // the code in its low bits gets the entry. A 3-bit code reversed to 3 fills slots
                // 3, 11, 19 and so on.
                for (unsigned i = reversed; i < size; i += 1u << len) primary[i] = e;
            } else {
                // All long codes with the same first `bits` bits share this slot. No short code
                // can own it, as one would be a prefix of the long one.
                primary[reversed & (size - 1)] = entry(kSpecial, kLongCode, 0);
                has_long = true;
            }
        }
        if (a == Alphabet::literal_length) pair_literals();
        return true;
    }

    // Where a short literal code is followed, within the table's bits, by another, the entry
    // gives both (its extra-bits field says so): text of literals takes half the lookups.
    void pair_literals() {
        const unsigned size = 1u << bits;
        std::array<std::uint32_t, 1u << kLitBits> single;
        // Pairs are made from a copy: read back from `primary`, a slot already paired would be
        // taken for a single literal and a third one lost.
        std::copy(primary.begin(), primary.begin() + size, single.begin());
        for (unsigned i = 0; i < size; ++i) {
            const std::uint32_t e = single[i];
            const unsigned first = code_length(e);
            if (kind_of(e) != kLiteral || first >= bits) continue;
            // Shifting brings zeros in at the top, so the second code counts only if it ends
            // within the bits - first bits that are really known. With 11 bits, a 5-bit code can
            // be paired with one of up to 6 bits.
            const std::uint32_t next = single[i >> first];
            if (kind_of(next) != kLiteral || code_length(next) > bits - first) continue;
            // The first literal goes in the low byte and the second in the high one, the order in
            // which `put` stores them. The length is the sum of both codes, so one shift consumes
            // the pair.
            primary[i] =
                entry(kLiteral, value_of(e) | value_of(next) << 8, 1) | (first + code_length(next));
        }
    }

    // The entry of a code longer than the table's bits, with its length; invalid when none.
    std::uint32_t decode_long(std::uint64_t b) const {
        // `first` is the first code of the current length and `index` its place in `sorted`. With
        // lengths 2, 1, 3, 3, the bits 1, 1, 0 match nothing at lengths 1 and 2; at length 3 code
        // and first are 6 and index is 2, which gives sorted[2], symbol 2.
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>(b & 1);
            b >>= 1;
            const int c = count[len];
            if (code - c < first)
                return symbol[sorted[static_cast<unsigned>(index + code - first)]] | len;
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        return entry(kSpecial, kInvalid, 0);
    }
};

namespace {

// Built once, on first use, and only read after that, so all inflaters can share it. The 288
// lengths make a complete code, which is why the result of build is not looked at.
const HuffmanTable& fixed_literal_table() {
    static const HuffmanTable t = [] {
        HuffmanTable h;
        std::array<std::uint8_t, 288> lengths{};
        for (unsigned s = 0; s < 288; ++s)
            lengths[s] = static_cast<std::uint8_t>(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        h.build(lengths.data(), 288, kLitBits, Alphabet::literal_length);
        return h;
    }();
    return t;
}

const HuffmanTable& fixed_distance_table() {
    static const HuffmanTable t = [] {
        HuffmanTable h;
        // All 32 five-bit codes are needed for a complete code, though the last two stand for no
        // distance.
        std::array<std::uint8_t, 32> lengths{};
        lengths.fill(5);
        h.build(lengths.data(), 32, kDistBits, Alphabet::distance);
        return h;
    }();
    return t;
}

// A bit reader over the input for headers: refills a byte at a time, reading zeros past the end
// (the caller then checks how far it went).
struct HeaderBits {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    std::uint64_t buf;
    unsigned count;

    // `pos` moves on even past the end of the data, so that position() shows how many bits were
    // taken beyond it. Bits of `buf` above `count` may already be set by huffman_block; they equal
    // the input's next bytes, so ORing those in again changes nothing.
    void refill() {
        while (count <= 56) {
            const std::uint64_t byte = pos < size ? data[pos] : 0;
            buf |= byte << count;
            ++pos;
            count += 8;
        }
    }
    unsigned take(unsigned n) {
        if (count < n) refill();
        const auto v = static_cast<unsigned>(buf & ((std::uint64_t{1} << n) - 1));
        buf >>= n;
        count -= n;
        return v;
    }
    // `pos` counts the bytes loaded, `count` the bits of them not yet taken.
    std::uint64_t position() const { return pos * 8 - count; }
};

// The code lengths of a dynamic block's codes, from after its 3 header bits; false when they are
// not valid. `lit_count` and `dist_count` get the sizes of the two alphabets.
bool read_code_lengths(HeaderBits& in, std::array<std::uint8_t, 320>& lengths, unsigned& lit_count,
                       unsigned& dist_count) {
    // The 5-bit fields can say up to 288 and 32, but only 286 and 30 symbols may be sent, hence
    // the check below.
    lit_count = in.take(5) + 257;
    dist_count = in.take(5) + 1;
    const unsigned clen_count = in.take(4) + 4;
    if (lit_count > 286 || dist_count > 30) return false;
    std::array<std::uint8_t, 19> clen{};
    for (unsigned i = 0; i < clen_count; ++i)
        clen[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    // The code-length code must be complete (as zlib requires), which rules out most of the
    // bit offsets a search tries before any table is built.
    int left = 1;
    std::array<unsigned, 8> per_length{};
    for (std::uint8_t l : clen) ++per_length[l];
    for (unsigned len = 1; len <= 7; ++len) {
        left <<= 1;
        left -= static_cast<int>(per_length[len]);
        if (left < 0) return false;
    }
    if (left != 0) return false;
    // The result of build can be ignored, because the code was just found complete.
    HuffmanTable clen_table;
    clen_table.build(clen.data(), 19, kCodeLengthBits, Alphabet::code_length);
    const unsigned total = lit_count + dist_count;
    unsigned i = 0;
    while (i < total) {
        // A code takes at most 7 bits and its repeat count at most 7 more, so 16 bits are enough
        // for one round.
        if (in.count < 16) in.refill();
        const std::uint32_t e = clen_table.primary[in.buf & ((1u << kCodeLengthBits) - 1)];
        if (kind_of(e) == kSpecial) return false;
        in.buf >>= code_length(e);
        in.count -= code_length(e);
        const unsigned sym = value_of(e);
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (sym == 16) {
            // Symbol 16 repeats the length before it, so it cannot come first.
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (sym == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        // The lengths of both alphabets form one sequence, and a repeat may run from the literals
        // into the distances. Only running past the total is an error.
        if (i + repeat > total) return false;
        std::fill(lengths.begin() + i, lengths.begin() + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    // Bits past the end were read as zeros, so lengths that look valid may still come from a
    // header cut short. dynamic_tables tells this case from bad data by the position.
    return in.position() <= in.size * 8;
}

// Whether the lengths make a code that build() accepts, without building it.
bool valid_code(const std::uint8_t* lengths, unsigned n, bool distance) {
    // Must keep to the same rule as build: find_block_start relies on it to drop candidates
    // without paying for the tables.
    std::array<unsigned, kMaxCodeBits + 1> per_length{};
    for (unsigned s = 0; s < n; ++s) ++per_length[lengths[s]];
    int left = 1;
    unsigned max_length = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(per_length[len]);
        if (left < 0) return false;
        if (per_length[len] != 0) max_length = len;
    }
    return left == 0 || (distance && max_length <= 1);
}

}  // namespace

Inflater::Inflater()
    : lit_(std::make_unique<HuffmanTable>()), dist_(std::make_unique<HuffmanTable>()) {}
Inflater::~Inflater() = default;

// start_unknown resets the position and both counts, so it must run first; then the mode is
// changed back to bytes. At most the last kWindow bytes of the window are put before the text.
// narrow_begin_ marks where they end, so take_narrow leaves them out while matches can still reach
// them.
void Inflater::start_known(const std::uint8_t* data, std::size_t size, std::uint64_t start_bit,
                           std::string_view window) {
    start_unknown(data, size, start_bit);
    wide_mode_ = false;
    const std::size_t w = std::min(window.size(), kWindow);
    narrow_.resize(std::max<std::size_t>(narrow_.size(), w + 4 * kMaxMatch));
    if (w > 0) std::memcpy(narrow_.data(), window.data() + window.size() - w, w);
    narrow_n_ = narrow_begin_ = w;
}

// Buffers are kept from an earlier use and only their counts reset. A start within a byte loads
// the rest of that byte: for bit 19, byte 2 is shifted down by 3, leaving 5 bits and pos_ at 3,
// and 3 * 8 - 5 is 19 again.
void Inflater::start_unknown(const std::uint8_t* data, std::size_t size, std::uint64_t start_bit) {
    data_ = data;
    size_ = size;
    pos_ = static_cast<std::size_t>(start_bit / 8);
    buf_ = 0;
    count_ = 0;
    const auto skip = static_cast<unsigned>(start_bit % 8);
    if (skip != 0) {
        buf_ = (pos_ < size_ ? data_[pos_] : 0u) >> skip;
        count_ = 8 - skip;
        ++pos_;
    }
    wide_mode_ = true;
    wide_n_ = 0;
    last_marker_end_ = 0;
    narrow_n_ = narrow_begin_ = 0;
}

// The buffer does not say how many values it holds, so the count has to be read before this call,
// which sets it to zero.
WideBuffer Inflater::take_wide() {
    WideBuffer out = std::move(wide_);
    wide_ = {};
    wide_n_ = 0;
    return out;
}

// Hands back a buffer for reuse; the larger one is kept. Values still held in the present buffer
// would be lost, so this belongs before decoding or after take_wide.
void Inflater::give_wide(WideBuffer buffer) {
    if (buffer.capacity > wide_.capacity) wide_ = std::move(buffer);
}

// Without a window in front, the vector is moved out and nothing copied. Otherwise the text after
// the window is copied and the buffer stays for the next start. Either way the window for later
// matches is gone, so decoding on needs a new start.
std::vector<char> Inflater::take_narrow() {
    std::vector<char> out;
    if (narrow_begin_ == 0) {
        narrow_.resize(narrow_n_);
        out = std::move(narrow_);
        narrow_ = {};
    } else {
        out.assign(narrow_.begin() + static_cast<std::ptrdiff_t>(narrow_begin_),
                   narrow_.begin() + static_cast<std::ptrdiff_t>(narrow_n_));
    }
    narrow_n_ = narrow_begin_ = 0;
    return out;
}

bool Inflater::grow(std::size_t need, std::size_t hard_limit) {
    // Twice the size, or more for the text expected, but never past the limit while what is
    // needed fits in it.
    if (wide_mode_) {
        const std::size_t least = 2 * (wide_n_ + need);
        if (least <= wide_.capacity) return true;
        if (least + narrow_.size() > hard_limit) return false;
        const std::size_t want =
            std::min(std::max({wide_.capacity * 2, least + 131072, 2 * expected_text_}),
                     hard_limit - narrow_.size());
        WideBuffer bigger{std::unique_ptr<char[]>(new char[want]), want};
        if (wide_n_ > 0) std::memcpy(bigger.bytes.get(), wide_.bytes.get(), 2 * wide_n_);
        wide_ = std::move(bigger);
    } else {
        const std::size_t least = narrow_n_ + need;
        if (least <= narrow_.size()) return true;
        if (least + wide_.capacity > hard_limit) return false;
        narrow_.resize(std::min(std::max({narrow_.size() * 2, least + 65536, expected_text_}),
                                hard_limit - wide_.capacity));
    }
    return true;
}

void Inflater::switch_to_narrow() {
    // The last 32 KiB hold no marker: they become the start of the narrow text, the window of
    // what follows.
    const std::size_t start = wide_n_ - kWindow;
    narrow_.resize(std::max<std::size_t>(narrow_.size(), 4 * kWindow));
    for (std::size_t i = 0; i < kWindow; ++i)
        narrow_[i] = static_cast<char>(get16(wide_.bytes.get() + 2 * (start + i)));
    narrow_n_ = kWindow;
    narrow_begin_ = 0;
    // The values moved are cut from the wide text, so each byte of output is in just one of the
    // buffers: the wide text comes first, the narrow text follows. narrow_begin_ is 0 because the
    // moved bytes have not been handed over yet.
    wide_n_ = start;
    wide_mode_ = false;
}

Stop Inflater::dynamic_tables() {
    // Works on a copy of the bit position, stored back only once both codes are built; until then
    // the members still point just after the block's 3 header bits.
    HeaderBits in{data_, size_, pos_, buf_, count_};
    std::array<std::uint8_t, 320> lengths{};
    unsigned lit_count = 0, dist_count = 0;
    if (!read_code_lengths(in, lengths, lit_count, dist_count))
        return in.position() > size_ * 8 ? Stop::need_input : Stop::error;
    if (!lit_->build(lengths.data(), lit_count, kLitBits, Alphabet::literal_length) ||
        !dist_->build(lengths.data() + lit_count, dist_count, kDistBits, Alphabet::distance))
        return Stop::error;
    pos_ = in.pos;
    buf_ = in.buf;
    count_ = in.count;
    return Stop::boundary;
}

// Limits are looked at between blocks only, except hard_limit, which any growth of a buffer obeys.
// A block cut short or found invalid is not rolled back: the text decoded up to there stays.
Stop Inflater::run(std::uint64_t stop_bit, std::size_t soft_limit, std::size_t hard_limit) {
    bool first = true;
    for (;;) {
        const std::uint64_t here = bit_position();
        if (here > std::uint64_t{size_} * 8) return Stop::need_input;
        // The first block is decoded even if the text is already at soft_limit, so a call makes
        // progress. stop_bit has no such exception.
        if (here >= stop_bit || (!first && text_size() >= soft_limit)) return Stop::boundary;
        first = false;
        // A match reaches back at most 24577 + 8191 = 32768 bytes. With that many values free of
        // markers, nothing later can refer to the unknown window, and there is no need to change
        // back.
        if (wide_mode_ && wide_n_ >= kWindow && last_marker_end_ + kWindow <= wide_n_)
            switch_to_narrow();
        HeaderBits in{data_, size_, pos_, buf_, count_};
        const unsigned final_block = in.take(1);
        const unsigned type = in.take(2);
        pos_ = in.pos;
        buf_ = in.buf;
        count_ = in.count;
        Stop s;
        if (type == 0) {
            s = wide_mode_ ? stored_block<true>(hard_limit) : stored_block<false>(hard_limit);
        } else if (type == 1) {
            s = wide_mode_
                    ? huffman_block<true>(fixed_literal_table(), fixed_distance_table(), hard_limit)
                    : huffman_block<false>(fixed_literal_table(), fixed_distance_table(),
                                           hard_limit);
        } else if (type == 2) {
            s = dynamic_tables();
            if (s != Stop::boundary) return s;
            s = wide_mode_ ? huffman_block<true>(*lit_, *dist_, hard_limit)
                           : huffman_block<false>(*lit_, *dist_, hard_limit);
        } else {
            return bit_position() > std::uint64_t{size_} * 8 ? Stop::need_input : Stop::error;
        }
        if (s != Stop::boundary) return s;
        // Zeros read past the end can pass for the end of a block, so the position is checked
        // before the stream is called finished.
        if (final_block != 0) {
            return bit_position() > std::uint64_t{size_} * 8 ? Stop::need_input : Stop::final_block;
        }
    }
}

template <bool Wide>
Stop Inflater::stored_block(std::size_t hard_limit) {
    // To the byte boundary, then LEN and its complement.
    buf_ >>= count_ % 8;
    count_ -= count_ % 8;
    std::size_t at = pos_ - count_ / 8;
    buf_ = 0;
    count_ = 0;
    if (at + 4 > size_) {
        pos_ = at + 4;
        return Stop::need_input;
    }
    const unsigned length = load_little16(data_ + at);
    const unsigned complement = load_little16(data_ + at + 2);
    at += 4;
    pos_ = at;
    if ((length ^ 0xffffu) != complement) return Stop::error;
    if (at + length > size_) {
        pos_ = at + length;
        return Stop::need_input;
    }
    // Stored exactly: no slack.
    if (!grow(length, hard_limit)) return Stop::too_big;
    if constexpr (Wide) {
        for (unsigned i = 0; i < length; ++i)
            put16(wide_.bytes.get() + 2 * (wide_n_ + i), data_[at + i]);
        wide_n_ += length;
    } else {
        std::memcpy(narrow_.data() + narrow_n_, data_ + at, length);
        narrow_n_ += length;
    }
    pos_ = at + length;
    return Stop::boundary;
}

template <bool Wide>
Stop Inflater::huffman_block(const HuffmanTable& lit, const HuffmanTable& dist,
                             std::size_t hard_limit) {
    // Everything in locals: stores of text through a char pointer could alias any member, and
    // the compiler would reload them on every symbol.
    const std::uint8_t* const data = data_;
    const std::size_t size = size_;
    std::size_t pos = pos_;
    std::uint64_t buf = buf_;
    unsigned count = count_;
    const std::uint32_t* const lit_table = lit.primary.data();
    const std::uint32_t* const dist_table = dist.primary.data();
    const std::uint64_t lit_mask = (std::uint64_t{1} << lit.bits) - 1;
    const std::uint64_t dist_mask = (std::uint64_t{1} << dist.bits) - 1;
    std::size_t n = Wide ? wide_n_ : narrow_n_;
    char* out = Wide ? wide_.bytes.get() : narrow_.data();
    std::size_t room = Wide ? wide_.capacity / 2 : narrow_.size();
    std::size_t marker_end = last_marker_end_;
    auto save = [&] {
        pos_ = pos;
        buf_ = buf;
        count_ = count;
        last_marker_end_ = marker_end;
        if constexpr (Wide) {
            wide_n_ = n;
        } else {
            narrow_n_ = n;
        }
    };
    // One or two literals; the second byte written for one is overwritten by what follows.
    auto put = [&](std::uint32_t e) {
        const std::uint32_t v = value_of(e);
        if constexpr (Wide) {
            const std::uint32_t both = (v & 0xff) | (v >> 8) << 16;
            std::memcpy(out + 2 * n, &both, 4);
        } else {
            const auto both = static_cast<std::uint16_t>(v);
            std::memcpy(out + n, &both, 2);
        }
        n += 1 + extra_bits(e);
    };
    for (;;) {
        // Past the real end, the bits read are zeros of the padding: the block is cut short.
        if (pos > size) [[unlikely]] {
            if (pos * 8 - count > std::uint64_t{size} * 8) {
                save();
                return Stop::need_input;
            }
        }
        // Every store of this turn lies in [n, n + kTurnRoom): no check inside it.
        if (n + kTurnRoom > room) [[unlikely]] {
            save();
            if (!grow(kTurnRoom, hard_limit)) return Stop::too_big;
            out = Wide ? wide_.bytes.get() : narrow_.data();
            room = Wide ? wide_.capacity / 2 : narrow_.size();
        }
        // 56 bits or more: a length, a distance and their extra bits fit.
        buf |= load64(data + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
        std::uint32_t e = lit_table[buf & lit_mask];
        // Up to four literals on one refill: each code is at most kLitBits here.
        if (kind_of(e) == kLiteral) {
            put(e);
            buf >>= code_length(e);
            count -= code_length(e);
            e = lit_table[buf & lit_mask];
            if (kind_of(e) == kLiteral) {
                put(e);
                buf >>= code_length(e);
                count -= code_length(e);
                e = lit_table[buf & lit_mask];
                if (kind_of(e) == kLiteral) {
                    put(e);
                    buf >>= code_length(e);
                    count -= code_length(e);
                    e = lit_table[buf & lit_mask];
                    if (kind_of(e) == kLiteral) {
                        put(e);
                        buf >>= code_length(e);
                        count -= code_length(e);
                        continue;
                    }
                }
            }
            // The bits of `e` stay where they are: a refill only adds above them.
            buf |= load64(data + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
        }
        if (kind_of(e) == kSpecial) [[unlikely]] {
            if (value_of(e) == kInvalid) {
                save();
                return Stop::error;
            }
            e = lit.decode_long(buf);
            if (kind_of(e) == kSpecial) {
                save();
                return Stop::error;
            }
        }
        buf >>= code_length(e);
        count -= code_length(e);
        const std::uint32_t kind = kind_of(e);
        if (kind == kLiteral) {
            put(e);
            continue;
        }
        if (kind == kEndOfBlock) {
            save();
            return Stop::boundary;
        }
        const unsigned lx = extra_bits(e);
        const std::size_t length = value_of(e) + (buf & ((std::uint64_t{1} << lx) - 1));
        buf >>= lx;
        count -= lx;
        std::uint32_t d = dist_table[buf & dist_mask];
        if (kind_of(d) == kSpecial) [[unlikely]] {
            if (value_of(d) == kInvalid) {
                save();
                return Stop::error;
            }
            d = dist.decode_long(buf);
            if (kind_of(d) == kSpecial) {
                save();
                return Stop::error;
            }
        }
        buf >>= code_length(d);
        count -= code_length(d);
        const unsigned dx = extra_bits(d);
        const std::size_t distance = value_of(d) + (buf & ((std::uint64_t{1} << dx) - 1));
        buf >>= dx;
        count -= dx;
        if constexpr (Wide) {
            if (n >= distance && distance >= 8) {
                // Eight values at a time (copy_extent(length, 8) stored); a marker anywhere in
                // them counts for the whole copy.
                std::uint64_t seen = 0;
                char* dst = out + 2 * n;
                const char* src = dst - 2 * distance;
                for (std::size_t i = 0; i < length; i += 8) {
                    std::uint64_t w[2];
                    std::memcpy(w, src + 2 * i, 16);
                    std::memcpy(dst + 2 * i, w, 16);
                    seen |= w[0] | w[1];
                }
                n += length;
                if ((seen & 0x8000800080008000ull) != 0) marker_end = n;
            } else if (n >= distance && distance >= 4) {
                // Four at a time: copy_extent(length, 4) stored.
                std::uint64_t seen = 0;
                char* dst = out + 2 * n;
                const char* src = dst - 2 * distance;
                for (std::size_t i = 0; i < length; i += 4) {
                    std::uint64_t w;
                    std::memcpy(&w, src + 2 * i, 8);
                    std::memcpy(dst + 2 * i, &w, 8);
                    seen |= w;
                }
                n += length;
                if ((seen & 0x8000800080008000ull) != 0) marker_end = n;
            } else {
                for (std::size_t i = 0; i < length; ++i, ++n) {
                    // Before the start: a marker naming the window's byte.
                    const std::uint16_t v =
                        n >= distance
                            ? get16(out + 2 * (n - distance))
                            : static_cast<std::uint16_t>(kMarker + kWindow + n - distance);
                    put16(out + 2 * n, v);
                    if (v >= kMarker) marker_end = n + 1;
                }
            }
        } else {
            if (distance > n) {
                save();
                return Stop::error;
            }
            char* dst = out + n;
            const char* src = dst - distance;
            char* const end = dst + length;
            // Words of 16 and 8 bytes: copy_extent(length, 16) and (length, 8) stored.
            if (distance >= 16) {
                do {
                    std::memcpy(dst, src, 16);
                    dst += 16;
                    src += 16;
                } while (dst < end);
            } else if (distance >= 8) {
                do {
                    std::memcpy(dst, src, 8);
                    dst += 8;
                    src += 8;
                } while (dst < end);
            } else if (distance == 1) {
                std::memset(dst, *src, length);
            } else {
                for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
            }
            n += length;
        }
    }
}

namespace {

// For 12 bits of code-length-code lengths (four of 3 bits), their share of a complete code in
// 128ths: a code is complete when the shares add up to 128.
const std::array<std::uint16_t, 4096>& kraft_shares() {
    static const auto table = [] {
        std::array<std::uint16_t, 4096> t{};
        for (unsigned v = 0; v < 4096; ++v) {
            unsigned sum = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned l = v >> (3 * k) & 7;
                // A code of length l takes 1 / 2^l of the code space: lengths 1, 2, 3, 3 give 64 +
                // 32 + 16 + 16 = 128. Length 0 means no code and adds nothing.
                if (l != 0) sum += 128u >> l;
            }
            t[v] = static_cast<std::uint16_t>(sum);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint64_t find_block_start(const std::uint8_t* data, std::size_t size, std::uint64_t from,
                               std::uint64_t until, bool final_too) {
    std::array<std::uint8_t, 320> lengths{};
    const std::array<std::uint16_t, 4096>& shares = kraft_shares();
    const std::uint64_t end = std::min<std::uint64_t>(until, std::uint64_t{size} * 8);
    for (std::uint64_t byte_bit = from & ~std::uint64_t{7}; byte_bit < end; byte_bit += 8) {
        const auto byte = static_cast<std::size_t>(byte_bit / 8);
        const std::uint64_t lo = load64(data + byte);
        // The eight offsets of this byte whose block type would be 2 (bits 1 and 2 of the
        // header are 0 and 1), the final-block bit either way (about one in four) or 0.
        std::uint64_t candidates = ~(lo >> 1) & (lo >> 2) & (final_too ? 0xff : ~lo & 0xff);
        while (candidates != 0) {
            const auto shift = static_cast<unsigned>(std::countr_zero(candidates));
            candidates &= candidates - 1;
            const std::uint64_t bit = byte_bit + shift;
            if (bit < from || bit >= end) continue;
            // Alphabets of legal sizes, then a complete code-length code: its 3-bit lengths,
            // from bit 17, checked in place before anything is decoded.
            const std::uint64_t hi = load64(data + byte + 8);
            const std::uint64_t first = shift == 0 ? lo : (lo >> shift) | (hi << (64 - shift));
            if (((first >> 3) & 31) > 29 || ((first >> 8) & 31) > 29) continue;
            const std::uint64_t second = hi >> shift;
            const unsigned clen_count = static_cast<unsigned>((first >> 13) & 15) + 4;
            const std::uint64_t lengths_bits =
                ((first >> 17) | (second << 47)) & ((std::uint64_t{1} << (3 * clen_count)) - 1);
            const unsigned kraft = 0u + shares[lengths_bits & 0xfff] +
                                   shares[lengths_bits >> 12 & 0xfff] +
                                   shares[lengths_bits >> 24 & 0xfff] +
                                   shares[lengths_bits >> 36 & 0xfff] + shares[lengths_bits >> 48];
            if (kraft != 128) continue;
            HeaderBits in{data, size, byte, 0, 0};
            in.take(shift + 3);
            unsigned lit_count = 0, dist_count = 0;
            if (!read_code_lengths(in, lengths, lit_count, dist_count)) continue;
            if (!valid_code(lengths.data(), lit_count, false) ||
                !valid_code(lengths.data() + lit_count, dist_count, true))
                continue;
            return bit;
        }
    }
    return until;
}

namespace {

// The byte that one 16-bit value stands for: itself below kMarker, else byte (v - kMarker) of a
// full window whose first `missing` bytes do not exist (a '\0' then, and `bad` set). With the
// whole window known (kWhole), every marker names a byte that exists: no check.
template <bool kWhole>
char resolved(std::uint16_t v, const char* window, std::size_t missing, bool& bad) {
    if constexpr (kWhole) {
        const char from_window = window[v & (kWindow - 1)];
        return (v & kMarker) != 0 ? from_window : static_cast<char>(v);
    } else {
        const std::size_t at = std::size_t{v} - kMarker;
        bad |= v >= kMarker && at < missing;
        return v < kMarker ? static_cast<char>(v) : at < missing ? '\0' : window[at - missing];
    }
}

template <bool kWhole>
bool resolve_with(const char* wide, std::size_t n, const char* window, std::size_t missing,
                  char* out) {
    bool bad = false;
    std::size_t i = 0;
    // Most runs of 16 values hold no marker.
    for (; i + 16 <= n; i += 16) {
        if (narrow_16_unmarked(wide + 2 * i, out + i)) continue;
        for (std::size_t j = 0; j < 16; ++j)
            out[i + j] = resolved<kWhole>(get16(wide + 2 * (i + j)), window, missing, bad);
    }
    for (; i < n; ++i) out[i] = resolved<kWhole>(get16(wide + 2 * i), window, missing, bad);
    return !bad;
}

}  // namespace

bool resolve(const char* wide, std::size_t n, const char* window, std::size_t window_size,
             char* out) {
    // A marker names byte (v - kMarker) of a full window; the first window bytes of the stream
    // may not exist. Values are read before the bytes in their place are written, so `out` may
    // be `wide`.
    if (window_size == kWindow) return resolve_with<true>(wide, n, window, 0, out);
    return resolve_with<false>(wide, n, window, kWindow - window_size, out);
}

}  // namespace quelmar::io::deflate

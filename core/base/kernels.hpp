// The byte-level kernels of the readers, fenced in one place.
//
// Each kernel has a plain scalar twin with the same contract; the test suite runs both on random
// and boundary inputs and asks for the same answers, so the vector code can be changed with
// confidence. Parsers call these by name and never see an intrinsic. A kernel stays only while
// the benchmark shows it pays (figures in bench/README.md): the SSE2 genotype tally and the pairs
// candidate marks each halve their reader's time; every x86-64 processor has SSE2, and the code
// falls back to the twins elsewhere. Where the processor has AVX2 the genotype rows and the
// pairs marks are done 32 bytes at a time (figures in bench/README.md).
#pragma once

#include "missing_counts.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelmar {

// The AVX2 paths are taken when the processor has AVX2 and the settings allow them (the
// default; see allow_avx2 in core/base/settings): the kernel test turns them off to check the SSE2
// paths against the same twins.
bool avx2_in_use();

// The allele columns of a genotype line that are selected: byte 2i is 0xff when SNP i is
// selected, every other byte 0, and at least 32 zero bytes follow the last selected column.
using SelectedColumns = std::span<const std::uint8_t>;

// Scans the genotype line that starts at `p` in a run of whole lines ending at `end`: adds the
// '?' found at the allele columns (even columns below `counted`) to `missing`, split by
// `selected`, and returns where the line ends (its "\n", or `end`). `maybe_identifier` is set
// false only when the line holds no 'P', the first byte of an identifier line's marker.
const char* scan_genotype_line(const char* p, const char* end, std::size_t counted,
                               SelectedColumns selected, MissingCounts& missing,
                               bool& maybe_identifier);
const char* scan_genotype_line_scalar(const char* p, const char* end, std::size_t counted,
                                      SelectedColumns selected, MissingCounts& missing,
                                      bool& maybe_identifier);

// Marks the bytes of a pairs file that may matter to its reader: every byte up to ',' (the
// separators " \r,\t" and the line end are among them) and every 'I' (a header's "IND"). Bit i
// of masks[k] is the byte at 32k + i; bits past the end are clear, and two zero masks follow,
// so the marks of any 32 bytes are one unaligned 64-bit load away.
inline constexpr unsigned char kPairsMarkBelow = ',' + 1;
void mark_pairs_candidates(std::string_view lines, std::vector<std::uint32_t>& masks);
void mark_pairs_candidates_scalar(std::string_view lines, std::vector<std::uint32_t>& masks);

// Narrows sixteen 16-bit values at `wide` (two bytes each, little-endian), each a byte (below
// 256) or a marker of the inflater (top bit set), to bytes at `out` when none is a marker;
// false, with nothing written, otherwise. Most runs of inflated text hold no marker.
inline bool narrow_16_unmarked_scalar(const char* wide, char* out) {
    std::uint64_t w[4];
    std::memcpy(w, wide, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8000800080008000ull) != 0) return false;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) out[4 * k + j] = static_cast<char>(w[k] >> (16 * j));
    return true;
}
inline bool narrow_16_unmarked(const char* wide, char* out) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 16));
    if ((_mm_movemask_epi8(_mm_or_si128(a, b)) & 0xaaaa) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    return true;
#else
    return narrow_16_unmarked_scalar(wide, out);
#endif
}

// The first byte in [p, end) for which is_delimiter holds, or end, where every delimiter byte
// is below `below` (at most 128): sixteen bytes are tested at once for any such byte, and only
// those are looked up. Tokens between separators run to hundreds of bytes.
inline const char* find_delimiter(const char* p, const char* end, const bool* is_delimiter,
                                  unsigned char below);
const char* find_delimiter_scalar(const char* p, const char* end, const bool* is_delimiter,
                                  unsigned char below);

// Appends the SNP index (column / 2) of each '?' at an even column of `line`, in order: the
// per-SNP record of a genotype line, where a few alleles in a hundred are missing, so sixteen
// bytes are tested at once.
inline void missing_allele_columns(std::string_view line, std::vector<std::uint32_t>& out);
void missing_allele_columns_scalar(std::string_view line, std::vector<std::uint32_t>& out);

// 10^k for k in 0..15, as integers.
// clang-format off
inline constexpr std::uint64_t kDecimalPow10[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
    100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000};
// clang-format on

// A plain decimal ("0.8731", "1", ".5": digits and at most one point) of at most 15 digits. Its
// digits as one integer and the power of ten below them are then exact doubles, so one
// correctly rounded division gives strtod's result. The twin is strtod itself.
struct PlainDecimal {
    std::uint64_t digits = 0;
    int frac = 0;  // digits after the point

    double value() const {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        return static_cast<double>(digits) / kPow10[frac];
    }
    // Whether this value() > b.value(), without dividing. Rounding to a double never reverses an
    // order, and decimals of at most 15 significant digits never round to the same double, so
    // the exact comparison gives the doubles' result.
    bool greater(const PlainDecimal& b) const {
        if (frac == b.frac) return digits > b.digits;
        return static_cast<unsigned __int128>(digits) * kDecimalPow10[b.frac] >
               static_cast<unsigned __int128>(b.digits) * kDecimalPow10[frac];
    }
    // Whether value() > 1, exactly.
    bool above_one() const { return digits > kDecimalPow10[frac]; }
};

// False when the token is not a plain decimal of at most 15 digits. Inline: it runs once per
// pair line.
inline bool parse_plain_decimal(std::string_view token, PlainDecimal& out) {
    if (token.size() - 1 >= 16) return false;
    const char* p = token.data();
    const char* const end = p + token.size();
    const char* dot = nullptr;
    std::uint64_t digits = 0;
    for (; p != end; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d < 10)
            digits = digits * 10 + d;
        else if (*p == '.' && dot == nullptr)
            dot = p;
        else
            return false;
    }
    const std::size_t count = token.size() - (dot != nullptr);
    if (count - 1 >= 15) return false;
    out.digits = digits;
    out.frac = dot != nullptr ? static_cast<int>(end - dot - 1) : 0;
    return true;
}

// The decimal fast path of the pairs reader, whose twin is the comparison of parsed values.
// The best probability while it is a plain decimal of 2 to 8 bytes with a point, such as
// 0.8734: a candidate of the same length, all digits but a point at the same place, is then
// greater exactly when its text is, and that takes a few instructions instead of a parse.
// (Decimals of at most 15 digits that differ never round to the same double, so this is also
// the order of their doubles.) Eight bytes are read from each token: `limit` bounds them.
class DecimalShape {
public:
    void clear() { size_ = 0; }
    // Takes t, a plain decimal, as the best.
    void set(std::string_view t, const char* limit) {
        size_ = 0;
        const std::size_t dot = t.find('.');
        if (t.size() < 2 || t.size() > 8 || dot == std::string_view::npos || limit - t.data() < 8)
            return;
        const std::uint64_t lanes =
            t.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * t.size())) - 1;
        dot_mask_ = std::uint64_t{0xff} << (8 * dot);
        dot_bits_ = std::uint64_t{'.'} << (8 * dot);
        digit_high_ = lanes & ~dot_mask_ & 0x8080808080808080ull;
        shift_ = static_cast<int>(64 - 8 * t.size());
        key_ = key(load(t));
        size_ = t.size();
    }
    // 1 when t is greater than the best, and then the best; 0 when it is not; -1 when t has
    // another shape.
    int take_if_greater(std::string_view t, const char* limit) {
        if (t.size() != size_ || limit - t.data() < 8) return -1;
        const std::uint64_t w = load(t);
        const std::uint64_t d = w ^ 0x3030303030303030ull;  // digits become 0 to 9
        if ((w & dot_mask_) != dot_bits_ || (((d + 0x7676767676767676ull) | d) & digit_high_) != 0)
            return -1;
        const std::uint64_t k = key(w);
        if (k <= key_) return 0;
        key_ = k;
        return 1;
    }

private:
    static std::uint64_t load(std::string_view t) {
        std::uint64_t w;
        std::memcpy(&w, t.data(), 8);
        return w;
    }
    // The token's bytes, first the most significant.
    std::uint64_t key(std::uint64_t w) const { return __builtin_bswap64(w) >> shift_; }

    std::size_t size_ = 0;  // 0: no best of this kind
    std::uint64_t dot_mask_ = 0;
    std::uint64_t dot_bits_ = 0;
    std::uint64_t digit_high_ = 0;
    int shift_ = 0;
    std::uint64_t key_ = 0;
};

// Inline, as it runs once per token.
inline const char* find_delimiter(const char* p, const char* end, const bool* is_delimiter,
                                  unsigned char below) {
#if defined(__SSE2__)
    if (below <= 128) {
        const __m128i limit = _mm_set1_epi8(static_cast<char>(below - 1));
        for (; end - p >= 16; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            auto m =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
            for (; m != 0; m &= m - 1) {
                const char* q = p + std::countr_zero(m);
                if (is_delimiter[static_cast<unsigned char>(*q)]) return q;
            }
        }
    }
#else
    (void)below;
#endif
    while (p < end && !is_delimiter[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

inline void missing_allele_columns(std::string_view line, std::vector<std::uint32_t>& out) {
    const char* const begin = line.data();
    const char* p = begin;
    const char* const end = begin + line.size();
#if defined(__SSE2__)
    const __m128i question = _mm_set1_epi8('?');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Columns are even from the line's start, and every step is 16 bytes: the even lanes.
        auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, question))) & 0x5555u;
        for (; m != 0; m &= m - 1)
            out.push_back(static_cast<std::uint32_t>((p - begin + std::countr_zero(m)) / 2));
    }
#endif
    for (; p < end; ++p)
        if (*p == '?' && ((p - begin) & 1) == 0)
            out.push_back(static_cast<std::uint32_t>((p - begin) / 2));
}

}  // namespace quelmar

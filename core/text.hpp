// Tokens, numbers and fixed-point formatting on string views.
//
// The file formats were defined by C code splitting lines with strtok and converting with atoi
// and atof, and the output by printf. These helpers keep exactly those results while working
// on views into the reader's buffer: no allocation on the common path, and the C library only
// for the rare forms (signs, exponents, hex, "nan", "inf") where it is the reference.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "bytes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Functions marked QUELMAR_AVX2 are compiled for AVX2 and called only when avx2_enabled().
#define QUELMAR_HAVE_AVX2_PATHS 1
#define QUELMAR_AVX2 __attribute__((target("avx2")))
#endif

namespace quelmar {

// Whether the scanners take their AVX2 paths: on when the processor has AVX2. Tests turn it
// off to run the baseline paths on any machine; turning it on without AVX2 does nothing.
bool avx2_enabled();
void enable_avx2(bool on);

// A set of separator bytes, for splitting like strtok: runs of separators are one break,
// and leading or trailing separators yield no empty token.
struct Delims {
    std::array<bool, 256> is{};
    unsigned char below = 0;  // every separator byte is below this value
    constexpr explicit Delims(std::string_view chars) {
        for (char c : chars) {
            const auto u = static_cast<unsigned char>(c);
            is[u] = true;
            if (u >= below) below = static_cast<unsigned char>(u + 1);
        }
    }
    constexpr bool operator()(char c) const { return is[static_cast<unsigned char>(c)]; }
};

inline constexpr Delims kSelectionDelims{" \r\t\n,"};
inline constexpr Delims kIdentifierDelims{"#\n\r\t"};
inline constexpr Delims kPairDelims{" \r,\t\n"};

// Bit i is set when byte p[i] equals c, for the 16 bytes at p.
inline unsigned eq_mask16(const char* p, char c) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
    unsigned m = 0;
    for (int i = 0; i < 16; ++i) m |= static_cast<unsigned>(p[i] == c) << i;
    return m;
#endif
}

// Bit i is set when byte p[i], unsigned, is below `below` (at most 128), for the 16 bytes at p.
inline unsigned below_mask16(const char* p, unsigned char below) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(below - 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
#else
    unsigned m = 0;
    for (int i = 0; i < 16; ++i)
        m |= static_cast<unsigned>(static_cast<unsigned char>(p[i]) < below) << i;
    return m;
#endif
}

// The first separator in [p, end), or end. Haplotypes are hundreds of bytes between
// separators, so sixteen bytes are tested at once for any byte below the highest separator;
// only such a byte is then looked up.
inline const char* find_delim(const char* p, const char* end, const Delims& delims) {
    if (delims.below <= 128) {
        for (; end - p >= 16; p += 16) {
            for (unsigned m = below_mask16(p, delims.below); m != 0; m &= m - 1) {
                const char* q = p + std::countr_zero(m);
                if (delims(*q)) return q;
            }
        }
    }
    while (p < end && !delims(*p)) ++p;
    return p;
}

class Tokenizer {
public:
    Tokenizer(std::string_view text, const Delims& delims) : rest_(text), delims_(delims) {}
    bool next(std::string_view& token) {
        const char* p = rest_.data();
        const char* const end = p + rest_.size();
        while (p < end && delims_(*p)) ++p;
        if (p == end) {
            rest_ = {};
            return false;
        }
        const char* q = find_delim(p, end, delims_);
        token = std::string_view(p, static_cast<std::size_t>(q - p));
        rest_ = std::string_view(q, static_cast<std::size_t>(end - q));
        return true;
    }

private:
    std::string_view rest_;
    const Delims& delims_;
};

// The second token of a line, as an identifier line or a header gives it; false when absent.
bool second_token(std::string_view line, const Delims& delims, std::string_view& token);

// Whether `needle` occurs in `text`. Haplotype and genotype lines rarely hold the needle's first
// byte, so memchr skips them at memory speed.
inline bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    const char first = needle.front();
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (static_cast<std::size_t>(end - p) >= needle.size()) {
        p = static_cast<const char*>(std::memchr(p, first, (end - p) - needle.size() + 1));
        if (p == nullptr) return false;
        if (std::memcmp(p, needle.data(), needle.size()) == 0) return true;
        ++p;
    }
    return false;
}

// atoi of the token: the C library's (int) strtol(token, NULL, 10).
int atoi_like(std::string_view token);
// atof of the token, for any token: the C library's strtod(token, NULL).
double atof_general(std::string_view token);

// A plain decimal ("0.8731", "1", ".5": digits and at most one point) of at most 15 digits.
// Its digits as one integer and the power of ten below them are then exact doubles, so one
// correctly rounded division gives strtod's result.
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
        static constexpr std::uint64_t kPow10[] = {
            1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
            10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000,
            1000000000000000};
        return static_cast<unsigned __int128>(digits) * kPow10[b.frac] >
               static_cast<unsigned __int128>(b.digits) * kPow10[frac];
    }
};

// False when the token is not a plain decimal of at most 15 digits.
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

// The same, the plain decimals of probabilities done inline.
inline double atof_like(std::string_view token) {
    PlainDecimal d;
    return parse_plain_decimal(token, d) ? d.value() : atof_general(token);
}

// A count line of the genotype file. Optional white space, an optional '+', then decimal digits
// (anything may follow them, as atoi allows). Returns false when no digit is there or the value
// does not fit an int.
enum class CountParse { ok, not_a_number, too_large };
CountParse parse_count(std::string_view line, int& value);

// Appends what printf("%.*f", precision, v) prints, for any double.
void append_fixed(std::string& out, double v, int precision);

// The common case of append_fixed, written through a pointer: when small_fixed(v, precision),
// put_small_fixed writes at most kSmallFixedMax bytes at p and returns their end.
inline constexpr std::size_t kSmallFixedMax = 21;  // sign, 10 digits, point, 9 decimals
inline bool small_fixed(double v, int precision) {
    return precision >= 0 && precision <= 9 && (v < 0 ? -v : v) < 1073741824.0;  // 2^30; nan fails
}
char* put_small_fixed(char* p, double v, int precision);

}  // namespace quelmar

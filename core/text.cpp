/*
 * Converts between text and numbers, and holds the process-wide switch for AVX2 code. atoi_like
 * and atof_general try a fast path for plain digits and hand everything else to the C library on a
 * terminated copy, while parse_count reports bad input to its caller. In the other direction
 * append_fixed tries integer arithmetic, then to_chars, then snprintf, and put_small_fixed relies
 * on the range having been checked before the call.
 */
#include "text.hpp"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quelmar {

namespace {
bool processor_has_avx2() {
#if defined(QUELMAR_HAVE_AVX2_PATHS)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
bool avx2_on = processor_has_avx2();
}  // namespace

bool avx2_enabled() { return avx2_on; }
// Asking for AVX2 on a processor or build without it leaves the switch off.
void enable_avx2(bool on) { avx2_on = on && processor_has_avx2(); }

bool second_token(std::string_view line, const Delims& delims, std::string_view& token) {
    Tokenizer t(line, delims);
    std::string_view first;
    return t.next(first) && t.next(token);
}

namespace {
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}
}  // namespace

int atoi_like(std::string_view token) {
    // Nine digits reach at most 999999999, which fits an int, so the loop needs no overflow check.
    // Signs, blanks and trailing text are left to strtol, which gives 0 when it finds no number.
    if (token.size() <= 9 && all_digits(token)) {
        int v = 0;
        for (char c : token) v = v * 10 + (c - '0');
        return v;
    }
    const std::string copy(token);
    return static_cast<int>(std::strtol(copy.c_str(), nullptr, 10));
}

double atof_general(std::string_view token) {
    if (!token.empty() && token.size() < 64) {
        bool plain = true;
        bool dot = false;
        bool digit = false;
        for (char c : token) {
            if (c >= '0' && c <= '9') {
                digit = true;
            } else if (c == '.' && !dot) {
                dot = true;
            } else {
                plain = false;
                break;
            }
        }
        // A lone "." has no digit and goes to strtod, as do signs, exponents and names such as
        // "nan".
        if (plain && digit) {
            double v = 0;
            const auto r = std::from_chars(token.data(), token.data() + token.size(), v,
                                           std::chars_format::fixed);
            if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return v;
        }
    }
    const std::string copy(token);
    return std::strtod(copy.c_str(), nullptr);
}

// Reads leading digits after optional blanks and one '+', ignoring what follows: "12abc" gives 12,
// while "-3" is not a number. `value` is written only on success.
CountParse parse_count(std::string_view line, int& value) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < line.size() && line[i] == '+') ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return CountParse::not_a_number;
    long long v = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        v = v * 10 + (line[i] - '0');
        // Checking after each digit stops v just past the int range, so a long run of digits
        // cannot overflow it.
        if (v > std::numeric_limits<int>::max()) return CountParse::too_large;
    }
    value = static_cast<int>(v);
    return CountParse::ok;
}

// printf's "%.*f" of a finite |v| below 2^30 with at most 9 decimals, in integers: v is
// m * 2^e exactly, so v * 10^precision is m * 10^precision shifted, rounded half to even as
// glibc rounds the exact value.
char* put_small_fixed(char* out, double v, int precision) {
    static constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits, since m is taken as an integer.
    // Subnormals have no implicit top bit and share the exponent of biased value 1.
    const int e = (biased == 0 ? 1 : biased) - 1075;
    const unsigned __int128 n = static_cast<unsigned __int128>(m) * kPow10[precision];
    std::uint64_t q;  // below 2^30 * 10^9 < 2^60
    if (e >= 0) {
        q = static_cast<std::uint64_t>(n << e);
    } else if (-e >= 128) {
        q = 0;  // n < 2^83, far below half of 2^-e
    } else {
        const int shift = -e;
        q = static_cast<std::uint64_t>(n >> shift);
        const unsigned __int128 rest = n & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // With precision 0, 1.5 leaves q = 1 and rest equal to half, so the odd q rises to 2; 0.5
        // leaves q = 0, which is even and stays.
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    char text[32];  // filled from the end
    char* p = text + sizeof text;
    // Exactly `precision` digits are written, zeros included: 0.05 with 3 decimals has q = 50 and
    // gives "050".
    for (int i = 0; i < precision; ++i, q /= 10) *--p = static_cast<char>('0' + q % 10);
    if (precision > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q != 0);
    // The sign comes from the bit, not from q, so a negative value that rounds to zero still
    // prints as "-0.00", like printf.
    if (bits >> 63) *--p = '-';
    return put_bytes(out, p, static_cast<std::size_t>(text + sizeof text - p));
}

void append_fixed(std::string& out, double v, int precision) {
    if (small_fixed(v, precision)) {
        char text[kSmallFixedMax];
        out.append(text, put_small_fixed(text, v, precision));
        return;
    }
    char buf[512];
    if (std::isfinite(v) && std::fabs(v) < 1e17) {
        // to_chars rounds the exact binary value half to even, as glibc's printf does.
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
        if (r.ec == std::errc()) {
            out.append(buf, r.ptr);
            return;
        }
    }
    const int n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    // snprintf returned the full length needed, so the second call has room for it; the extra byte
    // takes the terminator, which is not appended.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", precision, v);
    out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace quelmar

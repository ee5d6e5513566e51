#include "fixed_point.hpp"

#include "bytes.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quelmar {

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
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    char text[32];  // filled from the end
    char* p = text + sizeof text;
    for (int i = 0; i < precision; ++i, q /= 10) *--p = static_cast<char>('0' + q % 10);
    if (precision > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q != 0);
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
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", precision, v);
    out.append(big.data(), static_cast<std::size_t>(n));
}

void append_general(std::string& out, double v) {
    char buf[64];
    // to_chars gives printf's "%.6g" of a finite value, rounded alike, at a third of the time.
    if (std::isfinite(v)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
        if (r.ec == std::errc()) {
            out.append(buf, r.ptr);
            return;
        }
    }
    const int n = std::snprintf(buf, sizeof buf, "%.6g", v);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace quelmar

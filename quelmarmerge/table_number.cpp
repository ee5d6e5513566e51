#include "table_number.hpp"

#include "bytes.hpp"
#include "fixed_point.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace quelmar {

namespace {

// Powers of ten from 1e-4, where "%.6g" starts to print without an exponent, to 1e5.
constexpr double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
constexpr int kLowest = -4;

char* put_copied(char* p, const std::string& text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// The texts of the numbers met last on this thread: a table's numbers repeat (rates of a few
// hundred fractions, probabilities of four decimals), and a copy costs less than the digits.
// Zero is an empty entry, so the table needs no constructor.
struct RecentText {
    std::uint64_t bits;
    std::uint8_t kind;  // 1: %.6g; 2 + precision: %.*f
    std::uint8_t size;
    char text[22];
};
constexpr int kRecentBits = 12;
thread_local RecentText t_recent[std::size_t{1} << kRecentBits];

// A value's texts of each kind have entries of their own: a table's rate is also the combined
// file's.
RecentText& recent(std::uint64_t bits, std::uint8_t kind) {
    return t_recent[((bits ^ std::uint64_t{kind} << 56) * 0x9e3779b97f4a7c15u) >>
                    (64 - kRecentBits)];
}

char* put_general_digits(char* p, double v);

template <class Put>
char* put_remembered(char* p, double v, std::uint8_t kind, Put&& put) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    RecentText& r = recent(bits, kind);
    if (r.kind == kind && r.bits == bits) return put_bytes(p, r.text, r.size);
    char* const end = put(p);
    const auto size = static_cast<std::size_t>(end - p);
    if (size <= sizeof r.text) {
        std::memcpy(r.text, p, size);
        r.bits = bits;
        r.kind = kind;
        r.size = static_cast<std::uint8_t>(size);
    }
    return end;
}

}  // namespace

char* put_general(char* p, double v) {
    return put_remembered(p, v, 1, [v](char* q) { return put_general_digits(q, v); });
}

char* put_fixed_again(char* p, double v, int precision) {
    return put_remembered(p, v, static_cast<std::uint8_t>(2 + precision),
                          [v, precision](char* q) { return put_small_fixed(q, v, precision); });
}

namespace {

char* put_general_digits(char* p, double v) {
    if (std::isnan(v)) {
        std::string text;
        append_general(text, v);
        return put_copied(p, text);
    }
    if (std::signbit(v)) {
        *p++ = '-';
        v = -v;
    }
    if (v == 0) {
        *p++ = '0';
        return p;
    }
    if (v >= kPowers[0] && v < 999999.5) {
        // With its leading digit at 10^x, %.6g is %.(5-x)f with the zeros after the point
        // dropped. Each power's double lies at or above the power, so x is never guessed too
        // high; digits rounded up to the next power read the same once those zeros are gone,
        // up to 999999.5, where %g turns to an exponent.
        int x = kLowest;
        while (x + 1 - kLowest < static_cast<int>(std::size(kPowers)) &&
               v >= kPowers[x + 1 - kLowest])
            ++x;
        char* const end = put_small_fixed(p, v, 5 - x);
        if (x == 5) return end;
        char* last = end;
        while (last[-1] == '0') --last;
        if (last[-1] == '.') --last;
        return last;
    }
    std::string text;
    append_general(text, v);
    return put_copied(p, text);
}

}  // namespace

}  // namespace quelmar

#include "text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quelmar {

bool second_token(std::string_view line, const Delims& delims, std::string_view& token) {
    Tokenizer t(line, delims);
    std::string_view first;
    return t.next(first) && t.next(token);
}

SplitResult split_first(std::string_view text, const Delims& delims, std::string_view* tokens,
                        std::size_t max, char probe) {
    SplitResult r;
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* start = nullptr;  // start of the open token
    auto toggle = [&](const char* at) {
        if (start == nullptr) {
            start = at;
        } else {
            tokens[r.count++] = std::string_view(start, static_cast<std::size_t>(at - start));
            start = nullptr;
        }
    };
    bool prev_delim = true;  // the text starts as if after a separator
    for (; end - p >= 16 && !(r.count == max && r.probe_seen); p += 16) {
        if (eq_mask16(p, probe) != 0) r.probe_seen = true;
        if (r.count == max) continue;
        unsigned delim = 0;
        const unsigned candidates = delims.below <= 128 ? below_mask16(p, delims.below) : 0xFFFFu;
        for (unsigned m = candidates; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            if (delims(p[i])) delim |= 1u << i;
        }
        // A token starts or ends wherever a byte and the one before it differ in kind.
        unsigned changes = (delim ^ ((delim << 1) | (prev_delim ? 1u : 0u))) & 0xFFFFu;
        for (; changes != 0 && r.count < max; changes &= changes - 1) toggle(p + std::countr_zero(changes));
        prev_delim = (delim >> 15) != 0;
    }
    for (; p < end && !(r.count == max && r.probe_seen); ++p) {
        if (*p == probe) r.probe_seen = true;
        if (r.count == max) continue;
        const bool d = delims(*p);
        if (d != prev_delim) toggle(p);
        prev_delim = d;
    }
    if (start != nullptr && r.count < max) toggle(end);
    return r;
}

namespace {
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}
}  // namespace

int atoi_like(std::string_view token) {
    if (token.size() <= 9 && all_digits(token)) {
        int v = 0;
        for (char c : token) v = v * 10 + (c - '0');
        return v;
    }
    const std::string copy(token);
    return static_cast<int>(std::strtol(copy.c_str(), nullptr, 10));
}

double atof_like(std::string_view token) {
    // Plain decimals ("0.8731", "1", ".5"): with at most 15 digits the digits and the power of
    // ten are exact doubles, so one correctly rounded division gives strtod's result.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (!token.empty() && token.size() <= 16) {
        std::uint64_t digits = 0;
        int count = 0;
        int frac = -1;  // digits after the dot, -1 before one is seen
        bool plain = true;
        for (char c : token) {
            if (c >= '0' && c <= '9') {
                digits = digits * 10 + static_cast<unsigned>(c - '0');
                ++count;
                if (frac >= 0) ++frac;
            } else if (c == '.' && frac < 0) {
                frac = 0;
            } else {
                plain = false;
                break;
            }
        }
        if (plain && count > 0 && count <= 15)
            return static_cast<double>(digits) / kPow10[frac > 0 ? frac : 0];
    }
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

CountParse parse_count(std::string_view line, int& value) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < line.size() && line[i] == '+') ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return CountParse::not_a_number;
    long long v = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        v = v * 10 + (line[i] - '0');
        if (v > std::numeric_limits<int>::max()) return CountParse::too_large;
    }
    value = static_cast<int>(v);
    return CountParse::ok;
}

void append_fixed(std::string& out, double v, int precision) {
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

}  // namespace quelmar

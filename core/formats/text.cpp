/*
 * Converts text to numbers with a short path for plain digits, and hands other forms to strtol or
 * strtod through a null-terminated copy. parse_count instead scans the line in place and tells a
 * missing number from one too large for an int.
 */
#include "text.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace quelmar {

// When the line has fewer than two tokens, token keeps its earlier value.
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
    if (token.size() <= 9 && all_digits(token)) {
        int v = 0;
        for (char c : token) v = v * 10 + (c - '0');
        return v;
    }
    // A view has no terminator, so strtol on its data could read on into the following bytes.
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
        // A lone "." has no digit and goes to strtod.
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
        // Checking after each digit stops v long before a long long could overflow: 2147483648
        // returns at its tenth digit, with value unchanged.
        if (v > std::numeric_limits<int>::max()) return CountParse::too_large;
    }
    value = static_cast<int>(v);
    return CountParse::ok;
}

}  // namespace quelmar

// Tokens and numbers of the input formats, on string views.
//
// The file formats were defined by C code splitting lines with strtok and converting with atoi
// and atof. These helpers keep exactly those results while working on views into the reader's
// buffer: no allocation on the common path, and the C library only for the rare forms (signs,
// exponents, hex, "nan", "inf") where it is the reference.
#pragma once

#include "kernels.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quelmar {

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
        const char* q = find_delimiter(p, end, delims_.is.data(), delims_.below);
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
        p = static_cast<const char*>(
            std::memchr(p, first, static_cast<std::size_t>(end - p) - needle.size() + 1));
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

// atof of a probability: plain decimals inline, anything else by the C library.
inline double atof_like(std::string_view token) {
    PlainDecimal d;
    return parse_plain_decimal(token, d) ? d.value() : atof_general(token);
}

// A count line of the genotype file. Optional white space, an optional '+', then decimal digits
// (anything may follow them, as atoi allows). Returns false when no digit is there or the value
// does not fit an int.
enum class CountParse { ok, not_a_number, too_large };
CountParse parse_count(std::string_view line, int& value);

}  // namespace quelmar

// Tokens, numbers and fixed-point formatting on string views.
//
// The file formats were defined by C code splitting lines with strtok and converting with atoi
// and atof, and the output by printf. These helpers keep exactly those results while working
// on views into the reader's buffer: no allocation on the common path, and the C library only
// for the rare forms (signs, exponents, hex, "nan", "inf") where it is the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quelmar {

// A set of separator bytes, for splitting like strtok: runs of separators are one break,
// and leading or trailing separators yield no empty token.
struct Delims {
    std::array<bool, 256> is{};
    constexpr explicit Delims(std::string_view chars) {
        for (char c : chars) is[static_cast<unsigned char>(c)] = true;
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
        std::size_t i = 0;
        const std::size_t n = rest_.size();
        while (i < n && delims_(rest_[i])) ++i;
        if (i == n) {
            rest_ = {};
            return false;
        }
        std::size_t j = i;
        while (j < n && !delims_(rest_[j])) ++j;
        token = rest_.substr(i, j - i);
        rest_.remove_prefix(j);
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
// atof of the token: the C library's strtod(token, NULL).
double atof_like(std::string_view token);

// A count line of the genotype file. Optional white space, an optional '+', then decimal digits
// (anything may follow them, as atoi allows). Returns false when no digit is there or the value
// does not fit an int.
enum class CountParse { ok, not_a_number, too_large };
CountParse parse_count(std::string_view line, int& value);

// Appends what printf("%.*f", precision, v) prints, for any double.
void append_fixed(std::string& out, double v, int precision);

}  // namespace quelmar

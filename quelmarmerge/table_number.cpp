#include "table_number.hpp"

#include "fixed_point.hpp"

#include <cmath>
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

}  // namespace

char* put_general(char* p, double v) {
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
        // dropped. A guess of x that the digits do not bear out (6 digits from the first one
        // that is not 0), or a value rounded up to the power itself, where %g may keep one
        // more digit, goes the long way.
        int x = kLowest;
        while (x + 1 - kLowest < static_cast<int>(std::size(kPowers)) &&
               v >= kPowers[x + 1 - kLowest])
            ++x;
        char digits[kSmallFixedMax];
        char* const end = put_small_fixed(digits, v, 5 - x);
        char* first = digits;
        while (first < end && (*first == '0' || *first == '.')) ++first;
        int count = 0;
        bool power = first < end && *first == '1';
        for (const char* d = first; d < end; ++d)
            if (*d != '.') {
                ++count;
                if (d != first && *d != '0') power = false;
            }
        if (count == 6 && !power) {
            char* last = end;
            if (x < 5) {
                while (last[-1] == '0') --last;
                if (last[-1] == '.') --last;
            }
            const std::size_t n = static_cast<std::size_t>(last - digits);
            std::memcpy(p, digits, n);
            return p + n;
        }
    }
    std::string text;
    append_general(text, v);
    return put_copied(p, text);
}

}  // namespace quelmar

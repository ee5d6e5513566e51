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

}  // namespace quelmar

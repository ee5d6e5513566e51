// The %.6g numbers of quelmarmerge's tables, written without a call per digit: a table of a
// million rows prints four of them per row.
#pragma once

#include <cstddef>

namespace quelmar {

// The most bytes put_general writes: printf's "%.6g" of any double fits.
inline constexpr std::size_t kGeneralMax = 24;

// Writes what printf("%.6g", v) prints at p and returns its end.
char* put_general(char* p, double v);

}  // namespace quelmar

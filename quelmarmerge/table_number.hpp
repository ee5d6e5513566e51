// The numbers of quelmarmerge's files, written without a call per digit: a table of a million
// rows prints four of them per row, the combined file three per record.
#pragma once

#include <cstddef>

namespace quelmar {

// The most bytes put_general writes: printf's "%.6g" of any double fits.
inline constexpr std::size_t kGeneralMax = 24;

// Writes what printf("%.6g", v) prints at p and returns its end.
char* put_general(char* p, double v);

// put_small_fixed(p, v, precision), for small_fixed(v, precision). Both copy the text of a
// number met lately on the calling thread instead of making it again.
char* put_fixed_again(char* p, double v, int precision);

}  // namespace quelmar

// printf's "%.*f" without printf, for the numbers of the combined file.
//
// A million records print three numbers each; printf would be most of the writing time. These
// give exactly its bytes, rounding the exact binary value half to even as glibc does.
#pragma once

#include <cstddef>
#include <string>

namespace quelmar {

// Appends what printf("%.*f", precision, v) prints, for any double.
void append_fixed(std::string& out, double v, int precision);

// The common case of append_fixed, written through a pointer: when small_fixed(v, precision),
// put_small_fixed writes at most kSmallFixedMax bytes at p and returns their end.
inline constexpr std::size_t kSmallFixedMax = 21;  // sign, 10 digits, point, 9 decimals
inline bool small_fixed(double v, int precision) {
    return precision >= 0 && precision <= 9 && (v < 0 ? -v : v) < 1073741824.0;  // 2^30; nan fails
}
char* put_small_fixed(char* p, double v, int precision);

// Appends what printf("%.6g", v) prints: the tables' rates.
void append_general(std::string& out, double v);

}  // namespace quelmar

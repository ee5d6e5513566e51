// Short copies without a library call, for the hot paths that copy a few bytes at a time, and
// the little-endian loads of the binary formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quelmar {

// Copies n bytes, usually few, without a library call for n <= 16; returns dst + n.
inline char* put_bytes(char* dst, const char* src, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
        const char first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    } else if (n > 16) {
        std::memcpy(dst, src, n);
    }
    return dst + n;
}
inline char* put_bytes(char* dst, std::string_view s) { return put_bytes(dst, s.data(), s.size()); }

// Little-endian numbers of the file formats read (gzip, BGZF, zstd, lzma), on any host.
inline unsigned load_little16(const unsigned char* p) {
    return p[0] | static_cast<unsigned>(p[1]) << 8;
}
inline std::uint32_t load_little32(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace quelmar

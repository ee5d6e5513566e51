// The gzip format's vocabulary, for every reader that looks at gzip bytes itself (the streaming
// decoder, the BGZF reader, the parallel decoder, the format probe): its magic bytes and flags,
// the size of a header (the little-endian loads are in bytes.hpp, the reads at offsets of an
// open file in byte_source.hpp).
#pragma once

#include "bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace quelmar::io::gzip {

inline constexpr unsigned char kId1 = 0x1f;
inline constexpr unsigned char kId2 = 0x8b;
inline constexpr unsigned char kDeflate = 8;  // the only compression method
// The flag byte (FLG).
inline constexpr unsigned char kHeaderCrc = 0x02;  // FHCRC: a CRC-16 of the header follows it
inline constexpr unsigned char kExtra = 0x04;      // FEXTRA: a length, then that many bytes
inline constexpr unsigned char kName = 0x08;       // FNAME: a zero-terminated name
inline constexpr unsigned char kComment = 0x10;    // FCOMMENT: a zero-terminated comment
inline constexpr unsigned char kReserved = 0xe0;   // must be zero
// ID1, ID2, CM, FLG, MTIME (4), XFL, OS.
inline constexpr std::size_t kFixedHeader = 10;
// CRC-32 and ISIZE after the deflate data.
inline constexpr std::size_t kTrailer = 8;

// Whether `p` (`n` bytes) starts with the magic bytes and method of a gzip member.
inline bool starts_member(const unsigned char* p, std::size_t n) {
    return n >= 3 && p[0] == kId1 && p[1] == kId2 && p[2] == kDeflate;
}

// The size of the gzip header at the start of `p` (`n` bytes), 0 when it is not a valid one
// (reserved flags clear, its header CRC right when it has one) that ends within them.
std::size_t header_size(const unsigned char* p, std::size_t n);

}  // namespace quelmar::io::gzip

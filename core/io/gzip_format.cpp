/*
 * Walks the optional fields of a gzip header held in memory, in stored order, to find where it
 * ends.
 */
#include "gzip_format.hpp"

#include <isa-l/crc.h>

#include <cstring>

namespace quelmar::io::gzip {

std::size_t header_size(const unsigned char* p, std::size_t n) {
    if (n < kFixedHeader || !starts_member(p, n) || (p[3] & kReserved) != 0) return 0;
    const unsigned char flags = p[3];
    std::size_t at = kFixedHeader;
    if ((flags & kExtra) != 0) {
        if (at + 2 > n) return 0;
        // May pass n: an extra length of 5 moves 10 to 17, so later steps check before reading.
        at += 2 + std::size_t{load_little16(p + at)};
    }
    for (const unsigned char flag : {kName, kComment}) {
        if ((flags & flag) == 0) continue;
        const void* zero = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
        if (zero == nullptr) return 0;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
    }
    if ((flags & kHeaderCrc) != 0) {
        if (at + 2 > n) return 0;
        // The CRC covers every header byte before the stored value.
        if ((crc32_gzip_refl(0, p, at) & 0xffff) != load_little16(p + at)) return 0;
        at += 2;
    }
    // Catches an extra field overrunning n when no later field follows.
    return at <= n ? at : 0;
}

}  // namespace quelmar::io::gzip

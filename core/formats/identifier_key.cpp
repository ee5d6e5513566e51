#include "identifier_key.hpp"

#include <cstddef>
#include <cstring>

namespace quelmar {

// Index hash: 8 bytes at a time, multiplicative mixing; any identifier length.
std::uint64_t identifier_hash(std::string_view s) {
    constexpr std::uint64_t m = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = s.size() * m;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * m;
        h ^= h >> 29;
    }
    // The last 0 to 7 bytes by fixed-size loads (a variable-length copy is a library call);
    // bytes read twice do no harm to a hash.
    const char* tail = s.data() + i;
    const std::size_t r = s.size() - i;
    std::uint64_t w = 0;
    if (r >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, tail, 4);
        std::memcpy(&hi, tail + r - 4, 4);
        w = lo | std::uint64_t{hi} << 32;
    } else if (r > 0) {
        w = static_cast<unsigned char>(tail[0]) |
            static_cast<unsigned>(static_cast<unsigned char>(tail[r / 2])) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(tail[r - 1])) << 16;
    }
    h = (h ^ w) * m;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

int identifier_bucket(std::string_view id) {
    // Bytes above 127 step negative; the non-negative remainder keeps every identifier in a
    // bucket and leaves 7-bit identifiers where plain reduction puts them. Reduced every four
    // bytes rather than at each: the remainder of the whole number is the same, and the value
    // between two reductions stays far within 64 bits. The divisor is a constant, so each
    // remainder compiles to a multiplication.
    auto digit = [&](std::size_t k) {
        return static_cast<long long>(static_cast<signed char>(id[k]));
    };
    long long h = 0;
    std::size_t i = 0;
    for (; i + 4 <= id.size(); i += 4) {
        h = ((h * 256 + digit(i)) * 256 + digit(i + 1)) * 256 + digit(i + 2);
        h = (h * 256 + digit(i + 3)) % kIdentifierBuckets;
    }
    for (; i < id.size(); ++i) h = (h * 256 + digit(i)) % kIdentifierBuckets;
    if (h < 0) h += kIdentifierBuckets;
    return static_cast<int>(h);
}

}  // namespace quelmar

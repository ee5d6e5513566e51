#include "decoders.hpp"
#include "diagnostics.hpp"
#include "gzip_format.hpp"

#include <cstdint>
#include <stdexcept>

namespace quelmar::io {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "BZh" and a block size digit start plain words too, so the magic of the first block (or of
// the end of an empty stream) must follow.
bool bzip2_magic(std::string_view s) {
    return s.size() >= 10 && starts_with(s, "BZh") && s[3] >= '1' && s[3] <= '9' &&
           (s.substr(4, 6) == "\x31\x41\x59\x26\x53\x59" ||
            s.substr(4, 6) == "\x17\x72\x45\x38\x50\x90");
}

// The lzma-alone format has no magic: a header of the usual properties byte, a dictionary size
// of 2^n or 2^n + 2^(n-1), and a size that is unknown (all ones) or below 2^48. This is the test
// xz itself applies before decoding such a file.
bool lzma_alone_magic(std::string_view s) {
    if (s.size() < 13 || static_cast<unsigned char>(s[0]) != 0x5d) return false;
    const std::uint32_t dict = load_little32(reinterpret_cast<const unsigned char*>(s.data()) + 1);
    const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (dict != UINT32_MAX && !power_of_two(dict) && !(dict % 3 == 0 && power_of_two(dict / 3)))
        return false;
    const std::string_view size = s.substr(5, 8);
    return size == std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff", 8) ||
           (size[6] == '\0' && size[7] == '\0');
}

bool zstd_frame_start(std::string_view s) {
    if (s.size() < 4) return false;
    const std::uint32_t magic = load_little32(reinterpret_cast<const unsigned char*>(s.data()));
    return magic == 0xfd2fb528u || (magic & 0xfffffff0u) == 0x184d2a50u;
}

}  // namespace

InputFormat input_format(std::string_view start, std::string_view name) {
    if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == gzip::kId1 &&
        static_cast<unsigned char>(start[1]) == gzip::kId2)
        return InputFormat::gzip;
    if (zstd_frame_start(start)) return InputFormat::zstd;
    const char* kind = nullptr;
    if (starts_with(start, std::string_view("\xfd"
                                            "7zXZ\0",
                                            6)))
        kind = "xz-compressed";
    else if (bzip2_magic(start))
        kind = "bzip2-compressed";
    else if (starts_with(start, "PK\x03\x04") || starts_with(start, "PK\x05\x06") ||
             starts_with(start, "PK\x07\x08"))
        kind = "zip-compressed";
    else if (starts_with(start, "\x04\x22\x4d\x18") || starts_with(start, "\x02\x21\x4c\x18"))
        kind = "lz4-compressed";
    else if (starts_with(start, "\x1f\x9d"))
        kind = ".Z (Unix compress)";
    else if (lzma_alone_magic(start))
        kind = "lzma-compressed";
    if (kind == nullptr) return InputFormat::plain;
    throw InputError(name, std::string(kind) +
                               " input is not supported; decompress it or compress it with gzip "
                               "or zstd");
}

std::unique_ptr<ByteSource> make_decoder(InputFormat format, std::unique_ptr<ByteSource> raw,
                                         std::string_view already_read, std::size_t buffer_bytes,
                                         std::string name) {
    switch (format) {
        case InputFormat::gzip:
            return make_gzip_decoder(std::move(raw), already_read, buffer_bytes, std::move(name));
        case InputFormat::zstd:
            return make_zstd_decoder(std::move(raw), already_read, buffer_bytes, std::move(name));
        case InputFormat::plain: break;
    }
    throw std::logic_error("make_decoder: plain input has nothing to decode");
}

}  // namespace quelmar::io

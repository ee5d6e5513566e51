// Compressed inputs: which format an input is in, judged by its first bytes (never by its
// name), and the decoders that read gzip and zstd inputs as the text they hold.
#pragma once

#include "byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::io {

enum class InputFormat { plain, gzip, zstd };

// Enough of an input's start to tell every format apart (fewer when the input is shorter).
inline constexpr std::size_t kFormatProbeBytes = 16;

// The format of an input that starts with `start` (its first kFormatProbeBytes bytes, or all
// of it). Throws InputError(name, "... input is not supported; ...") for the compressed
// formats that are recognised but not read: xz, lzma, bzip2, zip, lz4 and Unix compress.
InputFormat input_format(std::string_view start, std::string_view name);

// The text held compressed in `format` (gzip or zstd; plain is a logic_error) in
// `already_read` followed by the rest of `raw`. `already_read` is copied: the bytes the caller
// took from `raw` to tell its format. `buffer_bytes` is the size of the buffer of compressed
// bytes, and so of each read from `raw`. Reading throws InputError(name, ...) on truncated or
// corrupt data and on other data after the end of the compressed stream.
std::unique_ptr<ByteSource> make_decoder(InputFormat format, std::unique_ptr<ByteSource> raw,
                                         std::string_view already_read, std::size_t buffer_bytes,
                                         std::string name);

// The same for one format each.
std::unique_ptr<ByteSource> make_gzip_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name);
// The decoder of gzip inputs on one thread, whatever the thread count: the one whose text and
// errors the others reproduce.
std::unique_ptr<ByteSource> make_sequential_gzip_decoder(std::unique_ptr<ByteSource> raw,
                                                         std::string_view already_read,
                                                         std::size_t buffer_bytes,
                                                         std::string name);
// The same, for the rest of a gzip input after a member: another member, zero padding or the end.
std::unique_ptr<ByteSource> make_gzip_decoder_after_member(std::unique_ptr<ByteSource> raw,
                                                           std::string_view already_read,
                                                           std::size_t buffer_bytes,
                                                           std::string name);
// Whether a gzip input starts with a BGZF member (bgzip's): with threads to spare, its members
// are then inflated apart, several at once. make_gzip_decoder picks it by itself.
bool starts_as_bgzf(std::string_view start);
std::unique_ptr<ByteSource> make_bgzf_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name);
// The members of a regular BGZF file read one at a time at the offsets asked for, on the
// calling thread: the few blocks that an index points at, without a decoder's read-ahead.
class BgzfMemberReader {
public:
    explicit BgzfMemberReader(int fd) : fd_(fd) {}
    // Appends the text of the member at `at` to `text`. Returns the member's compressed size,
    // 0 when the file ends at `at`, and nullopt when no whole, sound member starts there (or
    // the file cannot be read).
    std::optional<std::size_t> inflate_at(std::uint64_t at, std::string& text);

private:
    int fd_;
    std::vector<unsigned char> window_;  // the file's bytes from window_at_
    std::uint64_t window_at_ = 0;
};

std::unique_ptr<ByteSource> make_zstd_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name);

}  // namespace quelmar::io

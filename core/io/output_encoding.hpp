// Compressed outputs: the encoding an output file's name asks for, and encoders that turn the
// text written into that encoding piece by piece, so that output is never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::io {

enum class OutputEncoding { plain, bgzf, zstd };

// ".gz" -> bgzf, ".zst" -> zstd, anything else (and "-") -> plain. Case matters, as for gzip.
OutputEncoding encoding_for(std::string_view path);

class Encoder {
public:
    virtual ~Encoder();
    // Appends the encoded form of `in` to `out` (may hold some bytes back).
    virtual void add(std::string_view in, std::string& out) = 0;
    // Appends everything held back and the end of the stream.
    virtual void finish(std::string& out) = 0;
};

// nullptr for plain.
//  bgzf: gzip members of at most 65280 text bytes, each with the "BC" extra field giving its
//        size, then the standard empty end-of-file member: any gzip reader reads it, and
//        bgzip/tabix can index and seek in it.
//  zstd: one zstd frame at level 3, with a checksum, as the zstd tool writes by default.
// For the same text the bytes written do not depend on how the text was split into add() calls.
std::unique_ptr<Encoder> make_encoder(OutputEncoding e);

// The members of a BGZF file, one block of text at a time: every BGZF this program writes is
// made of these blocks. An object holds the compressor's working memory, so each thread that
// compresses blocks has its own.
class BgzfBlocks {
public:
    // bgzip's block size: what is left of 64 KiB once a block that did not compress has been
    // stored, with its header and trailer.
    static constexpr std::size_t kBlockText = 65280;

    // The most bytes a block takes.
    static constexpr std::size_t kMaxBlock = 65536;

    BgzfBlocks();
    // Appends the block holding `text` (at most kBlockText bytes) to `out`.
    void add(std::string_view text, std::string& out);
    // The same written at `dst`, which has room for kMaxBlock bytes; returns the block's size.
    std::size_t put(std::string_view text, char* dst);
    // The standard empty block that ends the file.
    static std::string_view end_of_file();

private:
    std::vector<std::uint8_t> level_buf_;
};

// Writes a text of `size` bytes as BGZF (blocks of kBlockText bytes from its start, then the
// end-of-file block), its blocks made and compressed on the pool: the bytes are those of any
// thread count.
//  fill(at, dst, n) puts the text's bytes at..at+n into dst; it runs on the pool, for ranges
//    that do not overlap; what it throws first in the text's order is rethrown here.
//  marked(m, offset) gives, on the calling thread in order, the virtual offset of the place
//    marks[m] of the text (ascending, at most `size`) as a reader finds it there: a place at
//    the end of a block is the start of the next one (of the end-of-file block at the end).
//  write(bytes) gets the file's bytes, in order, on the calling thread.
void write_bgzf(std::uint64_t size,
                const std::function<void(std::uint64_t, char*, std::size_t)>& fill,
                const std::vector<std::uint64_t>& marks,
                const std::function<void(std::size_t, std::uint64_t)>& marked,
                const std::function<void(std::string_view)>& write);

}  // namespace quelmar::io

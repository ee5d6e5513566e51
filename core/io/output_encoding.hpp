// Compressed outputs: the encoding an output file's name asks for, and encoders that turn the
// text written into that encoding piece by piece, so that output is never held whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace quelmar::io

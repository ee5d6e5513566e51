// The one line reader behind every input of both programs.
//
// Pairs files of a global run reach gigabytes, so a line is never copied: the reader fills one
// reused buffer with read(), finds line ends with memchr and hands each line out as a view into
// that buffer, valid until the next call. A line longer than the buffer grows the buffer, so
// every line comes out whole whatever its length. Line ends are "\n"; the "\n" is not part of
// the view (a "\r" before it is, and the field separators of every format include it).
//
// A gzip or zstd input is decoded on the fly, told by its first bytes whatever its name (see
// io/decoders.hpp); several gzip members or zstd frames one after the other read as one text.
// A truncated or corrupt compressed input is an error, never a short read, and so is a regular
// file whose size changed while it was read. The other compressed formats are refused.
#pragma once

#include "file_identity.hpp"
#include "left_unset.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

namespace io {
class ByteSource;
class KeptStream;
}  // namespace io

class LineReader {
public:
    // 256 KiB measured best on the benchmark among 64 KiB to 1 MiB (larger only costs memory).
    static constexpr std::size_t kDefaultBlock = 256 * 1024;

    // The name that reads standard input.
    static constexpr std::string_view kStandardInput = "-";

    // Opens a file ("-": standard input) for reading; throws InputError with the system's reason,
    // or when the file is compressed in a format that is not read. `block` is also the size of each
    // read of a compressed file's raw bytes.
    explicit LineReader(const std::string& path, std::size_t block = kDefaultBlock);
    struct Opening {
        // What diagnostics call the input; empty: as above, by its path.
        std::string name;
        // When the input is a stream (standard input, a pipe, a FIFO), the bytes read from it are
        // kept until forget_stream() or take_stream(): for an input that may have to be read
        // more than once.
        bool keep_stream = false;
    };
    LineReader(const std::string& path, const Opening& opening, std::size_t block = kDefaultBlock);
    // Reads a text held in memory (the caller keeps it alive), decoding it when compressed;
    // `name` labels diagnostics only.
    LineReader(std::string name, std::string_view text);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or false at the end of the input. Throws InputError on a read error.
    bool next(std::string_view& line);
    // The whole lines now buffered, each with its "\n" (the input's last line may lack it),
    // reading more first when not one is whole; false at the end of the input. A reader that
    // scans many lines at once saves a call per line. These lines are not counted by
    // line_number(): such a reader counts them itself.
    bool next_lines(std::string_view& lines);
    // The text that follows, a piece at a time, for a reader that cuts it up itself: the
    // buffered text first, then pieces of the input as its source holds them (a decoder's whole
    // blocks are moved, not copied). False at the end of the input. These bytes are not counted
    // by line_number(), and the calls above do not see them.
    bool read_block(std::vector<char>& out);
    // The next bytes, at least `n` of them unless the input ends first, without consuming
    // them: what a format is told by. Valid until the next call.
    std::string_view peek(std::size_t n);
    // Number of the line last returned, from 1.
    long line_number() const { return line_; }
    const std::string& name() const { return name_; }
    // Bytes of text handed out so far, line ends included: where the next line starts.
    std::uint64_t offset() const { return before_buffer_ + pos_; }
    // The input's size as stored (compressed, for a compressed file), when it is a regular
    // file or text in memory; 0 when unknown. A hint for sizing tables, never a bound on what is
    // read.
    std::size_t stored_bytes() const { return stored_bytes_; }
    // The file as opened, so that no output is written over it; unknown for text in memory.
    const FileIdentity& identity() const { return identity_; }
    // Whether the input is standard input, which may start anywhere in its file.
    bool is_standard_input() const { return standard_input_; }
    // The descriptor of a plain (uncompressed) regular file opened by name, for reads at
    // offsets that leave this reader's own position alone; -1 for any other input. A stream is
    // read once, through this reader: it is never opened a second time.
    int descriptor_for_reads_at_offsets() const { return offset_reads_fd_; }
    // Whether the input is compressed as one stream that one thread inflates (zstd, or gzip
    // other than BGZF when too few threads inflate it on several).
    bool inflates_on_one_thread() const { return inflates_on_one_thread_; }
    // Whether the input is a stream whose bytes are kept (Opening::keep_stream).
    bool keeps_stream() const { return kept_ != nullptr; }
    // Keeps nothing more: the stream is read once, by this reader.
    void forget_stream();
    // Ends `reader`, a reader that keeps its stream, and hands the stream over, to be read
    // again from its first byte as stored (read_from_start).
    static std::shared_ptr<io::KeptStream> take_stream(std::unique_ptr<LineReader> reader);

private:
    // Reads at most `most` bytes more.
    void refill(std::size_t most = SIZE_MAX);

    std::string name_;
    std::unique_ptr<io::ByteSource> source_;  // null for plain text in memory, all buffered
    std::vector<char, LeftUnset<char>> buf_;  // only the bytes read are written
    const char* data_ = nullptr;
    std::size_t pos_ = 0;              // first unread byte
    std::size_t end_ = 0;              // one past the last valid byte
    std::size_t scanned_ = 0;          // bytes from pos_ already known to hold no line end
    std::uint64_t before_buffer_ = 0;  // text moved out of the buffer
    bool eof_ = false;
    long line_ = 0;
    std::size_t stored_bytes_ = 0;
    FileIdentity identity_;
    bool standard_input_ = false;
    int offset_reads_fd_ = -1;  // owned by source_
    bool inflates_on_one_thread_ = false;
    std::shared_ptr<io::KeptStream> kept_;  // shared with the source that reads it
};

}  // namespace quelmar

// The one line reader behind every input of both programs.
//
// Pairs files of a global run reach gigabytes, so a line is never copied: the reader fills one
// reused buffer with read(), finds line ends with memchr and hands each line out as a view into
// that buffer, valid until the next call. A line longer than the buffer grows the buffer, so
// every line comes out whole whatever its length. Line ends are "\n"; the "\n" is not part of
// the view (a "\r" before it is, and the field separators of every format include it).
//
// An input that starts with the gzip magic bytes (1f 8b) is inflated on the fly, whatever its
// name; several members one after the other (as bgzip writes) read as one text. A truncated or
// corrupt compressed input is an error, never a short read.
#pragma once

#include "file_identity.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

class LineReader {
public:
    // 256 KiB measured best on the benchmark among 64 KiB to 1 MiB (larger only costs memory).
    static constexpr std::size_t kDefaultBlock = 256 * 1024;

    // Opens a file for reading; throws InputError with the system's reason.
    explicit LineReader(const std::string& path, std::size_t block = kDefaultBlock);
    // Reads a text held in memory (the caller keeps it alive); `name` labels diagnostics only.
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
    // Number of the line last returned, from 1.
    long line_number() const { return line_; }
    const std::string& name() const { return name_; }
    // The input's size as stored (compressed, for a gzip file), when it is a regular file or
    // text in memory; 0 when unknown. A hint for sizing tables, never a bound on what is read.
    std::size_t stored_bytes() const { return stored_bytes_; }
    // The file as opened, so that no output is written over it; unknown for text in memory.
    const FileIdentity& identity() const { return identity_; }

private:
    struct Inflater;

    void refill();
    void start_inflating(std::size_t raw_bytes);
    std::size_t read_raw(char* dst, std::size_t n);
    void inflate_more();

    std::string name_;
    int fd_ = -1;
    std::string_view memory_;  // the unread raw bytes of an in-memory compressed input
    std::unique_ptr<Inflater> gz_;
    std::vector<char> buf_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0;      // first unread byte
    std::size_t end_ = 0;      // one past the last valid byte
    std::size_t scanned_ = 0;  // bytes from pos_ already known to hold no line end
    bool eof_ = false;
    long line_ = 0;
    std::size_t stored_bytes_ = 0;
    FileIdentity identity_;
};

}  // namespace quelmar

// Where a LineReader's bytes come from: a file, a text in memory, or a decoder that turns one
// of those into the text it compresses. The line splitting above sees only this interface, so
// it stays the same for every input; the one virtual call is made per buffer refill, never per
// line.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::io {

class ByteSource {
public:
    virtual ~ByteSource();
    // Copies up to `n` (> 0) bytes to `dst` and returns how many; 0 only at the end of the
    // input. Throws InputError naming the input.
    virtual std::size_t read(char* dst, std::size_t n) = 0;
    // Whether the source already works ahead on other threads, so needs no read-ahead.
    virtual bool reads_ahead() const { return false; }
    // The descriptor of a regular file opened by name, for reads at offsets (pread) that leave
    // the source's own position alone, and its size when opened; -1 for a stream (a pipe, a
    // FIFO, standard input, a decoder), which is read once, in order, and never opened again.
    virtual int descriptor_for_reads_at_offsets() const { return -1; }
    virtual off_t size_at_open() const { return -1; }
    // The next bytes, at least one, in `out` (resized to them); false only at the end of the
    // input. A source that holds its text in pieces of its own hands them over whole, without a
    // copy; others read about `hint` bytes.
    virtual bool next_block(std::vector<char>& out, std::size_t hint) {
        out.resize(hint);
        const std::size_t got = read(out.data(), out.size());
        out.resize(got);
        return got > 0;
    }
};

// Reads [at, at + n) of the open file `fd` into `out` with pread, retrying short reads, and
// returns the bytes read: fewer only at the file's end or on a read error, whose errno is left
// in `error` (0 when there was none). The one loop of every read at offsets.
std::size_t read_at(int fd, void* out, std::size_t n, std::uint64_t at, int& error);

// An open file descriptor, closed with the source.
class FileSource final : public ByteSource {
public:
    // `size_at_open` is the size of a regular file when it was opened, -1 for anything else
    // (a pipe, a terminal): a regular file whose size differs at the end of reading changed
    // while it was read, and what was read is not any one version of it.
    FileSource(int fd, std::string name, off_t size_at_open, bool standard_input);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::size_t read(char* dst, std::size_t n) override;
    // Standard input may start anywhere in its file, and shares its offset with others.
    int descriptor_for_reads_at_offsets() const override {
        return size_at_open_ >= 0 && !standard_input_ ? fd_ : -1;
    }
    off_t size_at_open() const override { return size_at_open_; }

private:
    int fd_;
    std::string name_;
    off_t size_at_open_;
    bool standard_input_;
    bool ended_ = false;
};

// A text in memory that the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
    std::size_t read(char* dst, std::size_t n) override;

private:
    std::string_view rest_;
};

}  // namespace quelmar::io

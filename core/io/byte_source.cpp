/*
 * Reads bytes from a descriptor or a text in memory. FileSource and MemorySource each advance
 * through their input until a read returns 0, while read_at keeps no position between calls.
 */
#include "byte_source.hpp"

#include "diagnostics.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelmar::io {

ByteSource::~ByteSource() = default;

std::size_t read_at(int fd, void* out, std::size_t n, std::uint64_t at, int& error) {
    auto* bytes = static_cast<unsigned char*>(out);
    error = 0;
    std::size_t got = 0;
    while (got < n) {
        // Resumes after what has arrived: with n = 10 and a first read of 4, the next asks for 6
        // bytes at at + 4.
        const ssize_t r = ::pread(fd, bytes + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

FileSource::FileSource(int fd, std::string name, off_t size_at_open, bool standard_input)
    : fd_(fd),
      name_(std::move(name)),
      size_at_open_(size_at_open),
      standard_input_(standard_input) {}

FileSource::~FileSource() { ::close(fd_); }

std::size_t FileSource::read(char* dst, std::size_t n) {
    // Keeps the end final: a terminal or a growing file could yield more bytes after a read of 0.
    if (ended_) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) break;
        if (errno != EINTR) throw InputError(name_, system_reason(errno));
    }
    ended_ = true;
    if (size_at_open_ >= 0) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw InputError(name_, system_reason(errno));
        if (st.st_size != size_at_open_) throw InputError(name_, "changed while it was read");
    }
    return 0;
}

std::size_t MemorySource::read(char* dst, std::size_t n) {
    const std::size_t k = std::min(n, rest_.size());
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (k == 0) return 0;
    std::memcpy(dst, rest_.data(), k);
    rest_.remove_prefix(k);
    return k;
}

}  // namespace quelmar::io

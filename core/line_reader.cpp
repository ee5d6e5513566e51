#include "line_reader.hpp"

#include "diagnostics.hpp"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {

LineReader::LineReader(const std::string& path, std::size_t block) : name_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(path, system_reason(errno));
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small regular file needs no full block; one byte more lets the first read see its end.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) < block)
        block = static_cast<std::size_t>(st.st_size) + 1;
    buf_.resize(block < 16 ? 16 : block);
    data_ = buf_.data();
}

LineReader::LineReader(std::string name, std::string_view text)
    : name_(std::move(name)), data_(text.data()), end_(text.size()), eof_(true) {}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = data_ + pos_;
        const std::size_t avail = end_ - pos_;
        if (const void* nl = std::memchr(start + scanned_, '\n', avail - scanned_)) {
            const std::size_t len = static_cast<const char*>(nl) - start;
            line = std::string_view(start, len);
            pos_ += len + 1;
            scanned_ = 0;
            ++line_;
            return true;
        }
        scanned_ = avail;
        if (eof_) {
            if (avail == 0) return false;
            line = std::string_view(start, avail);
            pos_ = end_;
            scanned_ = 0;
            ++line_;
            return true;
        }
        refill();
    }
}

void LineReader::refill() {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    data_ = buf_.data();
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return;
        }
        if (n == 0) {
            eof_ = true;
            return;
        }
        if (errno != EINTR) throw InputError(name_, system_reason(errno));
    }
}

}  // namespace quelmar

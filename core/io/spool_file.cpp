/*
 * Keeps bytes in a temporary file that has no name once the constructor is done, so its space is
 * freed when the descriptor closes. Appends go to offset size_ and reads name their own offset, so
 * neither depends on a shared file position. Failed system calls end in an OutputError that
 * carries what_.
 */
#include "spool_file.hpp"

#include "diagnostics.hpp"
#include "temporary_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quelmar {

SpoolFile::SpoolFile(std::string what) : what_(std::move(what)) {
    const std::string path = scratch_template("quelmar-spool.");
    // mkostemp writes the chosen name into its argument, hence a mutable copy ending in a null
    // byte.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot create a temporary file in $TMPDIR");
    // Registered for the instant between its creation and its unlinking.
    register_temporary(name.data());
    ::unlink(name.data());
    forget_temporary(name.data());
}

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SpoolFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write its temporary file in $TMPDIR");
        }
        // A write may be partial: if 6 of 10 bytes go out, size_ grows by 6 and the next turn
        // writes the other 4 there.
        size_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SpoolFile::read_at(char* out, std::size_t n, std::uint64_t at) const {
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Reading past the end returns 0 without setting errno, and fail() builds its message
            // from errno.
            if (got == 0) errno = EIO;
            fail("cannot read its temporary file in $TMPDIR back");
        }
        out += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
}

void SpoolFile::fail(const char* doing) const {
    throw OutputError(what_, std::string(doing) + ": " + std::strerror(errno));
}

}  // namespace quelmar

/*
 * Writes an output either straight to its descriptor or through a hidden temporary file that takes
 * the target's name at commit. The constructor picks the route, and an empty temp_ marks the
 * direct one from then on. Text gathers in buf_, flush() empties it to fd_, and commit() does the
 * last flush before renaming. If commit() is not reached or throws, the destructor's discard()
 * removes the temporary file. While that file exists, g_temp_path lets the signal handler remove
 * it too.
 */
#include "output_file.hpp"

#include "diagnostics.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {

namespace {

// The temporary file of the write in progress, removed if a signal ends the run.
const char* volatile g_temp_path = nullptr;

// Restoring the default action before raising the signal again makes the process end by that same
// signal, so its parent sees the true cause.
extern "C" void remove_temp_and_die(int sig) {
    if (const char* p = g_temp_path) ::unlink(p);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void guard_signals(bool on) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = on ? remove_temp_and_die : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

// "out/a.txt" gives "out", "/a.txt" gives "/" and "a.txt" gives ".". The temporary file goes there
// because rename() cannot cross file systems.
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
unsigned default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : target_(path), final_(path) {
    if (path == kStandardOutput) {
        std::fflush(stdout);  // what the program printed before comes first
        // A duplicate is used so that closing fd_ leaves the program's own standard output open.
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) throw InputError("standard output", system_reason(errno));
        target_ = "standard output";
        to_stdout_ = true;
        return;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw InputError(path, system_reason(errno));
        return;
    }
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Replace the file the link points to, not the link.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            final_ = real;
            std::free(real);
        }
    }
    // mkostemp creates the file as 0600, so the mode to end with is worked out here and applied in
    // commit().
    mode_ = (::stat(final_.c_str(), &st) == 0) ? (st.st_mode & 07777) : default_mode();
    std::string tmpl = directory_of(final_) + "/." + base_of(final_) + ".XXXXXX";
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) throw InputError(path, system_reason(errno));
    temp_ = std::move(tmpl);
    // This points into temp_'s own storage, so temp_ must stay unchanged until the pointer is
    // cleared.
    g_temp_path = temp_.c_str();
    guard_signals(true);
    buf_.reserve(kFlushAt + 4096);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        g_temp_path = nullptr;
        guard_signals(false);
        temp_.clear();
    }
}

void OutputFile::flush() {
    if (to_stdout_) std::fflush(stdout);  // keep the order of what else goes there
    const char* p = buf_.data();
    std::size_t left = buf_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError(target_, system_reason(errno));
        }
        // write() may accept only part of the data, so the loop goes on from where it stopped.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
#if defined(__linux__)
    // The temporary file is synced before it takes the target's name. Starting each piece's
    // writeback now lets the disk work while the rest is formatted, so that final sync waits
    // for little more than the last piece. A hint: a refusal costs only that overlap.
    if (!temp_.empty())
        ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(buf_.size()),
                          SYNC_FILE_RANGE_WRITE);
#endif
    written_ += buf_.size();
    buf_.clear();
}

void OutputFile::commit() {
    flush();
    if (temp_.empty()) {
        const int fd = fd_;
        // Cleared before close() so that the destructor cannot close the descriptor a second time
        // if this throws.
        fd_ = -1;
        if (::close(fd) != 0) throw InputError(target_, system_reason(errno));
        return;
    }
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || ::fsync(fd_) != 0)
        throw InputError(target_, system_reason(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw InputError(target_, system_reason(errno));
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
        throw InputError(target_, system_reason(errno));
    g_temp_path = nullptr;
    guard_signals(false);
    temp_.clear();
}

// An output that stat() cannot find passes. Since stat() follows links, another path or a link to
// an input is caught as well.
void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs) {
    if (output == OutputFile::kStandardOutput) return;
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;
    for (const std::string& in : inputs) {
        struct stat st {};
        if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            throw InputError(output, "is also the input " + in + "; refusing to overwrite it");
    }
}

}  // namespace quelmar

/*
 * Keeps the paths of live temporary files in a fixed table that a signal handler can walk, and
 * builds scratch files on it. The first registration installs the handlers and forgetting the last
 * path restores the old dispositions, so each registration needs its matching forget. ScratchFile
 * ties that pair to its constructor and destructor.
 */
#include "temporary_files.hpp"

#include "diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quelmar {

namespace {

// A handler may run at any instruction, so it reads only lock-free atomics.
constexpr std::size_t kMaxTemporaries = 16;
// Null marks a free slot. The pointers are borrowed, so the text behind one must outlive its stay
// here.
std::atomic<const char*> g_temporaries[kMaxTemporaries];
std::size_t g_registered = 0;  // changed only outside handlers

// `changed` is set only where our disposition went in, so restore() leaves the other signals
// alone.
struct Saved {
    int sig;
    struct sigaction before;
    bool changed;
};
Saved* g_saved = nullptr;
std::size_t g_saved_count = 0;

// Calls only async-signal-safe functions. The signal is blocked while its handler runs, so the
// raised one stays pending and takes its default action on return.
extern "C" void remove_temporaries_and_die(int sig) {
    for (auto& slot : g_temporaries)
        if (const char* p = slot.load(std::memory_order_relaxed)) ::unlink(p);
    // Raised again at the default action: the run ends as the signal says (status, core).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Synchronous faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP) are left alone: a
// handler after a fault cannot trust the process's memory.
int terminating_signals(int* out) {
    int n = 0;
    for (int sig : {
             SIGHUP,
             SIGINT,
             SIGQUIT,
             SIGABRT,
             SIGUSR1,
             SIGUSR2,
             SIGPIPE,
             SIGALRM,
             SIGTERM,
#ifdef SIGSTKFLT
             SIGSTKFLT,
#endif
             SIGXCPU,
             SIGXFSZ,
             SIGVTALRM,
             SIGPROF,
#ifdef SIGIO
             SIGIO,
#endif
#ifdef SIGPWR
             SIGPWR,
#endif
         })
        out[n++] = sig;
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out[n++] = sig;
#endif
    return n;
}

void install() {
    static int sigs[128];
    static Saved saved[128];
    const int n = terminating_signals(sigs);
    g_saved = saved;
    g_saved_count = static_cast<std::size_t>(n);
    for (int k = 0; k < n; ++k) {
        Saved& s = saved[k];
        s.sig = sigs[k];
        s.changed = false;
        if (::sigaction(s.sig, nullptr, &s.before) != 0) continue;
        // With SA_SIGINFO set, sa_handler is not the valid member, so the flag is tested first.
        if ((s.before.sa_flags & SA_SIGINFO) != 0 || s.before.sa_handler != SIG_DFL) continue;
        struct sigaction now {};
        now.sa_handler = s.sig == SIGXFSZ ? SIG_IGN : remove_temporaries_and_die;
        sigfillset(&now.sa_mask);  // one handler at a time
        if (::sigaction(s.sig, &now, nullptr) == 0) s.changed = true;
    }
}

void restore() {
    for (std::size_t k = 0; k < g_saved_count; ++k)
        if (g_saved[k].changed) ::sigaction(g_saved[k].sig, &g_saved[k].before, nullptr);
    g_saved_count = 0;
}

}  // namespace

void register_temporary(const char* path) {
    for (auto& slot : g_temporaries) {
        const char* expected = nullptr;
        // The path is in the table before install() runs, so a handler never starts without it.
        if (slot.compare_exchange_strong(expected, path)) {
            if (g_registered++ == 0) install();
            return;
        }
    }
    throw std::bad_alloc();  // more simultaneous outputs than any run of ours opens
}

void forget_temporary(const char* path) {
    for (auto& slot : g_temporaries) {
        // Matches the pointer, not the text: an equal string at another address frees nothing.
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            if (--g_registered == 0) restore();
            return;
        }
    }
}

}  // namespace quelmar

namespace quelmar {

std::string scratch_template(std::string_view name) {
    const char* dir = std::getenv("TMPDIR");
    std::string t = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    // "/tmp" gives "/tmp/quelmar-XXXXXX" for the name "quelmar-"; a directory already ending in a
    // slash gets no second one.
    if (t.back() != '/') t += '/';
    t += name;
    return t + "XXXXXX";
}

ScratchFile::ScratchFile(const std::string& what)
    : what_(what), path_(scratch_template("quelmar-")) {
    // Replaces the X's inside path_ itself, which from then on holds the real name.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, since the string work below may change errno.
        const int error = errno;
        path_ = path_.substr(0, path_.rfind('/'));
        throw OutputError(path_,
                          "a copy of " + what_ + " cannot be made there: " + system_reason(error));
    }
    register_temporary(path_.c_str());
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
    // Forgotten only after the unlink, so a signal between the two still finds the path, and
    // before path_ is destroyed.
    forget_temporary(path_.c_str());
}

void ScratchFile::write(const char* bytes, std::size_t n) {
    // A write may be partial: if 6 of 10 bytes go out, the next pass sends the other 4.
    while (n > 0) {
        const ssize_t w = ::write(fd_, bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            failed(errno);
        }
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
}

void ScratchFile::close() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor again even when
    // this throws.
    fd_ = -1;
    if (::close(fd) != 0) failed(errno);
}

void ScratchFile::failed(int error) const {
    throw OutputError(path_,
                      "the copy of " + what_ + " cannot be written: " + system_reason(error));
}

}  // namespace quelmar

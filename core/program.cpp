#include "program.hpp"

#include "diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <new>

namespace quelmar {

void occupy_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

namespace {

// A full disk, a closed pipe with SIGPIPE ignored or a closed descriptor must not pass for a
// printed report.
int check_standard_output(int status) {
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return status;
    const int err = errno != 0 ? errno : EIO;
    report_error("standard output: " + system_reason(err));
    std::clearerr(stdout);
    return status == kExitOk ? kExitInput : status;
}

}  // namespace

int run_program(const char* name, int argc, char** argv, int (*body)(int, char**)) {
    set_program_name(name);
    set_warnings_are_errors(false);
    set_standard_output_taken(false);
    forget_warnings();
    occupy_closed_standard_descriptors();
    int status = kExitOk;
    try {
        status = body(argc, argv);
    } catch (const FileError& e) {
        std::fflush(stdout);  // what was printed before the failure comes first
        report_error(e.what());
        status = kExitInput;
    } catch (const std::bad_alloc&) {
        std::fputs("Erreur d'allocation dynamique\n", historical_messages());
        std::fflush(historical_messages());
        report_error("out of memory");
        status = kExitAlloc;
    }
    return check_standard_output(status);
}

}  // namespace quelmar

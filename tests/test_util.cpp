/*
 * Supplies test programs with scratch folders, zlib streams, datasets read from strings, and child
 * processes whose output comes back as strings. A run forks, points the child's standard
 * descriptors at files or /dev/null, applies the limits and identity asked for, then execs; the
 * parent waits first and reads the files afterwards. Output of code run in-process is caught by
 * swapping descriptors 1 and 2, which the whole process shares, so captures must not overlap with
 * other threads that write. Setup that fails in the parent throws, whereas a child tells of a
 * refused limit or identity by exit status 126 and of a failed exec by 127.
 */
#include "test_util.hpp"

#include "diagnostics.hpp"
#include "settings.hpp"
#include "thread_pool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace qtest {

SettingsGuard::SettingsGuard()
    : settings_(quelmar::settings()), strict_(quelmar::warnings_are_errors()) {}

SettingsGuard::~SettingsGuard() {
    // Puts back the whole copy taken at construction, so a guard must be made before the test
    // changes a setting. Nested guards unwind innermost first.
    quelmar::set_settings(settings_);
    quelmar::set_warnings_are_errors(strict_);
}

TempDir::TempDir() {
    // An empty TMPDIR counts as unset; otherwise the template would name a folder directly under
    // the root.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quelmar-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // A test may have taken away permission bits, and rm could not empty such a folder for an
    // ordinary user, hence the chmod first. The semicolon lets rm run even when chmod reports an
    // error.
    const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    write_file(p, content);
    return p;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    // One check covers the open as well as the write, because inserting into a stream that failed
    // to open leaves it failed.
    if (!f) throw std::runtime_error("cannot write " + path);
}

// 15 is the largest window, 32 KiB; adding 16 makes zlib write a gzip header and trailer instead
// of its own.
std::string gzip(const std::string& text) { return deflate_with(text, 15 + 16); }

std::string deflate_with(const std::string& text, int window_bits) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // There is a single deflate call below, so the buffer must take the whole stream at once. The
    // bound is asked for after deflateInit2 because it depends on the wrapper and window chosen
    // there.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Ends the stream before the check, so that the throw does not leak zlib's state.
    deflateEnd(&zs);
    if (ret != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets the failbit of `s`, but str() still returns the empty string.
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling symbolic link exists too.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorted, two listings can be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<quelmar::Dataset> load(const std::string& selection, const std::string& genotypes) {
    auto d = std::make_unique<quelmar::Dataset>();
    quelmar::LineReader inp("genotypes.inp", genotypes);
    // The order is fixed: the counts stand at the head of the genotypes, the selection is read
    // against their number of SNPs, and read_individuals goes on from where the same reader
    // stopped.
    d->counts = quelmar::read_counts(inp);
    quelmar::LineReader sel("selection.txt", selection);
    d->selection = quelmar::read_selection(sel, d->counts.snps);
    quelmar::read_individuals(inp, *d);
    return d;
}

std::vector<std::string> walk_ids(const quelmar::IndividualTable& table) {
    std::vector<std::string> ids;
    table.walk([&](const quelmar::IndividualRecord& r) { ids.emplace_back(r.id.view()); });
    return ids;
}

quelmar::PairsSummary read_pairs_into(quelmar::LineReader& in, quelmar::Run run,
                                      quelmar::Dataset& dataset) {
    PairsIntoTable sink(dataset.individuals, run);
    return quelmar::read_pairs(in, run, dataset.selection, dataset.counts.snps, sink);
}

namespace {

// One standard descriptor sent to a temporary file for a while. The file is unlinked at once
// (captures run thousands of times in some tests), and read back through its descriptor.
class Redirected {
public:
    explicit Redirected(int fd) : fd_(fd) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                           "/quelmar-capture-XXXXXX";
        file_ = ::mkstemp(tmpl.data());
        if (file_ >= 0) ::unlink(tmpl.c_str());
        saved_ = ::dup(fd);
        // A constructor that throws gets no destructor call, so the descriptors opened so far are
        // closed here by hand.
        if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd) < 0) {
            if (file_ >= 0) ::close(file_);
            if (saved_ >= 0) ::close(saved_);
            throw std::runtime_error("cannot redirect descriptor " + std::to_string(fd));
        }
    }
    // Puts the descriptor back; returns what was written to it.
    std::string restore() {
        std::string text;
        // `saved_` doubles as the mark of a redirection still in force: the destructor's call
        // after an explicit restore() does nothing.
        if (saved_ < 0) return text;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        // The redirected descriptor shares its file offset with `file_`, so the writes left it at
        // the end; it must be rewound before reading.
        char buf[65536];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(file_);
        file_ = -1;
        return text;
    }
    ~Redirected() { restore(); }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

void flush_all() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
}

}  // namespace

Captured capture(const std::function<void()>& body) {
    flush_all();  // what was written before belongs to the real descriptors
    Redirected out(1);
    Redirected err(2);
    try {
        body();
    } catch (...) {
        // Flushed while still redirected, so the text of a body that threw goes to the temporary
        // files and not to the real output once the destructors put the descriptors back.
        flush_all();
        throw;
    }
    flush_all();
    Captured c;
    c.err = err.restore();
    c.out = out.restore();
    return c;
}

namespace {

// In the child, before exec: the limits and identity a run asks for.
void apply(const RunOptions& options) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // AddressSanitizer and ThreadSanitizer reserve terabytes of address space: a limit would
    // stop them, not us.
    if (options.memory_limit > 0) {
        const rlimit lim{options.memory_limit, options.memory_limit};
        // _exit, not exit: the child must not run the parent's exit handlers or flush its copies
        // of the parent's buffers.
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
    }
#endif
    if (options.unprivileged && ::geteuid() == 0) {
        // The user goes last, since after setuid the process lacks the right to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
    }
    if (options.in_child) options.in_child();
}

// The program that a run as nobody executes: the checkout may lie in a folder that nobody
// cannot enter (a mode 0700 home, a mktemp -d), so such runs execute a copy of the binary in a
// folder of mode 0755 under /tmp, made once per program and removed at exit.
const std::string& reachable_program(const std::string& program) {
    static std::mutex mutex;
    static std::map<std::string, std::string> copies;
    static const struct Folder {
        std::string path;
        Folder() {
            std::string tmpl = "/tmp/quelmar-programs-XXXXXX";
            if (::mkdtemp(tmpl.data()) == nullptr || ::chmod(tmpl.c_str(), 0755) != 0)
                throw std::runtime_error("cannot make a folder for the programs");
            path = tmpl;
        }
        // A forked child leaves by exec or _exit, so this runs only in the process that made the
        // folder.
        ~Folder() {
            const std::string cmd = "rm -rf '" + path + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        }
    } folder;
    // Held through the copying as well, so that a second thread asking for the same program waits
    // until the file is complete.
    std::lock_guard lock(mutex);
    auto [it, added] = copies.try_emplace(program);
    if (added) {
        // The new entry is already counted, so the first copy is numbered 1. The number keeps
        // apart programs of the same name from different folders; without a slash, rfind gives
        // npos and npos + 1 is 0, the whole name.
        const std::string copy = folder.path + "/" + std::to_string(copies.size()) + "-" +
                                 program.substr(program.rfind('/') + 1);
        write_file(copy, read_file(program));
        if (::chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + copy);
        it->second = copy;
    }
    return it->second;
}

// What a run executes: the program itself, or a copy that nobody can reach.
std::string program_to_run(const std::string& program, const RunOptions& options) {
    return options.unprivileged && ::geteuid() == 0 ? reachable_program(program) : program;
}

// The pointers lead into `program` and `args`, which must outlive the result.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

bool signals_arrive_at_once() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

bool memory_limit_applies() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

pid_t start(const std::string& program_asked, const std::vector<std::string>& args,
            const RunOptions& options) {
    const std::string program = program_to_run(program_asked, options);
    std::vector<char*> argv = argv_of(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        apply(options);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

RunResult run(const std::string& program_asked, const std::vector<std::string>& args,
              const RunOptions& options) {
    const std::string program = program_to_run(program_asked, options);
    TempDir io;
    const std::string out = io.file("stdout");
    const std::string err = io.file("stderr");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before apply() may change the user: nobody could not enter this 0700 folder, but
        // descriptors already open keep working.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        apply(options);
        std::vector<char*> argv = argv_of(program, args);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult r;
    r.status = wait_for(pid);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

}  // namespace qtest

namespace qtest {

int wait_for(pid_t pid) {
    int status = 0;
    // Tries again when a signal interrupts the wait. `pid` must be a child that has not been
    // waited for yet.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // An exit with 2 gives 2; a death by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_shell(const std::string& command, const RunOptions& options) {
    return run("/bin/sh", {"-c", command}, options);
}

}  // namespace qtest

namespace qtest {

// The executable `name` on PATH (or `override_variable`'s value when set), else "".
std::string find_program(const std::string& name, const char* override_variable) {
    if (override_variable != nullptr) {
        const char* v = std::getenv(override_variable);
        // A set override decides alone: if it is not executable, the answer is "" and PATH is not
        // searched.
        if (v != nullptr && *v != '\0') return ::access(v, X_OK) == 0 ? v : "";
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` takes in the empty entry after a trailing colon: for "/a:" the second round starts at
    // 3, the size, and looks in the current folder.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        // Folders can pass the X_OK test too, hence the check for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Chromium, headless, on a page written to `dir`; extra flags say what to produce.
RunResult render_in_chromium(const std::string& chromium, const TempDir& dir,
                             const std::string& page_name, std::vector<std::string> extra) {
    const std::string profile = dir.file("profile-" + page_name);
    ::mkdir(profile.c_str(), 0700);
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + dir.file(page_name));
    // A browser that hangs must not hold the suite: coreutils' timeout ends it.
    const std::string timeout = find_program("timeout");
    if (timeout.empty()) return run(chromium, args);
    // Gives `timeout 120 chromium --headless ...`; timeout exits with 124 when the time runs out.
    args.insert(args.begin(), {"120", chromium});
    return run(timeout, args);
}

}  // namespace qtest

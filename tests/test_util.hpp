// Helpers shared by the test programs: temporary folders, files, in-memory datasets and runs
// of the built programs.
#pragma once

#include "dataset.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "pairs_file.hpp"
#include "settings.hpp"

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qtest {

// A small xorshift generator: the same numbers on every machine, for generated test data.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Restores, when it goes, the process-wide settings a test changes: the tuning of
// quelmar::Settings (the thread count, the chunk sizes of the chunked readers and of the
// parallel gzip decoder, the threads from which gzip is inflated on several, the AVX2 switch)
// and --strict; so that no test leaves them to the next.
class SettingsGuard {
public:
    SettingsGuard();
    ~SettingsGuard();
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
    quelmar::Settings settings_;
    bool strict_;
};

// A fresh folder under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
// `text` as one gzip member, as gzip writes it.
std::string gzip(const std::string& text);
// `text` deflated by zlib with `window_bits` as deflateInit2 takes them (-15: raw deflate).
std::string deflate_with(const std::string& text, int window_bits);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

// Loads a dataset held in memory as a program does: counts, selection, then the individuals.
// A Dataset owns its table, which cannot be copied, hence the pointer.
std::unique_ptr<quelmar::Dataset> load(const std::string& selection, const std::string& genotypes);

// The records in walk order, as identifiers.
std::vector<std::string> walk_ids(const quelmar::IndividualTable& table);

using quelmar::PairsIntoTable;

// Reads one pairs file of `run` into the dataset's table.
quelmar::PairsSummary read_pairs_into(quelmar::LineReader& in, quelmar::Run run,
                                      quelmar::Dataset& dataset);

// What a piece of code wrote on the process's standard output and standard error, taken at
// the descriptors, so that stdio, iostreams and raw writes are all caught.
struct Captured {
    std::string out;
    std::string err;
};
Captured capture(const std::function<void()>& body);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
struct RunOptions {
    std::size_t memory_limit = 0;  // bytes of address space, 0 for none; see memory_limit_applies
    bool unprivileged = false;     // when root, run as nobody, so permission bits hold
    // Runs in the child just before exec, after its standard descriptors are set: to close
    // them, set limits or signal dispositions.
    std::function<void()> in_child;
};
inline constexpr unsigned kNobody = 65534;
// Whether memory limits are applied: not in sanitizer builds, which reserve huge shadow maps.
bool memory_limit_applies();
// Whether signals reach the tools as they would: not under ThreadSanitizer, which holds an
// asynchronous signal back until the thread it lands on next enters an intercepted call, so a
// run blocked on a FIFO may never see it.
bool signals_arrive_at_once();
// Runs a program with arguments (no shell), standard input from /dev/null.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
// Starts a program, its output to /dev/null; the caller waits for it.
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options = {});
// Runs a shell command line with /bin/sh, as run() runs a program.
RunResult run_shell(const std::string& command, const RunOptions& options = {});
// Waits for a started program: its exit status, or 128 + signal.
int wait_for(pid_t pid);

// The executable `name` on PATH (or `override_variable`'s value when set), else "".
std::string find_program(const std::string& name, const char* override_variable = nullptr);
// Whether the suite runs in CI, where a missing tool is a failure rather than a skip.
bool in_ci();
// Chromium, headless, on the page `page_name` in `dir`; `extra` says what to produce
// (--dump-dom, --screenshot=...).
RunResult render_in_chromium(const std::string& chromium, const TempDir& dir,
                             const std::string& page_name, std::vector<std::string> extra);

}  // namespace qtest

// Finds a tool into `var`, or ends the test: skipped locally, failed in CI.
#define REQUIRE_TOOL(var, name, package, override_variable)                           \
    const std::string var = qtest::find_program(name, override_variable);             \
    if (var.empty()) {                                                                \
        if (qtest::in_ci())                                                           \
            FAIL() << name << " not found; install the Debian package " << package;   \
        GTEST_SKIP() << name << " not found; install the Debian package " << package; \
    }

// Hostile runs: descriptors, paths and signals that once made the tools lose or overwrite a
// file. Each row names what it guards. Rows that depend on permission bits run the tool as
// nobody when the suite runs as root, so the suite means the same as root and as a user.
#include "test_util.hpp"

#include "temporary_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
const std::string kData = QUELMAR_TEST_DATA;

// Read anew at each call, so comparisons use the stored fixture and not a copy that a run might
// have changed.
std::string fixture(const std::string& name) { return qtest::read_file(kData + "/merge/" + name); }

// The fixture inputs copied into a folder anyone may write (for the runs as nobody).
struct Inputs {
    // Mode 0777 is set on this folder so that a run as nobody can create and rename files in it; a
    // refusal then has to come from the target's own permissions.
    qtest::TempDir dir;
    std::string sel, inp, gp, dp;
    Inputs() {
        ::chmod(dir.path().c_str(), 0777);
        sel = copy("selection.txt");
        inp = copy("genotypes.inp");
        gp = copy("global_pairs.txt");
        dp = copy("direct_pairs.txt");
    }
    // Mode 0644 is set explicitly because the umask of the test run could otherwise make the copy
    // unreadable to nobody.
    std::string copy(const std::string& name) {
        const std::string p = dir.write(name, fixture(name));
        ::chmod(p.c_str(), 0644);
        return p;
    }
    // The order of quelmarmerge's arguments: selection, genotypes, global pairs, direct pairs,
    // output.
    std::vector<std::string> merge(const std::string& out) const { return {sel, inp, gp, dp, out}; }
    // The same call as a shell command. The output goes in without quotes, so callers pass plain
    // names there.
    std::string merge_line(const std::string& out) const {
        return "'" + kMerge + "' '" + sel + "' '" + inp + "' '" + gp + "' '" + dp + "' " + out;
    }
    // Every file is as it was, and nothing else is in the folder but `extra`.
    void expect_untouched(const std::vector<std::string>& extra = {}) const {
        EXPECT_EQ(qtest::read_file(sel), fixture("selection.txt"));
        EXPECT_EQ(qtest::read_file(inp), fixture("genotypes.inp"));
        EXPECT_EQ(qtest::read_file(gp), fixture("global_pairs.txt"));
        EXPECT_EQ(qtest::read_file(dp), fixture("direct_pairs.txt"));
        // Kept in sorted order, to which the extra names are added.
        std::vector<std::string> names = {"direct_pairs.txt", "genotypes.inp", "global_pairs.txt",
                                          "selection.txt"};
        names.insert(names.end(), extra.begin(), extra.end());
        // The extras are appended at the end, so the list is sorted again before it is compared:
        // combined.txt, for one, belongs before direct_pairs.txt.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(qtest::list_dir(dir.path()), names) << "no temporary file is left";
    }
};

// The table the fixture gives: standard output carries it alone when it is named -.
std::string fixture_table() {
    Inputs in;
    const auto r = qtest::run(kStat, {"--per-individual", "-", in.sel, in.inp});
    return r.out;
}

// A hang guard, not a timing: waits until `ready` or fails after ten seconds.
template <class F>
bool eventually(F ready) {
    // 100,000 rounds with a sleep of 100 microseconds make the ten seconds; the sleeps can only
    // take longer. The condition is tried before the first sleep, so a state already reached costs
    // no wait.
    for (int i = 0; i < 100000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Recognises a temporary file by its shape: a leading dot, and another dot seven characters from
// the end, before six varying characters. In ".x.XXXXXX", nine characters long, that second dot is
// at index 2.
bool has_temporary(const std::string& dir) {
    for (const std::string& n : qtest::list_dir(dir))
        if (n.size() > 8 && n[0] == '.' && n[n.size() - 7] == '.') return true;
    return false;
}

// quelmarstat writing its table while it waits for the rest of its genotype file, fed through
// a FIFO: the temporary table exists for as long as the test holds the FIFO open.
struct StatWaitingForInput {
    Inputs in;
    std::string fifo, table;
    // Is -1 whenever no descriptor is held, and whoever closes it must set it back to -1.
    int writer = -1;
    pid_t pid = -1;
    explicit StatWaitingForInput(const qtest::RunOptions& options = {}) {
        fifo = in.dir.file("genotypes.fifo");
        table = in.dir.file("table.tsv");
        if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
        pid = qtest::start(kStat, {"--per-individual", table, in.sel, fifo}, options);
        // Opening a FIFO for writing blocks until a reader has it open, which makes this line the
        // meeting point with the started tool.
        writer = ::open(fifo.c_str(), O_WRONLY);  // returns once the tool has opened it
        // Only the lines before the first individual are sent. The tool is left waiting for more,
        // with its table begun and not finished.
        const std::string head = "5\n4\nm1 m2 m3 m4\nh\n";
        if (::write(writer, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
            throw std::runtime_error("write");
    }
    // Must hold before a test sends a signal or plants a link, or the test could act before there
    // is a temporary file to lose.
    bool table_open() const {
        return eventually([&] { return has_temporary(in.dir.path()); });
    }
    // Sends the rest of the fixture, from its first "Patient#" on, and closes the FIFO, which the
    // tool sees as the end of its input. Only then can the run end and be waited for.
    int finish() {
        const std::string all = fixture("genotypes.inp");
        const std::string rest = all.substr(all.find("Patient#"));
        if (::write(writer, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size()))
            throw std::runtime_error("write");
        ::close(writer);
        // Keeps the destructor from closing the number a second time, when it might already belong
        // to another file.
        writer = -1;
        return qtest::wait_for(pid);
    }
    // Reached with the FIFO open when a test stops early; closing it ends the input the tool is
    // waiting for.
    ~StatWaitingForInput() {
        if (writer >= 0) ::close(writer);
    }
};

}  // namespace

// 1. An input is never overwritten, by any path.
TEST(OutputSafety, NoInputIsOverwrittenByAnyPath) {
    const struct {
        std::string name;
        bool stat;        // quelmarstat's table, else quelmarmerge's output
        std::string out;  // relative to the inputs' folder when not absolute
        // With 1 the genotype file is put on standard output instead, opened for appending, and
        // with -1 no descriptor is prepared.
        int fd3 = -1;     // 0: genotype file on descriptor 3
        bool close_stdout = false;
        std::string err_has;
    } cases[] = {
        {"merge to /dev/fd/3 open on the genotype file", false, "/dev/fd/3", 0, false,
         "/dev/fd/3: is also the input"},
        {"merge to /proc/self/fd/3", false, "/proc/self/fd/3", 0, false, "is also the input"},
        {"merge to /dev/stdout with stdout closed", false, "/dev/stdout", -1, true,
         "/dev/stdout: Bad file descriptor"},
        {"table to /dev/fd/3", true, "/dev/fd/3", 0, false, "/dev/fd/3: is also the input"},
        {"table to - with stdout on the genotype file", true, "-", 1, false,
         "standard output: is also the input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        qtest::RunOptions options;
        const std::string inp = in.inp;
        // The descriptors are changed in the child only, so the test process keeps its own
        // standard output.
        options.in_child = [&c, inp] {
            if (c.fd3 >= 0) {
                // The two write flags bind together before the conditional: the choice is between
                // read-only and write with append. Neither truncates, so the genotype file reaches
                // the tool whole and any change to it comes from the run.
                const int fd = ::open(inp.c_str(), c.fd3 == 0 ? O_RDONLY : O_WRONLY | O_APPEND);
                ::dup2(fd, c.fd3 == 0 ? 3 : 1);
            }
            if (c.close_stdout) ::close(1);
        };
        const auto args = c.stat
                              ? std::vector<std::string>{"--per-individual", c.out, in.sel, in.inp}
                              : in.merge(c.out);
        const auto r = qtest::run(c.stat ? kStat : kMerge, args, options);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        // The exit status and message alone would not show that the refusal came before the first
        // byte was written.
        in.expect_untouched();
    }
}

TEST(OutputSafety, ALinkToAnInputThatAppearsWhileTheInputsAreReadIsRefused) {
    {
        SCOPED_TRACE("quelmarmerge: the link appears before the output is opened");
        Inputs in;
        // The FIFO stands in for the direct pairs file and holds the tool in the middle of reading
        // its inputs.
        const std::string fifo = in.dir.file("direct.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string out = in.dir.file("combined.txt");
        const pid_t pid = qtest::start(kMerge, {in.sel, in.inp, in.gp, fifo, out});
        const int writer = ::open(fifo.c_str(), O_WRONLY);  // the tool is past its first checks
        // When the tool looked at the output's name at first, nothing was there. Now the name
        // leads to the genotype file, so a check made only at the start would miss it.
        ASSERT_EQ(::symlink(in.inp.c_str(), out.c_str()), 0);
        const std::string direct = fixture("direct_pairs.txt");
        ASSERT_EQ(::write(writer, direct.data(), direct.size()),
                  static_cast<ssize_t>(direct.size()));
        ::close(writer);
        EXPECT_EQ(qtest::wait_for(pid), 2);
        ::unlink(fifo.c_str());
        // The planted link is expected to remain. The FIFO was removed just before, because the
        // listing accepts only the names given.
        in.expect_untouched({"combined.txt"});
    }
    {
        SCOPED_TRACE("quelmarstat: the link appears while its table is being written");
        StatWaitingForInput run;
        // From here the temporary table is open and the early checks are over, so the refusal has
        // to come when the table is put in place.
        ASSERT_TRUE(run.table_open());
        ASSERT_EQ(::symlink(run.in.sel.c_str(), run.table.c_str()), 0);
        EXPECT_EQ(run.finish(), 2);
        ::unlink(run.fifo.c_str());
        run.in.expect_untouched({"table.tsv"});
        // lstat is needed to tell a link left alone from a regular file renamed over it.
        struct stat st {};
        ASSERT_EQ(::lstat(run.table.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
    }
}

// 2. /dev/stdout, /dev/stderr and /dev/fd/N are written through the descriptor.
TEST(OutputSafety, DescriptorNamesWriteThroughTheDescriptor) {
    Inputs in;
    const std::string combined = fixture("expected_default.txt");
    const std::string d = in.dir.path() + "/";
    // In the first two rows other commands write to the same file: L1, H and T survive only if the
    // tool neither truncates nor replaces it and writes at the shared position. In the last row
    // table and report go to one descriptor, and the table must come first.
    const struct {
        std::string name, command, file, expected;
    } cases[] = {
        {"appended to a log",
         "echo L1 > " + d + "log; " + in.merge_line("/dev/stdout") + " >> " + d + "log", "log",
         "L1\n" + combined},
        {"between two echoes",
         "{ echo H; " + in.merge_line("/dev/stdout") + "; echo T; } > " + d + "f", "f",
         "H\n" + combined + "T\n"},
        {"/dev/fd/4", in.merge_line("/dev/fd/4") + " 4> " + d + "f4", "f4", combined},
        {"the table and the report on one stdout",
         "'" + kStat + "' --per-individual /dev/stdout " + in.sel + " " + in.inp + " > " + d +
             "rep",
         "rep", fixture_table() + fixture("expected_stat.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = qtest::run_shell(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(d + c.file), c.expected);
        ::unlink((d + c.file).c_str());
    }
    // /dev/stderr takes the file after the warnings the run gave.
    const auto r = qtest::run(kMerge, in.merge("/dev/stderr"));
    EXPECT_EQ(r.status, 0);
    // Without this check the subtraction below could wrap around when the output is shorter than
    // the expected text.
    ASSERT_GE(r.err.size(), combined.size());
    EXPECT_EQ(r.err.substr(r.err.size() - combined.size()), combined);
    in.expect_untouched();
}

// 3. Closed standard descriptors never become the table's.
TEST(OutputSafety, ClosedStandardDescriptorsAreNotReused) {
    // A newly opened file gets the lowest free descriptor. With 1 and 2 closed, a table could land
    // on one of them and then receive the report or the messages.
    for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        Inputs in;
        // A duplicate identifier: its message goes to standard output, which is closed.
        const std::string geno = in.dir.write(
            "dup.inp", "2\n4\nm\nh\nPatient#1\nA ? G T\nA C G T\nPatient#1\n? ? ? ?\nA C G T\n");
        const std::string table = in.dir.file("t.tsv");
        qtest::RunOptions options;
        options.in_child = [closed] {
            for (int fd : closed) ::close(fd);
        };
        const auto r = qtest::run(kStat, {"--per-individual", table, in.sel, geno}, options);
        // The run fails because of the report, yet the table itself must be complete.
        EXPECT_EQ(r.status, 2) << "the report could not be printed";
        // One row only, with the values of the first Patient#1: one missing allele of four gives
        // 0.25. The second record, with four question marks, adds nothing.
        EXPECT_EQ(qtest::read_file(table),
                  "id\tmissing_local\talleles_local\trate_local\tmissing_residual\t"
                  "alleles_residual\trate_residual\n1\t0\t4\t0\t1\t4\t0.25\n");
    }
}

// 4. Every write to standard output is checked.
TEST(OutputSafety, StandardOutputFailuresAreErrors) {
    Inputs in;
    // The setups capture nothing, so the unary plus in the table below turns them into plain
    // function pointers. Their int argument is unused.
    auto to_full = [](int) {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, 1);
    };
    auto closed = [](int) { ::close(1); };
    // With the read end closed and SIGPIPE ignored, a write returns EPIPE instead of ending the
    // process. An ignored signal stays ignored across exec, so the tool starts in that state.
    auto pipe_without_reader = [](int) {
        int p[2];
        // The child leaves at once, without running the exit handlers or flushing the buffers it
        // shares in content with the test process.
        if (::pipe(p) != 0) ::_exit(126);
        ::close(p[0]);
        ::dup2(p[1], 1);
        ::signal(SIGPIPE, SIG_IGN);
    };
    const struct {
        std::string name, program;
        std::vector<std::string> args;
        void (*setup)(int);
        std::string err;
    } cases[] = {
        {"report to /dev/full",
         kStat,
         {in.sel, in.inp},
         +to_full,
         "quelmarstat: standard output: No space left on device\n"},
        {"report with stdout closed",
         kStat,
         {in.sel, in.inp},
         +closed,
         "quelmarstat: standard output: Bad file descriptor\n"},
        {"report into a closed pipe, SIGPIPE ignored",
         kStat,
         {in.sel, in.inp},
         +pipe_without_reader,
         "quelmarstat: standard output: Broken pipe\n"},
        {"usage to /dev/full",
         kStat,
         {},
         +to_full,
         "quelmarstat: standard output: No space left on device\n"},
        {"--help to /dev/full",
         kMerge,
         {"--help"},
         +to_full,
         "quelmarmerge: standard output: No space left on device\n"},
        {"--version to /dev/full",
         kMerge,
         {"--version"},
         +to_full,
         "quelmarmerge: standard output: No space left on device\n"},
        {"combined file to - on /dev/full", kMerge, in.merge("-"), +to_full,
         "quelmarmerge: standard output: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::RunOptions options;
        options.in_child = [&c] { c.setup(0); };
        const auto r = qtest::run(c.program, c.args, options);
        // Holds for usage, --help and --version too: text that could not be printed makes the run
        // a failure.
        EXPECT_EQ(r.status, 2);
        // Searched for and not compared whole, so other messages on standard error do not matter
        // here.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    in.expect_untouched();
}

// 5. and 6. Signals: every one that ends the run removes the temporary file; one ignored at the
// start stays ignored.
TEST(OutputSafety, EveryTerminatingSignalRemovesTheTemporaryFile) {
    if (!qtest::signals_arrive_at_once())
        GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    // These signals end a process by default, so an unhandled one would leave the temporary file
    // behind. SIGKILL is absent because it cannot be caught.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                    SIGPROF, SIGPIPE, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(sig));
        StatWaitingForInput run;
        ASSERT_TRUE(run.table_open());
        ASSERT_EQ(::kill(run.pid, sig), 0);
        // The FIFO is still open at this point, so the run ended through the signal and not
        // through the end of its input. SIGTERM, number 15, gives 143.
        EXPECT_EQ(qtest::wait_for(run.pid), 128 + sig) << "the run ends as the signal says";
        ::close(run.writer);
        // The descriptor was closed by hand, so the destructor must not close it again.
        run.writer = -1;
        ::unlink(run.fifo.c_str());
        run.in.expect_untouched();
    }
}

TEST(OutputSafety, SignalsIgnoredAtStartStayIgnored) {
    if (!qtest::signals_arrive_at_once())
        GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        qtest::RunOptions options;
        // An ignored disposition is inherited through exec, as with a tool started under nohup.
        options.in_child = [sig] { ::signal(sig, SIG_IGN); };
        StatWaitingForInput run(options);
        ASSERT_TRUE(run.table_open());
        ASSERT_EQ(::kill(run.pid, sig), 0);
        // The signal was sent while the tool waited for input. The rest is fed only afterwards,
        // and the run must still finish with the full table.
        EXPECT_EQ(run.finish(), 0);
        EXPECT_EQ(qtest::read_file(run.table), fixture_table());
    }
    // In the process: a handler only where the disposition was the default, and the earlier
    // dispositions back once the last temporary file is gone.
    struct sigaction ignore {};
    // SIGHUP is set to ignored and SIGUSR1 to its default, one signal for each side of the rule.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    // The array is static, so the pointer stays valid for as long as the path is registered. Its
    // folder does not exist, so there is no file behind it.
    static const char path[] = "/nonexistent/.x.XXXXXX";
    quelmar::register_temporary(path);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGUSR1, nullptr, &now);
    // Registering a path is what installs the handlers; SIGUSR1 had its default before.
    EXPECT_NE(now.sa_handler, SIG_DFL);
    // This was the only path this test registered, so the earlier dispositions have to come back
    // here.
    quelmar::forget_temporary(path);
    ::sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

TEST(OutputSafety, AFileSizeLimitIsAWriteError) {
    Inputs in;
    std::string geno = "300\n4\nm\nh\n";
    // The table has a row for each of the 300 individuals. With seven fields, six tabs and a
    // newline a row takes at least 14 bytes, so the whole is over 4200 and far past the limit of
    // 1000.
    for (int i = 0; i < 300; ++i) geno += "Patient#" + std::to_string(i) + "\nA ? G T\nA C G T\n";
    const std::string inp = in.dir.write("many.inp", geno);
    const std::string table = in.dir.write("t.tsv", "earlier\n");
    qtest::RunOptions options;
    // The limit is set in the child, after the test has written its own files, and does not bind
    // the test process.
    options.in_child = [] {
        const rlimit lim{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    };
    const auto r = qtest::run(kStat, {"--per-individual", table, in.sel, inp}, options);
    EXPECT_EQ(r.status, 2);
    // The complete message, with the table's own path and not the temporary one. It also shows
    // that the run reported the error instead of dying from SIGXFSZ.
    EXPECT_EQ(r.err, "quelmarstat: " + table + ": File too large\n");
    EXPECT_EQ(qtest::read_file(table), "earlier\n");
    ::unlink(inp.c_str());
    in.expect_untouched({"t.tsv"});
}

// The copies of the genotype file are written on the pool as the chunks come, and their last
// piece while the run ends: a write that fails there, the first or the last, is the same error,
// at every thread count, and leaves the earlier file and no temporary one.
TEST(OutputSafety, ACopyThatCannotBeWrittenLeavesTheEarlierFile) {
    Inputs in;
    // More than a megabyte of copy, so that the pool writes some of it before the end.
    std::string geno = "60000\n4\nm1 m2 m3 m4\nh1 h2 h3 h4\n";
    for (int i = 0; i < 60000; ++i) geno += "Patient#" + std::to_string(i) + "\nA ? G T\nA C G T\n";
    const std::string inp = in.dir.write("many.inp", geno);
    for (const char* option : {"--direct-input", "--global-input"}) {
        const std::string copy = in.dir.file("copy.inp");
        // A run without a limit comes first, since the size of the finished copy is needed to
        // place the second limit one byte below it.
        ASSERT_EQ(qtest::run(kStat, {option, copy, in.sel, inp}).status, 0);
        const std::size_t whole = qtest::read_file(copy).size();
        ASSERT_GT(whole, std::size_t{1} << 20);
        // A limit of 1000 bytes fails at the start of the copy. One byte less than the whole lets
        // everything through but the end, so the error appears only while the run is finishing.
        for (const std::size_t limit : {std::size_t{1000}, whole - 1})
            for (const char* threads : {"1", "3", "8"}) {
                SCOPED_TRACE(std::string(option) + " within " + std::to_string(limit) +
                             " bytes at --threads " + threads);
                // Written again for each run, so that the check below does not depend on what the
                // run before left.
                in.dir.write("copy.inp", "earlier\n");
                qtest::RunOptions options;
                // The limit is captured by value, and soft and hard limit are both lowered, so the
                // tool cannot raise it again without privileges.
                options.in_child = [limit] {
                    const rlimit lim{limit, limit};
                    ::setrlimit(RLIMIT_FSIZE, &lim);
                    ::setenv("QUELMAR_CHUNK_BYTES", "65536", 1);
                };
                const auto r =
                    qtest::run(kStat, {"--threads", threads, option, copy, in.sel, inp}, options);
                EXPECT_EQ(r.status, 2);
                // One message and no second line, whichever thread's write failed.
                EXPECT_EQ(r.err, "quelmarstat: " + copy + ": File too large\n");
                EXPECT_EQ(qtest::read_file(copy), "earlier\n");
            }
        ::unlink(copy.c_str());
    }
    ::unlink(inp.c_str());
    in.expect_untouched();
}

// 7. Any legal name: the temporary name is shortened to fit.
TEST(OutputSafety, NamesUpToTheLimitWork) {
    Inputs in;
    // A leading dot and a suffix of a dot and six characters add 8 to a name. For 247 that makes
    // 255, the longest name common Linux file systems take. For 248 it would be 256, so from there
    // on the temporary name has to be shortened.
    for (std::size_t n : {247u, 248u, 251u, 254u, 255u}) {
        SCOPED_TRACE(n);
        const std::string name(n, 'n');
        const auto r = qtest::run(kMerge, in.merge(in.dir.file(name)));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(in.dir.file(name)), fixture("expected_default.txt"));
        ::unlink(in.dir.file(name).c_str());
    }
    in.expect_untouched();
}

// 8. The target's mode and owner; a target the user may not write.
TEST(OutputSafety, TheTargetKeepsItsModeAndOwner) {
    // Only root can give a file to another user, so the owner part is tested in full only then.
    // Otherwise the expected owner is the user running the suite.
    const bool root = ::geteuid() == 0;
    {
        Inputs in;
        const std::string out = in.dir.write("out.txt", "earlier\n");
        ::chmod(out.c_str(), 04750);
        if (root) {
            ASSERT_EQ(::chown(out.c_str(), qtest::kNobody, qtest::kNobody), 0);
        }
        const auto r = qtest::run(kMerge, in.merge(out));
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // The mask 07777 includes the set-user-ID bit, so 04750 must come back as 0750. A mask of
        // 0777 would hide whether the bit was dropped.
        EXPECT_EQ(st.st_mode & 07777, 0750u) << "set-user-ID dropped, the rest kept";
        // A new file would belong to whoever runs the tool, so for root the owner and group have
        // to be carried over from the old target.
        EXPECT_EQ(st.st_uid, root ? qtest::kNobody : ::geteuid());
        EXPECT_EQ(st.st_gid, root ? qtest::kNobody : ::getegid());
        EXPECT_EQ(qtest::read_file(out), fixture("expected_default.txt"));
    }
    {
        Inputs in;
        const std::string out = in.dir.write("readonly.txt", "keep\n");
        ::chmod(out.c_str(), 0444);
        // Root passes over permission bits, so the tool runs without privileges here. The folder
        // is open to everyone and a rename over the file would succeed; the refusal must rest on
        // the file's own mode 0444.
        const auto r = qtest::run(kMerge, in.merge(out),
                                  {.memory_limit = 0, .unprivileged = true, .in_child = {}});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("readonly.txt: Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(qtest::read_file(out), "keep\n");
        in.expect_untouched({"readonly.txt"});
    }
}

// 9. A dangling link is written through; a loop is an error.
TEST(OutputSafety, DanglingLinksAreWrittenThroughAndLoopsRefused) {
    Inputs in;
    const std::string link = in.dir.file("link.txt");
    // The name made.txt does not exist yet and is relative to the link's folder, so the run has to
    // create it there and keep the link.
    ASSERT_EQ(::symlink("made.txt", link.c_str()), 0);
    auto r = qtest::run(kMerge, in.merge(link));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qtest::read_file(in.dir.file("made.txt")), fixture("expected_default.txt"));

    // Each link names the other, so following them never reaches a file and the system reports
    // ELOOP.
    ASSERT_EQ(::symlink("loop-b", in.dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", in.dir.file("loop-b").c_str()), 0);
    r = qtest::run(kMerge, in.merge(in.dir.file("loop-a")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("loop-a: Too many levels of symbolic links"), std::string::npos) << r.err;
    // The failed run adds nothing: the four extra names are the three links and the file the first
    // run made.
    in.expect_untouched({"link.txt", "loop-a", "loop-b", "made.txt"});
}

// 11. Out of memory: the historical message, a line on standard error, no temporary file.
TEST(OutputSafety, OutOfMemoryIsReportedAndLeavesNothing) {
    if (!qtest::memory_limit_applies()) GTEST_SKIP() << "no address-space limit under sanitizers";
    Inputs in;
    // A genotype line far larger than the address space allowed.
    const std::string inp = in.dir.write(
        "huge.inp", "1\n4\nm\nh\nPatient#1\n" + std::string(std::size_t{96} << 20, 'A'));
    const std::string table = in.dir.file("t.tsv");
    // The line is 96 MiB long and the address space is limited to 64 MiB, so holding the line in
    // memory must fail whatever else the tool uses.
    const auto r =
        qtest::run(kStat, {"--per-individual", table, in.sel, inp},
                   {.memory_limit = std::size_t{64} << 20, .unprivileged = false, .in_child = {}});
    // Running out of memory has its own status, 1, while the other failures tested here give 2.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Erreur d'allocation dynamique\n");
    EXPECT_EQ(r.err, "quelmarstat: out of memory\n");
    ::unlink(inp.c_str());
    in.expect_untouched();
}

// 11. A file of an inference run (its pairs files, or a genotype file) is never replaced by an
// output unless --force is given; an output's own earlier file is replaced without a word.
namespace {

// One output of one of the two tools, as a row for the tests that run through all of them.
struct GuardedOutput {
    std::string name;
    bool stat;
    std::string option;  // empty: quelmarmerge's combined file
    // Set for outputs that are genotype files themselves. An existing genotype file at their
    // target looks like their own earlier output and is replaced without --force.
    bool writes_genotypes = false;
};

const GuardedOutput kGuardedOutputs[] = {
    {"the combined file", false, ""},
    {"--decisions", false, "--decisions"},
    {"--haplotype-counts", false, "--haplotype-counts"},
    {"--per-individual", true, "--per-individual"},
    {"--per-snp", true, "--per-snp"},
    {"--json", true, "--json"},
    {"--html", true, "--html"},
    {"--direct-input", true, "--direct-input", true},
    {"--global-input", true, "--global-input", true},
};

// Builds the call for one row. The options come first, then the inputs in the order the tool
// expects, and the target stands either after its option or as quelmarmerge's last argument.
qtest::RunResult run_output(const Inputs& in, const GuardedOutput& o, const std::string& target,
                            bool force) {
    std::vector<std::string> args;
    if (force) args.push_back("--force");
    if (o.stat) {
        args.insert(args.end(), {o.option, target, in.sel, in.inp});
        return qtest::run(kStat, args);
    }
    if (!o.option.empty()) args.insert(args.end(), {o.option, target});
    // When the target belongs to an option, the combined file still has to go somewhere, and it is
    // written beside the inputs.
    const auto files = in.merge(o.option.empty() ? target : in.dir.file("combined.txt"));
    args.insert(args.end(), files.begin(), files.end());
    return qtest::run(kMerge, args);
}

}  // namespace

TEST(OutputSafety, FilesOfAnInferenceRunAreReplacedOnlyWithForce) {
    const std::string pairs = fixture("direct_pairs.txt");
    const std::string genotypes = fixture("genotypes.inp");
    const std::string pairs_message =
        "exists and looks like an inference program's pairs file; "
        "refusing to replace it (--force replaces it)";
    const std::string genotype_message =
        "exists and looks like a genotype file; refusing to replace it (--force replaces it)";
    // The targets vary in how the contents can be reached: plain, compressed, behind a link, and
    // with other line ends. The content has to be recognised, not the file's name.
    const struct {
        std::string name;
        std::string content;  // of the existing target
        bool gzip = false;
        bool through_link = false;
        bool is_genotype_file = false;
    } targets[] = {
        {"a pairs file", pairs},
        {"a gzip-compressed pairs file", pairs, true},
        {"a link to a pairs file", pairs, false, true},
        {"a pairs file with CRLF line ends and headers without #", "IND: P1\r\nAC , CA , 0.5\r\n"},
        {"a genotype file", genotypes, false, false, true},
    };
    for (const GuardedOutput& o : kGuardedOutputs) {
        SCOPED_TRACE(o.name);
        // What the output holds when written to a new file.
        Inputs fresh;
        // Messages and the JSON name the inputs' folder, which each run has its own of.
        auto messages = [](const Inputs& in, std::string err) {
            // The search starts again from the beginning after each replacement. It ends because
            // DIR does not contain the folder's path.
            for (std::size_t at; (at = err.find(in.dir.path())) != std::string::npos;)
                err.replace(at, in.dir.path().size(), "DIR");
            return err;
        };
        // This run gives the reference: its messages and its file are what later runs must
        // reproduce.
        const auto first = run_output(fresh, o, fresh.dir.file("new.out"), false);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string written = qtest::read_file(fresh.dir.file("new.out"));
        {
            SCOPED_TRACE("a run over its own earlier output");
            const auto again = run_output(fresh, o, fresh.dir.file("new.out"), false);
            EXPECT_EQ(again.status, 0) << again.err;
            // Equal messages mean that replacing its own earlier output brings no additional
            // warning.
            EXPECT_EQ(again.err, first.err);
            EXPECT_EQ(qtest::read_file(fresh.dir.file("new.out")), written);
        }
        for (const auto& t : targets) {
            SCOPED_TRACE(t.name);
            // The one exception among the combinations: a genotype file under an output that
            // writes genotype files.
            const bool refused = !(t.is_genotype_file && o.writes_genotypes);
            for (bool force : {false, true}) {
                SCOPED_TRACE(force ? "with --force" : "without --force");
                // New inputs for each run, so that one run's output cannot influence the next.
                Inputs in;
                const std::string stored = t.gzip ? qtest::gzip(t.content) : t.content;
                const std::string precious = in.dir.write("precious.txt", stored);
                std::string target = precious;
                // Names that expect_untouched should accept beside the four inputs.
                std::vector<std::string> extra = {"precious.txt"};
                if (t.through_link) {
                    // The target becomes the link while the contents are still checked at
                    // precious.txt. A refusal has to name the link, as the user gave it.
                    target = in.dir.file("link.txt");
                    ASSERT_EQ(::symlink(precious.c_str(), target.c_str()), 0);
                    extra.push_back("link.txt");
                }
                const auto r = run_output(in, o, target, force);
                if (refused && !force) {
                    EXPECT_EQ(r.status, 2);
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(r.err, std::string(o.stat ? "quelmarstat: " : "quelmarmerge: ") +
                                         target + ": " +
                                         (t.is_genotype_file ? genotype_message : pairs_message) +
                                         "\n");
                    EXPECT_EQ(qtest::read_file(precious), stored);
                    in.expect_untouched(extra);  // nothing written, not even the other output
                } else {
                    EXPECT_EQ(r.status, 0) << r.err;
                    // Both sides are brought to the same folder name first. Forced or exempt, the
                    // run must say and write just what it does for a new file.
                    EXPECT_EQ(messages(in, r.err), messages(fresh, first.err));
                    // Read through the real file's name: with a link as target, the file behind it
                    // must have received the output.
                    EXPECT_EQ(messages(in, qtest::read_file(precious)), messages(fresh, written));
                }
            }
        }
    }
}

TEST(OutputSafety, TheSwappedCallKeepsTheDirectRunsPairsFile) {
    Inputs in;
    // quelmarmerge sel genotypes global combined.txt direct_pairs.txt: the last two swapped.
    in.dir.write("combined.txt", fixture("expected_default.txt"));
    // The earlier combined file takes the place of the direct pairs and the real direct pairs file
    // that of the output. It is not an input of this call, so only its contents can give it away.
    const auto r = qtest::run(kMerge, {in.sel, in.inp, in.gp, in.dir.file("combined.txt"), in.dp});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(in.dp + ": exists and looks like an inference program's pairs file"),
              std::string::npos)
        << r.err;
    // The file passed by mistake as an input must also be unchanged.
    EXPECT_EQ(qtest::read_file(in.dir.file("combined.txt")), fixture("expected_default.txt"));
    in.expect_untouched({"combined.txt"});
}

TEST(OutputSafety, ForceNeverLetsAnOutputOverAnInput) {
    for (const GuardedOutput& o : kGuardedOutputs) {
        SCOPED_TRACE(o.name);
        Inputs in;
        // The target is one of the call's own inputs, the genotype file for quelmarstat and the
        // global pairs for quelmarmerge. --force lifts the judgement by contents, but not the rule
        // that an input is not written over.
        const auto r = run_output(in, o, o.stat ? in.inp : in.gp, true);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is also the input"), std::string::npos) << r.err;
        in.expect_untouched();
    }
}

TEST(OutputSafety, DescriptorNamesAreNotJudgedByWhatTheyHold) {
    // Nothing is replaced through a descriptor: the run appends to what it was given.
    Inputs in;
    const std::string pairs = in.dir.write("held.txt", fixture("direct_pairs.txt"));
    const std::string held = pairs;
    qtest::RunOptions options;
    // The descriptor is opened for appending on a pairs file, which as a named target would be
    // refused without --force.
    options.in_child = [held] { ::dup2(::open(held.c_str(), O_WRONLY | O_APPEND), 3); };
    const auto r = qtest::run(kStat, {"--json", "/dev/fd/3", in.sel, in.inp}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string after = qtest::read_file(pairs);
    // The old contents must still stand at the front, byte for byte, with the JSON after them.
    EXPECT_EQ(after.substr(0, fixture("direct_pairs.txt").size()), fixture("direct_pairs.txt"));
    EXPECT_NE(after.find("\"inputs\""), std::string::npos);
}

// Inputs that can be read only once: FIFOs and standard input. Each is fed by a writer of its
// own that opens it once and writes in pieces of 1 to 40 bytes with pauses, as a slow program
// upstream would. A stream opened twice loses its writer (EPIPE) or waits for one forever, so
// every run must end, and give the bytes, messages and exit status of one thread on regular
// files. Every run and every writer is bounded in time: a hang fails, it does not hold the suite.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
constexpr int kSnps = 30;
constexpr unsigned kRunSeconds = 60;
constexpr auto kWriterPatience = std::chrono::seconds(60);

// Inputs in the order of the command line: selection, genotypes, then (quelmarmerge) the
// global and the direct pairs files. Warnings of several kinds are in them, so that messages
// are compared too: an unknown individual and a short line in each pairs file, a duplicate
// identifier in the genotype file.
std::vector<std::string> dataset(int n) {
    qtest::Rng rng{0x2545f4914f6cdd1dull};
    const char alleles[] = "ACGT";
    std::string genotypes =
        std::to_string(n) + "\n" + std::to_string(kSnps) + "\nmarkers\npositions\n";
    for (int i = 1; i <= n; ++i) {
        genotypes += "Patient#S" + std::to_string(i == 7 ? 3 : i) + "\n";
        for (int line = 0; line < 2; ++line) {
            for (int s = 0; s < kSnps; ++s) {
                if (s > 0) genotypes += ' ';
                const std::uint64_t r = rng.next();
                genotypes += r % 7 == 0 ? '?' : alleles[(r >> 8) % 4];
            }
            genotypes += '\n';
        }
    }
    auto haplotype = [&](int length) {
        std::string h;
        for (int s = 0; s < length; ++s) h += alleles[rng.next() % 4];
        return h;
    };
    std::string pairs[2];
    for (int k = 0; k < 2; ++k) {
        const int length = k == 0 ? kSnps : 6;
        for (int i = 1; i <= n; ++i) {
            const int id = k == 0 ? i : n + 1 - i;
            pairs[k] += "IND: Patient#S" + std::to_string(id) + "\n";
            for (int c = 0; c < 2; ++c)
                pairs[k] += haplotype(length) + " , " + haplotype(length) + " , 0." +
                            std::to_string(rng.next() % 1000) + "\n";
            if (i == n / 2) pairs[k] += "IND: Patient#nobody\nshort\n";
        }
    }
    return {"3 8 12 17 21 29\n", genotypes, pairs[0], pairs[1]};
}

const std::vector<std::string>& inputs() {
    static const std::vector<std::string> d = dataset(300);
    return d;
}

const std::vector<std::string> kNames = {"selection.txt", "genotypes.inp", "global_pairs.txt",
                                         "direct_pairs.txt"};

// Writes `text` to `fd` in pieces of 1 to 40 bytes with short pauses; false when the reader
// went away (EPIPE) or time ran out.
bool write_in_pieces(int fd, const std::string& text, std::uint64_t seed) {
    qtest::Rng rng{seed | 1};
    const auto deadline = std::chrono::steady_clock::now() + kWriterPatience;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = std::min<std::size_t>(1 + rng.next() % 40, text.size() - at);
        const ssize_t w = ::write(fd, text.data() + at, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        at += static_cast<std::size_t>(w);
        if (rng.next() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A writer that opens its FIFO once, when the tool has opened it for reading, and writes the
// text in pieces. It gives up after a bound, so a tool that never opens the FIFO cannot hold it.
class FifoWriter {
public:
    FifoWriter(std::string path, std::string text, std::uint64_t seed)
        : thread_([this, path = std::move(path), text = std::move(text), seed] {
              const auto deadline = std::chrono::steady_clock::now() + kWriterPatience;
              int fd = -1;
              // Non-blocking, so that the wait is bounded: ENXIO until a reader has it open.
              while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
                  if (std::chrono::steady_clock::now() > deadline) return;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              opened_ = true;
              delivered_ = write_in_pieces(fd, text, seed);
              ::close(fd);
          }) {}
    ~FifoWriter() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool opened() const { return opened_; }
    bool delivered() const { return delivered_; }

private:
    std::atomic<bool> opened_{false};
    std::atomic<bool> delivered_{false};
    std::thread thread_;
};

struct Outcome {
    int status = -1;
    std::string out, err, written;
};

// Runs a tool in `dir` on the inputs named kNames there, `stdin_input` of them (if any) given
// as "-" and read from standard input, which `stdin_fd` then holds.
Outcome run_in(const qtest::TempDir& dir, bool stat, unsigned threads, int stdin_input,
               int stdin_fd) {
    const std::size_t count = stat ? 2 : 4;
    std::vector<std::string> args = {"--threads", std::to_string(threads)};
    for (std::size_t i = 0; i < count; ++i)
        args.push_back(static_cast<int>(i) == stdin_input ? "-" : kNames[i]);
    if (!stat) args.push_back("combined.txt");
    qtest::RunOptions options;
    const std::string where = dir.path();
    options.in_child = [where, stdin_fd] {
        if (::chdir(where.c_str()) != 0) ::_exit(126);
        if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
        // Small chunks, so that the streams are cut into many at several threads.
        ::setenv("QUELMAR_CHUNK_BYTES", "4096", 1);
        ::alarm(kRunSeconds);
    };
    const qtest::RunResult r = qtest::run(stat ? kStat : kMerge, args, options);
    Outcome o{r.status, r.out, r.err, ""};
    if (!stat && qtest::exists(dir.file("combined.txt")))
        o.written = qtest::read_file(dir.file("combined.txt"));
    return o;
}

struct Case {
    std::string name;
    bool stat;
    std::set<int> fifos;   // inputs given as FIFOs, by index in kNames
    int stdin_input = -1;  // the input given as "-", fed through a pipe
    bool gzip_global = false;
};

// The reference: one thread, every input a regular file ("-" read from a regular file too, so
// that the messages name standard input alike).
Outcome reference(const Case& c) {
    qtest::TempDir dir;
    for (std::size_t i = 0; i < kNames.size(); ++i)
        dir.write(kNames[i], c.gzip_global && i == 2 ? qtest::gzip(inputs()[i]) : inputs()[i]);
    int fd = -1;
    if (c.stdin_input >= 0) fd = ::open(dir.file(kNames[c.stdin_input]).c_str(), O_RDONLY);
    Outcome o = run_in(dir, c.stat, 1, c.stdin_input, fd);
    if (fd >= 0) ::close(fd);
    return o;
}

void check_streams(const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome expected = reference(c);
    // A run at one thread on regular files is itself right: it reads every individual.
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_FALSE((c.stat ? expected.out : expected.written).empty());
    for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE("--threads " + std::to_string(threads));
        qtest::TempDir dir;
        std::vector<std::unique_ptr<FifoWriter>> writers;
        const std::size_t count = c.stat ? 2 : 4;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text =
                c.gzip_global && i == 2 ? qtest::gzip(inputs()[i]) : inputs()[i];
            if (c.fifos.count(static_cast<int>(i)) > 0) {
                ASSERT_EQ(::mkfifo(dir.file(kNames[i]).c_str(), 0600), 0);
                writers.push_back(std::make_unique<FifoWriter>(dir.file(kNames[i]), text, i + 1));
            } else if (static_cast<int>(i) != c.stdin_input) {
                dir.write(kNames[i], text);
            }
        }
        int pipe_fds[2] = {-1, -1};
        std::thread stdin_writer;
        std::atomic<bool> stdin_delivered{false};
        if (c.stdin_input >= 0) {
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
            const std::string text = c.gzip_global && c.stdin_input == 2
                                         ? qtest::gzip(inputs()[2])
                                         : inputs()[static_cast<std::size_t>(c.stdin_input)];
            const int w = pipe_fds[1];
            stdin_writer = std::thread([w, text, &stdin_delivered] {
                stdin_delivered = write_in_pieces(w, text, 99);
                ::close(w);
            });
        }
        const Outcome got = run_in(dir, c.stat, threads, c.stdin_input, pipe_fds[0]);
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
        if (stdin_writer.joinable()) stdin_writer.join();
        for (auto& w : writers) w->join();
        EXPECT_NE(got.status, 128 + SIGALRM)
            << "the run did not end within " << kRunSeconds << " s";
        EXPECT_EQ(got.status, expected.status) << got.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(got.written, expected.written);
        for (std::size_t k = 0; k < writers.size(); ++k) {
            EXPECT_TRUE(writers[k]->opened()) << "a FIFO was never opened";
            EXPECT_TRUE(writers[k]->delivered()) << "a FIFO's writer lost its reader";
        }
        if (c.stdin_input >= 0) {
            EXPECT_TRUE(stdin_delivered) << "standard input was not read whole";
        }
    }
}

}  // namespace

class Streams : public ::testing::Test {
protected:
    // A writer whose reader went away gets EPIPE, not a signal that would end the suite.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(Streams, QuelmarstatReadsEachStreamOnceAtEveryThreadCount) {
    const Case cases[] = {
        {"the selection list a FIFO", true, {0}},
        {"the genotype file a FIFO", true, {1}},
        {"both inputs FIFOs", true, {0, 1}},
        {"the genotype file on standard input, the selection a FIFO", true, {0}, 1},
        {"the selection on standard input", true, {}, 0},
    };
    for (const Case& c : cases) check_streams(c);
}

TEST_F(Streams, QuelmarmergeReadsEachStreamOnceAtEveryThreadCount) {
    const Case cases[] = {
        {"the global pairs file a FIFO", false, {2}},
        {"the global pairs file a FIFO, gzip-compressed", false, {2}, -1, true},
        {"the genotype file a FIFO", false, {1}},
        {"both pairs files FIFOs", false, {2, 3}},
        {"the genotype file and the global pairs file FIFOs", false, {1, 2}},
        {"every input a FIFO", false, {0, 1, 2, 3}},
        {"the global pairs file on standard input, the rest FIFOs", false, {0, 1, 3}, 2},
        {"the gzip global pairs file on standard input", false, {}, 2, true},
        {"the genotype file on standard input, the direct pairs file a FIFO", false, {3}, 1},
    };
    for (const Case& c : cases) check_streams(c);
}

namespace {

// A VCF of 200 samples and 40 records with half and haploid calls, so that the warnings are
// compared too.
std::string vcf_dataset() {
    qtest::Rng rng{0x9e3779b97f4a7c15ull};
    std::string t =
        "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < 200; ++s) t += "\tS" + std::to_string(s);
    t += "\n";
    const char* const calls[] = {"0/0", "0/1", "1|1", "./.", "./1", "1", "0|1"};
    for (int v = 0; v < 40; ++v) {
        t += "1\t" + std::to_string(100 + 7 * v) + "\trs" + std::to_string(v) +
             "\tA\tG\t.\t.\t.\tGT";
        for (int s = 0; s < 200; ++s) {
            const std::uint64_t r = rng.next() % 100;
            t += std::string("\t") + calls[r < 90 ? r % 4 : 4 + r % 3];
        }
        t += "\n";
    }
    return t;
}

struct VcfRun {
    int status = -1;
    std::string out, err, per_individual, per_snp;
    std::vector<std::string> left_in_tmpdir;
};

// quelmarstat on the file named "genotypes" in `dir` (or "-", read from `stdin_fd`), its
// copies of streams in a folder of their own that must be empty afterwards.
VcfRun run_vcf(const qtest::TempDir& dir, unsigned threads, bool from_stdin, int stdin_fd,
               const std::vector<std::string>& extra = {}) {
    qtest::TempDir tmp;
    std::vector<std::string> args = {
        "--threads", std::to_string(threads), "--per-individual", "pi", "--per-snp", "ps"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("selection.txt");
    args.push_back(from_stdin ? "-" : "genotypes");
    qtest::RunOptions options;
    const std::string where = dir.path(), scratch = tmp.path();
    options.in_child = [where, scratch, stdin_fd] {
        if (::chdir(where.c_str()) != 0) ::_exit(126);
        if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
        ::setenv("TMPDIR", scratch.c_str(), 1);
        ::alarm(kRunSeconds);
    };
    const qtest::RunResult r = qtest::run(kStat, args, options);
    VcfRun o{r.status, r.out, r.err, "", "", qtest::list_dir(tmp.path())};
    if (qtest::exists(dir.file("pi"))) o.per_individual = qtest::read_file(dir.file("pi"));
    if (qtest::exists(dir.file("ps"))) o.per_snp = qtest::read_file(dir.file("ps"));
    return o;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// Feeds `text` to a pipe in pieces on a thread of its own; the reading end is `read_end()`.
class PipeWriter {
public:
    explicit PipeWriter(const std::string& text) {
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        const int w = fds_[1];
        thread_ = std::thread([this, w, text] {
            delivered_ = write_in_pieces(w, text, 77);
            ::close(w);
        });
    }
    ~PipeWriter() {
        close_read_end();
        if (thread_.joinable()) thread_.join();
    }
    int read_end() const { return fds_[0]; }
    void close_read_end() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    bool finish() {
        close_read_end();
        if (thread_.joinable()) thread_.join();
        return delivered_;
    }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> delivered_{false};
    std::thread thread_;
};

}  // namespace

// A VCF or BCF stream is read once and copied as stored to a file of ours, read as the file
// given by its name would be: the same bytes of every output, messages and status at 1 and 7
// threads, and the copy gone at the end.
TEST_F(Streams, VcfAndBcfStreamsReadAsTheFileByName) {
    REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
    qtest::TempDir made;
    made.write("plain.vcf", vcf_dataset());
    made.write("gzip.vcf.gz", qtest::gzip(vcf_dataset()));
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"bgzf.vcf.gz", "-Oz"}, {"c.bcf", "-Ob"}, {"u.bcf", "-Ou"}}) {
        const qtest::RunResult r = qtest::run(bcftools, {"view", "--no-version", type, "-o",
                                                         made.file(name), made.file("plain.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* name : {"plain.vcf", "gzip.vcf.gz", "bgzf.vcf.gz", "c.bcf", "u.bcf"}) {
        const std::string bytes = qtest::read_file(made.file(name));
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{}, std::vector<std::string>{"--region", "1:150-300"}}) {
            SCOPED_TRACE(std::string(name) + (extra.empty() ? "" : " --region"));
            qtest::TempDir by_name;
            by_name.write("selection.txt", "2 5 9 31\n");
            by_name.write("genotypes", bytes);
            const VcfRun want = run_vcf(by_name, 1, false, -1, extra);
            ASSERT_EQ(want.status, 0) << want.err;
            ASSERT_NE(want.err, "");  // the warnings are compared
            for (unsigned threads : {1u, 7u}) {
                SCOPED_TRACE("--threads " + std::to_string(threads));
                {
                    qtest::TempDir dir;
                    dir.write("selection.txt", "2 5 9 31\n");
                    ASSERT_EQ(::mkfifo(dir.file("genotypes").c_str(), 0600), 0);
                    FifoWriter writer(dir.file("genotypes"), bytes, threads);
                    const VcfRun got = run_vcf(dir, threads, false, -1, extra);
                    writer.join();
                    EXPECT_NE(got.status, 128 + SIGALRM);
                    EXPECT_EQ(got.status, 0) << got.err;
                    EXPECT_EQ(got.out, want.out);
                    EXPECT_EQ(got.err, want.err);
                    EXPECT_EQ(got.per_individual, want.per_individual);
                    EXPECT_EQ(got.per_snp, want.per_snp);
                    EXPECT_TRUE(got.left_in_tmpdir.empty()) << got.left_in_tmpdir[0];
                    EXPECT_TRUE(writer.opened() && writer.delivered());
                }
                qtest::TempDir dir;
                dir.write("selection.txt", "2 5 9 31\n");
                PipeWriter pipe(bytes);
                const VcfRun got = run_vcf(dir, threads, true, pipe.read_end(), extra);
                EXPECT_TRUE(pipe.finish()) << "standard input was not read whole";
                EXPECT_EQ(got.status, 0) << got.err;
                EXPECT_EQ(got.out, want.out);
                EXPECT_EQ(got.err, replaced(want.err, "genotypes", "standard input"));
                EXPECT_EQ(got.per_individual, want.per_individual);
                EXPECT_EQ(got.per_snp, want.per_snp);
                EXPECT_TRUE(got.left_in_tmpdir.empty()) << got.left_in_tmpdir[0];
            }
        }
    }
}

// A damaged stream is one error naming it, and leaves neither an output nor the copy.
TEST_F(Streams, ADamagedVcfOrBcfStreamIsOneErrorAndLeavesNothing) {
    REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
    qtest::TempDir made;
    made.write("plain.vcf", vcf_dataset());
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"bgzf.vcf.gz", "-Oz"}, {"c.bcf", "-Ob"}}) {
        const qtest::RunResult r = qtest::run(bcftools, {"view", "--no-version", type, "-o",
                                                         made.file(name), made.file("plain.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* name : {"bgzf.vcf.gz", "c.bcf"}) {
        SCOPED_TRACE(name);
        const std::string bytes = qtest::read_file(made.file(name));
        qtest::TempDir dir;
        dir.write("selection.txt", "1\n");
        PipeWriter pipe(bytes.substr(0, bytes.size() / 2));
        const VcfRun got = run_vcf(dir, 7, true, pipe.read_end());
        pipe.finish();
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err.rfind("quelmarstat: standard input: ", 0), 0u) << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
        EXPECT_FALSE(qtest::exists(dir.file("pi")));
        EXPECT_FALSE(qtest::exists(dir.file("ps")));
        EXPECT_TRUE(got.left_in_tmpdir.empty()) << got.left_in_tmpdir[0];
    }
    // Nowhere to put the copy: one error naming the folder.
    qtest::TempDir dir;
    dir.write("selection.txt", "1\n");
    const qtest::RunResult r =
        qtest::run_shell("TMPDIR=" + dir.file("nowhere") + " " + kStat + " " +
                         dir.file("selection.txt") + " - < " + made.file("c.bcf"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quelmarstat: " + dir.file("nowhere") +
                         ": a copy of standard input cannot be made there: No such file or "
                         "directory\n");
}

// A signal that ends the run while the stream is being copied removes the copy.
TEST_F(Streams, ASignalWhileAStreamIsCopiedRemovesTheCopy) {
    if (!qtest::signals_arrive_at_once())
        GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    qtest::TempDir dir, tmp;
    dir.write("selection.txt", "1\n");
    const std::string fifo = dir.file("genotypes");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    qtest::RunOptions options;
    const std::string where = dir.path(), scratch = tmp.path();
    options.in_child = [where, scratch] {
        if (::chdir(where.c_str()) != 0) ::_exit(126);
        ::setenv("TMPDIR", scratch.c_str(), 1);
        ::alarm(kRunSeconds);
    };
    const pid_t pid = qtest::start(kStat, {"selection.txt", "genotypes"}, options);
    // The start of the VCF, and then nothing: the copy waits for the rest.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    const std::string start = vcf_dataset().substr(0, 5000);
    ASSERT_EQ(::write(w, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const auto deadline = std::chrono::steady_clock::now() + kWriterPatience;
    while (qtest::list_dir(tmp.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(qtest::list_dir(tmp.path()).size(), 1u) << "no copy of the stream was made";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(qtest::wait_for(pid), 128 + SIGTERM);
    ::close(w);
    EXPECT_TRUE(qtest::list_dir(tmp.path()).empty());
}

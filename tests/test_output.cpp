/*
 * Checks the text of combined records and the way output files are built, comparing whole strings
 * and whole files with the bytes expected. The record tests fill pairs and rates by hand and let
 * append_combined_record extend a string under a given rule. The file tests follow one life cycle:
 * an OutputFile is made for a target, text goes in through buffer(), the append calls or a
 * QueuedAppends, and commit() puts it in place; until then an earlier target must stay readable.
 * Thread counts and resource limits belong to the whole process, so tests that change them hold a
 * guard object for that stretch.
 */
#include "combined_output.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "individual_table.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

using namespace quelmar;

namespace {

// A record and its pairs, which it points to.
struct Record {
    BestPairs pairs;
    IndividualRecord e;
    // The default probabilities are the ones the expected texts of the default-rule test print,
    // 0.873 for the global pair and 0.500 for the direct one.
    Record(double local, double residual, double pg = 0.873, double pl = 0.5) {
        pairs.global.first = "01";
        pairs.global.second = "10";
        pairs.global.probability = pg;
        pairs.direct.first = "00";
        pairs.direct.second = "11";
        pairs.direct.probability = pl;
        e.id = "17";
        // The record points into this same object, so the pairs live exactly as long as the record
        // that uses them.
        e.pairs = &pairs;
        e.rates = {local, residual};
    }
    // A copy's e.pairs would still point at the pairs of the object it was copied from. Deleting
    // the copy constructor also keeps the compiler from supplying a move.
    Record(const Record&) = delete;
};

// The run a record's text says it was written from, or none when nothing was written.
std::optional<Run> run_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    // The expected texts carry one of two marks, (g) or (l), so a written text without the first
    // counts as the direct run.
    return std::string_view(text).find("\t(g)") != std::string_view::npos ? quelmar::Run::global
                                                                          : quelmar::Run::direct;
}

}  // namespace

TEST(CombinedOutput, DefaultRuleAtItsLimits) {
    const struct {
        double local, residual;
        const char* text;  // nullptr: not written
    } cases[] = {
        {0.25, 0.05,
         "IND: Patient#17\n01 , 10 , 0.873\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.05\n"},
        {0.4, 0.6,
         "IND: Patient#17\n00 , 11 , 0.500\t(l)\tTxMD_direct = 0.40 TxMD_global = 0.60\n"},
        {0.1, 0.1,
         "IND: Patient#17\n01 , 10 , 0.873\t(g)\tTxMD_direct = 0.10 TxMD_global = 0.10\n"},
        {0.0, 0.2,
         "IND: Patient#17\n00 , 11 , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.20\n"},
        {0.125, 0.0,
         "IND: Patient#17\n01 , 10 , 0.873\t(g)\tTxMD_direct = 0.12 TxMD_global = 0.00\n"},
        {0.45, 0.0, nullptr},
        {0.0, 0.61, nullptr},
        {NAN, 0.0, nullptr},
        {0.0, NAN, nullptr},
    };
    for (const auto& c : cases) {
        std::string out;
        const Record r(c.local, c.residual);
        const bool written = append_combined_record(out, r.e, CombinationRule{});
        EXPECT_EQ(written, c.text != nullptr) << c.local << " " << c.residual;
        // A record that is not written must leave the string empty, not half filled.
        EXPECT_EQ(out, c.text ? c.text : "") << c.local << " " << c.residual;
        // chosen_run has to give the same answer as the writing for the same rule, including no
        // run at all when nothing was written.
        EXPECT_EQ(chosen_run(r.e, CombinationRule{}), run_of(c.text))
            << c.local << " " << c.residual;
    }
}

// With a cutoff the probabilities decide and the TxMD part is left out of the text. Reaching the
// cutoff is enough: 0.9 against 0.9 gives the global pair although the direct one has 0.99. With
// 0.5 and 0.95 the direct pair is written, and with 0.89 and 0.5 neither reaches 0.9 and nothing
// is.
TEST(CombinedOutput, CutoffRuleAtItsLimits) {
    const struct {
        double cutoff, pg, pl;
        const char* text;
    } cases[] = {
        {0.9, 0.9, 0.99, "IND: Patient#17\n01 , 10 , 0.900\t(g)\n"},
        {0.9, 0.5, 0.95, "IND: Patient#17\n00 , 11 , 0.950\t(l)\n"},
        {0.9, 0.89, 0.5, nullptr},
        {0.0, 0.0, 0.0, "IND: Patient#17\n01 , 10 , 0.000\t(g)\n"},
        {0.5, NAN, 0.7, "IND: Patient#17\n00 , 11 , 0.700\t(l)\n"},
    };
    // In the NaN row a comparison with NaN is false, so the global pair does not pass and the
    // direct one, 0.7 against 0.5, is taken.
    for (const auto& c : cases) {
        std::string out;
        const Record r(0, 0, c.pg, c.pl);
        const bool written = append_combined_record(out, r.e, CombinationRule{c.cutoff});
        EXPECT_EQ(written, c.text != nullptr) << c.cutoff << " " << c.pg << " " << c.pl;
        EXPECT_EQ(out, c.text ? c.text : "");
        EXPECT_EQ(chosen_run(r.e, CombinationRule{c.cutoff}), run_of(c.text))
            << c.cutoff << " " << c.pg << " " << c.pl;
    }
}

TEST(CombinedOutput, NoPairStoredPrintsEmptyHaplotypes) {
    // No pairs are assigned here. The record is still written under the default rule, with empty
    // names, probability 0 and both rates 0.
    IndividualRecord e;
    e.id = "5";
    std::string out;
    ASSERT_TRUE(append_combined_record(out, e, CombinationRule{}));
    EXPECT_EQ(out, "IND: Patient#5\n ,  , 0.000\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\n");
}

TEST(CombinedOutput, WalkOrderAndEmptyTable) {
    qtest::TempDir dir;
    Dataset d;
    // A table without individuals still produces a file, an empty one.
    write_combined_file(dir.file("empty"), d, CombinationRule{});
    EXPECT_EQ(qtest::read_file(dir.file("empty")), "");
    // The identifiers go in as 12, A, 1, 482 and come out as 1, A, 482, 12, which is neither the
    // order of insertion nor a sorted one. The expected text pins the table's own walk order.
    for (const char* id : {"12", "A", "1", "482"}) d.individuals.add(id, {});
    // These individuals have no pairs and so probability 0. A cutoff of 0 lets them pass, since 0
    // reaches 0, and all four count as global.
    const CombinedSummary s = write_combined_file(dir.file("out"), d, CombinationRule{0});
    EXPECT_EQ(s.read, 4);
    EXPECT_EQ(s.global, 4);
    EXPECT_EQ(qtest::read_file(dir.file("out")),
              "IND: Patient#1\n ,  , 0.000\t(g)\nIND: Patient#A\n ,  , 0.000\t(g)\n"
              "IND: Patient#482\n ,  , 0.000\t(g)\nIND: Patient#12\n ,  , 0.000\t(g)\n");
}

TEST(OutputFile, ReplacesOnlyOnCommitAndLeavesNoTemporary) {
    qtest::TempDir dir;
    const std::string target = dir.write("out.txt", "earlier\n");
    ::chmod(target.c_str(), 0640);
    {
        // Leaving the block runs the destructor without commit(), which has to discard the new
        // text and remove the temporary file.
        OutputFile f(target);
        f.buffer() = "half";
        // Destroyed without commit: a failed run.
    }
    EXPECT_EQ(qtest::read_file(target), "earlier\n");
    EXPECT_EQ(qtest::list_dir(dir.path()), std::vector<std::string>{"out.txt"});
    {
        OutputFile f(target);
        f.buffer() = std::string(3 << 20, 'x');  // more than one flush
        f.maybe_flush();
        // Even after a flush the new bytes are not visible under the target's name; only commit()
        // puts them there.
        EXPECT_EQ(qtest::read_file(target), "earlier\n");
        f.commit();
    }
    EXPECT_EQ(qtest::read_file(target).size(), 3u << 20);
    EXPECT_EQ(qtest::list_dir(dir.path()), std::vector<std::string>{"out.txt"});
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target's mode is kept";
}

// A range of another file appended after buffered text, by the kernel to a plain file, through
// memory to a compressed one or a pipe; a file shorter than the range is the input's error and
// the output is left unwritten.
TEST(OutputFile, AppendsARangeOfAFileInOrder) {
    qtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "line " + std::to_string(i) + "\n";  // > kFlushAt
    const std::string source = dir.write("source.txt", text);
    const int fd = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const char* name : {"plain.txt", "packed.txt.gz"}) {
        SCOPED_TRACE(name);
        {
            OutputFile f(dir.file(name));
            f.buffer() = "head\n";
            // The call names its own offset, so the next range can go back into what was already
            // copied: 7 bytes from offset 5 are "0", a newline and "line ". The buffered head must
            // come out before either range.
            f.append_file_range(fd, source, 0, text.size());
            f.append_file_range(fd, source, 5, 7);
            f.append("tail\n");
            f.commit();
        }
        const std::string out = std::string(name).ends_with(".gz")
                                    ? qtest::run_shell("gzip -dc '" + dir.file(name) + "'").out
                                    : qtest::read_file(dir.file(name));
        // The comparison is made outside the macro, so that a mismatch does not print megabytes of
        // text.
        EXPECT_TRUE(out == "head\n" + text + text.substr(5, 7) + "tail\n");
    }
    // A pipe: what copy_file_range does not take.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    {
        OutputFile f("/dev/fd/" + std::to_string(pipe_ends[1]));
        f.buffer() = "<";
        f.append_file_range(fd, source, text.size() - 12, 12);
        f.append(">");
        f.commit();
    }
    char got[64] = {};
    const ssize_t n = ::read(pipe_ends[0], got, sizeof got);
    ::close(pipe_ends[0]);
    // read() gives -1 on failure, which would turn into a huge length if it were cast unchecked.
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
              "<" + text.substr(text.size() - 12) + ">");
    // Past the file's end.
    for (const char* name : {"short.txt", "short.txt.gz"}) {
        SCOPED_TRACE(name);
        std::string error;
        try {
            OutputFile f(dir.file(name));
            // The range starts at 10 and is as long as the whole file, so it ends 10 bytes past
            // the last one.
            f.append_file_range(fd, source, 10, text.size());
            f.commit();
        } catch (const InputError& e) {
            error = e.what();
        }
        // The message names the source, not the target, and the type is InputError: the fault lies
        // with the file being read.
        EXPECT_EQ(error, source + ": changed while it was read");
        // The exception leaves the block before commit(), so the target was not created.
        EXPECT_FALSE(qtest::exists(dir.file(name)));
    }
    ::close(fd);
}

// Long texts go out past the buffer, short ones through it: the file holds them all in order,
// plain or compressed.
TEST(OutputFile, AppendedTextsComeOutInOrder) {
    // Seven bytes over the flush size, so one such text is by itself too long for the buffer.
    const std::string lng(OutputFile::kFlushAt + 7, 'L');
    const std::string expected = "head" + lng + "mid" + lng + lng + "tail";
    for (const char* name : {"out.txt", "out.txt.gz"}) {
        SCOPED_TRACE(name);
        qtest::TempDir dir;
        const std::string target = dir.file(name);
        {
            OutputFile f(target);
            // Direct use of buffer() is mixed with append() on purpose: what sits in the buffer
            // must go out before a long text that passes it by.
            f.buffer() += "head";
            f.append(lng);
            f.append("mid");
            f.append(lng);
            f.append(lng);
            f.buffer() += "tail";
            f.commit();
        }
        const std::string text = std::string(name).ends_with(".gz")
                                     ? qtest::run_shell("gzip -dc '" + target + "'").out
                                     : qtest::read_file(target);
        EXPECT_TRUE(text == expected) << text.size() << " bytes against " << expected.size();
    }
}

// Texts queued for the pool come out in the order given, past the bound of what may wait (the
// queue then waits for its writer), at one thread and several; a failure of the writing comes
// back by the end.
TEST(OutputFile, QueuedAppendsComeOutInOrder) {
    // Five of the 40 texts below have this size, at k = 0, 8, 16, 24 and 32, and so nearly fill
    // the bound alone. The others add 683,900 bytes and take the total past it.
    const std::size_t big = QueuedAppends::kMostQueued / 5;
    for (const unsigned threads : {1u, 4u})
        for (const char* name : {"out.txt", "out.txt.gz"}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
            qtest::SettingsGuard guard;
            set_thread_count(threads);
            qtest::TempDir dir;
            const std::string target = dir.file(name);
            std::string expected;
            {
                OutputFile f(target);
                // Declared after the file it writes to, so it is destroyed first and does not
                // outlive it.
                QueuedAppends queue(f);
                for (int k = 0; k < 40; ++k) {
                    std::string text(k % 8 == 0 ? big : static_cast<std::size_t>(k) * 977,
                                     static_cast<char>('a' + k % 26));
                    // Must come before the append, which takes the text's contents and leaves the
                    // string empty.
                    expected += text;
                    queue.append(text);
                    EXPECT_TRUE(text.empty());
                }
                // Queued texts may still be waiting for the pool. They have to reach the file
                // before commit() puts it in place.
                queue.finish();
                f.commit();
            }
            const std::string text = std::string(name).ends_with(".gz")
                                         ? qtest::run_shell("gzip -dc '" + target + "'").out
                                         : qtest::read_file(target);
            EXPECT_TRUE(text == expected) << text.size() << " bytes against " << expected.size();
        }
    qtest::SettingsGuard guard;
    set_thread_count(4);
    // Writes to this device fail with ENOSPC, so opening it works and the error comes from the
    // writing.
    OutputFile full("/dev/full");
    QueuedAppends queue(full);
    try {
        // Eight texts of a fifth of the bound are more than may wait. The error may therefore come
        // out of an append that waits for the writer or out of finish(), and the try block covers
        // both.
        for (int k = 0; k < 8; ++k) {
            std::string text(big, 'x');
            queue.append(text);
        }
        queue.finish();
        ADD_FAILURE() << "no error for /dev/full";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/full: No space left on device");
    }
}

// Texts handed over together come out as appended one by one: past the pieces one write takes,
// empty ones among them, after text already buffered, below and above the buffer's size, plain
// and compressed; a failed write is the output's error.
TEST(OutputFile, AppendAllWritesTheTextsInOrder) {
    // Makes texts of slightly different lengths, with every seventh empty from k = 3 on. For 1000
    // bytes, k = 3 gives an empty text and k = 4 gives 1004 letters e. Of 1500 texts 214 are
    // empty, which leaves 1286, still above the 1024 pieces Linux accepts in one vectored write.
    auto texts_of = [](std::size_t count, std::size_t bytes) {
        std::vector<std::string> texts;
        for (std::size_t k = 0; k < count; ++k)
            texts.emplace_back(k % 7 == 3 ? 0 : bytes + k % 5, static_cast<char>('a' + k % 26));
        return texts;
    };
    const struct {
        std::string name;
        std::string buffered;
        std::vector<std::string> texts;
    } cases[] = {
        {"many small texts", "", texts_of(1500, 1000)},
        {"a few large texts after buffered text", "head\n", texts_of(5, 700000)},
        {"less than the buffer", "head\n", texts_of(10, 100)},
        {"one text", "", texts_of(1, OutputFile::kFlushAt + 1)},
        {"none", "head\n", {}},
    };
    for (const char* name : {"out.txt", "out.txt.gz"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            qtest::TempDir dir;
            const std::string target = dir.file(name);
            std::string expected = c.buffered;
            for (const std::string& t : c.texts) expected += t;
            {
                OutputFile f(target);
                f.buffer() += c.buffered;
                f.append_all(c.texts);
                // A further append shows that the file goes on in order after the texts were
                // handed over together, also when there were none.
                f.append("tail");
                f.commit();
            }
            expected += "tail";
            const std::string text = std::string(name).ends_with(".gz")
                                         ? qtest::run_shell("gzip -dc '" + target + "'").out
                                         : qtest::read_file(target);
            EXPECT_TRUE(text == expected) << text.size() << " bytes against " << expected.size();
        }
    OutputFile full("/dev/full");
    try {
        // The error may come here or at commit(), depending on when the bytes go out. Either way
        // it must be an OutputError naming the device.
        full.append_all(texts_of(1500, 1000));
        full.commit();
        ADD_FAILURE() << "no error for /dev/full";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/full: No space left on device");
    }
}

// A soft limit on the size of the files this process writes, for as long as it lives; a write
// past it fails (EFBIG) instead of raising SIGXFSZ.
struct FileSizeLimit {
    rlimit before{};
    void (*disposition)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // By default SIGXFSZ ends the process. With it ignored, the write returns EFBIG and the
        // code under test can report it.
        disposition = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        const rlimit lim{bytes, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Puts back the limit first and the signal's disposition second, so SIGXFSZ is not deadly
    // while the low limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, disposition);
    }
    // A copy would restore the limit and the signal a second time, at the end of its own life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

// A sync started early is the one commit() waits for: the file committed whole, or, when the
// last writes fail there, the error at commit() and the earlier file left; at one thread (where
// it waits for commit) and several.
TEST(OutputFile, AnEarlySyncCommitsOrFailsAtCommit) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        qtest::SettingsGuard guard;
        set_thread_count(threads);
        qtest::TempDir dir;
        const std::string target = dir.write("out.txt", "earlier\n");
        {
            OutputFile f(target);
            f.buffer() = "new\n";
            f.start_sync();
            f.commit();
        }
        EXPECT_EQ(qtest::read_file(target), "new\n");
        EXPECT_EQ(qtest::list_dir(dir.path()), std::vector<std::string>{"out.txt"});

        // The last bytes are written by the sync: a file-size limit makes them fail there.
        {
            // Declared before the file, so it outlives it. The text below has 9 bytes and only 4
            // fit.
            const FileSizeLimit limit(4);
            OutputFile f(target);
            f.buffer() = "too long\n";
            // Stands outside the try block: an error thrown here would fail the test, because the
            // failure of the early sync is to be kept for commit().
            f.start_sync();
            try {
                f.commit();
                ADD_FAILURE() << "no error past the file-size limit";
            } catch (const OutputError& e) {
                EXPECT_EQ(std::string(e.what()), target + ": File too large");
            }
        }
        // The earlier file is now the one committed in the first half of the round, not the one
        // the test began with.
        EXPECT_EQ(qtest::read_file(target), "new\n");
        EXPECT_EQ(qtest::list_dir(dir.path()), std::vector<std::string>{"out.txt"});
    }
}

TEST(OutputFile, SymlinkTargetIsFollowed) {
    qtest::TempDir dir;
    const std::string real = dir.write("real.txt", "old");
    const std::string link = dir.file("link.txt");
    // The link's text is relative, so it is resolved from the link's own folder and not from the
    // working directory.
    ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
    OutputFile f(link);
    f.buffer() = "new";
    f.commit();
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report a regular file in
    // either case.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qtest::read_file(real), "new");
}

// The three targets fail with ENOENT, ENOTDIR and ENOSPC. The message starts with the path as the
// caller gave it, not with the name of a temporary file.
TEST(OutputFile, FailuresNameTheTarget) {
    qtest::TempDir dir;
    const std::string plain = dir.write("plain", "x");
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {dir.file("no/such/dir/out"), dir.file("no/such/dir/out") + ": No such file or directory"},
        {plain + "/out", plain + "/out: Not a directory"},
        {"/dev/full", "/dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        // Opening, filling and committing share one try block, as a missing folder can show at
        // once and a full device only when bytes are written.
        try {
            OutputFile f(c.target);
            f.buffer() = "data";
            f.commit();
            ADD_FAILURE() << "no error for " << c.target;
        } catch (const OutputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(OutputFile, RefusesAnInputAsOutput) {
    qtest::TempDir dir;
    const std::string in = dir.write("in.txt", "keep");
    ASSERT_EQ(::symlink("in.txt", dir.file("alias").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), dir.file("hard").c_str()), 0);
    // Four names for one file: its own path, a symbolic link, a path with an extra dot component
    // and a hard link. Comparing path texts would catch only the first, and following links would
    // still miss the hard link. The input stands second in the list, after a name that does not
    // exist, so the search may not stop there.
    for (const std::string& out :
         {in, dir.file("alias"), dir.path() + "/./in.txt", dir.file("hard")})
        EXPECT_THROW(refuse_output_over_input(out, {dir.file("other"), in}), OutputError) << out;
    // An output that does not exist yet cannot be an input and is let through.
    EXPECT_NO_THROW(refuse_output_over_input(dir.file("new"), {in}));
    EXPECT_EQ(qtest::read_file(in), "keep");
}

TEST(CombinedOutput, RecordsOfAnyLengthAndValueMatchPrintf) {
    // Pieces of every short length and values on both sides of the fast formatting's range.
    auto fixed = [](double v, int precision) {
        // Large enough for the longest value here: 1e300 with three decimals takes 305 characters.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", precision, v);
        return std::string(buf);
    };
    // The two values around 1073741824, which is 2 to the 30th, differ by one half. The small ones
    // round at the third decimal, 0.0049 to 0.005.
    const double values[] = {0.5,   0.0049,   -0.0049,   1073741823.5, 1073741824.0, 1e300,
                             -1e17, INFINITY, -INFINITY, NAN,          -NAN};
    for (std::size_t n = 0; n < 40; ++n) {
        for (double v : values) {
            BestPairs pairs;
            // The second name's length runs through 0 to 22 out of step with the first: n = 4
            // gives 4 and 5 characters.
            const std::string id(n, 'i'), h1(n, 'a'), h2((n * 7) % 23, 'b');
            pairs.global.first = h1;
            pairs.global.second = h2;
            pairs.global.probability = v;
            IndividualRecord e;
            e.id = id;
            e.pairs = &pairs;
            // NaN rows get a local rate of 0.25, so the rate printed is not 0.00 in every record.
            e.rates.local = std::isnan(v) ? 0.25 : 0.0;  // the rule writes only low rates
            e.rates.residual = 0.0;

            // Text already in the string must survive, since the function appends.
            std::string out = "before|";
            ASSERT_TRUE(append_combined_record(out, e, CombinationRule{}));
            EXPECT_EQ(out, "before|IND: Patient#" + id + "\n" + h1 + " , " + h2 + " , " +
                               fixed(v, 3) + "\t(g)\tTxMD_direct = " + fixed(e.rates.local, 2) +
                               " TxMD_global = 0.00\n")
                << n << " " << v;

            // Every probability passes a cutoff of -inf but NaN, which yields the direct pair.
            out.clear();
            ASSERT_TRUE(append_combined_record(out, e, CombinationRule{-INFINITY}));
            EXPECT_EQ(out, "IND: Patient#" + id + "\n" +
                               (std::isnan(v) ? " ,  , 0.000\t(l)\n"
                                              : h1 + " , " + h2 + " , " + fixed(v, 3) + "\t(g)\n"))
                << n << " " << v;
        }
    }
}

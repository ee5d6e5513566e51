// Faults around the output file: a directory that refuses the file, an input that cannot be
// read, and a run killed while it writes. Permission bits do not stop root, so when the suite
// runs as root the program runs as nobody, from a copy that nobody may execute.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kMerge = QUELMARMERGE_BIN;
const std::string kData = QUELMAR_TEST_DATA;

// A folder anyone may enter, holding a copy of the combination tool and the fixture inputs.
struct Sandbox {
    qtest::TempDir dir;
    std::string program, sel, inp, gp, dp;
    Sandbox() {
        ::chmod(dir.path().c_str(), 0755);
        program = dir.file("quelmarmerge");
        qtest::write_file(program, qtest::read_file(kMerge));
        ::chmod(program.c_str(), 0755);
        sel = copy("selection.txt");
        inp = copy("genotypes.inp");
        gp = copy("global_pairs.txt");
        dp = copy("direct_pairs.txt");
    }
    std::string copy(const std::string& name) {
        const std::string path = dir.file(name);
        qtest::write_file(path, qtest::read_file(kData + "/merge/" + name));
        ::chmod(path.c_str(), 0644);
        return path;
    }
};

bool has_temporary(const std::string& dir, const std::string& target) {
    for (const std::string& n : qtest::list_dir(dir))
        if (n.rfind("." + target + ".", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(OutputFaults, RefusedDirectoryAndUnreadableInputChangeNothing) {
    Sandbox s;
    const std::string closed = s.dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    const std::string earlier = closed + "/combined.txt";
    qtest::write_file(earlier, "an earlier run\n");
    ::chmod(earlier.c_str(), 0666);
    ::chmod(closed.c_str(), 0555);  // the file may be written, the folder takes no new entry

    const qtest::RunOptions nobody{.memory_limit = 0, .unprivileged = true, .in_child = {}};
    auto r = qtest::run(s.program, {s.sel, s.inp, s.gp, s.dp, closed + "/new.txt"}, nobody);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("closed/new.txt: Permission denied"), std::string::npos) << r.err;
    // An existing target in a closed folder cannot be replaced safely: refused, kept.
    r = qtest::run(s.program, {s.sel, s.inp, s.gp, s.dp, earlier}, nobody);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(qtest::read_file(earlier), "an earlier run\n");
    EXPECT_EQ(qtest::list_dir(closed), std::vector<std::string>{"combined.txt"});

    ::chmod(s.gp.c_str(), 0);
    const std::string out = s.dir.file("out.txt");
    r = qtest::run(s.program, {s.sel, s.inp, s.gp, s.dp, out}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quelmarmerge: " + s.gp + ": Permission denied\n");
    EXPECT_FALSE(qtest::exists(out));
    ::chmod(closed.c_str(), 0755);
}

TEST(OutputFaults, KilledWhileWritingLeavesTheEarlierFileOrTheWholeNewOne) {
    qtest::TempDir dir;
    // 100,000 individuals: about 7 MB of output, so a kill can land while it is written.
    const int n = 100000;
    std::string geno = std::to_string(n) + "\n20\nm\np\n", global, direct;
    const std::string line = "A C G T A C G T A C G T A C G T A C G ?\n";
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        geno += "Patient#" + id + "\n" + line + line;
        global += "IND: Patient#" + id + "\nACGTACGTACGTACGTACGT , TGCATGCATGCATGCATGCA , 0.7\n";
        direct += "IND: Patient#" + id + "\nAGAGAGAGAG , TCTCTCTCTC , 0.6\n";
    }
    const std::vector<std::string> inputs = {
        dir.write("sel.txt", "1 3 5 7 9 11 13 15 17 19\n"), dir.write("geno.inp", geno),
        dir.write("global.txt", global), dir.write("direct.txt", direct)};
    auto args = [&](const std::string& out) {
        std::vector<std::string> a = inputs;
        a.push_back(out);
        return a;
    };
    ASSERT_EQ(qtest::run(kMerge, args(dir.file("reference.txt"))).status, 0);
    const std::string whole = qtest::read_file(dir.file("reference.txt"));
    ASSERT_GT(whole.size(), std::size_t{5} << 20);

    const std::string target = dir.file("combined.txt");
    const std::string earlier = "an earlier run\n";
    int killed_mid_write = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        qtest::write_file(target, earlier);
        const pid_t pid = qtest::start(kMerge, args(target));
        int status = 0;
        bool done = false;
        // Wait for the temporary file, then kill at a later point each attempt.
        while (!has_temporary(dir.path(), "combined.txt")) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                done = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(1500 * attempt));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string now = qtest::read_file(target);
        EXPECT_TRUE(now == earlier || now == whole)
            << "attempt " << attempt << ": " << now.size() << " bytes";
        if (WIFSIGNALED(status) && has_temporary(dir.path(), "combined.txt")) ++killed_mid_write;
        for (const std::string& name : qtest::list_dir(dir.path()))
            if (name.rfind(".combined.txt.", 0) == 0) ::unlink(dir.file(name).c_str());
    }
    EXPECT_GT(killed_mid_write, 0) << "no kill landed while the output was being written";
    std::cout << killed_mid_write << " of 8 kills landed while the output was being written\n";
}

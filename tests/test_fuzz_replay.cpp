// Replays the fuzz targets' saved regressions and seeds in the ordinary suite, so that every
// input that once failed keeps being run, under the sanitizers too.
#include "genomic_region.hpp"
#include "index_chunks.hpp"
#include "output_encoding.hpp"
#include "targets.hpp"
#include "test_util.hpp"

#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

// Runs a target with its output captured, and passes that output on when `seen` is given. The
// result starts at -1, so a target that was not run cannot look like the 0 the tests expect.
int feed(Target target, const std::string& bytes, qtest::Captured* seen = nullptr) {
    int r = -1;
    const qtest::Captured c = qtest::capture(
        [&] { r = target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
    if (seen != nullptr) *seen = c;
    return r;
}

// A target without a folder gives an empty list, not an error, so a new target needs no
// placeholder. The directory order is unspecified, and no test depends on it.
std::vector<std::string> regressions(const std::string& target) {
    std::vector<std::string> files;
    const std::filesystem::path dir = std::filesystem::path(QUELMAR_FUZZ_REGRESSIONS) / target;
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
}

// The byte that picks a target's mode, then the text.
std::string with_mode(char mode, const std::string& text) {
    // Built from a count and a character because the mode may be NUL, which a C string would drop.
    std::string s(1, mode);
    s += text;
    return s;
}

const struct {
    const char* name;
    Target fn;
} kTargets[] = {{"selection", quelmar_fuzz::selection},
                {"genotypes", quelmar_fuzz::genotypes},
                {"pairs", quelmar_fuzz::pairs},
                {"tools", quelmar_fuzz::tools},
                {"chunks", quelmar_fuzz::chunks},
                {"details", quelmar_fuzz::details},
                {"inflate", quelmar_fuzz::inflate},
                {"parallel_gzip", quelmar_fuzz::parallel_gzip},
                {"vcf", quelmar_fuzz::vcf},
                {"bed", quelmar_fuzz::bed},
                {"index", quelmar_fuzz::index}};

}  // namespace

TEST(FuzzReplay, RegressionsAndSeedsRunCleanly) {
    const std::string sep(quelmar_fuzz::kToolSeparator);
    for (const std::string dir : {QUELMAR_EXAMPLES, QUELMAR_TEST_DATA "/merge"}) {
        const std::string sel = qtest::read_file(dir + "/selection.txt");
        const std::string inp = qtest::read_file(dir + "/genotypes.inp");
        const std::string gp = qtest::read_file(dir + "/global_pairs.txt");
        const std::string dp = qtest::read_file(dir + "/direct_pairs.txt");
        EXPECT_EQ(feed(quelmar_fuzz::selection, with_mode('\x03', sel)), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::genotypes, inp), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::pairs, with_mode('\0', gp)), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::pairs, with_mode('\x01', dp)), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::tools, sel + sep + inp + sep + gp + sep + dp), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::genotypes, qtest::gzip(inp)), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::pairs, with_mode('\0', qtest::gzip(gp))), 0) << dir;
        EXPECT_EQ(feed(quelmar_fuzz::inflate, qtest::deflate_with(inp, -15)), 0) << dir;
        // Chunks of 16 bytes on 2 threads, of 200 on 4.
        for (const char mode : {'\0', '\x12'})
            EXPECT_EQ(
                feed(quelmar_fuzz::parallel_gzip, with_mode(mode, qtest::deflate_with(gp, -15))), 0)
                << dir;
        // Genotypes and pairs, strict or not, in chunks of 8 and of 449 bytes.
        for (const char mode : {'\x05', '\x06', '\xff', '\xfc'})
            EXPECT_EQ(feed(quelmar_fuzz::chunks, with_mode(mode, mode & 1 ? inp : gp)), 0) << dir;
    }
    std::size_t replayed = 0;
    for (const auto& t : kTargets) {
        for (const std::string& file : regressions(t.name)) {
            EXPECT_EQ(feed(t.fn, qtest::read_file(file)), 0) << file;
            ++replayed;
        }
    }
    std::cout << "replayed " << replayed << " saved regression(s)\n";
}

// The index target on the TBI and CSI indexes (their bytes before compression) that bcftools
// made of a small VCF over two chromosomes, on every cut of them short and on each with one
// byte changed: each is read or refused, and what is read holds its chunks in order, apart.
TEST(FuzzReplay, IndexesCutShortOrChanged) {
    for (const char* name : {"tbi-two-chromosomes", "csi-two-chromosomes"}) {
        const std::string bytes = qtest::read_file(QUELMAR_TEST_DATA "/index/" + std::string(name));
        ASSERT_GT(bytes.size(), 100u) << name;
        {
            // Whole, as the target packs it: both chromosomes are there, with chunks.
            qtest::TempDir dir;
            std::string packed;
            quelmar::io::BgzfBlocks().add(bytes, packed);
            packed += quelmar::io::BgzfBlocks::end_of_file();
            const std::string path = dir.write("i", packed);
            for (const char* chrom : {"1", "X"}) {
                const std::optional<quelmar::RegionChunks> got =
                    quelmar::region_chunks(path, chrom, 1, quelmar::GenomicRegion::kToTheEnd);
                ASSERT_TRUE(got) << name;
                EXPECT_TRUE(got->chromosome_known) << name << " " << chrom;
                EXPECT_EQ(got->chunks.size(), 1u) << name << " " << chrom;
            }
        }
        for (std::size_t n = 0; n <= bytes.size(); ++n)
            ASSERT_EQ(feed(quelmar_fuzz::index, bytes.substr(0, n)), 0) << name << " cut at " << n;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x80);
            ASSERT_EQ(feed(quelmar_fuzz::index, changed), 0) << name << " changed at " << at;
        }
    }
}

// The details target on the seeds and on files of every shape its readings must agree on: they
// abort, and so end this test, when the records, the copy or the messages differ.
TEST(FuzzReplay, DetailsOnSeedsAndOddFiles) {
    std::vector<std::string> texts = {
        "2\r\n12\r\nx\r\ny\r\nPatient#a\r\n? A ? A ? A ? A ? A ? A\r\nA\r\n",
        "3\n12\n1 2 3 4 5 6 7 8 9 10 11 12\nSSSSSSSSSSSS\nA ?\nPatient#\n? ?\nPatient#a\n"
        "? ?  ? ? ? ? ? ? ? ? ? ?\n? ? ? ? ? ? ? ? ? ? ? ?\n? ? ? ? ? ? ? ? ? ? ? "
        "?\nPatient#a\nA\nA",
        "1\n12\n\n",
        "x\n",
    };
    for (const std::string dir : {QUELMAR_EXAMPLES, QUELMAR_TEST_DATA "/merge"})
        texts.push_back(qtest::read_file(dir + "/genotypes.inp"));
    for (const std::string& text : texts)
        for (const char mode : {'\x00', '\x01', '\x06', '\xff'})
            EXPECT_EQ(feed(quelmar_fuzz::details, with_mode(mode, text)), 0) << text.substr(0, 40);
}

// The same inputs at 1, 2 and 7 threads: each returns cleanly and prints the same bytes.
TEST(FuzzReplay, SameBytesAtOneTwoAndSevenThreads) {
    const qtest::SettingsGuard settings;
    struct Input {
        std::string label;
        Target fn;
        std::string bytes;
    };
    std::vector<Input> inputs;
    const std::string sep(quelmar_fuzz::kToolSeparator);
    for (const std::string dir : {QUELMAR_EXAMPLES, QUELMAR_TEST_DATA "/merge"}) {
        std::string all;
        for (const char* f : {"selection.txt", "genotypes.inp", "global_pairs.txt"})
            all += qtest::read_file(dir + "/" + f) + sep;
        all += qtest::read_file(dir + "/direct_pairs.txt");
        inputs.push_back({dir + " through both programs", quelmar_fuzz::tools, all});
    }
    for (const auto& t : kTargets)
        for (const std::string& file : regressions(t.name))
            inputs.push_back({file, t.fn, qtest::read_file(file)});
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.label);
        qtest::Captured at_one;
        for (const unsigned threads : {1u, 2u, 7u}) {
            quelmar_fuzz::set_tool_threads(threads);
            quelmar::set_thread_count(threads);
            qtest::Captured seen;
            EXPECT_EQ(feed(in.fn, in.bytes, &seen), 0) << threads << " threads";
            if (threads == 1) {
                at_one = seen;
                continue;
            }
            EXPECT_EQ(seen.out, at_one.out) << threads << " threads";
            EXPECT_EQ(seen.err, at_one.err) << threads << " threads";
        }
    }
    quelmar_fuzz::set_tool_threads(0);
}

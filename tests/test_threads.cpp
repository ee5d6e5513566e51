// --threads: every run gives the same bytes whatever the thread count. Each case runs the
// built program at --threads 1, 2 and 7 and compares exit status, standard output, standard
// error and the written files with the run at 1; each case also checks the run at 1 itself, so
// that a fault shared by every thread count is caught too. The compressed inputs are made by
// the real gzip, bgzip and zstd.
#include "generated_data.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
using namespace qtest::generated;

struct Case {
    const char* name;
    bool merge;                                 // quelmarmerge, else quelmarstat
    std::vector<std::string> options;           // before the files
    std::map<std::string, std::string> inputs;  // sel, geno, global, direct: their content
    std::map<std::string, Store> stored;        // how each is stored, plain when absent
    const char* stdin_input = nullptr;          // the input given as - on standard input
    int status = 0;
    std::string err_has;  // in standard error of every run; empty: standard error is empty
    // The output's text must equal that of this case's plain twin (same inputs uncompressed).
    const char* same_output_as = nullptr;
    // QUELMAR_CHUNK_BYTES: small chunks cut the plain pairs files into many.
    const char* chunk_bytes = nullptr;
    // QUELMAR_GZIP_CHUNK_BYTES: small chunks of compressed bytes make even these small gzip
    // members be inflated on several threads, from 2 threads on.
    const char* gzip_chunk_bytes = nullptr;
};

struct Outcome {
    qtest::RunResult run;
    std::map<std::string, std::string> outputs;  // the files written, by name
};

// The names of the optional outputs that a case writes in its folder.
bool is_table(const std::string& name) { return name == "table.tsv" || name == "counts.tsv"; }

// The 40,000-individual dataset as a case's inputs (quelmarstat reads the first two).
std::map<std::string, std::string> large_inputs() {
    const Dataset& d = large_data();
    return {
        {"sel", d.selection}, {"geno", d.genotypes}, {"global", d.global}, {"direct", d.direct}};
}

Outcome run_case(const Case& c, unsigned threads) {
    qtest::TempDir dir;
    const Dataset& d = data();
    std::map<std::string, std::string> content = {
        {"sel", d.selection}, {"geno", d.genotypes}, {"global", d.global}, {"direct", d.direct}};
    for (const auto& [name, text] : c.inputs) content[name] = text;
    std::vector<std::string> names = {"sel", "geno"};
    if (c.merge) names.insert(names.end(), {"global", "direct"});
    std::string command = c.chunk_bytes != nullptr
                              ? std::string("QUELMAR_CHUNK_BYTES=") + c.chunk_bytes + " "
                              : std::string();
    if (c.gzip_chunk_bytes != nullptr)
        command += std::string("QUELMAR_GZIP_MIN_THREADS=2 QUELMAR_GZIP_CHUNK_BYTES=") +
                   c.gzip_chunk_bytes + " ";
    // Threads that wait for each other must not hang the suite: coreutils' timeout ends them.
    command += "timeout 300 ";
    command += c.merge ? kMerge : kStat;
    command += " --threads " + std::to_string(threads);
    for (const std::string& o : c.options) command += " '" + (is_table(o) ? dir.file(o) : o) + "'";
    for (const std::string& name : names) {
        const auto s = c.stored.find(name);
        const Store how = s == c.stored.end() ? Store::plain : s->second;
        const std::string path = dir.write(name, compress(dir, content[name], how));
        command += c.stdin_input != nullptr && name == c.stdin_input ? " -" : " '" + path + "'";
        if (c.stdin_input != nullptr && name == c.stdin_input)
            command = "cat '" + path + "' | " + command;
    }
    if (c.merge) command += " '" + dir.file("combined.txt") + "'";
    Outcome o;
    o.run = qtest::run_shell(command);
    // The temporary folder's name differs from run to run: messages name files without it.
    for (std::string* text : {&o.run.out, &o.run.err}) {
        for (std::size_t at; (at = text->find(dir.path())) != std::string::npos;)
            text->replace(at, dir.path().size(), "DIR");
    }
    for (const std::string& name : qtest::list_dir(dir.path()))
        if (name == "combined.txt" || is_table(name)) {
            std::string text = qtest::read_file(dir.file(name));
            for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
                text.replace(at, dir.path().size(), "DIR");
            o.outputs[name] = text;
        }
    return o;
}

std::vector<Case> cases() {
    const Dataset& d = data();
    const std::string global_warned = with_warnings(d.global, "g");
    const std::string direct_warned = with_warnings(d.direct, "d");
    std::string duplicated = d.genotypes + "Patient#P17\n" + std::string(2 * kSnps - 1, 'A') +
                             "\n" + std::string(2 * kSnps - 1, 'A') + "\n";
    return {
        {"merge, plain", true, {}, {}, {}, nullptr, 0, ""},
        {"merge -c, plain", true, {"-c", "0.5"}, {}, {}, nullptr, 0, ""},
        {"merge, gzip",
         true,
         {},
         {},
         {{"geno", Store::gzip}, {"global", Store::gzip}, {"direct", Store::gzip}},
         nullptr,
         0,
         "",
         "merge, plain"},
        {"merge, bgzip",
         true,
         {},
         {},
         {{"sel", Store::bgzip},
          {"geno", Store::bgzip},
          {"global", Store::bgzip},
          {"direct", Store::bgzip}},
         nullptr,
         0,
         "",
         "merge, plain"},
        {"merge, zstd",
         true,
         {},
         {},
         {{"geno", Store::zstd}, {"global", Store::zstd}, {"direct", Store::zstd}},
         nullptr,
         0,
         "",
         "merge, plain"},
        {"merge, global pairs on a pipe",
         true,
         {},
         {},
         {{"global", Store::gzip}},
         "global",
         0,
         "",
         "merge, plain"},
        {"merge, direct pairs on a plain pipe", true, {}, {}, {}, "direct", 0, "", "merge, plain"},
        {"merge, warnings in both pairs files",
         true,
         {"--verbose"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {},
         nullptr,
         0,
         "no identifier after a '#'"},
        {"merge, warnings in both pairs files, compressed",
         true,
         {"--verbose"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {{"global", Store::bgzip}, {"direct", Store::gzip}},
         nullptr,
         0,
         "no identifier after a '#'",
         "merge, warnings in both pairs files"},
        {"merge --strict, warnings in both pairs files",
         true,
         {"--strict"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {},
         nullptr,
         2,
         "global:"},
        {"merge --strict, warnings in the direct file only",
         true,
         {"--strict"},
         {{"direct", direct_warned}},
         {},
         nullptr,
         2,
         "direct:"},
        {"merge, duplicate individual and warnings",
         true,
         {},
         {{"geno", duplicated}, {"direct", direct_warned}},
         {},
         nullptr,
         0,
         "fewer than three tokens"},
        {"merge, truncated gzip global pairs",
         true,
         {},
         {{"direct", direct_warned}},
         {{"global", Store::truncated_gzip}},
         nullptr,
         2,
         "truncated compressed data"},
        {"merge, truncated gzip direct pairs after warnings",
         true,
         {},
         {{"global", global_warned}},
         {{"direct", Store::truncated_gzip}},
         nullptr,
         2,
         "truncated compressed data"},
        {"merge, corrupt bgzip direct pairs",
         true,
         {},
         {},
         {{"direct", Store::corrupt_bgzip}},
         nullptr,
         2,
         "corrupt compressed data"},
        {"merge, truncated gzip genotypes",
         true,
         {},
         {},
         {{"geno", Store::truncated_gzip}},
         nullptr,
         2,
         "truncated compressed data"},
        {"merge, bgzip then gzip",
         true,
         {},
         {},
         {{"global", Store::bgzip_then_gzip}},
         nullptr,
         0,
         "",
         "merge, plain"},
        {"merge, bgzip then padding",
         true,
         {},
         {},
         {{"direct", Store::bgzip_then_padding}},
         nullptr,
         0,
         "",
         "merge, plain"},
        {"merge, bgzip then garbage",
         true,
         {},
         {},
         {{"global", Store::bgzip_then_garbage}},
         nullptr,
         2,
         "data follows the end of the compressed stream"},
        // One gzip member inflated on several threads, in many chunks.
        {"merge, gzip in small chunks",
         true,
         {"--verbose"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {{"geno", Store::gzip}, {"global", Store::gzip}, {"direct", Store::gzip}},
         nullptr,
         0,
         "no identifier after a '#'",
         nullptr,
         nullptr,
         "8192"},
        {"merge, pigz in small chunks",
         true,
         {},
         {},
         {{"geno", Store::pigz}, {"global", Store::pigz}, {"direct", Store::pigz}},
         nullptr,
         0,
         "",
         "merge, plain",
         nullptr,
         "5000"},
        {"merge, truncated gzip global pairs, small chunks",
         true,
         {},
         {{"direct", direct_warned}},
         {{"global", Store::truncated_gzip}},
         nullptr,
         2,
         "truncated compressed data",
         nullptr,
         nullptr,
         "4096"},
        {"merge, corrupt gzip genotypes, small chunks",
         true,
         {},
         {},
         {{"geno", Store::corrupt_gzip}},
         nullptr,
         2,
         "corrupt compressed data",
         nullptr,
         nullptr,
         "4096"},
        {"merge, corrupt gzip direct pairs after warnings, small chunks",
         true,
         {"--verbose"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {{"direct", Store::corrupt_gzip}},
         nullptr,
         2,
         "corrupt compressed data",
         nullptr,
         nullptr,
         "3000"},
        {"merge, two gzip members, small chunks",
         true,
         {},
         {},
         {{"global", Store::gzip_then_gzip}, {"direct", Store::gzip_then_gzip}},
         nullptr,
         0,
         "",
         "merge, plain",
         nullptr,
         "4096"},
        {"merge, gzip then garbage, small chunks",
         true,
         {},
         {},
         {{"global", Store::gzip_then_garbage}},
         nullptr,
         2,
         "data follows the end of the compressed stream",
         nullptr,
         nullptr,
         "4096"},
        // Plain pairs files cut into many chunks; the two sizes put cuts at every header and
        // at headers a few blocks apart.
        {"merge, plain, in chunks of a byte",
         true,
         {},
         {},
         {},
         nullptr,
         0,
         "",
         "merge, plain",
         "1"},
        {"merge -c, plain, in chunks",
         true,
         {"-c", "0.5"},
         {},
         {},
         nullptr,
         0,
         "",
         "merge -c, plain",
         "3000"},
        {"merge, warnings in both pairs files, in chunks",
         true,
         {"--verbose"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {},
         nullptr,
         0,
         "no identifier after a '#'",
         "merge, warnings in both pairs files",
         "777"},
        {"merge, warnings in every chunk",
         true,
         {"--verbose"},
         {{"global", sprinkled(d.global, "g", 7)}, {"direct", sprinkled(d.direct, "d", 5)}},
         {},
         nullptr,
         0,
         "fewer than three tokens",
         nullptr,
         "1000"},
        {"merge --strict, warnings in both pairs files, in chunks",
         true,
         {"--strict"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {},
         nullptr,
         2,
         "global:",
         nullptr,
         "500"},
        {"merge --strict, warnings in every chunk",
         true,
         {"--strict"},
         {{"global", sprinkled(d.global, "g", 7)}, {"direct", sprinkled(d.direct, "d", 5)}},
         {},
         nullptr,
         2,
         "global:",
         nullptr,
         "64"},
        {"merge --strict, warnings in the direct file only, in chunks",
         true,
         {"--strict"},
         {{"direct", direct_warned}},
         {},
         nullptr,
         2,
         "direct:",
         nullptr,
         "2000"},
        {"merge, direct pairs on a plain pipe, small chunks",
         true,
         {},
         {},
         {},
         "direct",
         0,
         "",
         "merge, plain",
         "100"},
        {"merge, 40000 individuals",
         true,
         {"--verbose"},
         large_inputs(),
         {},
         nullptr,
         0,
         "40000 individuals read"},
        {"merge -c, 40000 individuals, file order, decisions",
         true,
         {"-c", "0.3", "--file-order", "--decisions", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        // The averages are summed over more than one piece of the walk; the report shows them
        // to the last bit.
        {"stat, 40000 individuals, JSON report",
         false,
         {"--json", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        // The haplotypes counted on the pool, each range of them apart.
        {"merge, 40000 individuals, haplotype counts",
         true,
         {"--haplotype-counts", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        // Each table written by a thread of its own while the haplotypes are counted; one that
        // cannot be written ends the run without a file, whichever thread writes it.
        {"merge, 40000 individuals, decisions and haplotype counts",
         true,
         {"--decisions", "table.tsv", "--haplotype-counts", "counts.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        {"merge, 40000 individuals, decisions on /dev/full",
         true,
         {"--decisions", "/dev/full", "--haplotype-counts", "counts.tsv"},
         large_inputs(),
         {},
         nullptr,
         2,
         "/dev/full: No space left on device"},
        {"merge, 40000 individuals, haplotype counts on /dev/full",
         true,
         {"--haplotype-counts", "/dev/full", "--decisions", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         2,
         "/dev/full: No space left on device"},
        // The tables formatted in pieces on the pool, the page's rates counted in them.
        {"stat, 40000 individuals, per-individual table",
         false,
         {"--per-individual", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        {"stat, 40000 individuals, HTML page",
         false,
         {"--html", "table.tsv"},
         large_inputs(),
         {},
         nullptr,
         0,
         ""},
        // Pairs files are parsed while the genotype file is read when the global one is a single
        // gzip or zstd stream.
        {"merge, gzip pairs with warnings, a duplicate genotype block",
         true,
         {"--verbose"},
         {{"geno", duplicated}, {"global", global_warned}, {"direct", direct_warned}},
         {{"global", Store::gzip}, {"direct", Store::zstd}},
         nullptr,
         0,
         "no identifier after a '#'"},
        {"merge --strict, gzip pairs with warnings",
         true,
         {"--strict"},
         {{"global", global_warned}, {"direct", direct_warned}},
         {{"global", Store::zstd}, {"direct", Store::bgzip}},
         nullptr,
         2,
         "global:"},
        {"merge, gzip pairs, the genotype file fails",
         true,
         {},
         {{"geno", "many\n40\n"}},
         {{"global", Store::gzip}, {"direct", Store::gzip}},
         nullptr,
         2,
         "expected the number of individuals"},
        {"merge --strict, gzip pairs, a duplicate genotype block",
         true,
         {"--strict"},
         {{"geno", duplicated}},
         {{"global", Store::gzip}, {"direct", Store::gzip}},
         nullptr,
         2,
         "was read before"},
        {"stat, plain", false, {"--per-individual", "table.tsv"}, {}, {}, nullptr, 0, ""},
        {"stat, bgzip",
         false,
         {"--per-individual", "table.tsv"},
         {},
         {{"geno", Store::bgzip}},
         nullptr,
         0,
         "",
         "stat, plain"},
        {"stat, zstd on a pipe",
         false,
         {"--per-individual", "table.tsv"},
         {},
         {{"geno", Store::zstd}},
         "geno",
         0,
         "",
         "stat, plain"},
        {"stat --strict, duplicate",
         false,
         {"--strict"},
         {{"geno", duplicated}},
         {{"geno", Store::gzip}},
         nullptr,
         2,
         "was read before"},
        {"stat, plain, small chunks",
         false,
         {"--per-individual", "table.tsv"},
         {},
         {},
         nullptr,
         0,
         "",
         "stat, plain",
         "300"},
        {"stat, warnings in every chunk",
         false,
         {"--per-individual", "table.tsv"},
         {{"geno", genotype_head() + genotype_troubles(genotype_blocks(4000), 11)}},
         {},
         nullptr,
         0,
         "alleles by more than one character",
         nullptr,
         "1000"},
        {"stat --strict, duplicate, small chunks",
         false,
         {"--strict"},
         {{"geno", duplicated}},
         {},
         nullptr,
         2,
         "was read before",
         nullptr,
         "200"},
        {"stat --strict, a late problem, small chunks",
         false,
         {"--strict", "--per-individual", "table.tsv"},
         {{"geno", inserted_at(d.genotypes, 0.95, "A  C\n")}},
         {},
         nullptr,
         2,
         "alleles by more than one character",
         nullptr,
         "64"},
        {"merge --strict, a duplicate in the genotype file, small chunks",
         true,
         {"--strict"},
         {{"geno", duplicated}},
         {},
         nullptr,
         2,
         "was read before",
         nullptr,
         "500"},
        // Identifiers met again in later chunks and in other buckets: the refused blocks' lines
        // go to standard error with the table on -, before the input's warnings.
        {"stat, duplicates across chunks, warnings, table on -",
         false,
         {"--per-individual", "-"},
         {{"geno",
           genotype_head() + genotype_troubles(genotype_blocks(3000), 11) + genotype_blocks(1500)}},
         {},
         nullptr,
         0,
         "Error redondant subjects",
         nullptr,
         "700"},
        // A failure after duplicates: those refused before it are told, then the error.
        {"stat, duplicates, then corrupt bgzip",
         false,
         {},
         {{"geno", genotype_head() + genotype_blocks(2000) + genotype_blocks(2000) +
                       genotype_blocks(2000)}},
         {{"geno", Store::corrupt_bgzip}},
         nullptr,
         2,
         "corrupt compressed data"},
        {"stat, corrupt bgzip",
         false,
         {},
         {},
         {{"geno", Store::corrupt_bgzip}},
         nullptr,
         2,
         "corrupt compressed data"},
    };
}

}  // namespace

// Where two sets of output files first differ, told briefly: the files may be megabytes.
std::string first_difference(const std::map<std::string, std::string>& a,
                             const std::map<std::string, std::string>& b) {
    if (a.size() != b.size())
        return std::to_string(a.size()) + " files against " + std::to_string(b.size());
    for (const auto& [name, text] : a) {
        const auto other = b.find(name);
        if (other == b.end()) return name + " is missing";
        const std::string& o = other->second;
        const auto at = static_cast<std::size_t>(
            std::mismatch(text.begin(), text.end(), o.begin(), o.end()).first - text.begin());
        if (at < text.size() || at < o.size())
            return name + " differs at byte " + std::to_string(at) + " of " +
                   std::to_string(text.size()) + " and " + std::to_string(o.size()) + ": '" +
                   text.substr(at, 60) + "' against '" + o.substr(at, 60) + "'";
    }
    return "";
}

TEST(Threads, EveryCaseGivesTheSameBytesAtOneTwoAndSevenThreads) {
    std::map<std::string, Outcome> at_one;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome one = run_case(c, 1);
        EXPECT_EQ(one.run.status, c.status) << one.run.err;
        if (c.err_has.empty())
            EXPECT_EQ(one.run.err, "");
        else
            EXPECT_NE(one.run.err.find(c.err_has), std::string::npos) << one.run.err;
        if (c.status == 0) {
            const auto named = std::count_if(c.options.begin(), c.options.end(), is_table);
            EXPECT_EQ(one.outputs.size(), static_cast<std::size_t>(c.merge + named))
                << "the outputs are written";
        } else {
            EXPECT_TRUE(one.outputs.empty()) << "a failed run writes nothing";
        }
        if (c.same_output_as != nullptr) {
            const Outcome& twin = at_one.at(c.same_output_as);
            EXPECT_EQ(first_difference(one.outputs, twin.outputs), "");
            EXPECT_EQ(one.run.out, twin.run.out);
        }
        for (const unsigned threads : {2u, 7u}) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            const Outcome other = run_case(c, threads);
            EXPECT_EQ(other.run.status, one.run.status);
            EXPECT_EQ(other.run.out, one.run.out);
            EXPECT_EQ(other.run.err, one.run.err);
            EXPECT_EQ(first_difference(other.outputs, one.outputs), "");
        }
        at_one[c.name] = one;
    }
}

// The combined file failing while the other tables are written beside it ends their writers
// too: the run stops with the error and leaves no file.
TEST(Threads, ACombinedFileThatCannotBeWrittenEndsTheTablesToo) {
    for (const char* threads : {"2", "7"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        qtest::TempDir dir;
        const Dataset& d = large_data();
        std::vector<std::string> args = {"300",
                                         kMerge,
                                         "--threads",
                                         threads,
                                         "--decisions",
                                         dir.file("table.tsv"),
                                         "--haplotype-counts",
                                         dir.file("counts.tsv")};
        for (const auto& [name, text] : {std::pair{"sel", d.selection},
                                         {"geno", d.genotypes},
                                         {"global", d.global},
                                         {"direct", d.direct}})
            args.push_back(dir.write(name, text));
        args.push_back("/dev/full");
        const auto r = qtest::run(qtest::find_program("timeout"), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("/dev/full: No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(qtest::list_dir(dir.path()).size(), 4u) << "the inputs and nothing else";
    }
}

// Warnings of the two pairs files, read at the same time, come out in file order: every
// global one before every direct one, each file's in its own order.
TEST(Threads, PairsWarningsComeOutInFileOrder) {
    Case c{"both warned",
           true,
           {},
           {{"global", with_warnings(data().global, "g")},
            {"direct", with_warnings(data().direct, "d")}},
           {},
           nullptr,
           0,
           ""};
    const Outcome o = run_case(c, 7);
    const std::size_t last_global = o.run.err.rfind("DIR/global:");
    const std::size_t first_direct = o.run.err.find("DIR/direct:");
    ASSERT_NE(last_global, std::string::npos) << o.run.err;
    ASSERT_NE(first_direct, std::string::npos) << o.run.err;
    EXPECT_LT(last_global, first_direct) << o.run.err;
    EXPECT_NE(o.run.err.find("(the first: Qg)"), std::string::npos) << o.run.err;
    EXPECT_NE(o.run.err.find("(the first: Qd)"), std::string::npos) << o.run.err;
}

// The outputs built from per-SNP records (--per-snp, the page) and from the lines themselves
// (--direct-input, --global-input) are the same bytes at every thread count, the input read in
// small chunks.
TEST(Threads, PerSnpAndCopyOutputsAreTheSameAtOneTwoAndSevenThreads) {
    const Dataset& d = data();
    const std::string duplicated = d.genotypes + "Patient#P17\n" + std::string(2 * kSnps - 1, '?') +
                                   "\n" + std::string(2 * kSnps - 1, '?') + "\n";
    const std::string troubled = genotype_head() + genotype_troubles(genotype_blocks(4000), 11);
    // Rows of two SNPs, and a refused duplicate's that reach every SNP, chunks later: once it
    // is taken back no row reaches past the second SNP.
    std::string reaching = genotype_head();
    for (int i = 0; i < 200; ++i) reaching += "Patient#S" + std::to_string(i) + "\nA ?\n? A\n";
    reaching += "Patient#S3\n" + std::string(2 * kSnps - 1, '?') + "\n" +
                std::string(2 * kSnps - 1, '?') + "\n";
    // A third of the identifiers again, chunks later, with other alleles: each refused block
    // must count for nobody.
    const std::string repeated =
        genotype_head() + genotype_blocks(3000) + replaced(genotype_blocks(1000), 'A', '?');
    for (const char* option : {"--per-snp", "--html", "--direct-input", "--global-input"})
        for (const auto& [name, text, how, piped] :
             {std::tuple{"plain", d.genotypes, Store::plain, false},
              std::tuple{"a duplicate", duplicated, Store::plain, false},
              std::tuple{"a duplicate reaching further", reaching, Store::plain, false},
              std::tuple{"warnings in every chunk", troubled, Store::plain, false},
              std::tuple{"refused blocks of other alleles in later chunks", repeated, Store::plain,
                         false},
              std::tuple{"bgzip on standard input", d.genotypes, Store::bgzip, true}}) {
            const Case c{name,
                         false,
                         {option, "table.tsv"},
                         {{"geno", text}},
                         {{"geno", how}},
                         piped ? "geno" : nullptr,
                         0,
                         "",
                         nullptr,
                         "300"};
            SCOPED_TRACE(std::string(option) + ", " + name);
            const Outcome one = run_case(c, 1);
            EXPECT_EQ(one.run.status, 0) << one.run.err;
            ASSERT_EQ(one.outputs.size(), 1u);
            for (const unsigned threads : {2u, 7u}) {
                SCOPED_TRACE("--threads " + std::to_string(threads));
                const Outcome other = run_case(c, threads);
                EXPECT_EQ(other.run.status, one.run.status);
                EXPECT_EQ(other.run.out, one.run.out);
                EXPECT_EQ(other.run.err, one.run.err);
                EXPECT_EQ(first_difference(other.outputs, one.outputs), "");
            }
        }
}

// The per-SNP sums counted on the reading threads, in chunks of many lines (the counts are
// folded every few hundred lines) and of few: rows cut short and rows running past the last SNP,
// '?' between the alleles, and refused duplicates in later chunks give the same table and page
// as one thread.
TEST(Threads, PerSnpSumsOfRaggedRowsAreTheSameInChunksOfEverySize) {
    std::string ragged = genotype_head();
    const std::string full = std::string(2 * kSnps - 1, 'A');
    for (int i = 0; i < 3000; ++i) {
        std::string a = full, b = full;
        for (std::size_t c = static_cast<std::size_t>(i % 7); c < a.size(); c += 5) a[c] = '?';
        for (std::size_t c = static_cast<std::size_t>(i % 3); c < b.size(); c += 11) b[c] = '?';
        if (i % 13 == 0) a.resize(static_cast<std::size_t>(i % (2 * kSnps)));
        if (i % 17 == 0) b += " ? ? A ?";
        // Identifiers that come again, a few thousand lines later, with other alleles.
        const int id = i < 2000 ? i : i - 1500;
        ragged += "Patient#R" + std::to_string(id) + "\n" + a + "\n" + b + "\n";
    }
    for (const char* option : {"--per-snp", "--html"})
        for (const char* chunk_bytes : {"100000", "4000"}) {
            const Case c{"ragged rows",
                         false,
                         {option, "table.tsv"},
                         {{"geno", ragged}},
                         {},
                         nullptr,
                         0,
                         "",
                         nullptr,
                         chunk_bytes};
            SCOPED_TRACE(std::string(option) + ", chunks of " + chunk_bytes);
            const Outcome one = run_case(c, 1);
            EXPECT_EQ(one.run.status, 0) << one.run.err;
            ASSERT_EQ(one.outputs.size(), 1u);
            for (const unsigned threads : {2u, 7u}) {
                SCOPED_TRACE("--threads " + std::to_string(threads));
                const Outcome other = run_case(c, threads);
                EXPECT_EQ(other.run.status, one.run.status);
                EXPECT_EQ(other.run.out, one.run.out);
                EXPECT_EQ(other.run.err, one.run.err);
                EXPECT_EQ(first_difference(other.outputs, one.outputs), "");
            }
        }
}

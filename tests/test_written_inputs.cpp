// The inference program's inputs written by quelmarstat (--global-input, --direct-input) from
// VCF, BGZF VCF, BCF and .bed files made by bcftools and plink1.9: a written file reads as the
// input it came from (the report, --per-individual, --per-snp, quelmarmerge's combined file), the
// two writers agree, the lines are those of the genotype format, and a run that fails leaves
// neither the file nor its spool.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;

const char* const kVcfHead =
    "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";

// Generated calls of `samples` samples at `variants` sites, at positions 100, 110, ...: sites of
// three alleles, indels and SNPs in turn, missing calls, and with `odd` half calls, haploid calls
// and a record without GT. Sample 7 takes the name of sample 3 when `duplicate`.
struct Generated {
    std::vector<std::string> samples, ids;
    std::string vcf;
};

Generated generate(int samples, int variants, std::uint64_t seed, bool odd, bool duplicate) {
    qtest::Rng rng{seed};
    Generated g;
    for (int s = 0; s < samples; ++s) g.samples.push_back("s" + std::to_string(s));
    if (duplicate) g.samples[7] = g.samples[3];
    g.vcf = kVcfHead;
    for (const std::string& s : g.samples) g.vcf += "\t" + s;
    g.vcf += "\n";
    const char* const kDiploid[] = {"0/0", "0/1", "1/1", "0|1", "1|0", "./.", ".|."};
    const char* const kOdd[] = {"./1", "0/.", "1", ".", "0", "2/1", "0/2"};
    const char* const kAlleles[][2] = {{"A", "G,T"}, {"AT", "A"}, {"C", "T"}, {"G", "C"}};
    for (int v = 0; v < variants; ++v) {
        g.ids.push_back("rs" + std::to_string(1000 + v));
        const auto& alleles = kAlleles[v % 4];
        const bool gt = !(odd && v == 5);
        g.vcf += "1\t" + std::to_string(100 + 10 * v) + "\t" + g.ids.back() + "\t" + alleles[0] +
                 "\t" + alleles[1] + "\t.\tPASS\t." + (gt ? "\tGT:DP" : "\tDP");
        for (int s = 0; s < samples; ++s) {
            const std::uint64_t r = rng.next() % 100;
            std::string call;
            if (odd && r < 12)
                call = kOdd[rng.next() % (v % 4 == 0 ? 7 : 5)];
            else
                call = kDiploid[r < 25 ? 5 + rng.next() % 2 : rng.next() % 5];
            g.vcf += gt ? "\t" + call + ":7" : "\t7";
        }
        g.vcf += "\n";
    }
    return g;
}

// The environment of a run: its spool folder, small chunks (so that seven threads read a
// small file in many), a spool budget when set.
struct Env {
    std::string tmpdir;
    std::string spool_bytes;  // empty: the default
};

qtest::RunResult run_with(const std::string& program, const std::vector<std::string>& args,
                          const Env& env) {
    qtest::RunOptions options;
    options.in_child = [&env] {
        ::setenv("TMPDIR", env.tmpdir.c_str(), 1);
        ::setenv("QUELMAR_CHUNK_BYTES", "300", 1);
        if (!env.spool_bytes.empty()) ::setenv("QUELMAR_SPOOL_BYTES", env.spool_bytes.c_str(), 1);
    };
    return qtest::run(program, args, options);
}

// The files every input is made into, once for the whole program.
struct Made {
    qtest::TempDir dir;
    Generated odd, plain;
    std::map<std::string, std::string> odd_inputs, plain_inputs;  // kind -> path
    std::string skipped;  // the tool that was missing, if one was
};

// The VCF as generated; BGZF by bgzip, so that it keeps the repeated name; the BCF (htslib
// refuses a header that names a sample twice) and the .bed from the VCF of `apart`, the same
// calls under names that differ, the .fam then given the repeated name back.
void make_inputs(const Made& m, const Generated& g, const Generated& apart, const std::string& stem,
                 std::map<std::string, std::string>& into, const std::string& bcftools,
                 const std::string& bgzip, const std::string& plink) {
    into["VCF"] = m.dir.write(stem + ".vcf", g.vcf);
    const qtest::RunResult z =
        qtest::run_shell("'" + bgzip + "' -c '" + into["VCF"] + "' > '" + into["VCF"] + ".gz'");
    ASSERT_EQ(z.status, 0) << z.err;
    into["BGZF VCF"] = into["VCF"] + ".gz";
    const std::string unique = m.dir.write(stem + "-apart.vcf", apart.vcf);
    const qtest::RunResult b = qtest::run(
        bcftools, {"view", "--no-version", "-Ob", "-o", m.dir.file(stem + ".bcf"), unique});
    ASSERT_EQ(b.status, 0) << b.err;
    into["BCF"] = m.dir.file(stem + ".bcf");
    const qtest::RunResult r =
        qtest::run(plink, {"--vcf", unique, "--vcf-half-call", "missing", "--keep-allele-order",
                           "--make-bed", "--out", m.dir.file(stem)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string fam;
    for (const std::string& s : g.samples) fam += s + " " + s + " 0 0 0 -9\n";
    qtest::write_file(m.dir.file(stem + ".fam"), fam);
    into[".bed"] = m.dir.file(stem + ".bed");
}

// Destroyed at exit, so that the folder goes with the test program.
const Made& made() {
    static const std::unique_ptr<Made> m = [] {
        auto n = std::make_unique<Made>();
        const std::string bcftools = qtest::find_program("bcftools", "QUELMAR_BCFTOOLS");
        const std::string bgzip = qtest::find_program("bgzip");
        const std::string plink = qtest::find_program("plink1.9", "QUELMAR_PLINK19");
        if (bcftools.empty()) n->skipped = "bcftools";
        if (bgzip.empty()) n->skipped = "bgzip (tabix)";
        if (plink.empty()) n->skipped = "plink1.9";
        if (!n->skipped.empty()) return n;
        n->odd = generate(31, 26, 0x5107, true, true);
        n->plain = generate(23, 18, 0x9a1e, false, true);
        make_inputs(*n, n->odd, generate(31, 26, 0x5107, true, false), "odd", n->odd_inputs,
                    bcftools, bgzip, plink);
        make_inputs(*n, n->plain, generate(23, 18, 0x9a1e, false, false), "plain", n->plain_inputs,
                    bcftools, bgzip, plink);
        return n;
    }();
    return *m;
}

#define REQUIRE_INPUTS()                                                                \
    do {                                                                                \
        if (!made().skipped.empty()) {                                                  \
            if (qtest::in_ci()) FAIL() << made().skipped << " not found";               \
            GTEST_SKIP() << made().skipped << " not found; install the Debian package"; \
        }                                                                               \
        ASSERT_FALSE(made().odd_inputs.empty()) << "the inputs could not be made";      \
    } while (false)

// What a run prints and the two tables it writes.
struct Reports {
    qtest::RunResult run;
    std::string per_individual, per_snp;
};

Reports reports(const qtest::TempDir& dir, std::vector<std::string> head, const std::string& sel,
                const std::string& input, const Env& env) {
    const std::string ind = dir.file("ind.tsv"), snp = dir.file("snp.tsv");
    ::unlink(ind.c_str());
    ::unlink(snp.c_str());
    head.insert(head.end(), {"--per-individual", ind, "--per-snp", snp, sel, input});
    Reports r;
    r.run = run_with(kStat, head, env);
    if (qtest::exists(ind)) r.per_individual = qtest::read_file(ind);
    if (qtest::exists(snp)) r.per_snp = qtest::read_file(snp);
    return r;
}

void expect_same(const Reports& a, const Reports& b) {
    EXPECT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_EQ(a.run.out, b.run.out);
    EXPECT_EQ(a.per_individual, b.per_individual);
    EXPECT_EQ(a.per_snp, b.per_snp);
    EXPECT_FALSE(a.per_snp.empty());
}

// Writes `output` (--global-input or --direct-input) of `input`; its text.
std::string written(const std::string& option, const std::vector<std::string>& head,
                    const std::string& sel, const std::string& input, const std::string& to,
                    const Env& env) {
    std::vector<std::string> args = head;
    args.insert(args.end(), {option, to, sel, input});
    ::unlink(to.c_str());
    const qtest::RunResult r = run_with(kStat, args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return qtest::exists(to) ? qtest::read_file(to) : std::string();
}

TEST(WrittenInputs, TheGlobalInputReadsAsItsInput) {
    REQUIRE_INPUTS();
    const Made& m = made();
    qtest::TempDir dir, spool;
    const Env env{spool.path(), ""};
    // The region holds sites 5 to 20 (positions 150 to 300).
    const struct {
        std::vector<std::string> region;
        int first, count;  // the sites it keeps
    } regions[] = {{{}, 0, 26}, {{"--region", "1:150-300"}, 5, 16}};
    const std::vector<std::vector<int>> selections = {{1, 3, 4, 9, 12}, {2}, {6, 7, 8, 9, 10, 11}};
    for (const auto& [kind, input] : m.odd_inputs)
        for (const auto& region : regions)
            for (const char* threads : {"1", "7"}) {
                SCOPED_TRACE(kind + (region.region.empty() ? "" : ", with --region") +
                             ", --threads " + threads);
                std::vector<std::string> head = {"--threads", threads};
                head.insert(head.end(), region.region.begin(), region.region.end());
                const std::string global = dir.file("global.inp");
                ASSERT_NE(
                    written("--global-input", head, dir.write("all", "1\n"), input, global, env),
                    "");
                for (const std::vector<int>& numbers : selections) {
                    std::string list, names;
                    for (int n : numbers) {
                        list += std::to_string(n) + " ";
                        names += m.odd.ids[static_cast<std::size_t>(region.first + n - 1)] + "\n";
                    }
                    const std::string sel = dir.write("sel", list + "\n");
                    const std::string by_name = dir.write("names", names);
                    SCOPED_TRACE(list);
                    const Reports of_written =
                        reports(dir, {"--threads", threads}, sel, global, env);
                    expect_same(reports(dir, head, sel, input, env), of_written);
                    expect_same(reports(dir, head, by_name, input, env), of_written);
                    // The cut-down copy of the input and that of the written file.
                    EXPECT_EQ(written("--direct-input", head, sel, input, dir.file("d1"), env),
                              written("--direct-input", {"--threads", threads}, sel, global,
                                      dir.file("d2"), env));
                }
            }
    EXPECT_EQ(qtest::list_dir(spool.path()).size(), 0u) << "a spool file is left";
}

// The lines written, byte for byte, for calls of every kind.
TEST(WrittenInputs, TheLinesOfTheGenotypeFormat) {
    REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
    REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
    qtest::TempDir dir, spool;
    const Env env{spool.path(), ""};
    const std::string vcf =
        dir.write("a.vcf", std::string(kVcfHead) +
                               "\ta\tb\tc\n"
                               "1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t./1\t1\n"
                               "1\t20\trs2\tA\tG,T\t.\t.\t.\tGT\t2|1\t./.\t0\n"
                               "1\t30\trs3\tAT\tA\t.\t.\t.\tGT:DP\t0/1:3\t1/0:.\t.:4\n"
                               "1\t40\trs4\tC\tT\t.\t.\t.\tDP\t3\t4\t5\n"
                               "1\t50\t.\tc\tt\t.\t.\t.\tGT\t1/.\t0|0\t1/1\n"
                               "1\t60\trs6\tG\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n");
    const std::string global =
        "3\n6\nP 10 20 30 40 50 60\nSMSSSS\n"
        "Patient#a\nA 2 0 ? T 0\nG 1 1 ? ? 1\n"
        "Patient#b\n? ? 1 ? C 1\nG ? 0 ? C 1\n"
        "Patient#c\nG 0 ? ? T 0\nG 0 ? ? T 0\n";
    const std::string direct =
        "3\n2\nP 20 50\nMS\nPatient#a\n2 T\n1 ?\nPatient#b\n? C\n? C\nPatient#c\n0 T\n0 T\n";
    const std::string sel = dir.write("sel", "2 5\n");
    ASSERT_EQ(
        qtest::run(bcftools, {"view", "--no-version", "-Ob", "-o", dir.file("a.bcf"), vcf}).status,
        0);
    for (const std::string& input : {vcf, dir.file("a.bcf")}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(written("--global-input", {}, sel, input, dir.file("g"), env), global);
        EXPECT_EQ(written("--direct-input", {}, sel, input, dir.file("d"), env), direct);
    }
    // A .bed, from the same calls but the last site (plink names its ALT 0): A2 is the REF, a
    // heterozygote A2 then A1 (rs3's 1/0 too), a half call and the third allele missing as plink
    // reads them.
    std::string five = qtest::read_file(vcf);
    five.resize(five.find("1\t60\t"));
    const qtest::RunResult r =
        qtest::run(plink, {"--vcf", dir.write("five.vcf", five), "--vcf-half-call", "missing",
                           "--keep-allele-order", "--make-bed", "--out", dir.file("a")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(qtest::read_file(dir.file("a.bim")),
              "1\trs1\t0\t10\tG\tA\n1\trs2\t0\t20\tG\tA\n1\trs3\t0\t30\tA\tAT\n"
              "1\trs4\t0\t40\tT\tC\n1\t.\t0\t50\tt\tc\n");
    EXPECT_EQ(written("--global-input", {}, sel, dir.file("a.bed"), dir.file("b"), env),
              "3\n5\nP 10 20 30 40 50\nSSSSS\n"
              "Patient#a\nA ? 0 ? ?\nG ? 1 ? ?\n"
              "Patient#b\n? ? 0 ? C\n? ? 1 ? C\n"
              "Patient#c\nG A ? ? T\nG A ? ? T\n");
    EXPECT_EQ(written("--direct-input", {}, sel, dir.file("a.bed"), dir.file("b"), env),
              "3\n2\nP 20 50\nSS\nPatient#a\n? ?\n? ?\nPatient#b\n? C\n? C\nPatient#c\nA T\nA T\n");
    EXPECT_EQ(qtest::list_dir(spool.path()).size(), 0u);
}

// The calls of every SNP go through the spool in blocks: with budgets that cut them into one SNP
// per block, a few samples per pass, or one line at a time, the same bytes; compressed by the
// output's name as every output is.
TEST(WrittenInputs, EverySpoolBudgetWritesTheSameBytes) {
    REQUIRE_INPUTS();
    const Made& m = made();
    qtest::TempDir dir, spool;
    const std::string sel = dir.write("sel", "2 3 8\n");
    for (const auto& [kind, input] : m.odd_inputs) {
        SCOPED_TRACE(kind);
        const std::string reference =
            written("--global-input", {}, sel, input, dir.file("g"), Env{spool.path(), ""});
        ASSERT_NE(reference, "");
        // Named .gz, written as BGZF: copied back from it (a genotype input), the same text.
        written("--global-input", {}, sel, input, dir.file("g.gz"), Env{spool.path(), ""});
        EXPECT_EQ(written("--global-input", {}, sel, dir.file("g.gz"), dir.file("back"),
                          Env{spool.path(), ""}),
                  reference);
        EXPECT_EQ(qtest::read_file(dir.file("g.gz")).substr(0, 2), "\x1f\x8b");
        for (const char* budget : {"1", "20", "100", "1000"}) {
            SCOPED_TRACE(budget);
            EXPECT_EQ(
                written("--global-input", {}, sel, input, dir.file("g"), Env{spool.path(), budget}),
                reference);
        }
    }
    EXPECT_EQ(qtest::list_dir(spool.path()).size(), 0u);
}

// From the genotype format, the written global input is the input as read, byte for byte, and
// the cut-down copy that of the written file.
TEST(WrittenInputs, AGenotypeFileIsCopiedAsItIs) {
    qtest::TempDir dir, spool;
    const Env env{spool.path(), ""};
    std::string text = "4 individuals\r\n3\r\nmarkers here\nSSM\n";
    for (int i = 0; i < 40; ++i)
        text += "Patient#P" + std::to_string(i % 37) + " extra\nA C ?\nA  C 1\r\n\n";
    text += "lone line\nPatient#\nA A A";  // no line end at the end
    const std::string sel = dir.write("sel", "1 3\n");
    const std::string gz = dir.file("g.inp.gz");
    qtest::write_file(gz, qtest::gzip(text));
    for (const std::string& input : {dir.write("g.inp", text), gz})
        for (const char* threads : {"1", "7"}) {
            SCOPED_TRACE(input + ", --threads " + threads);
            const std::string copy =
                written("--global-input", {"--threads", threads}, sel, input, dir.file("c"), env);
            EXPECT_EQ(copy, text);
            EXPECT_EQ(
                written("--direct-input", {"--threads", threads}, sel, input, dir.file("d1"), env),
                written("--direct-input", {"--threads", threads}, sel, dir.file("c"),
                        dir.file("d2"), env));
        }
    // Standard input too, read once.
    const qtest::RunResult r =
        qtest::run_shell("TMPDIR='" + spool.path() + "' '" + kStat + "' --global-input '" +
                         dir.file("s") + "' '" + sel + "' - < '" + dir.file("g.inp") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qtest::read_file(dir.file("s")), text);
    // Lines 1 and 2 alone, without a line end.
    const std::string two = dir.write("two.inp", "0\n0");
    EXPECT_EQ(written("--global-input", {}, dir.write("empty", "\n"), two, dir.file("t"), env),
              "0\n0");
}

TEST(WrittenInputs, QuelmarmergeCombinesAsWithTheWrittenFile) {
    REQUIRE_INPUTS();
    const Made& m = made();
    qtest::TempDir dir, spool;
    const Env env{spool.path(), ""};
    const std::string sel = dir.write("sel", "2 5 6 9\n");
    // Pairs of some of the samples (the repeated name among them), one unknown: the global
    // run's of every SNP, the direct run's of the selected ones.
    std::string global, direct;
    const std::string all(m.plain.ids.size(), 'A'), some(4, 'C');
    for (std::size_t s = 0; s < m.plain.samples.size(); s += 3) {
        global += "IND: #" + m.plain.samples[s] + "\n" + all + " , " + all + " , 0." +
                  std::to_string(s % 9 + 1) + "\n";
        direct += "IND: #" + m.plain.samples[s] + "\n" + some + " , " + some + " , 0." +
                  std::to_string(8 - s % 7) + "\n";
    }
    global += "IND: #nobody\n" + all + " , " + all + " , 0.5\n";
    dir.write("gp", global);
    dir.write("dp", direct);
    for (const auto& [kind, input] : m.plain_inputs)
        for (const char* threads : {"1", "7"}) {
            SCOPED_TRACE(kind + ", --threads " + threads);
            const std::string written_file = dir.file("w.inp");
            ASSERT_NE(written("--global-input", {}, sel, input, written_file, env), "");
            auto merged = [&](const std::string& genotypes, const std::string& out) {
                const qtest::RunResult r = run_with(kMerge,
                                                    {"--threads", threads, sel, genotypes,
                                                     dir.file("gp"), dir.file("dp"), dir.file(out)},
                                                    env);
                EXPECT_EQ(r.status, 0) << r.err;
                return std::tuple{r.out, r.err, qtest::read_file(dir.file(out))};
            };
            const auto [out, err, combined] = merged(input, "c1");
            const auto [out2, err2, combined2] = merged(written_file, "c2");
            EXPECT_EQ(out, out2);
            EXPECT_EQ(err, err2);
            EXPECT_EQ(combined, combined2);
            EXPECT_NE(combined, "");
            // The BCF's samples have names apart (see make_inputs).
            if (kind != "BCF") {
                EXPECT_NE(out.find("Error redondant subjects s3"), std::string::npos) << out;
            }
        }
}

// A run that cannot write its file: one line naming the input, exit 2, no file, no spool left.
TEST(WrittenInputs, ErrorsLeaveNothingBehind) {
    REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
    qtest::TempDir dir, spool;
    const Env env{spool.path(), ""};
    std::string eleven = std::string(kVcfHead) +
                         "\ta\tb\n1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n"
                         "1\t20\trs2\tA\tC,G,T,AC,AG,AT,CA,CG,CT,GA\t.\t.\t."
                         "\tGT\t0/10\t3/1\n";
    const std::string hash =
        std::string(kVcfHead) + "\ta#1\tb\n1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
    const std::string empty_name =
        std::string(kVcfHead) + "\t\tb\n1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
    const std::string beyond =
        std::string(kVcfHead) + "\ta\tb\n1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t0/3\n";
    const std::string bed_vcf = dir.write(
        "b.vcf", std::string(kVcfHead) + "\ta\tb\n1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n");
    ASSERT_EQ(qtest::run(plink, {"--vcf", bed_vcf, "--make-bed", "--out", dir.file("b")}).status,
              0);
    qtest::write_file(dir.file("b.fam"), "f a 0 0 0 -9\nf b#2 0 0 0 -9\n");
    const struct {
        std::string name, input, sel, option, reason;
    } cases[] = {
        {"a site of 11 alleles", dir.write("e.vcf", eleven), "1\n", "--global-input",
         ": variant rs2 has 11 alleles; the genotype format writes at most 10\n"},
        {"a selected site of 11 alleles", dir.file("e.vcf"), "2\n", "--direct-input",
         ": variant rs2 has 11 alleles; the genotype format writes at most 10\n"},
        {"an identifier holding #", dir.write("h.vcf", hash), "1\n", "--global-input",
         ": the sample identifier 'a#1' holds '#', a tab, a carriage return or a line feed, "
         "which the genotype format cannot hold\n"},
        {"a .fam identifier holding #", dir.file("b.bed"), "1\n", "--direct-input",
         ": the sample identifier 'b#2' holds '#', a tab, a carriage return or a line feed, "
         "which the genotype format cannot hold\n"},
        {"an empty identifier", dir.write("n.vcf", empty_name), "1\n", "--global-input",
         ": sample 1 has an empty identifier, which the genotype format cannot hold\n"},
        {"an allele the site does not have", dir.write("x.vcf", beyond), "1\n", "--global-input",
         ":6: sample b has allele 3 at rs1, which has 2 alleles\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("out.inp");
        const qtest::RunResult r =
            run_with(kStat, {c.option, out, dir.write("sel", c.sel), c.input}, env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quelmarstat: " + c.input + c.reason);
        EXPECT_FALSE(qtest::exists(out));
        for (const std::string& f : qtest::list_dir(dir.path()))
            EXPECT_NE(f.rfind(".out.inp", 0), 0u) << f << " is left";
        EXPECT_EQ(qtest::list_dir(spool.path()).size(), 0u);
    }
    // A site of 11 alleles that is not selected is not written by --direct-input.
    const qtest::RunResult r = run_with(
        kStat, {"--direct-input", dir.file("ok.inp"), dir.write("sel", "1\n"), dir.file("e.vcf")},
        env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qtest::read_file(dir.file("ok.inp")),
              "2\n1\nP 10\nS\nPatient#a\nA\nG\nPatient#b\nG\nG\n");
}

}  // namespace

// The README's walk from a VCF to the combined file, on the example: the VCF reads as the
// genotype file it was made from, its written inputs hold that file's individuals, and the
// combined file is the expected one.
TEST(WrittenInputs, TheWorkedExampleFromTheExampleVcf) {
    qtest::TempDir dir;
    const std::string examples = QUELMAR_EXAMPLES;
    const std::string names = dir.write("names.txt", "rs1074 rs1111 rs1148 rs1259\n");
    const std::string vcf = examples + "/genotypes.vcf";
    const qtest::RunResult stat =
        qtest::run(kStat, {"--global-input", dir.file("global.inp"), "--direct-input",
                           dir.file("direct.inp"), names, vcf});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_EQ(stat.out, qtest::read_file(examples + "/expected/quelmarstat.txt"));
    EXPECT_EQ(stat.err, "quelmarstat: " + vcf +
                            ":5: 63 calls have one allele missing of two (the first: sample P170 "
                            "at rs1000)\n");
    // Past lines 1 to 4 (the genotype file's are names and positions, the written ones
    // positions and types), the individuals line for line.
    auto past_line_4 = [](const std::string& text) {
        std::size_t at = 0;
        for (int i = 0; i < 4 && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
        return text.substr(at);
    };
    const std::string global = qtest::read_file(dir.file("global.inp"));
    EXPECT_EQ(global, qtest::read_file(examples + "/expected/global_input_from_vcf.inp"));
    EXPECT_EQ(global.substr(0, global.find("Patient#")),
              "30\n12\nP 10500 11700 12900 14100 15300 16500 17700 18900 20100 21300 22500 "
              "23700\nSSSSSSSSSSSS\n");
    EXPECT_EQ(past_line_4(global), past_line_4(qtest::read_file(examples + "/genotypes.inp")));
    EXPECT_EQ(past_line_4(qtest::read_file(dir.file("direct.inp"))),
              past_line_4(qtest::read_file(examples + "/expected/direct_input.inp")));
    const qtest::RunResult merge =
        qtest::run(kMerge, {names, vcf, examples + "/global_pairs.txt",
                            examples + "/direct_pairs.txt", dir.file("combined.txt")});
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(qtest::read_file(dir.file("combined.txt")),
              qtest::read_file(examples + "/expected/combined_default.txt"));
    // On to a phased VCF with its index, and the haplotypes counted.
    const qtest::RunResult phased = qtest::run(
        kMerge, {"--vcf-output", dir.file("combined.vcf.gz"), "--write-index", "--haplotype-counts",
                 dir.file("haplotypes.tsv"), names, vcf, examples + "/global_pairs.txt",
                 examples + "/direct_pairs.txt", dir.file("combined2.txt")});
    ASSERT_EQ(phased.status, 0) << phased.err;
    EXPECT_EQ(qtest::read_file(dir.file("haplotypes.tsv")),
              qtest::read_file(examples + "/expected/haplotype_counts.tsv"));
    REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
    const qtest::RunResult query = qtest::run(
        bcftools,
        {"query", "-r", "1:14000-15000", "-f", "%ID[ %GT]\n", dir.file("combined.vcf.gz")});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out,
              "rs1111 .|. 0|0 0|0 1|1 1|1 0|1 1|1 .|. 0|0 1|0 .|. 0|0 0|0 0|0 .|. .|. 0|1 1|1 1|1 "
              "0|1 .|. .|. 0|0 1|1 0|1 1|1 0|1 1|0 .|. 0|0\n");
}

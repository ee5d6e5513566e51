// The SNP-major inputs (PLINK .bed, VCF, BCF) written by the real tools from generated data:
// their counts held to PLINK 1.9 --missing and bcftools, and to the same data in the genotype
// format, byte for byte; damaged ones each one error line naming the file.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;

// Generated calls: per variant, per sample, the GT text ("" for a record without GT).
struct Calls {
    std::vector<std::string> samples;
    std::vector<std::vector<std::string>> gt;  // [variant][sample]
    std::vector<bool> has_gt;
};

// Diploid biallelic calls, some missing (what PLINK 1.9 reads as it is), or with the odd
// calls too: half calls, haploid calls, records without GT, a site of three alleles.
Calls generate(int samples, int variants, std::uint64_t seed, bool odd) {
    qtest::Rng rng{seed};
    Calls c;
    for (int s = 0; s < samples; ++s)
        c.samples.push_back(std::string(1, 's').append(std::to_string(s)));
    const char* const kDiploid[] = {"0/0", "0/1", "1/1", "0|1", "1|0", "./.", ".|."};
    const char* const kOdd[] = {"./1", "0/.", "1", ".", "0", "2/1", "0/2"};
    for (int v = 0; v < variants; ++v) {
        std::vector<std::string> row;
        for (int s = 0; s < samples; ++s) {
            const std::uint64_t r = rng.next() % 100;
            if (odd && r < 12)
                row.push_back(kOdd[rng.next() % (v % 3 == 0 ? 7 : 5)]);
            else
                row.push_back(kDiploid[r < 25 ? 5 + rng.next() % 2 : rng.next() % 5]);
        }
        c.gt.push_back(row);
        c.has_gt.push_back(!(odd && v == 4));
    }
    return c;
}

std::string vcf_text(const Calls& c) {
    std::string t =
        "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : c.samples) t += "\t" + s;
    t += "\n";
    for (std::size_t v = 0; v < c.gt.size(); ++v) {
        t += "1\t" + std::to_string(100 + 10 * v) + "\trs" + std::to_string(v) + "\tA\t";
        t += v % 3 == 0 ? "G,T" : "G";
        t += c.has_gt[v] ? "\t.\tPASS\t.\tGT:DP" : "\t.\tPASS\t.\tDP";
        for (const std::string& g : c.gt[v]) t += c.has_gt[v] ? "\t" + g + ":7" : "\t7";
        t += "\n";
    }
    return t;
}

// The same calls in the genotype format: a haploid call as its allele twice, '?' for '.'.
std::string genotype_text(const Calls& c) {
    std::string t = std::to_string(c.samples.size()) + "\n" + std::to_string(c.gt.size()) +
                    "\nmarkers\npositions\n";
    const char kBase[] = {'A', 'G', 'T'};
    for (std::size_t s = 0; s < c.samples.size(); ++s) {
        std::string rows[2];
        for (std::size_t v = 0; v < c.gt.size(); ++v) {
            std::string g = c.has_gt[v] ? c.gt[v][s] : "./.";
            if (g.size() == 1) g = g + "/" + g;
            for (int k = 0; k < 2; ++k) {
                const char a = g[2 * static_cast<std::size_t>(k)];
                if (v > 0) rows[k] += ' ';
                rows[k] += a == '.' ? '?' : kBase[a - '0'];
            }
        }
        t += "Patient#" + c.samples[s] + "\n" + rows[0] + "\n" + rows[1] + "\n";
    }
    return t;
}

// Whitespace-separated columns of a PLINK table, the header dropped.
std::vector<std::vector<std::string>> table(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> row;
        for (std::string w; f >> w;) row.push_back(w);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// Tab-separated columns of our tables, the header dropped.
std::vector<std::vector<std::string>> tsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            row.push_back(line.substr(start, tab - start));
        row.push_back(line.substr(start));
        rows.push_back(row);
    }
    return rows;
}

struct Reports {
    qtest::RunResult run;
    std::string per_individual, per_snp;
};

Reports stat_of(const qtest::TempDir& dir, const std::string& input,
                const std::vector<std::string>& extra = {}) {
    static int n = 0;
    const std::string tag = std::to_string(n++);
    const std::string pi = dir.file("pi" + tag), ps = dir.file("ps" + tag);
    std::vector<std::string> args = {"--per-individual", pi, "--per-snp", ps};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir.file("sel"));
    args.push_back(input);
    Reports r;
    r.run = qtest::run(kStat, args);
    if (qtest::exists(pi)) r.per_individual = qtest::read_file(pi);
    if (qtest::exists(ps)) r.per_snp = qtest::read_file(ps);
    return r;
}

void expect_same(const Reports& a, const Reports& b) {
    EXPECT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.status, b.run.status);
    EXPECT_EQ(a.run.out, b.run.out);
    EXPECT_EQ(a.run.err, b.run.err);
    EXPECT_EQ(a.per_individual, b.per_individual);
    EXPECT_EQ(a.per_snp, b.per_snp);
}

// Per sample, per the per-individual table: missing alleles over every SNP.
std::map<std::string, long> missing_by_sample(const std::string& per_individual) {
    std::map<std::string, long> m;
    for (const auto& row : tsv(per_individual)) m[row[0]] = std::stol(row[1]) + std::stol(row[4]);
    return m;
}

class PlinkBed : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
        plink_ = plink;
        calls_ = generate(37, 23, 0x5eed, false);
        dir_.write("a.vcf", vcf_text(calls_));
        dir_.write("a.inp", genotype_text(calls_));
        dir_.write("sel", "2 5 9 13\n");
        const qtest::RunResult made =
            qtest::run(plink_, {"--vcf", dir_.file("a.vcf"), "--biallelic-only", "strict",
                                "--make-bed", "--out", dir_.file("a")});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    std::string plink_;
    Calls calls_;
    qtest::TempDir dir_;
};

TEST_F(PlinkBed, CountsAreThoseOfPlinkMissing) {
    // plink drops the sites of three alleles under --biallelic-only strict: compare it to the
    // .bed it wrote, which holds only the others.
    const qtest::RunResult miss =
        qtest::run(plink_, {"--bfile", dir_.file("a"), "--missing", "--out", dir_.file("m")});
    ASSERT_EQ(miss.status, 0) << miss.out;
    const Reports ours = stat_of(dir_, dir_.file("a.bed"));
    ASSERT_EQ(ours.run.status, 0) << ours.run.err;
    const auto imiss = table(qtest::read_file(dir_.file("m.imiss")));
    const auto by_sample = missing_by_sample(ours.per_individual);
    ASSERT_EQ(imiss.size(), calls_.samples.size());
    ASSERT_EQ(by_sample.size(), calls_.samples.size());
    for (const auto& row : imiss) EXPECT_EQ(by_sample.at(row[1]), 2 * std::stol(row[3])) << row[1];
    const auto lmiss = table(qtest::read_file(dir_.file("m.lmiss")));
    const auto snps = tsv(ours.per_snp);
    ASSERT_EQ(snps.size(), lmiss.size());
    for (std::size_t i = 0; i < snps.size(); ++i) {
        EXPECT_EQ(std::stol(snps[i][2]), 2 * std::stol(lmiss[i][2])) << "SNP " << i + 1;
        EXPECT_EQ(std::stol(snps[i][3]), 2 * std::stol(lmiss[i][3])) << "SNP " << i + 1;
    }
}

TEST_F(PlinkBed, ReadsAsTheSameDataInTheGenotypeFormat) {
    // The same calls without the sites plink dropped, in the genotype format.
    Calls kept = calls_;
    kept.gt.clear();
    kept.has_gt.clear();
    for (std::size_t v = 0; v < calls_.gt.size(); ++v)
        if (v % 3 != 0) {
            kept.gt.push_back(calls_.gt[v]);
            kept.has_gt.push_back(true);
        }
    dir_.write("kept.inp", genotype_text(kept));
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        expect_same(stat_of(dir_, dir_.file("a.bed"), {"--threads", threads}),
                    stat_of(dir_, dir_.file("kept.inp"), {"--threads", threads}));
    }
    // quelmarmerge too: the pairs files name the samples' identifiers.
    std::string global, direct;
    for (std::size_t s = 0; s < calls_.samples.size(); s += 2) {
        global += "IND: Patient#" + calls_.samples[s] + "\nACGT , TGCA , 0.7\n";
        direct += "IND: Patient#" + calls_.samples[s] + "\nAG , TC , 0.6\n";
    }
    dir_.write("global", global);
    dir_.write("direct", direct);
    const auto merged = [&](const std::string& input, const std::string& out) {
        const qtest::RunResult r = qtest::run(kMerge, {dir_.file("sel"), input, dir_.file("global"),
                                                       dir_.file("direct"), dir_.file(out)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out + r.err + qtest::read_file(dir_.file(out));
    };
    EXPECT_EQ(merged(dir_.file("a.bed"), "c1"), merged(dir_.file("kept.inp"), "c2"));
}

// A damaged input: one line naming the file, exit 2, no output written.
void expect_refused(const qtest::TempDir& dir, const std::string& input, const std::string& named,
                    const std::string& reason) {
    SCOPED_TRACE(input);
    const Reports r = stat_of(dir, input);
    EXPECT_EQ(r.run.status, 2);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(std::count(r.run.err.begin(), r.run.err.end(), '\n'), 1) << r.run.err;
    EXPECT_EQ(r.run.err.rfind("quelmarstat: " + named + ": ", 0), 0u) << r.run.err;
    EXPECT_NE(r.run.err.find(reason), std::string::npos) << r.run.err;
    for (const std::string& f : qtest::list_dir(dir.path()))
        EXPECT_EQ(f.rfind("pi", 0), std::string::npos) << f << " was written";
}

TEST_F(PlinkBed, DamagedFilesetsAreOneErrorNamingTheFile) {
    const std::string bed = qtest::read_file(dir_.file("a.bed"));
    const std::string bim = qtest::read_file(dir_.file("a.bim"));
    const std::string fam = qtest::read_file(dir_.file("a.fam"));
    struct Case {
        std::string stem, bed, bim, fam, reason;
        bool with_bim = true, with_fam = true;
    };
    const std::vector<Case> cases = {
        {"nobim", bed, "", fam, "no .bim file", false, true},
        {"nofam", bed, bim, "", "no .fam file", true, false},
        {"short", bed.substr(0, bed.size() - 1), bim, fam, "make"},
        {"long", bed + "x", bim, fam, "make"},
        {"fewsnps", bed, bim.substr(0, bim.find('\n') + 1), fam, "make"},
        {"indmajor", bed.substr(0, 2) + std::string(1, '\0') + bed.substr(3), bim, fam,
         "SNP-major"},
        {"hash", bed, bim, "f1 s#1 0 0 0 -9\n" + fam.substr(fam.find('\n') + 1), "s#1"},
    };
    for (const Case& c : cases) {
        dir_.write(c.stem + ".bed", c.bed);
        if (c.with_bim) dir_.write(c.stem + ".bim", c.bim);
        if (c.with_fam) dir_.write(c.stem + ".fam", c.fam);
        expect_refused(dir_, dir_.file(c.stem + ".bed"), dir_.file(c.stem + ".bed"), c.reason);
    }
    // From standard input, the .bed has no stem to find its .bim and .fam by.
    const qtest::RunResult r =
        qtest::run_shell(kStat + " " + dir_.file("sel") + " - < " + dir_.file("a.bed"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quelmarstat: standard input: a .bed read from standard input has no .bim and .fam "
              "beside it; give the .bed by its name\n");
}

}  // namespace

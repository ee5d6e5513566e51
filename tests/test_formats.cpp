// The SNP-major inputs (PLINK .bed, VCF, BCF) written by the real tools from generated data:
// their counts held to PLINK 1.9 --missing and bcftools, and to the same data in the genotype
// format, byte for byte; damaged ones each one error line naming the file.
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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
                const std::vector<std::string>& extra = {}, const std::string& sel = "sel") {
    static int n = 0;
    const std::string tag = std::to_string(n++);
    const std::string pi = dir.file("pi" + tag), ps = dir.file("ps" + tag);
    std::vector<std::string> args = {"--per-individual", pi, "--per-snp", ps};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir.file(sel));
    args.push_back(input);
    Reports r;
    r.run = qtest::run(kStat, args);
    if (qtest::exists(pi)) r.per_individual = qtest::read_file(pi);
    if (qtest::exists(ps)) r.per_snp = qtest::read_file(ps);
    return r;
}

void expect_same(const Reports& a, const Reports& b, bool same_warnings = true) {
    EXPECT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.status, b.run.status);
    EXPECT_EQ(a.run.out, b.run.out);
    if (same_warnings) {
        EXPECT_EQ(a.run.err, b.run.err);
    }
    EXPECT_EQ(a.per_individual, b.per_individual);
    EXPECT_EQ(a.per_snp, b.per_snp);
}

// Per sample, per the per-individual table: missing alleles over every SNP.
std::map<std::string, long> missing_by_sample(const std::string& per_individual) {
    std::map<std::string, long> m;
    for (const auto& row : tsv(per_individual)) m[row[0]] = std::stol(row[1]) + std::stol(row[4]);
    return m;
}

// The IDs of `ids` (in file order) that are in `wanted`, as a list of their numbers.
std::string numbers_of(const std::vector<std::string>& ids,
                       const std::vector<std::string>& wanted) {
    std::string list;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (std::find(wanted.begin(), wanted.end(), ids[i]) != wanted.end())
            list += std::to_string(i + 1) + " ";
    return list + "\n";
}

// Column 2 of a .bim.
std::vector<std::string> bim_ids(const std::string& bim) {
    std::vector<std::string> ids;
    std::istringstream in(qtest::read_file(bim));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string chrom, id;
        f >> chrom >> id;
        ids.push_back(id);
    }
    return ids;
}

// quelmarmerge's output and combined file.
std::string merged(const qtest::TempDir& dir, const std::string& sel, const std::string& input,
                   const std::vector<std::string>& extra = {}) {
    static int n = 0;
    const std::string out = dir.file("merged" + std::to_string(n++));
    std::vector<std::string> args = extra;
    for (const std::string& a : {dir.file(sel), input, dir.file("global"), dir.file("direct"), out})
        args.push_back(a);
    const qtest::RunResult r = qtest::run(kMerge, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out + (qtest::exists(out) ? qtest::read_file(out) : std::string());
}

// Pairs files "global" and "direct" in `dir` for every `step`-th sample from `first`: one pair
// each, of the lengths the runs give on four SNPs, two of them selected.
void write_pairs_files(const qtest::TempDir& dir, const Calls& calls, std::size_t first = 0,
                       std::size_t step = 2) {
    std::string global, direct;
    for (std::size_t s = first; s < calls.samples.size(); s += step) {
        global += "IND: Patient#" + calls.samples[s] + "\nACGT , TGCA , 0.7\n";
        direct += "IND: Patient#" + calls.samples[s] + "\nAG , TC , 0.6\n";
    }
    dir.write("global", global);
    dir.write("direct", direct);
}

// On an input of SNPs rs0, rs1, ... on chromosome 1 at 100, 110, ... (`ids` those the file
// holds, in file order), and `cut` the same input cut to 1:150-250 by the format's own tool
// (`cut_ids` its SNPs): a list of names selects what its numbers select, and --region reads
// what the cut file holds, in both tools; an unknown name is one counted warning, an error
// under --strict.
void expect_names_and_region_as_numbers(const qtest::TempDir& dir, const Calls& calls,
                                        const std::string& input,
                                        const std::vector<std::string>& ids, const std::string& cut,
                                        const std::vector<std::string>& cut_ids) {
    write_pairs_files(dir, calls);
    // IDs, a range, comments, commas and tabs.
    dir.write("names", "rs1, rs4\n# rs2 is not read\n1:150-170\trs11 # nor rs13\n");
    dir.write("numbers", numbers_of(ids, {"rs1", "rs4", "rs5", "rs6", "rs7", "rs11"}));
    expect_same(stat_of(dir, input, {}, "names"), stat_of(dir, input, {}, "numbers"));
    EXPECT_EQ(merged(dir, "names", input), merged(dir, "numbers", input));

    // --region: the numbers (and the names) of the SNPs in it, as in the cut file.
    const std::vector<std::string> region = {"--region", "1:150-250"};
    dir.write("in_region", numbers_of(cut_ids, {"rs5", "rs7", "rs8", "rs14"}));
    dir.write("names_in_region", "rs5,rs7 rs8\n1:235-245\n");
    const Reports on_cut = stat_of(dir, cut, {}, "in_region");
    ASSERT_EQ(on_cut.run.status, 0) << on_cut.run.err;
    expect_same(stat_of(dir, input, region, "in_region"), on_cut, false);
    expect_same(stat_of(dir, input, region, "names_in_region"), on_cut, false);
    const std::string merged_cut = merged(dir, "in_region", cut);
    EXPECT_EQ(merged(dir, "in_region", input, region), merged_cut);
    EXPECT_EQ(merged(dir, "names_in_region", input, region), merged_cut);

    // rs1 is outside the region; the others are nowhere.
    dir.write("unknown", "rs5 nosuch\nrs1 2:1-1000 rs7\n");
    const std::string warning =
        ": 3 names or regions select no SNP of the genotype input (the "
        "first: nosuch)\n";
    for (const std::string& program : {kStat, kMerge}) {
        SCOPED_TRACE(program);
        std::vector<std::string> args = region;
        if (program == kMerge)
            for (const char* f : {"unknown", "global", "direct", "out"})
                args.push_back(dir.file(f));
        else
            for (const char* f : {"unknown"}) args.push_back(dir.file(f));
        if (program == kStat) args.push_back(input);
        if (program == kMerge) args.insert(args.end() - 3, input);
        const qtest::RunResult warned = qtest::run(program, args);
        EXPECT_EQ(warned.status, 0) << warned.err;
        EXPECT_NE(warned.err.find(dir.file("unknown") + ":1" + warning), std::string::npos)
            << warned.err;
        args.insert(args.begin(), "--strict");
        const qtest::RunResult strict = qtest::run(program, args);
        EXPECT_EQ(strict.status, 2);
        EXPECT_NE(strict.err.find(dir.file("unknown") + ":1"), std::string::npos) << strict.err;
        EXPECT_NE(strict.err.find("nosuch"), std::string::npos) << strict.err;
        EXPECT_EQ(strict.out, "");
    }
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

TEST_F(PlinkBed, NamesAndRegionSelectAsNumbersOnTheCutFileset) {
    const qtest::RunResult cut =
        qtest::run(plink_, {"--bfile", dir_.file("a"), "--chr", "1", "--from-bp", "150", "--to-bp",
                            "250", "--make-bed", "--out", dir_.file("cut")});
    ASSERT_EQ(cut.status, 0) << cut.out;
    expect_names_and_region_as_numbers(dir_, calls_, dir_.file("a.bed"),
                                       bim_ids(dir_.file("a.bim")), dir_.file("cut.bed"),
                                       bim_ids(dir_.file("cut.bim")));
}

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
    write_pairs_files(dir_, calls_);
    const auto merged = [&](const std::string& input, const std::string& out) {
        const qtest::RunResult r = qtest::run(kMerge, {dir_.file("sel"), input, dir_.file("global"),
                                                       dir_.file("direct"), dir_.file(out)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out + r.err + qtest::read_file(dir_.file(out));
    };
    EXPECT_EQ(merged(dir_.file("a.bed"), "c1"), merged(dir_.file("kept.inp"), "c2"));
}

TEST_F(PlinkBed, ARepeatedIdentifierCountsOnceAsInTheGenotypeFormat) {
    // Samples 5 and 9 take the identifier of sample 2: their records are refused, and count
    // in no per-SNP figure.
    Calls kept = calls_;
    kept.gt.clear();
    kept.has_gt.clear();
    for (std::size_t v = 0; v < calls_.gt.size(); ++v)
        if (v % 3 != 0) {
            kept.gt.push_back(calls_.gt[v]);
            kept.has_gt.push_back(true);
        }
    kept.samples[5] = kept.samples[9] = kept.samples[2];
    dir_.write("dup.inp", genotype_text(kept));
    std::string fam;
    for (const std::string& id : kept.samples) fam += "f " + id + " 0 0 0 -9\n";
    dir_.write("a.fam", fam);
    const Reports bed = stat_of(dir_, dir_.file("a.bed"));
    expect_same(bed, stat_of(dir_, dir_.file("dup.inp")));
    EXPECT_NE(bed.run.out.find("Error redondant subjects s2\nError redondant subjects s2\n"),
              std::string::npos)
        << bed.run.out;
    const auto snps = tsv(bed.per_snp);
    ASSERT_FALSE(snps.empty());
    EXPECT_EQ(snps[0][3], std::to_string(2 * (calls_.samples.size() - 2)));
}

// A damaged input: one line naming the file, exit 2, no output written, in both tools.
void expect_refused(const qtest::TempDir& dir, const std::string& input, const std::string& named,
                    const std::string& reason) {
    SCOPED_TRACE(input);
    const Reports r = stat_of(dir, input);
    EXPECT_EQ(r.run.status, 2);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(std::count(r.run.err.begin(), r.run.err.end(), '\n'), 1) << r.run.err;
    EXPECT_EQ(r.run.err.rfind("quelmarstat: " + named + ":", 0), 0u) << r.run.err;
    EXPECT_NE(r.run.err.find(reason), std::string::npos) << r.run.err;
    // quelmarmerge says the same of it, and writes no combined file.
    dir.write("refused-global", "IND: Patient#s1\nACGT , TGCA , 0.7\n");
    dir.write("refused-direct", "IND: Patient#s1\nAG , TC , 0.6\n");
    const qtest::RunResult m =
        qtest::run(kMerge, {dir.file("sel"), input, dir.file("refused-global"),
                            dir.file("refused-direct"), dir.file("combined")});
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << m.err;
    EXPECT_EQ(m.err.rfind("quelmarmerge: " + named + ":", 0), 0u) << m.err;
    EXPECT_NE(m.err.find(reason), std::string::npos) << m.err;
    for (const std::string& f : qtest::list_dir(dir.path())) {
        EXPECT_EQ(f.rfind("pi", 0), std::string::npos) << f << " was written";
        EXPECT_EQ(f.rfind("ps", 0), std::string::npos) << f << " was written";
        EXPECT_EQ(f.find("combined"), std::string::npos) << f << " was written";
    }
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

// A .fam is read in chunks: lines across every cut, blank lines, CRLF, tabs and a last line
// without its line end give the samples of a plain .fam at every chunk size and thread count,
// a repeated identifier among them, and a short line is named by its number.
TEST(PlinkFam, ReadAlikeInChunksOfAnySizeOnOneAndSeveralThreads) {
    qtest::TempDir dir;
    constexpr int kSamples = 300, kSnps = 6;
    std::string bed = "\x6c\x1b\x01";
    for (int v = 0; v < kSnps; ++v)
        for (int b = 0; b < (kSamples + 3) / 4; ++b)
            bed += static_cast<char>((b * 37 + v * 11) & 0xFF);
    std::string bim;
    for (int v = 0; v < kSnps; ++v)
        bim += "1\trs" + std::to_string(v) + "\t0\t" + std::to_string(100 + v) + "\tA\tG\n";
    std::string plain, odd;
    long short_line = 0;  // the line of sample 200 in the odd .fam
    for (int s = 0; s < kSamples; ++s) {
        const std::string id = s == 7 ? "id3" : "id" + std::to_string(s);
        const std::string family(static_cast<std::size_t>(s % 13 + 1), 'f');
        plain += family + " " + id + " 0 0 0 -9\n";
        if (s % 11 == 0) odd += s % 2 != 0 ? "\n" : " \t \r\n";
        if (s == 200) short_line = std::count(odd.begin(), odd.end(), '\n') + 1;
        odd +=
            family + (s % 3 != 0 ? "\t" : "  ") + id + " 0 0 0 -9" + (s % 7 != 0 ? "\n" : "\r\n");
    }
    odd.pop_back();
    const std::size_t at = odd.find("id200 ");
    std::string cut_short = odd;
    cut_short.erase(at, cut_short.find('\n', at) - at);
    for (const std::string stem : {"plain", "odd", "short"}) {
        dir.write(stem + ".bed", bed);
        dir.write(stem + ".bim", bim);
    }
    dir.write("plain.fam", plain);
    dir.write("odd.fam", odd);
    dir.write("short.fam", cut_short);
    dir.write("sel", "2 5\n");
    auto stat = [&](const std::string& stem, const std::string& chunk, const std::string& threads) {
        Reports r;
        const std::string pi = dir.file("pi-" + stem);
        r.run = qtest::run_shell("QUELMAR_CHUNK_BYTES=" + chunk + " " + kStat +
                                 " --threads=" + threads + " --per-individual " + pi + " " +
                                 dir.file("sel") + " " + dir.file(stem + ".bed"));
        if (qtest::exists(pi)) r.per_individual = qtest::read_file(pi);
        return r;
    };
    const Reports plain_run = stat("plain", "0", "1");
    ASSERT_EQ(plain_run.run.status, 0) << plain_run.run.err;
    EXPECT_NE(plain_run.run.out.find("Error redondant subjects id3\n"), std::string::npos);
    for (const char* chunk : {"1", "5", "64", "4096"})
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string(chunk) + " bytes a chunk, threads: " + threads);
            expect_same(stat("odd", chunk, threads), plain_run);
            const Reports refused = stat("short", chunk, threads);
            EXPECT_EQ(refused.run.status, 2);
            EXPECT_EQ(refused.run.out, "");
            EXPECT_EQ(refused.run.err, "quelmarstat: " + dir.file("short.fam") + ":" +
                                           std::to_string(short_line) +
                                           ": a .fam line gives the family and the individual\n");
        }
}

// Enough samples to cut each row in pieces read on several threads: the same bytes as on one,
// with a repeated identifier and with a --region that keeps two runs of an unsorted .bim.
TEST(PlinkWide, ManySamplesReadAlikeOnOneAndSeveralThreads) {
    qtest::TempDir dir;
    constexpr int kSamples = 140001, kSnps = 5;
    std::string bed = "\x6c\x1b\x01";
    for (int v = 0; v < kSnps; ++v)
        for (int b = 0; b < (kSamples + 3) / 4; ++b)
            bed += static_cast<char>((b * 131 + v * 29 + b / 7) & 0xFF);
    dir.write("w.bed", bed);
    dir.write("w.bim",
              "1 a 0 100 A G\n1 b 0 200 A G\n2 c 0 100 A G\n1 d 0 300 A G\n1 e 0 5000 A G\n");
    std::string fam;
    for (int s = 0; s < kSamples; ++s) {
        // Every thousandth sample takes the identifier of one 500 before it.
        fam += "f s";
        fam += std::to_string(s % 1000 == 999 ? s - 500 : s);
        fam += " 0 0 0 -9\n";
    }
    dir.write("w.fam", fam);
    dir.write("sel", "2 3\n");
    for (const std::string region : {"", "--region=1:1-1000 "}) {
        SCOPED_TRACE(region);
        auto stat = [&](const std::string& threads) {
            Reports r;
            const std::string pi = dir.file("pi" + threads);
            r.run = qtest::run_shell(kStat + " --threads=" + threads + " " + region +
                                     "--per-individual " + pi + " " + dir.file("sel") + " " +
                                     dir.file("w.bed"));
            if (qtest::exists(pi)) r.per_individual = qtest::read_file(pi);
            return r;
        };
        const Reports one = stat("1");
        ASSERT_EQ(one.run.status, 0) << one.run.err;
        EXPECT_NE(one.run.out.find("Error redondant subjects s499\n"), std::string::npos);
        expect_same(stat("4"), one);
    }
}

// The same odd calls written by bcftools as VCF, BGZF VCF and BCF.
class VcfBcf : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
        bcftools_ = bcftools;
        calls_ = generate(29, 19, 0xfeed, true);
        dir_.write("odd.vcf", vcf_text(calls_));
        dir_.write("odd.inp", genotype_text(calls_));
        dir_.write("sel", "1 4 5 11\n");
        for (const auto& [name, type] : inputs()) {
            if (type == "plain") continue;
            const qtest::RunResult r = qtest::run(
                bcftools_,
                {"view", "--no-version", type, "-o", dir_.file(name), dir_.file("odd.vcf")});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static std::vector<std::pair<std::string, std::string>> inputs() {
        return {
            {"odd.vcf", "plain"}, {"odd.vcf.gz", "-Oz"}, {"odd.bcf", "-Ob"}, {"odd.ubcf", "-Ou"}};
    }
    std::string bcftools_;
    Calls calls_;
    qtest::TempDir dir_;
};

TEST_F(VcfBcf, CountsAreThoseOfBcftoolsQuery) {
    // bcftools' own GT strings, counted: '.' one missing allele, a haploid call twice.
    const qtest::RunResult q =
        qtest::run(bcftools_, {"query", "-f", "[%GT\\t]\\n", dir_.file("odd.bcf")});
    ASSERT_EQ(q.status, 0) << q.err;
    std::vector<long> by_sample(calls_.samples.size(), 0), by_snp;
    std::istringstream lines(q.out);
    for (std::string line; std::getline(lines, line);) {
        long here = 0;
        std::size_t s = 0, start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1, ++s) {
            const std::string gt = line.substr(start, tab - start);
            const long alleles =
                1 + static_cast<long>(std::count_if(gt.begin(), gt.end(),
                                                    [](char c) { return c == '/' || c == '|'; }));
            long miss = static_cast<long>(std::count(gt.begin(), gt.end(), '.'));
            if (alleles == 1) miss *= 2;
            ASSERT_LT(s, by_sample.size());
            by_sample[s] += miss;
            here += miss;
        }
        ASSERT_EQ(s, by_sample.size());
        by_snp.push_back(here);
    }
    ASSERT_EQ(by_snp.size(), calls_.gt.size());
    for (const auto& [name, type] : inputs()) {
        SCOPED_TRACE(name);
        const Reports r = stat_of(dir_, dir_.file(name));
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        const auto ours = missing_by_sample(r.per_individual);
        for (std::size_t s = 0; s < calls_.samples.size(); ++s)
            EXPECT_EQ(ours.at(calls_.samples[s]), by_sample[s]) << calls_.samples[s];
        const auto snps = tsv(r.per_snp);
        ASSERT_EQ(snps.size(), by_snp.size());
        for (std::size_t i = 0; i < snps.size(); ++i) {
            EXPECT_EQ(std::stol(snps[i][2]), by_snp[i]) << "SNP " << i + 1;
            EXPECT_EQ(std::stol(snps[i][3]), static_cast<long>(2 * calls_.samples.size()));
        }
        // One counted warning per kind, in this order.
        std::istringstream err(r.run.err);
        std::vector<std::string> warned;
        for (std::string line; std::getline(err, line);) warned.push_back(line);
        ASSERT_EQ(warned.size(), 3u) << r.run.err;
        EXPECT_NE(warned[0].find("haploid calls count as its allele twice"), std::string::npos);
        EXPECT_NE(warned[1].find("calls have one allele missing of two"), std::string::npos);
        EXPECT_NE(warned[2].find("1 record has no GT field"), std::string::npos);
        EXPECT_NE(warned[2].find("(the first: rs4)"), std::string::npos);
    }
}

TEST_F(VcfBcf, StrictStopsAtTheFirstOddCallInFileOrder) {
    std::string first;
    for (const auto& [name, type] : inputs()) {
        SCOPED_TRACE(name);
        const qtest::RunResult r =
            qtest::run(kStat, {"--strict", dir_.file("sel"), dir_.file(name)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const std::size_t at = r.err.find("(the first: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        if (first.empty()) first = r.err.substr(at);
        EXPECT_EQ(r.err.substr(at), first);
    }
    // The first odd call of the data, in record then sample order.
    for (std::size_t v = 0, found = 0; v < calls_.gt.size() && found == 0; ++v)
        for (std::size_t s = 0; s < calls_.samples.size() && found == 0; ++s) {
            const std::string& g = calls_.gt[v][s];
            if (calls_.has_gt[v] && (g.size() == 1 || g == "./1" || g == "0/.")) {
                EXPECT_EQ(first, "(the first: sample " + calls_.samples[s] + " at rs" +
                                     std::to_string(v) + ")\n");
                found = 1;
            }
        }
}

TEST_F(VcfBcf, NamesAndRegionSelectAsNumbersOnTheCutFile) {
    // Streamed, without an index (-t), by bcftools as by us.
    const qtest::RunResult cut =
        qtest::run(bcftools_, {"view", "--no-version", "-t", "1:150-250", "-o",
                               dir_.file("cut.vcf"), dir_.file("odd.vcf")});
    ASSERT_EQ(cut.status, 0) << cut.err;
    std::vector<std::string> ids, cut_ids;
    for (std::size_t v = 0; v < calls_.gt.size(); ++v) {
        ids.push_back("rs" + std::to_string(v));
        if (100 + 10 * v >= 150 && 100 + 10 * v <= 250) cut_ids.push_back(ids.back());
    }
    for (const auto& [input, type] : inputs()) {
        SCOPED_TRACE(input);
        expect_names_and_region_as_numbers(dir_, calls_, dir_.file(input), ids,
                                           dir_.file("cut.vcf"), cut_ids);
    }
}

TEST_F(VcfBcf, EachRegionReadsWhatBcftoolsCutsInEveryFormat) {
    // Open-ended, before every record, and on a chromosome the header does not hold.
    dir_.write("first", "1\n");
    for (const char* region : {"1:150-250", "1:280-", "1:1-99", "1", "2:1-1000"}) {
        SCOPED_TRACE(region);
        const qtest::RunResult cut =
            qtest::run(bcftools_, {"view", "--no-version", "-t", region, "-o", dir_.file("cut.vcf"),
                                   dir_.file("odd.vcf")});
        ASSERT_EQ(cut.status, 0) << cut.err;
        const Reports expected = stat_of(dir_, dir_.file("cut.vcf"), {}, "first");
        for (const auto& [input, type] : inputs()) {
            SCOPED_TRACE(input);
            const Reports got = stat_of(dir_, dir_.file(input), {"--region", region}, "first");
            EXPECT_EQ(got.run.status, expected.run.status) << got.run.err;
            EXPECT_EQ(got.run.out, expected.run.out);
            EXPECT_EQ(got.per_individual, expected.per_individual);
            EXPECT_EQ(got.per_snp, expected.per_snp);
        }
    }
}

// Standard error with `file` named `as`, and with the line numbers after it dropped unless
// `keep_lines`: a reading through an index knows no line numbers.
std::string renamed(const std::string& err, const std::string& file, const std::string& as,
                    bool keep_lines = false) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = err.find(file + ":", at)) != std::string::npos;) {
        out += err.substr(at, hit - at) + as;
        at = hit + file.size();
        std::size_t digits = at + 1;
        while (digits < err.size() && std::isdigit(static_cast<unsigned char>(err[digits])))
            ++digits;
        if (!keep_lines && digits > at + 1 && digits < err.size() && err[digits] == ':')
            at = digits;
    }
    return out + err.substr(at);
}

TEST_F(VcfBcf, ARegionReadsTheSameThroughAnIndexAsStreamed) {
    // A deletion at 150 that reaches 169: an index gives it for a region from 155 on, which
    // does not take it. Chromosome 7 is in the header but has no record, 2 is in neither.
    std::string text = vcf_text(calls_);
    const std::string at150 = "\t150\trs5\tA\t";
    ASSERT_NE(text.find(at150), std::string::npos);
    text.replace(text.find(at150), at150.size(), "\t150\trs5\tACGTACGTACGTACGTACGT\t");
    text.insert(text.find("##FORMAT"), "##contig=<ID=7,length=1000>\n");
    dir_.write("del.vcf", text);
    struct Indexed {
        std::string name, type, index;
    };
    const std::vector<Indexed> files = {{"tbi.vcf.gz", "-Oz", "--tbi"},
                                        {"csi.vcf.gz", "-Oz", "--csi"},
                                        {"csi.bcf", "-Ob", "--csi"}};
    for (const Indexed& f : files) {
        for (const std::string& name : {f.name, "streamed-" + f.name}) {
            const qtest::RunResult r = qtest::run(
                bcftools_,
                {"view", "--no-version", f.type, "-o", dir_.file(name), dir_.file("del.vcf")});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const qtest::RunResult r = qtest::run(bcftools_, {"index", f.index, dir_.file(f.name)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    write_pairs_files(dir_, calls_);
    dir_.write("first", "1\n");
    dir_.write("four", "1 2 3 4\n");
    // Inside; from just past the deletion's start to a record's position; one record at
    // both edges; open-ended from the last record; before every record; the whole chromosome;
    // a chromosome of the header without records; one of no index.
    const char* const regions[] = {"1:150-250", "1:155-230", "1:100-100", "1:280-",
                                   "1:1-99",    "1",         "7:1-1000",  "2:1-1000"};
    for (const Indexed& f : files) {
        const std::string indexed = dir_.file(f.name), streamed = dir_.file("streamed-" + f.name);
        for (const char* region : regions) {
            SCOPED_TRACE(f.name + " " + region);
            const std::vector<std::string> args = {"--region", region};
            const Reports want = stat_of(dir_, streamed, args, "first");
            const Reports got = stat_of(dir_, indexed, args, "first");
            EXPECT_EQ(want.run.status, 0) << want.run.err;
            expect_same(got, want, false);
            EXPECT_EQ(got.run.err, renamed(want.run.err, streamed, indexed));
        }
        // The deletion is not taken, so SNP 1 of 1:155-230 is rs6 at 160, with or without index.
        for (const char* region : {"1:150-250", "1:155-230"}) {
            SCOPED_TRACE(f.name + " merged " + region);
            EXPECT_EQ(merged(dir_, "four", indexed, {"--region", region}),
                      merged(dir_, "four", streamed, {"--region", region}));
        }
    }
    // The index was read: its warnings name no line, those of the streamed file do.
    const Reports streamed = stat_of(dir_, dir_.file("streamed-tbi.vcf.gz"), {"--region", "1"});
    const Reports indexed = stat_of(dir_, dir_.file("tbi.vcf.gz"), {"--region", "1"});
    const std::string streamed_name = dir_.file("streamed-tbi.vcf.gz");
    const std::string indexed_name = dir_.file("tbi.vcf.gz");
    EXPECT_NE(renamed(streamed.run.err, streamed_name, streamed_name), streamed.run.err);
    EXPECT_EQ(renamed(indexed.run.err, indexed_name, indexed_name), indexed.run.err);
    EXPECT_NE(indexed.run.err, "");
    // The rs5 of 1:155-230 is nowhere: the deletion that starts before the region is out.
    dir_.write("rs5", "rs5 rs6\n");
    const Reports names = stat_of(dir_, dir_.file("tbi.vcf.gz"), {"--region", "1:155-230"}, "rs5");
    EXPECT_NE(names.run.err.find(
                  "1 name or region selects no SNP of the genotype input (the first: rs5)"),
              std::string::npos)
        << names.run.err;

    // Damaged records under a good index: one error naming the file, nothing written.
    for (const Indexed& f : files) {
        SCOPED_TRACE(f.name + " damaged");
        const std::string suffix = f.index == "--tbi" ? ".tbi" : ".csi";
        std::string bytes = qtest::read_file(dir_.file(f.name));
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        const std::string bad = "bad-" + f.name;
        dir_.write(bad, bytes);
        dir_.write(bad + suffix, qtest::read_file(dir_.file(f.name) + suffix));
        const Reports r = stat_of(dir_, dir_.file(bad), {"--region", "1"}, "first");
        EXPECT_EQ(r.run.status, 2);
        EXPECT_EQ(r.run.out, "");
        EXPECT_EQ(std::count(r.run.err.begin(), r.run.err.end(), '\n'), 1) << r.run.err;
        EXPECT_EQ(r.run.err.rfind("quelmarstat: " + dir_.file(bad) + ": ", 0), 0u) << r.run.err;
        // Found by htslib through the index, or by our own inflater reading ahead of the header.
        EXPECT_TRUE(r.run.err.find("damaged or cut short") != std::string::npos ||
                    r.run.err.find("corrupt compressed data") != std::string::npos)
            << r.run.err;
        EXPECT_EQ(r.per_individual, "");
        EXPECT_EQ(r.per_snp, "");
    }

    // An index older than its file may point anywhere in it: one warning, and the file streamed.
    for (const Indexed& f : files) {
        SCOPED_TRACE(f.name + " stale");
        const std::string index = dir_.file(f.name) + (f.index == "--tbi" ? ".tbi" : ".csi");
        const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old, 0), 0);
        const Reports got = stat_of(dir_, dir_.file(f.name), {"--region", "1:150-250"}, "first");
        const Reports want =
            stat_of(dir_, dir_.file("streamed-" + f.name), {"--region", "1:150-250"}, "first");
        expect_same(got, want, false);
        EXPECT_EQ(got.run.err, "quelmarstat: " + dir_.file(f.name) + ": the index " + index +
                                   " is older than the file, so the region is read by streaming "
                                   "the whole file\n" +
                                   renamed(want.run.err, dir_.file("streamed-" + f.name),
                                           dir_.file(f.name), true));
    }
}

// A region's lines are kept by the pass that counts them, for the passes after it, only up
// to a bound: a region of more (here about 5 MB of lines) is read through the index each time.
TEST_F(VcfBcf, ARegionTooLargeToKeepReadsAsStreamed) {
    const Calls calls = generate(70001, 18, 0x7e57, true);
    dir_.write("big.vcf", vcf_text(calls));
    ASSERT_GT(qtest::read_file(dir_.file("big.vcf")).size(), std::size_t{5} << 20);
    for (const std::string name : {"big.vcf.gz", "streamed-big.vcf.gz"}) {
        const qtest::RunResult r = qtest::run(bcftools_, {"view", "--no-version", "-Oz", "-o",
                                                          dir_.file(name), dir_.file("big.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const qtest::RunResult r = qtest::run(bcftools_, {"index", "--tbi", dir_.file("big.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    dir_.write("names", "rs3 rs17\n");
    for (const char* sel : {"sel", "names"}) {
        SCOPED_TRACE(sel);
        const std::vector<std::string> args = {"--region", "1", "--threads", "3"};
        const Reports want = stat_of(dir_, dir_.file("streamed-big.vcf.gz"), args, sel);
        const Reports got = stat_of(dir_, dir_.file("big.vcf.gz"), args, sel);
        EXPECT_EQ(want.run.status, 0) << want.run.err;
        expect_same(got, want, false);
        EXPECT_EQ(got.run.err,
                  renamed(want.run.err, dir_.file("streamed-big.vcf.gz"), dir_.file("big.vcf.gz")));
    }
}

TEST_F(VcfBcf, ReadsAsTheSameDataInTheGenotypeFormat) {
    for (const char* threads : {"1", "3"})
        for (const auto& [name, type] : inputs()) {
            SCOPED_TRACE(name + " on " + threads);
            expect_same(stat_of(dir_, dir_.file(name), {"--threads", threads}),
                        stat_of(dir_, dir_.file("odd.inp"), {"--threads", threads}), false);
        }
    // The same VCF with CRLF line ends.
    std::string crlf;
    for (const char c : vcf_text(calls_))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    dir_.write("crlf.vcf", crlf);
    expect_same(stat_of(dir_, dir_.file("crlf.vcf")), stat_of(dir_, dir_.file("odd.vcf")), false);
    write_pairs_files(dir_, calls_, 1, 3);
    const auto merged = [&](const std::string& input, const std::string& out) {
        const qtest::RunResult r = qtest::run(kMerge, {dir_.file("sel"), input, dir_.file("global"),
                                                       dir_.file("direct"), dir_.file(out)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out + qtest::read_file(dir_.file(out));
    };
    const std::string expected = merged(dir_.file("odd.inp"), "c0");
    int n = 0;
    for (const auto& [name, type] : inputs())
        EXPECT_EQ(merged(dir_.file(name), std::string(1, 'c').append(std::to_string(++n))),
                  expected)
            << name;
}

TEST(VcfWide, RecordsOfManySamplesReadAlikeOnOneAndSeveralThreads) {
    // Past 65,536 samples a record is parsed in pieces at once: the counts, the first of each
    // warning and the first bad call are those of one thread.
    qtest::TempDir dir;
    Calls calls = generate(70001, 4, 0x51de, true);
    calls.gt[2][69998] = "0/1/1";
    dir.write("sel", "2 3\n");
    dir.write("w.inp", genotype_text(calls));
    const std::string bad = vcf_text(calls);
    calls.gt[2][69998] = "0/1";
    dir.write("w.vcf", vcf_text(calls));
    dir.write("w.inp", genotype_text(calls));
    const Reports one = stat_of(dir, dir.file("w.vcf"), {"--threads", "1"});
    expect_same(one, stat_of(dir, dir.file("w.vcf"), {"--threads", "5"}));
    expect_same(one, stat_of(dir, dir.file("w.inp"), {"--threads", "1"}), false);
    EXPECT_NE(one.run.err.find("haploid calls"), std::string::npos) << one.run.err;
    dir.write("bad.vcf", bad);
    for (const char* threads : {"1", "5"}) {
        const Reports r = stat_of(dir, dir.file("bad.vcf"), {"--threads", threads});
        EXPECT_EQ(r.run.status, 2);
        EXPECT_EQ(r.run.err, "quelmarstat: " + dir.file("bad.vcf") +
                                 ":8: sample s69998 has a call of 3 alleles at rs2; only haploid "
                                 "and diploid calls are read\n");
    }
}

TEST(VcfPlink, CountsAreThoseOfPlinkMissing) {
    REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
    qtest::TempDir dir;
    const Calls calls = generate(41, 17, 0xabc, false);
    dir.write("a.vcf", vcf_text(calls));
    dir.write("sel", "3 4 8\n");
    const qtest::RunResult miss =
        qtest::run(plink, {"--vcf", dir.file("a.vcf"), "--missing", "--out", dir.file("m")});
    ASSERT_EQ(miss.status, 0) << miss.out;
    const Reports ours = stat_of(dir, dir.file("a.vcf"));
    ASSERT_EQ(ours.run.status, 0) << ours.run.err;
    const auto by_sample = missing_by_sample(ours.per_individual);
    const auto imiss = table(qtest::read_file(dir.file("m.imiss")));
    ASSERT_EQ(imiss.size(), calls.samples.size());
    for (const auto& row : imiss) EXPECT_EQ(by_sample.at(row[1]), 2 * std::stol(row[3])) << row[1];
    const auto lmiss = table(qtest::read_file(dir.file("m.lmiss")));
    const auto snps = tsv(ours.per_snp);
    ASSERT_EQ(snps.size(), lmiss.size());
    for (std::size_t i = 0; i < snps.size(); ++i) {
        EXPECT_EQ(std::stol(snps[i][2]), 2 * std::stol(lmiss[i][2])) << "SNP " << i + 1;
        EXPECT_EQ(std::stol(snps[i][3]), 2 * std::stol(lmiss[i][3])) << "SNP " << i + 1;
    }
}

// A published panel with its index as a Debian package ships it (r-bioc-variantannotation):
// exome calls of chromosome 22 for 22 HapMap samples, with missing calls and sites of three to
// five alleles. Whole and with a region read through its .tbi, the counts are those of bcftools
// (every record) and of PLINK 1.9 --missing (the biallelic ones, which it reads alone).
TEST(PublishedPanel, CountsAreThoseOfBcftoolsAndPlinkWholeAndThroughItsIndex) {
    const std::string panel =
        "/usr/lib/R/site-library/VariantAnnotation/extdata/hapmap_exome_chr22.vcf.gz";
    if (!qtest::exists(panel) || !qtest::exists(panel + ".tbi")) {
        if (qtest::in_ci()) FAIL() << panel << " not found; install r-bioc-variantannotation";
        GTEST_SKIP() << panel << " not found; install the Debian package r-bioc-variantannotation";
    }
    REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
    REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
    qtest::TempDir dir;
    for (const std::string region : {"", "22:20000000-40000000"}) {
        SCOPED_TRACE(region.empty() ? "whole" : region);
        std::vector<std::string> cut;
        if (!region.empty()) cut = {"-r", region};
        // Per record: whether it is biallelic, then the GT of each sample.
        std::vector<std::string> query = {"query", "-f", "%ALT[\\t%GT]\\n"};
        query.insert(query.end(), cut.begin(), cut.end());
        query.push_back(panel);
        const qtest::RunResult q = qtest::run(bcftools, query);
        ASSERT_EQ(q.status, 0) << q.err;
        std::vector<long> by_sample, by_snp;
        std::string biallelic;
        std::istringstream lines(q.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::size_t start = 0;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
                 start = tab + 1)
                f.push_back(line.substr(start, tab - start));
            f.push_back(line.substr(start));
            if (by_sample.empty()) by_sample.assign(f.size() - 1, 0);
            ASSERT_EQ(f.size(), by_sample.size() + 1);
            long here = 0;
            for (std::size_t s = 1; s < f.size(); ++s) {
                const long miss = static_cast<long>(std::count(f[s].begin(), f[s].end(), '.'));
                by_sample[s - 1] += miss;
                here += miss;
            }
            by_snp.push_back(here);
            if (f[0].find(',') == std::string::npos)
                biallelic += std::to_string(by_snp.size()) + " ";
        }
        ASSERT_GT(by_snp.size(), 100u);
        dir.write("biallelic", biallelic + "\n");
        std::vector<std::string> args;
        if (!region.empty()) args = {"--region", region};
        const Reports ours = stat_of(dir, panel, args, "biallelic");
        ASSERT_EQ(ours.run.status, 0) << ours.run.err;
        const auto rows = tsv(ours.per_individual);
        ASSERT_EQ(rows.size(), by_sample.size());
        const auto snps = tsv(ours.per_snp);
        ASSERT_EQ(snps.size(), by_snp.size());
        for (std::size_t i = 0; i < snps.size(); ++i)
            EXPECT_EQ(std::stol(snps[i][2]), by_snp[i]) << "SNP " << i + 1;

        std::vector<std::string> plink_args = {"--vcf",     panel,   "--biallelic-only", "strict",
                                               "--missing", "--out", dir.file("m")};
        if (!region.empty())
            for (const char* a : {"--chr", "22", "--from-bp", "20000000", "--to-bp", "40000000"})
                plink_args.push_back(a);
        const qtest::RunResult miss = qtest::run(plink, plink_args);
        ASSERT_EQ(miss.status, 0) << miss.out;
        const auto imiss = table(qtest::read_file(dir.file("m.imiss")));
        ASSERT_EQ(imiss.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], imiss[i][1]);
            EXPECT_EQ(std::stol(rows[i][1]) + std::stol(rows[i][4]), by_sample[i]) << rows[i][0];
            // The selection is the biallelic records: what PLINK reads.
            EXPECT_EQ(std::stol(rows[i][1]), 2 * std::stol(imiss[i][3])) << rows[i][0];
        }
        const auto lmiss = table(qtest::read_file(dir.file("m.lmiss")));
        std::istringstream numbers(biallelic);
        std::size_t k = 0;
        for (long n; numbers >> n; ++k) {
            ASSERT_LT(k, lmiss.size());
            const auto& snp = snps[static_cast<std::size_t>(n - 1)];
            EXPECT_EQ(std::stol(snp[2]), 2 * std::stol(lmiss[k][2])) << "SNP " << n;
            EXPECT_EQ(std::stol(snp[3]), 2 * std::stol(lmiss[k][3])) << "SNP " << n;
        }
        EXPECT_EQ(k, lmiss.size());
        // The averages: the local rate over the biallelic records, the total over every one.
        long local = 0, total = 0;
        for (const auto& row : imiss) local += 2 * std::stol(row[3]);
        for (long m : by_snp) total += m;
        char want[128];
        std::snprintf(
            want, sizeof want, "Local Missing Data rate: %.2f%%\n",
            100.0 * static_cast<double>(local) / static_cast<double>(2 * k * rows.size()));
        EXPECT_NE(ours.run.out.find(want), std::string::npos) << want << ours.run.out;
        std::snprintf(want, sizeof want, "Total Missing Data rate: %.2f%%\n",
                      100.0 * static_cast<double>(total) /
                          static_cast<double>(2 * snps.size() * rows.size()));
        EXPECT_NE(ours.run.out.find(want), std::string::npos) << want << ours.run.out;
    }
}

TEST_F(VcfBcf, DamagedFilesAreOneErrorNamingTheFile) {
    // Enough records that a cut falls inside them.
    const Calls big = generate(300, 200, 0x77, false);
    dir_.write("big.vcf", vcf_text(big));
    for (const char* type : {"-Oz", "-Ob", "-Ou"}) {
        const qtest::RunResult r =
            qtest::run(bcftools_, {"view", "--no-version", type, "-o",
                                   dir_.file(std::string("big") + type), dir_.file("big.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string gz = qtest::read_file(dir_.file("big-Oz"));
    const std::string bcf = qtest::read_file(dir_.file("big-Ob"));
    const std::string ubcf = qtest::read_file(dir_.file("big-Ou"));
    std::string flipped = bcf;
    for (std::size_t i = bcf.size() / 2; i < bcf.size() / 2 + 64; ++i)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    std::string header = vcf_text(calls_);
    header = header.substr(0, header.find("#CHROM"));
    struct Case {
        std::string name, content, reason;
    };
    const std::vector<Case> cases = {
        {"cut.vcf.gz", gz.substr(0, gz.size() / 2), "truncated"},
        {"cut.bcf", bcf.substr(0, bcf.size() / 2), "truncated compressed data"},
        {"cutlate.bcf", bcf.substr(0, bcf.size() - 100), "truncated compressed data"},
        {"flipped.bcf", flipped, "corrupt compressed data"},
        {"cut.ubcf", ubcf.substr(0, ubcf.size() - 1000), "damaged or cut short"},
        // A header that states far more text than the file holds: no allocation of it.
        {"header-past-the-file.bcf", std::string("BCF\2\2\xff\xff\xff\x7f", 9) + "##",
         "damaged or cut short"},
        {"nosamples.vcf",
         header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n1\t5\t.\tA\tG\t.\t.\t.\n",
         "no samples"},
        {"triploid.vcf",
         header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n1\t5\t.\tA\tG\t.\t."
                  "\t.\tGT\t0/1\t0/1/1\n",
         "sample b has a call of 3 alleles at 1:5"},
        {"hash.vcf",
         header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta#1\n1\t5\t.\tA\tG\t.\t."
                  "\t.\tGT\t0/1\n",
         "'a#1'"},
        {"short.vcf",
         header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n1\t5\trs9\tA\tG\t."
                  "\t.\t.\tGT\t0/1\n",
         "rs9 has 1 sample columns, not 2"},
        {"notgt.vcf",
         header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\n1\t5\trs9\tA\tG\t.\t."
                  "\t.\tGT\tx/1\n",
         "the GT of sample a at rs9 is not a genotype"},
    };
    // Each in a folder of its own, whose selection is in range.
    for (const Case& c : cases) {
        qtest::TempDir one;
        one.write("sel", "1\n");
        one.write(c.name, c.content);
        expect_refused(one, one.file(c.name), one.file(c.name), c.reason);
    }
    // A BCF's call of three alleles, with records after it being read ahead: the one error, on
    // one thread and on several.
    {
        qtest::TempDir one;
        one.write("sel", "1\n");
        one.write(
            "triploid.vcf",
            header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n" +
                "1\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/1/1\n1\t6\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n" +
                "1\t7\t.\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\n");
        const qtest::RunResult made =
            qtest::run(bcftools_, {"view", "--no-version", "-Ob", "-o", one.file("triploid.bcf"),
                                   one.file("triploid.vcf")});
        ASSERT_EQ(made.status, 0) << made.err;
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(threads);
            const Reports r = stat_of(one, one.file("triploid.bcf"), {"-@", threads});
            EXPECT_EQ(r.run.status, 2);
            EXPECT_EQ(r.run.err, "quelmarstat: " + one.file("triploid.bcf") +
                                     ": sample b has a call of 3 alleles at 1:5; only haploid "
                                     "and diploid calls are read\n");
        }
    }
    // The cut-down copy is written from these inputs too (its bytes: test_written_inputs).
    for (const char* input : {"odd.vcf", "odd.bcf"}) {
        const qtest::RunResult r = qtest::run(
            kStat, {"--direct-input", dir_.file("copy"), dir_.file("sel"), dir_.file(input)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(qtest::exists(dir_.file("copy")));
        ::unlink(dir_.file("copy").c_str());
    }
}

}  // namespace

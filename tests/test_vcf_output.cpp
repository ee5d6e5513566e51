// quelmarmerge --vcf-output: the pairs written, as a VCF, BGZF VCF or BCF read back by bcftools
// from VCF, BCF and .bed inputs made by bcftools and PLINK 1.9: the genotypes bcftools gives
// back are the combined file's pairs, each file is read without a warning, the index is
// usable, and nothing else that the run writes changes.
#include "test_util.hpp"
#include "vcf_output.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build defines this macro as the path of the program that the fixture's tests run.
const std::string kMerge = QUELMARMERGE_BIN;

// A SNP of the fixture as the VCF states it, and the characters the pairs write its alleles
// as, in allele order: bases for two different single bases, digits otherwise.
struct Snp {
    std::string chrom;
    int pos;
    std::string id, ref, alt;
    // The index of a character is the allele's number in the VCF, REF being 0, and the length is
    // the number of alleles. For rs1, 'G' is allele 1; for rs7, '3' is the T of "A,G,T".
    std::string letters;
};
// Tests pick rows by index, while the selection files count from one, so a row added in the middle
// shifts both. The rows cover a missing identifier (index 4), sites of three and four alleles (1
// and 6), a deletion (2) and an insertion (5), and are in position order within each chromosome,
// which an index needs.
const std::vector<Snp> kSnps = {
    {"1", 100, "rs1", "A", "G", "AG"},       {"1", 250, "rs2", "C", "T,G", "012"},
    {"1", 400, "rs3", "AT", "A", "01"},      {"1", 900, "rs4", "G", "T", "GT"},
    {"2", 50, ".", "G", "C", "GC"},          {"2", 90, "rs6", "T", "TTA", "01"},
    {"2", 300, "rs7", "C", "A,G,T", "0123"}, {"3", 10, "rs8", "A", "C", "AC"},
};

std::string sample_name(int s) {
    std::string name = "s";
    name += std::to_string(s);
    return name;
}

// The samples' calls: the first few miss most of their alleles, so the default rule leaves
// them out.
std::string vcf_text(int samples, std::uint64_t seed) {
    // The text depends only on the sample count and the seed. The seed must not be 0, since a
    // xorshift state of 0 stays 0 and each draw would then be the same.
    qtest::Rng rng{seed};
    std::string t =
        "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n##contig=<ID=2,length=50000>\n"
        "##contig=<ID=3,length=20000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < samples; ++s) {
        t += '\t';
        t += sample_name(s);
    }
    t += '\n';
    for (const Snp& snp : kSnps) {
        t += snp.chrom + "\t" + std::to_string(snp.pos) + "\t" + snp.id + "\t" + snp.ref + "\t" +
             snp.alt + "\t.\tPASS\t.\tGT";
        const std::size_t alleles = snp.letters.size();
        for (int s = 0; s < samples; ++s) {
            // Samples s0 to s3 miss a call about 80 times in 100, the others about 5. A missing
            // call uses one draw and a present one three, so a change here shifts all later
            // genotypes.
            if (rng.next() % 100 < (s < 4 ? 80u : 5u)) {
                t += "\t./.";
                continue;
            }
            t += '\t';
            // The two alleles are drawn independently and joined by '/', unphased. Phase in the
            // program's VCF can therefore come only from the pairs, not from a copy of the input's
            // genotypes.
            t += std::to_string(rng.next() % alleles);
            t += '/';
            t += std::to_string(rng.next() % alleles);
        }
        t += '\n';
    }
    return t;
}

// One run's pairs over `snps` (their letters), for the samples that `has` keeps.
std::string pairs_text(const std::vector<const Snp*>& snps, int samples, std::uint64_t seed,
                       int skip_every) {
    qtest::Rng rng{seed};
    std::string t;
    for (int s = 0; s < samples; ++s) {
        // With 7, the samples s6, s13, s20, s27 and s34 have no pair; with 5, s4, s9 and so on to
        // s39. A value of 1 would leave out everyone.
        if (s % skip_every == skip_every - 1) continue;  // no pair in this file
        t += "IND: #";
        t += sample_name(s);
        t += '\n';
        // Three candidates per individual with random probabilities, so the best one may stand on
        // any of the three lines and the program has to choose.
        for (int candidate = 0; candidate < 3; ++candidate) {
            // Each haplotype is followed by the separator, which makes the line "hap1 , hap2 ,
            // 0.xyz".
            for (int h = 0; h < 2; ++h) {
                for (const Snp* snp : snps) t += snp->letters[rng.next() % snp->letters.size()];
                t += " , ";
            }
            t += "0.";
            // The sum runs from 100 to 999, so there are three digits each time and the
            // probability lies between 0.100 and 0.999. Tests that need a pair better than all of
            // these use 0.9999.
            t += std::to_string(100 + rng.next() % 900);
            t += '\n';
        }
    }
    return t;
}

// The combined file's records: per identifier, its two haplotypes, probability and run.
struct Written {
    std::string first, second;
    double probability;
    // 'g' marks a pair of the global run; the comparison with the VCF takes any other letter as
    // the local one, 'l'.
    char run;
};
std::map<std::string, Written> combined_records(const std::string& text) {
    std::map<std::string, Written> out;
    std::istringstream in(text);
    std::string header, pair;
    // A record is two lines, a header with the identifier after '#' and the pair; an odd line at
    // the end is dropped.
    while (std::getline(in, header) && std::getline(in, pair)) {
        const std::string id = header.substr(header.find('#') + 1);
        // In "AG , AT , 0.5" followed by a tab, `a` is 2 and `b` is 7: the first haplotype is
        // characters 0 and 1, the second 5 and 6, and the probability runs from 10 to the tab. The
        // run's letter stands two places after the tab.
        const std::size_t a = pair.find(" , "), b = pair.find(" , ", a + 3);
        const std::size_t tab = pair.find('\t');
        out[id] = {pair.substr(0, a), pair.substr(a + 3, b - a - 3),
                   std::stod(pair.substr(b + 3, tab - b - 3)), pair[tab + 2]};
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at runs of blanks, so an empty field between two tabs disappears and shifts the ones
// after it. Callers that index the result rely on each field before theirs being filled.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// What bcftools reads in a written file must be the combined file's pairs: per selected SNP, per
// sample of the input in its order, "i|j" for a written pair, ".|." for an individual without
// one; its FORMAT fields the pair's run and probability.
void expect_pairs_read_back(const std::string& bcftools, const std::string& vcf,
                            const std::string& combined, const std::vector<std::string>& samples,
                            const std::vector<const Snp*>& selected) {
    const qtest::RunResult names = qtest::run(bcftools, {"query", "-l", vcf});
    // An ASSERT in a helper ends only the helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.err, "");
    EXPECT_EQ(lines_of(names.out), samples);
    // One row per SNP: the site's fields joined by colons, then a blank and GT:HS:PP for each
    // sample. No field holds a blank, so a row splits into one word more than there are samples,
    // and word s + 1 belongs to sample s.
    const qtest::RunResult gts =
        qtest::run(bcftools, {"query", "-f", "%CHROM:%POS:%ID:%REF:%ALT[ %GT:%HS:%PP]\n", vcf});
    ASSERT_EQ(gts.status, 0) << gts.err;
    EXPECT_EQ(gts.err, "");
    const std::map<std::string, Written> written = combined_records(combined);
    const std::vector<std::string> rows = lines_of(gts.out);
    // The loop below uses the row number both for the SNP and for the character within a
    // haplotype, so the rows must match the selected SNPs one to one.
    ASSERT_EQ(rows.size(), selected.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Snp& snp = *selected[k];
        const std::vector<std::string> w = words_of(rows[k]);
        ASSERT_EQ(w.size(), samples.size() + 1) << rows[k];
        EXPECT_EQ(w[0], snp.chrom + ":" + std::to_string(snp.pos) + ":" + snp.id + ":" + snp.ref +
                            ":" + snp.alt);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            const auto it = written.find(samples[s]);
            // Stands for a sample without a record in the combined file as well as for one whose
            // record has an empty haplotype.
            std::string expected = ".|.:.:.";
            if (it != written.end() && !it->second.first.empty()) {
                const Written& p = it->second;
                // Turns the pair's character back into an allele number: at rs1, whose letters are
                // "AG", a pair with G and then A gives "1|0". A character that is none of the
                // letters gives npos, a huge number that cannot match the file.
                expected = std::to_string(snp.letters.find(p.first[k])) + "|" +
                           std::to_string(snp.letters.find(p.second[k])) + ":" +
                           (p.run == 'g' ? "g" : "l") + ":";
                // The probability is compared as a number, since the two files may write it with
                // different digits. The file's own text is then put into `expected`, so that the
                // comparison of whole strings below tests the genotype and the run.
                const std::string pp = w[s + 1].substr(w[s + 1].rfind(':') + 1);
                EXPECT_NEAR(std::stod(pp), p.probability, 0.0005) << samples[s];
                expected += pp;
            }
            EXPECT_EQ(w[s + 1], expected) << samples[s] << " at " << snp.id;
        }
    }
}

// `bcftools view` and `bcftools stats` read the file whole without a word on standard error.
void expect_read_cleanly(const std::string& bcftools, const std::string& vcf) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"view", vcf}, {"stats", vcf}}) {
        const qtest::RunResult r = qtest::run(bcftools, args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << r.err;
        EXPECT_EQ(r.err, "") << args[0] << " " << vcf;
        // Guards against a reader that exits with 0 but found nothing to print.
        EXPECT_NE(r.out, "");
    }
}

// Each test gets a fresh folder with the same forty samples as VCF and BCF, a selection, and
// global and direct pairs. SetUp makes the inputs with bcftools itself, so the program under test
// is given files that another tool wrote.
class VcfOutput : public ::testing::Test {
protected:
    static constexpr int kSamples = 40;
    void SetUp() override {
        // The macro declares a local `bcftools` and returns from SetUp when the tool is missing;
        // skipping or failing here also keeps the test body from running. The path is copied to a
        // member for the tests.
        REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
        bcftools_ = bcftools;
        dir_.write("raw.vcf", vcf_text(kSamples, 0x7e57));
        // The second of each pair is the letter for bcftools' -O option: v for plain VCF, b for
        // compressed BCF.
        for (const auto& [name, type] : {std::pair{"in.vcf", "v"}, {"in.bcf", "b"}}) {
            const qtest::RunResult made = qtest::run(
                bcftools_,
                {"view", "--no-version", "-O", type, "-o", dir_.file(name), dir_.file("raw.vcf")});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        for (int s = 0; s < kSamples; ++s) samples_.push_back(sample_name(s));
        // Selected: a base SNP, the multi-allelic and indel ones, another chromosome's.
        sel_ = dir_.write("sel", "1 2 3 5 6 7 8\n");
        // Must agree with the selection just written: its numbers minus one. Number 4, rs4, is
        // left out, so the columns of the global and the direct pairs differ from there on.
        selected_ = {&kSnps[0], &kSnps[1], &kSnps[2], &kSnps[4], &kSnps[5], &kSnps[6], &kSnps[7]};
        std::vector<const Snp*> all;
        for (const Snp& s : kSnps) all.push_back(&s);
        // Every seventh sample has no global pair, every fifth no direct one; s34 neither.
        gp_ = dir_.write("global.txt", pairs_text(all, kSamples, 11, 7));
        // Direct pairs have one character per selected SNP, seven here, while the global pairs
        // above have one for each of the input's eight.
        dp_ = dir_.write("direct.txt", pairs_text(selected_, kSamples, 12, 5));
    }

    // One run; its outputs under `tag`.
    qtest::RunResult merge(const std::string& input, const std::vector<std::string>& options,
                           const std::string& out) const {
        // The options go first, then the files in the order the program takes them: selection,
        // input, global pairs, direct pairs, combined output.
        std::vector<std::string> args = options;
        args.insert(args.end(), {sel_, input, gp_, dp_, out});
        return qtest::run(kMerge, args);
    }

    // wide.bcf: `samples` samples, made by bcftools from vcf_text(samples, seed); returns every
    // SNP, for their global pairs.
    std::vector<const Snp*> write_wide_bcf(int samples, std::uint64_t seed) {
        dir_.write("wide.vcf", vcf_text(samples, seed));
        const qtest::RunResult made = qtest::run(
            bcftools_,
            {"view", "--no-version", "-Ob", "-o", dir_.file("wide.bcf"), dir_.file("wide.vcf")});
        // EXPECT, because an ASSERT returns without a value and so cannot stand in a function that
        // returns one.
        EXPECT_EQ(made.status, 0) << made.err;
        std::vector<const Snp*> all;
        for (const Snp& s : kSnps) all.push_back(&s);
        return all;
    }

    std::string bcftools_;
    qtest::TempDir dir_;
    std::vector<std::string> samples_;
    std::vector<const Snp*> selected_;
    std::string sel_, gp_, dp_;
};

TEST_F(VcfOutput, BcftoolsReadsBackTheCombinedPairsInEveryFormatRuleAndThreadCount) {
    for (const char* input : {"in.vcf", "in.bcf"}) {
        for (const std::vector<std::string>& rule : {std::vector<std::string>{}, {"-c", "0.5"}}) {
            // Holds the one-thread bytes by file name, anew for each input and rule. The run with
            // one thread must come first in the loop below, as the later run is compared with what
            // it stored.
            std::map<std::string, std::string> at_one_thread;
            for (const char* threads : {"1", "7"}) {
                const std::vector<std::string> common = {"-@", threads};
                std::vector<std::string> bare = common;
                bare.insert(bare.end(), rule.begin(), rule.end());
                // The same run without --vcf-output gives the reference: its files end in 0, those
                // of the runs with a VCF in 1.
                bare.insert(bare.end(), {"--decisions", dir_.file("d0"), "--haplotype-counts",
                                         dir_.file("h0")});
                const qtest::RunResult without = merge(dir_.file(input), bare, dir_.file("c0"));
                ASSERT_EQ(without.status, 0) << without.err;
                for (const char* name : {"out.vcf", "out.vcf.gz", "out.bcf"}) {
                    SCOPED_TRACE(std::string(input) + " " + (rule.empty() ? "default" : "-c") +
                                 " -@ " + threads + " " + name);
                    std::vector<std::string> options = common;
                    options.insert(options.end(), rule.begin(), rule.end());
                    options.insert(options.end(),
                                   {"--decisions", dir_.file("d1"), "--haplotype-counts",
                                    dir_.file("h1"), "--vcf-output", dir_.file(name)});
                    const qtest::RunResult with = merge(dir_.file(input), options, dir_.file("c1"));
                    ASSERT_EQ(with.status, 0) << with.err;
                    // The other outputs, standard output and the messages are the same.
                    EXPECT_EQ(with.out, without.out);
                    EXPECT_EQ(with.err, without.err);
                    for (const char* f : {"c", "d", "h"})
                        EXPECT_EQ(qtest::read_file(dir_.file(std::string(f) + "1")),
                                  qtest::read_file(dir_.file(std::string(f) + "0")))
                            << f;
                    const std::string combined = qtest::read_file(dir_.file("c1"));
                    expect_read_cleanly(bcftools_, dir_.file(name));
                    expect_pairs_read_back(bcftools_, dir_.file(name), combined, samples_,
                                           selected_);
                    // The file does not depend on the thread count, but for its command line.
                    std::string bytes = qtest::read_file(dir_.file(name));
                    // The command line names the thread count, so its line is emptied before the
                    // comparison. Only the plain text is compared byte by byte: in the other two
                    // formats that line lies inside compressed data, where it cannot simply be
                    // taken out. Their records are compared through bcftools below.
                    if (std::string(name) == "out.vcf") {
                        const std::size_t at = bytes.find("##quelmarmergeCommand=");
                        bytes.erase(at, bytes.find('\n', at) - at);
                    }
                    if (*threads == '1') {
                        at_one_thread[name] = bytes;
                    } else if (std::string(name) == "out.vcf") {
                        EXPECT_EQ(bytes, at_one_thread[name]);
                    }
                }
                // The three files hold the same records, as htslib formats them from the BCF.
                const std::string text = qtest::read_file(dir_.file("out.vcf"));
                // From the column line on, past the newline before it; the header lines above may
                // differ between the formats as bcftools prints them.
                const std::string records = text.substr(text.find("\n#CHROM") + 1);
                for (const char* name : {"out.vcf", "out.vcf.gz", "out.bcf"}) {
                    const qtest::RunResult view =
                        qtest::run(bcftools_, {"view", "--no-version", "-h", dir_.file(name)});
                    const qtest::RunResult body =
                        qtest::run(bcftools_, {"view", "--no-version", "-H", dir_.file(name)});
                    // -h prints the header alone and -H the records alone; the header's last line,
                    // the column names, is joined to the records to match `records`.
                    EXPECT_EQ(view.out.substr(view.out.rfind("#CHROM")) + body.out, records)
                        << name;
                }
            }
        }
    }
}

TEST_F(VcfOutput, TheHeaderDeclaresTheContigsFieldsSourceAndCommand) {
    const qtest::RunResult r =
        merge(dir_.file("in.bcf"), {"--vcf-output", dir_.file("o.vcf")}, dir_.file("c"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcf = qtest::read_file(dir_.file("o.vcf"));
    const std::string header = vcf.substr(0, vcf.find("\n#CHROM"));
    // Beginnings of lines, in the order in which the header must have them. Lines between them are
    // allowed. The FORMAT entries stop before the description, so its wording is free.
    const std::vector<std::string> want = {
        "##fileformat=VCFv4.2",
        "##contig=<ID=1,length=100000>",
        "##contig=<ID=2,length=50000>",
        "##contig=<ID=3,length=20000>",
        "##FORMAT=<ID=GT,Number=1,Type=String,",
        "##FORMAT=<ID=PP,Number=1,Type=Float,",
        "##FORMAT=<ID=HS,Number=1,Type=String,",
        "##FORMAT=<ID=LMR,Number=1,Type=Float,",
        "##FORMAT=<ID=RMR,Number=1,Type=Float,",
        "##source=quelmarmerge " QUELMAR_VERSION,
        "##quelmarmergeCommand=--vcf-output " + dir_.file("o.vcf") + " " + sel_ + " " +
            dir_.file("in.bcf") + " " + gp_ + " " + dp_ + " " + dir_.file("c"),
    };
    std::size_t at = 0;
    for (const std::string& line : want) {
        // Searching with the newline in front ties the match to the start of a line. The first
        // line of the file has no newline before it and is compared on its own.
        const std::size_t found = header.find("\n" + line, at == 0 ? 0 : at);
        if (line == want[0]) {
            EXPECT_EQ(header.substr(0, line.size()), line);
            continue;
        }
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << header;
        // The next search begins after this match, so a line that is present but too early counts
        // as missing.
        at = found + 1;
    }
    // The rates are the decisions table's, per individual.
    ASSERT_EQ(merge(dir_.file("in.bcf"), {"--decisions", dir_.file("d")}, dir_.file("c")).status,
              0);
    // The query prints one line per sample for each SNP in turn, so the first forty rows are the
    // first SNP's. Only these are compared with the decisions table.
    const qtest::RunResult plain =
        qtest::run(bcftools_, {"query", "-f", "[%SAMPLE %LMR %RMR\n]", dir_.file("o.vcf")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::map<std::string, std::vector<std::string>> decisions;
    // Keyed by the text before the first tab, the identifier. A heading row would only add a key
    // that is not looked up, whereas a sample without a row makes at() throw and the test fail.
    for (const std::string& row : lines_of(qtest::read_file(dir_.file("d"))))
        decisions[row.substr(0, row.find('\t'))] = words_of(row);
    const std::vector<std::string> rows = lines_of(plain.out);
    ASSERT_GE(rows.size(), samples_.size());
    for (std::size_t s = 0; s < samples_.size(); ++s) {
        const std::vector<std::string> w = words_of(rows[s]);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(w[1], decisions.at(w[0])[1]) << w[0];
        EXPECT_EQ(w[2], decisions.at(w[0])[2]) << w[0];
    }
}

// A VCF whose header declares no contig still gives a VCF that declares those of its records;
// with --region, the records are the selected SNPs of the region.
TEST_F(VcfOutput, ContigsOfRecordsAndSNPsOfTheRegion) {
    std::string raw = qtest::read_file(dir_.file("raw.vcf"));
    // Takes out one declaration with its newline per round, until none is left.
    for (std::size_t at; (at = raw.find("##contig=")) != std::string::npos;)
        raw.erase(at, raw.find('\n', at) + 1 - at);
    const std::string bare = dir_.write("no_contigs.vcf", raw);
    const qtest::RunResult r = merge(bare, {"--vcf-output", dir_.file("o.vcf")}, dir_.file("c"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcf = qtest::read_file(dir_.file("o.vcf"));
    EXPECT_NE(vcf.find("##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=3>\n"), std::string::npos)
        << vcf.substr(0, 600);
    expect_read_cleanly(bcftools_, dir_.file("o.vcf"));
    for (const char* input : {"in.vcf", "in.bcf"}) {
        SCOPED_TRACE(input);
        // The numbers count within the region, not the whole input: chromosome 2 has the SNPs at
        // indexes 4, 5 and 6, so "1 3" selects 4 and 6. The global pairs cover all three, the
        // direct ones just these two.
        const std::string sel = dir_.write("region.sel", "1 3\n");
        const std::string gp = dir_.write(
            "region_global.txt", pairs_text({&kSnps[4], &kSnps[5], &kSnps[6]}, kSamples, 41, 7));
        dir_.write("region_direct.txt", pairs_text({&kSnps[4], &kSnps[6]}, kSamples, 42, 5));
        const qtest::RunResult cut = qtest::run(
            kMerge, {"--region", "2", "--vcf-output", dir_.file("r.vcf"), sel, dir_.file(input), gp,
                     dir_.file("region_direct.txt"), dir_.file("rc")});
        ASSERT_EQ(cut.status, 0) << cut.err;
        const qtest::RunResult ids =
            qtest::run(bcftools_, {"query", "-f", "%ID\n", dir_.file("r.vcf")});
        // The first selected SNP has no identifier, hence the dot; rs6 lies in the region but is
        // not selected.
        EXPECT_EQ(ids.out, ".\nrs7\n");
        EXPECT_EQ(ids.err, "");
        expect_pairs_read_back(bcftools_, dir_.file("r.vcf"), qtest::read_file(dir_.file("rc")),
                               samples_, {&kSnps[4], &kSnps[6]});
    }
}

TEST_F(VcfOutput, TheIndexIsAcceptedAndUsable) {
    REQUIRE_TOOL(tabix, "tabix", "tabix", "QUELMAR_TABIX");
    for (const char* name : {"o.vcf.gz", "o.bcf"}) {
        SCOPED_TRACE(name);
        for (const char* threads : {"1", "7"}) {
            const qtest::RunResult r = merge(
                dir_.file("in.vcf"),
                {"-@", threads, "--vcf-output", dir_.file(name), "--write-index"}, dir_.file("c"));
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(qtest::exists(dir_.file(name) + ".csi"));
            // Chromosome 2 has records at 50, 90 and 300. The region from 60 to 400 must drop the
            // first, so a reader that ignored the region would give one identifier too many. -r
            // needs the index to jump there.
            const qtest::RunResult region =
                qtest::run(bcftools_, {"view", "-H", "-r", "2:60-400", dir_.file(name)});
            EXPECT_EQ(region.status, 0) << region.err;
            EXPECT_EQ(region.err, "");
            std::vector<std::string> ids;
            for (const std::string& record : lines_of(region.out))
                ids.push_back(words_of(record).at(2));
            EXPECT_EQ(ids, (std::vector<std::string>{"rs6", "rs7"}));
        }
        // The indexers of the field index the same file, on a copy.
        const std::string copy = dir_.file(std::string("copy.") + name);
        // The indexers write their index beside the file they are given, so working on a copy
        // keeps them off the index the program made.
        qtest::write_file(copy, qtest::read_file(dir_.file(name)));
        std::vector<std::vector<std::string>> indexers = {{bcftools_, "index", "-f", copy}};
        // tabix is given the VCF preset, which describes text lines, so it gets the compressed VCF
        // and not the BCF.
        if (std::string(name) == "o.vcf.gz") indexers.push_back({tabix, "-f", "-p", "vcf", copy});
        for (const auto& cmd : indexers) {
            const qtest::RunResult r =
                qtest::run(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
            EXPECT_EQ(r.status, 0) << cmd[1] << " " << r.err;
            EXPECT_EQ(r.err, "") << cmd[1];
        }
    }
}

TEST_F(VcfOutput, OnStandardOutputItIsTheVcfAlone) {
    const qtest::RunResult file =
        merge(dir_.file("in.vcf"), {"--vcf-output", dir_.file("o.vcf")}, dir_.file("c"));
    ASSERT_EQ(file.status, 0) << file.err;
    const qtest::RunResult piped =
        merge(dir_.file("in.vcf"), {"--vcf-output", "-"}, dir_.file("c2"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    std::string want = qtest::read_file(dir_.file("o.vcf"));
    // The two runs differ in their command line in two places, the VCF's name and the combined
    // file's name. Both are patched in the expected text, and the rest must match byte for byte,
    // which also shows that nothing else went to standard output.
    const std::string command = "##quelmarmergeCommand=--vcf-output ";
    want.replace(want.find(command) + command.size(), dir_.file("o.vcf").size(), "-");
    // The combined file is the last argument, so its name is followed by the newline, which tells
    // "/c" apart from other paths.
    const std::string c = "/c\n";
    want.replace(want.find(c), c.size(), "/c2\n");
    EXPECT_EQ(piped.out, want);
    EXPECT_EQ(qtest::read_file(dir_.file("c2")), qtest::read_file(dir_.file("c")));
}

// A VCF or BCF read from standard input (through the copy of the stream) describes its
// selected SNPs as the file by name does.
TEST_F(VcfOutput, FromStandardInputAsFromTheFileByName) {
    for (const char* input : {"in.vcf", "in.bcf"}) {
        SCOPED_TRACE(input);
        const qtest::RunResult file =
            merge(dir_.file(input), {"--vcf-output", dir_.file("o.vcf")}, dir_.file("c"));
        ASSERT_EQ(file.status, 0) << file.err;
        // A shell is needed for the redirection, because run() gives its program /dev/null as
        // standard input. The lone '-' takes the input's place among the arguments.
        const qtest::RunResult piped = qtest::run_shell(
            "'" + kMerge + "' --vcf-output '" + dir_.file("p.vcf") + "' '" + sel_ + "' - '" + gp_ +
            "' '" + dp_ + "' '" + dir_.file("c2") + "' < '" + dir_.file(input) + "'");
        ASSERT_EQ(piped.status, 0) << piped.err;
        std::string want = qtest::read_file(dir_.file("o.vcf"));
        // Turns the command line of the first run into that of the second: the VCF's name, the
        // input as '-', and the combined file's name. The blanks and the newline around the last
        // two keep them from matching inside a longer path.
        for (const auto& [from, to] :
             {std::pair{dir_.file("o.vcf"), dir_.file("p.vcf")},
              {std::string(" ") + dir_.file(input) + " ", std::string(" - ")},
              {dir_.file("c") + "\n", dir_.file("c2") + "\n"}}) {
            const std::size_t at = want.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            want.replace(at, from.size(), to);
        }
        EXPECT_EQ(qtest::read_file(dir_.file("p.vcf")), want);
        EXPECT_EQ(qtest::read_file(dir_.file("c2")), qtest::read_file(dir_.file("c")));
    }
}

// A .fam that names an individual twice: the first record counts, as everywhere, and the VCF
// has one column per identifier, so that bcftools (which refuses a name given twice) reads it.
TEST_F(VcfOutput, FromABedOneColumnPerIdentifierInFirstOrder) {
    REQUIRE_TOOL(plink, "plink1.9", "plink1.9", "QUELMAR_PLINK19");
    // PLINK 1 reads no site of more than two alleles: they are left out of the fileset.
    const qtest::RunResult made = qtest::run(
        plink, {"--vcf", dir_.file("raw.vcf"), "--biallelic-only", "strict", "--keep-allele-order",
                "--allow-extra-chr", "--make-bed", "--out", dir_.file("g")});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string fam = qtest::read_file(dir_.file("g.fam"));
    // A .fam line begins with the family and the individual identifier. The seventh record becomes
    // a second s3, so the fileset has forty records but only thirty-nine identifiers, and s6 is
    // gone from it.
    const std::string sixth = "s6 s6 ", again = "s6 s3 ";
    ASSERT_NE(fam.find(sixth), std::string::npos) << fam;
    fam.replace(fam.find(sixth), sixth.size(), again);
    qtest::write_file(dir_.file("g.fam"), fam);
    std::vector<const Snp*> biallelic;
    for (const Snp& s : kSnps)
        if (s.letters.size() == 2) biallelic.push_back(&s);
    // Without rs2 and rs7 the numbering is rs1, rs3, rs4, the unnamed SNP, rs6, rs8. The indexes
    // 0, 2, 3 and 4 are thus the numbers 1, 3, 4 and 5 of the selection file.
    std::vector<const Snp*> selected = {biallelic[0], biallelic[2], biallelic[3], biallelic[4]};
    const std::string sel = dir_.write("bed.sel", "1 3 4 5\n");
    // The pairs still include s6, which the fileset no longer names; the expected columns are
    // built without it, so these pairs must not reach the VCF.
    const std::string gp = dir_.write("bed.g", pairs_text(biallelic, kSamples, 21, 6));
    const std::string dp = dir_.write("bed.d", pairs_text(selected, kSamples, 22, 9));
    std::vector<std::string> samples;
    for (const std::string& s : samples_)
        if (s != "s6") samples.push_back(s);
    for (const std::vector<std::string>& rule : {std::vector<std::string>{}, {"-c", "0.5"}}) {
        for (const char* name : {"b.vcf", "b.vcf.gz", "b.bcf"}) {
            for (const char* threads : {"1", "7"}) {
                SCOPED_TRACE(std::string(name) + (rule.empty() ? " default" : " -c") + " -@ " +
                             threads);
                std::vector<std::string> args = {"-@", threads};
                args.insert(args.end(), rule.begin(), rule.end());
                args.insert(args.end(), {"--vcf-output", dir_.file(name), sel, dir_.file("g.bed"),
                                         gp, dp, dir_.file("bc")});
                const qtest::RunResult r = qtest::run(kMerge, args);
                ASSERT_EQ(r.status, 0) << r.err;
                // The repeated identifier is reported on standard output, yet the run succeeds
                // with status 0.
                EXPECT_EQ(r.out, "Error redondant subjects s3\n");
                expect_read_cleanly(bcftools_, dir_.file(name));
                expect_pairs_read_back(bcftools_, dir_.file(name),
                                       qtest::read_file(dir_.file("bc")), samples, selected);
            }
        }
    }
    // The contigs are the .bim's chromosomes, in order.
    const std::string vcf = qtest::read_file(dir_.file("b.vcf"));
    EXPECT_NE(vcf.find("##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=3>\n"), std::string::npos)
        << vcf.substr(0, 600);
}

// Many individuals: the columns are formatted and their genotypes written in pieces on the
// pool, which must give the bytes of one thread.
TEST_F(VcfOutput, ManyIndividualsAlikeOnOneAndSeveralThreads) {
    constexpr int kMany = 140000;
    const std::vector<const Snp*> all = write_wide_bcf(kMany, 0xface);
    const std::string gp = dir_.write("wide.g", pairs_text(all, kMany, 31, 97));
    const std::string dp = dir_.write("wide.d", pairs_text(selected_, kMany, 32, 89));
    std::string first;
    for (const char* threads : {"1", "7"}) {
        const qtest::RunResult r =
            qtest::run(kMerge, {"-@", threads, "--vcf-output", dir_.file("w.vcf.gz"), sel_,
                                dir_.file("wide.bcf"), gp, dp, dir_.file("wc")});
        ASSERT_EQ(r.status, 0) << r.err;
        // BGZF is a series of gzip members, which gzip joins into one text. Comparing the text
        // leaves out how the data were cut into blocks.
        std::string bytes = qtest::run_shell("gzip -dc " + dir_.file("w.vcf.gz")).out;
        const std::size_t at = bytes.find("##quelmarmergeCommand=");
        ASSERT_NE(at, std::string::npos);
        // Only the command line, which names the thread count, may differ between the runs.
        bytes.erase(at, bytes.find('\n', at) - at);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "the files differ";
    }
    std::vector<std::string> samples;
    for (int s = 0; s < kMany; ++s) samples.push_back(sample_name(s));
    expect_pairs_read_back(bcftools_, dir_.file("w.vcf.gz"), qtest::read_file(dir_.file("wc")),
                           samples, selected_);
    // Its index, of records over many blocks, is the one bcftools makes of the file, and finds
    // a region's records.
    const qtest::RunResult indexed =
        qtest::run(kMerge, {"-@", "7", "--vcf-output", dir_.file("w.vcf.gz"), "--write-index", sel_,
                            dir_.file("wide.bcf"), gp, dp, dir_.file("wc")});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    const std::string copy = dir_.write("copy.vcf.gz", qtest::read_file(dir_.file("w.vcf.gz")));
    const qtest::RunResult own = qtest::run(bcftools_, {"index", "-c", "-f", copy});
    ASSERT_EQ(own.status, 0) << own.err;
    // The index must be byte for byte the one that bcftools builds with -c, its CSI format, for a
    // file of the same content.
    EXPECT_TRUE(qtest::read_file(copy + ".csi") == qtest::read_file(dir_.file("w.vcf.gz.csi")));
    // The same records are asked for twice: with -r through the index, and below with a filter
    // that reads the whole file. A wrong offset in the index would make the two answers differ.
    // Two records are expected, those at 90 and 300.
    const qtest::RunResult region = qtest::run(
        bcftools_, {"query", "-r", "2:60-400", "-f", "%ID[ %GT]\n", dir_.file("w.vcf.gz")});
    EXPECT_EQ(region.status, 0) << region.err;
    EXPECT_EQ(region.err, "");
    const qtest::RunResult whole =
        qtest::run(bcftools_, {"query", "-i", "CHROM=\"2\" && POS>=60 && POS<=400", "-f",
                               "%ID[ %GT]\n", dir_.file("w.vcf.gz")});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(lines_of(region.out).size(), 2u);
    EXPECT_TRUE(region.out == whole.out) << "the region's records differ from the file's";
    const qtest::RunResult bcf =
        qtest::run(kMerge, {"-@", "7", "--vcf-output", dir_.file("w.bcf"), sel_,
                            dir_.file("wide.bcf"), gp, dp, dir_.file("wc")});
    ASSERT_EQ(bcf.status, 0) << bcf.err;
    expect_pairs_read_back(bcftools_, dir_.file("w.bcf"), qtest::read_file(dir_.file("wc")),
                           samples, selected_);
}

// A pair the VCF cannot hold, an input without positions or alleles, an index of a text file:
// each one clear error, exit status 2, and no output written or left behind.
TEST_F(VcfOutput, RefusalsWriteNothing) {
    // s1's global pairs, whichever is the best, have at rs1 a base that is none of its alleles.
    std::string bad = qtest::read_file(gp_);
    // Starts on the line after s1's header, whose nine characters include the newline, and goes
    // from line to line until the next individual. The first character of a line is the first
    // haplotype's allele at rs1, so each of the candidates gets the 'T' and none of them fits the
    // SNP.
    for (std::size_t at = bad.find("IND: #s1\n") + 9; bad.compare(at, 4, "IND:") != 0;
         at = bad.find('\n', at) + 1)
        bad[at] = 'T';
    const std::string bad_gp = dir_.write("bad_global.txt", bad);
    // s1's direct pair, chosen by its probability, is one SNP short.
    std::string short_dp = qtest::read_file(dp_);
    // The newline in the search text keeps s10 to s19 from matching. The whole block is replaced
    // by a single pair of six characters where seven SNPs are selected; its 0.9999 is above the
    // 0.999 that the generated pairs can reach and above the 0.9995 given to -c in its case.
    const std::size_t block = short_dp.find("IND: #s1\n");
    short_dp.replace(block, short_dp.find("IND:", block + 1) - block,
                     "IND: #s1\n012010 , 012010 , 0.9999\n");
    const std::string short_file = dir_.write("short_direct.txt", short_dp);
    // rs3 placed before rs1: the VCF is written, but no index holds its records.
    std::string unsorted_text = qtest::read_file(dir_.file("in.vcf"));
    const std::size_t rs3 = unsorted_text.find("\t400\trs3\t");
    ASSERT_NE(rs3, std::string::npos);
    // Replaces the tab and "400" by a tab and "50", so the positions on chromosome 1 read 100,
    // 250, 50, 900 and are no longer in order.
    unsorted_text.replace(rs3, 4, "\t50");
    const std::string unsorted = dir_.write("unsorted.vcf", unsorted_text);
    const std::string inp = dir_.write("g.inp",
                                       "2\n8\nm\np\nIND: #s1\n"
                                       "A C A G G T C A\nA C A G G T C A\n");
    const struct {
        std::string name;
        std::vector<std::string> args;
        // The expected end of standard error; what the program prints before it is not compared.
        std::string error;
    } cases[] = {
        {"a character of no allele",
         {"-c", "0", "--vcf-output", dir_.file("o.vcf.gz"), sel_, dir_.file("in.vcf"), bad_gp, dp_,
          dir_.file("out")},
         "quelmarmerge: " + bad_gp +
             ": the global pair of individual s1 has 'T' at rs1, which stands for none of its "
             "alleles (A, G)\n"},
        {"haplotypes of another length",
         {"-c", "0.9995", "--vcf-output", dir_.file("o.bcf"), sel_, dir_.file("in.bcf"), gp_,
          short_file, dir_.file("out")},
         "the direct pair of individual s1 has haplotypes of 6 and 6 alleles, not one per "
         "selected SNP (7), so the VCF output cannot hold it\n"},
        {"a genotype-format input",
         {"--vcf-output", dir_.file("o.vcf"), sel_, inp, gp_, dp_, dir_.file("out")},
         "quelmarmerge: --vcf-output: " + inp +
             " is in the genotype format, which gives no SNP positions or alleles for a VCF (a "
             "VCF, BCF or .bed input does)\n"},
        {"records out of order for an index",
         {"-@", "3", "--write-index", "--vcf-output", dir_.file("o.vcf.gz"), sel_, unsorted, gp_,
          dp_, dir_.file("out")},
         dir_.file("o.vcf.gz.csi") + ": the index cannot be built\n"},
        {"an index of VCF text",
         {"--write-index", "--vcf-output", dir_.file("o.vcf"), sel_, dir_.file("in.vcf"), gp_, dp_,
          dir_.file("out")},
         "quelmarmerge: --write-index: only a --vcf-output named .vcf.gz or .bcf is indexed\n"},
        {"an index without the VCF",
         {"--write-index", sel_, dir_.file("in.vcf"), gp_, dp_, dir_.file("out")},
         "quelmarmerge: --write-index: only a --vcf-output named .vcf.gz or .bcf is indexed\n"},
        {"no file name",
         {sel_, dir_.file("in.vcf"), gp_, dp_, dir_.file("out"), "--vcf-output"},
         "quelmarmerge: --vcf-output: missing the VCF's file name\n"},
        {"the index named for another output",
         {"--write-index", "--vcf-output", dir_.file("o.bcf"), "--decisions",
          dir_.file("o.bcf.csi"), sel_, dir_.file("in.vcf"), gp_, dp_, dir_.file("out")},
         dir_.file("o.bcf.csi") + ": named for two outputs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Listed anew for each case, so a file left by one case is charged to that case and not to
        // the next. The names asked for as outputs do not exist beforehand.
        const std::vector<std::string> before = qtest::list_dir(dir_.path());
        const qtest::RunResult r = qtest::run(kMerge, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Makes sure the subtraction on the next line cannot wrap around when the message is
        // shorter than expected.
        ASSERT_GE(r.err.size(), c.error.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
        EXPECT_EQ(qtest::list_dir(dir_.path()), before) << "nothing written or left behind";
    }
}

// With many individuals and threads the VCF is made while the other outputs are written; what
// fails is still told as when they were written one after the other: an output before the VCF
// first, the VCF's own failure when the others are whole, at every thread count.
TEST_F(VcfOutput, BesideTheOtherOutputsFailuresComeInTheirOrder) {
    // More than one piece of the combined file's records, and more than one buffer of its text.
    constexpr int kMany = 40000;
    const std::vector<const Snp*> all = write_wide_bcf(kMany, 0xbead);
    // s1's global pairs, which -c 0 chooses, have at rs1 a base that is none of its alleles.
    std::string bad = pairs_text(all, kMany, 41, 97);
    // As in the test above, each candidate line of s1 gets a 'T' as its first character, the
    // allele at rs1.
    for (std::size_t at = bad.find("IND: #s1\n") + 9; bad.compare(at, 4, "IND:") != 0;
         at = bad.find('\n', at) + 1)
        bad[at] = 'T';
    const std::string bad_gp = dir_.write("wide_bad.g", bad);
    // The same seed and arguments as for the bad file, so the two differ only in s1's pairs.
    const std::string gp = dir_.write("wide.g", pairs_text(all, kMany, 41, 97));
    const std::string dp = dir_.write("wide.d", pairs_text(selected_, kMany, 42, 89));
    const std::string vcf_error = "quelmarmerge: " + bad_gp +
                                  ": the global pair of individual s1 has 'T' at rs1, which "
                                  "stands for none of its alleles (A, G)\n";
    // /dev/full can be opened, but writing to it fails with ENOSPC, so the failure comes in the
    // middle of the work and not when the outputs are opened.
    const std::string full_error = "quelmarmerge: /dev/full: No space left on device\n";
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"the VCF's pair",
         {"--decisions", dir_.file("d.txt"), "--haplotype-counts", dir_.file("h.txt"), sel_,
          dir_.file("wide.bcf"), bad_gp, dp, dir_.file("out")},
         vcf_error},
        {"the combined file, then the VCF's pair",
         {sel_, dir_.file("wide.bcf"), bad_gp, dp, "/dev/full"},
         full_error},
        {"the decisions, then the VCF's pair",
         {"--decisions", "/dev/full", sel_, dir_.file("wide.bcf"), bad_gp, dp, dir_.file("out")},
         full_error},
        {"the combined file alone", {sel_, dir_.file("wide.bcf"), gp, dp, "/dev/full"}, full_error},
    };
    for (const auto& c : cases) {
        std::string at_one_thread;
        for (const char* threads : {"1", "7"}) {
            SCOPED_TRACE(c.name + " -@ " + threads);
            std::vector<std::string> args = {"-@", threads,        "-c",
                                             "0",  "--vcf-output", dir_.file("o.vcf.gz")};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const std::vector<std::string> before = qtest::list_dir(dir_.path());
            const qtest::RunResult r = qtest::run(kMerge, args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            // The pairs files' warnings, then the one failure.
            EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
            // Where another output fails first, the VCF's error must not be printed at all, even
            // if the thread making the VCF met it earlier.
            if (c.error != vcf_error) {
                EXPECT_EQ(r.err.find(vcf_error), std::string::npos) << r.err;
            }
            // The whole of standard error must match, warnings included, so the one-thread run has
            // to come first to give the reference.
            if (*threads == '1')
                at_one_thread = r.err;
            else
                EXPECT_EQ(r.err, at_one_thread);
            EXPECT_EQ(qtest::list_dir(dir_.path()), before) << "nothing written or left behind";
        }
    }
}

// The output guard holds for the VCF and its index as for every output.
TEST_F(VcfOutput, APairsFileIsNotReplacedWithoutForce) {
    // The first target is itself the guarded file. For the second, the pairs stand where its index
    // would go, and the VCF's own place holds an empty file, so the refusal has to name the index.
    for (const std::string& target : {dir_.file("keep.vcf"), dir_.file("keep.vcf.gz")}) {
        const bool index = target.ends_with(".gz");
        const std::string guarded = index ? target + ".csi" : target;
        if (index) qtest::write_file(target, "");
        qtest::write_file(guarded, qtest::read_file(gp_));
        std::vector<std::string> options = {"--vcf-output", target};
        if (index) options.push_back("--write-index");
        const qtest::RunResult refused = merge(dir_.file("in.vcf"), options, dir_.file("c"));
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(guarded + ": exists and looks like an inference program's "
                                             "pairs file"),
                  std::string::npos)
            << refused.err;
        // A refused run must leave the pairs as they were; the forced run below then replaces
        // them.
        EXPECT_EQ(qtest::read_file(guarded), qtest::read_file(gp_));
        options.insert(options.begin(), "--force");
        const qtest::RunResult forced = merge(dir_.file("in.vcf"), options, dir_.file("c"));
        EXPECT_EQ(forced.status, 0) << forced.err;
        expect_read_cleanly(bcftools_, target);
    }
}

}  // namespace

// The numbers of the sample columns are printf's "%.6g": at the bounds of each decade, where
// the last digit rounds up to the next one, and over the range that probabilities and rates
// take.
TEST(VcfNumbers, AsPrintfGeneral) {
    // Values where six digits round into the next decade or just fail to: 0.99999949999 prints as
    // 0.999999 and 0.99999950001 as 1, while 0.00999999951 becomes 0.01. The form changes too:
    // 1e-4 prints as 0.0001 but 1e-5 as 1e-05, and 1234567 as 1.23457e+06.
    std::vector<double> values = {0,
                                  1,
                                  0.5,
                                  0.1,
                                  0.01,
                                  0.001,
                                  1e-4,
                                  1e-5,
                                  9.9999949e-5,
                                  9.99995e-5,
                                  0.9999995,
                                  0.99999949999,
                                  0.99999950001,
                                  0.0999999,
                                  0.09999995,
                                  0.00999999951,
                                  0.123456789,
                                  2.5,
                                  1234567.0,
                                  -0.25,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min()};
    // A thousand neighbouring doubles on each side of a bound, where an error of one unit in the
    // last place would choose the wrong decade.
    for (const double bound : {1e-4, 1e-3, 1e-2, 0.1, 1.0}) {
        double up = bound, down = bound;
        for (int i = 0; i < 1000; ++i) {
            values.push_back(up);
            values.push_back(down);
            up = std::nextafter(up, 2.0);
            down = std::nextafter(down, 0.0);
        }
    }
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(unit(rng));
        values.push_back(unit(rng) * 1e-3);
        // Thousandths and millionths fit in six decimals and so print short once their trailing
        // zeros are dropped, unlike the uniform values above.
        values.push_back(static_cast<double>(rng() % 1001) / 1000.0);
        values.push_back(static_cast<double>(rng() % 1000001) / 1000000.0);
    }
    for (const double v : values) {
        char want[64];
        std::snprintf(want, sizeof want, "%.6g", v);
        std::string got;
        quelmar::append_vcf_number(got, v);
        ASSERT_EQ(got, want) << "%.17g of " << v;
    }
    // Kept apart from the loop because here the text is not printf's: a NaN is written as '.', the
    // missing value in VCF.
    std::string nan;
    quelmar::append_vcf_number(nan, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan, ".");
}

// The texts kept give each value's own text, whatever came before it into the same place: -0 and
// 0, NaNs of either sign, values a bit apart, and runs of few values as the rates take.
TEST(VcfNumbers, TheTextsKeptAreEachValuesOwn) {
    // 0 and -0 compare equal but print as "0" and "-0", and a NaN is not equal to itself, so a
    // kept text found by == would be wrong for the first and missed for the second. The repeats of
    // 0 and 0.1 come back after a close neighbour has been written.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  0.1,
                                  std::nextafter(0.1, 1.0),
                                  0.1,
                                  1e-5,
                                  1234567.0,
                                  -0.25,
                                  std::numeric_limits<double>::infinity()};
    std::mt19937_64 rng(78);
    for (int i = 0; i < 100000; ++i) {
        // Small sets of 11, 46 and 10001 values, which repeat often and so use the texts kept. The
        // last line of the loop takes any bit pattern, which brings in very large and very small
        // numbers and NaNs of many payloads.
        values.push_back(static_cast<double>(rng() % 11) / 10.0);
        values.push_back(static_cast<double>(rng() % 46) / 45.0);
        values.push_back(static_cast<double>(rng() % 10001) / 10000.0);
        values.push_back(std::bit_cast<double>(rng()));
    }
    std::string want, in_two, in_many;
    quelmar::VcfNumberTexts<2> two;  // nearly every value takes another's place
    quelmar::VcfNumberTexts<1024> many;
    for (const double v : values) {
        // The reference is written directly, with nothing kept; both tables receive the same
        // values in the same order.
        quelmar::append_vcf_number(want, v);
        two.append(in_two, v);
        many.append(in_many, v);
        // The blank marks where a value ends; without it "1" and "23" would look like "12" and
        // "3".
        want += ' ';
        in_two += ' ';
        in_many += ' ';
    }
    // Compared once at the end over all values, since a wrong text kept early shows in the joined
    // string as well.
    EXPECT_TRUE(in_two == want);
    EXPECT_TRUE(in_many == want);
}

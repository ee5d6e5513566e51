// Bad and extreme inputs for both programs, end to end and under a 512 MiB address-space
// limit: each row gives the inputs, the exit status, the whole standard output, a part of
// standard error, and for the combination tool the output file (or that an earlier output
// file is left byte for byte as it was).
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the two built programs on a table of inputs and compares what they leave behind. `rows()`
// builds the table, and the test writes a row's inputs into a fresh temporary directory, assembles
// the arguments, and repeats the run at three thread counts. Exit status and standard output are
// compared whole, standard error by a part and then against the single-thread run. The merge rows
// also compare the output file, which is filled with known text before a run so that a failure can
// be seen to leave it alone.
const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;

enum class Tool { stat, merge, merge_cutoff };  // merge_cutoff: -c 0.5

// One input: its content, or no file at all, or a directory in its place.
struct Input {
    // Text is the default, so a plain `{}` means an existing empty file, not an absent one; use
    // `kMissing` for no file.
    enum Kind { text, missing, directory } kind = text;
    std::string content;
};
Input T(std::string s) { return {Input::text, std::move(s)}; }
const Input kMissing{Input::missing, ""};
const Input kDirectory{Input::directory, ""};

const std::string kSel = "1 3\n";
// Individual 1 lacks one allele of SNP 2 and one of SNP 4; individual 2 lacks none. With SNPs 1
// and 3 selected, the gaps all fall on unselected SNPs.
const std::string kGeno =
    "2\n4\nmarkers\npositions\nPatient#1\nA ? G T\nA C G ?\nPatient#2\nA C G T\nA C G T\n";
// Global haplotypes hold an allele for each of the four SNPs, direct ones just for the two
// selected. Keeping SNPs 1 and 3, `ACGT , TGCA` is written as `AG , TC`.
const std::string kGlobal =
    "IND: Patient#1\nACGT , TGCA , 0.7\nIND: Patient#2\nAAAA , CCCC , 0.9\n";
const std::string kDirect = "IND: Patient#1\nAG , TC , 0.6\nIND: Patient#2\nAC , CA , 0.8\n";

// Selected SNPs have no gap, so the local rate is 0. Individual 1 lacks 2 of its 4 residual
// alleles and individual 2 none, which averages to (50 + 0) / 2 = 25%. Over all SNPs it is 2 of 8
// and 0 of 8, giving 12.5%.
const std::string kBaseReport =
    "Patients with complete information: 50.00%\nLocal Missing Data rate: 0.00%\n"
    "Residual Missing Data rate: 25.00%\nTotal Missing Data rate: 12.50%\n\n"
    "Suggesting method: Global method\n";
// No SNP selected: every local rate is 0/0, and all four SNPs are residual.
const std::string kNoSelectionReport =
    "Patients with complete information: 0.00%\nLocal Missing Data rate: -nan%\n"
    "Residual Missing Data rate: 12.50%\nTotal Missing Data rate: -nan%\n\n"
    "Suggesting method: Combination method\n";
// What a cutoff merge writes when the global file yields no pair: both direct pairs, 0.6 and 0.8,
// pass 0.5 and carry the `(l)` mark.
const std::string kDirectOnlyCutoff =
    "IND: Patient#1\nAG , TC , 0.600\t(l)\nIND: Patient#2\nAC , CA , 0.800\t(l)\n";

// A byte string literal whole, NUL bytes included.
template <std::size_t N>
std::string B(const char (&s)[N]) {
    // The array length counts the terminating NUL, hence N - 1. Building a string from the bare
    // literal would stop at the first embedded NUL and lose the bytes after it.
    return std::string(s, N - 1);
}

std::string big(std::size_t n, const std::string& unit) {
    std::string s;
    // Reserves the exact final size, so a 40 MB line is built without repeated regrowth.
    s.reserve(n * unit.size());
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// `R` fills this by position, so a new or moved field must be matched in its `push_back`. Rows for
// the statistics tool leave `global` and `direct` as `{}`.
struct Row {
    std::string name;
    Tool tool;
    Input sel, geno, global, direct;
    int status;
    std::string out;                     // whole standard output
    std::string err_has;                 // a part of standard error; empty: none at all
    std::optional<std::string> written;  // the output file after a successful merge
};

std::vector<Row> rows() {
    const std::string long_id(5000, 'x');
    // Mixes bytes that are not valid UTF-8, a two-byte UTF-8 letter, a space and a control byte;
    // the identifier must come out byte for byte.
    const std::string high_id = "\xe9\xff\x80\xc3\xa9 \x01";
    // A complete dataset of one individual and four SNPs with nothing missing, so both TxMD values
    // are 0.00 and the higher probability decides.
    auto one = [](const std::string& id) {
        return "1\n4\nm\np\nPatient#" + id + "\nA C G T\nA C G T\n";
    };
    auto pair_of = [](const std::string& id, const std::string& pair) {
        return "IND: Patient#" + id + "\n" + pair + "\n";
    };
    // The literal is split after `\x7f` because a hex escape takes every hex digit that follows,
    // and the E of ELF is one. The bytes hold no newline, yet the expected error is about the
    // first count, so that count is checked before the second line is found absent.
    const std::string garbage_counts =
        B("\x7f"
          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0");
    const std::string nul_sel = B("1\0 3\n");
    const std::string nul_geno =
        B("2\n4\nm\np\nPatient#1\0z\nA ? G T\nA C G ?\nPatient#2\nA C G T\nA C G T\n");
    const std::string nul_global = B("IND: Patient#1\nAC\0GT , TGCA , 0.7\0junk\n");
    // Individual 1 has two infinite probabilities, since 1e999 overflows to inf. The expected `GG`
    // shows that the earlier of equal pairs is kept. Individual 2 has a nan and a 0.4, which lies
    // below the 0.5 cutoff.
    const std::string odd_probs =
        "IND: Patient#1\nAAAA , AAAA , nan\nCCCC , CCCC , -1\nGGGG , GGGG , 1e999\n"
        "TTTT , TTTT , inf\nIND: Patient#2\nACGT , ACGT , -nan\nTGCA , TGCA , 0.4\n";
    const std::string odd_direct = "IND: Patient#1\nAC , CA , inf\nIND: Patient#2\nAG , GA , nan\n";

    std::vector<Row> v;
    // `written` can be left out for failing rows and for the statistics tool. A merge row expected
    // to succeed must give it, or its output file is not compared.
    auto R = [&v](std::string name, Tool tool, Input sel, Input geno, Input global, Input direct,
                  int status, std::string out, std::string err_has,
                  std::optional<std::string> written = std::nullopt) {
        v.push_back({std::move(name), tool, std::move(sel), std::move(geno), std::move(global),
                     std::move(direct), status, std::move(out), std::move(err_has),
                     std::move(written)});
    };
    // Files that cannot be read.
    R("missing selection", Tool::stat, kMissing, T(kGeno), {}, {}, 2, "", "sel: No such file");
    R("missing genotypes", Tool::merge, T(kSel), kMissing, T(kGlobal), T(kDirect), 2, "",
      "geno: No such file");
    R("missing global pairs", Tool::merge_cutoff, T(kSel), T(kGeno), kMissing, T(kDirect), 2, "",
      "global: No such file");
    R("directory as genotypes", Tool::stat, T(kSel), kDirectory, {}, {}, 2, "",
      "geno: Is a directory");
    R("directory as selection", Tool::merge, kDirectory, T(kGeno), T(kGlobal), T(kDirect), 2, "",
      "sel: Is a directory");
    R("directory as direct pairs", Tool::merge, T(kSel), T(kGeno), T(kGlobal), kDirectory, 2, "",
      "direct: Is a directory");
    // Genotype files without their two counts.
    R("empty genotypes", Tool::stat, T(kSel), T(""), {}, {}, 2, "", "fewer than two lines");
    R("empty genotypes, merge", Tool::merge, T(kSel), T(""), T(kGlobal), T(kDirect), 2, "",
      "fewer than two lines");
    R("genotypes of one line", Tool::stat, T(kSel), T("2\n"), {}, {}, 2, "",
      "fewer than two lines");
    R("words for the individuals", Tool::stat, T(kSel), T("two\n4\n"), {}, {}, 2, "",
      "geno:1: expected the number of individuals");
    R("words for the SNPs", Tool::merge, T(kSel), T("2\nfour\n"), T(kGlobal), T(kDirect), 2, "",
      "geno:2: expected the number of SNPs");
    R("count past int", Tool::stat, T(kSel), T("99999999999\n4\n"), {}, {}, 2, "",
      "geno:1: the number of individuals is too large");
    // A lone CR does not end a line here, so the two counts sit on one line. In the selection
    // file, further down, CR merely separates tokens and the same bytes are accepted.
    R("CR-only genotypes are one line", Tool::stat, T(kSel), T("2\r4\rm\rp\rPatient#1\rA ? G T\r"),
      {}, {}, 2, "", "fewer than two lines");
    R("binary genotypes", Tool::stat, T(kSel), T(garbage_counts), {}, {}, 2, "",
      "geno:1: expected the number of individuals");
    R("binary genotypes, merge", Tool::merge_cutoff, T(kSel), T(garbage_counts), T(kGlobal),
      T(kDirect), 2, "", "geno:1: expected the number of individuals");
    // Strange but readable inputs.
    R("the base case", Tool::stat, T(kSel), T(kGeno), {}, {}, 0, kBaseReport, "");
    R("empty selection", Tool::stat, T(""), T(kGeno), {}, {}, 0, kNoSelectionReport,
      "sel: the selection is empty, so the local and total averages are not numbers");
    R("binary selection", Tool::stat, T("\x01\x02\xff\xfe\x80"), T(kGeno), {}, {}, 0,
      "SNPs 0 out of range\n" + kNoSelectionReport,
      "sel:1: 1 selection token is not a plain positive integer");
    R("CR-only selection", Tool::stat, T("1\r3\r"), T(kGeno), {}, {}, 0, kBaseReport, "");
    // The token with the NUL is warned about but still selects SNP 1: with SNP 3 alone, the
    // residual rate would be (2/6 + 0) / 2 = 16.67% instead of 25%.
    R("NUL bytes in the selection and an identifier", Tool::stat, T(nul_sel), T(nul_geno), {}, {},
      0, kBaseReport, "sel:1: 1 selection token is not a plain positive integer");
    // Even one byte per declared SNP would take 2 GB, far past the memory limit, so success shows
    // that storage does not follow the declared count. The expected width, 2 × 2000000000 - 1 =
    // 3999999999, also does not fit a 32-bit signed integer.
    R("2,000,000,000 SNPs declared, short lines", Tool::stat, T(kSel),
      T("2\n2000000000\nm\np\nPatient#1\nA ? G T\nA C G ?\nPatient#2\nA C G T\nA C G T\n"), {}, {},
      0,
      "Patients with complete information: 50.00%\nLocal Missing Data rate: 0.00%\n"
      "Residual Missing Data rate: 0.00%\nTotal Missing Data rate: 0.00%\n\n"
      "Suggesting method: Global method\n",
      "geno:6: 4 genotype lines do not have the columns that the declared SNPs take (the first "
      "has 7 where 2000000000 SNPs take 3999999999)");
    // Twenty million `? ` units end in a space, making the line one column wider than 39999999.
    // The second line holds a single allele, and its absent columns do not count as missing: 2 of
    // 4 selected alleles are, hence 50%.
    R("a genotype line of 40 MB", Tool::stat, T(kSel),
      T("1\n20000000\nm\np\nPatient#1\n" + big(20000000, "? ") + "\nA\n"), {}, {}, 0,
      "Patients with complete information: 0.00%\nLocal Missing Data rate: 50.00%\n"
      "Residual Missing Data rate: 50.00%\nTotal Missing Data rate: 50.00%\n\n"
      "Suggesting method: Global method\n",
      "geno:6: 2 genotype lines do not have the columns that the declared SNPs take (the first "
      "has 40000000 where 20000000 SNPs take 39999999)");
    // With no pair on either side, an individual still gets a line with empty haplotypes and
    // probability 0. Individual 1 goes to `(l)`, whose missing rate is lower (0.00 against 0.50);
    // the tie for individual 2 goes to `(g)`.
    R("empty pairs files", Tool::merge, T(kSel), T(kGeno), T(""), T(""), 0, "",
      "direct: no header line (a line holding \"IND\"): no pair is read from this file",
      "IND: Patient#1\n ,  , 0.000\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\n"
      "IND: Patient#2\n ,  , 0.000\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\n");
    R("a pair line of 80 MB", Tool::merge_cutoff, T(kSel), T(kGeno),
      T("IND: Patient#1\n" + std::string(40000000, 'A') + " , " + std::string(40000000, 'C') +
        " , 0.9\nIND: Patient#2\nAAAA , CCCC , 0.9\n"),
      T(kDirect), 0, "",
      "global:2: 1 pair line has haplotypes of 40000000 alleles where the SNP count is 4 (this "
      "file may belong to another dataset)",
      "IND: Patient#1\nAA , CC , 0.900\t(g)\nIND: Patient#2\nAA , CC , 0.900\t(g)\n");
    // The NUL counts as an allele: `AC\0GT` has five, and its third is the NUL, so SNPs 1 and 3
    // give `A\0`. The probability is read as 0.7 despite the bytes after its own NUL.
    R("NUL bytes in a pair line", Tool::merge_cutoff, T(kSel), T(kGeno), T(nul_global), T(kDirect),
      0, "", "global:2: 1 pair line has haplotypes of 5 alleles where the SNP count is 4",
      B("IND: Patient#1\nA\0 , TC , 0.700\t(g)\nIND: Patient#2\nAC , CA , 0.800\t(l)\n"));
    R("CR-only global pairs are one header line", Tool::merge_cutoff, T(kSel), T(kGeno),
      T("IND: Patient#1\rACGT , TGCA , 0.7\rIND: Patient#2\rAAAA , CCCC , 0.9\r"), T(kDirect), 0,
      "", "global: 2 individuals of the genotype file have no pair in this file (the first: 1)",
      kDirectOnlyCutoff);
    R("CRLF pairs", Tool::merge_cutoff, T(kSel), T(kGeno),
      T("IND: Patient#1\r\nACGT , TGCA , 0.4\r\nIND: Patient#2\r\nAAAA , CCCC , 0.9\r\n"),
      T(kDirect), 0, "", "",
      "IND: Patient#1\nAG , TC , 0.600\t(l)\nIND: Patient#2\nAA , CC , 0.900\t(g)\n");
    R("binary global pairs", Tool::merge_cutoff, T(kSel), T(kGeno),
      T(B("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff")), T(kDirect), 0, "",
      "global: no header line (a line holding \"IND\"): no pair is read from this file",
      kDirectOnlyCutoff);
    // Both files offer inf for individual 1, and the tie goes to `(g)`. Individual 2 has 0.4 and
    // nan, neither of which reaches the cutoff, so no line is written for it.
    R("nan, inf, -1 and 1e999 probabilities, cutoff", Tool::merge_cutoff, T(kSel), T(kGeno),
      T(odd_probs), T(odd_direct), 0, "",
      "global:3: 3 pair lines have a probability outside 0 to 1 (the first: '-1')",
      "IND: Patient#1\nGG , GG , inf\t(g)\n");
    // Same inputs without a cutoff. Individual 1 now goes to `(l)`, whose missing rate is lower,
    // and individual 2 keeps its 0.4 because no threshold applies.
    R("nan, inf, -1 and 1e999 probabilities, rates", Tool::merge, T(kSel), T(kGeno), T(odd_probs),
      T(odd_direct), 0, "",
      "global:2: 2 pair lines have a probability that is not a number and never counts (the "
      "first: 'nan')",
      "IND: Patient#1\nAC , CA , inf\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\n"
      "IND: Patient#2\nTC , TC , 0.400\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\n");
    R("an identifier of 5000 bytes", Tool::merge, T(kSel), T(one(long_id)),
      T(pair_of(long_id, "ACGT , TGCA , 0.7")), T(pair_of(long_id, "AG , TC , 0.6")), 0, "", "",
      "IND: Patient#" + long_id +
          "\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\n");
    R("an identifier of bytes above 127", Tool::merge_cutoff, T(kSel), T(one(high_id)),
      T(pair_of(high_id, "ACGT , TGCA , 0.7")), T(pair_of(high_id, "AG , TC , 0.6")), 0, "", "",
      "IND: Patient#" + high_id + "\nAG , TC , 0.700\t(g)\n");
    return v;
}

}  // namespace

TEST(BadInputs, EachRowFailsCleanlyOrReadsAsItShould) {
    const std::string earlier = "an earlier run\n";
    int n = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        ++n;
        qtest::TempDir dir;
        const std::string names[] = {"sel", "geno", "global", "direct"};
        const Input* inputs[] = {&row.sel, &row.geno, &row.global, &row.direct};
        std::vector<std::string> args;
        for (int i = 0; i < 4; ++i) {
            const std::string path = dir.file(names[i]);
            if (inputs[i]->kind == Input::text) qtest::write_file(path, inputs[i]->content);
            if (inputs[i]->kind == Input::directory) {
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            }
            // Leaves before the path is added, so the statistics tool gets two arguments. The
            // third input has been created by then as an empty file, which is harmless because the
            // listing is taken later.
            if (row.tool == Tool::stat && i >= 2) break;
            args.push_back(path);
        }
        const std::string out = dir.file("combined.txt");
        if (row.tool != Tool::stat) {
            args.push_back(out);
            // The option goes in front of the positional paths, whose order is selection,
            // genotypes, global, direct, output.
            if (row.tool == Tool::merge_cutoff) args.insert(args.begin(), {"-c", "0.5"});
        }
        // Every row at 1, 2 and 7 threads: the same outcome, standard error byte for byte.
        std::string err_at_one;
        // The single-thread run must stay first, since it sets the text that the other runs are
        // compared with.
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            // Rewritten for each thread count, because a successful run replaces it. It also has
            // to exist before the listing below, or a successful merge would count as adding a
            // file.
            if (row.tool != Tool::stat) qtest::write_file(out, earlier);
            std::vector<std::string> threaded = args;
            threaded.insert(threaded.begin(), "--threads=" + std::to_string(threads));
            const auto before = qtest::list_dir(dir.path());
            // The limit is 512 × 2^20 bytes and applies to the program being run.
            const auto r = qtest::run(
                row.tool == Tool::stat ? kStat : kMerge, threaded,
                {.memory_limit = std::size_t{512} << 20, .unprivileged = false, .in_child = {}});
            EXPECT_EQ(r.status, row.status) << r.err;
            EXPECT_EQ(r.out, row.out);
            // An empty `err_has` is a strict demand for silence, so a row that expects a warning
            // has to quote part of it.
            if (row.err_has.empty())
                EXPECT_EQ(r.err, "");
            else
                EXPECT_NE(r.err.find(row.err_has), std::string::npos) << r.err;
            if (threads == 1)
                err_at_one = r.err;
            else
                EXPECT_EQ(r.err, err_at_one);
            if (row.tool != Tool::stat && row.status != 0) {
                EXPECT_EQ(qtest::read_file(out), earlier) << "an earlier output is kept";
            } else if (row.tool != Tool::stat && row.written) {
                EXPECT_EQ(qtest::read_file(out), *row.written);
            }
            // Compares names, not contents, and so catches a temporary file left by either a
            // failed or a successful run.
            EXPECT_EQ(qtest::list_dir(dir.path()), before) << "no file is added or left behind";
        }
    }
    std::cout << n << " rows\n";
}

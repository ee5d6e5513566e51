// One row per warning: the input that raises it, the exact line on standard error, the standard
// output and output file exactly as the tools gave them before they warned (taken from that
// version), and under --strict: exit status 2, the first warning as the error, the output file
// untouched and no report.
#include "file_chunks.hpp"
#include "genotype_file.hpp"
#include "line_reader.hpp"
#include "pairs_file.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// QUELMARSTAT_BIN and QUELMARMERGE_BIN are macros that the build has to define as strings. They
// reach qtest::run unchanged as the program to execute, so this test does not build without them.
const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;

// Selects three things in the test below: the binary to run, the program name that opens a
// message, and the file arguments. A stat run takes sel and geno; a merge run takes sel, geno, gp,
// dp and the output file.
enum class Tool { stat, merge };

// The base inputs; each row replaces some of them.
const std::map<std::string, std::string> kBase = {
    {"sel", "1 3\n"},
    {"geno",
     "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ? G T\nA C G ?\nPatient#C\nA C ? T\n"
     "A C G T\n"},
    {"gp",
     "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 0.6\nIND: Patient#C\nGGGG , "
     "TTTT , 0.9\n"},
    {"dp",
     "IND: Patient#A\nAG , TC , 0.8\nIND: Patient#B\nAA , CC , 0.5\nIND: Patient#C\nGG , TT , "
     "0.95\n"},
};

// One case of the table: what to run, on which inputs, and the exact text expected back. The
// fields are filled by position in rows(), so reordering them or inserting one in the middle
// shifts the rows; a new field belongs at the end with a default, as `strict` has, so that rows
// may leave it out.
struct Row {
    // Shown by SCOPED_TRACE when an expectation fails, which makes it the way to find the failing
    // row; keep it distinct.
    std::string name;
    Tool tool;
    // Passed after the thread option and before --strict and the file names. No shell splits the
    // words, so an option and its value are two elements: "-c", "2".
    std::vector<std::string> options;
    // File name to whole content. An entry replaces the base file of that name entirely and the
    // others stay as they are: {"sel", "1 3 9\n"} changes the selection and keeps the base geno,
    // gp and dp. Left empty when the options alone raise the warning.
    std::map<std::string, std::string> inputs;
    // The warning's line after "PROGRAM: " and the folder; "STRICT " first: silent (its
    // message is on standard output, as scripts expect) and an error only under --strict.
    std::string warning;
    // Compared byte for byte with a run that is not strict, so blank lines, rounding and even the
    // sign in "-nan%" count. It is empty for merge rows, whose result goes to the output file.
    std::string out;                    // standard output before the warnings existed
    // nullopt in stat rows, which are given no output file, and the file check is then skipped. An
    // empty string is a real expectation: with a cutoff of 2 the output file must read back empty.
    std::optional<std::string> output;  // the combined file then
    // The error under --strict when it is not the first warning: it stops at the first of
    // several occurrences, which it counts alone.
    std::string strict = "";
};

const std::vector<Row>& rows() {
    static const std::vector<Row> v = {
        {"genotype line of another length",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ?\nA C G ?\nPatient#C\nA C ? "
           "T\nA C G T\n"}},
         "geno:9: 1 genotype line does not have the columns that the declared SNPs take (the first "
         "has 3 where 4 SNPs take 7); alleles past a line's end are not counted",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 16.67%\nTotal Missing Data rate: 12.50%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"block of other than two lines",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ? G T\nPatient#C\nA C ? T\nA C G "
           "T\n"}},
         "geno:8: 1 identifier block does not have two genotype lines (the first, B, has 1)",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 8.33%\nTotal Missing Data rate: 8.33%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"separator of two characters",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA  ?  G  T\nA C G ?\nPatient#C\nA "
           "C ? T\nA C G T\n"}},
         "geno:9: 1 genotype line separates alleles by more than one character (the first is line "
         "9); alleles are read from every other column, so they shift",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 8.33%\nTotal Missing Data rate: 8.33%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"another missing code",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA N G T\nA C G N\nPatient#C\nA C N "
           "T\nA C G T\n"}},
         "geno:9: no allele is '?', but 3 genotype lines hold alleles 0, N, . or - (the first is "
         "'N' in column 3 of line 9): if this file marks missing alleles with another code, they "
         "are counted as present",
         "Patients with complete information: 100.00%\nLocal Missing Data rate: 0.00%\nResidual "
         "Missing Data rate: 0.00%\nTotal Missing Data rate: 0.00%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"no identifier block",
         Tool::stat,
         {},
         {{"geno", "3\n4\nm\np\nA C G T\n"}},
         "geno: no line holds \"Patient#\" and an identifier: the file has no individual",
         "Patients with complete information: 0.00%\nLocal Missing Data rate: 0.00%\nResidual "
         "Missing Data rate: 0.00%\nTotal Missing Data rate: 0.00%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"identifier line without identifier",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#\nA ? G T\nA C G ?\nPatient#C\nA C ? "
           "T\nA C G T\n"}},
         "geno:8: 1 identifier line has no identifier after \"Patient#\"; its genotype lines "
         "are ignored",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 0.00%\nTotal Missing Data rate: 4.17%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"declared count differs",
         Tool::stat,
         {},
         {{"geno",
           "5\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ? G T\nA C G ?\nPatient#C\nA C ? "
           "T\nA C G T\n"}},
         "geno:1: declares 5 individuals but holds 3; averages are divided by the declared count",
         "Patients with complete information: 20.00%\nLocal Missing Data rate: 5.00%\nResidual "
         "Missing Data rate: 10.00%\nTotal Missing Data rate: 7.50%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"selection token not a plain integer",
         Tool::stat,
         {},
         {{"sel", "1 3-5\n"}},
         "sel:1: 1 selection token is not a plain positive integer (the first, '3-5', was read as "
         "3)",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 16.67%\nTotal Missing Data rate: 12.50%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"SNP listed twice",
         Tool::stat,
         {},
         {{"sel", "1 3 3\n"}},
         "sel:1: 1 SNP is listed more than once (the first: 3); it counts once",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 16.67%\nTotal Missing Data rate: 12.50%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"further selection lines",
         Tool::stat,
         {},
         {{"sel", "1 3\n2\n"}},
         "sel:2: only the first line is read; 1 further non-blank line is ignored (list the SNP "
         "numbers on one line)",
         "Patients with complete information: 33.33%\nLocal Missing Data rate: 8.33%\nResidual "
         "Missing Data rate: 16.67%\nTotal Missing Data rate: 12.50%\n\nSuggesting method: Global "
         "method\n",
         std::nullopt},
        {"empty selection",
         Tool::stat,
         {},
         {{"sel", "\n"}},
         "sel: the selection is empty, so the local and total averages are not numbers",
         "Patients with complete information: 0.00%\nLocal Missing Data rate: -nan%\nResidual "
         "Missing Data rate: 12.50%\nTotal Missing Data rate: -nan%\n\nSuggesting method: "
         "Combination method\n",
         std::nullopt},
        {"every SNP selected",
         Tool::stat,
         {},
         {{"sel", "1 2 3 4\n"}},
         "sel: every SNP is selected, so the residual and total averages are not numbers",
         "Patients with complete information: 0.00%\nLocal Missing Data rate: 12.50%\nResidual "
         "Missing Data rate: -nan%\nTotal Missing Data rate: -nan%\n\nSuggesting method: "
         "Combination method\n",
         std::nullopt},
        {"declared count 0",
         Tool::stat,
         {},
         {{"geno",
           "0\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ? G T\nA C G ?\nPatient#C\nA C ? "
           "T\nA C G T\n"}},
         "geno:1: the file declares 0 individuals, so the averages are divided by 0 and are not "
         "numbers or infinite",
         "Patients with complete information: inf%\nLocal Missing Data rate: inf%\nResidual "
         "Missing Data rate: inf%\nTotal Missing Data rate: inf%\n\nSuggesting method: Combination "
         "method\n",
         std::nullopt},
        {"global haplotypes of the selected length",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nAG , TC , 0.8\nIND: Patient#B\nAA , CC , 0.5\nIND: Patient#C\nGG , TT "
           ", 0.95\n"}},
         "gp:2: 3 pair lines have haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)",
         "",
         "IND: Patient#A\nA , T , 0.800\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nG , T , 0.950\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n",
         "gp:2: 1 pair line has haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)"},
        // The first line, outside any block, has the shape of the pair lines after it: they
        // are still described in full.
        {"global haplotypes of the selected length, shaped like a line before the first header",
         Tool::merge,
         {},
         {{"gp",
           "AG , TC , 0.8\nIND: Patient#A\nAG , TC , 0.8\nIND: Patient#B\nAA , CC , 0.5\nIND: "
           "Patient#C\nGG , TT , 0.95\n"}},
         "gp:3: 3 pair lines have haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)",
         "",
         "IND: Patient#A\nA , T , 0.800\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nG , T , 0.950\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n",
         "gp:3: 1 pair line has haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)"},
        {"direct haplotypes of the SNP count",
         Tool::merge,
         {},
         {{"dp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 0.6\nIND: "
           "Patient#C\nGGGG , TTTT , 0.9\n"}},
         "dp:2: 3 pair lines have haplotypes of 4 alleles where the selected count is 2 (is this "
         "the global run's file?)",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAAAA , CCCC , 0.600\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nGG , TT , 0.900\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n",
         "dp:2: 1 pair line has haplotypes of 4 alleles where the selected count is 2 (is this the "
         "global run's file?)"},
        {"pairs file without a header",
         Tool::merge,
         {},
         {{"gp", "garbage\nmore garbage\n"}},
         "gp: no header line (a line holding \"IND\"): no pair is read from this file",
         "",
         "IND: Patient#A\n ,  , 0.000\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: Patient#C\n "
         ",  , 0.000\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"individual without a pair",
         Tool::merge,
         {},
         {{"dp", "IND: Patient#A\nAG , TC , 0.8\nIND: Patient#C\nGG , TT , 0.95\n"}},
         "dp: 1 individual of the genotype file has no pair in this file (the first: B); it is "
         "written with an empty pair where this run's pair is chosen",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\n ,  , 0.000\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: Patient#C\nGG , "
         "TT , 0.900\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"identifier unknown to the genotype file",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 0.6\nIND: "
           "Patient#C\nGGGG , TTTT , 0.9\nIND: Patient#Z\nACGT , ACGT , 0.5\n"}},
         "gp:7: 1 individual block names an individual absent from the genotype file; its pairs "
         "are skipped (the first: Z)",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nGG , TT , 0.900\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"header without identifier",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 0.6\nIND: "
           "Patient#\nGGGG , TTTT , 0.9\n"}},
         "gp:5: 1 header has no identifier after a '#'; its pair lines are ignored",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: Patient#C\n "
         ",  , 0.000\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"pair line of fewer than three tokens",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 0.6\nIND: "
           "Patient#C\nGGGG , TTTT\n"}},
         "gp:6: 1 pair line has fewer than three tokens and is skipped",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: Patient#C\n "
         ",  , 0.000\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"probability that is not a number",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , seventy\nIND: "
           "Patient#C\nGGGG , TTTT , 0.9\n"}},
         "gp:4: 1 pair line has a probability that is not a number and never counts (the first: "
         "'seventy')",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nGG , TT , 0.900\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"probability outside 0 to 1",
         Tool::merge,
         {},
         {{"gp",
           "IND: Patient#A\nACGT , TGCA , 0.7\nIND: Patient#B\nAAAA , CCCC , 1.7\nIND: "
           "Patient#C\nGGGG , TTTT , 0.9\n"}},
         "gp:4: 1 pair line has a probability outside 0 to 1 (the first: '1.7'); it is read as it "
         "stands",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\tTxMD_direct = 0.00 TxMD_global = 0.00\nIND: "
         "Patient#B\nAA , CC , 0.500\t(l)\tTxMD_direct = 0.00 TxMD_global = 0.50\nIND: "
         "Patient#C\nGG , TT , 0.900\t(g)\tTxMD_direct = 0.25 TxMD_global = 0.00\n"},
        {"cutoff above 1",
         Tool::merge,
         {"-c", "2"},
         {},
         "-c 2: a cutoff above 1 writes nobody",
         "",
         ""},
        {"cutoff below 0",
         Tool::merge,
         {"-c", "-1"},
         {},
         "-c -1: a cutoff below 0 writes everybody, each with the global pair",
         "",
         "IND: Patient#A\nAG , TC , 0.700\t(g)\nIND: Patient#B\nAA , CC , 0.600\t(g)\nIND: "
         "Patient#C\nGG , TT , 0.900\t(g)\n"},
        {"duplicate identifier",
         Tool::stat,
         {},
         {{"geno",
           "3\n4\nm\np\nPatient#A\nA C G T\nA C G T\nPatient#B\nA ? G T\nA C G ?\nPatient#A\nA C ? "
           "T\nA C G T\n"}},
         "STRICT geno:11: the identifier A was read before; the first block's record is kept",
         "Error redondant subjects A\nPatients with complete information: 33.33%\nLocal Missing "
         "Data rate: 0.00%\nResidual Missing Data rate: 16.67%\nTotal Missing Data rate: "
         "8.33%\n\nSuggesting method: Global method\n",
         std::nullopt},
        {"SNP number out of range",
         Tool::stat,
         {},
         {{"sel", "1 3 9\n"}},
         "STRICT sel:1: SNP number 9 is out of range 1 to 4",
         "SNPs 9 out of range\nPatients with complete information: 33.33%\nLocal Missing Data "
         "rate: 8.33%\nResidual Missing Data rate: 16.67%\nTotal Missing Data rate: "
         "12.50%\n\nSuggesting method: Global method\n",
         std::nullopt},
    };
    return v;
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    // Holds the lines without their newline, so they compare directly with a row's warning, which
    // has none either.
    std::vector<std::string> v;
    std::size_t start = 0;
    // Text after the last newline is dropped: "a\nb\n" gives a and b, "a\nb" gives a alone, and
    // empty text gives no line. A warning printed without its final newline would therefore not be
    // found by the test below.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(text.substr(start, nl - start));
    return v;
}

}  // namespace

// Takes every row through three stages in one folder: a plain run, a run under --strict, then both
// again at other thread counts. The strict stage uses the plain run's standard error to know which
// message to expect, so the order matters. The checks are EXPECT rather than ASSERT, so a row that
// fails does not keep the later ones from running.
TEST(Warnings, EachWarningAndItsStrictError) {
    for (const Row& row : rows()) {
        // All rows share one TEST, so without this a failure would not say which row it came from.
        SCOPED_TRACE(row.name);
        // Made anew for each row and removed at the end of the iteration, so no file of one row
        // can affect the next or upset the count of files below.
        qtest::TempDir dir;
        // A copy, because the row's replacements must not carry over to the following rows.
        std::map<std::string, std::string> inputs = kBase;
        for (const auto& [name, text] : row.inputs) inputs[name] = text;
        // All four inputs are written whichever tool runs, so a stat row has gp and dp in its
        // folder too; the file count below relies on `inputs` matching what was written.
        for (const auto& [name, text] : inputs) dir.write(name, text);
        // The tools are given full paths and are expected to repeat them in their messages, so the
        // expected text needs the folder with its slash before a name such as "geno:9:".
        const std::string folder = dir.path() + "/";
        const std::string program = row.tool == Tool::stat ? kStat : kMerge;
        const std::string prefix = row.tool == Tool::stat ? "quelmarstat: " : "quelmarmerge: ";
        const std::string out = dir.file("out");
        // Builds the command line afresh for each run, one thread unless told otherwise. For the
        // row with cutoff 2 under --strict it gives: -@ 1 -c 2 --strict, then sel, geno, gp, dp
        // and out. It captures by reference and so must not outlive this iteration.
        auto args = [&](bool strict, const char* threads = "1") {
            std::vector<std::string> a = {"-@", threads};
            a.insert(a.end(), row.options.begin(), row.options.end());
            if (strict) a.push_back("--strict");
            // The files are told apart by position alone, so this order, selection before
            // genotypes, is part of how the tools are called.
            for (const char* f : {"sel", "geno"}) a.push_back(dir.file(f));
            // The global pairs come before the direct ones and the output file is last. Swapping
            // gp and dp would feed each run's pairs to the other's place, which is the very
            // mistake some rows provoke on purpose.
            if (row.tool == Tool::merge)
                for (const std::string& f : {dir.file("gp"), dir.file("dp"), out}) a.push_back(f);
            return a;
        };
        // rfind with position 0 can match at the start and nowhere else, so this is a prefix test
        // that does not scan the rest of the text.
        const bool strict_only = row.warning.rfind("STRICT ", 0) == 0;
        // An option's warning names no file.
        auto located = [&](const std::string& w) {
            // A file's warning becomes "quelmarstat: ", the folder, then "sel:1: ..."; an option's
            // becomes "quelmarmerge: -c 2: ..." with no folder between.
            return prefix + (w.rfind("-c ", 0) == 0 ? "" : folder) + w;
        };
        // 7 is the length of "STRICT " with its space. The marker belongs to the table and must
        // not reach the expected message.
        const std::string warning = located(row.warning.substr(strict_only ? 7 : 0));

        // Without --strict a warning must not change the result: status 0, and the same report or
        // file as the row records. In a merge row the output file does not exist before this run.
        auto r = qtest::run(program, args(false));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out) << "standard output is as it was";
        if (row.output) {
            EXPECT_EQ(qtest::read_file(out), *row.output) << "the file is as it was";
        }
        // Kept apart from `r`, which the strict run overwrites, because the first of these lines
        // is needed again as the expected error.
        const std::vector<std::string> err = lines_of(r.err);
        if (strict_only) {
            // The problem is then reported on standard output, through row.out, and nothing may be
            // added on standard error.
            EXPECT_EQ(r.err, "");
        } else {
            // The whole line must match, but it may stand anywhere among the lines, so an input
            // that raises further warnings still passes.
            EXPECT_NE(std::find(err.begin(), err.end(), warning), err.end()) << r.err;
        }

        // Under --strict: the first warning is the error, nothing is written.
        qtest::write_file(out, "earlier\n");
        r = qtest::run(program, args(true));
        EXPECT_EQ(r.status, 2);
        // Picks the expected error in order: the row's own strict text, then the warning of a
        // strict-only row (whose plain run printed nothing), then the first line the plain run
        // printed. The first case is for counts that differ: the plain run reads on and reports "3
        // pair lines", while the strict run stops at the first and reports "1 pair line". Testing
        // err.empty() keeps front() from being called on an empty vector when an expected warning
        // is absent.
        const std::string first = !row.strict.empty() ? located(row.strict)
                                  : strict_only       ? warning
                                  : err.empty()       ? ""
                                                      : err.front();
        // Equality on the whole text, so a second warning or any line after the error fails the
        // row.
        EXPECT_EQ(r.err, first + "\n");
        // For instance "SNPs 9 out of range", which scripts read on standard output and which must
        // appear even though the run then fails.
        if (strict_only)
            EXPECT_NE(r.out, "") << "the historical message still comes first";
        else
            EXPECT_EQ(r.out, "") << "no report, no suggestion";
        EXPECT_NE(r.out.find("Suggesting method"), 0u);
        // A failed strict run must leave an output file from an earlier run as it was, neither
        // emptied nor replaced.
        EXPECT_EQ(qtest::read_file(out), "earlier\n");
        // The inputs plus `out`: 4 + 1 = 5 for the present rows, since none adds a new file name.
        // A temporary file left behind by the failed run would make it 6.
        EXPECT_EQ(qtest::list_dir(dir.path()).size(), inputs.size() + 1) << "no temporary file";

        // The same bytes, messages and statuses at two and seven threads.
        for (const char* threads : {"2", "7"}) {
            // Plain and strict runs are both compared, at each thread count, with a new
            // single-threaded run on the same files: 2 x 2 comparisons, or 8 runs a row on top of
            // the two above.
            for (bool strict : {false, true}) {
                qtest::write_file(out, "earlier\n");
                const auto one = qtest::run(program, args(strict));
                // Must be read before the next line resets the file, or the single-threaded result
                // would be lost.
                const std::string one_file = qtest::read_file(out);
                // Without this reset, a threaded run that wrote nothing would leave the
                // single-threaded result in place and pass.
                qtest::write_file(out, "earlier\n");
                const auto many = qtest::run(program, args(strict, threads));
                EXPECT_EQ(many.status, one.status) << threads;
                EXPECT_EQ(many.out, one.out) << threads;
                // Covers the order of the messages as well as their text: threads that printed
                // warnings as they met them could fail here with the right set of lines.
                EXPECT_EQ(many.err, one.err) << threads;
                // In strict runs and in stat rows both sides should still be "earlier"; in plain
                // merge rows this compares the combined files.
                EXPECT_EQ(qtest::read_file(out), one_file) << threads;
            }
        }
    }
}

// Runs both tools on the unchanged base inputs, so the summaries are all that may appear on
// standard error; a warning raised by the base files would show here too. No thread option is
// given, so the tools' default applies.
TEST(Warnings, VerboseSummaries) {
    qtest::TempDir dir;
    for (const auto& [name, text] : kBase) dir.write(name, text);
    // --verbose comes before the file names here and after them in the merge run below, so options
    // are checked in both positions.
    auto r = qtest::run(kStat, {"--verbose", dir.file("sel"), dir.file("geno")});
    EXPECT_EQ(r.status, 0);
    // The counts follow from the base files: geno declares 3 and has blocks A, B and C, and the
    // selection "1 3" takes 2 of the 4 SNPs.
    EXPECT_EQ(
        r.err,
        "quelmarstat: 3 individuals declared, 3 read, 4 SNPs, 2 selected, 0 duplicates refused\n");
    r = qtest::run(kMerge, {dir.file("sel"), dir.file("geno"), dir.file("gp"), dir.file("dp"),
                            dir.file("out"), "--verbose"});
    EXPECT_EQ(r.status, 0);
    // One line for each pairs file, global before direct, then the totals. A and C take the global
    // pair and B the direct one, as in the rows above, so 2 + 1 + 0 accounts for the 3 individuals
    // read.
    EXPECT_EQ(r.err, "quelmarmerge: " + dir.file("gp") +
                         ": 3 headers, 3 pair lines, 0 skipped lines, 0 unknown individuals\n"
                         "quelmarmerge: " +
                         dir.file("dp") +
                         ": 3 headers, 3 pair lines, 0 skipped lines, 0 unknown individuals\n"
                         "quelmarmerge: 3 individuals read, 2 written from the global run, 1 "
                         "written from the direct run, 0 not written under the rule\n");
}

namespace {

// Files of many individuals, where the first n of them (every other one from the 21st on, past
// the first chunks, so that they spread over the rest of the file) offend in one way.
constexpr int kPeople = 140;
constexpr int kMany = 55;
// Small chunks: each holds a few offences, and the files are cut into a dozen or more.
constexpr std::size_t kChunkBytes = 200;

std::string person(int i) {
    const std::string n = std::to_string(i);
    return "I" + std::string(3 - n.size(), '0') + n;
}
bool offends(int i, int n) { return i >= 20 && (i - 20) % 2 == 0 && (i - 20) / 2 < n; }

using Block = std::function<std::string(int i)>;
std::string file_of(std::string head, int n, const Block& usual, const Block& odd) {
    for (int i = 0; i < kPeople; ++i) head += offends(i, n) ? odd(i) : usual(i);
    return head;
}
// Block i starts on line 5 + 3i: its genotype lines are 6 + 3i and 7 + 3i.
std::string genotypes(int n, const Block& odd) {
    return file_of(
        "140\n4\nm\np\n", n, [](int i) { return "Patient#" + person(i) + "\nA C G T\nA ? G T\n"; },
        odd);
}
// Block i's header is line 1 + 2i, its pair line 2 + 2i.
std::string global_pairs(int n, const Block& odd) {
    return file_of(
        "", n, [](int i) { return "IND: Patient#" + person(i) + "\nACGT , TGCA , 0.7\n"; }, odd);
}
std::string direct_pairs(int n, const Block& odd) {
    return file_of(
        "", n, [](int i) { return "IND: Patient#" + person(i) + "\nAG , TC , 0.8\n"; }, odd);
}
std::string global_line(int i, const std::string& pair) {
    return "IND: Patient#" + person(i) + "\n" + pair + "\n";
}

struct ManyRow {
    std::string name;
    Tool tool;
    std::string input;                       // the offending input: sel, geno, gp or dp
    std::function<std::string(int n)> make;  // that input with n offences
    std::string kind;                        // in every line of this kind, in both numbers
    std::string many;                        // the kind's line for kMany offences (or `most`)
    std::string one;                         // and for one
    int most = kMany;                        // fewer where the input cannot hold more
    std::vector<std::string> options = {};   // "CUT" is a file in the run's folder
    bool whole_file = false;  // told once the whole file is read: --strict counts them all too
};

const std::vector<ManyRow>& many_rows() {
    static const std::vector<ManyRow> v = {
        {"genotype lines of another length", Tool::stat, "geno",
         [](int n) {
             return genotypes(n,
                              [](int i) { return "Patient#" + person(i) + "\nA C G\nA ? G T\n"; });
         },
         "not have the columns",
         "geno:66: 55 genotype lines do not have the columns that the declared SNPs take (the "
         "first has 5 where 4 SNPs take 7); alleles past a line's end are not counted",
         "geno:66: 1 genotype line does not have the columns that the declared SNPs take (the "
         "first has 5 where 4 SNPs take 7); alleles past a line's end are not counted"},
        {"alleles separated by two characters", Tool::stat, "geno",
         [](int n) {
             return genotypes(
                 n, [](int i) { return "Patient#" + person(i) + "\nA  C  G  T\nA ? G T\n"; });
         },
         "by more than one character",
         "geno:66: 55 genotype lines separate alleles by more than one character (the first is "
         "line 66); alleles are read from every other column, so they shift",
         "geno:66: 1 genotype line separates alleles by more than one character (the first is "
         "line 66); alleles are read from every other column, so they shift"},
        {"blocks of three genotype lines", Tool::stat, "geno",
         [](int n) {
             return genotypes(
                 n, [](int i) { return "Patient#" + person(i) + "\nA C G T\nA ? G T\nA C G T\n"; });
         },
         "not have two genotype lines",
         "geno:65: 55 identifier blocks do not have two genotype lines (the first, I020, has 3)",
         "geno:65: 1 identifier block does not have two genotype lines (the first, I020, has 3)"},
        {"another missing code",
         Tool::stat,
         "geno",
         [](int n) {
             return file_of(
                 "140\n4\nm\np\n", n,
                 [](int i) { return "Patient#" + person(i) + "\nA C G T\nA C G T\n"; },
                 [](int i) { return "Patient#" + person(i) + "\nA C G T\nA N G T\n"; });
         },
         "alleles 0, N, . or -",
         "geno:67: no allele is '?', but 55 genotype lines hold alleles 0, N, . or - (the first "
         "is 'N' in column 3 of line 67): if this file marks missing alleles with another code, "
         "they are counted as present",
         "geno:67: no allele is '?', but 1 genotype line holds alleles 0, N, . or - (the first is "
         "'N' in column 3 of line 67): if this file marks missing alleles with another code, they "
         "are counted as present",
         kMany,
         {},
         true},
        {"identifier lines without an identifier", Tool::stat, "geno",
         [](int n) { return genotypes(n, [](int) { return "Patient#\nA C G T\nA ? G T\n"; }); },
         "no identifier after \"Patient#\"",
         "geno:65: 55 identifier lines have no identifier after \"Patient#\"; their genotype "
         "lines are ignored",
         "geno:65: 1 identifier line has no identifier after \"Patient#\"; its genotype lines are "
         "ignored"},
        {"free lines that --direct-input copies",
         Tool::stat,
         "geno",
         [](int n) {
             std::string g = genotypes(0, nullptr);
             const std::string free = std::string(n >= 1 ? "a b" : "rs1 rs2 rs3 rs4") + "\n" +
                                      (n >= 2 ? "1 2" : "1 2 3 4") + "\n";
             return g.replace(g.find("m\np\n"), 4, free);
         },
         "neither one token nor one character per SNP",
         "geno:3: --direct-input: 2 lines hold neither one token nor one character per SNP; they "
         "are copied unchanged",
         "geno:3: --direct-input: 1 line holds neither one token nor one character per SNP; it is "
         "copied unchanged",
         2,
         {"--direct-input", "CUT"}},
        {"selection tokens that are not plain integers", Tool::stat, "sel",
         [](int n) {
             std::string s = "1";
             for (int k = 0; k < n; ++k) s += " 3.5";
             return s + "\n";
         },
         "not a plain positive integer",
         "sel:1: 55 selection tokens are not a plain positive integer (the first, '3.5', was read "
         "as 3)",
         "sel:1: 1 selection token is not a plain positive integer (the first, '3.5', was read as "
         "3)"},
        // Four SNPs can be listed twice at most.
        {"SNPs listed more than once", Tool::stat, "sel",
         [](int n) {
             std::string s = "2 3";
             for (int k = 0; k < 2 * n - 1; ++k) s += k % 2 == 0 ? " 3" : " 2";
             return s + "\n";
         },
         "listed more than once",
         "sel:1: 2 SNPs are listed more than once (the first: 3); each counts once",
         "sel:1: 1 SNP is listed more than once (the first: 3); it counts once", 2},
        {"further selection lines",
         Tool::stat,
         "sel",
         [](int n) {
             std::string s = "1 3\n";
             for (int k = 0; k < n; ++k) s += "2\n\n";
             return s;
         },
         "further non-blank line",
         "sel:2: only the first line is read; 55 further non-blank lines are ignored (list the SNP "
         "numbers on one line)",
         "sel:2: only the first line is read; 1 further non-blank line is ignored (list the SNP "
         "numbers on one line)",
         kMany,
         {},
         true},
        {"global haplotypes of the selected count", Tool::merge, "gp",
         [](int n) {
             return global_pairs(n, [](int i) { return global_line(i, "AG , TC , 0.7"); });
         },
         "haplotypes of",
         "gp:42: 55 pair lines have haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)",
         "gp:42: 1 pair line has haplotypes of 2 alleles where the SNP count is 4 (is this the "
         "direct run's file?)"},
        {"global haplotypes of neither count", Tool::merge, "gp",
         [](int n) {
             return global_pairs(n, [](int i) { return global_line(i, "ACG , TGC , 0.7"); });
         },
         "haplotypes of",
         "gp:42: 55 pair lines have haplotypes of 3 alleles where the SNP count is 4 (this file "
         "may belong to another dataset)",
         "gp:42: 1 pair line has haplotypes of 3 alleles where the SNP count is 4 (this file may "
         "belong to another dataset)"},
        {"direct haplotypes of the SNP count", Tool::merge, "dp",
         [](int n) {
             return direct_pairs(n, [](int i) { return global_line(i, "ACGT , TGCA , 0.8"); });
         },
         "haplotypes of",
         "dp:42: 55 pair lines have haplotypes of 4 alleles where the selected count is 2 (is this "
         "the global run's file?)",
         "dp:42: 1 pair line has haplotypes of 4 alleles where the selected count is 2 (is this "
         "the global run's file?)"},
        {"direct haplotypes of neither count", Tool::merge, "dp",
         [](int n) {
             return direct_pairs(n, [](int i) { return global_line(i, "AGA , TCA , 0.8"); });
         },
         "haplotypes of",
         "dp:42: 55 pair lines have haplotypes of 3 alleles where the selected count is 2 (this "
         "file may belong to another dataset)",
         "dp:42: 1 pair line has haplotypes of 3 alleles where the selected count is 2 (this file "
         "may belong to another dataset)"},
        {"pair lines of two tokens", Tool::merge, "gp",
         [](int n) { return global_pairs(n, [](int i) { return global_line(i, "ACGT , TGCA"); }); },
         "fewer than three tokens",
         "gp:42: 55 pair lines have fewer than three tokens and are skipped",
         "gp:42: 1 pair line has fewer than three tokens and is skipped"},
        {"probabilities that are not numbers", Tool::merge, "gp",
         [](int n) {
             return global_pairs(n, [](int i) { return global_line(i, "ACGT , TGCA , seventy"); });
         },
         "not a number",
         "gp:42: 55 pair lines have a probability that is not a number and never counts (the "
         "first: 'seventy')",
         "gp:42: 1 pair line has a probability that is not a number and never counts (the first: "
         "'seventy')"},
        {"probabilities above 1", Tool::merge, "gp",
         [](int n) {
             return global_pairs(n, [](int i) { return global_line(i, "ACGT , TGCA , 1.7"); });
         },
         "outside 0 to 1",
         "gp:42: 55 pair lines have a probability outside 0 to 1 (the first: '1.7'); each is read "
         "as it stands",
         "gp:42: 1 pair line has a probability outside 0 to 1 (the first: '1.7'); it is read as it "
         "stands"},
        {"individuals the genotype file lacks", Tool::merge, "gp",
         [](int n) {
             return global_pairs(
                 n, [](int i) { return "IND: Patient#X" + person(i) + "\nACGT , TGCA , 0.7\n"; });
         },
         "absent from the genotype file",
         "gp:41: 55 individual blocks name individuals absent from the genotype file; their pairs "
         "are skipped (the first: XI020)",
         "gp:41: 1 individual block names an individual absent from the genotype file; its pairs "
         "are skipped (the first: XI020)"},
        // As the inference program's files have them when the header lost its "#".
        {"headers without an identifier", Tool::merge, "gp",
         [](int n) {
             return global_pairs(
                 n, [](int i) { return "IND: NA" + person(i) + "\nACGT , TGCA , 0.7\n"; });
         },
         "no identifier after a '#'",
         "gp:41: 55 headers have no identifier after a '#'; their pair lines are ignored",
         "gp:41: 1 header has no identifier after a '#'; its pair lines are ignored"},
        {"individuals without a pair", Tool::merge, "dp",
         [](int n) { return direct_pairs(n, [](int) { return std::string(); }); },
         "no pair in this file",
         "dp: 55 individuals of the genotype file have no pair in this file (the first: I020); "
         "they are written with an empty pair where this run's pair is chosen",
         "dp: 1 individual of the genotype file has no pair in this file (the first: I020); it is "
         "written with an empty pair where this run's pair is chosen"},
    };
    return v;
}

struct NoPairs : quelmar::PairsSink {
    bool best_pair(std::string_view, std::string_view, std::string_view, double) override {
        return true;
    }
};
struct NoIndividuals : quelmar::GenotypeSink {
    void individual(std::string_view, long, const quelmar::MissingCounts&) override {}
};

// The chunks that seven threads read a file in, at kChunkBytes.
long chunks_at_seven_threads(const std::string& path, bool pairs) {
    const qtest::SettingsGuard settings;
    quelmar::set_thread_count(7);
    quelmar::set_chunk_bytes(kChunkBytes);
    long chunks = 0;
    qtest::capture([&] {
        quelmar::SnpSelection selection;
        selection.assign({0, 2});
        quelmar::LineReader in(path);
        if (pairs) {
            NoPairs sink;
            chunks = quelmar::read_pairs(in, quelmar::Run::global, selection, 4, sink, true).chunks;
        } else {
            const quelmar::DatasetCounts counts = quelmar::read_counts(in);
            NoIndividuals sink;
            chunks = quelmar::read_genotypes(in, counts, selection, sink, true).chunks;
        }
    });
    return chunks;
}

}  // namespace

// Each kind of problem, however often it occurs in a file and however the file is cut into
// chunks, is one line: its count and its first occurrence; under --strict the first occurrence
// alone is the error.
TEST(Warnings, ManyOffencesOfAKindAreOneLineAtEveryThreadCount) {
    for (const ManyRow& row : many_rows()) {
        for (const int n : {row.most, 1}) {
            SCOPED_TRACE(row.name + ", " + std::to_string(n));
            qtest::TempDir dir;
            std::map<std::string, std::string> inputs = {{"sel", "1 3\n"},
                                                         {"geno", genotypes(0, nullptr)},
                                                         {"gp", global_pairs(0, nullptr)},
                                                         {"dp", direct_pairs(0, nullptr)}};
            inputs[row.input] = row.make(n);
            for (const auto& [name, text] : inputs) dir.write(name, text);
            if (row.input != "sel" && row.options.empty()) {
                EXPECT_GT(chunks_at_seven_threads(dir.file(row.input), row.input != "geno"), 8)
                    << "the offences fall into many chunks";
            }
            const std::string program = row.tool == Tool::stat ? kStat : kMerge;
            const std::string prefix =
                (row.tool == Tool::stat ? "quelmarstat: " : "quelmarmerge: ") + dir.path() + "/";
            auto run = [&](const char* threads, bool strict) {
                std::vector<std::string> a = {"QUELMAR_CHUNK_BYTES=" + std::to_string(kChunkBytes),
                                              program, "--threads", threads};
                for (const std::string& o : row.options) a.push_back(o == "CUT" ? dir.file(o) : o);
                if (strict) a.push_back("--strict");
                for (const char* f : {"sel", "geno"}) a.push_back(dir.file(f));
                if (row.tool == Tool::merge)
                    for (const char* f : {"gp", "dp", "out"}) a.push_back(dir.file(f));
                return qtest::run("/usr/bin/env", a);
            };
            const std::string expected = prefix + (n == 1 ? row.one : row.many);
            const auto one = run("1", false);
            const auto one_strict = run("1", true);
            for (const char* threads : {"1", "2", "7"}) {
                SCOPED_TRACE(std::string("--threads ") + threads);
                const auto r = run(threads, false);
                EXPECT_EQ(r.status, 0) << r.err;
                std::vector<std::string> of_kind;
                for (const std::string& line : lines_of(r.err))
                    if (line.find(row.kind) != std::string::npos) of_kind.push_back(line);
                EXPECT_EQ(of_kind, std::vector<std::string>{expected}) << r.err;
                EXPECT_EQ(r.err, one.err);
                EXPECT_EQ(r.out, one.out);

                const auto s = run(threads, true);
                EXPECT_EQ(s.status, 2);
                EXPECT_EQ(s.err, (row.whole_file ? expected : prefix + row.one) + "\n");
                EXPECT_EQ(s.out, one_strict.out);
            }
        }
    }
}

// A file's counted warnings come in a fixed order of kinds, whatever the lines they first occur
// on and at every thread count: the order standard error and the reports' lists have always
// shown. The kinds that were once warned about line by line come first, where those lines came.
TEST(Warnings, AFilesWarningsComeInTheOrderTheyAlwaysCame) {
    std::string geno = "137\n4\nm\np\n";
    std::string gp;
    for (int i = 0; i < kPeople; ++i) {
        const std::string id = "Patient#" + person(i) + "\n";
        if (i % 40 == 10)
            geno += id + "A C G T\nA ? G T\nA C G T\n";
        else if (i % 40 == 25)
            geno += "Patient#\nA C G T\nA ? G T\n";
        else if (i % 40 == 30)
            geno += id + "A C G\nA ? G T\n";
        else
            geno += id + "A C G T\nA ? G T\n";
        if (i % 40 == 15)
            gp += "IND: " + person(i) + "\nACGT , TGCA , 0.7\n";
        else if (i % 40 == 30)
            gp += "IND: " + id + "ACGT , TGCA\n";
        else if (i % 40 == 10 && i >= 50)
            gp += "IND: " + id + "ACGT , TGCA , 1.7\n";
        else
            gp += "IND: " + id + "ACGT , TGCA , 0.7\n";
    }
    qtest::TempDir dir;
    dir.write("sel", "1 3\n");
    dir.write("geno", geno);
    dir.write("gp", gp);
    dir.write("plain", genotypes(0, nullptr));
    dir.write("dp", direct_pairs(0, nullptr));
    auto run = [&](const std::string& program, const char* threads,
                   std::vector<std::string> files) {
        std::vector<std::string> a = {"QUELMAR_CHUNK_BYTES=" + std::to_string(kChunkBytes), program,
                                      "--threads", threads};
        for (const std::string& f : files) a.push_back(dir.file(f));
        return qtest::run("/usr/bin/env", a);
    };
    const std::string at = dir.path() + "/";
    const std::string stat_err =
        "quelmarstat: " + at +
        "geno:81: 3 identifier lines have no identifier after \"Patient#\"; their genotype lines "
        "are ignored\n"
        "quelmarstat: " +
        at +
        "geno:97: 3 genotype lines do not have the columns that the declared SNPs take (the first "
        "has 5 where 4 SNPs take 7); alleles past a line's end are not counted\n"
        "quelmarstat: " +
        at +
        "geno:35: 4 identifier blocks do not have two genotype lines (the first, I010, has 3)\n";
    const std::string merge_err =
        "quelmarmerge: " + at +
        "gp:31: 4 headers have no identifier after a '#'; their pair lines are ignored\n"
        "quelmarmerge: " +
        at + "gp:62: 3 pair lines have fewer than three tokens and are skipped\n" +
        "quelmarmerge: " + at +
        "gp:102: 3 pair lines have a probability outside 0 to 1 (the first: '1.7'); each is read "
        "as it stands\n"
        "quelmarmerge: " +
        at +
        "gp: 7 individuals of the genotype file have no pair in this file (the first: I015); they "
        "are written with an empty pair where this run's pair is chosen\n";
    for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const auto s = run(kStat, threads, {"sel", "geno"});
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.err, stat_err);
        const auto m = run(kMerge, threads, {"sel", "plain", "gp", "dp", "out"});
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.err, merge_err);
    }
}

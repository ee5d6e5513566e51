// End to end: the built programs on fixture files, whole standard output, exit status, the
// problem named on standard error, and what happens to the output file.
#include "generated_data.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts the two command line programs as separate processes and compares what comes back with
// literal text or with expected files from the fixture folders. The larger tests are tables: a row
// holds arguments and the expected result, and one loop runs the rows, at several thread counts
// for the two argument tables. The programs' paths, the version and the fixture folders are macros
// that must be defined when this is compiled. A test builds its own inputs and outputs in a fresh
// temporary folder, and several tests count that folder's entries afterwards, so an additional
// file written there changes the expected number.
const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
const std::string kData = QUELMAR_TEST_DATA;
const std::string kExamples = QUELMAR_EXAMPLES;

// Fixtures for both programs sit in the same merge folder; quelmarstat's selection, genotypes and
// expected report are read from there too.
std::string data(const std::string& name) { return kData + "/merge/" + name; }

// The same text is expected in two places: as the whole standard output of a run without
// arguments, with status 0, and at the head of standard error when the command line is misused,
// with status 2. A change to a program's usage must be made here as well.
const std::string kStatUsage = "Usage\n\tsnplist_file input_global.inp\n";
const std::string kMergeUsage =
    "Usage\n\tsnplist_file input_global.inp input_global_pairs input_direct_pairs "
    "output_file_pairs\n";

// One run and its expected result. A row that expects a warning must give some of its text in
// err_has, because an empty err_has demands silence on standard error.
struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;      // whole standard output
    std::string err_has;  // a part of standard error; empty: standard error is empty
};

// Standard output is compared whole but standard error only searched, so a row can name the part
// of a message that matters, such as "one.inp: fewer than two lines", without the temporary
// folder's path. The checks do not stop the test, so the remaining rows still run after a
// mismatch.
void check(const std::string& program, const Case& c, const qtest::RunResult& r) {
    EXPECT_EQ(r.status, c.status) << c.name << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.err_has.empty())
        EXPECT_EQ(r.err, "") << c.name;
    else
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\nstderr: " << r.err;
    (void)program;
}

// The arguments of a case run with `threads` threads: the option first, so that it cannot become
// a file name after "--" or the value of an option without one. A case without arguments is the
// no-argument usage, which only runs as it is.
std::vector<std::vector<std::string>> at_thread_counts(const std::vector<std::string>& args) {
    // The first run is the case exactly as written, with no thread option. {sel, inp} therefore
    // becomes four runs: sel inp, then -@ 1 sel inp, -@ 2 sel inp and -@ 7 sel inp.
    std::vector<std::vector<std::string>> runs = {args};
    if (args.empty()) return runs;
    for (const char* n : {"1", "2", "7"}) {
        std::vector<std::string> a = {"-@", n};
        a.insert(a.end(), args.begin(), args.end());
        runs.push_back(a);
    }
    return runs;
}

}  // namespace

// Rows with status 0 and a non-empty err_has are warnings: the report must still come out whole.
// Rows with status 2 expect an empty standard output, so a failing run may not print part of a
// report first.
TEST(StatCli, Cases) {
    qtest::TempDir dir;
    const std::string sel = data("selection.txt");
    const std::string inp = data("genotypes.inp");
    const std::string report = qtest::read_file(data("expected_stat.txt"));
    // A genotype file opens with the number of individuals and then the number of SNPs. This one
    // ends after its first line, and the next has a word where the first number belongs.
    const std::string one_line = dir.write("one.inp", "5\n");
    const std::string words = dir.write("words.inp", "five\n4\n");
    // SNP 9 does not exist in genotypes.inp. The row that uses this list expects one line about it
    // followed by the unchanged report, so the bad number is dropped and the remaining 1 and 3 are
    // still used.
    const std::string sel_out = dir.write("sel_out.txt", "1 3 9\n");
    // Individual 1 appears twice, the second time with nothing but missing alleles. The second
    // block is refused, so its question marks do not raise the missing rates, which stay at 0.00%.
    // One complete individual out of the two declared gives the expected 50.00%.
    const std::string dup = dir.write(
        "dup.inp", "2\n4\nh\nh\nPatient#1\nA A A A\nA A A A\nPatient#1\n? ? ? ?\n? ? ? ?\n");
    // Declares nine individuals and holds one. The percentages divide by the declared count, not
    // by the number found: one complete individual out of 9 is 11.11%. The mismatch itself is only
    // a warning, with status 0.
    const std::string many = dir.write("many.inp", "9\n4\nh\nh\nPatient#1\nA A A A\n");
    // Messages about a misused command line carry the usage before them, while messages about a
    // file that cannot be read do not. The rows with kStatUsage in their last field pin the first
    // kind, and those beginning with the program's name and a path pin the second.
    const std::vector<Case> cases = {
        {"no argument", {}, 0, kStatUsage, ""},
        {"--version", {"--version"}, 0, "quelmarstat " QUELMAR_VERSION "\n", ""},
        {"one argument", {sel}, 2, "", kStatUsage + "quelmarstat: missing the genotype file"},
        {"report", {sel, inp}, 0, report, ""},
        {"arguments past the second are ignored, with one warning naming them",
         {sel, inp, "extra", "more"},
         0,
         report,
         "quelmarstat: command line: 2 operands past input_global.inp are ignored: extra more\n"},
        {"out-of-range SNP", {sel_out, inp}, 0, "SNPs 9 out of range\n" + report, ""},
        {"duplicate identifier",
         {sel, dup},
         0,
         "Error redondant subjects 1\n"
         "Patients with complete information: 50.00%\nLocal Missing Data rate: 0.00%\n"
         "Residual Missing Data rate: 0.00%\nTotal Missing Data rate: 0.00%\n\n"
         "Suggesting method: Global method\n",
         ""},
        {"declared count differs",
         {sel, many},
         0,
         "Patients with complete information: 11.11%\nLocal Missing Data rate: 0.00%\n"
         "Residual Missing Data rate: 0.00%\nTotal Missing Data rate: 0.00%\n\n"
         "Suggesting method: Global method\n",
         "many.inp:1: declares 9 individuals but holds 1"},
        {"missing selection",
         {dir.file("nope.txt"), inp},
         2,
         "",
         "quelmarstat: " + dir.file("nope.txt") + ": No such file or directory\n"},
        {"missing genotypes",
         {sel, dir.file("nope.inp")},
         2,
         "",
         "quelmarstat: " + dir.file("nope.inp") + ": No such file or directory\n"},
        {"directory as genotype file",
         {sel, dir.path()},
         2,
         "",
         "quelmarstat: " + dir.path() + ": Is a directory\n"},
        {"genotype file of one line", {sel, one_line}, 2, "", "one.inp: fewer than two lines"},
        {"non-numeric count",
         {sel, words},
         2,
         "",
         "words.inp:1: expected the number of individuals"},
        {"-- before the files", {"--", sel, inp}, 0, report, ""},
        {"unknown option",
         {"--bogus", sel, inp},
         2,
         "",
         kStatUsage + "quelmarstat: unknown option '--bogus'"},
        {"--per-individual without a file",
         {"--per-individual"},
         2,
         "",
         "quelmarstat: --per-individual: missing the table's file name"},
        {"--per-individual and no files",
         {"--per-individual", dir.file("t.tsv")},
         2,
         "",
         kStatUsage + "quelmarstat: missing the selection list"},
        {"table over an input", {"--per-individual", inp, sel, inp}, 2, "", "is also the input"},
        {"unknown short option",
         {"-x", sel, inp},
         2,
         "",
         kStatUsage + "quelmarstat: unknown option '-x'\n"},
        {"--per is no abbreviation",
         {"--per", dir.file("t.tsv"), sel, inp},
         2,
         "",
         kStatUsage + "quelmarstat: unknown option '--per'\n"},
        {"--per-individual given twice",
         {"--per-individual", dir.file("t.tsv"), sel, inp, "--per-individual", dir.file("u.tsv")},
         2,
         "",
         kStatUsage + "quelmarstat: option '--per-individual' given twice\n"},
        {"- given twice",
         {"-", "-"},
         2,
         "",
         kStatUsage + "quelmarstat: standard input (-) can be only one of the inputs\n"},
    };
    // Each case the same at one, two and seven threads.
    for (const Case& c : cases)
        for (const std::vector<std::string>& args : at_thread_counts(c.args))
            check(kStat, c, qtest::run(kStat, args));
}

// --region needs positions: a value that is not a region is refused before any file is opened,
// and a genotype file, which has none, once it is told by its content; nothing is written.
TEST(Cli, RegionRefusedWhenMalformedOrWithoutPositions) {
    // Two stages are checked for both programs: a malformed region, found from the command line
    // alone, and a well formed one, which can be refused only after the genotype input's format is
    // known.
    qtest::TempDir dir;
    const std::string sel = data("selection.txt");
    const std::string inp = data("genotypes.inp");
    // The compressed copy shows that the format is recognised after decompression. It is also the
    // one entry the temporary folder may hold at the end of a run.
    const std::string gz = dir.write("genotypes.gz", qtest::gzip(qtest::read_file(inp)));
    // The selection and genotype operands do not exist. If a program opened them before checking
    // the region, the message would be about a missing file and the exact comparison of standard
    // error would fail.
    const struct {
        std::string program, usage;
        std::vector<std::string> operands;  // files that do not exist
    } tools[] = {
        {kStat, kStatUsage, {dir.file("no.txt"), dir.file("no.inp")}},
        {kMerge,
         kMergeUsage,
         {dir.file("no.txt"), dir.file("no.inp"), data("global_pairs.txt"),
          data("direct_pairs.txt"), dir.file("out.txt")}},
    };
    // One row for each way a region can be malformed, with the reason the message must give. A
    // bare "chr1:5" is refused instead of being read as one position or as an open end; those are
    // written chr1:5-5 and chr1:5-.
    const struct {
        std::string region, why;
    } malformed[] = {
        {"chr1:5-3", "its end comes before its start"},
        {"chr1:0-5", "positions start at 1"},
        {":1-2", "no chromosome before the ':'"},
        {"chr1:a-b", "its positions are not whole numbers (CHR:BEG-END)"},
        {"chr1:5",
         "write CHR:BEG-END (chr1:5-5 for one position, chr1:5- for the rest of the chromosome)"},
    };
    for (const auto& t : tools) {
        const std::string name = t.program == kStat ? "quelmarstat" : "quelmarmerge";
        for (const auto& m : malformed) {
            std::vector<std::string> args = {"--region", m.region};
            args.insert(args.end(), t.operands.begin(), t.operands.end());
            const auto r = qtest::run(t.program, args);
            EXPECT_EQ(r.status, 2) << name << " " << m.region;
            EXPECT_EQ(r.out, "");
            // Compared whole, so the usage must come first and nothing may follow the reason.
            EXPECT_EQ(r.err, t.usage + name + ": --region: '" + m.region +
                                 "' is not a region: " + m.why + "\n");
        }
        // An option at the end of the line without its value gets a single message and no usage
        // text, unlike a value that is present but malformed.
        const auto r = qtest::run(t.program, {"--region"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, name + ": --region: missing the region (CHR:BEG-END)\n") << r.err;
        // Well formed, on a genotype file, plain or compressed, named or on standard input.
        for (const char* region : {"chr1:1-10", "chr1", "chr1:5-"}) {
            // The three ways of giving the same genotypes must be refused alike; only the name
            // shown in the message differs.
            for (const std::string& genotypes : {inp, gz, std::string("-")}) {
                const std::string out = dir.file("out.txt");
                std::vector<std::string> args = {"--region", region, sel, genotypes};
                // Both programs are given an output to write, so that its absence afterwards means
                // something. quelmarstat needs an option for this, while for quelmarmerge the
                // output is the fifth operand.
                if (t.program == kStat) {
                    args.insert(args.end(), {"--per-snp", out});
                } else {
                    args.insert(args.end(),
                                {data("global_pairs.txt"), data("direct_pairs.txt"), out});
                }
                std::string command;
                // The run goes through a shell because the "-" form needs a redirected standard
                // input. The single quotes keep an argument whole if it holds spaces; a path
                // containing a single quote would break the command.
                for (const std::string& a : args) command += " '" + a + "'";
                const auto g =
                    qtest::run_shell("'" + t.program + "'" + command + " < '" + inp + "'");
                EXPECT_EQ(g.status, 2) << name << " " << region << " " << genotypes;
                EXPECT_EQ(g.out, "");
                // The message calls the dash "standard input" and gives a named file by its path
                // as typed.
                const std::string shown = genotypes == "-" ? "standard input" : genotypes;
                EXPECT_EQ(g.err, t.usage + name + ": --region: " + shown +
                                     " is in the genotype format, which gives no SNP positions "
                                     "(a VCF, BCF or .bed input does)\n");
                EXPECT_FALSE(qtest::exists(out)) << name;
                // The one entry is genotypes.gz, written above. A second would be the output or a
                // temporary file left beside it.
                EXPECT_EQ(qtest::list_dir(dir.path()).size(), 1u) << "no temporary file is left";
            }
        }
    }
}

// A genotype file keeps the rules of the numbers whatever the list holds: "rs1" is read as 0.
TEST(Cli, GenotypeFileReadsAListOfNamesAsNumbers) {
    qtest::TempDir dir;
    const std::string inp = data("genotypes.inp");
    // The first line holds two names and the second would look like a region. Only the first line
    // is used for a genotype file, so there are two tokens to convert and one further line to warn
    // about.
    const auto names = qtest::run(kStat, {dir.write("names.txt", "rs1,rs2\n# chr1:1-5\n"), inp});
    const auto zeros = qtest::run(kStat, {dir.write("zeros.txt", "0,0\n"), inp});
    EXPECT_EQ(names.status, 0);
    // "SNPs 0 out of range" and its line end make 20 characters, so 40 covers exactly the two
    // lines expected from the two names.
    EXPECT_EQ(names.out.substr(0, 40), "SNPs 0 out of range\nSNPs 0 out of range\n");
    // A list that literally holds two zeros must give the same standard output. That ties the
    // handling of names to the number rules without spelling out the rest of the report.
    EXPECT_EQ(names.out, zeros.out);
    EXPECT_NE(names.err.find("2 selection tokens are not a plain positive integer (the first, "
                             "'rs1', was read as 0)"),
              std::string::npos)
        << names.err;
    EXPECT_NE(names.err.find("1 further non-blank line is ignored"), std::string::npos)
        << names.err;
}

// Rows cover the default and cutoff rules, the forms and places the options may take, and the ways
// a command line is refused. A row is checked for the streams, for the output file and for what is
// left in the folder.
TEST(MergeCli, RulesAndArguments) {
    qtest::TempDir dir;
    const std::vector<std::string> inputs = {data("selection.txt"), data("genotypes.inp"),
                                             data("global_pairs.txt"), data("direct_pairs.txt")};
    const std::string out = dir.file("combined.txt");
    // Puts the four input files between head and tail. with({"-c", "0.6"}, {out}) gives -c 0.6,
    // the selection, the genotypes, the global pairs, the direct pairs and then out. Without a
    // tail the fifth operand is missing, which the "one file short" row relies on.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
        head.insert(head.end(), inputs.begin(), inputs.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A successful merge of these fixtures still warns: the global pairs describe individual 77,
    // whom the genotype file lacks. Rows that expect success may look for this text or for another
    // part of standard error, but cannot ask for an empty one.
    const std::string skipped =
        "global_pairs.txt:10: 1 individual block names an individual absent from the genotype "
        "file; its pairs are skipped (the first: 77)";
    // Pairs a case with the fixture its output file must equal. The row that writes to "-" leaves
    // the name empty as well, because its result is compared as standard output and no file may
    // appear.
    const struct {
        Case c;
        std::string expected_file;  // empty: the output is not created
    } cases[] = {
        {{"no argument", {}, 0, kMergeUsage, ""}, ""},
        {{"--version", {"--version"}, 0, "quelmarmerge " QUELMAR_VERSION "\n", ""}, ""},
        {{"default rule", with({}, {out}), 0, "", skipped}, "expected_default.txt"},
        {{"cutoff rule", with({"-c", "0.6"}, {out, "ignored"}), 0, "", skipped},
         "expected_cutoff.txt"},
        {{"an operand past the fifth, named in one warning", with({}, {out, "extra"}), 0, "",
          "quelmarmerge: command line: 1 operand past output_file_pairs is ignored: extra\n"},
         "expected_default.txt"},
        {{"cutoff with blanks around", with({"-c", " 0.6 "}, {out}), 0, "", skipped},
         "expected_cutoff.txt"},
        {{"-c alone", {"-c"}, 2, "", "quelmarmerge: -c: missing the cutoff value"}, ""},
        {{"-c without a number", with({"-c", "abc"}, {out}), 2, "", "the cutoff 'abc' is not"}, ""},
        {{"-c empty", with({"-c", ""}, {out}), 2, "", "the cutoff '' is not"}, ""},
        {{"-c with junk after", with({"-c", "0.6x"}, {out}), 2, "", "'0.6x' is not"}, ""},
        {{"-c nan", with({"-c", "nan"}, {out}), 2, "", "'nan' is not a finite number"}, ""},
        {{"-c inf", with({"-c", "-inf"}, {out}), 2, "", "'-inf' is not a finite number"}, ""},
        {{"-c 1e999", with({"-c", "1e999"}, {out}), 2, "", "'1e999' is not a finite number"}, ""},
        {{"one file short", with({}), 2, "",
          kMergeUsage + "quelmarmerge: missing the argument output_file_pairs"},
         ""},
        {{"cutoff and no file",
          {"-c", "0.5"},
          2,
          "",
          kMergeUsage + "quelmarmerge: missing the argument snplist_file"},
         ""},
        // Options are read anywhere on the line now: -C is an unknown option, no longer a file.
        {{"-C is an unknown option",
          {"-C", inputs[1], inputs[2], inputs[3], out},
          2,
          "",
          kMergeUsage + "quelmarmerge: unknown option '-C'\n"},
         ""},
        {{"unknown short option", with({"-x"}, {out}), 2, "",
          kMergeUsage + "quelmarmerge: unknown option '-x'\n"},
         ""},
        {{"--verbose after the files", with({}, {out, "--verbose"}), 0, "",
          "quelmarmerge: 5 individuals read, 3 written from the global run, 1 written from the "
          "direct run, 1 not written under the rule\n"},
         "expected_default.txt"},
        {{"-c after the files", with({}, {out, "-c", "0.6"}), 0, "", skipped},
         "expected_cutoff.txt"},
        {{"-c among the files",
          {inputs[0], inputs[1], "-c", "0.6", inputs[2], inputs[3], out},
          0,
          "",
          skipped},
         "expected_cutoff.txt"},
        {{"-c0.6", with({"-c0.6"}, {out}), 0, "", skipped}, "expected_cutoff.txt"},
        {{"--cutoff=0.6", with({"--cutoff=0.6"}, {out}), 0, "", skipped}, "expected_cutoff.txt"},
        {{"--cutoff 0.6", with({"--cutoff", "0.6"}, {out}), 0, "", skipped}, "expected_cutoff.txt"},
        {{"-c given twice", with({"-c", "0.6", "-c", "0.5"}, {out}), 2, "",
          kMergeUsage + "quelmarmerge: option '-c' given twice\n"},
         ""},
        {{"--verbose given twice", with({"--verbose"}, {out, "--verbose"}), 2, "",
          kMergeUsage + "quelmarmerge: option '--verbose' given twice\n"},
         ""},
        {{"-c without a value after the files", with({}, {out, "-c"}), 2, "",
          "quelmarmerge: -c: missing the cutoff value"},
         ""},
        {{"--verb is no abbreviation", with({"--verb"}, {out}), 2, "",
          kMergeUsage + "quelmarmerge: unknown option '--verb'\n"},
         ""},
        {{"- given twice as inputs",
          {"-", "-", inputs[2], inputs[3], out},
          2,
          "",
          kMergeUsage + "quelmarmerge: standard input (-) can be only one of the inputs\n"},
         ""},
        {{"missing direct pairs",
          {inputs[0], inputs[1], inputs[2], dir.file("nope"), out},
          2,
          "",
          "quelmarmerge: " + dir.file("nope") + ": No such file or directory\n"},
         ""},
        {{"--verbose", with({"--verbose"}, {out}), 0, "",
          "quelmarmerge: 5 individuals read, 3 written from the global run, 1 written from the "
          "direct run, 1 not written under the rule\n"},
         "expected_default.txt"},
        {{"--verbose with -c", with({"--verbose", "-c", "0.6"}, {out}), 0, "",
          "quelmarmerge: 5 individuals read, 3 written from the global run, 1 written from the "
          "direct run, 1 not written under the rule\n"},
         "expected_cutoff.txt"},
        {{"-- before the files", with({"--"}, {out}), 0, "", skipped}, "expected_default.txt"},
        {{"-- after the cutoff", with({"-c", "0.6", "--"}, {out}), 0, "", skipped},
         "expected_cutoff.txt"},
        {{"after --, -c is a file",
          {"--", "-c", inputs[1], inputs[2], inputs[3], out},
          2,
          "",
          "quelmarmerge: -c: No such file or directory\n"},
         ""},
        {{"after --, --help is a file",
          {"--", "--help", inputs[1], inputs[2], inputs[3], out},
          2,
          "",
          "quelmarmerge: --help: No such file or directory\n"},
         ""},
        {{"unknown option", with({"--verbos"}, {out}), 2, "",
          kMergeUsage + "quelmarmerge: unknown option '--verbos'"},
         ""},
        {{"- is standard output", with({"-c", "0.6"}, {"-"}), 0,
          qtest::read_file(data("expected_cutoff.txt")), skipped},
         ""},
    };
    // Each case the same at one, two and seven threads.
    for (const auto& row : cases) {
        // The output of the preceding run is removed first. Otherwise a run that wrote nothing
        // could pass on an old file, and a refused run would seem to have created one. The result
        // of the removal is not checked, since often there is no file to remove.
        for (const std::vector<std::string>& args : at_thread_counts(row.c.args)) {
            ::unlink(out.c_str());
            check(kMerge, row.c, qtest::run(kMerge, args));
            if (row.expected_file.empty())
                EXPECT_FALSE(qtest::exists(out)) << row.c.name;
            else
                EXPECT_EQ(qtest::read_file(out), qtest::read_file(data(row.expected_file)))
                    << row.c.name;
            // The inputs live in the fixture folder, so the temporary folder should hold the
            // output alone, or nothing when none is expected.
            EXPECT_EQ(qtest::list_dir(dir.path()).size(), row.expected_file.empty() ? 0u : 1u)
                << row.c.name << ": no temporary file is left";
        }
    }
}

TEST(Cli, HelpListsTheOptionsAndExitStatuses) {
    // The entries that start with a line end and two spaces also pin the layout: those options
    // must begin a line of the list, not merely be mentioned somewhere in the text.
    const struct {
        std::string program, usage;
        std::vector<std::string> options;
    } tools[] = {{kStat, kStatUsage, {"--per-individual FILE", "--global-input FILE", "--version"}},
                 {kMerge,
                  kMergeUsage,
                  {"--verbose", "-c CUTOFF", "\n  --vcf-output FILE\n", "\n  --write-index\n",
                   "--version"}}};
    for (const auto& t : tools) {
        for (const char* flag : {"-h", "--help"}) {
            // An operand after the flag must not matter: help is printed with status 0, although
            // one operand alone is too few for either program.
            const auto r = qtest::run(t.program, {flag, "ignored"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.substr(0, t.usage.size()), t.usage) << "starts with the usage";
            for (const std::string& o : t.options)
                EXPECT_NE(r.out.find(o), std::string::npos) << t.program << " " << o;
            EXPECT_NE(r.out.find("Exit status: 0 on success, 1 when memory runs out, 2 for"),
                      std::string::npos);
            // The text is cut at the exit status paragraph before searching it. In the whole help,
            // a mention of --strict or --force elsewhere would satisfy the check even if the
            // paragraph did not explain them.
            const std::string exit_status = r.out.substr(r.out.find("Exit status:"));
            for (const char* o : {"--strict", "--force"})
                EXPECT_NE(exit_status.find(o), std::string::npos) << t.program << " " << o;
        }
    }
}

// quelmarmerge's synopsis names every option that its list describes.
TEST(Cli, MergeSynopsisListsEveryOption) {
    const auto r = qtest::run(kMerge, {"--help"});
    ASSERT_EQ(r.status, 0);
    const std::size_t from = r.out.find("quelmarmerge [");
    ASSERT_NE(from, std::string::npos) << r.out;
    // The synopsis runs from the program's name and its first bracket to the next blank line.
    const std::string synopsis = r.out.substr(from, r.out.find("\n\n", from) - from);
    const std::size_t list = r.out.find("Options, anywhere on the line:");
    ASSERT_NE(list, std::string::npos);
    std::vector<std::string> options;
    // An option's entry is a line indented by two spaces that begins with a dash. The search is
    // assigned inside the condition and ends when no entry is left; the increment steps past the
    // line end just matched, which would otherwise be found again.
    for (std::size_t at = list; (at = r.out.find("\n  -", at)) != std::string::npos; ++at) {
        // The match starts at a line end followed by two spaces, so the dash is three characters
        // further. The name stops at a space, comma or line end: "--threads N, -@ N" yields
        // "--threads", and the second spelling on the line is not collected.
        const std::size_t begin = at + 3;
        const std::size_t end = r.out.find_first_of(" ,\n", begin);
        options.push_back(r.out.substr(begin, end - begin));
    }
    // Guards the loop below, which would pass without checking anything if the help's layout
    // changed and no entries were found.
    EXPECT_GE(options.size(), 9u) << r.out;
    for (const std::string& o : options)
        EXPECT_NE(synopsis.find(o), std::string::npos) << o << " is not in\n" << synopsis;
}

// The selection splits the alleles into local ones, at SNPs 1 and 3, and residual ones, at SNPs 2
// and 4. With two alleles for each SNP, an individual has four of each kind.
TEST(StatCli, PerIndividualTableInFileOrder) {
    qtest::TempDir dir;
    const std::string sel = dir.write("sel.txt", "1 3\n");
    // For b, SNPs 1 and 3 read "? G" and "A G", one missing of 4, and SNPs 2 and 4 read "? T" and
    // "C T", also one of 4. For a, the only missing allele is at SNP 3, so the residual part is 0
    // of 4. The rows keep file order, b before a, which sorting by name would reverse.
    const std::string inp =
        dir.write("geno.inp",
                  "3\n4\nm\np\nPatient#b\n? ? G T\nA C G T\nPatient#a\nA C G T\nA C ? T\n"
                  "Patient#b\n? ? ? ?\n? ? ? ?\n");
    const std::string table =
        "id\tmissing_local\talleles_local\trate_local\tmissing_residual\talleles_residual\t"
        "rate_residual\n"
        "b\t1\t4\t0.25\t1\t4\t0.25\n"
        "a\t1\t4\t0.25\t0\t4\t0\n";  // the refused second b has no row
    // The rates of the accepted individuals are added and divided by the 3 declared: local (0.25 +
    // 0.25) / 3 is 16.67%, residual 0.25 / 3 is 8.33%, and the total, over all eight alleles, is
    // (0.25 + 0.125) / 3 or 12.50%.
    const std::string report =
        "Patients with complete information: 0.00%\nLocal Missing Data rate: 16.67%\n"
        "Residual Missing Data rate: 8.33%\nTotal Missing Data rate: 12.50%\n\n"
        "Suggesting method: Global method\n";
    const std::string tsv = dir.file("rates.tsv");
    // The option before the files, after them, between them, and with its value after "=".
    const std::vector<std::vector<std::string>> forms = {
        {"--per-individual", tsv, sel, inp},
        {sel, inp, "--per-individual", tsv},
        {sel, "--per-individual", tsv, inp},
        {"--per-individual=" + tsv, sel, inp},
    };
    qtest::RunResult r;
    for (const auto& args : forms) {
        ::unlink(tsv.c_str());
        r = qtest::run(kStat, args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << "\n" << r.err;
        EXPECT_EQ(r.out, "Error redondant subjects b\n" + report) << "the report is unchanged";
        EXPECT_EQ(qtest::read_file(tsv), table) << args[0] << " " << args[1];
    }
    // On -, standard output carries the table alone; the duplicate's line goes to standard error.
    r = qtest::run(kStat, {"--per-individual", "-", sel, inp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "Error redondant subjects b\n");
    // A failed run leaves an earlier table as it was, and no temporary file.
    qtest::write_file(tsv, "earlier\n");
    // The table from an earlier run must survive a failure that comes from an input, so the file
    // may not be emptied before the inputs have been read.
    r = qtest::run(kStat, {"--per-individual", tsv, sel, dir.file("missing.inp")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(qtest::read_file(tsv), "earlier\n");
    // Compared as an ordered list, so both the names and their alphabetical order matter. An added
    // input in this test needs its place here.
    EXPECT_EQ(qtest::list_dir(dir.path()),
              (std::vector<std::string>{"geno.inp", "rates.tsv", "sel.txt"}));
}

TEST(Cli, CompressedInputsGiveThePlainResults) {
    qtest::TempDir dir;
    std::vector<std::string> packed;
    // The added ending says nothing about compression, so the programs must recognise gzip data by
    // its content and not by the file's name.
    for (const char* f : {"selection.txt", "genotypes.inp", "global_pairs.txt", "direct_pairs.txt"})
        packed.push_back(dir.write(std::string(f) + ".anything",
                                   qtest::gzip(qtest::read_file(kExamples + "/" + f))));
    const auto stat = qtest::run(kStat, {packed[0], packed[1]});
    EXPECT_EQ(stat.status, 0) << stat.err;
    EXPECT_EQ(stat.out, qtest::read_file(kExamples + "/expected/quelmarstat.txt"));
    // The same two expected files serve the uncompressed run of the shipped examples, so
    // compressed and plain inputs are held to identical bytes.
    for (const auto& [rule, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "combined_default.txt"}, {{"-c", "0.6"}, "combined_cutoff.txt"}}) {
        std::vector<std::string> args = rule;
        args.insert(args.end(), packed.begin(), packed.end());
        args.push_back(dir.file("out.txt"));
        const auto r = qtest::run(kMerge, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qtest::read_file(dir.file("out.txt")),
                  qtest::read_file(kExamples + "/expected/" + expected));
    }
    // A truncated compressed input fails, naming it, and writes nothing.
    const std::string whole = qtest::read_file(packed[2]);
    // Half of the compressed bytes still begin like a valid gzip file, so the error shows only
    // when the data ends too early. By then some pairs may already have been read, and still no
    // output may appear.
    const std::string cut = dir.write("cut.gz", whole.substr(0, whole.size() / 2));
    const auto r = qtest::run(kMerge, {packed[0], packed[1], cut, packed[3], dir.file("new.txt")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quelmarmerge: " + cut + ": truncated compressed data\n");
    EXPECT_FALSE(qtest::exists(dir.file("new.txt")));
}

TEST(MergeCli, FailuresLoseNothing) {
    qtest::TempDir dir;
    // The selection is copied into the temporary folder, so that it can be reached under several
    // names there. The fixture itself is not the target of those rows.
    const std::string sel = dir.write("sel.txt", qtest::read_file(data("selection.txt")));
    const std::string inp = data("genotypes.inp");
    const std::string gp = data("global_pairs.txt");
    const std::string dp = data("direct_pairs.txt");
    const std::string earlier = dir.write("earlier.txt", "an earlier run\n");
    const std::string plain = dir.write("plain", "x");
    // The link's target is relative and resolves within the temporary folder, giving a second name
    // for the same selection list.
    ASSERT_EQ(::symlink("sel.txt", dir.file("sel-link").c_str()), 0);
    // The first three rows name one file in three ways: directly, through a link and with "./" in
    // the path. Comparing the arguments as text would catch only the first. The last three fail in
    // the system instead: a missing folder, a regular file used as a folder, and a device that
    // accepts opening but refuses data as if the disk were full.
    const struct {
        std::string name, out, err_has;
    } cases[] = {
        {"output is the selection list", sel, "is also the input"},
        {"output is the selection through a link", dir.file("sel-link"), "is also the input"},
        {"output is the selection through ./", dir.path() + "/./sel.txt", "is also the input"},
        {"output is the genotype file", inp, "is also the input"},
        {"output in a missing folder", dir.file("none/out.txt"), "No such file or directory"},
        {"output below a file", plain + "/out.txt", "Not a directory"},
        {"output to /dev/full", "/dev/full", "/dev/full: No space left on device"},
    };
    // The contents are kept from before the runs, because a message and status 2 alone would not
    // show that an input is still whole.
    const std::string sel_before = qtest::read_file(sel);
    const std::string inp_before = qtest::read_file(inp);
    for (const auto& c : cases) {
        const auto r = qtest::run(kMerge, {sel, inp, gp, dp, c.out});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(qtest::read_file(sel), sel_before);
    EXPECT_EQ(qtest::read_file(inp), inp_before);
    // An input error leaves an earlier output as it was.
    const auto r = qtest::run(kMerge, {sel, inp, gp, dir.file("nope"), earlier});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(qtest::read_file(earlier), "an earlier run\n");
    const auto names = qtest::list_dir(dir.path());
    EXPECT_EQ(names.size(), 4u) << "sel.txt, earlier.txt, plain, sel-link and nothing else";
}

// The plain counterpart of the compressed test: the example files and their expected results must
// stay in step with the programs. Changing an example file means regenerating the files under
// expected.
TEST(Examples, BothToolsRunOnTheShippedDataset) {
    qtest::TempDir dir;
    const std::string sel = kExamples + "/selection.txt";
    const std::string inp = kExamples + "/genotypes.inp";
    const auto stat = qtest::run(kStat, {sel, inp});
    EXPECT_EQ(stat.status, 0) << stat.err;
    EXPECT_EQ(stat.out, qtest::read_file(kExamples + "/expected/quelmarstat.txt"));
    for (const auto& [args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "combined_default.txt"}, {{"-c", "0.6"}, "combined_cutoff.txt"}}) {
        std::vector<std::string> a = args;
        for (const char* f :
             {"selection.txt", "genotypes.inp", "global_pairs.txt", "direct_pairs.txt"})
            a.push_back(kExamples + "/" + f);
        a.push_back(dir.file("out.txt"));
        const auto r = qtest::run(kMerge, a);
        EXPECT_EQ(r.status, 0) << r.err;
        // With the combined data going to a file, quelmarmerge has nothing to say on standard
        // output for this dataset.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(qtest::read_file(dir.file("out.txt")),
                  qtest::read_file(kExamples + "/expected/" + expected));
    }
}

TEST(Cli, DashReadsStandardInput) {
    // Any one input may come on standard input, plain or compressed, and gives the same results.
    const std::string sel = data("selection.txt"), inp = data("genotypes.inp");
    const std::string gp = data("global_pairs.txt"), dp = data("direct_pairs.txt");
    const std::string report = qtest::read_file(data("expected_stat.txt"));
    const std::string combined = qtest::read_file(data("expected_default.txt"));
    // Quotes a path for the shell. It does not escape single quotes, so the fixture and build
    // paths must not contain any.
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    // In the last row the dash appears twice, as the global pairs input and as the output. That is
    // allowed because the limit of one dash applies to inputs and outputs separately.
    const struct {
        std::string name, command, out;
    } cases[] = {
        {"the genotype file", q(kStat) + " " + q(sel) + " - < " + q(inp), report},
        {"the selection list", q(kStat) + " - " + q(inp) + " < " + q(sel), report},
        {"the genotype file, gzip-compressed",
         "gzip -c " + q(inp) + " | " + q(kStat) + " " + q(sel) + " -", report},
        {"a pairs file", q(kMerge) + " " + q(sel) + " " + q(inp) + " - " + q(dp) + " - < " + q(gp),
         combined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = qtest::run_shell(c.command);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.status == 0) << r.err;
    }
}

// An output named - is all that standard output carries: the report, and the lines that
// scripts read on standard output, step aside to standard error.
TEST(StandardOutput, AnOutputOnDashIsAllThatStandardOutputCarries) {
    // The same output is produced twice, first into a file and then on "-", and the first run
    // supplies the expected text for the second. No expected copies of the JSON, HTML or other
    // formats are needed.
    qtest::TempDir dir;
    // SNP 9 is out of range and P1 is repeated: both print a line meant for standard output.
    const std::string sel = dir.write("sel.txt", "1 3 9\n");
    const std::string inp = dir.write(
        "geno.inp",
        "3\n4\nm1 m2 m3 m4\n1 2 3 4\nPatient#P1\n? ? G T\nA C G T\nPatient#P2\nA C G T\nA C ? T\n"
        "Patient#P1\n? ? ? ?\n? ? ? ?\n");
    // The global pairs spell all four SNPs and the direct pairs only the selected ones that exist,
    // 1 and 3: ACGT in the first file corresponds to AG in the second.
    const std::string gp = dir.write("g.txt",
                                     "IND: #P1\nACGT , ACGT , 0.9\nIND: #P2\nACGT , "
                                     "ACGA , 0.8\n");
    const std::string dp = dir.write("d.txt", "IND: #P1\nAG , AG , 0.9\nIND: #P2\nAG , AA , 0.7\n");
    const std::string historical = "SNPs 9 out of range\nError redondant subjects P1\n";
    // The flag chooses the program. An empty option stands for the one output that is an operand,
    // the fifth of quelmarmerge, and args_for places the target accordingly.
    const struct {
        std::string name;
        bool stat;
        std::string option;  // empty: quelmarmerge's combined file
    } outputs[] = {
        {"--per-individual", true, "--per-individual"},
        {"--per-snp", true, "--per-snp"},
        {"--json", true, "--json"},
        {"--html", true, "--html"},
        {"--direct-input", true, "--direct-input"},
        {"--global-input", true, "--global-input"},
        {"the combined file", false, ""},
        {"--decisions", false, "--decisions"},
        {"--haplotype-counts", false, "--haplotype-counts"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        // Builds the same command line for a file or for "-". When a quelmarmerge option is
        // tested, the combined data still needs somewhere to go, and a named file keeps standard
        // output free for the output under test.
        auto args_for = [&](const std::string& target) {
            std::vector<std::string> args;
            if (o.stat) return std::vector<std::string>{o.option, target, sel, inp};
            if (!o.option.empty()) args = {o.option, target};
            for (const std::string& f : {sel, inp, gp, dp}) args.push_back(f);
            args.push_back(o.option.empty() ? target : dir.file("combined.txt"));
            return args;
        };
        const std::string file = dir.file("out");
        ::unlink(file.c_str());
        const auto to_file = qtest::run(o.stat ? kStat : kMerge, args_for(file));
        // Stops the test on failure, because the file from this run is what the second run is
        // compared with.
        ASSERT_EQ(to_file.status, 0) << to_file.err;
        // Written to a file, the historical lines stay on standard output, as ever.
        EXPECT_EQ(to_file.out.substr(0, historical.size()), historical);
        const auto to_stdout = qtest::run(o.stat ? kStat : kMerge, args_for("-"));
        EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_EQ(to_stdout.out, qtest::read_file(file));
        // The two historical lines must come first, before whatever the file run put on standard
        // error. Since both streams are compared whole, quelmarstat's percentages may not appear
        // on either one in this mode.
        EXPECT_EQ(to_stdout.err, historical + to_file.err);
    }
    {
        SCOPED_TRACE("two outputs on -");
        // Two outputs sharing one stream would run into each other, so the command is refused
        // before anything is printed. The lists differ in length, 6 arguments for quelmarstat and
        // 7 for quelmarmerge, and the run below picks the program by that.
        for (const auto& args :
             {std::vector<std::string>{"--json", "-", "--per-snp", "-", sel, inp},
              std::vector<std::string>{"--decisions", "-", sel, inp, gp, dp, "-"}}) {
            const auto r = qtest::run(args.size() == 6 ? kStat : kMerge, args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("standard output (-): named for two outputs"), std::string::npos)
                << r.err;
        }
    }
}

TEST(StandardOutput, TheJsonOnDashIsPipedToJq) {
    REQUIRE_TOOL(jq, "jq", "jq", nullptr);
    // jq has to parse the whole stream, so a stray report line before or after the JSON would make
    // it fail. Its -e option also turns a null result, such as an absent field, into a failing
    // status. A shell pipeline normally returns the status of its last command, here jq's. The 30
    // is the number of individuals read from the example dataset.
    const auto r = qtest::run_shell("cd '" + kExamples + "' && '" + kStat +
                                    "' --json - selection.txt genotypes.inp | '" + jq +
                                    "' -e .counts.individuals_read");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "30\n");
}

TEST(Cli, ThreadCountsThatAreNotWholeNumbersAreRefused) {
    // 257 is one past the largest accepted count, and 99999999999 does not fit in 32 bits, so a
    // conversion that wrapped around could not pass for a small number.
    for (const char* bad : {"0", "-1", "x", "1.5", "", "257", "99999999999"}) {
        SCOPED_TRACE(bad);
        for (const std::string& tool : {kStat, kMerge}) {
            const auto r = qtest::run(tool, {"--threads", bad, "a", "b", "c", "d", "e"});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            // An empty value counts as no value at all and gets the "missing" message, unlike
            // quelmarmerge's -c, where an empty value is reported as a bad number. The other
            // values get the message that gives the range.
            EXPECT_NE(r.err.find(std::string(*bad == '\0' ? "--threads: missing the thread count"
                                                          : "is not a whole number from 1 to 256")),
                      std::string::npos)
                << r.err;
        }
    }
    for (const std::string& tool : {kStat, kMerge}) {
        const auto help = qtest::run(tool, {"--help"});
        EXPECT_NE(help.out.find("\n  --threads N, -@ N"), std::string::npos) << help.out;
    }
    // -@ N, -@N and --threads=N are the same option; given twice it is a misuse.
    qtest::TempDir dir;
    const std::string sel = dir.write("sel", qtest::generated::data().selection);
    const std::string geno = dir.write("geno", qtest::generated::data().genotypes);
    // The report at one thread is the reference for the three spellings below, which ask for 3
    // threads; neither the spelling nor the count may change it.
    const auto reference = qtest::run(kStat, {"--threads", "1", sel, geno});
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-@", "3"}, {"-@3"}, {"--threads=3"}}) {
        std::vector<std::string> args = form;
        args.insert(args.end(), {sel, geno});
        const auto r = qtest::run(kStat, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, reference.out);
    }
    // The short and long names count as one option, so using both is the same misuse as repeating
    // either, even though both values are valid.
    EXPECT_EQ(qtest::run(kStat, {"-@", "2", "--threads", "3", sel, geno}).status, 2);
}

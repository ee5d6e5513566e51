// --threads: every run gives the same bytes whatever the thread count. Each case runs the
// built program at --threads 1, 2 and 7 and compares exit status, standard output, standard
// error and the written files with the run at 1; each case also checks the run at 1 itself, so
// that a fault shared by every thread count is caught too. The compressed inputs are made by
// the real gzip, bgzip and zstd.
#include "diagnostics.hpp"
#include "file_chunks.hpp"
#include "genotype_file.hpp"
#include "line_reader.hpp"
#include "output_file.hpp"
#include "pairs_file.hpp"
#include "parallel_gzip.hpp"
#include "selection_list.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kStat = QUELMARSTAT_BIN;
const std::string kMerge = QUELMARMERGE_BIN;
constexpr int kSnps = 40;

// A dataset of `n` individuals, 40 SNPs of which 8 selected, 3 candidate pairs per individual
// and file: several read-ahead buffers of each pairs file.
struct Dataset {
    std::string selection = "2 7 11 16 22 29 33 38\n";
    std::string genotypes;
    std::string global;
    std::string direct;
};

Dataset generate(int n) {
    Dataset d;
    qtest::Rng rng{0x9e3779b97f4a7c15ull};
    const char alleles[] = "ACGT";
    d.genotypes = std::to_string(n) + "\n" + std::to_string(kSnps) + "\nmarkers\npositions\n";
    for (int i = 1; i <= n; ++i) {
        d.genotypes += "Patient#P" + std::to_string(i) + "\n";
        for (int line = 0; line < 2; ++line) {
            for (int s = 0; s < kSnps; ++s) {
                if (s > 0) d.genotypes += ' ';
                const std::uint64_t r = rng.next();
                d.genotypes += r % 9 == 0 ? '?' : alleles[(r >> 8) % 4];
            }
            d.genotypes += '\n';
        }
    }
    auto haplotype = [&](int length) {
        std::string h;
        for (int s = 0; s < length; ++s) h += alleles[rng.next() % 4];
        return h;
    };
    for (int i = 1; i <= n; ++i) {
        // The global file lists individuals in file order, the direct one from the end.
        for (std::string* file : {&d.global, &d.direct}) {
            const int id = file == &d.global ? i : n + 1 - i;
            const int length = file == &d.global ? kSnps : 8;
            *file += "IND: Patient#P" + std::to_string(id) + "\n";
            for (int k = 0; k < 3; ++k)
                *file += haplotype(length) + " , " + haplotype(length) + " , 0." +
                         std::to_string(rng.next() % 1000) + "\n";
        }
    }
    return d;
}

const Dataset& data() {
    static const Dataset d = generate(4000);
    return d;
}

// More individuals than one piece of the combined file holds when it is written with threads.
const Dataset& large_data() {
    static const Dataset d = generate(40000);
    return d;
}

// Lines put in the middle of a pairs file: a header without an identifier, a short line, an
// odd probability and an unknown individual, each warned about.
std::string with_warnings(const std::string& pairs, const std::string& tag) {
    const std::size_t middle = pairs.find("IND:", pairs.size() / 2);
    return pairs.substr(0, middle) + "IND: \nAAAA , CCCC , 0.5\nIND: Patient#Q" + tag +
           "\nAC , CA , 0.5\n" + pairs.substr(middle, pairs.find("IND:", middle + 1) - middle) +
           "lonely-token\nAC , CA , 1.5\n" + pairs.substr(pairs.find("IND:", middle + 1));
}

// A problem of each kind before every `every`-th header, in turn, and lines before the first
// header: pair lines of every chunk are warned about when a small chunk size cuts the file.
std::string sprinkled(const std::string& pairs, const std::string& tag, int every) {
    const std::string troubles[] = {
        "IND: \nAAAA , CCCC , 0.5\n",  // a header without an identifier
        "lonely-token\n",
        "AC , CA , 1.5\n",   // haplotypes of another length, a probability above 1
        "AC , CA , zero\n",  // not a number
        "IND: Patient#Q" + tag + "\nAC , CA , 0.5\n",  // an unknown individual
        "IND: Patient#P3\n" + std::string(kSnps, 'T') + " , " + std::string(kSnps, 'G') +
            " , 0.9999\n",  // a block of an individual read before
        "\n\n",
        "AC , CA , 0.5 IND\n",  // a header, since it holds IND
    };
    std::string out = "AC , CA , 0.5\nlonely\n\n";
    std::size_t at = 0;
    int header = 0;
    for (std::size_t next; (next = pairs.find("IND:", at + 1)) != std::string::npos; at = next) {
        out.append(pairs, at, next - at);
        if (++header % every == 0) out += troubles[static_cast<std::size_t>(header / every) % 8];
    }
    out.append(pairs, at);
    return out;
}

// How an input is stored.
enum class Store {
    plain,
    gzip,
    bgzip,
    zstd,
    truncated_gzip,
    corrupt_bgzip,
    bgzip_then_gzip,     // the first half by bgzip, the rest by gzip, one after the other
    bgzip_then_padding,  // zero bytes after the end, as a tape would leave
    bgzip_then_garbage,  // other bytes after the end
    pigz,                // one gzip member with flush points (empty stored blocks)
    corrupt_gzip,
    gzip_then_gzip,     // two gzip members
    gzip_then_garbage,  // other bytes after the one member
};

std::string compress(qtest::TempDir& dir, const std::string& text, Store how) {
    if (how == Store::plain) return text;
    if (how == Store::bgzip_then_gzip) {
        const std::size_t half = text.find('\n', text.size() / 2) + 1;
        return compress(dir, text.substr(0, half), Store::bgzip) +
               compress(dir, text.substr(half), Store::gzip);
    }
    if (how == Store::bgzip_then_padding)
        return compress(dir, text, Store::bgzip) + std::string(1000, '\0');
    if (how == Store::bgzip_then_garbage) return compress(dir, text, Store::bgzip) + "garbage";
    if (how == Store::gzip_then_gzip) {
        const std::size_t half = text.find('\n', text.size() / 2) + 1;
        return compress(dir, text.substr(0, half), Store::gzip) +
               compress(dir, text.substr(half), Store::gzip);
    }
    if (how == Store::gzip_then_garbage) return compress(dir, text, Store::gzip) + "garbage";
    const std::string in = dir.write("to-compress", text);
    const char* tool =
        how == Store::zstd   ? "zstd -q -c"
        : how == Store::pigz ? "pigz -p 3 -b 32 -c"
        : how == Store::gzip || how == Store::truncated_gzip || how == Store::corrupt_gzip
            ? "gzip -c"
            : "bgzip -c";
    const std::string command = std::string(tool) + " '" + in + "' > '" + in + ".out'";
    EXPECT_EQ(qtest::run_shell(command).status, 0) << command;
    std::string bytes = qtest::read_file(in + ".out");
    if (how == Store::truncated_gzip) bytes.resize(bytes.size() * 2 / 3);
    if (how == Store::corrupt_bgzip || how == Store::corrupt_gzip)
        for (std::size_t k = bytes.size() / 2; k < std::min(bytes.size(), bytes.size() / 2 + 64);
             ++k)
            bytes[k] ^= 0x5a;
    return bytes;
}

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
    command += c.merge ? kMerge : kStat;
    command += " --threads " + std::to_string(threads);
    for (const std::string& o : c.options)
        command += " '" + (o == "table.tsv" ? dir.file(o) : o) + "'";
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
        if (name == "combined.txt" || name == "table.tsv") {
            std::string text = qtest::read_file(dir.file(name));
            for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
                text.replace(at, dir.path().size(), "DIR");
            o.outputs[name] = text;
        }
    return o;
}

// `text` with `insert` put at the start of the line holding byte `fraction` of it.
std::string inserted_at(const std::string& text, double fraction, const std::string& insert) {
    const auto at =
        text.rfind('\n', static_cast<std::size_t>(static_cast<double>(text.size()) * fraction)) + 1;
    return text.substr(0, at) + insert + text.substr(at);
}

// The genotype file's first four lines and its first `n` blocks, and the blocks alone.
std::string genotype_head() {
    const std::string& g = data().genotypes;
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) at = g.find('\n', at) + 1;
    return g.substr(0, at);
}
std::string genotype_blocks(int n) {
    const std::string& g = data().genotypes;
    const std::size_t begin = genotype_head().size();
    std::size_t at = begin;
    for (int k = 0; k < n; ++k) at = g.find("Patient#", at + 1);
    return g.substr(begin, at - begin);
}

std::string replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// A problem of each kind before every `every`-th identifier line, in turn.
std::string genotype_troubles(const std::string& blocks, int every) {
    const std::string row(2 * kSnps - 1, 'A');
    const std::string troubles[] = {
        "Patient#\n" + row + "\n" + row + "\n",                     // no identifier
        "Patient#Pshort\n" + row + "\nA C\n",                       // another length
        "Patient#Pwide\n" + row + "\nA  C  G\n",                    // a wide separator
        "Patient#Pthree\n" + row + "\n" + row + "\n" + row + "\n",  // three lines
        "Patient#P3\n" + row + "\n" + row + "\n",                   // read before
        "\n",
        "xx Patient#Pinside\n" + row + "\n" + row + "\n",  // the marker inside the line
    };
    std::string out;
    std::size_t at = 0;
    int block = 0;
    for (std::size_t next; (next = blocks.find("Patient#", at + 1)) != std::string::npos;
         at = next) {
        if (++block % every == 0) out += troubles[static_cast<std::size_t>(block / every) % 7];
        out += blocks.substr(at, next - at);
    }
    return out + blocks.substr(at);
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
         {{"sel", large_data().selection},
          {"geno", large_data().genotypes},
          {"global", large_data().global},
          {"direct", large_data().direct}},
         {},
         nullptr,
         0,
         "40000 individuals read"},
        {"merge -c, 40000 individuals, file order, decisions",
         true,
         {"-c", "0.3", "--file-order", "--decisions", "table.tsv"},
         {{"sel", large_data().selection},
          {"geno", large_data().genotypes},
          {"global", large_data().global},
          {"direct", large_data().direct}},
         {},
         nullptr,
         0,
         ""},
        // The averages are summed over more than one piece of the walk; the report shows them
        // to the last bit.
        {"stat, 40000 individuals, JSON report",
         false,
         {"--json", "table.tsv"},
         {{"sel", large_data().selection}, {"geno", large_data().genotypes}},
         {},
         nullptr,
         0,
         ""},
        // The haplotypes counted on the pool, each range of them apart.
        {"merge, 40000 individuals, haplotype counts",
         true,
         {"--haplotype-counts", "table.tsv"},
         {{"sel", large_data().selection},
          {"geno", large_data().genotypes},
          {"global", large_data().global},
          {"direct", large_data().direct}},
         {},
         nullptr,
         0,
         ""},
        // The tables formatted in pieces on the pool, the page's rates counted in them.
        {"stat, 40000 individuals, per-individual table",
         false,
         {"--per-individual", "table.tsv"},
         {{"sel", large_data().selection}, {"geno", large_data().genotypes}},
         {},
         nullptr,
         0,
         ""},
        {"stat, 40000 individuals, HTML page",
         false,
         {"--html", "table.tsv"},
         {{"sel", large_data().selection}, {"geno", large_data().genotypes}},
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
            const auto named = std::count(c.options.begin(), c.options.end(), "table.tsv");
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

// A reader whose sink cannot take yet parses ahead, but it holds only parsed chunks beyond two
// per thread: one that reads faster than the threads parse stops there, instead of holding the
// text of thousands of chunks (the zstd and two-thread gzip runs of the benchmark took 0.5 to
// 1 GB that way).
TEST(Threads, RunningAheadHoldsFewChunksNotYetParsed) {
    constexpr unsigned kThreads = 4;
    quelmar::set_thread_count(kThreads);
    struct Chunk : quelmar::ChunkBase {};
    std::atomic<int> started{0}, parsed{0}, most_unparsed{0};
    int taken = 0;
    auto take = [&](const Chunk&) { ++taken; };
    const quelmar::RunAhead always{[] { return true; }};
    {
        quelmar::ChunksInFlight<Chunk, decltype(take)> in_flight(take, always);
        for (int k = 0; k < 200; ++k) {
            started.fetch_add(1);
            in_flight.start(std::make_unique<Chunk>(), [&](Chunk&) {
                volatile unsigned work = 0;  // a parse slower than the reader
                for (unsigned i = 0; i < 100000; ++i) work = work + i;
                const int unparsed = started.load() - parsed.load();
                int most = most_unparsed.load();
                while (unparsed > most && !most_unparsed.compare_exchange_weak(most, unparsed)) {
                }
                parsed.fetch_add(1);
            });
        }
        in_flight.take_all();
    }
    quelmar::set_thread_count(1);
    EXPECT_EQ(taken, 200);
    EXPECT_LE(most_unparsed.load(), static_cast<int>(2 * kThreads + 2));
}

TEST(Threads, ThreadCountsThatAreNotWholeNumbersAreRefused) {
    for (const char* bad : {"0", "-1", "x", "1.5", "", "257", "99999999999"}) {
        SCOPED_TRACE(bad);
        for (const std::string& tool : {kStat, kMerge}) {
            const auto r = qtest::run(tool, {"--threads", bad, "a", "b", "c", "d", "e"});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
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
    const std::string sel = dir.write("sel", data().selection);
    const std::string geno = dir.write("geno", data().genotypes);
    const auto reference = qtest::run(kStat, {"--threads", "1", sel, geno});
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-@", "3"}, {"-@3"}, {"--threads=3"}}) {
        std::vector<std::string> args = form;
        args.insert(args.end(), {sel, geno});
        const auto r = qtest::run(kStat, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, reference.out);
    }
    EXPECT_EQ(qtest::run(kStat, {"-@", "2", "--threads", "3", sel, geno}).status, 2);
}

// A compressed input that goes bad in its middle: the text handed out before the error, and
// the error, are the same whatever the size of the reads and the thread count, so a warning
// raised by a line just before the fault is raised (or not) alike in every run.
TEST(Threads, TextBeforeAFaultDoesNotDependOnReadsOrThreads) {
    qtest::TempDir dir;
    const std::string& text = data().global;
    // At 4 threads the gzip member is inflated in chunks of this many compressed bytes.
    quelmar::io::set_gzip_chunk_bytes(8192);
    quelmar::io::set_parallel_gzip_min_threads(2);
    for (const Store how : {Store::gzip, Store::pigz, Store::bgzip, Store::zstd}) {
        std::string bytes = compress(dir, text, how);
        for (std::size_t k = bytes.size() / 2; k < std::min(bytes.size(), bytes.size() / 2 + 64);
             ++k)
            bytes[k] ^= 0x5a;
        const std::string path = dir.write("bad", bytes);
        std::string first_text;
        std::string first_error;
        for (const unsigned threads : {1u, 4u}) {
            for (const std::size_t block : {std::size_t{1024}, std::size_t{7 * 1024 + 3},
                                            quelmar::LineReader::kDefaultBlock}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(how)) + ", " +
                             std::to_string(threads) + " threads, reads of " +
                             std::to_string(block));
                quelmar::set_thread_count(threads);
                std::string seen;
                std::string error;
                try {
                    quelmar::LineReader in(path, block);
                    std::string_view line;
                    while (in.next(line)) (seen += line) += '\n';
                } catch (const quelmar::InputError& e) {
                    error = e.what();
                }
                EXPECT_NE(error, "") << "the fault is found";
                if (first_error.empty()) {
                    first_text = seen;
                    first_error = error;
                }
                EXPECT_EQ(error, first_error);
                EXPECT_TRUE(seen == first_text)
                    << seen.size() << " bytes, not " << first_text.size();
            }
        }
    }
    quelmar::io::set_gzip_chunk_bytes(0);
    quelmar::io::set_parallel_gzip_min_threads(0);
    quelmar::set_thread_count(1);
}

namespace {

// How the in-process tables store each text: a plain file is read at offsets, the others are cut
// as they are read (BGZF members handed over whole, gzip through the read-ahead), and the
// faulty ones fail part way, after the same text whatever the threads.
constexpr Store kStoredForms[] = {
    Store::plain,           Store::bgzip,          Store::gzip,          Store::zstd,
    Store::bgzip_then_gzip, Store::truncated_gzip, Store::corrupt_bgzip, Store::pigz,
    Store::corrupt_gzip};

// Keeps every pair it is told of, in order; identifiers starting with Q are unknown.
struct RecordingSink : quelmar::PairsSink {
    std::string seen;
    bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                   double probability) override {
        char p[40];
        std::snprintf(p, sizeof p, "%.17g", probability);
        ((((seen += id) += ' ') += first) += ' ') += second;
        (seen += ' ') += p;
        seen += '\n';
        return id.empty() || id[0] != 'Q';
    }
};

// What reading a pairs file gave: the sink's pairs, the summary, standard error and the error.
struct Reading {
    std::string pairs;
    std::vector<long> summary;
    long chunks = 0;
    std::string err;
    std::string error;
};

Reading read_file_with(const std::string& path, bool in_chunks) {
    quelmar::SnpSelection selection;
    selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
    RecordingSink sink;
    Reading r;
    r.err = qtest::capture([&] {
                try {
                    quelmar::LineReader in(path);
                    const quelmar::PairsSummary s = quelmar::read_pairs(
                        in, quelmar::Run::global, selection, kSnps, sink, in_chunks);
                    r.summary = {s.headers, s.blocks, s.skipped, s.pair_lines, s.skipped_lines};
                    r.chunks = s.chunks;
                } catch (const quelmar::InputError& e) {
                    r.error = e.what();
                }
            }).err;
    r.pairs = sink.seen;
    return r;
}

// The first `n` individual blocks of the global pairs file.
std::string first_blocks(int n) {
    const std::string& g = data().global;
    std::size_t at = 0;
    for (int k = 0; k < n; ++k) at = g.find("IND:", at + 1);
    return g.substr(0, at);
}

// A pair line whose haplotypes are as long as the SNP count.
std::string full_length_pair(const std::string& probability) {
    return std::string(kSnps, 'A') + " , " + std::string(kSnps, 'C') + " , " + probability + "\n";
}

}  // namespace

// A pairs file read in chunks gives what reading it whole gives: the sink's pairs in order, the
// summary, every warning with its line, and under --strict the first problem in file order
// (with the pairs handed out before it), whatever the chunk size and the thread count.
TEST(Threads, PairsReadInChunksAsWhole) {
    // gzip members of more than a few KiB are inflated on several threads too.
    quelmar::io::set_gzip_chunk_bytes(4096);
    quelmar::io::set_parallel_gzip_min_threads(2);
    const std::string base = first_blocks(300);
    const std::string warned = sprinkled(base, "x", 3);
    const struct {
        const char* name;
        std::string text;
        const char* strict_error;       // under --strict, in the error; null: no error
        const char* err_has = nullptr;  // without --strict, in standard error
    } texts[] = {
        {"plain", base, nullptr},
        {"without a final line end", base.substr(0, base.size() - 1), nullptr},
        {"a problem before every third header", warned, "fewer than three tokens"},
        {"lines before the first header", "AC , CA , 0.5\nlonely\n\nAIND\n" + base,
         "no identifier after a '#'"},
        {"no header at all", "AC , CA , 0.5\nlonely\n\nAC , CA , 0.7\n", "no header line"},
        {"an empty file", "", "no header line"},
        {"a late problem only", inserted_at(base, 0.9, "lonely-token\n"),
         "fewer than three tokens"},
        {"an early and a late problem",
         inserted_at(inserted_at(base, 0.9, "lonely-token\n"), 0.2, full_length_pair("1.5")),
         "outside 0 to 1"},
        {"an early unknown individual, a late problem",
         inserted_at(inserted_at(base, 0.9, "lonely-token\n"), 0.1,
                     "IND: Patient#Qearly\n" + full_length_pair("0.5")),
         "absent from the genotype file"},
        {"an early header without an identifier, a late problem",
         inserted_at(inserted_at(base, 0.8, "AC , CA , zero\n"), 0.3, "IND:\n"),
         "no identifier after a '#'"},
        {"a line longer than a read window",
         inserted_at(base, 0.5, std::string(300000, 'A') + " , C , 0.5\n"),
         "haplotypes of 300000 alleles", "haplotypes of 300000 alleles"},
        {"an individual's blocks in distant chunks",
         base + "IND: Patient#P2\n" + std::string(kSnps, 'T') + " , " + std::string(kSnps, 'G') +
             " , 0.9999\n",
         nullptr},
        // The lines after the headers without an identifier belong to nobody, and those
        // after the next header are as long as the SNP count: only one line has another length.
        {"IND inside lines", inserted_at(base, 0.5, "AIN , DC , 0.5\nAC , CA , 0.5 IND\nxIND\n"),
         "haplotypes of 3 alleles", "1 pair line has haplotypes of 3 alleles"},
    };
    qtest::TempDir dir;
    for (const auto& t : texts)
        for (const Store how : kStoredForms) {
            const std::string path = dir.write("pairs", compress(dir, t.text, how));
            // The compressed forms are cut as they are read; the faulty ones fail part way.
            const bool plain = how == Store::plain;
            const bool faulty = how == Store::truncated_gzip || how == Store::corrupt_bgzip ||
                                how == Store::corrupt_gzip;
            for (const bool strict : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (strict ? ", strict" : "") + ", stored " +
                             std::to_string(static_cast<int>(how)));
                quelmar::set_warnings_are_errors(strict);
                quelmar::set_thread_count(1);
                const Reading whole = read_file_with(path, false);
                EXPECT_EQ(whole.chunks, 0);
                if (faulty) {
                    // Compared below only: a cut may leave a whole member, or hit no text.
                } else if (strict && t.strict_error != nullptr)
                    EXPECT_NE(whole.error.find(t.strict_error), std::string::npos) << whole.error;
                else
                    EXPECT_EQ(whole.error, "");
                if (!strict && !faulty && t.err_has != nullptr) {
                    EXPECT_NE(whole.err.find(t.err_has), std::string::npos) << whole.err;
                }
                for (const std::size_t bytes : {std::size_t{1}, std::size_t{37}, std::size_t{500},
                                                std::size_t{4096}, std::size_t{1} << 20}) {
                    quelmar::set_chunk_bytes(bytes);
                    for (const unsigned threads : {2u, 7u}) {
                        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) +
                                     " threads");
                        quelmar::set_thread_count(threads);
                        const Reading chunked = read_file_with(path, true);
                        EXPECT_EQ(chunked.error, whole.error);
                        EXPECT_EQ(chunked.err, whole.err);
                        EXPECT_TRUE(chunked.pairs == whole.pairs);
                        EXPECT_EQ(chunked.summary, whole.summary);
                        if (!t.text.empty() && chunked.error.empty()) {
                            // The smallest chunks hold one header each, but for lines before the
                            // first, which are cut at every line.
                            if (plain && bytes == 1 && t.text.compare(0, 4, "IND:") == 0) {
                                EXPECT_EQ(chunked.chunks, whole.summary[0]);
                            }
                            if (bytes <= 500 && t.text.size() > 2000) {
                                EXPECT_GT(chunked.chunks, 1);
                            }
                        }
                    }
                }
            }
        }
    quelmar::set_chunk_bytes(0);
    quelmar::io::set_gzip_chunk_bytes(0);
    quelmar::io::set_parallel_gzip_min_threads(0);
    quelmar::set_thread_count(1);
    quelmar::set_warnings_are_errors(false);
}

namespace {

// Keeps every individual it is told of, in order, with its line and counts.
struct RecordingGenotypeSink : quelmar::GenotypeSink {
    std::string seen;
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + " " + std::to_string(line) + " " + std::to_string(m.local) + " " +
                std::to_string(m.residual) + "\n";
    }
};

struct GenotypeReading {
    std::string individuals;
    long blocks = -1;
    long chunks = -1;
    std::string err;
    std::string error;
};

GenotypeReading read_genotypes_with(const std::string& path, bool in_chunks) {
    RecordingGenotypeSink sink;
    GenotypeReading r;
    r.err = qtest::capture([&] {
                try {
                    quelmar::LineReader in(path);
                    const quelmar::DatasetCounts counts = quelmar::read_counts(in);
                    quelmar::SnpSelection selection;
                    selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
                    const quelmar::GenotypeSummary s =
                        quelmar::read_genotypes(in, counts, selection, sink, in_chunks);
                    r.blocks = s.blocks;
                    r.chunks = s.chunks;
                } catch (const quelmar::InputError& e) {
                    r.error = e.what();
                }
            }).err;
    r.individuals = sink.seen;
    return r;
}

}  // namespace

// A genotype file read in chunks gives what reading it whole gives: the sink's individuals in
// order with their lines and counts, the summary, every warning with its line (also the lines
// that the warnings' own texts name), and under --strict the first problem in file order, with
// the individuals before it; whatever the chunk size and the thread count.
TEST(Threads, GenotypesReadInChunksAsWhole) {
    const std::string head = genotype_head();
    const std::string blocks = genotype_blocks(300);
    const std::string no_question = replaced(blocks, '?', 'N');
    const struct {
        const char* name;
        std::string text;
        const char* strict_error;       // under --strict, in the error; null: no error
        const char* err_has = nullptr;  // without --strict, in standard error
        const char* err_lacks = nullptr;
    } texts[] = {
        {"plain", head + blocks, nullptr},
        {"without a final line end", head + blocks.substr(0, blocks.size() - 1), nullptr},
        {"a problem before every fifth block", head + genotype_troubles(blocks, 5),
         "not have the columns", "no identifier after \"Patient#\""},
        {"lines before the first identifier", head + "A C\nPatient#\nA C\n" + blocks,
         "no identifier after \"Patient#\""},
        {"no identifier at all", head + "A C\n\nA C\n", "no line holds"},
        {"the first four lines only", head, "no line holds"},
        {"a late problem only", head + inserted_at(blocks, 0.9, "A  C  G\n"),
         "alleles by more than one character", "(the first is line "},
        {"an early and a late problem",
         head + inserted_at(inserted_at(blocks, 0.9, "A  C  G\n"), 0.2, "A C\n"),
         "not have the columns"},
        {"no '?' at all, N instead", head + no_question, "no allele is '?'",
         "in column 3 of line 6"},
        // Lines before the late '?' hold N, but the file has a '?': no warning of other codes.
        {"a late '?' after N everywhere", head + inserted_at(no_question, 0.8, blocks),
         "not have two genotype lines", nullptr, "no allele is '?'"},
        {"a line longer than a read window",
         head + inserted_at(blocks, 0.5, std::string(300000, 'A') + "\n"), "the first has 300000",
         "the first has 300000"},
        {"Windows line ends",
         head +
             [&] {
                 std::string crlf;
                 for (const char c : blocks)
                     crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                 return crlf;
             }(),
         nullptr},
    };
    qtest::TempDir dir;
    for (const auto& t : texts)
        for (const Store how : kStoredForms) {
            const std::string path = dir.write("geno", compress(dir, t.text, how));
            const bool plain = how == Store::plain;
            const bool faulty = how == Store::truncated_gzip || how == Store::corrupt_bgzip ||
                                how == Store::corrupt_gzip;
            for (const bool strict : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (strict ? ", strict" : "") + ", stored " +
                             std::to_string(static_cast<int>(how)));
                quelmar::set_warnings_are_errors(strict);
                quelmar::set_thread_count(1);
                const GenotypeReading whole = read_genotypes_with(path, false);
                if (faulty) {
                    // Compared below only: a cut may leave a whole member, or hit no text.
                } else if (strict && t.strict_error != nullptr)
                    EXPECT_NE(whole.error.find(t.strict_error), std::string::npos) << whole.error;
                else
                    EXPECT_EQ(whole.error, "");
                if (!strict && !faulty && t.err_has != nullptr) {
                    EXPECT_NE(whole.err.find(t.err_has), std::string::npos) << whole.err;
                }
                if (!faulty && t.err_lacks != nullptr) {
                    EXPECT_EQ(whole.err.find(t.err_lacks), std::string::npos) << whole.err;
                }
                EXPECT_EQ(whole.chunks, whole.error.empty() ? 0 : -1);
                for (const std::size_t bytes : {std::size_t{1}, std::size_t{37}, std::size_t{500},
                                                std::size_t{4096}, std::size_t{1} << 20}) {
                    quelmar::set_chunk_bytes(bytes);
                    for (const unsigned threads : {2u, 7u}) {
                        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) +
                                     " threads");
                        quelmar::set_thread_count(threads);
                        const GenotypeReading chunked = read_genotypes_with(path, true);
                        EXPECT_EQ(chunked.error, whole.error);
                        EXPECT_EQ(chunked.err, whole.err);
                        EXPECT_TRUE(chunked.individuals == whole.individuals);
                        EXPECT_EQ(chunked.blocks, whole.blocks);
                        if (chunked.error.empty() && bytes <= 500 && t.text.size() > 2000) {
                            EXPECT_GT(chunked.chunks, 1);
                        }
                        // The smallest chunks hold one block each, but for lines before the first.
                        if (plain && chunked.error.empty() && bytes == 1 && t.text.size() > 2000 &&
                            t.text.compare(head.size(), 8, "Patient#") == 0) {
                            EXPECT_EQ(
                                chunked.chunks, whole.blocks + [&] {
                                    long markers_only = 0;
                                    for (std::size_t at = 0;
                                         (at = t.text.find("Patient#\n", at)) != std::string::npos;
                                         ++at)
                                        ++markers_only;
                                    return markers_only;
                                }());
                        }
                    }
                }
            }
        }
    quelmar::set_chunk_bytes(0);
    quelmar::set_thread_count(1);
    quelmar::set_warnings_are_errors(false);
}

namespace {

// Keeps every individual with its per-SNP record: the SNPs of its missing alleles, the reach
// of its rows and its alleles.
struct PerSnpRecordingSink : quelmar::GenotypeSink {
    std::string seen;
    std::string pending;
    bool wants_per_snp() const override { return true; }
    bool wants_alleles() const override { return true; }
    void per_snp(const quelmar::PerSnpRecord& snps) override {
        pending = " missing at";
        for (const std::uint32_t i : snps.missing_at) {
            pending += ' ';
            pending += std::to_string(i);
        }
        pending += ", rows reach";
        for (const std::uint32_t k : snps.row_reach) {
            pending += ' ';
            pending += std::to_string(k);
        }
        pending += ", alleles ";
        pending += snps.alleles;
    }
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + " " + std::to_string(line) + " " + std::to_string(m.local) + " " +
                std::to_string(m.residual) + pending + "\n";
        pending = " (no per-SNP record)";
    }
};

struct DetailedReading {
    std::string individuals;
    std::string copy;  // the cut-down copy, when the reading succeeded
    long chunks = -1;
    std::string err;
    std::string error;
};

DetailedReading read_with_details(const std::string& path, const std::string& copy_path,
                                  bool in_chunks) {
    PerSnpRecordingSink sink;
    DetailedReading r;
    r.err =
        qtest::capture([&] {
            try {
                quelmar::LineReader in(path);
                const quelmar::DatasetCounts counts = quelmar::read_counts(in);
                quelmar::SnpSelection selection;
                selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
                quelmar::OutputFile copy(copy_path);
                r.chunks =
                    quelmar::read_genotypes(in, counts, selection, sink, in_chunks, &copy).chunks;
                copy.commit();
                r.copy = qtest::read_file(copy_path);
            } catch (const quelmar::InputError& e) {
                r.error = e.what();
            }
        }).err;
    r.individuals = sink.seen;
    return r;
}

}  // namespace

// The per-SNP records and the copy cut down to the selected SNPs are made by the threads that
// parse the chunks: read in chunks, every individual's record, the copy's bytes and the
// messages are those of reading the file whole.
TEST(Threads, PerSnpRecordsAndTheCopyReadInChunksAsWhole) {
    const std::string head = genotype_head();
    const std::string blocks = genotype_blocks(300);
    std::string crlf;
    for (const char c : head + blocks) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"plain", head + blocks},
        {"without a final line end", head + blocks.substr(0, blocks.size() - 1)},
        {"a problem before every fifth block", head + genotype_troubles(blocks, 5)},
        {"lines before the first identifier", head + "A ? C\nPatient#\n? C\n" + blocks},
        {"lines 3 and 4 that cannot be cut down", "300\n40\nx y\n\n" + blocks},
        {"Windows line ends", crlf},
    };
    qtest::TempDir dir;
    for (const auto& t : texts)
        for (const Store how : {Store::plain, Store::bgzip, Store::gzip}) {
            const std::string path = dir.write("geno", compress(dir, t.text, how));
            for (const bool strict : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (strict ? ", strict" : "") + ", stored " +
                             std::to_string(static_cast<int>(how)));
                quelmar::set_warnings_are_errors(strict);
                quelmar::set_thread_count(1);
                const DetailedReading whole = read_with_details(path, dir.file("whole.inp"), false);
                EXPECT_EQ(whole.chunks, whole.error.empty() ? 0 : -1);
                if (whole.error.empty()) {
                    EXPECT_EQ(whole.individuals.find("no per-SNP record"), std::string::npos);
                    EXPECT_NE(whole.individuals.find("missing at 0"), std::string::npos);
                    const std::string lines_1_and_2 =
                        t.text.substr(0, t.text.find('\n') + 1) + "8\n";
                    EXPECT_EQ(whole.copy.substr(0, lines_1_and_2.size()), lines_1_and_2);
                }
                for (const std::size_t bytes :
                     {std::size_t{1}, std::size_t{37}, std::size_t{500}}) {
                    quelmar::set_chunk_bytes(bytes);
                    for (const unsigned threads : {2u, 7u}) {
                        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) +
                                     " threads");
                        quelmar::set_thread_count(threads);
                        const DetailedReading chunked =
                            read_with_details(path, dir.file("chunked.inp"), true);
                        EXPECT_EQ(chunked.error, whole.error);
                        EXPECT_EQ(chunked.err, whole.err);
                        EXPECT_TRUE(chunked.individuals == whole.individuals);
                        EXPECT_TRUE(chunked.copy == whole.copy);
                        if (chunked.error.empty()) {
                            EXPECT_GT(chunked.chunks, 1);
                        }
                    }
                }
            }
        }
    quelmar::set_chunk_bytes(0);
    quelmar::set_thread_count(1);
    quelmar::set_warnings_are_errors(false);
}

// The outputs built from per-SNP records (--per-snp, the page) and from the lines themselves
// (--direct-input) are the same bytes at every thread count, the input read in small chunks.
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
    for (const char* option : {"--per-snp", "--html", "--direct-input"})
        for (const auto& [name, text, how, piped] :
             {std::tuple{"plain", d.genotypes, Store::plain, false},
              std::tuple{"a duplicate", duplicated, Store::plain, false},
              std::tuple{"a duplicate reaching further", reaching, Store::plain, false},
              std::tuple{"warnings in every chunk", troubled, Store::plain, false},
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

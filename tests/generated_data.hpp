// Generated datasets and the forms they are stored in (plain, or compressed by the real gzip,
// bgzip, pigz and zstd, whole or damaged), shared by the tests of threads, chunks and decoding.
#pragma once

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qtest::generated {

inline constexpr int kSnps = 40;

// A dataset of `n` individuals, 40 SNPs of which 8 selected, 3 candidate pairs per individual
// and file: several read-ahead buffers of each pairs file.
struct Dataset {
    std::string selection = "2 7 11 16 22 29 33 38\n";
    std::string genotypes;
    std::string global;
    std::string direct;
};

inline Dataset generate(int n) {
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

inline const Dataset& data() {
    static const Dataset d = generate(4000);
    return d;
}

// More individuals than one piece of the combined file holds when it is written with threads.
inline const Dataset& large_data() {
    static const Dataset d = generate(40000);
    return d;
}

// Lines put in the middle of a pairs file: a header without an identifier, a short line, an
// odd probability and an unknown individual, each warned about.
inline std::string with_warnings(const std::string& pairs, const std::string& tag) {
    const std::size_t middle = pairs.find("IND:", pairs.size() / 2);
    return pairs.substr(0, middle) + "IND: \nAAAA , CCCC , 0.5\nIND: Patient#Q" + tag +
           "\nAC , CA , 0.5\n" + pairs.substr(middle, pairs.find("IND:", middle + 1) - middle) +
           "lonely-token\nAC , CA , 1.5\n" + pairs.substr(pairs.find("IND:", middle + 1));
}

// A problem of each kind before every `every`-th header, in turn, and lines before the first
// header: pair lines of every chunk are warned about when a small chunk size cuts the file.
inline std::string sprinkled(const std::string& pairs, const std::string& tag, int every) {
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

inline std::string compress(qtest::TempDir& dir, const std::string& text, Store how) {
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

// `text` with `insert` put at the start of the line holding byte `fraction` of it.
inline std::string inserted_at(const std::string& text, double fraction,
                               const std::string& insert) {
    const auto at =
        text.rfind('\n', static_cast<std::size_t>(static_cast<double>(text.size()) * fraction)) + 1;
    return text.substr(0, at) + insert + text.substr(at);
}

// The genotype file's first four lines and its first `n` blocks, and the blocks alone.
inline std::string genotype_head() {
    const std::string& g = data().genotypes;
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) at = g.find('\n', at) + 1;
    return g.substr(0, at);
}
inline std::string genotype_blocks(int n) {
    const std::string& g = data().genotypes;
    const std::size_t begin = genotype_head().size();
    std::size_t at = begin;
    for (int k = 0; k < n; ++k) at = g.find("Patient#", at + 1);
    return g.substr(begin, at - begin);
}

inline std::string replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// A problem of each kind before every `every`-th identifier line, in turn.
inline std::string genotype_troubles(const std::string& blocks, int every) {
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

}  // namespace qtest::generated

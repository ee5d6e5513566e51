/*
 * Streams a reduced copy of a genotype file into the buffer of an output file. start() must run
 * first, since it writes the two header lines; line() then takes the remaining lines in file order
 * and picks the selected columns by kind. Free lines are counted as they come, because the count
 * gives both the line number of a warning and the moment to report the tally.
 */
#include "direct_input.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <cctype>
#include <vector>

namespace quelmar {

// The copied_ tally is built from name_, which works because name_ is declared before it in the
// class; members are initialised in declaration order, not in the order written here.
DirectInputWriter::DirectInputWriter(OutputFile& out, const Dataset& dataset,
                                     std::string genotypes_name)
    : out_(out),
      dataset_(dataset),
      name_(std::move(genotypes_name)),
      copied_(name_, [](long n, const std::string&) {
          return "--direct-input: " +
                 counted(n, "line holds neither one token nor one character per SNP; it is",
                         "lines hold neither one token nor one character per SNP; they are") +
                 " copied unchanged";
      }) {}

void DirectInputWriter::start() {
    std::string& b = out_.buffer();
    b += dataset_.counts.first_line;
    b += '\n';
    b += std::to_string(dataset_.selection.count());
    b += '\n';
}

namespace {

// A line's end, kept as it was ("\r" of a CRLF file).
std::string_view split_cr(std::string_view& text) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        return "\r";
    }
    return {};
}

// Looks at the first characters and does not parse: "-9" and ".5" pass, while a lone "-" does not,
// so such a token can still be taken for a leading label.
bool numeric(std::string_view t) {
    return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) != 0 ||
                          ((t[0] == '-' || t[0] == '+' || t[0] == '.') && t.size() > 1));
}

constexpr Delims kBlanks{" \t"};

}  // namespace

void DirectInputWriter::free_line(std::string_view text) {
    ++free_lines_;
    // The carriage return has to go before the length is compared with the SNP count, or a line of
    // one character per SNP in a CRLF file would be one too long.
    const std::string_view cr = split_cr(text);
    const auto snps = static_cast<std::size_t>(std::max(dataset_.counts.snps, 0));
    std::vector<std::string_view> tokens;
    Tokenizer t(text, kBlanks);
    for (std::string_view tok; t.next(tok);) tokens.push_back(tok);
    std::string& b = out_.buffer();
    const std::vector<std::int64_t>& picked = dataset_.selection.indices();
    std::size_t skip = 0;
    // With 3 SNPs, "P 10 20 30" has 4 tokens and a non-numeric first one, so column i is read from
    // tokens[1 + i].
    if (tokens.size() == snps + 1 && !numeric(tokens[0])) skip = 1;
    if (snps > 0 && tokens.size() == snps + skip) {
        bool first = true;
        if (skip == 1) {
            b += tokens[0];
            first = false;
        }
        for (std::int64_t i : picked) {
            if (!first) b += ' ';
            b += tokens[skip + static_cast<std::size_t>(i)];
            first = false;
        }
    } else if (snps > 0 && text.size() == snps) {
        for (std::int64_t i : picked) b += text[static_cast<std::size_t>(i)];
    } else {
        b += text;
        copied_.note(free_lines_ + 2, [] { return std::string(); });
    }
    b += cr;
    b += '\n';
    if (free_lines_ == 2) copied_.report();
}

void DirectInputWriter::line(GenotypeSink::LineKind kind, std::string_view text, bool) {
    switch (kind) {
        case GenotypeSink::LineKind::free: free_line(text); break;
        case GenotypeSink::LineKind::identifier:
        case GenotypeSink::LineKind::marker_only:
            out_.buffer() += text;
            out_.buffer() += '\n';
            break;
        case GenotypeSink::LineKind::genotype: {
            const std::string_view cr = split_cr(text);
            std::string& b = out_.buffer();
            bool first = true;
            for (std::int64_t i : dataset_.selection.indices()) {
                // Alleles sit at even offsets with a separator between them, so SNP index 3 is
                // read from offset 6. A short line ends the loop at the first index beyond its
                // text.
                const auto c = 2 * static_cast<std::size_t>(i);
                if (c >= text.size()) break;
                if (!first) b += ' ';
                b += text[c];
                first = false;
            }
            b += cr;
            b += '\n';
            break;
        }
    }
    out_.maybe_flush();
}

}  // namespace quelmar

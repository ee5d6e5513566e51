#include "genotype_copy.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <cctype>
#include <vector>

namespace quelmar::genotype_detail {

namespace {

// A line's end, kept as it was ("\r" of a CRLF file).
std::string_view split_cr(std::string_view& text) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        return "\r";
    }
    return {};
}

bool numeric(std::string_view t) {
    return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) != 0 ||
                          ((t[0] == '-' || t[0] == '+' || t[0] == '.') && t.size() > 1));
}

constexpr Delims kBlanks{" \t"};

}  // namespace

SelectedCopy::SelectedCopy(const DatasetCounts& counts, const SnpSelection& selection,
                           std::string name)
    : counts_(counts),
      selection_(selection),
      name_(std::move(name)),
      copied_(name_, [](long n, const std::string&) {
          return "--direct-input: " +
                 counted(n, "line holds neither one token nor one character per SNP; it is",
                         "lines hold neither one token nor one character per SNP; they are") +
                 " copied unchanged";
      }) {}

void SelectedCopy::start(std::string& b) const {
    b += counts_.first_line;
    b += '\n';
    b += std::to_string(selection_.count());
    if (counts_.second_line_crlf) b += '\r';
    b += '\n';
}

void SelectedCopy::free_line(std::string_view text, long line, std::string& b) {
    const std::string_view cr = split_cr(text);
    const auto snps = static_cast<std::size_t>(std::max(counts_.snps, 0));
    std::vector<std::string_view> tokens;
    Tokenizer t(text, kBlanks);
    for (std::string_view tok; t.next(tok);) tokens.push_back(tok);
    const std::vector<std::int64_t>& picked = selection_.indices();
    std::size_t skip = 0;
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
        copied_.note(line, [] { return std::string(); });
    }
    b += cr;
    b += '\n';
}

void SelectedCopy::report_free_lines() const { copied_.report(); }

void SelectedCopy::line(LineKind kind, std::string_view text, std::string& b) const {
    switch (kind) {
        case LineKind::identifier:
        case LineKind::marker_only:
            b += text;
            b += '\n';
            break;
        case LineKind::genotype: {
            const std::string_view cr = split_cr(text);
            const std::vector<std::int64_t>& picked = selection_.indices();
            // Written in place: an allele and a space per selected SNP, the last space then
            // taken back, the line's end.
            const std::size_t at = b.size();
            b.resize(at + 2 * picked.size() + 2);
            char* const start = b.data() + at;
            char* out = start;
            for (std::int64_t i : picked) {
                const auto c = 2 * static_cast<std::size_t>(i);
                if (c >= text.size()) break;
                out[0] = text[c];
                out[1] = ' ';
                out += 2;
            }
            if (out != start) --out;
            if (!cr.empty()) *out++ = '\r';
            *out++ = '\n';
            b.resize(static_cast<std::size_t>(out - b.data()));
            break;
        }
    }
}

}  // namespace quelmar::genotype_detail

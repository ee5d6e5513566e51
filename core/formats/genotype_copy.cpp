/*
 * Rewrites the lines of a genotype file so that only the selected SNPs remain. The constructor
 * turns the selection into byte columns and size limits that do not change afterwards; start()
 * then gives the two counts lines, free_line() takes the two lines after them, and line() takes
 * the rest. free_line() works on tokens or characters and records the lines it cannot reduce, so
 * it alone changes the object. line() goes by position, allele i standing at byte 2 * i, with a
 * fast path for lines long enough to hold every selected allele.
 */
#include "genotype_copy.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <bit>
#include <cctype>
#include <cstring>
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

// Looks at the first character, or at a sign or dot with something after it: "-9" and "1x" pass,
// "-" and "rs7" do not.
bool numeric(std::string_view t) {
    return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) != 0 ||
                          ((t[0] == '-' || t[0] == '+' || t[0] == '.') && t.size() > 1));
}

constexpr Delims kBlanks{" \t"};

}  // namespace

// The counts and the selection are held by reference and must outlive this object.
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
      }) {
    const std::vector<std::int64_t>& picked = selection_.indices();
    most_cut_ = 2 * picked.size() + 2;
    // Columns past what a 32-bit offset reaches are left to the loop that checks each one.
    if (picked.empty() || picked.back() >= (std::int64_t{1} << 30)) return;
    columns_.reserve(picked.size());
    for (std::int64_t i : picked) columns_.push_back(static_cast<std::uint32_t>(2 * i));
    // SNPs 0, 3 and 5 give columns 0, 6 and 10, so a line needs 11 bytes. After the early return
    // above it stays 0, which turns the fast path off.
    whole_from_ = std::size_t{columns_.back()} + 1;
}

void SelectedCopy::start(std::string& b) const {
    b += counts_.first_line;
    b += '\n';
    b += std::to_string(selection_.count());
    // The first line's text still holds its own "\r" if it had one; only the rewritten count needs
    // it put back.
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
    // With 3 SNPs, "P 100 200 300" has its "P" kept in front, and SNPs 0 and 2 give "P 100 300".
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
        // One character per SNP, written without spaces: "SSM" cut to SNPs 0 and 2 gives "SM".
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
    const std::size_t at = b.size();
    // Grown to the upper limit first, then cut back to what was written; the address is taken
    // after the resize, which may move the buffer.
    b.resize(at + most_bytes(kind, text));
    char* const end = line(kind, text, b.data() + at);
    b.resize(static_cast<std::size_t>(end - b.data()));
}

char* SelectedCopy::line(LineKind kind, std::string_view text, char* out) const {
    if (kind != LineKind::genotype) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\n';
        return out + text.size() + 1;
    }
    const std::string_view cr = split_cr(text);
    // An allele and a space per selected SNP, the last space then taken back, the line's end.
    // The SNPs are distinct and increasing: those the line holds take at most its bytes.
    char* const start = out;
    if (whole_from_ > 0 && text.size() >= whole_from_) {
        // Every selected allele is there: no test per allele, and four alleles with their
        // spaces stored at once.
        const char* const t = text.data();
        const std::uint32_t* const c = columns_.data();
        const std::size_t n = columns_.size();
        std::size_t k = 0;
        if constexpr (std::endian::native == std::endian::little) {
            auto at = [t](std::uint32_t col) {
                return std::uint64_t{static_cast<unsigned char>(t[col])};
            };
            // On a little-endian machine the lowest byte is stored first, so A, C, G, T become
            // 0x2054204720432041, in memory "A C G T ". The 8 bytes fit: a line reaching the last
            // of n columns has at least 2n - 1 bytes, and the room is one more.
            for (; k + 4 <= n; k += 4) {
                const std::uint64_t four = 0x2000200020002000ull | at(c[k]) | at(c[k + 1]) << 16 |
                                           at(c[k + 2]) << 32 | at(c[k + 3]) << 48;
                std::memcpy(out, &four, 8);
                out += 8;
            }
        }
        for (; k < n; ++k) {
            out[0] = t[c[k]];
            out[1] = ' ';
            out += 2;
        }
    } else {
        for (std::int64_t i : selection_.indices()) {
            const auto c = 2 * static_cast<std::size_t>(i);
            // The columns increase, so all later ones are past the end too: "A C G" cut to SNPs 0,
            // 2 and 5 gives "A G".
            if (c >= text.size()) break;
            out[0] = text[c];
            out[1] = ' ';
            out += 2;
        }
    }
    // Nothing was written for an empty selection or a line too short, and then there is no space
    // to take back.
    if (out != start) --out;
    if (!cr.empty()) *out++ = '\r';
    *out++ = '\n';
    return out;
}

}  // namespace quelmar::genotype_detail

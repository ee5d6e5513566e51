#include "pairs_file.hpp"

#include "diagnostics.hpp"
#include "kernels.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace quelmar {

void reduce_haplotype(std::string_view haplotype, const SnpSelection& selection, std::string& out) {
    const std::vector<std::int64_t>& idx = selection.indices();
    // Indices increase: those past the haplotype's end are a tail, cut off at once.
    std::size_t n = idx.size();
    if (n > 0 && static_cast<std::uint64_t>(idx.back()) >= haplotype.size())
        n = static_cast<std::size_t>(
            std::lower_bound(idx.begin(), idx.end(), static_cast<std::int64_t>(haplotype.size())) -
            idx.begin());
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = haplotype[static_cast<std::size_t>(idx[k])];
}

namespace {

// What a byte can mean on a pairs line. Pair lines are split like strtok on " \r,\t\n", and a
// line that holds "IND" anywhere is a header.
enum ByteKind : unsigned char { kPlain, kSeparator, kLineEnd, kHeaderStart };

constexpr std::array<unsigned char, 256> kByteKind = [] {
    std::array<unsigned char, 256> k{};
    for (unsigned char c : std::string_view(" \r,\t")) k[c] = kSeparator;
    k['\n'] = kLineEnd;
    k['I'] = kHeaderStart;
    return k;
}();

ByteKind kind_of(char c) { return static_cast<ByteKind>(kByteKind[static_cast<unsigned char>(c)]); }

// The kernel marks every byte that is not plain.
static_assert(kPairDelims.below == kPairsMarkBelow);

struct PairsLine {
    bool header = false;
    std::string_view text;  // a header's whole line, without its "\n"
    int tokens = 0;         // of a pair line; only the first three are kept
    std::string_view token[3];
};

// Splits a run of whole lines in one pass. The bytes are tested 32 at a time and only the few
// that may matter (separators, line ends, the 'I' of a header) are looked at one by one, so the
// hundreds of haplotype bytes between them cost a few instructions per chunk. The scan runs on
// across line ends: a line never rescans the chunk its predecessor ended in.
class PairsScanner {
public:
    static constexpr std::ptrdiff_t kChunk = 32;

    // `masks` holds the run's candidate bytes, from mark_pairs_candidates.
    PairsScanner(std::string_view lines, const std::vector<std::uint32_t>& masks)
        : base_(lines.data()), end_(lines.data() + lines.size()), masks_(masks.data()),
          line_(lines.data()) {
        restart(line_);
    }

    bool next(PairsLine& line) {
        if (line_ == end_) return false;
        line.header = false;
        line.tokens = 0;
        for (;;) {
            while (marks_ == 0) {
                if (end_ - chunk_ <= kChunk) {  // the input's last line, without a line end
                    end_token(end_, line);
                    line_ = end_;
                    return true;
                }
                chunk_ += kChunk;
                marks_ = marks_at(chunk_);
            }
            const char* const q = chunk_ + std::countr_zero(marks_);
            marks_ &= marks_ - 1;
            switch (kind_of(*q)) {
                case kPlain: break;
                case kSeparator:
                    end_token(q, line);
                    token_ = q + 1;
                    break;
                case kLineEnd:
                    end_token(q, line);
                    line_ = token_ = q + 1;
                    return true;
                case kHeaderStart:
                    // 'N' and 'D' are no line end, so a match lies within this line.
                    if (end_ - q >= 3 && q[1] == 'N' && q[2] == 'D') {
                        const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(end_ - q));
                        const char* const stop =
                            nl != nullptr ? static_cast<const char*>(nl) : end_;
                        line.header = true;
                        line.text = std::string_view(line_, static_cast<std::size_t>(stop - line_));
                        restart(stop == end_ ? end_ : stop + 1);
                        return true;
                    }
                    break;
            }
        }
    }

private:
    // Bit i: the byte at c + i may matter. Past the end, nothing does.
    unsigned marks_at(const char* c) const {
        const auto offset = static_cast<std::size_t>(c - base_);
        std::uint64_t two;
        std::memcpy(&two, masks_ + offset / kChunk, sizeof two);
        return static_cast<unsigned>(two >> (offset % kChunk));
    }
    void restart(const char* p) {
        line_ = token_ = chunk_ = p;
        marks_ = p == end_ ? 0 : marks_at(p);
    }
    // A separator or the line's end at q closes the token that runs from token_, if any.
    void end_token(const char* q, PairsLine& line) const {
        if (q == token_) return;
        if (line.tokens < 3)
            line.token[line.tokens] =
                std::string_view(token_, static_cast<std::size_t>(q - token_));
        ++line.tokens;
    }

    const char* const base_;
    const char* const end_;
    const std::uint32_t* const masks_;
    const char* line_;   // start of the line being read
    const char* token_;  // just past the last separator: where a token would start
    const char* chunk_;  // the chunk marks_ describes
    unsigned marks_ = 0;
};

}  // namespace

PairsSummary read_pairs(LineReader& in, Run run, const SnpSelection& selection, PairsSink& sink) {
    PairsSummary summary;
    std::string id;
    std::string first;
    std::string second;
    double best_probability = 0;
    PlainDecimal best;  // best_probability as a decimal, while best_is_plain
    bool best_is_plain = true;
    bool open = false;  // an identified individual's block is open
    long line_number = 0;

    // The best pair so far, as views into the reader's lines: most candidates are overtaken
    // within their block, so a pair is copied (and reduced) only once it is handed out or its
    // lines are about to be replaced.
    std::string_view best_first;
    std::string_view best_second;
    bool pending = false;
    auto keep = [&] {
        if (!pending) return;
        if (run == Run::global) {
            reduce_haplotype(best_first, selection, first);
            reduce_haplotype(best_second, selection, second);
        } else {
            first.assign(best_first);
            second.assign(best_second);
        }
        pending = false;
    };
    auto hand_out = [&] {
        keep();
        if (open && !sink.best_pair(id, first, second, best_probability)) ++summary.skipped;
    };

    std::string_view lines;
    PairsLine line;
    std::vector<std::uint32_t> masks;
    while (in.next_lines(lines)) {
        mark_pairs_candidates(lines, masks);
        PairsScanner scanner(lines, masks);
        while (scanner.next(line)) {
            ++line_number;
            if (line.header) {
                hand_out();
                std::string_view found;
                open = second_token(line.text, kIdentifierDelims, found);
                if (open) {
                    id.assign(found);
                    ++summary.blocks;
                } else {
                    warn(in.name(), line_number,
                         "header without an identifier; its pair lines are ignored");
                }
                // A block without a pair above 0 must not inherit the previous individual's pair.
                best_probability = 0;
                best = PlainDecimal{};
                best_is_plain = true;
                first.clear();
                second.clear();
                continue;
            }
            if (!open || line.tokens < 3) continue;
            // Most probabilities are plain decimals, compared without the division that each
            // line would otherwise wait for.
            const std::string_view text = line.token[2];
            PlainDecimal decimal;
            double probability;
            if (parse_plain_decimal(text, decimal)) {
                if (!(best_is_plain ? decimal.greater(best) : decimal.value() > best_probability))
                    continue;
                probability = decimal.value();
                best = decimal;
                best_is_plain = true;
            } else {
                probability = atof_general(text);
                if (!(probability > best_probability)) continue;
                best_is_plain = false;
            }
            best_first = line.token[0];
            best_second = line.token[1];
            pending = true;
            best_probability = probability;
        }
        keep();
    }
    hand_out();
    if (summary.skipped > 0)
        warn(in.name(), 0,
             std::to_string(summary.skipped) +
                 " individual block(s) name individuals absent from the genotype file; "
                 "their pairs are skipped");
    return summary;
}

}  // namespace quelmar

// The one-pass splitter of a pairs file's lines, used by its reader only.
#pragma once

#include "kernels.hpp"
#include "text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quelmar::pairs_detail {

// What a byte can mean on a pairs line. Pair lines are split like strtok on " \r,\t\n", and a
// line that holds "IND" anywhere is a header.
enum ByteKind : unsigned char { kPlain, kSeparator, kLineEnd, kHeaderStart };

constexpr std::array<unsigned char, 256> kByteKind = [] {
    std::array<unsigned char, 256> k{};
    for (char c : std::string_view(" \r,\t")) k[static_cast<unsigned char>(c)] = kSeparator;
    k['\n'] = kLineEnd;
    k['I'] = kHeaderStart;
    return k;
}();

inline ByteKind kind_of(char c) {
    return static_cast<ByteKind>(kByteKind[static_cast<unsigned char>(c)]);
}

// The kernel marks every byte that is not plain.
static_assert(kPairDelims.below == kPairsMarkBelow);

struct PairsLine {
    bool header = false;
    std::string_view text;  // a header's whole line, without its "\n"
    int tokens = 0;         // of a pair line; only the first three are kept
    std::string_view token[3];
    // A pair line of three tokens whose haplotypes are as long as the last such line's.
    bool same_shape = false;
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
        : base_(lines.data()),
          end_(lines.data() + lines.size()),
          masks_(masks.data()),
          line_(lines.data()) {
        restart(line_);
    }

    bool next(PairsLine& line) {
        if (line_ == end_) return false;
        if (size1_ != 0 && like_last(line)) return true;
        line.header = false;
        line.tokens = 0;
        line.same_shape = false;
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
                    learn(line, q);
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
    // Most lines of a file are "H1 , H2 , P" with haplotypes as long as the line before. Such a
    // line is checked with a few mask loads and no branch that depends on the data: no byte of
    // either haplotype may matter, " , " follows each, and the first byte after P that may
    // matter is the line end. Any other line is split by the general loop.
    bool like_last(PairsLine& line) {
        const char* const h1 = line_;
        if (static_cast<std::size_t>(end_ - h1) <= size1_ + size2_ + 6) return false;
        const char* const h2 = h1 + size1_ + 3;
        const char* const p = h2 + size2_ + 3;
        // Bitwise on purpose: all four are evaluated, with no branch between them.
        const unsigned plain_bits =
            unsigned{!any_mark(h1, size1_)} & unsigned{!any_mark(h2, size2_)} &
            unsigned{is_pair_separator(h2 - 3)} & unsigned{is_pair_separator(p - 3)};
        const bool plain = plain_bits != 0;
        const unsigned m = marks_at(p);
        if (!plain || m == 0 || (m & 1) != 0) return false;
        const char* const q = p + std::countr_zero(m);
        if (*q != '\n') return false;
        line.header = false;
        line.tokens = 3;
        line.same_shape = true;
        line.token[0] = std::string_view(h1, size1_);
        line.token[1] = std::string_view(h2, size2_);
        line.token[2] = std::string_view(p, static_cast<std::size_t>(q - p));
        restart(q + 1);
        return true;
    }
    // Records the shape of a pair line the general loop split, for like_last; any other line
    // turns like_last off until the next such line.
    void learn(const PairsLine& line, const char* nl) {
        size1_ = 0;
        if (line.tokens != 3 || line.token[0].data() != line_) return;
        const std::string_view* t = line.token;
        if (t[1].data() != t[0].data() + t[0].size() + 3 || !is_pair_separator(t[1].data() - 3) ||
            t[2].data() != t[1].data() + t[1].size() + 3 || !is_pair_separator(t[2].data() - 3) ||
            t[2].data() + t[2].size() != nl)
            return;
        size1_ = t[0].size();
        size2_ = t[1].size();
    }
    static bool is_pair_separator(const char* p) {
        return (p[0] == ' ') & (p[1] == ',') & (p[2] == ' ');
    }
    // Whether any of the n bytes from p may matter; p + n lies within the run.
    bool any_mark(const char* p, std::size_t n) const {
        unsigned any = 0;
        for (; n >= kChunk; n -= kChunk, p += kChunk) any |= marks_at(p);
        if (n > 0) any |= marks_at(p) & ((1u << n) - 1);
        return any != 0;
    }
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
    std::size_t size1_ = 0;  // the last pair line's haplotype sizes; 0: like_last is off
    std::size_t size2_ = 0;
};

}  // namespace quelmar::pairs_detail

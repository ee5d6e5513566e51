// The pieces shared by the two readers of a pairs file, the whole-file one (pairs_file.cpp)
// and the one in chunks (pairs_chunks.cpp): the checks of its lines and the one parsing loop.
#pragma once

#include "pairs_file.hpp"
#include "pairs_scanner.hpp"

#include "diagnostics.hpp"
#include "kernels.hpp"
#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quelmar::pairs_detail {

using pairs_detail::PairsLine;
using pairs_detail::PairsScanner;

// Whether a plain decimal's text is above 1. Probabilities nearly always start "0.", which
// answers at the second byte; this runs for each new best of a block.
inline bool text_above_one(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '0') ++i;
    if (i == t.size() || t[i] == '.') return false;        // integer part 0
    if (i + 1 < t.size() && t[i + 1] != '.') return true;  // two or more integer digits
    if (t[i] != '1') return true;
    for (std::size_t k = i + 2; k < t.size(); ++k)
        if (t[k] != '0') return true;
    return false;
}

// What a probability that is not a plain decimal is.
enum class OddProbability { fine, not_a_number, out_of_range };
inline OddProbability classify(std::string_view token) {
    const std::string copy(token);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || std::isnan(v)) return OddProbability::not_a_number;
    return v < 0 || v > 1 ? OddProbability::out_of_range : OddProbability::fine;
}

// The checks of a pairs file, reported once per kind at its end.
struct PairsChecks {
    WarningTally length, short_line, not_a_number, out_of_range, unknown, headerless;
    explicit PairsChecks(const std::string& file)
        : length(file,
                 [](long n, const std::string& first) {
                     return counted(n, "pair line has", "pair lines have") + " haplotypes of " +
                            first;
                 }),
          short_line(file,
                     [](long n, const std::string&) {
                         return counted(n, "pair line has fewer than three tokens and is",
                                        "pair lines have fewer than three tokens and are") +
                                " skipped";
                     }),
          not_a_number(file,
                       [](long n, const std::string& first) {
                           return counted(n, "pair line has", "pair lines have") +
                                  " a probability that is not a number and never counts (the "
                                  "first: '" +
                                  first + "')";
                       }),
          out_of_range(file,
                       [](long n, const std::string& first) {
                           return counted(n, "pair line has", "pair lines have") +
                                  " a probability outside 0 to 1 (the first: '" + first + "'); " +
                                  (n == 1 ? "it is" : "each is") + " read as it stands";
                       }),
          unknown(file,
                  [](long n, const std::string& first) {
                      return counted(n, "individual block names an individual",
                                     "individual blocks name individuals") +
                             " absent from the genotype file; " + (n == 1 ? "its" : "their") +
                             " pairs are skipped (the first: " + first + ")";
                  }),
          headerless(file, [](long n, const std::string&) {
              return counted(n, "header has", "headers have") + " no identifier after a '#'; " +
                     (n == 1 ? "its" : "their") + " pair lines are ignored";
          }) {}
    void report() const {
        // Headers without an identifier were once warned about as they came, before the rest.
        report_in_order(
            {&headerless, &length, &short_line, &not_a_number, &out_of_range, &unknown});
    }
};

// The haplotype length of the file's run, and that of the other run, which a file of the other
// run has: a length that is neither comes from another dataset.
struct HaplotypeLengths {
    std::size_t expected = 0;
    std::size_t other_run = 0;
};

// The rare paths, out of the hot loop so that its variables stay in registers.
template <class Tally>
[[gnu::cold, gnu::noinline]] void note_length(Tally& tally, long line, std::size_t first,
                                              std::size_t second, const HaplotypeLengths& lengths,
                                              Run run) {
    tally.note(line, [&] {
        const std::size_t n = first != lengths.expected ? first : second;
        const char* const hint = n != lengths.other_run ? "this file may belong to another dataset"
                                 : run == Run::global   ? "is this the direct run's file?"
                                                        : "is this the global run's file?";
        return counted(static_cast<long>(n), "allele", "alleles") + " where the " +
               (run == Run::global ? "SNP count is " : "selected count is ") +
               std::to_string(lengths.expected) + " (" + hint + ")";
    });
}
template <class Tally>
[[gnu::cold, gnu::noinline]] void note_token(Tally& tally, long line, std::string_view token) {
    tally.note(line, [&] { return std::string(token); });
}

// The lines of one pass over pairs text: `in` hands out runs of whole lines (next_lines),
// `checks` counts the problems of pair lines, and `out` is told of each identified block's best
// pair and of each header without an identifier. The reader of a whole file and the reader of
// one chunk of it differ only in these three, so both read a line alike.
struct ScanCounts {
    long headers = 0;
    long blocks = 0;
    long pair_lines = 0;
    long skipped_lines = 0;
    long lines = 0;
};

template <class Input, class Checks, class Out>
ScanCounts scan_pairs(Input& in, Run run, const SnpSelection& selection,
                      const HaplotypeLengths& lengths, Checks& checks, Out& out,
                      std::vector<std::uint32_t>& masks) {
    const std::size_t expected = lengths.expected;
    ScanCounts counts;
    long headers = 0;
    long pair_lines = 0;
    bool wrong_length = false;  // the last pair line split in full had haplotypes of another length
    std::size_t wrong_first = 0, wrong_second = 0;  // and these lengths
    long header_line = 0;
    std::string id;
    std::string first;
    std::string second;
    double best_probability = 0;
    PlainDecimal best;  // best_probability as a decimal, while best_is_plain
    bool best_is_plain = true;
    DecimalShape shape;  // best_probability's text, when it has a shape that compares as text
    // A best found by its shape is parsed only when its value is needed: at the block's end,
    // before its line is replaced, or when a candidate of another shape needs comparing.
    std::string_view best_text;
    bool text_pending = false;
    auto settle = [&] {
        if (!text_pending) return;
        parse_plain_decimal(best_text, best);
        best_probability = best.value();
        best_is_plain = true;
        text_pending = false;
    };
    bool open = false;  // an identified individual's block is open
    long line_number = 0;

    // The best pair so far, as views into the reader's lines: most candidates are overtaken
    // within their block, so a pair is copied (and reduced) only once it is handed out or its
    // lines are about to be replaced.
    std::string_view best_first;
    std::string_view best_second;
    bool pending = false;
    auto keep = [&] {
        settle();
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
        if (open) out.best_pair(id, first, second, best_probability, header_line);
    };

    std::string_view lines;
    PairsLine line;
    while (in.next_lines(lines)) {
        mark_pairs_candidates(lines, masks);
        PairsScanner scanner(lines, masks);
        while (scanner.next(line)) {
            ++line_number;
            if (line.header) {
                hand_out();
                ++headers;
                header_line = line_number;
                std::string_view found;
                open = second_token(line.text, kIdentifierDelims, found);
                if (open) {
                    id.assign(found);
                    ++counts.blocks;
                } else {
                    out.header_without_identifier(line_number);
                }
                // A block without a pair above 0 must not inherit the previous individual's pair.
                best_probability = 0;
                best = PlainDecimal{};
                best_is_plain = true;
                shape.clear();
                first.clear();
                second.clear();
                continue;
            }
            // A line shaped like the last was checked with it: only its length is counted.
            if (line.same_shape) {
                if (!open) continue;
                ++pair_lines;
                // Described in full: the line it is shaped like may have been outside a block.
                if (wrong_length)
                    note_length(checks.length, line_number, wrong_first, wrong_second, lengths,
                                run);
            } else {
                if (line.tokens == 0) continue;  // a blank line
                if (!open) {
                    // The scanner learnt this line's shape: the next line shaped like it has
                    // its length, not that of the last line of a block.
                    if (line.tokens >= 3) {
                        wrong_first = line.token[0].size();
                        wrong_second = line.token[1].size();
                        wrong_length = wrong_first != expected || wrong_second != expected;
                    }
                    continue;
                }
                ++pair_lines;
                if (line.tokens < 3) {
                    ++counts.skipped_lines;
                    note_token(checks.short_line, line_number, {});
                    continue;
                }
                wrong_first = line.token[0].size();
                wrong_second = line.token[1].size();
                wrong_length = wrong_first != expected || wrong_second != expected;
                if (wrong_length)
                    note_length(checks.length, line_number, wrong_first, wrong_second, lengths,
                                run);
            }
            const std::string_view text = line.token[2];
            const char* const limit = lines.data() + lines.size();
            // Most probabilities have the best's shape and compare as text; most others are
            // plain decimals, compared without the division that each line would wait for.
            const int by_shape = shape.take_if_greater(text, limit);
            if (by_shape == 0) continue;
            if (by_shape > 0) {
                if (text_above_one(text)) {
                    note_token(checks.out_of_range, line_number, text);
                    shape.clear();  // candidates of this shape may pass 1 too: parse each
                }
                best_text = text;
                text_pending = true;
                best_first = line.token[0];
                best_second = line.token[1];
                pending = true;
                continue;
            }
            settle();
            PlainDecimal decimal;
            double probability;
            if (parse_plain_decimal(text, decimal)) {
                const bool odd = decimal.above_one();
                if (odd) note_token(checks.out_of_range, line_number, text);
                if (!(best_is_plain ? decimal.greater(best) : decimal.value() > best_probability))
                    continue;
                probability = decimal.value();
                best = decimal;
                best_is_plain = true;
                if (odd)
                    shape.clear();
                else
                    shape.set(text, limit);
            } else {
                switch (classify(text)) {
                    case OddProbability::fine: break;
                    case OddProbability::not_a_number:
                        ++counts.skipped_lines;
                        note_token(checks.not_a_number, line_number, text);
                        break;
                    case OddProbability::out_of_range:
                        note_token(checks.out_of_range, line_number, text);
                        break;
                }
                probability = atof_general(text);
                if (!(probability > best_probability)) continue;
                best_is_plain = false;
                shape.clear();
            }
            best_first = line.token[0];
            best_second = line.token[1];
            pending = true;
            best_probability = probability;
        }
        keep();
    }
    hand_out();
    counts.headers = headers;
    counts.pair_lines = pair_lines;
    counts.lines = line_number;
    return counts;
}

inline HaplotypeLengths haplotype_lengths(Run run, const SnpSelection& selection, int snps) {
    // A haplotype of the global run has one allele per SNP, one of the direct run one per
    // selected SNP.
    const auto all = static_cast<std::size_t>(std::max(snps, 0));
    const auto selected = static_cast<std::size_t>(selection.count());
    return run == Run::global ? HaplotypeLengths{all, selected} : HaplotypeLengths{selected, all};
}

// The end of a whole file's reading, alike for both ways of reading it.
inline PairsSummary finish(const ScanCounts& counts, long skipped, const PairsChecks& checks,
                           const std::string& file) {
    checks.report();
    if (counts.headers == 0)
        warn(file, 0, "no header line (a line holding \"IND\"): no pair is read from this file");
    PairsSummary summary;
    summary.headers = counts.headers;
    summary.blocks = counts.blocks;
    summary.skipped = skipped;
    summary.pair_lines = counts.pair_lines;
    summary.skipped_lines = counts.skipped_lines;
    return summary;
}

// Reading on the calling thread: each block's pair goes to the sink as its block ends.
struct IntoSink {
    PairsSink& sink;
    PairsChecks& checks;
    long skipped = 0;
    void best_pair(const std::string& id, const std::string& first, const std::string& second,
                   double probability, long header_line) {
        if (!sink.best_pair(id, first, second, probability)) {
            ++skipped;
            checks.unknown.note(header_line, [&] { return id; });
        }
    }
    void header_without_identifier(long line) {
        checks.headerless.note(line, [] { return std::string(); });
    }
};

// The whole file on the calling thread.
PairsSummary read_pairs_sequentially(LineReader& in, Run run, const SnpSelection& selection,
                                     int snps, PairsSink& sink);
// The file in chunks parsed at once on the pool; the same results as read_pairs_sequentially.
PairsSummary read_pairs_in_chunks(LineReader& in, Run run, const SnpSelection& selection, int snps,
                                  PairsSink& sink);

}  // namespace quelmar::pairs_detail

#include "pairs_file.hpp"

#include "pairs_scanner.hpp"

#include "diagnostics.hpp"
#include "kernels.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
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

using pairs_detail::PairsLine;
using pairs_detail::PairsScanner;

// Whether a plain decimal's text is above 1. Probabilities nearly always start "0.", which
// answers at the second byte; this runs for each new best of a block.
bool text_above_one(std::string_view t) {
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
OddProbability classify(std::string_view token) {
    const std::string copy(token);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || std::isnan(v)) return OddProbability::not_a_number;
    return v < 0 || v > 1 ? OddProbability::out_of_range : OddProbability::fine;
}

// The checks of a pairs file, reported once per kind at its end.
struct PairsChecks {
    WarningTally length, short_line, not_a_number, out_of_range, unknown;
    PairsChecks(const std::string& file, Run run)
        : length(file, run == Run::global ? describe_global_length : describe_direct_length),
          short_line(file,
                     [](long n, const std::string&) {
                         return counted(n, "pair line has", "pair lines have") +
                                " fewer than three tokens and is skipped";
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
                                  " a probability outside 0 to 1 (the first: '" + first +
                                  "'); it is read as it stands";
                       }),
          unknown(file, [](long n, const std::string& first) {
              return counted(n, "individual block names an individual",
                             "individual blocks name individuals") +
                     " absent from the genotype file; their pairs are skipped (the first: " +
                     first + ")";
          }) {}
    static std::string describe_global_length(long n, const std::string& first) {
        return counted(n, "pair line has", "pair lines have") + " haplotypes of " + first +
               " (is this the direct run's file?)";
    }
    static std::string describe_direct_length(long n, const std::string& first) {
        return counted(n, "pair line has", "pair lines have") + " haplotypes of " + first +
               " (is this the global run's file?)";
    }
    void report() const {
        length.report();
        short_line.report();
        not_a_number.report();
        out_of_range.report();
        unknown.report();
    }
};

// The rare paths, out of the hot loop so that its variables stay in registers.
[[gnu::cold, gnu::noinline]] void note_length(WarningTally& tally, long line, std::size_t first,
                                              std::size_t second, std::size_t expected, Run run) {
    tally.note(line, [&] {
        const auto n = static_cast<long>(first != expected ? first : second);
        return counted(n, "allele", "alleles") + " where the " +
               (run == Run::global ? "SNP count is " : "selected count is ") +
               std::to_string(expected);
    });
}
[[gnu::cold, gnu::noinline]] void note_token(WarningTally& tally, long line,
                                             std::string_view token) {
    tally.note(line, [&] { return std::string(token); });
}

}  // namespace

PairsSummary read_pairs(LineReader& in, Run run, const SnpSelection& selection, int snps,
                        PairsSink& sink) {
    PairsSummary summary;
    PairsChecks checks(in.name(), run);
    // A haplotype of the global run has one allele per SNP, one of the direct run one per
    // selected SNP.
    const auto expected = static_cast<std::size_t>(
        run == Run::global ? std::max(snps, 0) : static_cast<int>(selection.count()));
    long headers = 0;
    long pair_lines = 0;
    bool wrong_length = false;  // the last pair line split in full had haplotypes of another length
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
        if (open && !sink.best_pair(id, first, second, best_probability)) {
            ++summary.skipped;
            checks.unknown.note(header_line, [&] { return id; });
        }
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
                ++headers;
                header_line = line_number;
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
                shape.clear();
                first.clear();
                second.clear();
                continue;
            }
            // A line shaped like the last was checked with it: only its length is counted.
            if (line.same_shape) {
                if (!open) continue;
                ++pair_lines;
                if (wrong_length) note_token(checks.length, line_number, {});
            } else {
                if (line.tokens == 0) continue;  // a blank line
                if (!open) continue;
                ++pair_lines;
                if (line.tokens < 3) {
                    ++summary.skipped_lines;
                    note_token(checks.short_line, line_number, {});
                    continue;
                }
                wrong_length = line.token[0].size() != expected || line.token[1].size() != expected;
                if (wrong_length)
                    note_length(checks.length, line_number, line.token[0].size(),
                                line.token[1].size(), expected, run);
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
                        ++summary.skipped_lines;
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
    checks.report();
    if (headers == 0)
        warn(in.name(), 0,
             "no header line (a line holding \"IND\"): no pair is read from this file");
    summary.headers = headers;
    summary.pair_lines = pair_lines;
    return summary;
}

}  // namespace quelmar

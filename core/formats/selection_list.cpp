/*
 * Turns the first line of a list of 1-based SNP numbers into a set of 0-based indices that can be
 * asked about one SNP at a time. Numbers are parsed, range-checked, sorted and stripped of
 * repeats, and only then stored, because both the lookup and the dense tables rely on increasing
 * order. Summary warnings come in a fixed order: odd tokens, repeats, further lines.
 */
#include "selection_list.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace quelmar {

bool SnpSelection::selected(std::int64_t i) const {
    if (i < 0) return false;
    const auto u = static_cast<std::uint64_t>(i);
    if (u < flags_.size()) return flags_[u] != 0;
    // Past the flags: with dense flags this is beyond the last index, with a sparse list the
    // sorted indices decide.
    if (indices_.empty() || i > indices_.back()) return false;
    return std::binary_search(indices_.begin(), indices_.end(), i);
}

void SnpSelection::assign(std::vector<std::int64_t> sorted_unique) {
    indices_ = std::move(sorted_unique);
    flags_.clear();
    columns_.assign(32, 0);
    if (indices_.empty()) return;
    const auto top = static_cast<std::size_t>(indices_.back()) + 1;
    // Sparse only when the top index is large and the list thin: the single index 2000000 gives
    // top / 64 = 31250 > 1, so no flags are built and dense() turns false.
    if (top > kDenseLimit && top / 64 > indices_.size()) return;
    flags_.assign(top, 0);
    // Indices 0 and 3 give 40 bytes with 0xff at 0 and 6; 32 zero bytes follow the last SNP's
    // pair.
    columns_.assign(2 * top + 32, 0);
    for (std::int64_t i : indices_) {
        const auto u = static_cast<std::size_t>(i);
        flags_[u] = 1;
        columns_[2 * u] = 0xff;
    }
}

namespace {

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// The first SNP of the line that repeats one before it, by its number; the line is read again
// only when some SNP is listed twice.
std::string first_repeated(std::string_view line, int snps) {
    std::unordered_set<int> seen;
    Tokenizer tokens(line, kSelectionDelims);
    for (std::string_view tok; tokens.next(tok);) {
        const int snp = atoi_like(tok);
        if (snp >= 1 && snp <= snps && !seen.insert(snp).second) return std::to_string(snp);
    }
    return std::string();
}

}  // namespace

SnpSelection read_selection(LineReader& in, int snps) {
    std::vector<std::int64_t> picked;
    std::string_view line;
    WarningTally not_plain(in.name(), [](long n, const std::string& first) {
        return counted(n, "selection token is", "selection tokens are") +
               " not a plain positive integer (" + first + ")";
    });
    if (in.next(line)) {
        Tokenizer tokens(line, kSelectionDelims);
        std::string_view tok;
        while (tokens.next(tok)) {
            const int snp = atoi_like(tok);
            // A token with any other character is noted but still used: '3-5' goes on as 3, while
            // 'rs1074' reads as 0 and is also told as out of range.
            if (!std::all_of(tok.begin(), tok.end(), [](char c) { return c >= '0' && c <= '9'; }))
                not_plain.note(1, [&] {
                    return "the first, '" + std::string(tok) + "', was read as " +
                           std::to_string(snp);
                });
            if (snp >= 1 && snp <= snps) {
                picked.push_back(snp - 1);
            } else {
                std::fprintf(historical_messages(), "SNPs %d out of range\n", snp);
                std::fflush(historical_messages());
                // Silent before --strict existed, as scripts read the line above.
                if (warnings_are_errors())
                    warn(in.name(), 1,
                         "SNP number " + std::to_string(snp) + " is out of range 1 to " +
                             std::to_string(snps));
            }
        }
    }
    not_plain.report();
    std::sort(picked.begin(), picked.end());
    // SNPs listed more than once, told once the line is read, after the numbers out of range.
    long repeated = 0;
    // Counts distinct repeated SNPs, not extra copies: upper_bound jumps past the whole run, so 5
    // 5 5 7 9 9 gives 2.
    for (auto it = std::adjacent_find(picked.begin(), picked.end()); it != picked.end();
         it = std::adjacent_find(std::upper_bound(it, picked.end(), *it), picked.end()))
        ++repeated;
    if (repeated > 0) {
        WarningTally listed_twice(in.name(), [](long n, const std::string& first) {
            return counted(n, "SNP is", "SNPs are") +
                   " listed more than once (the first: " + first + "); " +
                   (n == 1 ? "it counts" : "each counts") + " once";
        });
        // Must come before the loop below, which overwrites the first line held in `line`.
        listed_twice.note(1, [&] { return first_repeated(line, snps); });
        for (long k = 1; k < repeated; ++k) listed_twice.note(1, [] { return std::string(); });
        listed_twice.report();
    }
    // unique drops only neighbours, so it needs the sort above; assign needs its result.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    SnpSelection selection;
    selection.assign(std::move(picked));

    long ignored = 0;
    long first_ignored = 0;
    while (in.next(line)) {
        if (blank(line)) continue;
        if (ignored++ == 0) first_ignored = in.line_number();
    }
    if (ignored > 0)
        warn(in.name(), first_ignored,
             "only the first line is read; " +
                 counted(ignored, "further non-blank line is", "further non-blank lines are") +
                 " ignored (list the SNP numbers on one line)");
    return selection;
}

}  // namespace quelmar

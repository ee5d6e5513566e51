/*
 * Selects SNPs by ID or by chromosome range. Each distinct token of the list becomes one entry;
 * ranges are also gathered per chromosome and merged once the whole list is read. One pass over
 * the input's SNPs then tests names and ranges, yielding increasing indices and the number of SNPs
 * each entry selected. Those counts feed the warnings, so reading, selecting and warning must run
 * in that order. A look at the first token decides whether a list goes this way or is read as
 * numbers.
 */
#include "selection_names.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quelmar {

namespace {

// Bounds the look at a list's first token, whatever the list holds before it.
constexpr std::size_t kFirstTokenLimit = std::size_t{1} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One distinct token of the list, at its first line.
struct Entry {
    std::string token;
    long line = 0;
    bool is_region = false;
    GenomicRegion region;
    long snps = 0;               // SNPs it selects (names: distinct SNPs of that ID)
    std::int64_t last_snp = -1;  // so that "rs1;rs1" counts its SNP once
};

// The ranges of one chromosome merged into disjoint ones, increasing, for the selection; and the
// positions of its SNPs that they selected, to tell afterwards which region selected nothing.
struct ChromRanges {
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    std::vector<std::size_t> regions;  // entries
    std::vector<std::int64_t> selected_positions;

    // Ends are inclusive. Merged ranges are disjoint, so only the last one beginning at or before
    // pos can hold it: with 10-20 and 30-40, position 25 finds 10-20, whose end is too small.
    // Needs merge() to have run.
    bool covers(std::int64_t pos) const {
        auto it =
            std::upper_bound(merged.begin(), merged.end(), pos,
                             [](std::int64_t p, const std::pair<std::int64_t, std::int64_t>& r) {
                                 return p < r.first;
                             });
        return it != merged.begin() && std::prev(it)->second >= pos;
    }
};

class NameList {
public:
    explicit NameList(LineReader& in) : in_(in) {}

    void read() {
        std::string_view line;
        while (in_.next(line)) {
            line = line.substr(0, line.find('#'));
            Tokenizer tokens(line, kSelectionDelims);
            for (std::string_view tok; tokens.next(tok);) add(tok);
        }
        for (auto& [chrom, ranges] : by_chrom_) merge(ranges);
    }

    // Pushes an index at most once and in input order, which gives the increasing, repeat-free
    // list that SnpSelection::assign asks for.
    std::vector<std::int64_t> select(const std::vector<SnpDescriptor>& snps) {
        std::vector<std::int64_t> picked;
        for (std::size_t i = 0; i < snps.size(); ++i) {
            const SnpDescriptor& s = snps[i];
            const auto index = static_cast<std::int64_t>(i);
            bool selected = name_selects(s.id, index);
            if (s.id.find(';') != std::string::npos) {
                // The |= below evaluates every piece even after a match, so each name's count
                // stays right: 'rs1;rs2' credits both entries.
                Tokenizer pieces(s.id, kIdSeparators);
                for (std::string_view piece; pieces.next(piece);)
                    if (piece.size() < s.id.size())
                        selected |= name_selects(std::string(piece), index);
            }
            // Tested even when a name has matched, or a region holding only such SNPs would be
            // reported as selecting nothing.
            if (!by_chrom_.empty()) {
                const auto it = by_chrom_.find(s.chrom);
                if (it != by_chrom_.end() && it->second.covers(s.pos)) {
                    it->second.selected_positions.push_back(s.pos);
                    selected = true;
                }
            }
            if (selected) picked.push_back(index);
        }
        count_region_snps();
        return picked;
    }

    // In list order, so that under --strict the first problem of the list is the one told.
    void warn_of_problems() const {
        WarningTally unknown(in_.name(), [](long n, const std::string& first) {
            return counted(n, "name or region selects", "names or regions select") +
                   " no SNP of the genotype input (the first: " + first + ")";
        });
        WarningTally several(in_.name(), [](long n, const std::string& first) {
            return counted(n, "name is the ID", "names are the IDs") +
                   " of several SNPs, each of which is selected (the first: " + first + ")";
        });
        for (const Entry& e : entries_) {
            if (e.snps == 0)
                unknown.note(e.line, [&] { return e.token; });
            else if (!e.is_region && e.snps > 1)
                several.note(e.line,
                             [&] { return e.token + ", of " + std::to_string(e.snps) + " SNPs"; });
        }
        report_in_order({&unknown, &several});
    }

private:
    static constexpr Delims kIdSeparators{";"};

    // A token seen before is dropped, so an entry keeps its first line. entries_.size() is taken
    // as the new entry's index ahead of the push at the end, so nothing may be pushed in between.
    void add(std::string_view tok) {
        std::string token(tok);
        if (index_.count(token) != 0) return;
        Entry e;
        e.token = token;
        e.line = in_.line_number();
        std::string why;
        switch (parse_region_token(tok, e.region, why)) {
            case RegionToken::malformed:
                throw InputError(in_.name(), e.line, "'" + token + "' is not a region: " + why);
            case RegionToken::region: {
                e.is_region = true;
                ChromRanges& ranges = by_chrom_[e.region.chrom];
                ranges.regions.push_back(entries_.size());
                ranges.merged.emplace_back(e.region.begin, e.region.end);
                break;
            }
            case RegionToken::not_a_region: names_.emplace(token, entries_.size()); break;
        }
        index_.emplace(std::move(token), entries_.size());
        entries_.push_back(std::move(e));
    }

    // Sorts, then folds each range into the last one kept if it begins at or before that one's
    // end: 30-40, 10-20, 15-25 become 10-25, 30-40. `out` never passes the range being read, so
    // the work is done in place.
    static void merge(ChromRanges& r) {
        std::sort(r.merged.begin(), r.merged.end());
        std::size_t out = 0;
        for (const auto& range : r.merged) {
            if (out > 0 && range.first <= r.merged[out - 1].second)
                r.merged[out - 1].second = std::max(r.merged[out - 1].second, range.second);
            else
                r.merged[out++] = range;
        }
        r.merged.resize(out);
    }

    bool name_selects(const std::string& id, std::int64_t snp) {
        // '.' stands for no ID in VCF, so it never matches, even if the list holds it.
        if (id.empty() || id == "." || names_.empty()) return false;
        const auto it = names_.find(id);
        if (it == names_.end()) return false;
        Entry& e = entries_[it->second];
        // One SNP's calls come together, so remembering the last index is enough to count it once.
        if (e.last_snp != snp) {
            e.last_snp = snp;
            ++e.snps;
        }
        return true;
    }

    // Whether each region holds a selected position, found once every SNP is seen.
    void count_region_snps() {
        for (auto& [chrom, ranges] : by_chrom_) {
            std::vector<std::int64_t>& pos = ranges.selected_positions;
            std::sort(pos.begin(), pos.end());
            for (std::size_t k : ranges.regions) {
                Entry& e = entries_[k];
                // Counts positions within the entry's own range, not the merged one: 5, 12, 12, 30
                // against 10-12 gives 3 - 1 = 2. Overlapping regions each count a shared SNP.
                e.snps = std::upper_bound(pos.begin(), pos.end(), e.region.end) -
                         std::lower_bound(pos.begin(), pos.end(), e.region.begin);
            }
        }
    }

    LineReader& in_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // every distinct token
    std::unordered_map<std::string, std::size_t> names_;  // the tokens that are names
    std::unordered_map<std::string, ChromRanges> by_chrom_;
};

}  // namespace

bool list_starts_with_number(LineReader& in) {
    // Doubles the look until the first token is seen to its end: '12' at the edge of the bytes
    // seen might go on as '12:5-9', which is no number.
    for (std::size_t n = 4096;; n *= 2) {
        const std::string_view seen = in.peek(n);
        const bool whole = seen.size() < n;
        std::size_t i = 0;
        while (i < seen.size() && kSelectionDelims(seen[i])) ++i;
        if (i < seen.size()) {
            std::size_t digits = i + (seen[i] == '+' || seen[i] == '-' ? 1 : 0);
            const std::size_t first_digit = digits;
            while (digits < seen.size() && is_digit(seen[digits])) ++digits;
            // '12,40' stops at a comma and is a number; '1:100-200' stops at a colon and a lone
            // '+' has no digit, so neither is.
            if (digits < seen.size()) return digits > first_digit && kSelectionDelims(seen[digits]);
            if (whole) return digits > first_digit;
        } else if (whole) {
            return true;
        }
        if (n >= kFirstTokenLimit) return true;
    }
}

SnpSelection read_selection_names(LineReader& in, const std::vector<SnpDescriptor>& snps) {
    NameList list(in);
    list.read();
    std::vector<std::int64_t> picked = list.select(snps);
    // Comes before the throw below, so a list that matches nothing still has its unknown names
    // told.
    list.warn_of_problems();
    if (picked.empty())
        throw InputError(in.name(), "the list selects no SNP of the genotype input");
    SnpSelection selection;
    selection.assign(std::move(picked));
    return selection;
}

SnpSelection read_selection_for(LineReader& in, const GenotypeReader& genotypes) {
    // The list is looked at only for inputs that place their SNPs; if such an input gives no
    // descriptors after all, its list is read as numbers.
    if (!genotypes.places_snps() || list_starts_with_number(in))
        return read_selection(in, genotypes.counts().snps);
    const std::vector<SnpDescriptor>* snps = genotypes.snp_descriptors();
    if (snps == nullptr) return read_selection(in, genotypes.counts().snps);
    return read_selection_names(in, *snps);
}

}  // namespace quelmar

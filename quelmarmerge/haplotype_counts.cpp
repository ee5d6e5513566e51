#include "haplotype_counts.hpp"

#include "fixed_point.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

namespace {

// A haplotype of up to 16 bytes is held in two words, the first byte the most significant and
// 0 past its end, so that sorting them compares words; a longer one by its first 8 bytes and
// where it is.
class Haplotype {
public:
    Haplotype() = default;
    Haplotype(std::string_view h, bool global)
        : high_(word(h.substr(0, std::min<std::size_t>(h.size(), 8)))),
          low_(h.size() <= 16 ? word(h.size() > 8 ? h.substr(8) : std::string_view())
                              : reinterpret_cast<std::uintptr_t>(h.data())),
          size_(static_cast<std::uint32_t>(h.size())),
          global_(global ? 1 : 0) {}
    bool global() const { return global_ != 0; }
    // Its bytes, put in `room` when they are held here.
    std::string_view text(char (&room)[16]) const {
        if (size_ > 16) return {reinterpret_cast<const char*>(low_), size_};
        for (int i = 0; i < 8; ++i) {
            room[i] = static_cast<char>(high_ >> (56 - 8 * i));
            room[8 + i] = static_cast<char>(low_ >> (56 - 8 * i));
        }
        return {room, size_};
    }
    // Bytewise order: a haplotype that begins a longer one comes first, its 0s past the end
    // being below any byte.
    bool operator<(const Haplotype& o) const {
        if (high_ != o.high_) return high_ < o.high_;
        if (size_ <= 16 && o.size_ <= 16) return low_ != o.low_ ? low_ < o.low_ : size_ < o.size_;
        char a[16], b[16];
        return text(a) < o.text(b);
    }
    bool same_text(const Haplotype& o) const {
        if (high_ != o.high_ || size_ != o.size_) return false;
        if (size_ <= 16) return low_ == o.low_;
        char a[16], b[16];
        return text(a) == o.text(b);
    }

private:
    static std::uint64_t word(std::string_view bytes) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i)
            w = w << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
        return w;
    }
    std::uint64_t high_ = 0;
    std::uint64_t low_ = 0;  // bytes 8 to 15, or where a longer haplotype is
    std::uint32_t size_ = 0;
    std::uint32_t global_ = 0;
};

constexpr std::size_t kRecordsPerSlice = 16384;
constexpr std::size_t kSample = 4096;

// The haplotypes are cut into ranges, bytewise, each counted and sorted on its own: the rows of
// one count then come range after range, so the table is put together without a merge.
// One slice of the records: its haplotypes, grouped by range.
struct Slice {
    std::vector<Haplotype> haplotypes;
    std::vector<std::uint32_t> starts;  // range p: haplotypes[starts[p], starts[p + 1])
};

// One range, counted: its rows formatted, and where each count's rows end.
struct Counted {
    std::string text;
    std::vector<std::pair<long, std::size_t>> ends;  // by count, descending
};

template <class F>
void for_each_written(const IndividualTable& table, const CombinationRule& rule, std::size_t begin,
                      std::size_t end, std::size_t step, F&& f) {
    for (std::size_t m = begin; m < end; m += step) {
        const IndividualRecord& r = table.record(m);
        if (const std::optional<Run> run = chosen_run(r, rule)) {
            const HaplotypePair& pair = r.best_pairs().of(*run);
            f(pair.first.view(), *run == Run::global);
            f(pair.second.view(), *run == Run::global);
        }
    }
}

// Bounds between the ranges, from a sample of the haplotypes; none with one thread. They compare
// as the haplotypes sort, and hold the longer ones' bytes where they are in the table.
std::vector<Haplotype> range_bounds(const IndividualTable& table, const CombinationRule& rule) {
    std::vector<Haplotype> bounds;
    const std::size_t ranges = thread_count() > 1 ? 8 * std::size_t{thread_count()} : 1;
    if (ranges == 1 || table.size() < kSample) return bounds;
    std::vector<Haplotype> sample;
    for_each_written(table, rule, 0, table.size(), table.size() / kSample,
                     [&](std::string_view h, bool) { sample.emplace_back(h, false); });
    std::sort(sample.begin(), sample.end());
    for (std::size_t k = 1; k < ranges; ++k) {
        const Haplotype b = sample.empty() ? Haplotype() : sample[k * sample.size() / ranges];
        if (bounds.empty() || !bounds.back().same_text(b)) bounds.push_back(b);
    }
    return bounds;
}

// Appends the decimal digits of n.
void append_count(std::string& out, long n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

struct Nothing {};

}  // namespace

void write_haplotype_counts(OutputFile& out, const IndividualTable& table,
                            const CombinationRule& rule) {
    const std::vector<Haplotype> bounds = range_bounds(table, rule);
    const std::size_t ranges = bounds.size() + 1;
    auto range_of = [&](const Haplotype& h) {
        return static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), h) -
                                        bounds.begin());
    };
    const std::size_t n = table.size();
    std::vector<Slice> slices((n + kRecordsPerSlice - 1) / kRecordsPerSlice);
    fill_in_order<Nothing>(
        slices.size(),
        [&](std::size_t k, Nothing&) {
            Slice& slice = slices[k];
            std::vector<Haplotype> found;
            std::vector<std::uint32_t> range;
            const std::size_t begin = k * kRecordsPerSlice;
            for_each_written(
                table, rule, begin, std::min(n, begin + kRecordsPerSlice), 1,
                [&](std::string_view h, bool global) {
                    found.emplace_back(h, global);
                    range.push_back(static_cast<std::uint32_t>(range_of(found.back())));
                });
            slice.starts.assign(ranges + 1, 0);
            for (std::uint32_t p : range) ++slice.starts[p + 1];
            for (std::size_t p = 0; p < ranges; ++p) slice.starts[p + 1] += slice.starts[p];
            std::vector<std::uint32_t> next(slice.starts.begin(), slice.starts.end() - 1);
            slice.haplotypes.resize(found.size());
            for (std::size_t i = 0; i < found.size(); ++i)
                slice.haplotypes[next[range[i]]++] = found[i];
        },
        [](const Nothing&) {});
    std::size_t total = 0;
    for (const Slice& slice : slices) total += slice.haplotypes.size();

    std::vector<Counted> counted(ranges);
    fill_in_order<Nothing>(
        ranges,
        [&](std::size_t p, Nothing&) {
            // Its size known ahead: grown by doubling, it would hold up to twice its haplotypes,
            // and once three times as it moves them, beside the slices.
            std::size_t size = 0;
            for (const Slice& slice : slices) size += slice.starts[p + 1] - slice.starts[p];
            std::vector<Haplotype> hs;
            hs.reserve(size);
            for (Slice& slice : slices) {
                hs.insert(hs.end(), slice.haplotypes.begin() + slice.starts[p],
                          slice.haplotypes.begin() + slice.starts[p + 1]);
                // Alone, the range would otherwise hold every haplotype twice.
                if (ranges == 1) std::vector<Haplotype>().swap(slice.haplotypes);
            }
            std::sort(hs.begin(), hs.end());
            struct Row {
                Haplotype haplotype;
                long global, direct;
            };
            std::vector<Row> rows;
            for (std::size_t i = 0; i < hs.size(); ++i) {
                if (i == 0 || !hs[i - 1].same_text(hs[i])) rows.push_back(Row{hs[i], 0, 0});
                ++(hs[i].global() ? rows.back().global : rows.back().direct);
            }
            std::vector<Haplotype>().swap(hs);
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                return a.global + a.direct > b.global + b.direct;
            });
            Counted& c = counted[p];
            // What the rows of one count share: the count and the frequency, made once.
            std::string shared;
            for (const Row& row : rows) {
                const long count = row.global + row.direct;
                if (c.ends.empty() || c.ends.back().first != count) {
                    if (!c.ends.empty()) c.ends.back().second = c.text.size();
                    c.ends.emplace_back(count, 0);
                    shared.assign(1, '\t');
                    append_count(shared, count);
                    shared += '\t';
                    append_general(shared, static_cast<double>(count) / static_cast<double>(total));
                    shared += '\t';
                }
                char room[16];
                c.text += row.haplotype.text(room);
                c.text += shared;
                append_count(c.text, row.global);
                c.text += '\t';
                append_count(c.text, row.direct);
                c.text += '\n';
            }
            if (!c.ends.empty()) c.ends.back().second = c.text.size();
        },
        [](const Nothing&) {});
    std::vector<Slice>().swap(slices);

    // Count by count, descending, each range's rows of it in the order of the ranges.
    std::vector<long> counts;
    for (const Counted& c : counted)
        for (const auto& e : c.ends) counts.push_back(e.first);
    std::sort(counts.begin(), counts.end(), std::greater<>());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::vector<std::size_t> at(ranges, 0);
    for (long count : counts)
        for (std::size_t p = 0; p < ranges; ++p) {
            const Counted& c = counted[p];
            if (at[p] == c.ends.size() || c.ends[at[p]].first != count) continue;
            const std::size_t from = at[p] == 0 ? 0 : c.ends[at[p] - 1].second;
            out.append(std::string_view(c.text).substr(from, c.ends[at[p]].second - from));
            ++at[p];
        }
}

}  // namespace quelmar

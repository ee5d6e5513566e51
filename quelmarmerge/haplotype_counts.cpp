#include "haplotype_counts.hpp"

#include "fixed_point.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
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
    std::uint64_t high() const { return high_; }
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
    std::uint64_t hash() const {
        std::uint64_t h =
            size_ > 16 ? std::hash<std::string_view>()({reinterpret_cast<const char*>(low_), size_})
                       : low_ * 0x9e3779b97f4a7c15u + size_;
        h = high_ ^ (h << 31 | h >> 33);
        h = (h ^ h >> 33) * 0xff51afd7ed558ccdu;
        h = (h ^ h >> 33) * 0xc4ceb9fe1a85ec53u;
        return h ^ h >> 33;
    }
    bool same_text(const Haplotype& o) const {
        if (high_ != o.high_ || size_ != o.size_) return false;
        if (size_ <= 16) return low_ == o.low_;
        char a[16], b[16];
        return text(a) == o.text(b);
    }

private:
    static std::uint64_t word(std::string_view bytes) {
        unsigned char b[8] = {};
        if (!bytes.empty()) std::memcpy(b, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        std::uint64_t w = 0;
        for (unsigned char c : b) w = w << 8 | c;  // one load and a byte swap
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

// A distinct haplotype, counted.
struct Row {
    Haplotype haplotype;
    long global, direct;
};

}  // namespace

// The gathering: per slice of the records, their haplotypes by range, each slice a job.
struct HaplotypeCounts::Gathered {
    const IndividualTable& table;
    CombinationRule rule;
    std::vector<Haplotype> bounds;
    std::vector<std::uint64_t> highs;  // the bounds' first words
    std::vector<Slice> slices;
    std::vector<std::shared_ptr<Job>> jobs;

    std::size_t ranges() const { return bounds.size() + 1; }
    // The bounds up to h: those of lower first words found without a branch to mispredict,
    // then the few that share h's.
    std::size_t range_of(const Haplotype& h) const {
        if (highs.empty()) return 0;
        const std::uint64_t* first = highs.data();
        for (std::size_t n = highs.size(); n > 1; n -= n / 2)
            first = first[n / 2] < h.high() ? first + n / 2 : first;
        std::size_t k = static_cast<std::size_t>(first - highs.data()) + (*first < h.high());
        while (k < bounds.size() && !(h < bounds[k])) ++k;
        return k;
    }
    void gather(std::size_t k) {
        Slice& slice = slices[k];
        const std::size_t begin = k * kRecordsPerSlice;
        const std::size_t end = std::min(table.size(), begin + kRecordsPerSlice);
        std::vector<Haplotype> found;
        std::vector<std::uint32_t> range;
        found.reserve(2 * (end - begin));
        range.reserve(2 * (end - begin));
        for_each_written(table, rule, begin, end, 1, [&](std::string_view h, bool global) {
            found.emplace_back(h, global);
            range.push_back(static_cast<std::uint32_t>(range_of(found.back())));
        });
        slice.starts.assign(ranges() + 1, 0);
        for (std::uint32_t p : range) ++slice.starts[p + 1];
        for (std::size_t p = 0; p < ranges(); ++p) slice.starts[p + 1] += slice.starts[p];
        std::vector<std::uint32_t> next(slice.starts.begin(), slice.starts.end() - 1);
        slice.haplotypes.resize(found.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            slice.haplotypes[next[range[i]]++] = found[i];
    }
    void wait_for_jobs() noexcept {
        for (const auto& job : jobs) job->wait();
    }
};

HaplotypeCounts::HaplotypeCounts(const IndividualTable& table, const CombinationRule& rule)
    : gathered_(std::make_unique<Gathered>(Gathered{table, rule, {}, {}, {}, {}})) {
    Gathered& g = *gathered_;
    g.bounds = range_bounds(table, rule);
    for (const Haplotype& b : g.bounds) g.highs.push_back(b.high());
    g.slices.resize((table.size() + kRecordsPerSlice - 1) / kRecordsPerSlice);
    g.jobs.reserve(g.slices.size());
    try {
        for (std::size_t k = 0; k < g.slices.size(); ++k)
            g.jobs.push_back(submit([&g, k] { g.gather(k); }));
    } catch (...) {
        g.wait_for_jobs();
        throw;
    }
}

HaplotypeCounts::~HaplotypeCounts() { gathered_->wait_for_jobs(); }

void HaplotypeCounts::write(OutputFile& out) {
    for (const auto& job : gathered_->jobs) {
        job->wait();
        if (job->error()) std::rethrow_exception(job->take_error());
    }
    std::vector<Slice>& slices = gathered_->slices;
    const std::size_t ranges = gathered_->ranges();
    std::size_t total = 0;
    for (const Slice& slice : slices) total += slice.haplotypes.size();

    std::vector<Counted> counted(ranges);
    fill_in_order<Nothing>(
        ranges,
        [&](std::size_t p, Nothing&) {
            // Counted in a table of the distinct haplotypes, of a size known ahead: only those
            // are sorted, by count (descending) then haplotype.
            std::size_t size = 0;
            for (const Slice& slice : slices) size += slice.starts[p + 1] - slice.starts[p];
            std::size_t capacity = 16;
            while (capacity < 2 * size) capacity *= 2;
            std::vector<std::uint32_t> index(capacity, 0);  // row number + 1; 0 for none
            std::vector<Row> rows;
            for (const Slice& slice : slices)
                for (std::size_t i = slice.starts[p]; i < slice.starts[p + 1]; ++i) {
                    const Haplotype& h = slice.haplotypes[i];
                    std::size_t at = h.hash() & (capacity - 1);
                    while (index[at] != 0 && !rows[index[at] - 1].haplotype.same_text(h))
                        at = (at + 1) & (capacity - 1);
                    if (index[at] == 0) {
                        rows.push_back(Row{h, 0, 0});
                        index[at] = static_cast<std::uint32_t>(rows.size());
                    }
                    Row& row = rows[index[at] - 1];
                    ++(h.global() ? row.global : row.direct);
                }
            std::vector<std::uint32_t>().swap(index);
            if (ranges == 1) std::vector<Slice>().swap(slices);
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                const long ca = a.global + a.direct, cb = b.global + b.direct;
                return ca != cb ? ca > cb : a.haplotype < b.haplotype;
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

void write_haplotype_counts(OutputFile& out, const IndividualTable& table,
                            const CombinationRule& rule) {
    HaplotypeCounts(table, rule).write(out);
}

}  // namespace quelmar
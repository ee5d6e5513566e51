/*
 * Adds up missing alleles per sample from input that arrives SNP by SNP. The samples are cut once
 * into fixed pieces; for each SNP, every piece is decoded into its part of a shared scratch array
 * and added to the local counts when the SNP is selected, else to the residual ones. If the sink
 * wants totals, each SNP's sum over the first sample of each identifier is passed on in SNP order.
 * finish() hands over the counts, so it comes after the last SNP.
 */
#include "snp_major.hpp"

#include "diagnostics.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace quelmar {

std::string_view SampleIds::operator[](std::size_t s) const {
    if (!strings_.empty()) return strings_[s];
    std::string_view id;
    each(s, s + 1, [&id](std::size_t, std::string_view v) { id = v; });
    return id;
}

void SampleIds::append(Run&& run) {
    if (run.ends.empty()) return;
    // Number of the run's first sample: runs of 100 and 50 give 0 and 100, and a total of 150.
    // Empty runs are dropped above, so these numbers strictly increase.
    run_first_.push_back(runs_total_);
    runs_total_ += run.ends.size();
    runs_.push_back(std::move(run));
}

namespace {

// Throws for the first identifier of samples [begin, end) that the genotype format cannot hold.
void check_writable(const std::string& file, const SampleIds& ids, std::size_t begin,
                    std::size_t end) {
    static constexpr auto kUnwritable = [] {
        std::array<bool, 256> t{};
        t['#'] = t['\t'] = t['\r'] = t['\n'] = true;
        return t;
    }();
    ids.each(begin, end, [&](std::size_t s, std::string_view id) {
        // "Patient#" alone opens no individual in the genotype format.
        if (id.empty())
            throw InputError(file, "sample " + std::to_string(s + 1) +
                                       " has an empty identifier, which the genotype format "
                                       "cannot hold");
        bool bad = false;
        for (const char c : id) bad |= kUnwritable[static_cast<unsigned char>(c)];
        if (!bad) return;
        std::string shown;
        for (char c : id) {
            if (c == '\t')
                shown += "\\t";
            else if (c == '\r')
                shown += "\\r";
            else if (c == '\n')
                shown += "\\n";
            else
                shown += c;
        }
        throw InputError(file, "the sample identifier '" + shown +
                                   "' holds '#', a tab, a carriage return or a line feed, "
                                   "which the genotype format cannot hold");
    });
}

// One piece per 65536 samples, at least 1 and at most the thread count or 32: 200000 samples on 8
// threads give 3.
std::size_t ranges_for(std::size_t n) {
    return thread_count() > 1 ? std::clamp<std::size_t>(n >> 16, 1, std::min(thread_count(), 32U))
                              : 1;
}

}  // namespace

SnpMajorCounts::SnpMajorCounts(const std::string& file, SampleIds ids,
                               const SnpSelection& selection, GenotypeSink& sink)
    : ids_(std::move(ids)), selection_(selection), sink_(sink) {
    // Pieces of at least 64 Ki samples, one per thread: fewer cost more to hand out than they
    // take to add.
    const std::size_t n = ids_.size();
    const std::size_t count = ranges_for(n);
    bounds_.assign(count + 1, n);
    bounds_[0] = 0;
    // Inner bounds are rounded down to multiples of 64, and the last piece takes the rest: 200000
    // samples in 3 pieces give 0, 66624, 133312, 200000.
    for (std::size_t k = 1; k < count; ++k) bounds_[k] = n * k / count / 64 * 64;
    kept_sums_.assign(count, 0);
    // Each piece's counts first written by the thread that checks its identifiers, so that
    // their pages are faulted in on all threads at once. The first identifier that fails is the
    // one named, however many pieces there are.
    local_.resize(n);
    residual_.resize(n);
    scratch_.resize(n);
    run_in_order(count, [&](std::size_t k) {
        const std::size_t begin = bounds_[k], end = bounds_[k + 1];
        check_writable(file, ids_, begin, end);
        std::fill(local_.begin() + static_cast<std::ptrdiff_t>(begin),
                  local_.begin() + static_cast<std::ptrdiff_t>(end), 0);
        std::fill(residual_.begin() + static_cast<std::ptrdiff_t>(begin),
                  residual_.begin() + static_cast<std::ptrdiff_t>(end), 0);
        std::fill(scratch_.begin() + static_cast<std::ptrdiff_t>(begin),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(end), 0);
    });
    totals_ = sink_.wants_per_snp() || sink_.wants_alleles();
    if (totals_) mark_kept();
}

// Marks with 0 each sample whose identifier an earlier one has, so that totals count an identifier
// once: A, B, A gives 1, 1, 0 and a count of 2.
void SnpMajorCounts::mark_kept() {
    // The first sample of each identifier: by hash, then by sample order within a hash.
    std::vector<std::pair<std::size_t, std::uint32_t>> order(ids_.size());
    for (std::size_t s = 0; s < ids_.size(); ++s)
        order[s] = {std::hash<std::string_view>{}(ids_[s]), static_cast<std::uint32_t>(s)};
    std::sort(order.begin(), order.end());
    kept_.assign(ids_.size(), 1);
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && order[j].first == order[i].first) ++j;
        // Equal hashes do not prove equal identifiers, so the strings are compared. Testing
        // against kept samples alone suffices, as a dropped one equals a kept one before it.
        for (std::size_t a = i + 1; a < j; ++a)
            for (std::size_t b = i; b < a; ++b)
                if (kept_[order[b].second] && ids_[order[a].second] == ids_[order[b].second]) {
                    kept_[order[a].second] = 0;
                    break;
                }
        i = j;
    }
    kept_count_ = static_cast<std::int64_t>(std::count(kept_.begin(), kept_.end(), 1));
}

std::int64_t SnpMajorCounts::add_piece(std::size_t k, std::uint32_t* into) {
    const std::size_t begin = bounds_[k], end = bounds_[k + 1];
    const std::uint8_t* const m = scratch_.data();
    for (std::size_t s = begin; s < end; ++s) into[s] += m[s];
    if (!totals_) return 0;
    std::int64_t here = 0;
    for (std::size_t s = begin; s < end; ++s) here += kept_[s] ? m[s] : 0;
    return here;
}

void SnpMajorCounts::add_snp(std::span<const std::uint8_t> missing) {
    const std::size_t n = std::min(missing.size(), ids_.size());
    add_snp([&](std::size_t, std::size_t begin, std::size_t end, std::uint8_t* into) {
        const std::size_t stop = std::min(end, n);
        if (begin < stop)
            std::copy(missing.begin() + static_cast<std::ptrdiff_t>(begin),
                      missing.begin() + static_cast<std::ptrdiff_t>(stop), into + begin);
        // scratch_ still holds the SNP before, so the tail must be cleared: with 50 counts, a
        // piece from 0 to 128 copies 50 and zeroes 78.
        if (std::max(begin, stop) < end) std::fill(into + std::max(begin, stop), into + end, 0);
    });
}

// Returns how many more SNPs the 32-bit counts can take, at least 1. After 2^31 - 1 SNPs a sample
// may stand at 2^32 - 2, just within range, so the counts are moved to the 64-bit totals and start
// again at 0.
std::size_t SnpMajorCounts::room_before_moving() {
    // A SNP adds at most 2 a sample.
    constexpr std::int64_t kMost = (std::int64_t{1} << 31) - 1;
    if (since_moved_ == kMost) {
        local_total_.resize(ids_.size(), 0);
        residual_total_.resize(ids_.size(), 0);
        for (std::size_t s = 0; s < ids_.size(); ++s) {
            local_total_[s] += std::exchange(local_[s], 0);
            residual_total_[s] += std::exchange(residual_[s], 0);
        }
        since_moved_ = 0;
    }
    return static_cast<std::size_t>(kMost - since_moved_);
}

// Calls room_before_moving() only for the move it may make, which must come before this SNP is
// counted.
void SnpMajorCounts::add_snp(const Decode& decode) {
    (void)room_before_moving();
    ++since_moved_;
    std::uint32_t* const into = selection_.selected(snp_) ? local_.data() : residual_.data();
    // Pieces touch separate ranges of scratch_ and of the counts, and one slot each of kept_sums_,
    // so they need no lock.
    auto piece = [&](std::size_t k) {
        decode(k, bounds_[k], bounds_[k + 1], scratch_.data());
        kept_sums_[k] = add_piece(k, into);
    };
    if (pieces() == 1)
        piece(0);
    else
        run_in_order(pieces(), piece);
    if (totals_) {
        std::int64_t here = 0;
        for (const std::int64_t sum : kept_sums_) here += sum;
        sink_.snp_totals(static_cast<std::uint32_t>(snp_), here, 2 * kept_count_);
    }
    ++snp_;
}

void SnpMajorCounts::add_snps(std::size_t count, const DecodeOf& decode) {
    // The sums of the kept samples, per SNP and piece, in batches that keep them small.
    constexpr std::size_t kBatch = 1024;
    for (std::size_t done = 0; done < count;) {
        // room_before_moving() is at least 1, so the loop advances, and no move falls inside a
        // batch.
        const std::size_t batch = std::min({count - done, kBatch, room_before_moving()});
        if (totals_) kept_sums_.assign(batch * pieces(), 0);
        run_in_order(pieces(), [&](std::size_t k) {
            // snp_ stands still while the pieces run, so SNP j of the batch is snp_ + j. Pieces
            // may be at different SNPs at once, as each overwrites only its own part of scratch_.
            for (std::size_t j = 0; j < batch; ++j) {
                decode(done + j, k, bounds_[k], bounds_[k + 1], scratch_.data());
                const bool local = selection_.selected(snp_ + static_cast<long>(j));
                const std::int64_t sum = add_piece(k, local ? local_.data() : residual_.data());
                // One row per SNP, one column per piece: with 3 pieces, SNP 2 of the batch and
                // piece 1 use slot 7.
                if (totals_) kept_sums_[j * pieces() + k] = sum;
            }
        });
        for (std::size_t j = 0; j < batch; ++j, ++snp_) {
            if (!totals_) continue;
            std::int64_t here = 0;
            for (std::size_t k = 0; k < pieces(); ++k) here += kept_sums_[j * pieces() + k];
            sink_.snp_totals(static_cast<std::uint32_t>(snp_), here, 2 * kept_count_);
        }
        since_moved_ += static_cast<std::int64_t>(batch);
        done += batch;
    }
    // add_snp sums the whole of kept_sums_, so it must be back to one slot per piece; slots left
    // from a batch would be added in.
    if (totals_) kept_sums_.assign(pieces(), 0);
}

namespace {
// `moved` stays empty until the first move to the 64-bit totals.
std::int64_t total(const std::vector<std::int64_t>& moved, std::size_t s) {
    return moved.empty() ? 0 : moved[s];
}
}  // namespace

MissingCounts SnpMajorCounts::missing(std::size_t s) const {
    return MissingCounts{std::int64_t{local_[s]} + total(local_total_, s),
                         std::int64_t{residual_[s]} + total(residual_total_, s)};
}

// Offers all samples at once through Held; if the sink declines, they go one by one. Held is a
// temporary that refers to this object, so the sink must not keep it past the call. Samples with
// repeated identifiers are handed over too, since kept_ bears on the totals alone.
GenotypeSummary SnpMajorCounts::finish() {
    class Held final : public HeldIndividuals {
    public:
        explicit Held(const SnpMajorCounts& c) : c_(c) {}
        std::size_t count() const override { return c_.ids_.size(); }
        void visit(std::size_t begin, std::size_t end, const Visit& f) const override {
            c_.ids_.each(begin, end,
                         [&](std::size_t s, std::string_view id) { f(s, id, c_.missing(s)); });
        }

    private:
        const SnpMajorCounts& c_;
    };
    if (!sink_.all_individuals(Held(*this)))
        ids_.each(0, ids_.size(),
                  [&](std::size_t s, std::string_view id) { sink_.individual(id, 0, missing(s)); });
    GenotypeSummary summary;
    summary.blocks = static_cast<long>(ids_.size());
    return summary;
}

}  // namespace quelmar

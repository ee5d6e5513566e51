#include "dataset.hpp"

#include "diagnostics.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {

namespace {

// A record is added a few individuals after the reader hands it over, in file order all the
// same: the index slot prefetched on arrival then has time to come in from memory.
//
// With threads to spare, and nothing told of each individual added, the records are added
// unchecked instead, and settled on the pool once the input's individuals have all come: the
// duplicates' messages then come in file order all the same, before the input's warnings.
// Under --strict the first duplicate ends the run where it comes, so the table is filled as it
// always was. The per-SNP sums count every record, and a refused one is taken back once
// settled, so the per-SNP records are kept of those that may be refused: the ones whose
// identifier's bit in a filter of the identifiers seen was already set.
class TableFiller final : public GenotypeSink {
public:
    TableFiller(Dataset& dataset, const ReadExtras& extras, std::string name)
        : d_(dataset),
          extras_(extras),
          name_(std::move(name)),
          unchecked_(thread_count() > 1 && !warnings_are_errors() && !extras.added &&
                     !extras.snps_added && dataset.individuals.size() == 0) {
        if (unchecked_ && sums() != nullptr) {
            // About sixteen bits an individual.
            const auto declared = static_cast<std::size_t>(
                std::clamp(dataset.counts.declared_individuals, 1024, 1 << 26));
            seen_.resize(std::bit_ceil(declared) / 4);
        }
    }

    bool wants_per_snp() const override { return extras_.snps_added || sums() != nullptr; }
    bool wants_alleles() const override { return extras_.snps_added && extras_.with_alleles; }
    bool wants_per_snp_sums() const override { return sums() != nullptr; }
    void per_snp_sums(const PerSnpSums& s) override { extras_.snp_sums->add(s); }
    bool picks_records() const override { return unchecked_ && !seen_.empty(); }
    bool record_wanted(const IdentifierKey& key) override {
        asked_ = true;
        wanted_ = seen_before(key);
        return wanted_;
    }
    void per_snp(const PerSnpRecord& snps) override {
        // Valid until the individual that follows: copied only if it may be refused.
        if (unchecked_) {
            next_record_ = snps;
            return;
        }
        next_missing_at_.assign(snps.missing_at.begin(), snps.missing_at.end());
        next_row_reach_.assign(snps.row_reach.begin(), snps.row_reach.end());
        next_alleles_.assign(snps.alleles);
        next_summed_ = snps.summed;
    }
    void snp_totals(std::uint32_t snp, std::int64_t missing, std::int64_t alleles) override {
        if (extras_.snp_totals) extras_.snp_totals(snp, missing, alleles);
    }

    void individual(std::string_view id, long line, const MissingCounts& missing) override {
        individual(id, line, missing, IndividualTable::key_of(id));
    }
    void coming(const IdentifierKey& key) override {
        if (!unchecked_)
            d_.individuals.prefetch(key);
        else if (!seen_.empty())
            __builtin_prefetch(&seen_[(key.hash >> 6) & (seen_.size() - 1)]);
    }
    void individual(std::string_view id, long line, const MissingCounts& missing,
                    const IdentifierKey& key) override {
        if (unchecked_) {
            d_.individuals.add_unchecked(id, d_.rates_of(missing), key);
            if (!seen_.empty()) keep_if_seen(key);
            ++told_;
            return;
        }
        if (waiting_ == kDelay) add_oldest();
        Pending& n = pending_[(first_ + waiting_) % kDelay];
        n.id.assign(id);
        n.missing = missing;
        n.line = line;
        n.key = key;
        if (wants_per_snp()) {
            n.missing_at.swap(next_missing_at_);
            n.row_reach.swap(next_row_reach_);
            n.alleles.swap(next_alleles_);
            n.summed = next_summed_;
        }
        d_.individuals.prefetch(key);
        ++waiting_;
    }
    // Held by the reader, unchecked and with nothing to keep of their records, they are added
    // all at once on the pool.
    bool all_individuals(const HeldIndividuals& held) override {
        if (!unchecked_ || !seen_.empty()) {
            d_.individuals.reserve(held.count());
            return false;
        }
        d_.individuals.add_unchecked(
            held.count(), [&](std::size_t begin, std::size_t end, IndividualTable::Put& put) {
                held.visit(begin, end,
                           [&](std::size_t k, std::string_view id, const MissingCounts& missing) {
                               put(k, id, d_.rates_of(missing));
                           });
            });
        told_ += held.count();
        return true;
    }
    // The last few individuals wait to be added until the reading has ended, as they always did.
    void individuals_end() override { settle(kDelay); }
    void finish() {
        while (waiting_ > 0) add_oldest();
        settle();
        if (sums() != nullptr) sums()->trim();
    }
    // After a failure: what the table holds is what filling it in file order had added by then,
    // the last few individuals, still waiting there, not added.
    void stopped() {
        if (!unchecked_) return;
        d_.individuals.drop_unchecked(kDelay);
        settle();
    }

private:
    static constexpr std::size_t kDelay = 4;
    struct Pending {
        std::string id;
        MissingCounts missing;
        long line = 0;
        IdentifierKey key;
        std::vector<std::uint32_t> missing_at, row_reach;  // when per-SNP records are kept
        std::string alleles;
        bool summed = false;
    };
    // The sums asked for, unless each record is handed out.
    PerSnpSums* sums() const { return extras_.snps_added ? nullptr : extras_.snp_sums; }
    // Whether the filter held the key's two bits, which it holds from now on. Both lie in one
    // word, which coming() asked for: two bits take a few in a thousand for nothing where one
    // took a few in a hundred.
    bool seen_before(const IdentifierKey& key) {
        std::uint64_t& word = seen_[(key.hash >> 6) & (seen_.size() - 1)];
        const std::uint64_t bits = std::uint64_t{1} << (key.hash & 63) | std::uint64_t{1}
                                                                             << (key.hash >> 58);
        const bool seen = (word & bits) == bits;
        word |= bits;
        return seen;
    }
    // The record told with this individual counts in the sums; it is kept when an identifier
    // of the same bits came before.
    void keep_if_seen(const IdentifierKey& key) {
        const PerSnpRecord& r = next_record_;
        if (!r.summed && !(r.missing_at.empty() && r.row_reach.empty())) sums()->add(r);
        // Asked already when the reader let the sink pick its records.
        const bool seen = asked_ ? wanted_ : seen_before(key);
        asked_ = false;
        if (seen) {
            kept_told_.push_back(told_);
            kept_missing_at_.insert(kept_missing_at_.end(), r.missing_at.begin(),
                                    r.missing_at.end());
            kept_missing_end_.push_back(kept_missing_at_.size());
            kept_row_reach_.insert(kept_row_reach_.end(), r.row_reach.begin(), r.row_reach.end());
            kept_reach_end_.push_back(kept_row_reach_.size());
        }
        next_record_ = {};
    }
    void settle(std::size_t leave = 0) {
        if (!unchecked_) return;
        // The individual told first among those unchecked, by its number in the table and its
        // place in the order told.
        const std::size_t first = d_.individuals.size() - d_.individuals.unchecked();
        const std::uint64_t first_told = told_ - d_.individuals.unchecked();
        std::size_t k = 0;
        for (const IndividualTable::Refused& r : d_.individuals.settle(leave)) {
            if (!seen_.empty()) {
                // A refused identifier came before, so its record was kept.
                const std::uint64_t told = first_told + (r.number - first);
                while (k < kept_told_.size() && kept_told_[k] != told) ++k;
                if (k == kept_told_.size()) throw std::logic_error("a refused record not kept");
                const std::size_t m0 = k == 0 ? 0 : kept_missing_end_[k - 1];
                const std::size_t r0 = k == 0 ? 0 : kept_reach_end_[k - 1];
                sums()->add(
                    PerSnpRecord{std::span(kept_missing_at_).subspan(m0, kept_missing_end_[k] - m0),
                                 std::span(kept_row_reach_).subspan(r0, kept_reach_end_[k] - r0),
                                 {}},
                    -1);
            }
            refused(r.id, 0);
        }
    }
    void refused(std::string_view id, long line) {
        ++d_.duplicates;
        std::FILE* out = historical_messages();
        std::fputs("Error redondant subjects ", out);
        std::fwrite(id.data(), 1, id.size(), out);
        std::fputc('\n', out);
        // Silent before --strict existed, as scripts read the line above; an error under it.
        if (warnings_are_errors())
            warn(name_, line,
                 "the identifier " + std::string(id) +
                     " was read before; the first block's record is kept");
    }
    void add_oldest() {
        const Pending& o = pending_[first_];
        const MissingRates rates = d_.rates_of(o.missing);
        const bool added = d_.individuals.add(o.id, rates, o.key);
        const PerSnpRecord record{o.missing_at, o.row_reach, o.alleles};
        if (sums() != nullptr && added != o.summed) sums()->add(record, added ? 1 : -1);
        if (added) {
            if (extras_.snps_added) extras_.snps_added(record);
            if (extras_.added) extras_.added(o.id, o.missing, rates);
        } else {
            refused(o.id, o.line);
        }
        first_ = (first_ + 1) % kDelay;
        --waiting_;
    }

    Dataset& d_;
    const ReadExtras& extras_;
    std::string name_;
    const bool unchecked_;
    // When unchecked, with sums: the filter, and the records kept, flat, by their place told.
    std::vector<std::uint64_t> seen_;
    PerSnpRecord next_record_;
    bool asked_ = false;   // record_wanted asked of the individual to come
    bool wanted_ = false;  // and its answer
    std::uint64_t told_ = 0;
    std::vector<std::uint64_t> kept_told_;
    std::vector<std::uint32_t> kept_missing_at_, kept_row_reach_;
    std::vector<std::size_t> kept_missing_end_, kept_reach_end_;
    std::vector<std::uint32_t> next_missing_at_, next_row_reach_;
    std::string next_alleles_;
    bool next_summed_ = false;
    std::array<Pending, kDelay> pending_;
    std::size_t first_ = 0;  // the oldest pending individual
    std::size_t waiting_ = 0;
};

}  // namespace

void read_individuals(GenotypeReader& genotypes, Dataset& dataset, const ReadExtras& extras) {
    // Room for the declared individuals, but never more than a file of this size can hold (an
    // identifier line and two genotype lines of at least one byte per SNP each), so a wrong
    // count costs no more memory than the data would.
    // A SNP-major input holds its individuals until its end, and gives them all at once
    // (GenotypeSink::all_individuals): room is made for them then, exactly.
    const int declared = dataset.counts.declared_individuals;
    if (declared > 0 && genotypes.stored_bytes() > 0 && !genotypes.places_snps()) {
        const std::uint64_t smallest =
            10 + 2 * static_cast<std::uint64_t>(std::max(dataset.counts.snps, 0));
        dataset.individuals.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(declared), genotypes.stored_bytes() / smallest)));
    }
    TableFiller filler(dataset, extras, genotypes.name());
    GenotypeReadOptions options;
    options.in_chunks = true;
    options.selected_copy = extras.selected_copy;
    options.whole_copy = extras.whole_copy;
    options.describe_selected = extras.describe_selected;
    GenotypeSummary summary;
    try {
        summary = genotypes.read(dataset.selection, filler, options);
    } catch (...) {
        filler.stopped();
        throw;
    }
    filler.finish();
    dataset.identifier_blocks = summary.blocks;
}

void read_individuals(LineReader& genotypes, Dataset& dataset, const IndividualAdded& added) {
    const std::unique_ptr<GenotypeReader> reader = genotype_file_reader(genotypes, dataset.counts);
    ReadExtras extras;
    extras.added = added;
    read_individuals(*reader, dataset, extras);
}

}  // namespace quelmar

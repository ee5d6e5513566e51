#include "dataset.hpp"

#include "diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace quelmar {

namespace {

// A record is added a few individuals after the reader hands it over, in file order all the
// same: the index slot prefetched on arrival then has time to come in from memory.
class TableFiller final : public GenotypeSink {
public:
    TableFiller(Dataset& dataset, const IndividualAdded& added, std::string name,
                GenotypeObserver* observer)
        : d_(dataset), added_(added), name_(std::move(name)), observer_(observer) {}

    bool wants_lines() const override { return observer_ != nullptr; }
    void line(LineKind kind, std::string_view text, bool in_block) override {
        observer_->line(kind, text, in_block);
    }

    void individual(std::string_view id, long line, const MissingCounts& missing) override {
        individual(id, line, missing, IndividualTable::key_of(id));
    }
    void coming(const IdentifierKey& key) override { d_.individuals.prefetch(key); }
    void individual(std::string_view id, long line, const MissingCounts& missing,
                    const IdentifierKey& key) override {
        if (waiting_ == kDelay) add_oldest();
        Pending& n = pending_[(first_ + waiting_) % kDelay];
        n.id.assign(id);
        n.missing = missing;
        n.line = line;
        n.key = key;
        d_.individuals.prefetch(key);
        ++waiting_;
    }
    void finish() {
        while (waiting_ > 0) add_oldest();
    }

private:
    static constexpr std::size_t kDelay = 4;
    struct Pending {
        std::string id;
        MissingCounts missing;
        long line = 0;
        IdentifierKey key;
    };
    void add_oldest() {
        const Pending& o = pending_[first_];
        const MissingRates rates = d_.rates_of(o.missing);
        const bool added = d_.individuals.add(o.id, rates, o.key);
        if (observer_ != nullptr) observer_->block_fate(added);
        if (added) {
            if (added_) added_(o.id, o.missing, rates);
        } else {
            ++d_.duplicates;
            std::FILE* out = historical_messages();
            std::fputs("Error redondant subjects ", out);
            std::fwrite(o.id.data(), 1, o.id.size(), out);
            std::fputc('\n', out);
            // Silent before --strict existed, as scripts read the line above; an error under it.
            if (warnings_are_errors())
                warn(name_, o.line,
                     "the identifier " + o.id +
                         " was read before; the first block's record is kept");
        }
        first_ = (first_ + 1) % kDelay;
        --waiting_;
    }

    Dataset& d_;
    const IndividualAdded& added_;
    std::string name_;
    GenotypeObserver* observer_;
    std::array<Pending, kDelay> pending_;
    std::size_t first_ = 0;  // the oldest pending individual
    std::size_t waiting_ = 0;
};

}  // namespace

void read_individuals(LineReader& genotypes, Dataset& dataset, const IndividualAdded& added,
                      GenotypeObserver* observer) {
    // Room for the declared individuals, but never more than a file of this size can hold (an
    // identifier line and two genotype lines of at least one byte per SNP each), so a wrong
    // count costs no more memory than the data would.
    const int declared = dataset.counts.declared_individuals;
    if (declared > 0 && genotypes.stored_bytes() > 0) {
        const std::uint64_t smallest =
            10 + 2 * static_cast<std::uint64_t>(std::max(dataset.counts.snps, 0));
        dataset.individuals.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(declared), genotypes.stored_bytes() / smallest)));
    }
    TableFiller filler(dataset, added, genotypes.name(), observer);
    const GenotypeSummary summary =
        read_genotypes(genotypes, dataset.counts, dataset.selection, filler, true);
    filler.finish();
    dataset.identifier_blocks = summary.blocks;
}

}  // namespace quelmar

// The individual table: one record per individual of the genotype file, keyed by identifier.
//
// The combined pairs file lists individuals in this table's walk order, and stored files and
// scripts rely on that order, so it is kept exactly as the first version of the tools gave it: a
// chained hash table of 701 buckets whose bucket is the identifier read as a base-256 number
// (bytes signed) reduced modulo 701, each chain newest first. The chains themselves are not kept:
// a walk sorts record numbers by bucket, newest first, in two sequential passes, and lookups go
// through an open-addressing index, since a chain lookup would cost N/701 comparisons at biobank
// sizes.
#pragma once

#include "identifier_key.hpp"
#include "inference_run.hpp"
#include "missing_rates.hpp"
#include "record_store.hpp"
#include "short_string.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// The best haplotype pair of one run for one individual; empty with probability 0 until stored.
struct HaplotypePair {
    ShortString first;
    ShortString second;
    double probability = 0;
};

// Only quelmarmerge stores pairs, so they live beside the record rather than in it: the
// statistics tool's records stay small, and it never allocates memory for pairs.
struct BestPairs {
    HaplotypePair global;  // reduced to the selected SNPs
    HaplotypePair direct;

    HaplotypePair& of(Run run) { return run == Run::global ? global : direct; }
    const HaplotypePair& of(Run run) const { return run == Run::global ? global : direct; }
};

struct IndividualRecord {
    ShortString id;
    MissingRates rates;
    BestPairs* pairs = nullptr;  // none until a pairs file stores a pair

    // The stored pairs; empty pairs of probability 0 where none were stored.
    const BestPairs& best_pairs() const {
        static const BestPairs kNone;
        return pairs != nullptr ? *pairs : kNone;
    }
};
static_assert(sizeof(void*) != 8 || sizeof(IndividualRecord) == 40);

// Record numbers in walk order.
using WalkOrder = std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>;

class IndividualTable {
public:
    static constexpr int kBuckets = kIdentifierBuckets;
    using Hash = std::uint64_t;  // an identifier's hash in the lookup index

    IndividualTable();
    IndividualTable(const IndividualTable&) = delete;
    IndividualTable& operator=(const IndividualTable&) = delete;

    // The bucket that places `id` in the walk order.
    static int bucket_of(std::string_view id) { return identifier_bucket(id); }

    static IdentifierKey key_of(std::string_view id) { return identifier_key(id); }
    // A hint that an identifier of this key will be added soon: starts loading its index slot.
    void prefetch(const IdentifierKey& key) const;
    // Adds a new individual; false, adding nothing, when the identifier is already there.
    bool add(std::string_view id, const MissingRates& rates, const IdentifierKey& key);
    bool add(std::string_view id, const MissingRates& rates) { return add(id, rates, key_of(id)); }
    // Room for n records without growing the index: a table filled from a count known ahead is
    // built once instead of rehashed from small sizes up.
    void reserve(std::size_t n);

    // Filling in two steps, for a table filled while the input is parsed on several threads:
    // add_unchecked appends a record in file order without looking it up, and settle then looks
    // up every such record at once on the pool and removes those whose identifier came earlier,
    // as add would have refused them. Between the two the table is only filled: no lookups.
    void add_unchecked(std::string_view id, const MissingRates& rates, const IdentifierKey& key);
    // n records added unchecked at once, as add_unchecked would add them one after the other,
    // made on the pool: fill(begin, end, put) calls put(k, id, rates) for k from begin to end - 1,
    // record k being the k-th added. Added as one: on a failure none of them is.
    class Put {
    public:
        void operator()(std::size_t k, std::string_view id, const MissingRates& rates) {
            IndividualRecord& r = *table_.records_.at(first_ + k);
            r.id.assign(id);
            r.rates = rates;
            table_.buckets_[first_ + k] = static_cast<std::uint32_t>(bucket_of(id));
            table_.unchecked_tags_[first_ + k - table_.settled_] = tag_of(hash(id));
        }

    private:
        friend class IndividualTable;
        Put(IndividualTable& table, std::size_t first) : table_(table), first_(first) {}
        IndividualTable& table_;
        std::size_t first_;
    };
    using FillUnchecked = std::function<void(std::size_t begin, std::size_t end, Put& put)>;
    void add_unchecked(std::size_t n, const FillUnchecked& fill);
    // The records added unchecked and not yet settled.
    std::size_t unchecked() const { return records_.size() - settled_; }
    // Drops the last n records added unchecked, as if never added.
    void drop_unchecked(std::size_t n);
    // Settles the records added unchecked but the last `leave`: returns those refused, in file
    // order, each with the number it was added under.
    struct Refused {
        std::size_t number;
        std::string id;
    };
    std::vector<Refused> settle(std::size_t leave = 0);

    IndividualRecord* find(std::string_view id);
    // Stores a run's best pair in the record of `id`; false, storing nothing, when there is none.
    // After make_room_for_pairs, the two runs may be stored from two threads at once: each
    // touches only its own half of the pairs, and its own lookup hint.
    bool store_pair(std::string_view id, Run run, std::string_view first, std::string_view second,
                    double probability);
    // Gives every record its (empty) pairs now rather than at its first store_pair.
    void make_room_for_pairs();
    // Whether record n has a pair of `run` above probability 0: a dense flag per record, so
    // that asking it of every record does not visit a million pairs in memory.
    bool has_pair(std::size_t n, Run run) const {
        const std::vector<std::uint8_t>& has = has_pair_[run == Run::global ? 0 : 1];
        return n < has.size() && has[n] != 0;
    }

    std::size_t size() const { return records_.size(); }
    // Record n, in the order the records were added (the genotype file's).
    const IndividualRecord& record(std::size_t n) const { return *records_.at(n); }

    // Record numbers in walk order: buckets 0 to 700, each newest first.
    WalkOrder walk_order() const;
    // Calls f(record) in walk order.
    template <class F>
    void walk(F&& f) const {
        const WalkOrder order = walk_order();
        walk(order, 0, order.size(), f);
    }
    // Calls f(record) for the records order[begin] to order[end - 1], in that order.
    template <class F>
    void walk(const WalkOrder& order, std::size_t begin, std::size_t end, F&& f) const;
    // f(record) of every record, in walk order, made on the pool: each range of records read in
    // file order and each value put where the walk meets its record, rather than the records
    // gathered at random in walk order. T is left unset when made (a plain struct).
    template <class T, class F>
    std::vector<T, HugePageAllocator<T>> in_walk_order(F&& f) const;

private:
    // Aligned as one word, so that settle's threads claim free slots by compare-and-swap.
    // Left unset when made (an index of a million records is zeroed on the pool: free_slots).
    struct alignas(8) Slot {
        std::uint32_t tag;  // high hash bits, so most probes never touch a record
        std::uint32_t rec;  // record number + 1; 0 is a free slot
    };
    using Index = std::vector<Slot, HugePageAllocator<Slot>>;
    static Index free_slots(std::size_t n);
    static Hash hash(std::string_view id) { return identifier_hash(id); }
    static std::uint32_t tag_of(Hash h) { return static_cast<std::uint32_t>(h >> 32); }
    std::size_t home(std::uint32_t tag) const;
    Slot* slot_of(std::string_view id, Hash h);
    IndividualRecord* find(std::string_view id, std::size_t& last_found);
    void grow_index();
    WalkOrder walk_order_by_ranges(std::size_t ranges) const;
    // The ranges of records that the walk order is sorted in, and per range its first record
    // and, per bucket, the place in the walk of its range's newest record there.
    std::size_t walk_ranges() const;
    std::size_t first_of_range(std::size_t r, std::size_t ranges) const {
        return r == ranges ? buckets_.size() : buckets_.size() / ranges * r;
    }
    std::vector<std::vector<std::uint32_t>> walk_places(std::size_t ranges) const;
    bool claim_slot(std::uint32_t rec, std::uint32_t tag);
    void remove_refused(const std::vector<std::uint32_t>& refused);

    RecordStore<IndividualRecord> records_;
    RecordStore<BestPairs> pairs_;
    // Each record's bucket, by record number: the walk order is sorted from it.
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> buckets_;
    Index index_;  // open addressing, 2^index_bits_ slots
    int index_bits_ = 0;
    std::size_t settled_ = 0;  // records in the index; those after them were added unchecked
    // The index tag of each record added unchecked, from settled_ on: settle's threads share
    // the records out by it, and compare identifiers only where tags meet.
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> unchecked_tags_;
    std::size_t last_found_ = 0;             // record number + 1 of the last lookup hit, 0 for none
    std::size_t last_stored_[2] = {0, 0};    // the same, of store_pair for each run
    std::vector<std::uint8_t> has_pair_[2];  // by record number, for each run; see has_pair
};

template <class F>
void IndividualTable::walk(const WalkOrder& order, std::size_t begin, std::size_t end,
                           F&& f) const {
    // The records are met at random: start loading each some way ahead, and its pairs once the
    // record itself has had time to arrive.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = begin; k < end; ++k) {
        if (k + kAhead < end) __builtin_prefetch(records_.at(order[k + kAhead]));
        if (k + kAhead / 2 < end)
            if (const BestPairs* p = records_.at(order[k + kAhead / 2])->pairs)
                __builtin_prefetch(p);
        f(*records_.at(order[k]));
    }
}

template <class T, class F>
std::vector<T, HugePageAllocator<T>> IndividualTable::in_walk_order(F&& f) const {
    const std::size_t ranges = std::max<std::size_t>(1, walk_ranges());
    std::vector<std::vector<std::uint32_t>> at = walk_places(ranges);
    std::vector<T, HugePageAllocator<T>> out(buckets_.size());
    run_in_order(ranges, [&](std::size_t r) {
        std::vector<std::uint32_t>& place = at[r];
        for (std::size_t k = first_of_range(r + 1, ranges); k-- > first_of_range(r, ranges);)
            out[place[buckets_[k]]++] = f(*records_.at(k));
    });
    return out;
}

}  // namespace quelmar

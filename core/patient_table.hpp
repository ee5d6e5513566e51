// The patient table: one record per individual, keyed by identifier.
//
// The table is a chained hash table of `taille` buckets (701 in both programs) whose bucket
// function and head insertion fix the order in which every walk meets the individuals. That
// order is visible in the combined pairs file, so it is kept exactly: buckets 0 to taille - 1,
// each chain newest first. Looking up by chain would cost N/701 comparisons per lookup at
// biobank sizes, so an open-addressing index beside the chains answers lookups, and a walk
// visits the chains' order from each record's bucket rather than by chasing their links.
#pragma once

#include "short_string.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quelmar {

// An individual's best pairs: their haplotypes and probabilities. Only quelmarmerge stores
// pairs, so they are kept beside the record rather than in it: quelmarstat's records stay small,
// and it never allocates (nor the kernel zeroes) the memory of pairs it never reads.
struct BestPairs {
    ShortString sshaplo_global1;  // best pair of the global run, reduced to the selection
    ShortString sshaplo_global2;
    ShortString sshaplo_local1;   // best pair of the direct run
    ShortString sshaplo_local2;
    double prob_global = 0;
    double prob_local = 0;
};

struct element_patient {
    // What lookups, walks and the statistics touch comes first, to share cache lines.
    ShortString numero_patient;
    element_patient* next = nullptr;
    double tx_dm_local = 0;   // missing-allele share at the selected SNPs
    double tx_dm_global = 0;  // missing-allele share at the other SNPs
    BestPairs* haplotypes = nullptr;  // none until a pairs file stores a pair

    // The stored pairs; empty haplotypes and probabilities 0 while none are.
    const BestPairs& pairs() const {
        static const BestPairs kNone;
        return haplotypes != nullptr ? *haplotypes : kNone;
    }
};
using Patient = element_patient;
static_assert(sizeof(void*) != 8 || sizeof(Patient) == 48);

// Allocator for large, randomly accessed arrays: 2 MiB aligned and marked for transparent huge
// pages, so that random probes do not miss the TLB on every access.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) { ::operator delete(p, alignment(n)); }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const { return true; }

private:
    static std::align_val_t alignment(std::size_t n) {
        return std::align_val_t{n * sizeof(T) >= kHugePage ? kHugePage : alignof(T)};
    }
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
};
void advise_huge_pages(void* p, std::size_t bytes);

template <class T>
T* HugePageAllocator<T>::allocate(std::size_t n) {
    T* p = static_cast<T*>(::operator new(n * sizeof(T), alignment(n)));
    if (n * sizeof(T) >= kHugePage) advise_huge_pages(p, n * sizeof(T));
    return p;
}

// Storage for records constructed one by one and never moved. Chunks double from kFirst
// records up to half of kTop, then every chunk holds kFull records, as many as fill one
// transparent huge page: a small dataset costs kilobytes, a large one faults in a few hundred
// pages and leaves none of them part-used. A record number finds its chunk by bit operations
// in the doubling part and one division by a constant beyond it.
template <class T>
class RecordStore {
public:
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore() {
        for (Chunk& c : chunks_) {
            if constexpr (!std::is_trivially_destructible_v<T>)
                for (std::size_t i = 0; i < c.used; ++i) c.records[i].~T();
            ::operator delete(c.records, alignment(c.capacity));
        }
    }

    std::size_t size() const { return count_; }
    T* at(std::size_t n) const {
        if (n >= kTop) {
            const std::size_t m = n - kTop;
            return chunks_[kGeometric + 1 + m / kFull].records + m % kFull;
        }
        if (n < kFirst) return chunks_[0].records + n;
        const int chunk = std::bit_width(n / kFirst);
        return chunks_[static_cast<std::size_t>(chunk)].records + (n - (kFirst << (chunk - 1)));
    }
    // A new value-initialised record at the end.
    T* add() {
        if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) grow();
        Chunk& c = chunks_.back();
        T* p = new (c.records + c.used) T();
        ++c.used;
        ++count_;
        return p;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kFirst = 64;
    static constexpr std::size_t kFull = kHugePage / sizeof(T);
    static constexpr std::size_t kTop = std::bit_floor(kFull);  // records in chunks 0..kGeometric
    static_assert(kTop >= kFirst);
    static constexpr int kGeometric = std::countr_zero(kTop / kFirst);  // chunks 1..kGeometric

    struct Chunk {
        T* records;
        std::size_t capacity;
        std::size_t used;
    };
    // A full chunk takes a whole huge page of its own; smaller ones are ordinary allocations.
    static std::align_val_t alignment(std::size_t capacity) {
        return std::align_val_t{capacity == kFull ? kHugePage : alignof(T)};
    }
    void grow() {
        const std::size_t i = chunks_.size();
        const std::size_t capacity =
            i == 0 ? kFirst : i <= static_cast<std::size_t>(kGeometric) ? kFirst << (i - 1) : kFull;
        const std::size_t bytes = capacity == kFull ? kHugePage : capacity * sizeof(T);
        chunks_.reserve(i + 1);
        auto* records = static_cast<T*>(::operator new(bytes, alignment(capacity)));
        if (capacity == kFull) advise_huge_pages(records, bytes);
        chunks_.push_back(Chunk{records, capacity, 0});
    }

    std::vector<Chunk> chunks_;
    std::size_t count_ = 0;
};

struct table_hachage_patient {
    std::vector<Patient*> table;  // bucket heads
    int taille = 0;
    std::uint64_t taille_inverse = 0;  // 2^64 / taille rounded up: remainders by multiplication

    // Storage and lookup index; records never move once created.
    struct Slot {
        std::uint32_t tag = 0;  // high hash bits, so most probes never touch a record
        std::uint32_t rec = 0;  // record number + 1; 0 is a free slot
    };
    RecordStore<Patient> records;
    RecordStore<BestPairs> haplotypes;
    // Each record's bucket, by record number: a walk sorts record numbers into the chains'
    // order in two sequential passes instead of chasing the chains through memory.
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> bucket_of;
    std::vector<Slot, HugePageAllocator<Slot>> index;  // open addressing, 2^index_bits slots
    int index_bits = 0;
    std::size_t last_found = 0;  // record number + 1 of the last lookup hit, 0 for none
};
using HashTable_patient = table_hachage_patient;

// The one table of the process.
extern std::unique_ptr<table_hachage_patient> htp;

// Creates the table with `t` buckets, replacing any earlier one.
void initialise_htp(int t);
int hachage_patient(std::string_view temp);
Patient* recup_noeud_patient(std::string_view nump);
// Adds a new individual; a known identifier prints "Error redondant subjects %s\n" on standard
// output and keeps the first record. Returns whether a record was added.
bool ajout_noeud_patient(std::string_view nump, double tx_l, double tx_g);
// Stores a best pair: mode 0 the global fields, any other mode the direct ones. Returns false,
// storing nothing, when the identifier has no record.
bool ajout_noeud_patient_r(std::string_view nump, std::string_view h1, std::string_view h2,
                           double p, int mode);
void purgeHtPatient();
// An identifier's hash in the lookup index.
using IdentifierHash = std::uint64_t;
// A hint that `nump` will be added soon: starts loading its index slot, and returns the hash
// for that ajout_noeud_patient, which then need not hash the identifier again.
IdentifierHash prefetch_patient(std::string_view nump);
bool ajout_noeud_patient(std::string_view nump, double tx_l, double tx_g, IdentifierHash h);
// Room for n records without growing the index: a table filled from a count known ahead is
// built once instead of rehashed from small sizes up.
void reserve_patients(std::size_t n);

// Record numbers in walk order: buckets 0 to taille - 1, each chain from its head, that is
// newest first.
using WalkOrder = std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>;
WalkOrder walk_order();

// Calls f(record) in walk order.
template <class F>
void walk_patients(F&& f) {
    if (!htp) return;
    const WalkOrder order = walk_order();
    // The records are met at random: start loading each some way ahead, and its haplotypes
    // once the record itself has had time to arrive.
    constexpr std::size_t kAhead = 16;
    const RecordStore<Patient>& records = htp->records;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size()) __builtin_prefetch(records.at(order[k + kAhead]));
        if (k + kAhead / 2 < order.size())
            if (const BestPairs* h = records.at(order[k + kAhead / 2])->haplotypes)
                __builtin_prefetch(h);
        f(*records.at(order[k]));
    }
}

}  // namespace quelmar

#include "individual_table.hpp"

#include "thread_pool.hpp"

#include <sys/mman.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>

namespace quelmar {

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refusal costs only speed
#else
    (void)p;
    (void)bytes;
#endif
}

void fault_in_at_once(const std::vector<FreshMemory>& memory) {
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    std::size_t total = 0;
    for (const FreshMemory& m : memory) total += m.bytes;
    if (thread_count() <= 1 || total < kPiece) return;
    std::vector<std::shared_ptr<Job>> jobs;
    for (const FreshMemory& m : memory)
        for (std::size_t at = 0; at < m.bytes; at += kPiece) {
            char* const begin = static_cast<char*>(m.start) + at;
            const std::size_t n = std::min(kPiece, m.bytes - at);
            jobs.push_back(submit([begin, n] {
                for (std::size_t page = 0; page < n; page += 4096)
                    static_cast<volatile char*>(begin)[page] = 0;
            }));
        }
    for (const auto& j : jobs) j->wait();
}

IndividualTable::IndividualTable() : index_(free_slots(std::size_t{1} << 10)), index_bits_(10) {}

IndividualTable::Index IndividualTable::free_slots(std::size_t n) {
    Index index(n);
    auto zero = [&](std::size_t begin, std::size_t end) {
        std::fill(index.begin() + static_cast<std::ptrdiff_t>(begin),
                  index.begin() + static_cast<std::ptrdiff_t>(end), Slot{0, 0});
    };
    const std::size_t ranges = std::clamp<std::size_t>(n >> 18, 1, thread_count());
    if (ranges == 1)
        zero(0, n);
    else
        run_in_order(ranges, [&](std::size_t r) { zero(n * r / ranges, n * (r + 1) / ranges); });
    return index;
}

// The slot of a tag is its top bits, so the tag alone rehashes and a doubled index keeps the old
// order: growing streams through memory instead of probing at random.
std::size_t IndividualTable::home(std::uint32_t tag) const {
    return index_bits_ == 0 ? 0 : tag >> (32 - index_bits_);
}

IndividualTable::Slot* IndividualTable::slot_of(std::string_view id, Hash h) {
    const std::size_t mask = index_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = home(tag);; i = (i + 1) & mask) {
        Slot& slot = index_[i];
        if (slot.rec == 0) return &slot;
        if (slot.tag == tag && records_.at(slot.rec - 1)->id == id) return &slot;
    }
}

void IndividualTable::grow_index() {
    if (index_bits_ >= 32) throw std::bad_alloc();
    Index old = free_slots(index_.size() * 2);
    old.swap(index_);
    ++index_bits_;
    const std::size_t mask = index_.size() - 1;
    for (const Slot& s : old) {
        if (s.rec == 0) continue;
        std::size_t j = home(s.tag);
        while (index_[j].rec != 0) j = (j + 1) & mask;
        index_[j] = s;
    }
}

void IndividualTable::prefetch(const IdentifierKey& key) const {
    __builtin_prefetch(&index_[home(static_cast<std::uint32_t>(key.hash >> 32))]);
}

void IndividualTable::reserve(std::size_t n) {
    // The index keeps at most one record per two slots.
    const std::size_t slots = std::bit_ceil(std::min<std::size_t>(n, std::size_t{1} << 31) * 2);
    if (slots <= index_.size()) {
    } else if (records_.size() == 0) {
        index_.clear();
        index_.shrink_to_fit();
        index_ = free_slots(slots);
        index_bits_ = std::countr_zero(slots);
    } else {
        while (index_.size() < slots) grow_index();
    }
    buckets_.reserve(std::min<std::size_t>(n, UINT32_MAX));
    unchecked_tags_.reserve(std::min<std::size_t>(n, UINT32_MAX));
    // With one thread the records' memory comes as they are added, as it always did.
    if (thread_count() > 1) records_.reserve(n);
}

IndividualRecord* IndividualTable::find(std::string_view id) { return find(id, last_found_); }

IndividualRecord* IndividualTable::find(std::string_view id, std::size_t& last_found) {
    // Pairs files usually list individuals in genotype-file order: try the record after the last
    // hit before hashing.
    if (last_found < records_.size()) {
        IndividualRecord* guess = records_.at(last_found);
        if (guess->id == id) {
            ++last_found;
            return guess;
        }
    }
    const Slot* slot = slot_of(id, hash(id));
    if (slot->rec == 0) return nullptr;
    last_found = slot->rec;
    return records_.at(slot->rec - 1);
}

void IndividualTable::make_room_for_pairs() {
    pairs_.reserve(records_.size());
    for (std::size_t n = 0; n < records_.size(); ++n) {
        IndividualRecord* r = records_.at(n);
        if (r->pairs == nullptr) r->pairs = pairs_.add();
    }
}

bool IndividualTable::add(std::string_view id, const MissingRates& rates,
                          const IdentifierKey& key) {
    const Hash h = key.hash;
    Slot* slot = slot_of(id, h);
    if (slot->rec != 0) return false;
    if (records_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
    IndividualRecord* r = records_.add();
    r->id.assign(id);
    r->rates = rates;
    slot->tag = static_cast<std::uint32_t>(h >> 32);
    slot->rec = static_cast<std::uint32_t>(records_.size());
    buckets_.push_back(key.bucket);
    settled_ = records_.size();
    if (records_.size() * 2 > index_.size()) grow_index();
    return true;
}

void IndividualTable::add_unchecked(std::string_view id, const MissingRates& rates,
                                    const IdentifierKey& key) {
    if (records_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
    IndividualRecord* r = records_.add();
    r->id.assign(id);
    r->rates = rates;
    buckets_.push_back(key.bucket);
    unchecked_tags_.push_back(tag_of(key.hash));
}

void IndividualTable::add_unchecked(std::size_t n, const FillUnchecked& fill) {
    const std::size_t first = records_.size();
    if (n >= UINT32_MAX - 1 - first) throw std::bad_alloc();
    reserve(first + n);
    records_.add_many(n);
    const std::size_t ranges =
        thread_count() > 1 ? std::clamp<std::size_t>(n / 4096, 1, thread_count()) : 1;
    try {
        buckets_.resize(first + n);
        unchecked_tags_.resize(first + n - settled_);
        run_in_order(ranges, [&](std::size_t r) {
            Put put(*this, first);
            fill(n * r / ranges, n * (r + 1) / ranges, put);
        });
    } catch (...) {
        records_.truncate(first);
        buckets_.resize(first);
        unchecked_tags_.resize(first - settled_);
        throw;
    }
}

void IndividualTable::drop_unchecked(std::size_t n) {
    const std::size_t keep = records_.size() - std::min(n, unchecked());
    records_.truncate(keep);
    buckets_.resize(keep);
    unchecked_tags_.resize(keep - settled_);
}

// Only a record of the same identifier, so of the same tag and the same settling thread, can
// refuse this one: a slot another thread claimed first only sends the probe on.
bool IndividualTable::claim_slot(std::uint32_t rec, std::uint32_t tag) {
    const std::size_t mask = index_.size() - 1;
    const Slot mine{tag, rec};
    for (std::size_t i = home(tag);; i = (i + 1) & mask) {
        std::atomic_ref<Slot> slot(index_[i]);
        Slot seen = slot.load(std::memory_order_relaxed);
        while (seen.rec == 0)
            if (slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) return true;
        if (seen.tag == tag &&
            records_.at(seen.rec - 1)->id.view() == records_.at(rec - 1)->id.view())
            return false;
    }
}

std::vector<IndividualTable::Refused> IndividualTable::settle(std::size_t leave) {
    const std::size_t first = settled_;
    const std::size_t n = records_.size() - std::min(leave, unchecked());
    std::vector<Refused> refused_ids;
    if (first == n) return refused_ids;
    while (index_.size() < 2 * records_.size()) grow_index();
    // The records shared out among threads by their tag's top bits, each thread's in file
    // order: the rule of duplicates (the first record of an identifier is kept) is decided
    // among records of one tag, and each thread claims slots in its own range of the index.
    const std::size_t ranges =
        std::max<std::size_t>(1, std::min<std::size_t>(thread_count(), (n - first) / 4096));
    std::vector<std::vector<std::uint32_t>> refused(ranges);
    auto settle_range = [&](std::size_t r) {
        // The slots are met at random: each is asked for some records ahead of its claim.
        constexpr std::size_t kAhead = 16;
        std::array<std::uint32_t, kAhead> ring;
        std::size_t waiting = 0, oldest = 0;
        auto claim_oldest = [&] {
            const std::uint32_t k = ring[oldest];
            if (!claim_slot(k + 1, unchecked_tags_[k - first])) refused[r].push_back(k);
            oldest = (oldest + 1) % kAhead;
            --waiting;
        };
        for (std::size_t k = first; k < n; ++k) {
            const std::uint32_t tag = unchecked_tags_[k - first];
            if ((std::uint64_t{tag} * ranges) >> 32 != r) continue;
            if (waiting == kAhead) claim_oldest();
            __builtin_prefetch(&index_[home(tag)]);
            ring[(oldest + waiting) % kAhead] = static_cast<std::uint32_t>(k);
            ++waiting;
        }
        while (waiting > 0) claim_oldest();
    };
    run_in_order(ranges, settle_range);
    std::vector<std::uint32_t> gone;
    for (const auto& in_range : refused) gone.insert(gone.end(), in_range.begin(), in_range.end());
    std::sort(gone.begin(), gone.end());
    refused_ids.reserve(gone.size());
    for (std::uint32_t k : gone) refused_ids.push_back({k, std::string(records_.at(k)->id.view())});
    remove_refused(gone);
    settled_ = n - gone.size();
    unchecked_tags_.erase(unchecked_tags_.begin(),
                          unchecked_tags_.begin() + static_cast<std::ptrdiff_t>(n - first));
    return refused_ids;
}

// The records after a refused one move down, and the index slots follow them.
void IndividualTable::remove_refused(const std::vector<std::uint32_t>& gone) {
    if (gone.empty()) return;
    records_.remove(gone);
    std::size_t to = gone[0];
    for (std::size_t from = gone[0], g = 0; from < buckets_.size(); ++from) {
        if (g < gone.size() && gone[g] == from) {
            ++g;
            continue;
        }
        buckets_[to++] = buckets_[from];
    }
    buckets_.resize(to);
    const std::uint32_t lowest = gone[0];
    for (Slot& s : index_)
        if (s.rec > lowest + 1)
            s.rec -= static_cast<std::uint32_t>(
                std::upper_bound(gone.begin(), gone.end(), s.rec - 1) - gone.begin());
}

bool IndividualTable::store_pair(std::string_view id, Run run, std::string_view first,
                                 std::string_view second, double probability) {
    const std::size_t k = run == Run::global ? 0 : 1;
    IndividualRecord* r = find(id, last_stored_[k]);
    if (r == nullptr) return false;
    // find leaves the record's number + 1 in last_stored_[k].
    std::vector<std::uint8_t>& has = has_pair_[k];
    if (has.size() < records_.size()) has.resize(records_.size(), 0);
    has[last_stored_[k] - 1] = probability > 0;
    if (r->pairs == nullptr) r->pairs = pairs_.add();
    HaplotypePair& pair = r->pairs->of(run);
    pair.first.assign(first);
    pair.second.assign(second);
    pair.probability = probability;
    return true;
}

std::size_t IndividualTable::walk_ranges() const {
    constexpr std::size_t kPerRange = std::size_t{1} << 17;
    return std::min<std::size_t>(thread_count(), buckets_.size() / kPerRange);
}

WalkOrder IndividualTable::walk_order() const {
    // A counting sort by bucket; within a bucket, newest (highest record number) first.
    const std::size_t ranges = walk_ranges();
    if (ranges > 1) return walk_order_by_ranges(ranges);
    std::vector<std::uint32_t> start(kBuckets + 1, 0);
    for (std::uint32_t b : buckets_) ++start[b + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    WalkOrder order(buckets_.size());
    for (std::size_t n = buckets_.size(); n-- > 0;)
        order[start[buckets_[n]]++] = static_cast<std::uint32_t>(n);
    return order;
}

}  // namespace quelmar

namespace quelmar {

// The same sort over ranges of record numbers at once: each range counts its buckets, and places
// its records after those of the ranges above it, which are newer.
std::vector<std::vector<std::uint32_t>> IndividualTable::walk_places(std::size_t ranges) const {
    std::vector<std::vector<std::uint32_t>> at(ranges, std::vector<std::uint32_t>(kBuckets, 0));
    run_in_order(ranges, [&](std::size_t r) {
        for (std::size_t k = first_of_range(r, ranges); k < first_of_range(r + 1, ranges); ++k)
            ++at[r][buckets_[k]];
    });
    std::uint32_t next = 0;
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBuckets); ++b)
        for (std::size_t r = ranges; r-- > 0;) {
            const std::uint32_t count = at[r][b];
            at[r][b] = next;
            next += count;
        }
    return at;
}

WalkOrder IndividualTable::walk_order_by_ranges(std::size_t ranges) const {
    std::vector<std::vector<std::uint32_t>> at = walk_places(ranges);
    WalkOrder order(buckets_.size());
    run_in_order(ranges, [&](std::size_t r) {
        std::vector<std::uint32_t>& place = at[r];
        for (std::size_t k = first_of_range(r + 1, ranges); k-- > first_of_range(r, ranges);)
            order[place[buckets_[k]]++] = static_cast<std::uint32_t>(k);
    });
    return order;
}

}  // namespace quelmar

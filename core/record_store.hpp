// Memory for the individual table: records that never move, and arrays on huge pages.
#pragma once

#include "thread_pool.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelmar {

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
    // An element made without a value is default-initialised, not zeroed: a walk order is
    // written whole by the threads that sort it, and zeroing it first would fault in all its
    // pages on the calling thread.
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }

private:
    static std::align_val_t alignment(std::size_t n) {
        return std::align_val_t{n * sizeof(T) >= kHugePage ? kHugePage : alignof(T)};
    }
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
};
void advise_huge_pages(void* p, std::size_t bytes);

// Faults in fresh memory on the pool's threads at once, when threads allow and there is enough
// of it: the kernel zeroes each page on the thread that first touches it, which costs about a
// millisecond a megabyte on some machines, and the calling thread then finds them all present.
// Only for memory not yet used: it is written to.
struct FreshMemory {
    void* start;
    std::size_t bytes;
};
void fault_in_at_once(const std::vector<FreshMemory>& memory);
inline void fault_in_at_once(void* p, std::size_t bytes) { fault_in_at_once({{p, bytes}}); }

template <class T>
T* HugePageAllocator<T>::allocate(std::size_t n) {
    T* p = static_cast<T*>(::operator new(n * sizeof(T), alignment(n)));
    if (n * sizeof(T) >= kHugePage) {
        advise_huge_pages(p, n * sizeof(T));
        fault_in_at_once(p, n * sizeof(T));
    }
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
        if constexpr (!std::is_trivially_destructible_v<T>) destroy_all();
        for (Chunk& c : chunks_) ::operator delete(c.records, alignment(c.capacity));
    }

    std::size_t size() const { return count_; }
    T* at(std::size_t n) const {
        if (n >= kTop) {
            const std::size_t m = n - kTop;
            return chunks_[kGeometric + 1 + m / kFull].records + m % kFull;
        }
        if (n < kFirst) return chunks_[0].records + n;
        const auto chunk = static_cast<std::size_t>(std::bit_width(n / kFirst));
        return chunks_[chunk].records + (n - (kFirst << (chunk - 1)));
    }
    // A new value-initialised record at the end.
    T* add() {
        if (chunks_.empty() || chunks_[filling_].used == chunks_[filling_].capacity) next_chunk();
        Chunk& c = chunks_[filling_];
        T* p = new (c.records + c.used) T();
        ++c.used;
        ++count_;
        return p;
    }

    // n new value-initialised records at the end, made on the pool's threads at once when
    // threads allow and they are many.
    void add_many(std::size_t n) {
        static_assert(std::is_nothrow_default_constructible_v<T>);
        if (n == 0) return;
        const std::size_t first = count_;
        reserve(first + n);
        const std::size_t ranges = std::clamp<std::size_t>(n / kFull, 1, thread_count());
        run_in_order(ranges, [&](std::size_t r) {
            const std::size_t end = first + n * (r + 1) / ranges;
            for (std::size_t k = first + n * r / ranges; k < end; ++k) new (at(k)) T();
        });
        set_count(first + n);
    }

    // Removes the records numbered in `gone` (ascending, no repeats), the others moving down in
    // their order; the memory stays for records added later.
    void remove(const std::vector<std::uint32_t>& gone) {
        if (gone.empty()) return;
        std::size_t to = gone[0];
        for (std::size_t from = gone[0], g = 0; from < count_; ++from) {
            if (g < gone.size() && gone[g] == from) {
                ++g;
                continue;
            }
            *at(to++) = std::move(*at(from));
        }
        truncate(to);
    }
    // Keeps the first n records.
    void truncate(std::size_t n) {
        if (n >= count_) return;
        for (std::size_t i = n; i < count_; ++i) at(i)->~T();
        set_count(n);
    }

    // Memory for n records in all, allocated now and faulted in at once (see fault_in_at_once).
    void reserve(std::size_t n) {
        std::vector<FreshMemory> fresh;
        for (std::size_t room = capacity(); room < n;) {
            grow();
            fresh.push_back({chunks_.back().records, bytes_of(chunks_.back().capacity)});
            room += chunks_.back().capacity;
        }
        fault_in_at_once(fresh);
    }

private:
    // Every record destroyed: a million of them are read once more for it, so on the pool's
    // threads at once when threads allow, as add_many makes them. Each chunk is marked empty
    // once destroyed, so that what a failure to share them out leaves is destroyed here.
    void destroy_all() noexcept {
        auto destroy = [this](std::size_t from, std::size_t to) {
            for (std::size_t c = from; c < to; ++c) {
                for (std::size_t i = 0; i < chunks_[c].used; ++i) chunks_[c].records[i].~T();
                chunks_[c].used = 0;
            }
        };
        const std::size_t n = chunks_.size();
        const std::size_t ranges = std::clamp<std::size_t>(count_ / kFull, 1, thread_count());
        if (ranges > 1) {
            try {
                run_in_order(ranges,
                             [&](std::size_t r) { destroy(n * r / ranges, n * (r + 1) / ranges); });
            } catch (...) {
            }
        }
        destroy(0, n);
    }

    // The first n records in use, the chunks already there holding them.
    void set_count(std::size_t n) {
        std::size_t start = 0;
        filling_ = 0;
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            Chunk& chunk = chunks_[c];
            chunk.used = n <= start ? 0 : std::min(chunk.capacity, n - start);
            if (chunk.used > 0) filling_ = c;
            start += chunk.capacity;
        }
        count_ = n;
    }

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
    static std::size_t bytes_of(std::size_t capacity) {
        return capacity == kFull ? kHugePage : capacity * sizeof(T);
    }
    std::size_t capacity() const {
        std::size_t n = 0;
        for (const Chunk& c : chunks_) n += c.capacity;
        return n;
    }
    // The chunk after the one being filled, allocated ahead by reserve or now.
    void next_chunk() {
        if (!chunks_.empty() && filling_ + 1 < chunks_.size()) {
            ++filling_;
            return;
        }
        grow();
        filling_ = chunks_.size() - 1;
    }
    void grow() {
        const std::size_t i = chunks_.size();
        const std::size_t capacity = i == 0                                      ? kFirst
                                     : i <= static_cast<std::size_t>(kGeometric) ? kFirst << (i - 1)
                                                                                 : kFull;
        const std::size_t bytes = bytes_of(capacity);
        chunks_.reserve(i + 1);
        auto* records = static_cast<T*>(::operator new(bytes, alignment(capacity)));
        if (capacity == kFull) advise_huge_pages(records, bytes);
        chunks_.push_back(Chunk{records, capacity, 0});
    }

    std::vector<Chunk> chunks_;
    std::size_t filling_ = 0;  // the chunk that takes the next record
    std::size_t count_ = 0;
};

}  // namespace quelmar

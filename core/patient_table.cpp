#include "patient_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace quelmar {

std::unique_ptr<table_hachage_patient> htp;

namespace {

// Index hash: 8 bytes at a time, multiplicative mixing; any identifier length.
std::uint64_t index_hash(std::string_view s) {
    constexpr std::uint64_t m = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = s.size() * m;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * m;
        h ^= h >> 29;
    }
    // The last 0 to 7 bytes by fixed-size loads (a variable-length copy is a library call);
    // bytes read twice do no harm to a hash.
    const char* tail = s.data() + i;
    const std::size_t r = s.size() - i;
    std::uint64_t w = 0;
    if (r >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, tail, 4);
        std::memcpy(&hi, tail + r - 4, 4);
        w = lo | std::uint64_t{hi} << 32;
    } else if (r > 0) {
        w = static_cast<unsigned char>(tail[0]) | static_cast<unsigned char>(tail[r / 2]) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(tail[r - 1])) << 16;
    }
    h = (h ^ w) * m;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

Patient* record(table_hachage_patient& t, std::size_t n) { return t.records.at(n); }

using Slot = table_hachage_patient::Slot;

// The slot of a tag is its top bits, so the tag alone rehashes and a doubled index keeps
// the old order: growing streams through memory instead of probing at random.
std::size_t home(const table_hachage_patient& t, std::uint32_t tag) {
    return t.index_bits == 0 ? 0 : tag >> (32 - t.index_bits);
}

Slot* index_slot(table_hachage_patient& t, std::string_view id, std::uint64_t h) {
    const std::size_t mask = t.index.size() - 1;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = home(t, tag);; i = (i + 1) & mask) {
        Slot& slot = t.index[i];
        if (slot.rec == 0) return &slot;
        if (slot.tag == tag && record(t, slot.rec - 1)->numero_patient == id) return &slot;
    }
}

void grow_index(table_hachage_patient& t) {
    if (t.index_bits >= 32) throw std::bad_alloc();
    std::vector<Slot, HugePageAllocator<Slot>> old(t.index.size() * 2);
    old.swap(t.index);
    ++t.index_bits;
    const std::size_t mask = t.index.size() - 1;
    for (const Slot& s : old) {
        if (s.rec == 0) continue;
        std::size_t j = home(t, s.tag);
        while (t.index[j].rec != 0) j = (j + 1) & mask;
        t.index[j] = s;
    }
}

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refusal costs only speed
#else
    (void)p;
    (void)bytes;
#endif
}

void initialise_htp(int t) {
    auto table = std::make_unique<table_hachage_patient>();
    table->taille = t > 0 ? t : 1;
    table->taille_inverse = ~std::uint64_t{0} / static_cast<std::uint64_t>(table->taille) + 1;
    table->table.assign(static_cast<std::size_t>(table->taille), nullptr);
    table->index.assign(std::size_t{1} << 10, Slot{});
    table->index_bits = 10;
    htp = std::move(table);
}

int hachage_patient(std::string_view temp) {
    const long long taille = htp ? htp->taille : 701;
    long long h = 0;
    if (htp && taille < (1 << 23)) {
        // h stays below taille, so h * 256 + c fits 32 bits; a remainder by multiplication
        // (exact for 32-bit numerators) saves a division per byte. Bytes above 127 can
        // take h below 0: the general loop below handles those.
        const std::uint64_t inverse = htp->taille_inverse;
        const auto d = static_cast<std::uint64_t>(taille);
        std::size_t i = 0;
        for (; i < temp.size(); ++i) {
            const long long next = h * 256 + static_cast<signed char>(temp[i]);
            if (next < 0) break;
            const std::uint64_t low = inverse * static_cast<std::uint64_t>(next);
            h = static_cast<long long>((static_cast<unsigned __int128>(low) * d) >> 64);
        }
        if (i == temp.size()) return static_cast<int>(h);
        temp.remove_prefix(i);
    }
    for (char c : temp) {
        h = h * 256 + static_cast<signed char>(c);
        // Bytes above 127 step negative; the non-negative remainder keeps every id in a bucket
        // and leaves 7-bit ids where plain reduction puts them.
        if (h < 0 || h >= taille) {
            h %= taille;
            if (h < 0) h += taille;
        }
    }
    return static_cast<int>(h);
}

IdentifierHash prefetch_patient(std::string_view nump) {
    const std::uint64_t h = index_hash(nump);
    if (htp) __builtin_prefetch(&htp->index[home(*htp, static_cast<std::uint32_t>(h >> 32))]);
    return h;
}

void reserve_patients(std::size_t n) {
    table_hachage_patient& t = *htp;
    // The index keeps at most one record per two slots.
    const std::size_t slots = std::bit_ceil(std::min<std::size_t>(n, std::size_t{1} << 31) * 2);
    if (slots <= t.index.size()) {
    } else if (t.records.size() == 0) {
        t.index.clear();
        t.index.shrink_to_fit();
        t.index.resize(slots);
        t.index_bits = std::countr_zero(slots);
    } else {
        while (t.index.size() < slots) grow_index(t);
    }
    t.bucket_of.reserve(std::min<std::size_t>(n, UINT32_MAX));
}

Patient* recup_noeud_patient(std::string_view nump) {
    if (!htp) return nullptr;
    table_hachage_patient& t = *htp;
    // Pairs files usually list individuals in genotype-file order: try the record after the
    // last hit before hashing.
    if (t.last_found < t.records.size()) {
        Patient* guess = record(t, t.last_found);
        if (guess->numero_patient == nump) {
            ++t.last_found;
            return guess;
        }
    }
    const Slot* slot = index_slot(t, nump, index_hash(nump));
    if (slot->rec == 0) return nullptr;
    t.last_found = slot->rec;
    return record(t, slot->rec - 1);
}

bool ajout_noeud_patient(std::string_view nump, double tx_l, double tx_g) {
    return ajout_noeud_patient(nump, tx_l, tx_g, index_hash(nump));
}

bool ajout_noeud_patient(std::string_view nump, double tx_l, double tx_g, IdentifierHash h) {
    table_hachage_patient& t = *htp;
    Slot* slot = index_slot(t, nump, h);
    if (slot->rec != 0) {
        std::fputs("Error redondant subjects ", stdout);
        std::fwrite(nump.data(), 1, nump.size(), stdout);
        std::fputc('\n', stdout);
        return false;
    }
    if (t.records.size() >= UINT32_MAX - 1) throw std::bad_alloc();
    Patient* p = t.records.add();
    p->numero_patient.assign(nump);
    p->tx_dm_local = tx_l;
    p->tx_dm_global = tx_g;
    slot->tag = static_cast<std::uint32_t>(h >> 32);
    slot->rec = static_cast<std::uint32_t>(t.records.size());
    const auto bucket = static_cast<std::uint32_t>(hachage_patient(nump));
    Patient*& head = t.table[bucket];
    p->next = head;
    head = p;
    t.bucket_of.push_back(bucket);
    if (t.records.size() * 2 > t.index.size()) grow_index(t);
    return true;
}

bool ajout_noeud_patient_r(std::string_view nump, std::string_view h1, std::string_view h2,
                           double p, int mode) {
    Patient* e = recup_noeud_patient(nump);
    if (e == nullptr) return false;
    if (e->haplotypes == nullptr) e->haplotypes = htp->haplotypes.add();
    BestPairs& h = *e->haplotypes;
    if (mode == 0) {
        h.sshaplo_global1.assign(h1);
        h.sshaplo_global2.assign(h2);
        h.prob_global = p;
    } else {
        h.sshaplo_local1.assign(h1);
        h.sshaplo_local2.assign(h2);
        h.prob_local = p;
    }
    return true;
}

WalkOrder walk_order() {
    const table_hachage_patient& t = *htp;
    // A counting sort by bucket; within a bucket, newest (highest record number) first.
    std::vector<std::uint32_t> start(t.table.size() + 1, 0);
    for (std::uint32_t b : t.bucket_of) ++start[b + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    WalkOrder order(t.bucket_of.size());
    for (std::size_t n = t.bucket_of.size(); n-- > 0;)
        order[start[t.bucket_of[n]]++] = static_cast<std::uint32_t>(n);
    return order;
}

void purgeHtPatient() { htp.reset(); }

}  // namespace quelmar

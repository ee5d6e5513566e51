#include "patient_table.hpp"

#include <cstdio>
#include <cstring>

namespace quelmar {

std::unique_ptr<table_hachage_patient> htp;

namespace {

constexpr std::size_t kChunk = 4096;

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
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * m;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

Patient** index_slot(table_hachage_patient& t, std::string_view id) {
    const std::size_t mask = t.index.size() - 1;
    std::size_t i = index_hash(id) & mask;
    for (;;) {
        Patient*& slot = t.index[i];
        if (slot == nullptr || slot->numero_patient == id) return &slot;
        i = (i + 1) & mask;
    }
}

void grow_index(table_hachage_patient& t) {
    std::vector<Patient*> old(t.index.size() * 2, nullptr);
    old.swap(t.index);
    for (Patient* p : old)
        if (p != nullptr) *index_slot(t, p->numero_patient) = p;
}

Patient* new_record(table_hachage_patient& t) {
    if (t.count % kChunk == 0) t.chunks.push_back(std::make_unique<Patient[]>(kChunk));
    Patient* p = &t.chunks.back()[t.count % kChunk];
    ++t.count;
    return p;
}

}  // namespace

void initialise_htp(int t) {
    auto table = std::make_unique<table_hachage_patient>();
    table->taille = t > 0 ? t : 1;
    table->table.assign(static_cast<std::size_t>(table->taille), nullptr);
    table->index.assign(1024, nullptr);
    htp = std::move(table);
}

int hachage_patient(std::string_view temp) {
    const long long taille = htp ? htp->taille : 701;
    long long h = 0;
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

Patient* recup_noeud_patient(std::string_view nump) {
    if (!htp) return nullptr;
    return *index_slot(*htp, nump);
}

bool ajout_noeud_patient(std::string_view nump, double tx_l, double tx_g) {
    table_hachage_patient& t = *htp;
    Patient** slot = index_slot(t, nump);
    if (*slot != nullptr) {
        std::fputs("Error redondant subjects ", stdout);
        std::fwrite(nump.data(), 1, nump.size(), stdout);
        std::fputc('\n', stdout);
        return false;
    }
    Patient* p = new_record(t);
    p->numero_patient.assign(nump);
    p->tx_dm_local = tx_l;
    p->tx_dm_global = tx_g;
    *slot = p;
    Patient*& head = t.table[static_cast<std::size_t>(hachage_patient(nump))];
    p->next = head;
    head = p;
    if (t.count * 2 > t.index.size()) grow_index(t);
    return true;
}

bool ajout_noeud_patient_r(std::string_view nump, std::string_view h1, std::string_view h2,
                           double p, int mode) {
    Patient* e = recup_noeud_patient(nump);
    if (e == nullptr) return false;
    if (mode == 0) {
        e->sshaplo_global1.assign(h1);
        e->sshaplo_global2.assign(h2);
        e->prob_global = p;
    } else {
        e->sshaplo_local1.assign(h1);
        e->sshaplo_local2.assign(h2);
        e->prob_local = p;
    }
    return true;
}

void purgeHtPatient() { htp.reset(); }

}  // namespace quelmar

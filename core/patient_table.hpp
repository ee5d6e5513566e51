// The patient table: one record per individual, keyed by identifier.
//
// The table is a chained hash table of `taille` buckets (701 in both programs) whose bucket
// function and head insertion fix the order in which every walk meets the individuals. That
// order is visible in the combined pairs file, so it is kept exactly: buckets 0 to taille - 1,
// each chain newest first. Walking 701 chains is fine, but looking up by chain would cost N/701
// comparisons per lookup at biobank sizes, so an open-addressing index beside the chains answers
// lookups; the chains remain the order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

struct element_patient {
    std::string numero_patient;
    std::string sshaplo_global1;  // best pair of the global run, reduced to the selection
    std::string sshaplo_global2;
    std::string sshaplo_local1;   // best pair of the direct run
    std::string sshaplo_local2;
    double prob_global = 0;
    double prob_local = 0;
    double tx_dm_local = 0;   // missing-allele share at the selected SNPs
    double tx_dm_global = 0;  // missing-allele share at the other SNPs
    element_patient* next = nullptr;
};
using Patient = element_patient;

struct table_hachage_patient {
    std::vector<Patient*> table;  // bucket heads
    int taille = 0;

    // Storage and lookup index; records never move once created.
    std::vector<std::unique_ptr<Patient[]>> chunks;
    std::size_t count = 0;
    std::vector<Patient*> index;  // open addressing, power-of-two size, null = free slot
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

// Calls f(record) in walk order: buckets 0 to taille - 1, each chain from its head.
template <class F>
void walk_patients(F&& f) {
    if (!htp) return;
    for (Patient* head : htp->table)
        for (Patient* e = head; e != nullptr; e = e->next) f(*e);
}

}  // namespace quelmar

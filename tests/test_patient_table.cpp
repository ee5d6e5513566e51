#include "patient_table.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

using namespace quelmar;
using qtest::walk_ids;

TEST(PatientTable, BucketsOfKnownIdentifiers) {
    initialise_htp(701);
    const struct {
        std::string id;
        int bucket;
    } cases[] = {{"1", 49},    {"A", 65},    {"45", 46},    {"10", 675}, {"12", 677},
                 {"482", 677}, {"101", 403}, {"P001", 680}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(hachage_patient(c.id), c.bucket) << c.id;
}

TEST(PatientTable, HighBytesAndLongIdentifiersLandInABucket) {
    initialise_htp(701);
    std::set<int> seen;
    for (int b = 128; b < 256; ++b) {
        const char c = static_cast<char>(b);
        for (const std::string& id : {std::string(1, c), std::string("P").append(3, c),
                                     std::string(5000, c).append("x")}) {
            const int h = hachage_patient(id);
            ASSERT_GE(h, 0) << b;
            ASSERT_LT(h, 701) << b;
            seen.insert(h);
        }
    }
    EXPECT_GT(seen.size(), 50u);  // not all folded onto one bucket
}

TEST(PatientTable, BucketsAreTheRemaindersOfTheByteByByteHash) {
    // The bucket, computed the slow way: h = h * 256 + (signed) byte, reduced to [0, t).
    auto reference = [](const std::string& id, long long t) {
        long long h = 0;
        for (char c : id) {
            h = h * 256 + static_cast<signed char>(c);
            h %= t;
            if (h < 0) h += t;
        }
        return static_cast<int>(h);
    };
    std::mt19937 rng(7);
    for (int t : {1, 2, 3, 255, 256, 701, 65537, 1000003, (1 << 23) - 1, 1 << 23}) {
        initialise_htp(t);
        for (int i = 0; i < 2000; ++i) {
            std::string id(rng() % 24, ' ');
            for (char& c : id)
                c = static_cast<char>(i % 3 == 0 ? rng() % 256 : "Patient#0123456789"[rng() % 18]);
            ASSERT_EQ(hachage_patient(id), reference(id, t)) << t << " " << id;
        }
    }
}

TEST(PatientTable, WalkIsBucketOrderThenNewestFirst) {
    initialise_htp(701);
    EXPECT_TRUE(walk_ids().empty());
    ajout_noeud_patient("12", 0, 0);
    ajout_noeud_patient("A", 0, 0);
    ajout_noeud_patient("1", 0, 0);
    ajout_noeud_patient("482", 0, 0);  // same bucket as 12, added later: met first
    EXPECT_EQ(walk_ids(), (std::vector<std::string>{"1", "A", "482", "12"}));
}

TEST(PatientTable, DuplicateKeepsFirstRatesAndReportsOnStdout) {
    initialise_htp(701);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ajout_noeud_patient("12", 0.1, 0.2));
    EXPECT_FALSE(ajout_noeud_patient("12", 0.7, 0.8));
    EXPECT_TRUE(ajout_noeud_patient("12 ", 0.3, 0.4));  // a trailing blank is another id
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error redondant subjects 12\n");
    const Patient* p = recup_noeud_patient("12");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tx_dm_local, 0.1);
    EXPECT_EQ(p->tx_dm_global, 0.2);
    EXPECT_EQ(walk_ids().size(), 2u);
}

TEST(PatientTable, StoringPairsByRun) {
    initialise_htp(701);
    ajout_noeud_patient("17", 0.25, 0.05);
    const Patient* p = recup_noeud_patient("17");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pairs().prob_global, 0);
    EXPECT_EQ(p->pairs().prob_local, 0);
    EXPECT_TRUE(p->pairs().sshaplo_global1.empty() && p->pairs().sshaplo_local2.empty());

    EXPECT_TRUE(ajout_noeud_patient_r("17", "01", "10", 0.873, 0));
    EXPECT_TRUE(ajout_noeud_patient_r("17", "00", "11", 0.6, 1));
    EXPECT_TRUE(ajout_noeud_patient_r("17", "11", "11", 0.2, 0));  // replaces the global pair only
    EXPECT_EQ(p->pairs().sshaplo_global1, "11");
    EXPECT_EQ(p->pairs().prob_global, 0.2);
    EXPECT_EQ(p->pairs().sshaplo_local1, "00");
    EXPECT_EQ(p->pairs().sshaplo_local2, "11");
    EXPECT_EQ(p->pairs().prob_local, 0.6);
    EXPECT_FALSE(ajout_noeud_patient_r("18", "0", "1", 0.5, 0));  // no such record
}

TEST(PatientTable, ManyRecordsStayFindableAndOrdered) {
    initialise_htp(701);
    const int n = 200000;
    for (int i = 0; i < n; ++i) ajout_noeud_patient(std::to_string(i), i, 0);
    for (int i = 0; i < n; i += 997) {
        const Patient* p = recup_noeud_patient(std::to_string(i));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->tx_dm_local, i);
    }
    EXPECT_EQ(recup_noeud_patient("x"), nullptr);
    // Buckets never decrease along the walk, and within a bucket the newest comes first.
    int last_bucket = -1;
    double last_rank = 0;
    long count = 0;
    walk_patients([&](const Patient& e) {
        const int b = hachage_patient(e.numero_patient);
        ASSERT_GE(b, last_bucket);
        if (b == last_bucket) {
            ASSERT_LT(e.tx_dm_local, last_rank);
        }
        last_bucket = b;
        last_rank = e.tx_dm_local;
        ++count;
    });
    EXPECT_EQ(count, n);
    // The walk meets exactly the chains, as their links give them.
    std::vector<const Patient*> chains, walked;
    for (const Patient* head : htp->table)
        for (const Patient* e = head; e != nullptr; e = e->next) chains.push_back(e);
    walk_patients([&](const Patient& e) { walked.push_back(&e); });
    EXPECT_EQ(walked, chains);
    purgeHtPatient();
    EXPECT_EQ(recup_noeud_patient("1"), nullptr);
}

TEST(ShortString, KeepsEveryLengthWhole) {
    std::vector<std::size_t> lengths = {255, 256, 70000};
    for (std::size_t n = 0; n <= 32; ++n) lengths.push_back(n);  // each inline copy's case
    for (std::size_t n : lengths) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('!' + i % 90);
        ShortString a(s);
        EXPECT_EQ(a.size(), n);
        EXPECT_EQ(a.view(), s);
        ShortString b = a;  // copy
        ShortString c = std::move(a);
        EXPECT_EQ(b.view(), s);
        EXPECT_EQ(c.view(), s);
        EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
        // Shrinking from its own bytes, long to short and short to long.
        c.assign(c.view().substr(n / 2));
        EXPECT_EQ(c.view(), s.substr(n / 2));
        b = std::string(300, 'x');
        EXPECT_EQ(b.view(), std::string(300, 'x'));
        b = s;
        EXPECT_EQ(b.view(), s);
    }
}

namespace {
// A record of N bytes that knows its own number.
template <std::size_t N>
struct Numbered {
    std::uint64_t number = 0;
    char pad[N - sizeof(std::uint64_t)] = {};
};

// Every record number finds the record added under it, whatever the chunk it fell in, and
// records never overlap.
template <std::size_t N>
void check_record_store(std::size_t n) {
    RecordStore<Numbered<N>> store;
    for (std::size_t i = 0; i < n; ++i) store.add()->number = i;
    ASSERT_EQ(store.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(store.at(i)->number, i) << N << " " << i;
    for (std::size_t i = 0; i < n; ++i) {
        store.at(i)->pad[N - sizeof(std::uint64_t) - 1] = 1;  // the last byte of each record
        ASSERT_EQ(store.at(i)->number, i) << N << " " << i;
    }
}
}  // namespace

TEST(RecordStore, RecordNumbersFindTheirRecordsAcrossChunkSizes) {
    // 48 and 80 bytes do not divide a huge page: their full chunks are not powers of two.
    check_record_store<48>(200000);
    check_record_store<80>(120000);
    check_record_store<64>(100000);
    check_record_store<24>(300000);
    check_record_store<48>(1);
}

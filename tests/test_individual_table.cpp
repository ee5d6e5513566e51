#include "individual_table.hpp"
#include "record_store.hpp"
#include "short_string.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quelmar;
using qtest::walk_ids;

TEST(IndividualTable, BucketsOfKnownIdentifiers) {
    const struct {
        std::string id;
        int bucket;
    } cases[] = {{"1", 49},    {"A", 65},    {"45", 46},    {"10", 675}, {"12", 677},
                 {"482", 677}, {"101", 403}, {"P001", 680}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(IndividualTable::bucket_of(c.id), c.bucket) << c.id;
}

TEST(IndividualTable, HighBytesAndLongIdentifiersLandInABucket) {
    std::set<int> seen;
    for (int b = 128; b < 256; ++b) {
        const char c = static_cast<char>(b);
        for (const std::string& id :
             {std::string(1, c), std::string("P").append(3, c), std::string(5000, c).append("x")}) {
            const int h = IndividualTable::bucket_of(id);
            ASSERT_GE(h, 0) << b;
            ASSERT_LT(h, IndividualTable::kBuckets) << b;
            seen.insert(h);
        }
    }
    EXPECT_GT(seen.size(), 50u);  // not all folded onto one bucket
}

TEST(IndividualTable, BucketsAreTheRemaindersOfTheByteByByteHash) {
    // The bucket, computed the slow way: h = h * 256 + (signed) byte, reduced to [0, 701).
    auto reference = [](const std::string& id) {
        const long long t = 701;
        long long h = 0;
        for (char c : id) {
            h = h * 256 + static_cast<signed char>(c);
            h %= t;
            if (h < 0) h += t;
        }
        return static_cast<int>(h);
    };
    ASSERT_EQ(IndividualTable::kBuckets, 701);
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string id(rng() % 24, ' ');
        for (char& c : id)
            c = static_cast<char>(i % 3 == 0 ? rng() % 256 : "Patient#0123456789"[rng() % 18]);
        ASSERT_EQ(IndividualTable::bucket_of(id), reference(id)) << id;
    }
}

TEST(IndividualTable, WalkIsBucketOrderThenNewestFirst) {
    IndividualTable table;
    EXPECT_TRUE(walk_ids(table).empty());
    table.add("12", {});
    table.add("A", {});
    table.add("1", {});
    table.add("482", {});  // same bucket as 12, added later: met first
    EXPECT_EQ(walk_ids(table), (std::vector<std::string>{"1", "A", "482", "12"}));
}

TEST(IndividualTable, DuplicateKeepsFirstRatesAndPrintsNothing) {
    IndividualTable table;
    bool added[3] = {};
    const qtest::Captured quiet = qtest::capture([&] {
        added[0] = table.add("12", MissingRates{0.1, 0.2});
        added[1] = table.add("12", MissingRates{0.7, 0.8});
        added[2] = table.add("12 ", MissingRates{0.3, 0.4});  // a trailing blank is another id
    });
    EXPECT_TRUE(added[0]);
    EXPECT_FALSE(added[1]);
    EXPECT_TRUE(added[2]);
    EXPECT_EQ(quiet.out, "") << "the table itself reports nothing";
    EXPECT_EQ(quiet.err, "");
    const IndividualRecord* p = table.find("12");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rates.local, 0.1);
    EXPECT_EQ(p->rates.residual, 0.2);
    EXPECT_EQ(walk_ids(table).size(), 2u);

    // Reading a genotype file reports the refused block on standard output, once.
    std::unique_ptr<Dataset> d;
    const qtest::Captured read = qtest::capture([&] {
        d = qtest::load("1",
                        "3\n2\nh\nh\nPatient#12\n? A\nA A\nPatient#12\n? ?\n? ?\n"
                        "Patient#12 \nA ?\nA A\n");
    });
    EXPECT_EQ(read.out, "Error redondant subjects 12\n");
    ASSERT_NE(d->individuals.find("12"), nullptr);
    EXPECT_EQ(d->individuals.find("12")->rates.local, 0.5);
    EXPECT_EQ(d->individuals.find("12")->rates.residual, 0);
    ASSERT_NE(d->individuals.find("12 "), nullptr);
    EXPECT_EQ(d->individuals.find("12 ")->rates.residual, 0.5);
    EXPECT_EQ(d->duplicates, 1);
    EXPECT_EQ(walk_ids(d->individuals).size(), 2u);
}

TEST(IndividualTable, StoringPairsByRun) {
    IndividualTable table;
    table.add("17", MissingRates{0.25, 0.05});
    const IndividualRecord* p = table.find("17");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->best_pairs().global.probability, 0);
    EXPECT_EQ(p->best_pairs().direct.probability, 0);
    EXPECT_TRUE(p->best_pairs().global.first.empty() && p->best_pairs().direct.second.empty());

    EXPECT_TRUE(table.store_pair("17", quelmar::Run::global, "01", "10", 0.873));
    EXPECT_TRUE(table.store_pair("17", quelmar::Run::direct, "00", "11", 0.6));
    EXPECT_TRUE(table.store_pair("17", quelmar::Run::global, "11", "11",
                                 0.2));  // replaces the global pair only
    EXPECT_EQ(p->best_pairs().global.first, "11");
    EXPECT_EQ(p->best_pairs().global.probability, 0.2);
    EXPECT_EQ(p->best_pairs().direct.first, "00");
    EXPECT_EQ(p->best_pairs().direct.second, "11");
    EXPECT_EQ(p->best_pairs().direct.probability, 0.6);
    EXPECT_FALSE(table.store_pair("18", quelmar::Run::global, "0", "1", 0.5));  // no such record
}

TEST(IndividualTable, ManyRecordsStayFindableAndOrdered) {
    auto table = std::make_unique<IndividualTable>();
    const int n = 200000;
    for (int i = 0; i < n; ++i) table->add(std::to_string(i), MissingRates{double(i), 0});
    ASSERT_EQ(table->size(), std::size_t(n));
    for (int i = 0; i < n; i += 997) {
        const IndividualRecord* p = table->find(std::to_string(i));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->rates.local, i);
    }
    EXPECT_EQ(table->find("x"), nullptr);
    // Buckets never decrease along the walk, and within a bucket the newest comes first.
    int last_bucket = -1;
    double last_rank = 0;
    long count = 0;
    table->walk([&](const IndividualRecord& r) {
        const int b = IndividualTable::bucket_of(r.id);
        ASSERT_GE(b, last_bucket);
        if (b == last_bucket) {
            ASSERT_LT(r.rates.local, last_rank);
        }
        last_bucket = b;
        last_rank = r.rates.local;
        ++count;
    });
    EXPECT_EQ(count, n);
    // The walk meets exactly the order of 701 chains with head insertion, built here
    // independently: record numbers by bucket, each bucket newest first.
    std::map<int, std::vector<std::uint32_t>> chains;
    for (int i = 0; i < n; ++i) {
        auto& chain = chains[IndividualTable::bucket_of(std::to_string(i))];
        chain.insert(chain.begin(), static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> expected;
    std::vector<const IndividualRecord*> expected_records;
    for (const auto& [bucket, chain] : chains)
        for (std::uint32_t k : chain) {
            expected.push_back(k);
            expected_records.push_back(&table->record(k));
        }
    const WalkOrder order = table->walk_order();
    EXPECT_EQ(std::vector<std::uint32_t>(order.begin(), order.end()), expected);
    std::vector<const IndividualRecord*> walked;
    table->walk([&](const IndividualRecord& r) { walked.push_back(&r); });
    EXPECT_EQ(walked, expected_records);
    for (int i = 0; i < n; i += 4999)
        EXPECT_EQ(table->record(std::size_t(i)).id, std::to_string(i));
    // A new table starts empty.
    table = std::make_unique<IndividualTable>();
    EXPECT_EQ(table->find("1"), nullptr);
    EXPECT_EQ(table->size(), 0u);
    EXPECT_TRUE(walk_ids(*table).empty());
}

// Past a few hundred thousand records the walk order is sorted by ranges, one per thread; it must
// be the one order whatever the threads: by bucket, each bucket newest first.
TEST(IndividualTable, WalkOrderIsTheSameSortedByRanges) {
    const qtest::SettingsGuard settings;
    IndividualTable table;
    std::mt19937 random(7);
    const std::size_t n = 600011;
    for (std::size_t i = 0; i < n; ++i)
        table.add(std::to_string(random()) + "#" + std::to_string(i), MissingRates{});
    std::vector<std::uint32_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) expected[i] = static_cast<std::uint32_t>(i);
    std::vector<int> bucket(n);
    for (std::size_t i = 0; i < n; ++i) bucket[i] = IndividualTable::bucket_of(table.record(i).id);
    std::sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
        return bucket[a] != bucket[b] ? bucket[a] < bucket[b] : a > b;
    });
    for (unsigned threads : {1u, 2u, 3u, 7u}) {
        quelmar::set_thread_count(threads);
        const WalkOrder order = table.walk_order();
        EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()))
            << threads << " threads";
    }
}

// What in_walk_order makes on the pool comes in the walk's order, record for record, whatever
// the threads: on a table too small to be sorted by ranges, and on one sorted by ranges whose
// duplicates were refused (the records after them numbered anew).
TEST(IndividualTable, MadeInWalkOrderIsWhatTheWalkMeets) {
    const qtest::SettingsGuard settings;
    std::mt19937 random(5);
    for (const std::size_t n : {std::size_t{3000}, std::size_t{500009}}) {
        SCOPED_TRACE(std::to_string(n) + " records");
        quelmar::set_thread_count(4);
        IndividualTable table;
        for (std::size_t i = 0; i < n; ++i) {
            std::string id = std::to_string(random()) + "-" + std::to_string(i);
            if (i > 0 && i % 9 == 0) id = table.record(random() % table.size()).id.view();
            table.add_unchecked(id, MissingRates{double(i), 0.25}, IndividualTable::key_of(id));
        }
        ASSERT_GT(table.settle().size(), n / 20);
        std::vector<double> expected;
        table.walk([&](const IndividualRecord& r) { expected.push_back(r.rates.local); });
        ASSERT_EQ(expected.size(), table.size());
        for (unsigned threads : {1u, 2u, 3u, 7u}) {
            quelmar::set_thread_count(threads);
            const auto made = table.in_walk_order<double>(
                [](const IndividualRecord& r) { return r.rates.local; });
            EXPECT_TRUE(std::equal(made.begin(), made.end(), expected.begin(), expected.end()))
                << threads << " threads";
        }
    }
}

// A table filled unchecked and settled on the pool holds what one filled record by record in
// file order holds: the same records, numbered alike, the same refused identifiers in file order,
// the same walk, whatever the threads. The identifiers repeat within and across the rounds of
// filling, in every bucket, some of them too long to be kept inline.
TEST(IndividualTable, SettledAtOnceIsTheTableFilledInFileOrder) {
    const qtest::SettingsGuard settings;
    std::mt19937 random(11);
    std::vector<std::string> ids;
    for (int i = 0; i < 90000; ++i) {
        const std::string fresh =
            (i % 5 == 0 ? "Patient-with-a-long-name-" : "P") + std::to_string(i);
        ids.push_back(i > 0 && random() % 7 == 0 ? ids[random() % ids.size()] : fresh);
    }
    auto rates_of = [](std::size_t k) { return MissingRates{double(k), 0.5}; };
    // Filled record by record: the reference. The first 1000 come before the rounds below; the
    // last 3 of the first round are dropped, as after a failure.
    const std::size_t rounds[] = {1000, 40000, 90000};
    IndividualTable expected;
    std::vector<std::string> expected_refused;
    std::vector<std::size_t> expected_refused_at;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k >= rounds[1] - 3 && k < rounds[1]) continue;
        if (!expected.add(ids[k], rates_of(k))) {
            expected_refused.push_back(ids[k]);
            expected_refused_at.push_back(k);
        }
    }
    ASSERT_GT(expected_refused.size(), 10000u);
    for (unsigned threads : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        quelmar::set_thread_count(threads);
        IndividualTable table;
        std::vector<std::string> refused;
        // Where in `ids` each refused record, and each record still unchecked, came from.
        std::vector<std::size_t> refused_at, unchecked_at;
        std::size_t k = 0;
        for (; k < rounds[0]; ++k)
            if (!table.add(ids[k], rates_of(k))) {
                refused.push_back(ids[k]);
                refused_at.push_back(k);
            }
        for (std::size_t round = 1; round < 3; ++round) {
            for (; k < rounds[round]; ++k) {
                table.add_unchecked(ids[k], rates_of(k), IndividualTable::key_of(ids[k]));
                unchecked_at.push_back(k);
            }
            if (round == 1) {
                table.drop_unchecked(3);
                unchecked_at.resize(unchecked_at.size() - 3);
                EXPECT_EQ(table.unchecked(), rounds[1] - rounds[0] - 3);
            }
            // The first round leaves its last 5 records to the next.
            const std::size_t leave = round == 1 ? 5 : 0;
            const std::size_t first = table.size() - table.unchecked();
            for (IndividualTable::Refused& r : table.settle(leave)) {
                refused_at.push_back(unchecked_at.at(r.number - first));
                refused.push_back(std::move(r.id));
            }
            unchecked_at.erase(unchecked_at.begin(), unchecked_at.end() - leave);
            EXPECT_EQ(table.unchecked(), leave);
        }
        EXPECT_EQ(refused, expected_refused);
        EXPECT_EQ(refused_at, expected_refused_at);
        ASSERT_EQ(table.size(), expected.size());
        for (std::size_t n = 0; n < table.size(); ++n) {
            ASSERT_EQ(table.record(n).id, expected.record(n).id.view()) << n;
            ASSERT_EQ(table.record(n).rates.local, expected.record(n).rates.local) << n;
        }
        const WalkOrder order = table.walk_order(), expected_order = expected.walk_order();
        EXPECT_TRUE(
            std::equal(order.begin(), order.end(), expected_order.begin(), expected_order.end()));
        // Every identifier finds the first record it was given, and the table goes on as before.
        for (std::size_t n = 0; n < ids.size(); n += 7) {
            const IndividualRecord* r = table.find(ids[n]);
            const IndividualRecord* e = expected.find(ids[n]);
            ASSERT_EQ(r == nullptr, e == nullptr) << ids[n];
            if (r != nullptr) {
                EXPECT_EQ(r->rates.local, e->rates.local) << ids[n];
            }
        }
        EXPECT_FALSE(table.add(ids[5], {}));
        EXPECT_TRUE(table.add("new", {}));
        EXPECT_EQ(table.record(table.size() - 1).id, "new");
    }
}

// Records added unchecked all at once, on the pool, are those added one after the other: the
// same records, the same refused identifiers, the same walk. A fill that fails adds none.
TEST(IndividualTable, FilledAtOnceIsTheTableFilledInFileOrder) {
    const qtest::SettingsGuard settings;
    std::mt19937 random(5);
    std::vector<std::string> ids;
    for (int i = 0; i < 70000; ++i) {
        const std::string fresh =
            (i % 6 == 0 ? "Patient-with-a-long-name-" : "P") + std::to_string(i);
        ids.push_back(i > 0 && random() % 5 == 0 ? ids[random() % ids.size()] : fresh);
    }
    auto rates_of = [](std::size_t k) { return MissingRates{double(k), 0.25}; };
    constexpr std::size_t kBefore = 500;  // added checked, before the others come at once
    IndividualTable expected;
    std::vector<std::string> expected_refused;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (!expected.add(ids[k], rates_of(k)) && k >= kBefore) expected_refused.push_back(ids[k]);
    for (unsigned threads : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        quelmar::set_thread_count(threads);
        IndividualTable table;
        for (std::size_t k = 0; k < kBefore; ++k) table.add(ids[k], rates_of(k));
        const std::size_t n = ids.size() - kBefore;
        auto fill = [&](std::size_t begin, std::size_t end, IndividualTable::Put& put) {
            for (std::size_t k = begin; k < end; ++k)
                put(k, ids[kBefore + k], rates_of(kBefore + k));
        };
        const std::size_t before = table.size();
        EXPECT_THROW(
            table.add_unchecked(n,
                                [&](std::size_t begin, std::size_t end, IndividualTable::Put& put) {
                                    fill(begin, end, put);
                                    if (end == n) throw std::runtime_error("stop");
                                }),
            std::runtime_error);
        EXPECT_EQ(table.size(), before);
        EXPECT_EQ(table.unchecked(), 0u);
        table.add_unchecked(n, fill);
        EXPECT_EQ(table.unchecked(), n);
        std::vector<std::string> refused;
        for (IndividualTable::Refused& r : table.settle()) refused.push_back(std::move(r.id));
        EXPECT_EQ(refused, expected_refused);
        ASSERT_EQ(table.size(), expected.size());
        for (std::size_t k = 0; k < table.size(); ++k) {
            ASSERT_EQ(table.record(k).id, expected.record(k).id.view()) << k;
            ASSERT_EQ(table.record(k).rates.local, expected.record(k).rates.local) << k;
        }
        const WalkOrder order = table.walk_order(), expected_order = expected.walk_order();
        EXPECT_TRUE(
            std::equal(order.begin(), order.end(), expected_order.begin(), expected_order.end()));
        for (std::size_t k = 0; k < ids.size(); k += 11) {
            const IndividualRecord* r = table.find(ids[k]);
            ASSERT_NE(r, nullptr) << ids[k];
            EXPECT_EQ(r->rates.local, expected.find(ids[k])->rates.local) << ids[k];
        }
    }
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
    // Removing records keeps the others in order, across chunk ends, and the store fills on
    // from where it ends.
    std::vector<std::uint32_t> gone;
    for (std::size_t i = 0; i < n; i += 1 + i % 97) gone.push_back(static_cast<std::uint32_t>(i));
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0, g = 0; i < n; ++i)
        if (g < gone.size() && gone[g] == i)
            ++g;
        else
            kept.push_back(i);
    store.remove(gone);
    ASSERT_EQ(store.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(store.at(i)->number, kept[i]) << N;
    store.truncate(kept.size() / 3);
    for (std::size_t i = kept.size() / 3; i < n; ++i) store.add()->number = n + i;
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(store.at(i)->number, i < kept.size() / 3 ? kept[i] : n + i) << N << " " << i;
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

// Inputs read in chunks on several threads give what one pass over them gives. Each reader
// reads every text, stored in every form, whole at one thread and then cut into chunks of many
// sizes at 2 and 7 threads, with and without --strict: the sink's records, the summary, every
// message and the first failure must be those of the whole reading.
#include "diagnostics.hpp"
#include "file_chunks.hpp"
#include "generated_data.hpp"
#include "genotype_file.hpp"
#include "line_reader.hpp"
#include "output_file.hpp"
#include "pairs_file.hpp"
#include "parallel_gzip.hpp"
#include "selection_list.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace qtest::generated;

// Reads each text of `texts` (with `name` and `text`), stored in each of `forms`, whole at one
// thread (`on_whole` checks that reading alone), then in chunks of each of `chunk_bytes` at 2
// and 7 threads (`compare` holds each such reading to the whole one). `read(dir, path,
// in_chunks)` reads one file.
template <class Text, class Read, class OnWhole, class Compare>
void expect_chunked_as_whole(std::span<const Text> texts, std::span<const Store> forms,
                             std::initializer_list<std::size_t> chunk_bytes, Read read,
                             OnWhole on_whole, Compare compare) {
    const qtest::SettingsGuard settings;
    qtest::TempDir dir;
    for (const Text& t : texts)
        for (const Store how : forms) {
            const std::string path = dir.write("input", compress(dir, t.text, how));
            for (const bool strict : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (strict ? ", strict" : "") + ", stored " +
                             std::to_string(static_cast<int>(how)));
                quelmar::set_warnings_are_errors(strict);
                quelmar::set_thread_count(1);
                const auto whole = read(dir, path, false);
                on_whole(t, how, strict, whole);
                for (const std::size_t bytes : chunk_bytes) {
                    quelmar::set_chunk_bytes(bytes);
                    for (const unsigned threads : {2u, 7u}) {
                        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) +
                                     " threads");
                        quelmar::set_thread_count(threads);
                        compare(t, how, bytes, whole, read(dir, path, true));
                    }
                }
            }
        }
}

bool faulty(Store how) {
    return how == Store::truncated_gzip || how == Store::corrupt_bgzip ||
           how == Store::corrupt_gzip;
}

// How the in-process tables store each text: a plain file is read at offsets, the others are cut
// as they are read (BGZF members handed over whole, gzip through the read-ahead), and the
// faulty ones fail part way, after the same text whatever the threads.
constexpr Store kStoredForms[] = {
    Store::plain,           Store::bgzip,          Store::gzip,          Store::zstd,
    Store::bgzip_then_gzip, Store::truncated_gzip, Store::corrupt_bgzip, Store::pigz,
    Store::corrupt_gzip};

// Keeps every pair it is told of, in order; identifiers starting with Q are unknown.
struct RecordingSink : quelmar::PairsSink {
    std::string seen;
    bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                   double probability) override {
        char p[40];
        std::snprintf(p, sizeof p, "%.17g", probability);
        ((((seen += id) += ' ') += first) += ' ') += second;
        (seen += ' ') += p;
        seen += '\n';
        return id.empty() || id[0] != 'Q';
    }
};

// What reading a pairs file gave: the sink's pairs, the summary, standard error and the error.
struct Reading {
    std::string pairs;
    std::vector<long> summary;
    long chunks = 0;
    std::string err;
    std::string error;
};

Reading read_file_with(const std::string& path, bool in_chunks) {
    quelmar::SnpSelection selection;
    selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
    RecordingSink sink;
    Reading r;
    r.err = qtest::capture([&] {
                try {
                    quelmar::LineReader in(path);
                    const quelmar::PairsSummary s = quelmar::read_pairs(
                        in, quelmar::Run::global, selection, kSnps, sink, in_chunks);
                    r.summary = {s.headers, s.blocks, s.skipped, s.pair_lines, s.skipped_lines};
                    r.chunks = s.chunks;
                } catch (const quelmar::InputError& e) {
                    r.error = e.what();
                }
            }).err;
    r.pairs = sink.seen;
    return r;
}

// The first `n` individual blocks of the global pairs file.
std::string first_blocks(int n) {
    const std::string& g = data().global;
    std::size_t at = 0;
    for (int k = 0; k < n; ++k) at = g.find("IND:", at + 1);
    return g.substr(0, at);
}

// A pair line whose haplotypes are as long as the SNP count.
std::string full_length_pair(const std::string& probability) {
    return std::string(kSnps, 'A') + " , " + std::string(kSnps, 'C') + " , " + probability + "\n";
}

// Keeps every individual it is told of, in order, with its line and counts.
struct RecordingGenotypeSink : quelmar::GenotypeSink {
    std::string seen;
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + " " + std::to_string(line) + " " + std::to_string(m.local) + " " +
                std::to_string(m.residual) + "\n";
    }
};

struct GenotypeReading {
    std::string individuals;
    long blocks = -1;
    long chunks = -1;
    std::string err;
    std::string error;
};

GenotypeReading read_genotypes_with(const std::string& path, bool in_chunks) {
    RecordingGenotypeSink sink;
    GenotypeReading r;
    r.err = qtest::capture([&] {
                try {
                    quelmar::LineReader in(path);
                    const quelmar::DatasetCounts counts = quelmar::read_counts(in);
                    quelmar::SnpSelection selection;
                    selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
                    const quelmar::GenotypeSummary s =
                        quelmar::read_genotypes(in, counts, selection, sink, in_chunks);
                    r.blocks = s.blocks;
                    r.chunks = s.chunks;
                } catch (const quelmar::InputError& e) {
                    r.error = e.what();
                }
            }).err;
    r.individuals = sink.seen;
    return r;
}

// Keeps every individual with its per-SNP record: the SNPs of its missing alleles, the reach
// of its rows and its alleles.
struct PerSnpRecordingSink : quelmar::GenotypeSink {
    std::string seen;
    std::string pending;
    bool wants_per_snp() const override { return true; }
    bool wants_alleles() const override { return true; }
    void per_snp(const quelmar::PerSnpRecord& snps) override {
        pending = " missing at";
        for (const std::uint32_t i : snps.missing_at) {
            pending += ' ';
            pending += std::to_string(i);
        }
        pending += ", rows reach";
        for (const std::uint32_t k : snps.row_reach) {
            pending += ' ';
            pending += std::to_string(k);
        }
        pending += ", alleles ";
        pending += snps.alleles;
    }
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + " " + std::to_string(line) + " " + std::to_string(m.local) + " " +
                std::to_string(m.residual) + pending + "\n";
        pending = " (no per-SNP record)";
    }
};

struct DetailedReading {
    std::string individuals;
    std::string copy;  // the cut-down copy, when the reading succeeded
    long chunks = -1;
    std::string err;
    std::string error;
};

DetailedReading read_with_details(const std::string& path, const std::string& copy_path,
                                  bool in_chunks) {
    PerSnpRecordingSink sink;
    DetailedReading r;
    r.err =
        qtest::capture([&] {
            try {
                quelmar::LineReader in(path);
                const quelmar::DatasetCounts counts = quelmar::read_counts(in);
                quelmar::SnpSelection selection;
                selection.assign({1, 6, 10, 15, 21, 28, 32, 37});
                quelmar::OutputFile copy(copy_path);
                r.chunks =
                    quelmar::read_genotypes(in, counts, selection, sink, in_chunks, &copy).chunks;
                copy.commit();
                r.copy = qtest::read_file(copy_path);
            } catch (const quelmar::InputError& e) {
                r.error = e.what();
            }
        }).err;
    r.individuals = sink.seen;
    return r;
}

}  // namespace

// A reader whose sink cannot take yet parses ahead, but it holds only parsed chunks beyond two
// per thread: one that reads faster than the threads parse stops there, instead of holding the
// text of thousands of chunks (the zstd and two-thread gzip runs of the benchmark took 0.5 to
// 1 GB that way).
TEST(FileChunks, RunningAheadHoldsFewChunksNotYetParsed) {
    const qtest::SettingsGuard settings;
    constexpr unsigned kThreads = 4;
    quelmar::set_thread_count(kThreads);
    struct Chunk : quelmar::ChunkBase {};
    std::atomic<int> started{0}, parsed{0}, most_unparsed{0};
    int taken = 0;
    auto take = [&](const Chunk&) { ++taken; };
    const quelmar::RunAhead always{[] { return true; }};
    {
        quelmar::ChunksInFlight<Chunk, decltype(take)> in_flight(take, always);
        for (int k = 0; k < 200; ++k) {
            started.fetch_add(1);
            in_flight.start(std::make_unique<Chunk>(), [&](Chunk&) {
                volatile unsigned work = 0;  // a parse slower than the reader
                for (unsigned i = 0; i < 100000; ++i) work = work + i;
                const int unparsed = started.load() - parsed.load();
                int most = most_unparsed.load();
                while (unparsed > most && !most_unparsed.compare_exchange_weak(most, unparsed)) {
                }
                parsed.fetch_add(1);
            });
        }
        in_flight.take_all();
    }
    EXPECT_EQ(taken, 200);
    EXPECT_LE(most_unparsed.load(), static_cast<int>(2 * kThreads + 2));
}

// A pairs file read in chunks gives what reading it whole gives: the sink's pairs in order, the
// summary, every warning with its line, and under --strict the first problem in file order
// (with the pairs handed out before it), whatever the chunk size and the thread count.
TEST(FileChunks, PairsReadInChunksAsWhole) {
    const qtest::SettingsGuard settings;
    // gzip members of more than a few KiB are inflated on several threads too.
    quelmar::set_gzip_chunk_bytes(4096);
    quelmar::set_parallel_gzip_min_threads(2);
    const std::string base = first_blocks(300);
    const std::string warned = sprinkled(base, "x", 3);
    const struct {
        const char* name;
        std::string text;
        const char* strict_error;       // under --strict, in the error; null: no error
        const char* err_has = nullptr;  // without --strict, in standard error
    } texts[] = {
        {"plain", base, nullptr},
        {"without a final line end", base.substr(0, base.size() - 1), nullptr},
        {"a problem before every third header", warned, "fewer than three tokens"},
        {"lines before the first header", "AC , CA , 0.5\nlonely\n\nAIND\n" + base,
         "no identifier after a '#'"},
        {"no header at all", "AC , CA , 0.5\nlonely\n\nAC , CA , 0.7\n", "no header line"},
        {"an empty file", "", "no header line"},
        {"a late problem only", inserted_at(base, 0.9, "lonely-token\n"),
         "fewer than three tokens"},
        {"an early and a late problem",
         inserted_at(inserted_at(base, 0.9, "lonely-token\n"), 0.2, full_length_pair("1.5")),
         "outside 0 to 1"},
        {"an early unknown individual, a late problem",
         inserted_at(inserted_at(base, 0.9, "lonely-token\n"), 0.1,
                     "IND: Patient#Qearly\n" + full_length_pair("0.5")),
         "absent from the genotype file"},
        {"an early header without an identifier, a late problem",
         inserted_at(inserted_at(base, 0.8, "AC , CA , zero\n"), 0.3, "IND:\n"),
         "no identifier after a '#'"},
        {"a line longer than a read window",
         inserted_at(base, 0.5, std::string(300000, 'A') + " , C , 0.5\n"),
         "haplotypes of 300000 alleles", "haplotypes of 300000 alleles"},
        {"an individual's blocks in distant chunks",
         base + "IND: Patient#P2\n" + std::string(kSnps, 'T') + " , " + std::string(kSnps, 'G') +
             " , 0.9999\n",
         nullptr},
        // The lines after the headers without an identifier belong to nobody, and those
        // after the next header are as long as the SNP count: only one line has another length.
        {"IND inside lines", inserted_at(base, 0.5, "AIN , DC , 0.5\nAC , CA , 0.5 IND\nxIND\n"),
         "haplotypes of 3 alleles", "1 pair line has haplotypes of 3 alleles"},
    };
    using Text = std::remove_cvref_t<decltype(texts[0])>;
    expect_chunked_as_whole<Text>(
        texts, kStoredForms,
        {std::size_t{1}, std::size_t{37}, std::size_t{500}, std::size_t{4096},
         std::size_t{1} << 20},
        [](qtest::TempDir&, const std::string& path, bool in_chunks) {
            return read_file_with(path, in_chunks);
        },
        [](const Text& t, Store how, bool strict, const Reading& whole) {
            EXPECT_EQ(whole.chunks, 0);
            if (faulty(how)) {
                // Compared below only: a cut may leave a whole member, or hit no text.
            } else if (strict && t.strict_error != nullptr)
                EXPECT_NE(whole.error.find(t.strict_error), std::string::npos) << whole.error;
            else
                EXPECT_EQ(whole.error, "");
            if (!strict && !faulty(how) && t.err_has != nullptr) {
                EXPECT_NE(whole.err.find(t.err_has), std::string::npos) << whole.err;
            }
        },
        [](const Text& t, Store how, std::size_t bytes, const Reading& whole,
           const Reading& chunked) {
            EXPECT_EQ(chunked.error, whole.error);
            EXPECT_EQ(chunked.err, whole.err);
            EXPECT_TRUE(chunked.pairs == whole.pairs);
            EXPECT_EQ(chunked.summary, whole.summary);
            if (!t.text.empty() && chunked.error.empty()) {
                // The smallest chunks hold one header each, but for lines before the first,
                // which are cut at every line.
                if (how == Store::plain && bytes == 1 && t.text.compare(0, 4, "IND:") == 0) {
                    EXPECT_EQ(chunked.chunks, whole.summary[0]);
                }
                if (bytes <= 500 && t.text.size() > 2000) {
                    EXPECT_GT(chunked.chunks, 1);
                }
            }
        });
}

// A genotype file read in chunks gives what reading it whole gives: the sink's individuals in
// order with their lines and counts, the summary, every warning with its line (also the lines
// that the warnings' own texts name), and under --strict the first problem in file order, with
// the individuals before it; whatever the chunk size and the thread count.
TEST(FileChunks, GenotypesReadInChunksAsWhole) {
    const std::string head = genotype_head();
    const std::string blocks = genotype_blocks(300);
    const std::string no_question = replaced(blocks, '?', 'N');
    const struct {
        const char* name;
        std::string text;
        const char* strict_error;       // under --strict, in the error; null: no error
        const char* err_has = nullptr;  // without --strict, in standard error
        const char* err_lacks = nullptr;
    } texts[] = {
        {"plain", head + blocks, nullptr},
        {"without a final line end", head + blocks.substr(0, blocks.size() - 1), nullptr},
        {"a problem before every fifth block", head + genotype_troubles(blocks, 5),
         "not have the columns", "no identifier after \"Patient#\""},
        {"lines before the first identifier", head + "A C\nPatient#\nA C\n" + blocks,
         "no identifier after \"Patient#\""},
        {"no identifier at all", head + "A C\n\nA C\n", "no line holds"},
        {"the first four lines only", head, "no line holds"},
        {"a late problem only", head + inserted_at(blocks, 0.9, "A  C  G\n"),
         "alleles by more than one character", "(the first is line "},
        {"an early and a late problem",
         head + inserted_at(inserted_at(blocks, 0.9, "A  C  G\n"), 0.2, "A C\n"),
         "not have the columns"},
        {"no '?' at all, N instead", head + no_question, "no allele is '?'",
         "in column 3 of line 6"},
        // Lines before the late '?' hold N, but the file has a '?': no warning of other codes.
        {"a late '?' after N everywhere", head + inserted_at(no_question, 0.8, blocks),
         "not have two genotype lines", nullptr, "no allele is '?'"},
        {"a line longer than a read window",
         head + inserted_at(blocks, 0.5, std::string(300000, 'A') + "\n"), "the first has 300000",
         "the first has 300000"},
        {"Windows line ends",
         head +
             [&] {
                 std::string crlf;
                 for (const char c : blocks)
                     crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                 return crlf;
             }(),
         nullptr},
    };
    using Text = std::remove_cvref_t<decltype(texts[0])>;
    expect_chunked_as_whole<Text>(
        texts, kStoredForms,
        {std::size_t{1}, std::size_t{37}, std::size_t{500}, std::size_t{4096},
         std::size_t{1} << 20},
        [](qtest::TempDir&, const std::string& path, bool in_chunks) {
            return read_genotypes_with(path, in_chunks);
        },
        [](const Text& t, Store how, bool strict, const GenotypeReading& whole) {
            if (faulty(how)) {
                // Compared below only: a cut may leave a whole member, or hit no text.
            } else if (strict && t.strict_error != nullptr)
                EXPECT_NE(whole.error.find(t.strict_error), std::string::npos) << whole.error;
            else
                EXPECT_EQ(whole.error, "");
            if (!strict && !faulty(how) && t.err_has != nullptr) {
                EXPECT_NE(whole.err.find(t.err_has), std::string::npos) << whole.err;
            }
            if (!faulty(how) && t.err_lacks != nullptr) {
                EXPECT_EQ(whole.err.find(t.err_lacks), std::string::npos) << whole.err;
            }
            EXPECT_EQ(whole.chunks, whole.error.empty() ? 0 : -1);
        },
        [&head](const Text& t, Store how, std::size_t bytes, const GenotypeReading& whole,
                const GenotypeReading& chunked) {
            EXPECT_EQ(chunked.error, whole.error);
            EXPECT_EQ(chunked.err, whole.err);
            EXPECT_TRUE(chunked.individuals == whole.individuals);
            EXPECT_EQ(chunked.blocks, whole.blocks);
            if (chunked.error.empty() && bytes <= 500 && t.text.size() > 2000) {
                EXPECT_GT(chunked.chunks, 1);
            }
            // The smallest chunks hold one block each, but for lines before the first.
            if (how == Store::plain && chunked.error.empty() && bytes == 1 &&
                t.text.size() > 2000 && t.text.compare(head.size(), 8, "Patient#") == 0) {
                long markers_only = 0;
                for (std::size_t at = 0; (at = t.text.find("Patient#\n", at)) != std::string::npos;
                     ++at)
                    ++markers_only;
                EXPECT_EQ(chunked.chunks, whole.blocks + markers_only);
            }
        });
}

// The per-SNP records and the copy cut down to the selected SNPs are made by the threads that
// parse the chunks: read in chunks, every individual's record, the copy's bytes and the
// messages are those of reading the file whole.
TEST(FileChunks, PerSnpRecordsAndTheCopyReadInChunksAsWhole) {
    const std::string head = genotype_head();
    const std::string blocks = genotype_blocks(300);
    std::string crlf;
    for (const char c : head + blocks) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"plain", head + blocks},
        {"without a final line end", head + blocks.substr(0, blocks.size() - 1)},
        {"a problem before every fifth block", head + genotype_troubles(blocks, 5)},
        {"lines before the first identifier", head + "A ? C\nPatient#\n? C\n" + blocks},
        {"lines 3 and 4 that cannot be cut down", "300\n40\nx y\n\n" + blocks},
        {"Windows line ends", crlf},
    };
    using Text = std::remove_cvref_t<decltype(texts[0])>;
    const Store forms[] = {Store::plain, Store::bgzip, Store::gzip};
    expect_chunked_as_whole<Text>(
        texts, forms, {std::size_t{1}, std::size_t{37}, std::size_t{500}},
        [](qtest::TempDir& dir, const std::string& path, bool in_chunks) {
            return read_with_details(path, dir.file(in_chunks ? "chunked.inp" : "whole.inp"),
                                     in_chunks);
        },
        [](const Text& t, Store, bool, const DetailedReading& whole) {
            EXPECT_EQ(whole.chunks, whole.error.empty() ? 0 : -1);
            if (whole.error.empty()) {
                EXPECT_EQ(whole.individuals.find("no per-SNP record"), std::string::npos);
                EXPECT_NE(whole.individuals.find("missing at 0"), std::string::npos);
                // Line 2, the selected count, ends as the input's line 2 does.
                const std::size_t second_end = t.text.find('\n', t.text.find('\n') + 1);
                const std::string lines_1_and_2 = t.text.substr(0, t.text.find('\n') + 1) + "8" +
                                                  (t.text[second_end - 1] == '\r' ? "\r\n" : "\n");
                EXPECT_EQ(whole.copy.substr(0, lines_1_and_2.size()), lines_1_and_2);
            }
        },
        [](const Text&, Store, std::size_t, const DetailedReading& whole,
           const DetailedReading& chunked) {
            EXPECT_EQ(chunked.error, whole.error);
            EXPECT_EQ(chunked.err, whole.err);
            EXPECT_TRUE(chunked.individuals == whole.individuals);
            EXPECT_TRUE(chunked.copy == whole.copy);
            if (chunked.error.empty()) {
                EXPECT_GT(chunked.chunks, 1);
            }
        });
}

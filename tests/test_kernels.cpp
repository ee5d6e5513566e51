// Every kernel against its scalar twin, on random and boundary inputs: every length from 0 to
// 130 and beyond, every alignment of the start, and inputs that end exactly at the end of their
// allocation (so that a read past the buffer is caught by the sanitizer build).
#include "kernels.hpp"
#include "test_util.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quelmar;

namespace {

// `text` copied to the end of an exact-size allocation, `shift` bytes after its start.
class ExactBuffer {
public:
    ExactBuffer(const std::string& text, std::size_t shift)
        : bytes_(new char[text.size() + shift]), shift_(shift), size_(text.size()) {
        std::fill(bytes_.get(), bytes_.get() + shift, 'Z');
        std::copy(text.begin(), text.end(), bytes_.get() + shift);
    }
    const char* begin() const { return bytes_.get() + shift_; }
    const char* end() const { return begin() + size_; }
    std::string_view view() const { return {begin(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t shift_;
    std::size_t size_;
};

std::string random_text(std::mt19937& rng, std::size_t n, std::string_view alphabet) {
    std::string s(n, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// Selected columns for `snps` SNPs, each selected with probability 1/3.
std::vector<std::uint8_t> random_columns(std::mt19937& rng, std::size_t snps) {
    std::vector<std::uint8_t> columns(2 * snps + 32, 0);
    for (std::size_t i = 0; i < snps; ++i)
        if (rng() % 3 == 0) columns[2 * i] = 0xff;
    return columns;
}

}  // namespace

// Runs `check` with the AVX2 paths off, then on where the processor has them.
template <class F>
void on_every_path(F check) {
    for (bool avx2 : {false, true}) {
        allow_avx2(avx2);
        if (avx2 && !avx2_in_use()) break;  // a processor without AVX2
        SCOPED_TRACE(avx2 ? "AVX2" : "SSE2");
        check();
    }
    allow_avx2(true);
}

TEST(Kernels, GenotypeLineScanMatchesItsTwin) {
    on_every_path([] {
        std::mt19937 rng(7);
        long lines = 0;
        for (std::size_t snps : {0u, 1u, 2u, 8u, 9u, 16u, 33u, 64u, 65u, 100u, 300u, 2100u}) {
            const std::vector<std::uint8_t> columns = random_columns(rng, snps);
            const std::size_t counted = snps > 0 ? 2 * snps - 1 : 0;
            for (int round = 0; round < 60; ++round) {
                // A run of a few lines: rows of the expected length (the fast path), shorter and
                // longer ones, lines holding 'P', and sometimes no final line end.
                std::string run;
                const int count = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < count; ++k) {
                    std::size_t n = rng() % 4 == 0 ? counted : rng() % 131;
                    if (rng() % 8 == 0) n = counted + rng() % 40;
                    run += random_text(rng, n, round % 3 == 0 ? "?A C?G T\tP" : "?A ?C ");
                    if (k + 1 < count || rng() % 2 == 0) run += '\n';
                }
                for (std::size_t shift = 0; shift < 32; ++shift) {
                    const ExactBuffer buf(run, shift);
                    const char* p = buf.begin();
                    const char* q = buf.begin();
                    while (p != buf.end()) {
                        MissingCounts fast, twin;
                        bool fast_id = false, twin_id = false;
                        const char* fast_end =
                            scan_genotype_line(p, buf.end(), counted, columns, fast, fast_id);
                        const char* twin_end = scan_genotype_line_scalar(q, buf.end(), counted,
                                                                         columns, twin, twin_id);
                        ASSERT_EQ(fast_end, twin_end) << "snps " << snps << " shift " << shift;
                        EXPECT_EQ(fast.local, twin.local) << "snps " << snps << " in:\n" << run;
                        EXPECT_EQ(fast.residual, twin.residual) << "snps " << snps << " in:\n"
                                                                << run;
                        // A 'P' may be reported for a line without one, never missed.
                        EXPECT_TRUE(fast_id || !twin_id) << run;
                        p = q = fast_end == buf.end() ? buf.end() : fast_end + 1;
                        ++lines;
                    }
                }
            }
        }
        EXPECT_GT(lines, 10000);
    });
}

TEST(Kernels, GenotypeTwinCountsWhatItShould) {
    // The twin itself against the format: SNP i's allele in column 2i, '?' missing.
    const std::vector<std::uint8_t> columns = {0xff, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0,
                                               0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0,
                                               0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0};
    // Four SNPs declared (7 columns counted), SNPs 1 and 3 selected; a fifth allele is beyond.
    const std::string text = "? ? ? ? ?\n";
    MissingCounts m;
    bool id = true;
    const char* end =
        scan_genotype_line_scalar(text.data(), text.data() + text.size(), 7, columns, m, id);
    EXPECT_EQ(end, text.data() + 9);
    EXPECT_EQ(m.local, 2);
    EXPECT_EQ(m.residual, 2) << "columns from 2 * snps - 1 on are not counted";
    EXPECT_FALSE(id);
}

TEST(Kernels, PairsCandidateMarksMatchTheirTwin) {
    on_every_path([] {
        std::mt19937 rng(11);
        std::string all_bytes;
        for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
        for (std::size_t n = 0; n <= 200; ++n) {
            for (std::string_view alphabet :
                 {std::string_view("ACGT ,\t\r\nIND#0.9"), std::string_view(all_bytes)}) {
                const std::string text = random_text(rng, n, alphabet);
                for (std::size_t shift = 0; shift < 32; ++shift) {
                    const ExactBuffer buf(text, shift);
                    std::vector<std::uint32_t> fast, twin;
                    mark_pairs_candidates(buf.view(), fast);
                    mark_pairs_candidates_scalar(buf.view(), twin);
                    ASSERT_EQ(fast, twin) << "length " << n << " shift " << shift;
                }
            }
        }
    });
}

TEST(Kernels, DelimiterSearchMatchesItsTwin) {
    std::mt19937 rng(13);
    for (const Delims* d : {&kPairDelims, &kSelectionDelims, &kIdentifierDelims}) {
        for (std::size_t n = 0; n <= 130; ++n) {
            // Mostly plain bytes, so the vector loop runs over long stretches.
            const std::string text = random_text(rng, n, "ACGTACGTACGTPatient?\x01\x7f,# \t\n");
            for (std::size_t shift = 0; shift < 32; ++shift) {
                const ExactBuffer buf(text, shift);
                for (std::size_t from = 0; from <= n; from += 1 + rng() % 9) {
                    const char* fast =
                        find_delimiter(buf.begin() + from, buf.end(), d->is.data(), d->below);
                    const char* twin = find_delimiter_scalar(buf.begin() + from, buf.end(),
                                                             d->is.data(), d->below);
                    ASSERT_EQ(fast, twin) << "length " << n << " from " << from;
                }
            }
        }
    }
}

// Runs of 16-bit values, each a byte or a marker: the SSE2 narrowing and its twin agree on
// whether a run holds a marker and, when it holds none, on every byte; a marker in any one of
// the sixteen places is seen.
TEST(Kernels, NarrowingUnmarkedValuesMatchesItsTwin) {
    qtest::Rng rng{0x853c49e6748fea9bull};
    auto run = [](const std::vector<std::uint16_t>& values) {
        char wide[32];
        std::memcpy(wide, values.data(), 32);
        char fast[16] = {}, twin[16] = {};
        const bool a = quelmar::narrow_16_unmarked(wide, fast);
        const bool b = quelmar::narrow_16_unmarked_scalar(wide, twin);
        EXPECT_EQ(a, b);
        if (a && b) {
            EXPECT_EQ(std::memcmp(fast, twin, 16), 0);
            for (std::size_t k = 0; k < 16; ++k)
                EXPECT_EQ(static_cast<unsigned char>(fast[k]), values[k]);
        }
        return a;
    };
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint16_t> values(16);
        const bool with_markers = round % 2 == 1;
        for (auto& v : values) {
            const std::uint64_t r = rng.next();
            v = with_markers && r % 7 == 0 ? static_cast<std::uint16_t>(0x8000 | (r >> 8 & 0x7fff))
                                           : static_cast<std::uint16_t>(r >> 8 & 0xff);
        }
        run(values);
    }
    std::vector<std::uint16_t> edge(16, 0xff);
    EXPECT_TRUE(run(edge));
    for (std::size_t k = 0; k < 16; ++k) {
        for (const std::uint16_t marker : {std::uint16_t{0x8000}, std::uint16_t{0xffff}}) {
            std::vector<std::uint16_t> values(16, 0);
            values[k] = marker;
            EXPECT_FALSE(run(values)) << "a marker at " << k;
        }
    }
}

TEST(Kernels, MissingAlleleColumnsMatchTheirTwin) {
    std::mt19937 rng(17);
    for (std::size_t n = 0; n <= 100; ++n)
        for (const char* alphabet : {"A C G T ?", "??? A", "?"}) {
            const std::string text = random_text(rng, n, alphabet);
            for (std::size_t shift = 0; shift < 16; ++shift) {
                const ExactBuffer buf(text, shift);
                std::vector<std::uint32_t> fast = {7}, twin = {7};  // appended to
                missing_allele_columns(buf.view(), fast);
                missing_allele_columns_scalar(buf.view(), twin);
                ASSERT_EQ(fast, twin) << "'" << text << "' shift " << shift;
            }
        }
}

TEST(Kernels, PlainDecimalsMatchStrtod) {
    std::mt19937 rng(17);
    std::vector<PlainDecimal> parsed;
    std::vector<double> values;
    for (int k = 0; k < 200000; ++k) {
        std::string t =
            random_text(rng, rng() % 19, k % 5 == 0 ? "0123456789.e-+x " : "0123456789");
        if (k % 2 == 0 && !t.empty()) t[rng() % t.size()] = '.';
        PlainDecimal d;
        const bool plain = parse_plain_decimal(t, d);
        std::size_t digits = 0, dots = 0, other = 0;
        for (char c : t) (c >= '0' && c <= '9' ? digits : c == '.' ? dots : other) += 1;
        const bool expected_plain = other == 0 && dots <= 1 && digits >= 1 && digits <= 15;
        ASSERT_EQ(plain, expected_plain) << "'" << t << "'";
        if (!plain) continue;
        ASSERT_EQ(d.value(), std::strtod(t.c_str(), nullptr)) << "'" << t << "'";
        ASSERT_EQ(d.value(), atof_like(t));
        if (parsed.size() < 2000) {
            parsed.push_back(d);
            values.push_back(d.value());
        }
    }
    // The exact comparison gives the doubles' order.
    for (std::size_t i = 0; i < parsed.size(); ++i)
        for (std::size_t j = 0; j < parsed.size(); j += 7)
            ASSERT_EQ(parsed[i].greater(parsed[j]), values[i] > values[j])
                << values[i] << " " << values[j];
}

TEST(Kernels, DecimalShapeComparesAsTheValuesDo) {
    std::mt19937 rng(19);
    for (int round = 0; round < 2000; ++round) {
        // Candidates of one shape mostly, some of others; each in a buffer with 8 bytes to read.
        const int point = 1 + static_cast<int>(rng() % 3);
        const std::size_t size = static_cast<std::size_t>(point) + 1 + rng() % 5;
        std::vector<std::string> storage;
        for (int k = 0; k < 40; ++k) {
            std::size_t n = rng() % 6 == 0 ? 1 + rng() % 9 : size;
            std::string t = random_text(rng, n, "0123456789");
            const std::size_t dot = rng() % 6 == 0 ? rng() % n : static_cast<std::size_t>(point);
            if (dot < n) t[dot] = '.';
            if (rng() % 20 == 0) t[rng() % n] = 'x';
            storage.push_back(t + std::string(8, '\0'));
        }
        DecimalShape shape;
        double best = 0;
        for (const std::string& padded : storage) {
            const std::string_view t(padded.data(), padded.size() - 8);
            const char* limit = padded.data() + padded.size();
            const double v = std::strtod(std::string(t).c_str(), nullptr);
            const int r = shape.take_if_greater(t, limit);
            PlainDecimal d;
            if (r == 1) {
                EXPECT_GT(v, best) << t;
                best = v;
            } else if (r == 0) {
                EXPECT_LE(v, best) << t;
            } else if (parse_plain_decimal(t, d) && v > best) {
                best = v;  // another shape: the caller parses it and takes it as the best
                shape.set(t, limit);
            }
        }
    }
}

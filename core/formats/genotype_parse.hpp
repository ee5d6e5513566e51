// The parsing loop of the genotype file, shared by the reader of a whole file and the reader of
// its chunks: they differ only in where lines come from, how problems are tallied and where
// each individual goes.
#pragma once

#include "genotype_file.hpp"

#include "chunk_tally.hpp"
#include "diagnostics.hpp"
#include "genotype_copy.hpp"
#include "kernels.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::genotype_detail {

inline constexpr std::string_view kMarker = "Patient#";

// Columns from 2 * snps - 1 on hold no SNP (SNP i sits in column 2i).
inline std::size_t counted_columns(int snps) {
    return snps > 0 ? 2 * static_cast<std::size_t>(snps) - 1 : 0;
}

// A selection too sparse for dense columns (one huge SNP number): scalar, with lookups.
inline const char* scan_line_sparse(const char* p, const char* end, std::size_t counted,
                                    const SnpSelection& selection, MissingCounts& missing,
                                    bool& maybe_identifier) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    const std::size_t n = std::min(static_cast<std::size_t>(stop - p), counted);
    for (std::size_t c = 0; c < n; c += 2)
        if (p[c] == '?')
            ++(selection.selected(static_cast<std::int64_t>(c / 2)) ? missing.local
                                                                    : missing.residual);
    maybe_identifier = std::memchr(p, 'P', static_cast<std::size_t>(stop - p)) != nullptr;
    return stop;
}

// The per-SNP records of the individuals of a run of lines, one after the other.
struct SnpRows {
    std::vector<std::uint32_t> missing_at;
    std::vector<std::uint32_t> row_reach;
    std::string alleles;
    bool with_alleles = false;

    // Adds one genotype line of an identified block, whose missing alleles are `here`.
    void add(std::string_view line, std::size_t counted, const MissingCounts& here) {
        const std::size_t n = std::min(line.size(), counted);
        if (here.local + here.residual > 0) missing_allele_columns(line.substr(0, n), missing_at);
        row_reach.push_back(static_cast<std::uint32_t>((n + 1) / 2));
        if (with_alleles)
            for (std::size_t c = 0; c < n; c += 2) alleles += line[c];
    }
    // Where the records so far end.
    struct Ends {
        std::size_t missing = 0, reach = 0, alleles = 0;
    };
    Ends ends() const { return {missing_at.size(), row_reach.size(), alleles.size()}; }
    // The record between two ends.
    PerSnpRecord between(const Ends& from, const Ends& to) const {
        return PerSnpRecord{
            std::span(missing_at).subspan(from.missing, to.missing - from.missing),
            std::span(row_reach).subspan(from.reach, to.reach - from.reach),
            std::string_view(alleles).substr(from.alleles, to.alleles - from.alleles)};
    }
    void clear() {
        missing_at.clear();
        row_reach.clear();
        alleles.clear();
    }
};

// The per-SNP sums of a run of lines counted as they come, for a sink that picks the few records
// it is told (GenotypeSink::picks_records): per line, its reach and then a bit per column where
// an allele is missing, 32 columns to a word, so that a record, built only when asked for, is
// read from one stretch of memory. The columns' counts are bytes, added sixteen at a time
// without a branch, and folded into the sums before they fill.
struct SnpTallies {
    std::vector<std::uint8_t> counts;  // per column, the missing alleles since the last fold
    unsigned unfolded = 0;             // lines counted in `counts`
    std::vector<std::uint32_t> data;   // the lines' reach and words; used up to `used`
    std::size_t used = 0;
    std::size_t lines = 0;
    PerSnpSums sums;

    void clear() {
        std::fill(counts.begin(), counts.end(), std::uint8_t{0});
        unfolded = 0;
        used = 0;
        lines = 0;
        sums.missing.clear();
        sums.reached.clear();
    }

    // Adds one genotype line of an identified block, whose text may be read up to `readable`.
    void add(std::string_view line, std::size_t counted, const char* readable) {
        const std::size_t n = std::min(line.size(), counted);
        // Room for whole steps of 32 columns: those past the line count nothing.
        if (counts.size() < n + 32) counts.resize(n + 32, 0);
        const std::size_t words = (n + 31) / 32;
        if (data.size() < used + 1 + words)
            data.resize(std::max(2 * data.size(), used + 1 + words));
        const auto k = static_cast<std::uint32_t>((n + 1) / 2);
        std::uint32_t* const w = data.data() + used;
        w[0] = k;
        used += 1 + words;
        ++lines;
        const char* const p = line.data();
        std::uint8_t* const c = counts.data();
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i question = _mm_set1_epi8('?');
        auto half = [&](std::size_t at) {
            const __m128i eq =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), question);
            __m128i* const to = reinterpret_cast<__m128i*>(c + at);
            _mm_storeu_si128(to, _mm_sub_epi8(_mm_loadu_si128(to), eq));
            return static_cast<std::uint32_t>(_mm_movemask_epi8(eq));
        };
        for (; i + 32 <= n; i += 32) w[1 + i / 32] = half(i) | half(i + 16) << 16;
        if (i < n && p + i + 32 <= readable) {
            // The last columns read with the bytes after them, which lie in the same text, those
            // past the line masked off.
            alignas(16) static constexpr std::uint8_t kFirst[64] = {
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,    0,
                0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
            const std::uint8_t* const keep = kFirst + 32 - (n - i);
            auto masked_half = [&](std::size_t from) {
                const __m128i eq = _mm_and_si128(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + from)),
                                   question),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + from)));
                __m128i* const to = reinterpret_cast<__m128i*>(c + i + from);
                _mm_storeu_si128(to, _mm_sub_epi8(_mm_loadu_si128(to), eq));
                return static_cast<std::uint32_t>(_mm_movemask_epi8(eq));
            };
            w[1 + i / 32] = masked_half(0) | masked_half(16) << 16;
            i = n;
        }
#endif
        // Only the even columns hold SNPs: the others are neither counted nor asked for.
        for (; i < n; i += 32) {
            std::uint32_t word = 0;
            for (std::size_t j = i; j < std::min(n, i + 32); j += 2) {
                const std::uint32_t missing = p[j] == '?' ? 1 : 0;
                c[j] = static_cast<std::uint8_t>(c[j] + missing);
                word |= missing << (j - i);
            }
            w[1 + i / 32] = word;
        }
        if (k > 0) {
            if (k > sums.reached.size()) sums.reached.resize(k, 0);
            ++sums.reached[k - 1];
        }
        if (++unfolded == 255) fold();
    }
    // The counts into the sums; only SNPs' columns (the even ones) count.
    void fold() {
        std::size_t top = 0;
        for (std::size_t col = 0; col < counts.size(); col += 2)
            if (counts[col] != 0) top = col / 2 + 1;
        if (top > sums.missing.size()) sums.missing.resize(top, 0);
        for (std::size_t col = 0; col < counts.size() && col / 2 < top; col += 2)
            sums.missing[col / 2] += counts[col];
        std::fill(counts.begin(), counts.end(), std::uint8_t{0});
        unfolded = 0;
    }
    // The record of the lines held from data[from] to data[to], into the two vectors (cleared
    // first).
    void record(std::size_t from, std::size_t to, std::vector<std::uint32_t>& missing_at,
                std::vector<std::uint32_t>& row_reach) const {
        missing_at.clear();
        row_reach.clear();
        for (std::size_t at = from; at < to;) {
            const std::uint32_t k = data[at++];
            row_reach.push_back(k);
            const std::size_t words = (std::size_t{k} + 15) / 16;
            for (std::size_t w = 0; w < words; ++w)
                for (std::uint32_t m = data[at + w] & 0x55555555u; m != 0; m &= m - 1)
                    missing_at.push_back(static_cast<std::uint32_t>(
                        (32 * w + static_cast<unsigned>(std::countr_zero(m))) / 2));
            at += words;
        }
    }
};

// The identifier of a line that holds the marker: its second token. Most such lines are the
// marker and the identifier alone, which need no tokenizer.
inline bool identifier_of(std::string_view line, std::string_view& id) {
    if (line.size() > kMarker.size() && line.starts_with(kMarker)) {
        const std::string_view rest = line.substr(kMarker.size());
        if (std::none_of(rest.begin(), rest.end(), [](char c) { return kIdentifierDelims(c); })) {
            id = rest;
            return true;
        }
    }
    return second_token(line, kIdentifierDelims, id);
}

// The checks of a genotype file's shape, tallied by kind (WarningTally for a whole file,
// ChunkTally for a chunk) and reported at the end.
template <class Tally>
class GenotypeChecks {
public:
    GenotypeChecks(int snps, Tally length_tally, Tally separator_tally, Tally lines_tally,
                   Tally codes_tally)
        : length(std::move(length_tally)),
          separator(std::move(separator_tally)),
          lines(std::move(lines_tally)),
          codes(std::move(codes_tally)),
          expected_(counted_columns(snps)),
          snps_(snps) {}

    // Inline and short: it runs for every genotype line; the rare cases are out of line.
    void genotype_line(std::string_view line, long number, const MissingCounts& here) {
        ++block_lines_;
        const std::size_t n = line.size();
        if (n != expected_ && !(n == expected_ + 1 && line.back() == '\r'))
            odd_length(line, number);
        // Only while no '?' has been seen: then the file may use another missing code.
        if (!question_seen) look_for_other_codes(line, number, here);
    }
    void block_start() { block_lines_ = 0; }
    void block_end(std::string_view id, long number) {
        if (block_lines_ != 2) odd_block(id, number);
    }

    Tally length, separator, lines;
    Tally codes;  // worth a warning only when no '?' comes at all
    bool question_seen = false;

private:
    [[gnu::cold, gnu::noinline]] void odd_length(std::string_view line, long number) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("  ") != std::string_view::npos ||
            line.find("\t\t") != std::string_view::npos ||
            line.find(" \t") != std::string_view::npos ||
            line.find("\t ") != std::string_view::npos)
            note_at(separator, number,
                    [](long at) { return "the first is line " + std::to_string(at); });
        else
            length.note(number, [&] {
                return "the first has " + std::to_string(line.size()) + " where " +
                       std::to_string(snps_) + " SNPs take " + std::to_string(expected_);
            });
    }
    [[gnu::noinline]] void look_for_other_codes(std::string_view line, long number,
                                                const MissingCounts& here) {
        if (here.local + here.residual > 0) {
            question_seen = true;
            return;
        }
        const std::size_t n = std::min(line.size(), expected_);
        for (std::size_t c = 0; c < n; c += 2) {
            const char a = line[c];
            if (a == '0' || a == 'N' || a == '.' || a == '-') {
                note_at(codes, number, [a, c](long at) {
                    return std::string("the first is '") + a + "' in column " +
                           std::to_string(c + 1) + " of line " + std::to_string(at);
                });
                break;
            }
        }
    }
    [[gnu::cold, gnu::noinline]] void odd_block(std::string_view id, long number) {
        lines.note(number, [&] {
            return "the first, " + std::string(id) + ", has " + std::to_string(block_lines_);
        });
    }

    std::size_t expected_;
    int snps_;
    long block_lines_ = 0;
};

// The checks of a whole file, reported as warnings with the file's name.
GenotypeChecks<WarningTally> file_checks(const std::string& file, int snps);
void report(const GenotypeChecks<WarningTally>& checks, const WarningTally& markers);

struct ScanCounts {
    long blocks = 0;  // identifier lines that gave an identifier
    long lines = 0;   // the number of the last line read
};

// One pass over genotype lines from the line after `line_number`: `in` hands out runs of whole
// lines (next_lines), `checks` tallies their problems, and `out` is told of each identified
// block as it ends (individual), of each identifier line without an identifier
// (marker_without_identifier), when out.text_wanted(), of the text as it is (text), when
// out.lines_wanted(), of every line (line), and when
// out.snps_wanted(), of each genotype line of an identified block (snp_row, with the end of the
// text that holds it), before its block's
// individual.
template <class Input, class Checks, class Out>
ScanCounts scan_genotypes(Input& in, long line_number, int snps, const SnpSelection& selection,
                          Checks& checks, Out& out) {
    ScanCounts counts;
    std::string id;
    bool open = false;  // an identified individual's block is open
    long id_line = 0;
    MissingCounts block;
    const std::size_t counted = counted_columns(snps);
    const bool dense = selection.dense();
    const SelectedColumns columns = selection.columns();
    std::string_view lines;
    while (in.next_lines(lines)) {
        if (out.text_wanted()) out.text(lines);
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p != end) {
            MissingCounts here;
            bool maybe_identifier = false;
            const char* const stop =
                dense ? scan_genotype_line(p, end, counted, columns, here, maybe_identifier)
                      : scan_line_sparse(p, end, counted, selection, here, maybe_identifier);
            const std::string_view line(p, static_cast<std::size_t>(stop - p));
            p = stop == end ? end : stop + 1;
            ++line_number;
            if (maybe_identifier && contains(line, kMarker)) {
                if (open) {
                    checks.block_end(id, id_line);
                    out.individual(id, id_line, block);
                }
                std::string_view found;
                open = identifier_of(line, found);
                if (out.lines_wanted())
                    out.line(open ? LineKind::identifier : LineKind::marker_only, line);
                if (open) {
                    id.assign(found);
                    id_line = line_number;
                    checks.block_start();
                    ++counts.blocks;
                } else {
                    out.marker_without_identifier(line_number);
                }
                block = MissingCounts{};
            } else {
                if (out.lines_wanted()) out.line(LineKind::genotype, line);
                if (!open) continue;
                block.local += here.local;
                block.residual += here.residual;
                checks.genotype_line(line, line_number, here);
                if (out.snps_wanted()) out.snp_row(line, counted, here, end);
            }
        }
    }
    if (open) {
        checks.block_end(id, id_line);
        out.individual(id, id_line, block);
    }
    counts.lines = line_number;
    return counts;
}

// Identifier lines without an identifier, reported with the checks.
inline WarningTally marker_tally(const std::string& file) {
    return WarningTally(file, [](long n, const std::string&) {
        return counted(n, "identifier line has", "identifier lines have") +
               " no identifier after \"Patient#\"; " + (n == 1 ? "its" : "their") +
               " genotype lines are ignored";
    });
}
inline void note_marker(WarningTally& markers, long line) {
    markers.note(line, [] { return std::string(); });
}

// The end of a whole file's reading, alike for both ways of reading it.
inline GenotypeSummary finish(const ScanCounts& counts, const GenotypeChecks<WarningTally>& checks,
                              const WarningTally& markers, const std::string& file) {
    report(checks, markers);
    if (counts.blocks == 0)
        warn(file, 0, "no line holds \"Patient#\" and an identifier: the file has no individual");
    GenotypeSummary summary;
    summary.blocks = counts.blocks;
    return summary;
}

// The file from line 5 on in chunks parsed at once on the pool; else whole. The same results,
// and the same copy written to `copy` (when not null), as reading it whole.
// The same for `whole`, the text copied as it is.
GenotypeSummary read_genotypes_in_chunks(LineReader& in, const DatasetCounts& counts,
                                         const SnpSelection& selection, GenotypeSink& sink,
                                         OutputFile* copy, OutputFile* whole);
GenotypeSummary read_genotypes_whole(LineReader& in, const DatasetCounts& counts,
                                     const SnpSelection& selection, GenotypeSink& sink,
                                     OutputFile* copy, OutputFile* whole);

// Lines 3 and 4, read by `in`, and their copies.
void read_free_lines(LineReader& in, SelectedCopy* copier, OutputFile* copy, OutputFile* whole);

}  // namespace quelmar::genotype_detail

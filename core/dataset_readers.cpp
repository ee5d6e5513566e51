#include "dataset_readers.hpp"

#include "diagnostics.hpp"
#include "patient_table.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace quelmar {

int nbpatients = 0;
int nbsnps = 0;

bool SelectionTable::selected(std::int64_t i) const {
    if (i < 0) return false;
    const auto u = static_cast<std::uint64_t>(i);
    if (u < flags.size()) return flags[u] != 0;
    if (indices.empty() || i > indices.back()) return false;
    return std::binary_search(indices.begin(), indices.end(), i);
}

void SelectionTable::assign(std::vector<std::int64_t> sorted_unique) {
    indices = std::move(sorted_unique);
    flags.clear();
    selected_columns.assign(32, 0);
    if (indices.empty()) return;
    const auto top = static_cast<std::size_t>(indices.back()) + 1;
    if (top > kDenseLimit && top / 64 > indices.size()) return;
    flags.assign(top, 0);
    selected_columns.assign(2 * top + 32, 0);
    for (std::int64_t i : indices) {
        const auto u = static_cast<std::size_t>(i);
        flags[u] = 1;
        selected_columns[2 * u] = 0xff;
    }
}

namespace {

int read_count(LineReader& in, const char* what) {
    std::string_view line;
    if (!in.next(line))
        throw InputError(in.name(), "fewer than two lines: lines 1 and 2 must give the number "
                                    "of individuals and the number of SNPs");
    int value = 0;
    switch (parse_count(line, value)) {
        case CountParse::ok:
            return value;
        case CountParse::too_large:
            throw InputError(in.name(), in.line_number(),
                             std::string("the number of ") + what + " is too large");
        case CountParse::not_a_number:
            break;
    }
    throw InputError(in.name(), in.line_number(),
                     std::string("expected the number of ") + what + " on this line");
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

void lire_infos(LineReader& in) {
    nbpatients = read_count(in, "individuals");
    nbsnps = read_count(in, "SNPs");
}

void lire_infos(const std::string& nomf) {
    LineReader in(nomf);
    lire_infos(in);
}

void lire_fichier_choix_snps(LineReader& in, int& nbssnp, SelectionTable& tabSNP) {
    std::vector<std::int64_t> picked;
    std::string_view line;
    if (in.next(line)) {
        Tokenizer tokens(line, kSelectionDelims);
        std::string_view tok;
        while (tokens.next(tok)) {
            const int snp = atoi_like(tok);
            if (snp >= 1 && snp <= nbsnps) {
                picked.push_back(snp - 1);
            } else {
                std::printf("SNPs %d out of range\n", snp);
                std::fflush(stdout);
            }
        }
    }
    std::sort(picked.begin(), picked.end());
    for (auto it = std::adjacent_find(picked.begin(), picked.end()); it != picked.end();
         it = std::adjacent_find(std::upper_bound(it, picked.end(), *it), picked.end())) {
        warn(in.name(), 1,
             "SNP " + std::to_string(*it + 1) + " is listed more than once; it counts once");
    }
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    nbssnp = static_cast<int>(picked.size());
    tabSNP.assign(std::move(picked));

    long ignored = 0;
    long first_ignored = 0;
    while (in.next(line)) {
        if (blank(line)) continue;
        if (ignored++ == 0) first_ignored = in.line_number();
    }
    if (ignored > 0)
        warn(in.name(), first_ignored,
             "only the first line is read; " + std::to_string(ignored) +
                 " further non-blank line(s) ignored (list the SNP numbers on one line)");
}

void lire_fichier_choix_snps(const std::string& nomf, int& nbssnp, SelectionTable& tabSNP) {
    LineReader in(nomf);
    lire_fichier_choix_snps(in, nbssnp, tabSNP);
}

namespace {

#if defined(__SSE2__)
// Missing alleles sixteen columns at a time: a '?' in a selected allele column adds one to a
// byte of `local_`, one in another allele column to a byte of `residual_`; a byte counts at
// most 255 blocks before the sums are taken. Also notes any 'P' (an identifier line's marker
// starts with it).
class MissingTally {
public:
    explicit MissingTally(const SelectionTable& tabSNP) : columns_(tabSNP.selected_columns) {}

    // The 16 bytes v of columns c to c + 15; only the lanes set in `lanes` count.
    void add(__m128i v, std::size_t c, __m128i lanes) {
        const __m128i sel = c < columns_.size() - 16 ? selection_at(c) : _mm_setzero_si128();
        tally(v, sel, _mm_and_si128(lanes, c % 2 == 0 ? kEven() : kOdd()));
    }
    // The same for an even c with every lane counted and `sel` its selection bytes.
    void add_whole(__m128i v, __m128i sel) { tally(v, sel, kEven()); }
    // add_whole for a line of fewer than 255 blocks, which can never fill a byte counter.
    void add_whole_short(__m128i v, __m128i sel) { count(v, sel, kEven()); }
    // The selection bytes of columns c to c + 15, for c + 16 <= selection_end().
    __m128i selection_at(std::size_t c) const {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns_.data() + c));
    }
    std::size_t selection_end() const { return columns_.size(); }
    void probe(__m128i v) { p_ = _mm_or_si128(p_, _mm_cmpeq_epi8(v, _mm_set1_epi8('P'))); }
    // Adds the counts to the two totals; returns whether a 'P' was seen.
    bool finish(std::int64_t& nbdml, std::int64_t& nbdmg) {
        take_sums();
        nbdml += local_sum_;
        nbdmg += residual_sum_;
        return _mm_movemask_epi8(p_) != 0;
    }

    static __m128i all_lanes() { return _mm_set1_epi8(-1); }
    // Lanes 0 to n - 1, for n in 0..16.
    static __m128i first_lanes(std::size_t n) {
        alignas(16) static constexpr std::uint8_t kFirst[32] = {
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
            0,    0,    0,    0};
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - n));
    }

private:
    void tally(__m128i v, __m128i sel, __m128i alleles) {
        count(v, sel, alleles);
        if (++blocks_ == 255) take_sums();
    }
    void count(__m128i v, __m128i sel, __m128i alleles) {
        const __m128i missing = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('?')), alleles);
        local_ = _mm_sub_epi8(local_, _mm_and_si128(missing, sel));
        residual_ = _mm_sub_epi8(residual_, _mm_andnot_si128(sel, missing));
    }
    static __m128i kEven() { return _mm_set1_epi16(0x00ff); }  // from an even column
    static __m128i kOdd() { return _mm_set1_epi16(static_cast<short>(0xff00)); }
    void take_sums() {
        const __m128i zero = _mm_setzero_si128();
        const __m128i l = _mm_sad_epu8(local_, zero);
        const __m128i r = _mm_sad_epu8(residual_, zero);
        local_sum_ += _mm_cvtsi128_si32(l) + _mm_cvtsi128_si32(_mm_srli_si128(l, 8));
        residual_sum_ += _mm_cvtsi128_si32(r) + _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
        local_ = residual_ = zero;
        blocks_ = 0;
    }

    const std::vector<std::uint8_t>& columns_;
    __m128i local_ = _mm_setzero_si128();
    __m128i residual_ = _mm_setzero_si128();
    __m128i p_ = _mm_setzero_si128();
    unsigned blocks_ = 0;
    std::int64_t local_sum_ = 0;
    std::int64_t residual_sum_ = 0;
};
#endif

bool dense_selection(const SelectionTable& tabSNP) {
    return !tabSNP.flags.empty() || tabSNP.indices.empty();
}

// Columns from 2 * nbsnps - 1 on hold no SNP (SNP i sits in column 2i).
std::size_t counted_columns() {
    return nbsnps > 0 ? 2 * static_cast<std::size_t>(nbsnps) - 1 : 0;
}

// count_missing, and whether the line holds a 'P' (an identifier line's marker starts with
// it), in one pass over the line.
bool count_missing_and_probe(std::string_view line, const SelectionTable& tabSNP,
                             std::int64_t& nbdml, std::int64_t& nbdmg) {
    const char* const base = line.data();
    const std::size_t counted = std::min(line.size(), counted_columns());
    std::size_t i = 0;
    bool probe = false;
#if defined(__SSE2__)
    if (dense_selection(tabSNP) && counted >= 16) {
        MissingTally tally(tabSNP);
        for (; i + 16 <= counted; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            tally.add(v, i, MissingTally::all_lanes());
            tally.probe(v);
        }
        if (i < counted) {
            // The last sixteen columns, of which those before i are already counted.
            const std::size_t start = counted - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start));
            tally.add(v, start, _mm_andnot_si128(MissingTally::first_lanes(i - start),
                                                 MissingTally::all_lanes()));
            tally.probe(v);
            i = counted;
        }
        probe = tally.finish(nbdml, nbdmg);
    }
#endif
    std::int64_t local = 0;
    std::int64_t residual = 0;
    for (; i < counted; ++i) {
        if (i % 2 == 0 && base[i] == '?')
            ++(tabSNP.selected(static_cast<std::int64_t>(i / 2)) ? local : residual);
        probe = probe || base[i] == 'P';
    }
    nbdml += local;
    nbdmg += residual;
    return probe || std::memchr(base + i, 'P', line.size() - i) != nullptr;
}

#if defined(QUELMAR_HAVE_AVX2_PATHS)
// One block of 32 columns: '?' in the allele lanes count into `all`, those also selected into
// `local`; any line end or 'P' is noted in `stray`.
QUELMAR_AVX2 inline void tally32(__m256i v, __m256i alleles, __m256i sel, __m256i& all,
                                 __m256i& local, __m256i& stray) {
    const __m256i missing = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('?')), alleles);
    all = _mm256_sub_epi8(all, missing);
    local = _mm256_sub_epi8(local, _mm256_and_si256(missing, sel));
    stray = _mm256_or_si256(stray, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('P'))));
}

QUELMAR_AVX2 inline __m256i load(const void* q) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(q));
}

QUELMAR_AVX2 inline std::int64_t byte_sum(__m256i v) {
    const __m256i s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    return _mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) + _mm256_extract_epi64(s, 2) +
           _mm256_extract_epi64(s, 3);
}

// A genotype row of `limit` columns (32 <= limit < 255 * 16) whose line end is at p[limit],
// 32 columns at a time. Returns false, counting nothing, when the row holds a line end or a 'P'.
QUELMAR_AVX2 bool tally_row_avx2(const char* p, std::size_t limit,
                                 const std::vector<std::uint8_t>& columns, std::int64_t& nbdml,
                                 std::int64_t& nbdmg) {
    const __m256i even = _mm256_set1_epi16(0x00ff);
    __m256i all = _mm256_setzero_si256();
    __m256i local = _mm256_setzero_si256();
    __m256i stray = _mm256_setzero_si256();
    const std::size_t full = limit & ~std::size_t{31};
    // Selection bytes past the last selected column are zero padding (32 bytes of it).
    const std::size_t with_selection = std::min(full, columns.size());
    std::size_t i = 0;
    for (; i + 32 <= with_selection; i += 32)
        tally32(load(p + i), even, load(columns.data() + i), all, local, stray);
    for (; i < full; i += 32) tally32(load(p + i), even, _mm256_setzero_si256(), all, local, stray);
    if (i < limit) {
        // The last 32 columns, of which those before i are already counted.
        alignas(32) static constexpr std::uint8_t kFrom[64] = {
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        const std::size_t start = limit - 32;
        const __m256i parity = start % 2 == 0 ? even : _mm256_slli_epi16(even, 8);
        const __m256i fresh = load(kFrom + 32 - (i - start));
        const __m256i sel = start + 32 <= columns.size() ? load(columns.data() + start)
                                                         : _mm256_setzero_si256();
        tally32(load(p + start), _mm256_and_si256(fresh, parity), sel, all, local, stray);
    }
    if (_mm256_movemask_epi8(stray) != 0) return false;
    const std::int64_t l = byte_sum(local);
    nbdml += l;
    nbdmg += byte_sum(all) - l;
    return true;
}
#endif

// Reads the line that starts at p in a run of whole lines ending at end: adds its missing
// alleles to the counts and returns where it ends (its "\n", or end). `maybe_id` is false only
// when the line holds no 'P'. With a dense selection the line end is found in the same pass as
// the counts.
const char* scan_genotype_line(const char* p, const char* const end, const SelectionTable& tabSNP,
                               bool avx2, std::int64_t& nbdml, std::int64_t& nbdmg,
                               bool& maybe_id) {
#if defined(__SSE2__)
    if (dense_selection(tabSNP)) {
        const std::size_t limit = counted_columns();
        const __m128i newline = _mm_set1_epi8('\n');
        const bool row = limit >= 16 && limit < 255 * 16 &&
                         static_cast<std::size_t>(end - p) > limit && p[limit] == '\n';
#if defined(QUELMAR_HAVE_AVX2_PATHS)
        if (row && avx2 && limit >= 32) {
            if (tally_row_avx2(p, limit, tabSNP.selected_columns, nbdml, nbdmg)) {
                maybe_id = false;
                return p + limit;
            }
        } else
#endif
        if (row) {
            // Nearly every line is one genotype row: exactly `limit` columns, then its end.
            // Such a line is tallied without a test per block; a line end or a 'P' met inside
            // it sends it to the general loops below, which start over.
            MissingTally tally(tabSNP);
            __m128i stray = _mm_setzero_si128();  // any "\n" or 'P'
            auto block = [&](std::size_t c) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c));
                stray = _mm_or_si128(stray, _mm_or_si128(_mm_cmpeq_epi8(v, newline),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('P'))));
                return v;
            };
            const std::size_t full = limit & ~std::size_t{15};
            // Selection bytes past the last selected column are zero padding.
            const std::size_t with_selection = std::min(full, tally.selection_end());
            std::size_t i = 0;
            for (; i + 16 <= with_selection; i += 16)
                tally.add_whole_short(block(i), tally.selection_at(i));
            for (; i < full; i += 16) tally.add_whole_short(block(i), _mm_setzero_si128());
            if (i < limit) {
                // The last sixteen columns, of which those before i are already counted.
                const std::size_t start = limit - 16;
                tally.add(block(start), start,
                          _mm_andnot_si128(MissingTally::first_lanes(i - start),
                                           MissingTally::all_lanes()));
            }
            if (_mm_movemask_epi8(stray) == 0) {
                maybe_id = tally.finish(nbdml, nbdmg);
                return p + limit;
            }
        }
        MissingTally tally(tabSNP);
        // First the blocks that surely need no lane masked: inside the counted columns, with
        // more bytes after them, and holding no line end (the first one that does ends this).
        const std::size_t whole = std::min(limit, static_cast<std::size_t>(end - p) - 1);
        const std::size_t with_selection = std::min(whole, tally.selection_end() - 16);
        std::size_t i = 0;
        auto whole_blocks = [&](std::size_t stop, bool selected) {
            for (; i + 16 <= stop; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)) != 0) return false;
                tally.add_whole(v, selected ? tally.selection_at(i) : _mm_setzero_si128());
                tally.probe(v);
            }
            return true;
        };
        // Past its last selected column (with 16 to spare) the selection is all zeros.
        if (whole_blocks(with_selection, true) && i >= tally.selection_end() - 16)
            whole_blocks(whole, false);
        for (;; i += 16) {
            const char* const q = p + i;
            const std::size_t left = static_cast<std::size_t>(end - q);
            __m128i v;
            if (left >= 16) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            } else {
                alignas(16) char tail[16] = {};
                std::memcpy(tail, q, left);
                v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            const auto nl =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
            const std::size_t here = nl != 0 ? static_cast<std::size_t>(std::countr_zero(nl))
                                             : std::min<std::size_t>(left, 16);
            const std::size_t countable = i < limit ? std::min(here, limit - i) : 0;
            if (countable == 16)
                tally.add(v, i, MissingTally::all_lanes());
            else if (countable > 0)
                tally.add(v, i, MissingTally::first_lanes(countable));
            tally.probe(v);
            if (nl != 0 || left <= 16) {
                maybe_id = tally.finish(nbdml, nbdmg);
                return q + here;
            }
        }
    }
#endif
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    maybe_id = count_missing_and_probe(std::string_view(p, static_cast<std::size_t>(stop - p)),
                                       tabSNP, nbdml, nbdmg);
    return stop;
}

constexpr std::string_view kMarker = "Patient#";

// The identifier of a line that holds the marker: its second token. Most such lines are the
// marker and the identifier alone, which need no tokenizer.
bool identifier_of(std::string_view line, std::string_view& id) {
    if (line.size() > kMarker.size() && line.starts_with(kMarker)) {
        const std::string_view rest = line.substr(kMarker.size());
        if (std::none_of(rest.begin(), rest.end(), [](char c) { return kIdentifierDelims(c); })) {
            id = rest;
            return true;
        }
    }
    return second_token(line, kIdentifierDelims, id);
}

}  // namespace

void count_missing(std::string_view line, const SelectionTable& tabSNP, std::int64_t& nbdml,
                   std::int64_t& nbdmg) {
    count_missing_and_probe(line, tabSNP, nbdml, nbdmg);
}

bool ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp,
          IdentifierHash h) {
    const double tx_l = static_cast<double>(nbdml) / (static_cast<double>(nbssnp) * 2);
    const double tx_g =
        static_cast<double>(nbdmg) / (static_cast<double>(nbsnps - nbssnp) * 2);
    return ajout_noeud_patient(numero, tx_l, tx_g, h);
}

bool ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp) {
    return ajnp(numero, nbdml, nbdmg, nbssnp, prefetch_patient(numero));
}

ScanSummary lire_fichier_inp(LineReader& in, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added) {
    auto add = [&](std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg,
                   IdentifierHash h) {
        if (ajnp(numero, nbdml, nbdmg, nbssnp, h) && added) added(numero, nbdml, nbdmg);
    };
    std::string_view line;
    while (in.line_number() < 4 && in.next(line)) {
    }
    // Room for the declared individuals, but never more than a file of this size can hold (an
    // identifier line and two genotype lines of at least one byte per SNP each), so a wrong
    // count costs no more memory than the data would.
    if (nbpatients > 0 && in.stored_bytes() > 0) {
        const std::uint64_t smallest = 10 + 2 * static_cast<std::uint64_t>(std::max(nbsnps, 0));
        reserve_patients(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(nbpatients),
                                    in.stored_bytes() / smallest)));
    }
    ScanSummary summary;
    // A record is added a few individuals after its identifier line, in file order all the
    // same: the index slot that line prefetched then has time to arrive.
    struct Pending {
        std::string numero;
        std::int64_t nbdml = 0;
        std::int64_t nbdmg = 0;
        IdentifierHash hash = 0;
    };
    constexpr std::size_t kDelay = 4;
    std::array<Pending, kDelay> pending;
    std::size_t first = 0;   // the oldest pending individual
    std::size_t waiting = 0;
    auto add_oldest = [&] {
        const Pending& o = pending[first];
        add(o.numero, o.nbdml, o.nbdmg, o.hash);
        first = (first + 1) % kDelay;
        --waiting;
    };
    std::string numero;
    IdentifierHash hash = 0;
    bool open = false;  // an identified individual's block is open
    std::int64_t nbdml = 0;
    std::int64_t nbdmg = 0;
    auto close = [&] {
        if (waiting == kDelay) add_oldest();
        Pending& n = pending[(first + waiting) % kDelay];
        n.numero.assign(numero);
        n.nbdml = nbdml;
        n.nbdmg = nbdmg;
        n.hash = hash;
        ++waiting;
    };
    long line_number = in.line_number();
    const bool avx2 = avx2_enabled();
    std::string_view lines;
    while (in.next_lines(lines)) {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p != end) {
            std::int64_t local = 0;
            std::int64_t residual = 0;
            bool maybe_id = false;
            const char* const stop =
                scan_genotype_line(p, end, tabSNP, avx2, local, residual, maybe_id);
            const std::string_view line(p, static_cast<std::size_t>(stop - p));
            p = stop == end ? end : stop + 1;
            ++line_number;
            if (maybe_id && contains(line, kMarker)) {
                if (open) close();
                std::string_view id;
                open = identifier_of(line, id);
                if (open) {
                    numero.assign(id);
                    hash = prefetch_patient(numero);
                    ++summary.blocks;
                } else {
                    warn(in.name(), line_number,
                         "identifier line without an identifier; its genotype lines are ignored");
                }
                nbdml = nbdmg = 0;
            } else if (open) {
                nbdml += local;
                nbdmg += residual;
            }
        }
    }
    if (open) close();
    while (waiting > 0) add_oldest();
    return summary;
}

ScanSummary lire_fichier_inp(const std::string& nomf, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added) {
    LineReader in(nomf);
    return lire_fichier_inp(in, tabSNP, nbssnp, added);
}

}  // namespace quelmar

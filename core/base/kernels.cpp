#include "kernels.hpp"

#include "settings.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Functions marked QUELMAR_AVX2 are compiled for AVX2 and called only when the processor has it.
#define QUELMAR_HAVE_AVX2_PATHS 1
#define QUELMAR_AVX2 __attribute__((target("avx2")))
#endif

namespace quelmar {

namespace {

#if defined(QUELMAR_HAVE_AVX2_PATHS)
// Asked once, on first use: before main the processor's features may not be known yet
// (__builtin_cpu_init is what makes them so).
bool processor_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

bool use_avx2() {
#if defined(QUELMAR_HAVE_AVX2_PATHS)
    return settings().avx2_allowed && processor_has_avx2();
#else
    return false;
#endif
}

// Whether byte 2i of the selection marks SNP i; columns past its end are not selected.
bool column_selected(SelectedColumns selected, std::size_t c) {
    return c < selected.size() && selected[c] != 0;
}

#if defined(__SSE2__)
// Missing alleles sixteen columns at a time: a '?' in a selected allele column adds one to a
// byte of `local_`, one in another allele column to a byte of `residual_`; a byte counts at
// most 255 blocks before the sums are taken. Also notes any 'P'.
class MissingTally {
public:
    explicit MissingTally(SelectedColumns selected) : columns_(selected) {}

    // The 16 bytes v of columns c to c + 15; only the lanes set in `lanes` count.
    void add(__m128i v, std::size_t c, __m128i lanes) {
        const __m128i sel = c + 16 <= columns_.size() ? selection_at(c) : _mm_setzero_si128();
        tally(v, sel, _mm_and_si128(lanes, c % 2 == 0 ? even() : odd()));
    }
    // The same for an even c with every lane counted and `sel` its selection bytes.
    void add_whole(__m128i v, __m128i sel) { tally(v, sel, even()); }
    // add_whole for a line of fewer than 255 blocks, which can never fill a byte counter.
    void add_whole_short(__m128i v, __m128i sel) { count(v, sel, even()); }
    // The selection bytes of columns c to c + 15, for c + 16 <= selection_end().
    __m128i selection_at(std::size_t c) const {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns_.data() + c));
    }
    std::size_t selection_end() const { return columns_.size(); }
    void probe(__m128i v) { p_ = _mm_or_si128(p_, _mm_cmpeq_epi8(v, _mm_set1_epi8('P'))); }
    // Adds the counts to `missing`; returns whether a 'P' was seen.
    bool finish(MissingCounts& missing) {
        take_sums();
        missing.local += local_sum_;
        missing.residual += residual_sum_;
        return _mm_movemask_epi8(p_) != 0;
    }

    static __m128i all_lanes() { return _mm_set1_epi8(-1); }
    // Lanes 0 to n - 1, for n in 0..16.
    static __m128i first_lanes(std::size_t n) {
        alignas(16) static constexpr std::uint8_t kFirst[32] = {
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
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
    static __m128i even() { return _mm_set1_epi16(0x00ff); }  // lanes of an even column
    static __m128i odd() { return _mm_set1_epi16(static_cast<short>(0xff00)); }
    void take_sums() {
        const __m128i zero = _mm_setzero_si128();
        const __m128i l = _mm_sad_epu8(local_, zero);
        const __m128i r = _mm_sad_epu8(residual_, zero);
        local_sum_ += _mm_cvtsi128_si32(l) + _mm_cvtsi128_si32(_mm_srli_si128(l, 8));
        residual_sum_ += _mm_cvtsi128_si32(r) + _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
        local_ = residual_ = zero;
        blocks_ = 0;
    }

    SelectedColumns columns_;
    __m128i local_ = _mm_setzero_si128();
    __m128i residual_ = _mm_setzero_si128();
    __m128i p_ = _mm_setzero_si128();
    unsigned blocks_ = 0;
    std::int64_t local_sum_ = 0;
    std::int64_t residual_sum_ = 0;
};

__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Nearly every line is one genotype row: exactly `counted` columns, then its end. Such a line is
// tallied without a test per block; returns nullptr, counting nothing, when a line end or a 'P'
// inside it calls for the general scan.
const char* scan_row(const char* p, std::size_t counted, SelectedColumns selected,
                     MissingCounts& missing, bool& maybe_identifier) {
    MissingTally tally(selected);
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i stray = _mm_setzero_si128();  // any "\n" or 'P'
    auto block = [&](std::size_t c) {
        const __m128i v = load16(p + c);
        stray = _mm_or_si128(
            stray, _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, _mm_set1_epi8('P'))));
        return v;
    };
    const std::size_t full = counted & ~std::size_t{15};
    // Selection bytes past the last selected column are zero padding.
    const std::size_t with_selection = std::min(full, tally.selection_end());
    std::size_t i = 0;
    for (; i + 16 <= with_selection; i += 16)
        tally.add_whole_short(block(i), tally.selection_at(i));
    for (; i < full; i += 16) tally.add_whole_short(block(i), _mm_setzero_si128());
    if (i < counted) {
        // The last sixteen columns, of which those before i are already counted.
        const std::size_t start = counted - 16;
        tally.add(
            block(start), start,
            _mm_andnot_si128(MissingTally::first_lanes(i - start), MissingTally::all_lanes()));
    }
    if (_mm_movemask_epi8(stray) != 0) return nullptr;
    maybe_identifier = tally.finish(missing);
    return p + counted;
}
#endif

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

// scan_row 32 columns at a time: a genotype row of `limit` columns (32 <= limit < 255 * 16)
// whose line end is at p[limit]. Returns false, counting nothing, when the row holds a line end
// or a 'P'.
QUELMAR_AVX2 bool tally_row_avx2(const char* p, std::size_t limit, SelectedColumns columns,
                                 MissingCounts& missing) {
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
        const __m256i sel =
            start + 32 <= columns.size() ? load(columns.data() + start) : _mm256_setzero_si256();
        tally32(load(p + start), _mm256_and_si256(fresh, parity), sel, all, local, stray);
    }
    if (_mm256_movemask_epi8(stray) != 0) return false;
    const std::int64_t l = byte_sum(local);
    missing.local += l;
    missing.residual += byte_sum(all) - l;
    return true;
}
#endif

}  // namespace

const char* scan_genotype_line_scalar(const char* p, const char* end, std::size_t counted,
                                      SelectedColumns selected, MissingCounts& missing,
                                      bool& maybe_identifier) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    const std::size_t n = std::min(static_cast<std::size_t>(stop - p), counted);
    for (std::size_t c = 0; c < n; c += 2)
        if (p[c] == '?') ++(column_selected(selected, c) ? missing.local : missing.residual);
    maybe_identifier = std::memchr(p, 'P', static_cast<std::size_t>(stop - p)) != nullptr;
    return stop;
}

const char* scan_genotype_line(const char* p, const char* end, std::size_t counted,
                               SelectedColumns selected, MissingCounts& missing,
                               bool& maybe_identifier) {
#if defined(__SSE2__)
    const auto left = static_cast<std::size_t>(end - p);
    if (counted >= 16 && counted < 255 * 16 && left > counted && p[counted] == '\n') {
#if defined(QUELMAR_HAVE_AVX2_PATHS)
        if (counted >= 32 && use_avx2()) {
            if (tally_row_avx2(p, counted, selected, missing)) {
                maybe_identifier = false;
                return p + counted;
            }
        } else
#endif
            if (const char* stop = scan_row(p, counted, selected, missing, maybe_identifier))
            return stop;
    }
    const __m128i newline = _mm_set1_epi8('\n');
    MissingTally tally(selected);
    // First the blocks that surely need no lane masked: inside the counted columns, with more
    // bytes after them, and holding no line end (the first one that does ends this).
    const std::size_t whole = left == 0 ? 0 : std::min(counted, left - 1);
    const std::size_t with_selection = std::min(whole, tally.selection_end() - 16);
    std::size_t i = 0;
    auto whole_blocks = [&](std::size_t stop, bool with_sel) {
        for (; i + 16 <= stop; i += 16) {
            const __m128i v = load16(p + i);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)) != 0) return false;
            tally.add_whole(v, with_sel ? tally.selection_at(i) : _mm_setzero_si128());
            tally.probe(v);
        }
        return true;
    };
    // Past its last selected column (with 16 to spare) the selection is all zeros.
    if (whole_blocks(with_selection, true) && i >= tally.selection_end() - 16)
        whole_blocks(whole, false);
    for (;; i += 16) {
        const char* const q = p + i;
        const auto rest = static_cast<std::size_t>(end - q);
        __m128i v;
        if (rest >= 16) {
            v = load16(q);
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, q, rest);
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const auto nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        const std::size_t here = nl != 0 ? static_cast<std::size_t>(std::countr_zero(nl))
                                         : std::min<std::size_t>(rest, 16);
        const std::size_t countable = i < counted ? std::min(here, counted - i) : 0;
        if (countable == 16)
            tally.add(v, i, MissingTally::all_lanes());
        else if (countable > 0)
            tally.add(v, i, MissingTally::first_lanes(countable));
        tally.probe(v);
        if (nl != 0 || rest <= 16) {
            maybe_identifier = tally.finish(missing);
            return q + here;
        }
    }
#else
    return scan_genotype_line_scalar(p, end, counted, selected, missing, maybe_identifier);
#endif
}

namespace {

// Bit i: the byte at p + i, of 16, may matter to the pairs reader.
unsigned pairs_candidates16(const char* p) {
#if defined(__SSE2__)
    const __m128i v = load16(p);
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(kPairsMarkBelow - 1)), v);
    const __m128i header = _mm_cmpeq_epi8(v, _mm_set1_epi8('I'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, header)));
#else
    unsigned m = 0;
    for (unsigned i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        m |= static_cast<unsigned>(c < kPairsMarkBelow || c == 'I') << i;
    }
    return m;
#endif
}

#if defined(QUELMAR_HAVE_AVX2_PATHS)
// candidates16 for `chunks` chunks of 32 bytes, one mask each.
QUELMAR_AVX2 void mark_pairs_candidates_avx2(const char* p, std::size_t chunks,
                                             std::uint32_t* out) {
    const __m256i below = _mm256_set1_epi8(kPairsMarkBelow - 1);
    const __m256i header = _mm256_set1_epi8('I');
    for (std::size_t k = 0; k < chunks; ++k, p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v);
        out[k] = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(low, _mm256_cmpeq_epi8(v, header))));
    }
}
#endif

}  // namespace

void mark_pairs_candidates(std::string_view lines, std::vector<std::uint32_t>& masks) {
    const char* const p = lines.data();
    const std::size_t whole = lines.size() / 32;
    const std::size_t rest = lines.size() % 32;
    // Every mask is written below; zeroing them all first cost 3 % of quelmarmerge.
    masks.resize(whole + 3);
    masks[whole] = masks[whole + 1] = masks[whole + 2] = 0;
    std::size_t k = 0;
#if defined(QUELMAR_HAVE_AVX2_PATHS)
    if (use_avx2()) {
        mark_pairs_candidates_avx2(p, whole, masks.data());
        k = whole;
    }
#endif
    for (; k < whole; ++k)
        masks[k] = pairs_candidates16(p + 32 * k) | pairs_candidates16(p + 32 * k + 16) << 16;
    if (rest > 0) {
        char tail[32];
        std::memset(tail, 'A', sizeof tail);
        std::memcpy(tail, p + 32 * whole, rest);
        masks[whole] =
            (pairs_candidates16(tail) | pairs_candidates16(tail + 16) << 16) & ((1u << rest) - 1);
    }
}

void mark_pairs_candidates_scalar(std::string_view lines, std::vector<std::uint32_t>& masks) {
    masks.assign(lines.size() / 32 + 3, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto c = static_cast<unsigned char>(lines[i]);
        if (c < kPairsMarkBelow || c == 'I') masks[i / 32] |= std::uint32_t{1} << (i % 32);
    }
}

bool avx2_in_use() { return use_avx2(); }

const char* find_delimiter_scalar(const char* p, const char* end, const bool* is_delimiter,
                                  unsigned char) {
    while (p < end && !is_delimiter[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

void missing_allele_columns_scalar(std::string_view line, std::vector<std::uint32_t>& out) {
    for (std::size_t c = 0; c < line.size(); c += 2)
        if (line[c] == '?') out.push_back(static_cast<std::uint32_t>(c / 2));
}

}  // namespace quelmar

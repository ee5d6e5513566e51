#include "dataset_readers.hpp"

#include "diagnostics.hpp"
#include "patient_table.hpp"
#include "text.hpp"

#include <algorithm>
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
    selected_columns.assign(16, 0);
    if (indices.empty()) return;
    const auto top = static_cast<std::size_t>(indices.back()) + 1;
    if (top > kDenseLimit && top / 64 > indices.size()) return;
    flags.assign(top, 0);
    selected_columns.assign(2 * top + 16, 0);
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

// count_missing, and whether the line holds a 'P' (an identifier line's marker starts with
// it), in one pass over the line.
bool count_missing_and_probe(std::string_view line, const SelectionTable& tabSNP,
                             std::int64_t& nbdml, std::int64_t& nbdmg) {
    const char* const base = line.data();
    std::size_t counted = 0;  // SNP i sits in column 2i; columns from 2 * nbsnps - 1 on hold none
    if (nbsnps > 0) counted = std::min(line.size(), 2 * static_cast<std::size_t>(nbsnps) - 1);
    std::int64_t local = 0;
    std::int64_t residual = 0;
    bool probe = false;
    std::size_t i = 0;
#if defined(__SSE2__)
    const std::vector<std::uint8_t>& columns = tabSNP.selected_columns;
    const bool dense = !tabSNP.flags.empty() || tabSNP.indices.empty();
    if (dense && counted >= 16) {
        // Sixteen columns at a time: a '?' in a selected allele column adds one to a byte of
        // `local`, one in another allele column to a byte of `residual`. A byte counts at
        // most 255 blocks before the sums are taken.
        const __m128i question = _mm_set1_epi8('?');
        const __m128i p_mark = _mm_set1_epi8('P');
        const __m128i even = _mm_set1_epi16(0x00ff);  // allele columns, from an even column
        const __m128i zero = _mm_setzero_si128();
        __m128i acc_local = zero, acc_residual = zero, acc_probe = zero;
        auto selected_at = [&](std::size_t c) {  // the selection bytes of columns c to c + 15
            return c < columns.size() - 16
                       ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns.data() + c))
                       : zero;
        };
        auto add_sums = [&] {
            const __m128i l = _mm_sad_epu8(acc_local, zero);
            const __m128i r = _mm_sad_epu8(acc_residual, zero);
            local += _mm_cvtsi128_si32(l) + _mm_cvtsi128_si32(_mm_srli_si128(l, 8));
            residual += _mm_cvtsi128_si32(r) + _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
            acc_local = acc_residual = zero;
        };
        auto tally = [&](__m128i v, __m128i sel, __m128i alleles) {
            const __m128i missing = _mm_and_si128(_mm_cmpeq_epi8(v, question), alleles);
            acc_local = _mm_sub_epi8(acc_local, _mm_and_si128(missing, sel));
            acc_residual = _mm_sub_epi8(acc_residual, _mm_andnot_si128(sel, missing));
            acc_probe = _mm_or_si128(acc_probe, _mm_cmpeq_epi8(v, p_mark));
        };
        for (unsigned blocks = 0; i + 16 <= counted; i += 16) {
            tally(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), selected_at(i), even);
            if (++blocks == 255) {
                add_sums();
                blocks = 0;
            }
        }
        if (i < counted) {
            // The last sixteen columns, of which those before i are already counted.
            alignas(16) static constexpr std::uint8_t kLast[32] = {
                0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            const std::size_t start = counted - 16;
            const __m128i fresh =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLast + (counted - i)));
            const __m128i alleles =
                _mm_and_si128(fresh, start % 2 == 0 ? even : _mm_slli_si128(even, 1));
            tally(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start)),
                  selected_at(start), alleles);
            i = counted;
        }
        add_sums();
        probe = _mm_movemask_epi8(acc_probe) != 0;
    }
#endif
    for (; i < counted; ++i) {
        if (i % 2 == 0 && base[i] == '?')
            ++(tabSNP.selected(static_cast<std::int64_t>(i / 2)) ? local : residual);
        probe = probe || base[i] == 'P';
    }
    nbdml += local;
    nbdmg += residual;
    return probe || std::memchr(base + i, 'P', line.size() - i) != nullptr;
}

}  // namespace

void count_missing(std::string_view line, const SelectionTable& tabSNP, std::int64_t& nbdml,
                   std::int64_t& nbdmg) {
    count_missing_and_probe(line, tabSNP, nbdml, nbdmg);
}

bool ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp) {
    const double tx_l = static_cast<double>(nbdml) / (static_cast<double>(nbssnp) * 2);
    const double tx_g =
        static_cast<double>(nbdmg) / (static_cast<double>(nbsnps - nbssnp) * 2);
    return ajout_noeud_patient(numero, tx_l, tx_g);
}

ScanSummary lire_fichier_inp(LineReader& in, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added) {
    auto add = [&](std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg) {
        if (ajnp(numero, nbdml, nbdmg, nbssnp) && added) added(numero, nbdml, nbdmg);
    };
    std::string_view line;
    while (in.line_number() < 4 && in.next(line)) {
    }
    ScanSummary summary;
    std::string numero;
    bool open = false;  // an identified individual's block is open
    std::int64_t nbdml = 0;
    std::int64_t nbdmg = 0;
    while (in.next(line)) {
        std::int64_t local = 0;
        std::int64_t residual = 0;
        const bool maybe_id = count_missing_and_probe(line, tabSNP, local, residual);
        if (maybe_id && contains(line, "Patient#")) {
            if (open) add(numero, nbdml, nbdmg);
            std::string_view id;
            open = second_token(line, kIdentifierDelims, id);
            if (open) {
                numero.assign(id);
                prefetch_patient(numero);  // added once the block's lines are counted
                ++summary.blocks;
            } else {
                warn(in.name(), in.line_number(),
                     "identifier line without an identifier; its genotype lines are ignored");
            }
            nbdml = nbdmg = 0;
        } else if (open) {
            nbdml += local;
            nbdmg += residual;
        }
    }
    if (open) add(numero, nbdml, nbdmg);
    return summary;
}

ScanSummary lire_fichier_inp(const std::string& nomf, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added) {
    LineReader in(nomf);
    return lire_fichier_inp(in, tabSNP, nbssnp, added);
}

}  // namespace quelmar

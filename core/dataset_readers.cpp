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
    column_masks.clear();
    if (indices.empty()) return;
    const auto top = static_cast<std::size_t>(indices.back()) + 1;
    if (top > kDenseLimit && top / 64 > indices.size()) return;
    flags.assign(top, 0);
    column_masks.assign((2 * top + 15) / 16, 0);
    for (std::int64_t i : indices) {
        const auto u = static_cast<std::size_t>(i);
        flags[u] = 1;
        column_masks[2 * u / 16] |= static_cast<std::uint16_t>(1u << (2 * u % 16));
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
    unsigned probe = 0;
    std::size_t i = 0;
    if (!tabSNP.flags.empty() || tabSNP.indices.empty()) {
        // Dense (or empty) selection: whole 16-column blocks by mask. i is even, so the even
        // bits of a block are its allele columns.
        const std::size_t masks = tabSNP.column_masks.size();
        for (; i + 16 <= counted; i += 16) {
            const unsigned missing = eq_mask16(base + i, '?') & 0x5555u;
            const unsigned sel = i / 16 < masks ? tabSNP.column_masks[i / 16] : 0u;
            // Both counts at once, the local in the low half (x86-64's baseline has no popcnt).
            std::uint32_t w = (missing & sel) | ((missing & ~sel) << 16);
            w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
            w = (w & 0x0F0F0F0Fu) + ((w >> 4) & 0x0F0F0F0Fu);
            w = (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu);
            local += w & 0xFFFFu;
            residual += w >> 16;
            probe |= eq_mask16(base + i, 'P');
        }
    }
    for (; i < counted; ++i) {
        if (i % 2 == 0 && base[i] == '?')
            ++(tabSNP.selected(static_cast<std::int64_t>(i / 2)) ? local : residual);
        probe |= base[i] == 'P';
    }
    nbdml += local;
    nbdmg += residual;
    return probe != 0 || std::memchr(base + i, 'P', line.size() - i) != nullptr;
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

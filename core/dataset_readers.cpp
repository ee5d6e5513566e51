#include "dataset_readers.hpp"

#include "diagnostics.hpp"
#include "patient_table.hpp"
#include "text.hpp"

#include <algorithm>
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
    if (indices.empty()) return;
    const auto top = static_cast<std::size_t>(indices.back()) + 1;
    if (top > kDenseLimit && top / 64 > indices.size()) return;
    flags.assign(top, 0);
    for (std::int64_t i : indices) flags[static_cast<std::size_t>(i)] = 1;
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

void count_missing(std::string_view line, const SelectionTable& tabSNP, std::int64_t& nbdml,
                   std::int64_t& nbdmg) {
    if (nbsnps <= 0) return;
    // SNP i sits in column 2i: only columns below 2 * nbsnps - 1 carry an allele.
    const std::size_t columns = 2 * static_cast<std::size_t>(nbsnps) - 1;
    const char* const base = line.data();
    const char* const end = base + std::min(line.size(), columns);
    for (const char* p = base; p < end;) {
        const char* q = static_cast<const char*>(std::memchr(p, '?', end - p));
        if (q == nullptr) break;
        const std::size_t col = q - base;
        if (col % 2 == 0) {
            if (tabSNP.selected(static_cast<std::int64_t>(col / 2)))
                ++nbdml;
            else
                ++nbdmg;
        }
        p = q + 1;
    }
}

void ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp) {
    const double tx_l = static_cast<double>(nbdml) / (static_cast<double>(nbssnp) * 2);
    const double tx_g =
        static_cast<double>(nbdmg) / (static_cast<double>(nbsnps - nbssnp) * 2);
    ajout_noeud_patient(numero, tx_l, tx_g);
}

ScanSummary lire_fichier_inp(LineReader& in, const SelectionTable& tabSNP, int nbssnp) {
    std::string_view line;
    while (in.line_number() < 4 && in.next(line)) {
    }
    ScanSummary summary;
    std::string numero;
    bool open = false;  // an identified individual's block is open
    std::int64_t nbdml = 0;
    std::int64_t nbdmg = 0;
    while (in.next(line)) {
        if (contains(line, "Patient#")) {
            if (open) ajnp(numero, nbdml, nbdmg, nbssnp);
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
            count_missing(line, tabSNP, nbdml, nbdmg);
        }
    }
    if (open) ajnp(numero, nbdml, nbdmg, nbssnp);
    return summary;
}

ScanSummary lire_fichier_inp(const std::string& nomf, const SelectionTable& tabSNP, int nbssnp) {
    LineReader in(nomf);
    return lire_fichier_inp(in, tabSNP, nbssnp);
}

}  // namespace quelmar

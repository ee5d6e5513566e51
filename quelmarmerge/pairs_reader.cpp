/*
 * Reads a pairs file block by block and stores each individual's most probable pair. A line
 * containing IND closes the block before it and opens the next; the lines in between compete on
 * probability, and the winner goes to ajout_noeud_patient_r. In mode 0 the haplotypes are first
 * cut down to the selected positions, otherwise they are kept whole.
 */
#include "pairs_reader.hpp"

#include "diagnostics.hpp"
#include "patient_table.hpp"
#include "text.hpp"

#include <algorithm>
#include <vector>

namespace quelmar {

// The result must not share storage with haplo, because out is resized before haplo is read.
void reduce_haplotype(std::string_view haplo, const SelectionTable& tabSNP, std::string& out) {
    const std::vector<std::int64_t>& idx = tabSNP.indices;
    // Indices increase: those past the haplotype's end are a tail, cut off at once.
    std::size_t n = idx.size();
    // With indices 0, 3, 7 and a haplotype of 5 characters, 7 is past the end and the search
    // leaves n = 2.
    if (n > 0 && static_cast<std::uint64_t>(idx.back()) >= haplo.size())
        n = static_cast<std::size_t>(
            std::lower_bound(idx.begin(), idx.end(), static_cast<std::int64_t>(haplo.size())) -
            idx.begin());
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = haplo[static_cast<std::size_t>(idx[k])];
}

void sous_haplo_global(std::string& sshaplo, const SelectionTable& tabSNP) {
    std::string reduced;
    reduce_haplotype(sshaplo, tabSNP, reduced);
    sshaplo.swap(reduced);
}

PairsSummary lire_fichier_pairs(LineReader& in, const SelectionTable& tabSNP, int mode) {
    PairsSummary summary;
    std::string numero;
    std::string sshaplo1;
    std::string sshaplo2;
    double prob_max = 0;
    bool open = false;  // an identified individual's block is open

    // Does nothing until a header with an identifier has been read. A false return from the table
    // counts the block as skipped.
    auto store = [&] {
        if (open && !ajout_noeud_patient_r(numero, sshaplo1, sshaplo2, prob_max, mode))
            ++summary.skipped;
    };

    std::string_view line;
    while (in.next(line)) {
        if (contains(line, "IND")) {
            store();
            std::string_view id;
            open = second_token(line, kIdentifierDelims, id);
            if (open) {
                numero.assign(id);
                ++summary.blocks;
            } else {
                warn(in.name(), in.line_number(),
                     "header without an identifier; its pair lines are ignored");
            }
            // A block without a pair above 0 must not inherit the previous individual's pair.
            prob_max = 0;
            sshaplo1.clear();
            sshaplo2.clear();
            continue;
        }
        if (!open) continue;
        Tokenizer tokens(line, kPairDelims);
        std::string_view h1, h2, p;
        // A line with fewer than three fields is passed over without a warning.
        if (!tokens.next(h1) || !tokens.next(h2) || !tokens.next(p)) continue;
        const double prob_tmp = atof_like(p);
        // Strictly greater, so the first of equal pairs stays and a pair of probability 0 is never
        // taken.
        if (prob_tmp > prob_max) {
            if (mode == 0) {
                reduce_haplotype(h1, tabSNP, sshaplo1);
                reduce_haplotype(h2, tabSNP, sshaplo2);
            } else {
                sshaplo1.assign(h1);
                sshaplo2.assign(h2);
            }
            prob_max = prob_tmp;
        }
    }
    // No header follows the last block, so it is stored here.
    store();
    if (summary.skipped > 0)
        warn(in.name(), 0,
             std::to_string(summary.skipped) +
                 " individual block(s) name individuals absent from the genotype file; "
                 "their pairs are skipped");
    return summary;
}

PairsSummary lire_fichier_pairs(const std::string& fpairs, const SelectionTable& tabSNP, int mode) {
    LineReader in(fpairs);
    return lire_fichier_pairs(in, tabSNP, mode);
}

}  // namespace quelmar

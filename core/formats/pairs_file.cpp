/*
 * Reduces haplotypes to the selected SNPs and reads pairs files in chunks or straight through,
 * both ways ending in the same finish step.
 */
#include "pairs_file.hpp"

#include "pairs_parse.hpp"

#include "thread_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quelmar {

void reduce_haplotype(std::string_view haplotype, const SnpSelection& selection, std::string& out) {
    const std::vector<std::int64_t>& idx = selection.indices();
    // Indices increase: those past the haplotype's end are a tail, cut off at once.
    std::size_t n = idx.size();
    // An index equal to the length is already past the end. With indices 0, 3, 7 and five
    // characters, lower_bound stops at 7, so n becomes 2.
    if (n > 0 && static_cast<std::uint64_t>(idx.back()) >= haplotype.size())
        n = static_cast<std::size_t>(
            std::lower_bound(idx.begin(), idx.end(), static_cast<std::int64_t>(haplotype.size())) -
            idx.begin());
    // `haplotype` must not view `out`'s own characters, which this may cut or move before they are
    // read.
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = haplotype[static_cast<std::size_t>(idx[k])];
}

namespace pairs_detail {

PairsSummary read_pairs_sequentially(LineReader& in, Run run, const SnpSelection& selection,
                                     int snps, PairsSink& sink) {
    PairsChecks checks(in.name());
    IntoSink out{sink, checks};
    std::vector<std::uint32_t> masks;
    const ScanCounts counts =
        scan_pairs(in, run, selection, haplotype_lengths(run, selection, snps), checks, out, masks);
    // Unknown identifiers are counted in `out`, apart from the scan's counts.
    return finish(counts, out.skipped, checks, in.name());
}

}  // namespace pairs_detail

PairsSummary read_pairs(LineReader& in, Run run, const SnpSelection& selection, int snps,
                        PairsSink& sink, bool in_chunks) {
    // With a single thread, a request for chunks is ignored.
    if (in_chunks && thread_count() > 1)
        return pairs_detail::read_pairs_in_chunks(in, run, selection, snps, sink);
    return pairs_detail::read_pairs_sequentially(in, run, selection, snps, sink);
}

}  // namespace quelmar

#include "snp_major.hpp"

#include "diagnostics.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace quelmar {

SnpMajorCounts::SnpMajorCounts(const std::string& file, std::vector<std::string> ids,
                               const SnpSelection& selection, GenotypeSink& sink)
    : ids_(std::move(ids)), selection_(selection), sink_(sink) {
    for (std::size_t s = 0; s < ids_.size(); ++s) {
        const std::string& id = ids_[s];
        // "Patient#" alone opens no individual in the genotype format.
        if (id.empty())
            throw InputError(file, "sample " + std::to_string(s + 1) +
                                       " has an empty identifier, which the genotype format "
                                       "cannot hold");
        if (id.find_first_of("#\t\r\n") == std::string::npos) continue;
        std::string shown;
        for (char c : id) {
            if (c == '\t')
                shown += "\\t";
            else if (c == '\r')
                shown += "\\r";
            else if (c == '\n')
                shown += "\\n";
            else
                shown += c;
        }
        throw InputError(file, "the sample identifier '" + shown +
                                   "' holds '#', a tab, a carriage return or a line feed, "
                                   "which the genotype format cannot hold");
    }
    totals_ = sink_.wants_per_snp() || sink_.wants_alleles();
    if (totals_) mark_kept();
    local_.assign(ids_.size(), 0);
    residual_.assign(ids_.size(), 0);
}

void SnpMajorCounts::mark_kept() {
    // The first sample of each identifier: by hash, then by sample order within a hash.
    std::vector<std::pair<std::size_t, std::uint32_t>> order(ids_.size());
    for (std::size_t s = 0; s < ids_.size(); ++s)
        order[s] = {std::hash<std::string_view>{}(ids_[s]), static_cast<std::uint32_t>(s)};
    std::sort(order.begin(), order.end());
    kept_.assign(ids_.size(), 1);
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && order[j].first == order[i].first) ++j;
        for (std::size_t a = i + 1; a < j; ++a)
            for (std::size_t b = i; b < a; ++b)
                if (kept_[order[b].second] && ids_[order[a].second] == ids_[order[b].second]) {
                    kept_[order[a].second] = 0;
                    break;
                }
        i = j;
    }
    kept_count_ = static_cast<std::int64_t>(std::count(kept_.begin(), kept_.end(), 1));
}

void SnpMajorCounts::add_snp(std::span<const std::uint8_t> missing) {
    std::int64_t* const into = selection_.selected(snp_) ? local_.data() : residual_.data();
    const std::size_t n = std::min(missing.size(), ids_.size());
    for (std::size_t s = 0; s < n; ++s) into[s] += missing[s];
    if (totals_) {
        std::int64_t here = 0;
        for (std::size_t s = 0; s < n; ++s) here += kept_[s] ? missing[s] : 0;
        sink_.snp_totals(static_cast<std::uint32_t>(snp_), here, 2 * kept_count_);
    }
    ++snp_;
}

GenotypeSummary SnpMajorCounts::finish() {
    for (std::size_t s = 0; s < ids_.size(); ++s)
        sink_.individual(ids_[s], 0, MissingCounts{local_[s], residual_[s]});
    GenotypeSummary summary;
    summary.blocks = static_cast<long>(ids_.size());
    return summary;
}

}  // namespace quelmar

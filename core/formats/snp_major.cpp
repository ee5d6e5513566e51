#include "snp_major.hpp"

#include "diagnostics.hpp"

#include <unordered_set>

namespace quelmar {

SnpMajorCounts::SnpMajorCounts(const std::string& file, std::vector<std::string> ids,
                               const SnpSelection& selection, GenotypeSink& sink)
    : ids_(std::move(ids)), selection_(selection), sink_(sink) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(ids_.size());
    kept_.assign(ids_.size(), 0);
    for (std::size_t s = 0; s < ids_.size(); ++s) {
        const std::string& id = ids_[s];
        if (id.find_first_of("#\t\r\n") != std::string::npos) {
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
        if (seen.insert(id).second) {
            kept_[s] = 1;
            ++kept_count_;
        }
    }
    local_.assign(ids_.size(), 0);
    residual_.assign(ids_.size(), 0);
    totals_ = sink_.wants_per_snp() || sink_.wants_alleles();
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

void refuse_selected_copy(const std::string& file) {
    throw InputError(file, "--direct-input from a VCF/BCF/.bed input is not written yet");
}

}  // namespace quelmar

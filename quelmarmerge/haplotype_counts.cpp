#include "haplotype_counts.hpp"

#include "fixed_point.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quelmar {

void HaplotypeCounts::add(std::string_view haplotype, Run run) {
    Count& c = counts_.try_emplace(std::string(haplotype)).first->second;
    ++(run == Run::global ? c.global : c.direct);
    ++total_;
}

void HaplotypeCounts::append_rows(std::string& out) const {
    std::vector<std::pair<const std::string*, const Count*>> rows;
    rows.reserve(counts_.size());
    for (const auto& [haplotype, count] : counts_) rows.emplace_back(&haplotype, &count);
    // The map's order depends on the hash: the rows' order depends only on what was counted.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        const long na = a.second->global + a.second->direct;
        const long nb = b.second->global + b.second->direct;
        return na != nb ? na > nb : *a.first < *b.first;
    });
    for (const auto& [haplotype, count] : rows) {
        const long n = count->global + count->direct;
        out += *haplotype;
        out += '\t';
        out += std::to_string(n);
        out += '\t';
        append_general(out, static_cast<double>(n) / static_cast<double>(total_));
        out += '\t';
        out += std::to_string(count->global);
        out += '\t';
        out += std::to_string(count->direct);
        out += '\n';
    }
}

}  // namespace quelmar

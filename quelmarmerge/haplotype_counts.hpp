// quelmarmerge --haplotype-counts: the sub-haplotypes of the combined file, counted, for the
// haplotype frequencies a study goes on to analyse.
#pragma once

#include "individual_table.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace quelmar {

inline constexpr std::string_view kHaplotypeCountsHeader =
    "haplotype\tcount\tfrequency\tfrom_global\tfrom_direct\n";

class HaplotypeCounts {
public:
    // One haplotype of a written pair, from the run whose pair was written.
    void add(std::string_view haplotype, Run run);
    // The table without its header: one row per distinct haplotype, by count (descending) then
    // haplotype (bytewise), the frequency over every haplotype added, with %.6g.
    void append_rows(std::string& out) const;

private:
    struct Count {
        long global = 0;
        long direct = 0;
    };
    std::unordered_map<std::string, Count> counts_;
    long total_ = 0;
};

}  // namespace quelmar

// quelmarmerge --haplotype-counts: the sub-haplotypes of the combined file, counted, for the
// haplotype frequencies a study goes on to analyse.
#pragma once

#include "combined_output.hpp"
#include "individual_table.hpp"
#include "output_file.hpp"

#include <memory>
#include <string_view>

namespace quelmar {

inline constexpr std::string_view kHaplotypeCountsHeader =
    "haplotype\tcount\tfrequency\tfrom_global\tfrom_direct\n";

// The haplotypes of the pairs that `rule` writes (two per individual), gathered from the table
// in ranges of their bytes by jobs queued on the pool as it is made, ahead of any queued later;
// write() waits for them, counts each range on the pool and writes the table without its
// header, as write_haplotype_counts does. The table must outlive it.
class HaplotypeCounts {
public:
    HaplotypeCounts(const IndividualTable& table, const CombinationRule& rule);
    ~HaplotypeCounts();
    HaplotypeCounts(const HaplotypeCounts&) = delete;
    HaplotypeCounts& operator=(const HaplotypeCounts&) = delete;
    void write(OutputFile& out);

private:
    struct Gathered;
    std::unique_ptr<Gathered> gathered_;
};

// Writes the table without its header: one row per distinct haplotype of the pairs that `rule`
// writes (two per individual), by count (descending) then haplotype (bytewise), the frequency
// over every haplotype counted, with %.6g. Counted and formatted on the pool.
void write_haplotype_counts(OutputFile& out, const IndividualTable& table,
                            const CombinationRule& rule);

}  // namespace quelmar

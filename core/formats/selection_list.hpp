// The SNP selection list: the SNP numbers (1-based) on its first line.
#pragma once

#include "kernels.hpp"
#include "line_reader.hpp"

#include <cstdint>
#include <vector>

namespace quelmar {

// Which SNPs are selected, by 0-based SNP index. Neither a declared SNP count nor one large SNP
// number may cost memory out of proportion to the list: dense flags are kept only while they
// stay small or compact, and otherwise lookups go to the sorted index list.
class SnpSelection {
public:
    static constexpr std::size_t kDenseLimit = std::size_t{1} << 20;

    // `sorted_unique`: the selected indices, increasing, once each.
    void assign(std::vector<std::int64_t> sorted_unique);
    bool selected(std::int64_t i) const;
    // How many SNPs are selected.
    std::int64_t count() const { return static_cast<std::int64_t>(indices_.size()); }
    const std::vector<std::int64_t>& indices() const { return indices_; }
    // Whether columns() describes the selection; else selected() must be asked.
    bool dense() const { return !flags_.empty() || indices_.empty(); }
    // For a dense selection, the selected allele columns of a genotype line (column 2i per SNP).
    SelectedColumns columns() const { return columns_; }

private:
    std::vector<std::uint8_t> flags_;    // flags_[i] for i < flags_.size(); may be empty
    std::vector<std::int64_t> indices_;  // every selected index, increasing
    std::vector<std::uint8_t> columns_ = std::vector<std::uint8_t>(32, 0);
};

// Reads the first line of the list. A number out of 1..snps prints "SNPs %d out of range\n" on
// standard output (as scripts expect) and is skipped; a number listed twice is selected and
// counted once; further non-blank lines are not read. Each kind is warned about once, with its
// count and first occurrence: numbers listed twice, further non-blank lines, and tokens that are
// not plain positive integers (atoi reads "3-5" and "3.5" as 3, "rs1074" as 0).
SnpSelection read_selection(LineReader& in, int snps);

}  // namespace quelmar

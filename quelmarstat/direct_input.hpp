// --direct-input: the genotype file cut down to the selected SNPs, ready for the direct run of
// the inference program.
#pragma once

#include "dataset.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"

#include <string>

namespace quelmar {

// Writes, as the genotype file is read: line 1 unchanged, line 2 the selected count, lines 3 and
// 4 reduced to the selected columns when they hold one token per SNP (optionally after one
// leading non-numeric token) or one character per SNP, otherwise copied unchanged with a
// warning; every identifier line unchanged; every other line reduced to the selected alleles,
// one space between them. The caller writes lines 1 and 2 with start() once the selection is
// known, before the genotype file is read on.
class DirectInputWriter : public GenotypeObserver {
public:
    DirectInputWriter(OutputFile& out, const Dataset& dataset, std::string genotypes_name);

    void start();
    // Reports the free lines copied unchanged of a file that ends before line 4 (else reported
    // after line 4, before the warnings of the lines after it).
    void finish() const {
        if (free_lines_ < 2) copied_.report();
    }
    void line(GenotypeSink::LineKind kind, std::string_view text, bool in_block) override;
    void block_fate(bool) override {}

private:
    void free_line(std::string_view text);

    OutputFile& out_;
    const Dataset& dataset_;
    std::string name_;
    long free_lines_ = 0;
    WarningTally copied_;  // free lines copied unchanged
};

}  // namespace quelmar

// The genotype file cut down to the selected SNPs, for the direct run of the inference program:
// line 1 unchanged, line 2 the selected count, lines 3 and 4 reduced to the selected columns when
// they hold one token per SNP (optionally after one leading non-numeric token) or one character
// per SNP, otherwise copied unchanged with a warning; every identifier line unchanged; every
// other line reduced to the selected alleles, one space between them. Each line is rewritten on
// its own, so the chunks of a file read on several threads are rewritten there.
#pragma once

#include "diagnostics.hpp"
#include "genotype_input.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::genotype_detail {

// After line 4: a line that opens an individual's block; one that holds the marker but no
// identifier; any other line.
enum class LineKind { identifier, marker_only, genotype };

class SelectedCopy {
public:
    SelectedCopy(const DatasetCounts& counts, const SnpSelection& selection, std::string name);

    // Lines 1 and 2.
    void start(std::string& out) const;
    // Line 3 or 4, numbered `line`; notes one it cannot reduce, which it copies unchanged.
    void free_line(std::string_view text, long line, std::string& out);
    // The warning of the lines copied unchanged, once both are through (or the file ended).
    void report_free_lines() const;
    // Any line after line 4; safe on several threads at once.
    void line(LineKind kind, std::string_view text, std::string& out) const;
    // The same, written at `out`, which has room for most_bytes(kind, text): returns the end.
    char* line(LineKind kind, std::string_view text, char* out) const;
    // A line's copy is never longer than the line and its end (the selected SNPs are
    // distinct), nor, for a genotype line, than an allele and a space per selected SNP, "\r"
    // and "\n".
    std::size_t most_bytes(LineKind kind, std::string_view text) const {
        return kind == LineKind::genotype ? std::min(text.size() + 1, most_cut_) : text.size() + 1;
    }

private:
    const DatasetCounts& counts_;
    const SnpSelection& selection_;
    std::string name_;
    WarningTally copied_;
    std::vector<std::uint32_t> columns_;  // of the selected alleles, increasing
    std::size_t whole_from_ = 0;          // a line at least this long holds every one of them
    std::size_t most_cut_ = 0;            // 2 per selected SNP, and 2
};

}  // namespace quelmar::genotype_detail

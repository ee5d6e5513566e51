// quelmarstat's report as one self-contained HTML page: the figures, the method and why, and
// two plots (individuals' rates, per-SNP missing rates). Inline CSS and SVG only: no script,
// no external resource, so the page can be mailed or archived as it is.
#pragma once

#include "report_summary.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar {

// At most this many bars in the per-SNP plot; above it adjacent SNPs share a bar.
inline constexpr std::size_t kMaxSnpBars = 1000;
// At most this many warnings listed on the page; the rest are counted.
inline constexpr std::size_t kMaxWarningsShown = 100;

// The page. Plot elements a reader (or a test) can find:
//   <svg id="rate-plot">: one <rect class="cell" data-count="N"> per non-empty cell, each with
//     its <text class="count">, <path id="default-rule-region"> (the parts of its top and right
//     edges inside the axes; the others are the axes) and <text id="rule-note"> when a part lies
//     beyond them, <line id="global-direct-line">; axis labels <text class="x-tick"> and
//     "y-tick"; <p id="rate-plot-note"> instead when no allele is missing;
//   <svg id="snp-plot">: one <rect class="bar"> (class "bar selected" when it holds a selected
//     SNP) per SNP, or per group of adjacent SNPs when there are more than kMaxSnpBars;
//     <p id="snp-plot-note"> instead when no allele is missing;
//   <svg id="snp-zoom-plot">, above kZoomAboveSnps SNPs: one <rect class="zoom-bar"> ("zoom-bar
//     selected") per selected SNP and neighbour shown, a <line class="gap"> where SNPs are
//     left out.
std::string html_report(const ReportSummary& summary);

// `text` escaped for HTML text and attribute values; bytes that are not well-formed UTF-8 and
// control characters other than tab and newline become U+FFFD.
void append_html_text(std::string& out, std::string_view text);

}  // namespace quelmar

// The two plots of the HTML report, as inline SVG, and the number formats they share with it.
#pragma once

#include "report_summary.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

// What the text report prints for an average: printf's "%.2f%%" of the percentage, so a NaN
// shows as the C library writes it ("-nan%").
std::string percent(double fraction);
// An SVG coordinate: at most two decimals, no trailing zeros, so the page is byte-stable.
std::string num(double v);
// 1234567 as "1,234,567".
std::string grouped(std::int64_t v);

// Above this many SNPs a bar of the per-SNP plot is narrower than 4 pixels, so the selected
// SNPs get a plot of their own.
inline constexpr std::size_t kZoomAboveSnps = 200;
// At most this many slots (bars and gaps) in that plot: bars of 5 pixels at least.
inline constexpr std::size_t kMaxZoomSlots = 150;

// The individuals' local rate against their residual rate, a 2-D histogram with the default
// rule drawn where it falls inside its axes, and its caption; a note instead when no allele is
// missing or no individual has rates.
void append_rate_plot(std::string& out, const RateHistogram& h);
// The per-SNP missing rates, selected SNPs marked, adjacent SNPs grouped above kMaxSnpBars, and
// its caption; a note instead when no allele is missing.
void append_snp_plot(std::string& out, const std::vector<SnpMissing>& snps);
// Above kZoomAboveSnps SNPs, a figure of the selected SNPs and their neighbours, one bar each;
// nothing otherwise.
void append_snp_zoom_plot(std::string& out, const std::vector<SnpMissing>& snps);

}  // namespace quelmar

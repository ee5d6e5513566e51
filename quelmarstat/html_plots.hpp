// The two plots of the HTML report, as inline SVG, and the number formats they share with it.
#pragma once

#include "report_summary.hpp"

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
// A rate axis label: "0", "0.1" ... "1".
std::string fraction_label(double v);

// The individuals' local rate against their residual rate, a 2-D histogram with the default
// rule drawn on it.
void append_rate_plot(std::string& out, const RateHistogram& h);
// The per-SNP missing rates, selected SNPs marked, adjacent SNPs grouped above kMaxSnpBars.
void append_snp_plot(std::string& out, const std::vector<SnpMissing>& snps);

}  // namespace quelmar

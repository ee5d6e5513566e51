// The missing-data report of quelmarstat and its method suggestion.
#pragma once

#include "dataset.hpp"

#include <cstdio>
#include <string_view>

namespace quelmar {

// Averages over the declared individual count, as fractions.
struct MissingDataAverages {
    double complete = 0;  // share of individuals missing no allele
    double local = 0;
    double residual = 0;
    double total = 0;
};

// Walks the table and averages its rates. The divisor is the count the genotype file declares,
// not the records read, as the first version of the tool divided.
MissingDataAverages average_rates(const Dataset& dataset);

// The rule: direct when the local average is below 0.1 and the residual above 0.4; otherwise
// global when the total is at most 0.5; otherwise the combination. A not-a-number average fails
// every test.
enum class Method { direct, global, combination };
inline constexpr double kDirectLocalBelow = 0.1;
inline constexpr double kDirectResidualAbove = 0.4;
inline constexpr double kGlobalTotalAtMost = 0.5;
struct Suggestion {
    Method method;
    bool local_below = false;     // local < kDirectLocalBelow
    bool residual_above = false;  // residual > kDirectResidualAbove
    bool total_at_most = false;   // total <= kGlobalTotalAtMost
};
Suggestion suggest_method(const MissingDataAverages& a);
// "Direct method", "Global method" or "Combination method".
std::string_view method_name(Method m);

// Prints the report: the four averages as percentages, then the suggestion.
void print_report(const MissingDataAverages& a, std::FILE* out = stdout);

}  // namespace quelmar

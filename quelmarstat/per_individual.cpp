#include "per_individual.hpp"

#include <cstdio>

namespace quelmar {

namespace {

void append_g(std::string& out, double v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.6g", v);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

void append_number(std::string& out, std::int64_t v) {
    out += '\t';
    out += std::to_string(v);
}

}  // namespace

void append_individual_row(std::string& out, std::string_view id, const MissingCounts& missing,
                           const MissingRates& rates, std::int64_t selected, std::int64_t snps) {
    out += id;
    append_number(out, missing.local);
    append_number(out, local_alleles(selected));
    out += '\t';
    append_g(out, rates.local);
    append_number(out, missing.residual);
    append_number(out, residual_alleles(selected, snps));
    out += '\t';
    append_g(out, rates.residual);
    out += '\n';
}

}  // namespace quelmar

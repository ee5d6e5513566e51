/*
 * Formats one individual's table row by appending to the caller's buffer, so many rows can gather
 * there before being written.
 */
#include "per_individual.hpp"

#include "fixed_point.hpp"

#include <cstdio>

namespace quelmar {

namespace {

// Writes the separator before the value, so the row ends without a trailing tab.
void append_number(std::string& out, std::int64_t v) {
    out += '\t';
    out += std::to_string(v);
}

}  // namespace

// The column order must match kPerIndividualHeader.
void append_individual_row(std::string& out, std::string_view id, const MissingCounts& missing,
                           const MissingRates& rates, std::int64_t selected, std::int64_t snps) {
    out += id;
    append_number(out, missing.local);
    append_number(out, local_alleles(selected));
    out += '\t';
    append_general(out, rates.local);
    append_number(out, missing.residual);
    append_number(out, residual_alleles(selected, snps));
    out += '\t';
    append_general(out, rates.residual);
    out += '\n';
}

}  // namespace quelmar

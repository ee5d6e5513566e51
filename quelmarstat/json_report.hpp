// quelmarstat's report as a JSON document, for pipelines that read the figures by name.
#pragma once

#include "report_summary.hpp"

#include <string>
#include <string_view>

namespace quelmar {

// One JSON object (RFC 8259), two-space indented, ending with a newline:
//   "inputs" {selection, genotypes}, "counts" {individuals_declared, individuals_read, snps,
//   selected_snps, duplicates_refused}, "averages" {complete, local, residual, total},
//   "suggested_method", "rule" {"local_below_0.1", "residual_above_0.4",
//   "total_at_most_0.5"}, "warnings" [...].
// Averages are fractions written in the shortest form that reads back to the same double, and
// null when NaN or infinite. Bytes of names and warnings that are not well-formed UTF-8 become
// one \ufffd each; control characters are escaped, so the document is always valid.
std::string json_report(const ReportSummary& summary);

// `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quelmar

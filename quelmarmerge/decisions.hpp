// The decisions table of --decisions: per individual, what the combination wrote and why.
#pragma once

#include "combined_output.hpp"
#include "individual_table.hpp"

#include <string>
#include <string_view>

namespace quelmar {

inline constexpr std::string_view kDecisionsHeader =
    "id\trate_local\trate_residual\tprob_global\tprob_direct\twritten\treason\n";

// The test that decided: under the default rule local>0.4, residual>0.6 (or local_not_a_number,
// residual_not_a_number) for an individual left out, local>=residual or local<residual for
// the run chosen; under the cutoff rule global>=cutoff, direct>=cutoff or below_cutoff. A chosen
// run that stored no pair for the individual gives no_pair_global or no_pair_direct: it is
// written with an empty pair.
std::string_view decision_reason(const IndividualRecord& r, const CombinationRule& rule);

// Appends the individual's row; `written` is global, direct or none.
void append_decision_row(std::string& out, const IndividualRecord& r, const CombinationRule& rule);

}  // namespace quelmar

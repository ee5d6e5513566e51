// The combined pairs file: per individual, one pair chosen from the global or the direct run.
#pragma once

#include "file_identity.hpp"
#include "patient_table.hpp"

#include <string>

namespace quelmar {

// Appends the record's two lines under the default rule (missing-data rates) and returns true,
// or appends nothing and returns false when the individual is not written.
bool append_patient_combi(std::string& out, const Patient& e);
// The same under the cutoff rule (pair probabilities against `cutoff`).
bool append_patient_combi_cutoff(std::string& out, const Patient& e, double cutoff);

// What a write produced, for the callers' summaries.
struct CombiSummary {
    long read = 0;
    long global = 0;
    long direct = 0;
};

// Walk the table and write the whole file; throw InputError when it cannot be written.
// No output may land on one of `inputs`.
CombiSummary build_patients_combi(const std::string& nout, const OpenedInputs& inputs = {});
CombiSummary build_patients_combi_cutoff(const std::string& nout, double cutoff,
                                         const OpenedInputs& inputs = {});

}  // namespace quelmar

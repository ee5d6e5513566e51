// The combined pairs file: per individual, one pair chosen from the global or the direct run.
#pragma once

#include "dataset.hpp"
#include "file_identity.hpp"
#include "individual_table.hpp"
#include "output_file.hpp"

#include <optional>
#include <string>

namespace quelmar {

struct VcfOutputOptions;

// Which rule chooses: the missing-data rates (default), or the pairs' probabilities against a
// cutoff (-c).
struct CombinationRule {
    std::optional<double> cutoff;
};

// The run whose pair represents the individual, or nothing when the rule leaves it out.
// Default rule: written when the local rate is at most 0.4 and the residual at most 0.6 (a rate
// that is not a number fails), with the global pair unless the local rate is below the residual.
// Cutoff rule: written when either probability reaches the cutoff, with the global pair when
// that one does. The global run wins ties in both.
std::optional<Run> chosen_run(const IndividualRecord& r, const CombinationRule& rule);

// Appends the record's two lines under the rule and returns true, or appends nothing and
// returns false when the individual is not written.
bool append_combined_record(std::string& out, const IndividualRecord& r,
                            const CombinationRule& rule);

// What a write produced, for the summary of --verbose.
struct CombinedSummary {
    long read = 0;
    long global = 0;
    long direct = 0;
};

// How the combined file is written besides the rule.
struct CombinedOutputOptions {
    bool file_order = false;     // the genotype file's order instead of the table's walk order
    std::string decisions_path;  // empty: no decisions table
    std::string haplotype_counts_path;      // empty: no table of the written haplotypes
    const VcfOutputOptions* vcf = nullptr;  // none: no VCF of the pairs written
    ReplaceGuard guard = ReplaceGuard::pairs_and_genotype_files;  // none under --force
};

// Walks the table and writes the whole file (and the decisions table, in the same order, the
// counts of the haplotypes written and their VCF); no output may land on one of `inputs`. Every
// output is whole before the first is put in place. Throws OutputError when one cannot be
// written, InputError for a pair that the VCF cannot hold.
CombinedSummary write_combined_file(const std::string& path, const Dataset& dataset,
                                    const CombinationRule& rule, const OpenedInputs& inputs = {},
                                    const CombinedOutputOptions& options = {});

}  // namespace quelmar

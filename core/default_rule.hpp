// quelmarmerge's default rule, in one place: which individuals it writes, for the combined
// file, the decisions table and quelmarstat's page, which draws it.
#pragma once

namespace quelmar {

// An individual is written when its local rate is at most kLocalAtMost and its residual rate
// at most kResidualAtMost.
inline constexpr double kLocalAtMost = 0.4;
inline constexpr double kResidualAtMost = 0.6;

// A rate that is not a number fails its limit.
inline bool local_within_default_rule(double local) { return local <= kLocalAtMost; }
inline bool residual_within_default_rule(double residual) { return residual <= kResidualAtMost; }
inline bool written_by_default_rule(double local, double residual) {
    return local_within_default_rule(local) && residual_within_default_rule(residual);
}

}  // namespace quelmar

#include "decisions.hpp"

#include "default_rule.hpp"
#include "fixed_point.hpp"

#include <cmath>

namespace quelmar {

std::string_view decision_reason(const IndividualRecord& r, const CombinationRule& rule) {
    const std::optional<Run> run = chosen_run(r, rule);
    if (run && !(r.best_pairs().of(*run).probability > 0))
        return *run == Run::global ? "no_pair_global" : "no_pair_direct";
    if (rule.cutoff) {
        if (!run) return "below_cutoff";
        return *run == Run::global ? "global>=cutoff" : "direct>=cutoff";
    }
    if (!run) {
        if (std::isnan(r.rates.local)) return "local_not_a_number";
        if (!local_within_default_rule(r.rates.local)) return "local>0.4";
        if (std::isnan(r.rates.residual)) return "residual_not_a_number";
        return "residual>0.6";
    }
    return *run == Run::global ? "local>=residual" : "local<residual";
}

void append_decision_row(std::string& out, const IndividualRecord& r, const CombinationRule& rule) {
    const std::optional<Run> run = chosen_run(r, rule);
    const BestPairs& pairs = r.best_pairs();
    out += r.id.view();
    for (double v :
         {r.rates.local, r.rates.residual, pairs.global.probability, pairs.direct.probability}) {
        out += '\t';
        append_general(out, v);
    }
    out += !run ? "\tnone\t" : *run == Run::global ? "\tglobal\t" : "\tdirect\t";
    out += decision_reason(r, rule);
    out += '\n';
}

}  // namespace quelmar

/*
 * Builds one individual's tab-separated row: rates, probabilities, the run picked by chosen_run
 * and the reason. The reason is derived afterwards from that choice, so its tests must stay in
 * step with chosen_run.
 */
#include "decisions.hpp"

#include "bytes.hpp"
#include "default_rule.hpp"
#include "table_number.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar {

namespace {

std::string_view reason_for(const IndividualRecord& r, const CombinationRule& rule,
                            std::optional<Run> run) {
    // Tested before either rule, and negated so that NaN counts as well: with cutoff 0 and a
    // global probability of 0, global is chosen but the reason is no_pair_global.
    if (run && !(r.best_pairs().of(*run).probability > 0))
        return *run == Run::global ? "no_pair_global" : "no_pair_direct";
    if (rule.cutoff) {
        if (!run) return "below_cutoff";
        return *run == Run::global ? "global>=cutoff" : "direct>=cutoff";
    }
    if (!run) {
        // NaN fails the limit test too, so it is named first. Local precedes residual: 0.5 and 0.7
        // give local>0.4.
        if (std::isnan(r.rates.local)) return "local_not_a_number";
        if (!local_within_default_rule(r.rates.local)) return "local>0.4";
        if (std::isnan(r.rates.residual)) return "residual_not_a_number";
        return "residual>0.6";
    }
    return *run == Run::global ? "local>=residual" : "local<residual";
}

}  // namespace

std::string_view decision_reason(const IndividualRecord& r, const CombinationRule& rule) {
    return reason_for(r, rule, chosen_run(r, rule));
}

void append_decision_row(std::string& out, const IndividualRecord& r, const CombinationRule& rule) {
    const std::optional<Run> run = chosen_run(r, rule);
    const BestPairs& pairs = r.best_pairs();
    // The longest ending, none with residual_not_a_number and the newline, takes 28 of the 32
    // bytes; a longer reason may need more.
    constexpr std::size_t kMostAfterId = 4 * (1 + kGeneralMax) + 32;  // the written and reason
    char room[kMostAfterId];
    char* p = room;
    for (double v :
         {r.rates.local, r.rates.residual, pairs.global.probability, pairs.direct.probability}) {
        *p++ = '\t';
        p = put_general(p, v);
    }
    const std::string_view written = !run                  ? "\tnone\t"
                                     : *run == Run::global ? "\tglobal\t"
                                                           : "\tdirect\t";
    p = put_bytes(p, written);
    p = put_bytes(p, reason_for(r, rule, run));
    *p++ = '\n';
    out += r.id.view();
    out.append(room, p);
}

}  // namespace quelmar

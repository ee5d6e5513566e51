#include "report.hpp"

#include "thread_pool.hpp"

#include <algorithm>
#include <vector>

namespace quelmar {

namespace {

// One record's share of the averages.
struct RateTerms {
    double complete, local, residual, total;
};

// The records met at random in walk order, a piece at a time on the pool: each piece gathers
// its records' terms, and the calling thread adds them up in walk order as before. Small pieces
// keep the ring's memory small: fresh pages cost more to fault in than the pieces to hand over.
constexpr std::size_t kRecordsPerPiece = 4096;

}  // namespace

MissingDataAverages average_rates(const Dataset& dataset) {
    MissingDataAverages a;
    const std::int64_t selected = dataset.selection.count();
    const std::int64_t snps = dataset.counts.snps;
    auto terms_of = [&](const IndividualRecord& r) {
        return RateTerms{r.rates.local == 0 && r.rates.residual == 0 ? 1.0 : 0.0, r.rates.local,
                         r.rates.residual, total_rate(r.rates, selected, snps)};
    };
    // Summed in walk order: the floating-point sums, and so the printed figures, depend on it.
    auto add = [&](const RateTerms& t) {
        if (t.complete != 0) a.complete += 1;
        a.local += t.local;
        a.residual += t.residual;
        a.total += t.total;
    };
    const IndividualTable& table = dataset.individuals;
    if (thread_count() > 1 && table.size() > kRecordsPerPiece) {
        const WalkOrder order = table.walk_order();
        fill_in_order<std::vector<RateTerms>>(
            (order.size() + kRecordsPerPiece - 1) / kRecordsPerPiece,
            [&](std::size_t k, std::vector<RateTerms>& terms) {
                terms.clear();
                const std::size_t begin = k * kRecordsPerPiece;
                table.walk(order, begin, std::min(order.size(), begin + kRecordsPerPiece),
                           [&](const IndividualRecord& r) { terms.push_back(terms_of(r)); });
            },
            [&](const std::vector<RateTerms>& terms) {
                for (const RateTerms& t : terms) add(t);
            });
    } else {
        table.walk([&](const IndividualRecord& r) { add(terms_of(r)); });
    }
    const int declared = dataset.counts.declared_individuals;
    a.complete /= declared;
    a.local /= declared;
    a.residual /= declared;
    a.total /= declared;
    return a;
}

Suggestion suggest_method(const MissingDataAverages& a) {
    const bool local_below = a.local < kDirectLocalBelow;
    const bool residual_above = a.residual > kDirectResidualAbove;
    Suggestion s{Method::combination, local_below, residual_above, a.total <= kGlobalTotalAtMost};
    if (s.local_below && s.residual_above)
        s.method = Method::direct;
    else if (s.total_at_most)
        s.method = Method::global;
    return s;
}

std::string_view method_name(Method m) {
    switch (m) {
        case Method::direct: return "Direct method";
        case Method::global: return "Global method";
        case Method::combination: break;
    }
    return "Combination method";
}

void print_report(const MissingDataAverages& a, std::FILE* out) {
    std::fprintf(out, "Patients with complete information: %.2f%%\n", a.complete * 100);
    std::fprintf(out, "Local Missing Data rate: %.2f%%\n", a.local * 100);
    std::fprintf(out, "Residual Missing Data rate: %.2f%%\n", a.residual * 100);
    std::fprintf(out, "Total Missing Data rate: %.2f%%\n", a.total * 100);
    const std::string_view m = method_name(suggest_method(a).method);
    std::fprintf(out, "\nSuggesting method: %.*s\n", static_cast<int>(m.size()), m.data());
}

}  // namespace quelmar

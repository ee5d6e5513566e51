#include "report.hpp"

#include "thread_pool.hpp"

#include <algorithm>
#include <vector>

namespace quelmar {

namespace {

// One record's share of the averages; it is complete when both rates are 0, and its total rate
// is made from the two where it is added.
struct RateTerms {
    double local, residual;
};

// With threads, the terms are made in walk order on the pool (IndividualTable::in_walk_order),
// and the calling thread adds them up in that order as before.
constexpr std::size_t kRecordsForThreads = 4096;

// The sums of the averages, added up in walk order: the floating-point sums, and so the printed
// figures, depend on it.
struct Sums {
    std::int64_t selected, snps;
    double complete = 0, local = 0, residual = 0, total = 0;

    void add(const RateTerms& t) {
        if (t.local == 0 && t.residual == 0) complete += 1;
        local += t.local;
        residual += t.residual;
        total += total_rate(MissingRates{t.local, t.residual}, selected, snps);
    }
    // The same for many terms, the sums in registers: kept in memory, each would wait at every
    // term for its own store to come back. The complete ones are counted without a branch (half
    // the local rates are 0, at random): a count below 2^53 is the same double as the sum of ones.
    template <class Terms>
    void add_all(const Terms& terms) {
        std::uint64_t c = 0;
        double l = local, r = residual, t = total;
        for (const RateTerms& term : terms) {
            c += static_cast<std::uint64_t>((term.local == 0) & (term.residual == 0));
            l += term.local;
            r += term.residual;
            t += total_rate(MissingRates{term.local, term.residual}, selected, snps);
        }
        complete += static_cast<double>(c);
        local = l;
        residual = r;
        total = t;
    }
};

}  // namespace

MissingDataAverages average_rates(const Dataset& dataset) {
    MissingDataAverages a;
    const std::int64_t selected = dataset.selection.count();
    const std::int64_t snps = dataset.counts.snps;
    auto terms_of = [](const IndividualRecord& r) {
        return RateTerms{r.rates.local, r.rates.residual};
    };
    Sums sums{selected, snps};
    const IndividualTable& table = dataset.individuals;
    if (thread_count() > 1 && table.size() > kRecordsForThreads) {
        sums.add_all(table.in_walk_order<RateTerms>(terms_of));
    } else {
        table.walk([&](const IndividualRecord& r) { sums.add(terms_of(r)); });
    }
    const int declared = dataset.counts.declared_individuals;
    a.complete = sums.complete / declared;
    a.local = sums.local / declared;
    a.residual = sums.residual / declared;
    a.total = sums.total / declared;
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
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(out, "\nSuggesting method: %.*s\n", static_cast<int>(m.size()), m.data());
}

}  // namespace quelmar

#include "report.hpp"

namespace quelmar {

MissingDataAverages average_rates(const Dataset& dataset) {
    MissingDataAverages a;
    const std::int64_t selected = dataset.selection.count();
    const std::int64_t snps = dataset.counts.snps;
    // Summed in walk order: the floating-point sums, and so the printed figures, depend on it.
    dataset.individuals.walk([&](const IndividualRecord& r) {
        if (r.rates.local == 0 && r.rates.residual == 0) a.complete += 1;
        a.local += r.rates.local;
        a.residual += r.rates.residual;
        a.total += total_rate(r.rates, selected, snps);
    });
    const int declared = dataset.counts.declared_individuals;
    a.complete /= declared;
    a.local /= declared;
    a.residual /= declared;
    a.total /= declared;
    return a;
}

Suggestion suggest_method(const MissingDataAverages& a) {
    Suggestion s{Method::combination, a.local<0.1, a.residual> 0.4, a.total <= 0.5};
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

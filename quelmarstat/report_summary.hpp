// What quelmarstat's JSON and HTML reports show: the run's figures, gathered once, so the
// renderers are pure functions of this value.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// Individuals' (local rate, residual rate) counted on a fixed grid, so a report's size and the
// memory it takes do not grow with the individual count.
struct RateHistogram {
    static constexpr int kBins = 50;

    // counts[residual_bin * kBins + local_bin]. Bin 0 holds [0, 1/kBins]; bin k > 0 holds
    // (k/kBins, (k+1)/kBins]. Closed on the right so that the default rule's limits (local <= 0.4,
    // residual <= 0.6) fall on bin edges with every individual the rule writes on their side.
    std::array<std::int64_t, kBins * kBins> counts{};
    // Individuals whose rates are not numbers (an empty selection, or one holding every SNP).
    std::int64_t not_a_number = 0;

    // Finer grids for a page that zooms on low rates: grid g spans [0, 10^-g] in kZoomBins
    // right-closed bins of 10^-g / kZoomBins, so an axis can stop just above the highest rate
    // whatever its decade. Counted on the heap: the report is copied.
    static constexpr int kZoomGrids = 4, kZoomBins = 100;
    std::vector<std::int64_t> zoom =
        std::vector<std::int64_t>(std::size_t(kZoomGrids) * kZoomBins * kZoomBins);
    // The highest local or residual rate among the individuals counted; 0 when none.
    double highest = 0;

    // The bin of a rate on the edges k / per_unit, k = 0..bins; rates beyond go to the
    // nearest end bin.
    static int bin_on(double rate, double per_unit, int bins) {
        if (!(rate > 0)) return 0;
        if (rate >= bins / per_unit) return bins - 1;
        int b = static_cast<int>(std::ceil(rate * per_unit)) - 1;
        // rate * per_unit rounds; the edges compared here are the doubles k / per_unit, which
        // are the same doubles as the decimal limits (0.4, 0.6) that the rule compares against.
        if (b > 0 && rate <= b / per_unit) --b;
        if (b + 1 < bins && rate > (b + 1) / per_unit) ++b;
        return b < 0 ? 0 : b;
    }
    // The bin of a rate; rates outside [0, 1] go to the nearest end bin.
    static int bin(double rate) { return bin_on(rate, kBins, kBins); }
    static double edge(int k) { return static_cast<double>(k) / kBins; }
    // Bins per unit rate of zoom grid g: 100, 1000, ...
    static double zoom_per_unit(int g) {
        double d = kZoomBins;
        for (int i = 0; i < g; ++i) d *= 10;
        return d;
    }

    // Where a rate falls on every grid: found once for a rate that many individuals share.
    struct Bins {
        int coarse;
        std::array<int, kZoomGrids> zoom;
    };
    static Bins bins_of(double rate) {
        Bins b{bin(rate), {}};
        for (int g = 0; g < kZoomGrids; ++g)
            b.zoom[static_cast<std::size_t>(g)] = bin_on(rate, zoom_per_unit(g), kZoomBins);
        return b;
    }
    void add(double local, double residual) {
        if (std::isnan(local) || std::isnan(residual)) {
            ++not_a_number;
            return;
        }
        add(local, bins_of(local), residual, bins_of(residual));
    }
    // The same for rates that are numbers, with their bins; n individuals of these rates.
    void add(double local, const Bins& l, double residual, const Bins& r, std::int64_t n = 1) {
        counts[static_cast<std::size_t>(r.coarse * kBins + l.coarse)] += n;
        for (std::size_t g = 0; g < std::size_t{kZoomGrids}; ++g)
            zoom[(g * kZoomBins + static_cast<std::size_t>(r.zoom[g])) * kZoomBins +
                 static_cast<std::size_t>(l.zoom[g])] += n;
        highest = std::max({highest, std::min(local, 1.0), std::min(residual, 1.0)});
    }
    // Adds what another histogram counted: counts sum, so the parts of a table may be counted
    // apart.
    void add(const RateHistogram& o) {
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += o.counts[i];
        for (std::size_t i = 0; i < zoom.size(); ++i) zoom[i] += o.zoom[i];
        not_a_number += o.not_a_number;
        highest = std::max(highest, o.highest);
    }
    std::int64_t count(int local_bin, int residual_bin) const {
        return counts[static_cast<std::size_t>(residual_bin * kBins + local_bin)];
    }
    std::int64_t zoom_count(int g, int local_bin, int residual_bin) const {
        return zoom[static_cast<std::size_t>((g * kZoomBins + residual_bin) * kZoomBins +
                                             local_bin)];
    }
};

struct SnpMissing {
    std::int64_t missing = 0;  // missing alleles at this SNP over all individuals
    std::int64_t alleles = 0;  // alleles read at this SNP
    bool selected = false;
};

struct ReportSummary {
    std::string selection_path, genotypes_path;  // as given on the command line
    std::int64_t individuals_declared = 0, individuals_read = 0, snps = 0, selected_snps = 0,
                 duplicates_refused = 0;
    double complete = 0, local = 0, residual = 0,
           total = 0;    // averages as fractions; may be NaN or inf
    std::string method;  // "Direct method", "Global method" or "Combination method"
    bool local_below_0_1 = false, residual_above_0_4 = false, total_at_most_0_5 = false;
    std::vector<std::string> warnings;  // the warning lines the run gave, without "quelmarstat: "
    std::vector<SnpMissing> per_snp;    // one per SNP, in file order
    RateHistogram rates;
};

// File names and warnings are bytes as the system gave them, not always UTF-8. Returns the
// length of the well-formed UTF-8 sequence starting at text[i] (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when text[i] does not start one.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - i < n) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace quelmar

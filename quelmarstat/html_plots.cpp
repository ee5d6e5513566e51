/*
 * Builds two charts as SVG text appended to a string the caller owns, and the number formats they
 * print with. The first turns a grid of counts into shaded cells: the largest count sets the shade
 * bounds, and cells and legend look their colours up in them. The second folds the SNPs into a
 * limited number of bars and scales them to an axis top chosen from the highest bar. SVG paints in
 * document order, so the order of the appends decides what covers what.
 */
#include "html_plots.hpp"

#include "html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quelmar {

// An SVG coordinate: at most two decimals, no trailing zeros, so the page is byte-stable.
// What the text report prints for an average: printf's "%.2f%%" of the percentage, so a NaN
// shows as the C library writes it ("-nan%").
std::string percent(double fraction) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f%%", fraction * 100);
    return buf;
}

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    // Trimming cannot eat into the whole part, because two decimals are printed and the loop stops
    // at the point: "100.00" becomes "100." and then "100", while "12.50" becomes "12.5".
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.001 prints as "-0.00" and would be left as "-0" after the
    // trimming.
    if (s == "-0") s = "0";
    return s;
}

// 1234567 as "1,234,567".
std::string grouped(std::int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is still to come: for 1234567 that
        // is before the 2, with six left, and before the 5, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

std::string fraction_label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return v == 0 ? "0" : (v == 1 ? "1" : buf);
}

namespace {

// Light to dark, so the order of the shades survives greyscale printing.
constexpr const char* kShades[] = {"#c6dbef", "#9ecae1", "#6baed6", "#4292c6",
                                   "#2171b5", "#08519c", "#08306b"};
// Has to equal the number of entries in kShades, since shade_of() returns indexes up to
// kShadeCount - 1.
constexpr int kShadeCount = 7;

// Upper bounds of the shading levels for counts 1..max: one level per count when few, else
// roughly geometric steps, so sparse cells stay visible next to a crowded one.
std::vector<std::int64_t> shade_bounds(std::int64_t max) {
    std::vector<std::int64_t> bounds;
    if (max <= 0) return bounds;
    if (max <= kShadeCount) {
        for (std::int64_t i = 1; i <= max; ++i) bounds.push_back(i);
        return bounds;
    }
    // Bound i is max to the power i/7, rounded. For max = 100 the bounds are 2, 4, 7, 14, 27, 52
    // and 100.
    for (int i = 1; i <= kShadeCount; ++i) {
        auto b = static_cast<std::int64_t>(
            std::llround(std::pow(static_cast<double>(max), double(i) / kShadeCount)));
        // Rounding can repeat a bound when max is small, so each is pushed at least one past the
        // bound before it. With max = 8 the third power rounds to 2 again and becomes 3, giving 1,
        // 2, 3, 4, 5, 6 and 8.
        if (!bounds.empty()) b = std::max(b, bounds.back() + 1);
        bounds.push_back(std::min(b, max));
    }
    // Floating-point error in pow() must not leave the largest count outside the last level.
    bounds.back() = max;
    return bounds;
}

std::size_t shade_of(std::int64_t count, const std::vector<std::int64_t>& bounds) {
    std::size_t level = 0;
    while (level + 1 < bounds.size() && count > bounds[level]) ++level;
    // Fewer levels than shades: spread them over the ramp.
    if (bounds.size() <= 1) return kShadeCount - 1;
    // Three levels map to shades 0, 3 and 6, and seven levels map to themselves. The early return
    // above keeps the divisor from being zero and gives a lone level the darkest shade.
    return level * (kShadeCount - 1) / (bounds.size() - 1);
}

std::string range_label(std::int64_t low, std::int64_t high) {
    return low == high ? grouped(low) : grouped(low) + "\u2013" + grouped(high);
}

}  // namespace

void append_rate_plot(std::string& out, const RateHistogram& h) {
    // The cell rectangles below write their width and height as a literal 10, so a new kCell has
    // to be matched there.
    constexpr int kCell = 10, kSide = RateHistogram::kBins * kCell;
    constexpr int kLeft = 70, kTop = 24, kBottom = 62, kLegend = 250;
    constexpr int kWidth = kLeft + kSide + kLegend, kHeight = kTop + kSide + kBottom;
    // Rates from 0 to 1 map onto the square. SVG's y grows downwards, so y_of() subtracts:
    // residual 0 lands on kTop + kSide, the bottom edge, and residual 1 on kTop.
    const auto x_of = [&](double local) { return kLeft + local * kSide; };
    const auto y_of = [&](double residual) { return kTop + kSide - residual * kSide; };

    std::int64_t max = 0, plotted = 0;
    for (const std::int64_t c : h.counts) {
        max = std::max(max, c);
        plotted += c;
    }
    const std::vector<std::int64_t> bounds = shade_bounds(max);

    out += "<svg id=\"rate-plot\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
           std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
           std::to_string(kHeight) +
           "\" role=\"img\" aria-labelledby=\"rate-plot-title\">\n"
           "<title id=\"rate-plot-title\">Individuals by local and residual missing-data "
           "rate</title>\n";
    out += "<rect class=\"plot-area\" x=\"" + std::to_string(kLeft) + "\" y=\"" +
           std::to_string(kTop) + "\" width=\"" + std::to_string(kSide) + "\" height=\"" +
           std::to_string(kSide) + "\" fill=\"#fff\"/>\n";
    // Grid and ticks every 0.1.
    out += "<g class=\"grid\">";
    for (int i = 1; i < 10; ++i) {
        const std::string p = num(x_of(i / 10.0)), q = num(y_of(i / 10.0));
        out += "<line class=\"grid-line\" x1=\"" + p + "\" y1=\"" + std::to_string(kTop) +
               "\" x2=\"" + p + "\" y2=\"" + std::to_string(kTop + kSide) + "\"/>";
        out += "<line class=\"grid-line\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft + kSide) + "\" y2=\"" + q + "\"/>";
    }
    out += "</g>\n<g class=\"cells\">\n";
    for (int r = 0; r < RateHistogram::kBins; ++r) {
        for (int l = 0; l < RateHistogram::kBins; ++l) {
            const std::int64_t c = h.count(l, r);
            // Empty cells are left out, so the grid shows through and shade_of() is not asked
            // about zero, which has no shade of its own.
            if (c == 0) continue;
            // The row is flipped as in y_of(): r = 0 becomes the lowest row, whose top edge lies
            // one cell above the bottom of the plot.
            out += "<rect class=\"cell\" x=\"" + std::to_string(kLeft + l * kCell) + "\" y=\"" +
                   std::to_string(kTop + (RateHistogram::kBins - 1 - r) * kCell) +
                   "\" width=\"10\" height=\"10\" fill=\"" + kShades[shade_of(c, bounds)] +
                   "\" data-count=\"" + std::to_string(c) + "\"><title>local " +
                   num(RateHistogram::edge(l)) + "\u2013" + num(RateHistogram::edge(l + 1)) +
                   ", residual " + num(RateHistogram::edge(r)) + "\u2013" +
                   num(RateHistogram::edge(r + 1)) + ": " + grouped(c) + "</title></rect>\n";
        }
    }
    out += "</g>\n";
    // The default rule of quelmarmerge, drawn twice: a white halo under a black dash reads on
    // both light and dark cells, and in greyscale.
    // The region's left and bottom edges are the axes; its top and right edges are drawn.
    const std::string region =
        "M" + num(x_of(0)) + " " + num(y_of(0.6)) + "H" + num(x_of(0.4)) + "V" + num(y_of(0));
    // The path starts on the left axis at residual 0.6, runs right to local 0.4 and drops to
    // residual 0. It is left open, since the axes close the region.
    out += "<path d=\"" + region + "\" fill=\"none\" stroke=\"#fff\" stroke-width=\"6\"/>\n";
    out += "<path id=\"default-rule-region\" d=\"" + region +
           "\" fill=\"none\" stroke=\"#000\" stroke-width=\"2.5\" stroke-dasharray=\"9 5\"/>\n";
    const std::string x0 = num(x_of(0)), y0 = num(y_of(0)), x1 = num(x_of(1)), y1 = num(y_of(1));
    out += "<line x1=\"" + x0 + "\" y1=\"" + y0 + "\" x2=\"" + x1 + "\" y2=\"" + y1 +
           "\" stroke=\"#fff\" stroke-width=\"5\"/>\n";
    out += "<line id=\"global-direct-line\" x1=\"" + x0 + "\" y1=\"" + y0 + "\" x2=\"" + x1 +
           "\" y2=\"" + y1 +
           "\" stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"2 4\" "
           "stroke-linecap=\"round\"/>\n";
    out += "<text class=\"label\" x=\"" + num(x_of(0) + 6) + "\" y=\"" + num(y_of(0.6) - 8) +
           "\">written by the default rule</text>\n";
    out += "<text class=\"label\" x=\"" + num(x_of(0.4) - 8) + "\" y=\"" + num(y_of(0.02)) +
           "\" text-anchor=\"end\">global pair</text>\n";
    out += "<text class=\"label\" x=\"" + num(x_of(0) + 8) + "\" y=\"" + num(y_of(0.5)) +
           "\">direct pair</text>\n";
    // Both axes use the same scale, so the diagonal climbs at 45 degrees. The rotation is centred
    // on the text's own anchor, which turns the label without moving it, so the two coordinate
    // pairs must stay equal.
    out += "<text class=\"label\" x=\"" + num(x_of(0.78)) + "\" y=\"" + num(y_of(0.78) - 8) +
           "\" text-anchor=\"middle\" transform=\"rotate(-45 " + num(x_of(0.78)) + " " +
           num(y_of(0.78) - 8) + ")\">local = residual</text>\n";
    // The rectangle has no fill attribute and relies on the page's frame class for "fill: none".
    // SVG fills with black by default, which would hide everything drawn in the plot so far.
    out += "<rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
           "\" width=\"" + std::to_string(kSide) + "\" height=\"" + std::to_string(kSide) +
           "\"/>\n";
    // Axes.
    out += "<g class=\"axes\">";
    for (int i = 0; i <= 10; ++i) {
        const double v = i / 10.0;
        const std::string p = num(x_of(v)), q = num(y_of(v));
        const std::string bottom = std::to_string(kTop + kSide);
        out += "<line class=\"tick\" x1=\"" + p + "\" y1=\"" + bottom + "\" x2=\"" + p +
               "\" y2=\"" + std::to_string(kTop + kSide + 6) + "\"/>";
        out += "<text x=\"" + p + "\" y=\"" + std::to_string(kTop + kSide + 21) +
               "\" text-anchor=\"middle\">" + fraction_label(v) + "</text>";
        out += "<line class=\"tick\" x1=\"" + std::to_string(kLeft - 6) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft) + "\" y2=\"" + q + "\"/>";
        out += "<text x=\"" + std::to_string(kLeft - 10) + "\" y=\"" + num(y_of(v) + 4.5) +
               "\" text-anchor=\"end\">" + fraction_label(v) + "</text>\n";
    }
    out += "<text class=\"axis-title\" x=\"" + num(x_of(0.5)) + "\" y=\"" +
           std::to_string(kHeight - 12) +
           "\" text-anchor=\"middle\">local rate (missing share of the selected SNPs' "
           "alleles)</text>\n";
    out += "<text class=\"axis-title\" x=\"18\" y=\"" + num(y_of(0.5)) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + num(y_of(0.5)) +
           ")\">residual rate (missing share of the other SNPs' alleles)</text>\n";
    out += "</g>\n";
    // Legend: the shades, then the rule's marks.
    const int lx = kLeft + kSide + 28;
    // ly is the height at which the next legend entry starts. It moves down after each one, so an
    // entry added here pushes the later ones along.
    int ly = kTop + 6;
    out += "<g id=\"rate-legend\"><text class=\"axis-title\" x=\"" + std::to_string(lx) +
           "\" y=\"" + std::to_string(ly + 10) + "\">individuals per cell</text>\n";
    ly += 24;
    if (bounds.empty()) {
        out += "<text x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly + 12) +
               "\">none plotted</text>\n";
        ly += 24;
    }
    // Each range begins one past the bound before it: bounds 2, 4 and 7 read 1–2, 3–4 and 5–7.
    std::int64_t low = 1;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // The swatch asks shade_of() about the level's upper bound, the same lookup the cells use,
        // so legend and plot agree on the colours.
        out += "<rect class=\"legend-shade\" x=\"" + std::to_string(lx) + "\" y=\"" +
               std::to_string(ly) + "\" width=\"18\" height=\"18\" fill=\"" +
               kShades[shade_of(bounds[i], bounds)] +
               "\" stroke=\"#1d2330\" stroke-width=\"0.5\"/><text x=\"" + std::to_string(lx + 28) +
               "\" y=\"" + std::to_string(ly + 14) + "\">" + range_label(low, bounds[i]) +
               "</text>\n";
        low = bounds[i] + 1;
        ly += 24;
    }
    ly += 14;
    out += "<rect x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly) +
           "\" width=\"18\" height=\"18\" fill=\"none\" stroke=\"#000\" stroke-width=\"2.5\" "
           "stroke-dasharray=\"6 3\"/><text x=\"" +
           std::to_string(lx + 28) + "\" y=\"" + std::to_string(ly + 10) +
           "\">written by the default rule:</text><text x=\"" + std::to_string(lx + 28) +
           "\" y=\"" + std::to_string(ly + 27) +
           "\">local \u2264 0.4, residual \u2264 0.6</text>\n";
    ly += 44;
    out += "<line x1=\"" + std::to_string(lx) + "\" y1=\"" + std::to_string(ly + 9) + "\" x2=\"" +
           std::to_string(lx + 18) + "\" y2=\"" + std::to_string(ly + 9) +
           "\" stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"2 4\" "
           "stroke-linecap=\"round\"/><text x=\"" +
           std::to_string(lx + 28) + "\" y=\"" + std::to_string(ly + 10) +
           "\">local = residual; on or below:</text><text x=\"" + std::to_string(lx + 28) +
           "\" y=\"" + std::to_string(ly + 27) + "\">global pair, above: direct pair</text>\n";
    ly += 52;
    out += "<text x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly) + "\">" +
           grouped(plotted) + " individuals plotted</text>\n";
    if (h.not_a_number > 0)
        out += "<text x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly + 18) + "\">" +
               grouped(h.not_a_number) + " without rates (NaN)</text>\n";
    out += "</g>\n</svg>\n";
}

namespace {

// A tick step of 1, 2 or 5 times a power of ten giving at most `most` ticks over `span`.
std::int64_t tick_step(std::int64_t span, std::int64_t most) {
    // Steps are tried in the order 1, 2, 5, 10, 20, 50 and so on, and the first that fits wins.
    // The quotient counts the multiples of the step up to span: for a span of 1000 and at most 12
    // ticks, 50 gives 20 and fails, 100 gives 10 and is returned.
    for (std::int64_t scale = 1;; scale *= 10)
        for (const std::int64_t m : {1, 2, 5})
            if (span / (m * scale) <= most) return m * scale;
}

struct Bar {
    std::size_t first = 0, last = 0;  // SNP indexes, 0-based, inclusive
    // NaN sets a group without alleles apart from one whose rate is really 0. Both are drawn flat,
    // but only the second gets a percentage in its tooltip.
    double rate = std::nan("");       // highest rate of the group, NaN when no SNP has alleles
    bool selected = false;
    std::int64_t missing = 0, alleles = 0;  // of a one-SNP bar
};

// Cuts the SNPs into runs of `group` and reduces each run to one bar. The group must be at least
// 1, or the loop would not advance. Ten SNPs in groups of 4 give indexes 0–3, 4–7 and a shorter
// 8–9.
std::vector<Bar> snp_bars(const std::vector<SnpMissing>& snps, std::size_t group) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < snps.size(); i += group) {
        Bar b;
        b.first = i;
        b.last = std::min(i + group, snps.size()) - 1;
        for (std::size_t k = b.first; k <= b.last; ++k) {
            const SnpMissing& s = snps[k];
            if (s.selected) b.selected = true;
            if (s.alleles > 0) {
                const double r = static_cast<double>(s.missing) / static_cast<double>(s.alleles);
                // The NaN test lets the first real rate in, since a comparison with NaN is false.
                if (std::isnan(b.rate) || r > b.rate) b.rate = r;
            }
        }
        // Taken from the group's first SNP alone, so the two counts describe the whole bar only
        // when group is 1, the one case in which they are printed.
        b.missing = snps[i].missing;
        b.alleles = snps[i].alleles;
        bars.push_back(b);
    }
    return bars;
}

}  // namespace

// The per-SNP plot and its caption.
void append_snp_plot(std::string& out, const std::vector<SnpMissing>& snps) {
    constexpr int kLeft = 70, kTop = 44, kPlotWidth = 1000, kPlotHeight = 240, kBottom = 62;
    constexpr int kWidth = kLeft + kPlotWidth + 20, kHeight = kTop + kPlotHeight + kBottom;
    const std::size_t n = snps.size();
    // The division rounds up, so the number of bars stays within the cap: if the cap were 500,
    // 1001 SNPs would go in groups of 3 and give 334 bars.
    const std::size_t group = n <= kMaxSnpBars ? 1 : (n + kMaxSnpBars - 1) / kMaxSnpBars;
    const std::vector<Bar> bars = snp_bars(snps, group);

    double highest = 0;
    for (const Bar& b : bars)
        if (!std::isnan(b.rate)) highest = std::max(highest, b.rate);
    // The y axis stops at a round value above the highest bar, so low rates stay readable.
    double top = 1;
    // The list rises, so the first value not below the highest rate is the tightest fit: 0.07
    // gives a top of 0.1 and a bar 168 units high. When nothing is missing the top is 0.01, which
    // keeps y_of() from dividing by zero.
    for (const double t : {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.4, 0.5, 0.6, 0.8, 1.0})
        if (highest <= t) {
            top = t;
            break;
        }
    const auto y_of = [&](double rate) { return kTop + kPlotHeight - rate / top * kPlotHeight; };
    const double slot = bars.empty() ? 0 : double(kPlotWidth) / double(bars.size());
    // Up to 200 bars leave a fifth of each slot as a gap, which at 200 bars is 1 unit out of 5.
    // With more bars the gap would be narrower still, so they touch instead.
    const double width = bars.size() <= 200 ? slot * 0.8 : slot;

    // The hatch pattern is defined inside this SVG, but its id is also used by the legend below
    // and by the page's style rule for selected bars, so all three have to be renamed together.
    out += "<svg id=\"snp-plot\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
           std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
           std::to_string(kHeight) +
           "\" role=\"img\" aria-labelledby=\"snp-plot-title\">\n"
           "<title id=\"snp-plot-title\">Missing-allele rate of each SNP</title>\n"
           "<defs><pattern id=\"hatch-selected\" width=\"6\" height=\"6\" "
           "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
           "<rect width=\"6\" height=\"6\" fill=\"#c2410c\"/>"
           "<rect width=\"2.5\" height=\"6\" fill=\"#4a1804\"/></pattern></defs>\n";
    out += "<g class=\"grid\">";
    for (int i = 1; i <= 4; ++i) {
        const std::string q = num(y_of(top * i / 4));
        out += "<line class=\"grid-line\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft + kPlotWidth) + "\" y2=\"" + q + "\"/>";
    }
    out += "</g>\n<g class=\"bars\">\n";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const double rate = std::isnan(b.rate) ? 0 : b.rate;
        const double y = y_of(rate);
        out += "<rect class=\"bar";
        if (b.selected) out += " selected";
        // Half of the unused slot width goes on each side, which centres the bar where the ticks
        // expect it. The height is measured down to the baseline, because an SVG rectangle grows
        // downwards from its y.
        out += "\" x=\"" + num(kLeft + slot * double(i) + (slot - width) / 2) + "\" y=\"" + num(y) +
               "\" width=\"" + num(width) + "\" height=\"" + num(kTop + kPlotHeight - y) +
               "\" data-first=\"" + std::to_string(b.first + 1) + "\" data-last=\"" +
               std::to_string(b.last + 1) + "\"><title>";
        if (group == 1) {
            out += "SNP " + std::to_string(b.first + 1) + (b.selected ? " (selected): " : ": ");
            out += grouped(b.missing) + " of " + grouped(b.alleles) + " alleles missing";
            if (!std::isnan(b.rate)) out += ", " + percent(b.rate);
        } else {
            out += "SNPs " + std::to_string(b.first + 1) + "\u2013" + std::to_string(b.last + 1) +
                   (b.selected ? " (holds a selected SNP)" : "") + ": highest rate " +
                   (std::isnan(b.rate) ? std::string("none") : percent(b.rate));
        }
        out += "</title></rect>\n";
    }
    out += "</g>\n";
    out += "<rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
           "\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
           std::to_string(kPlotHeight) + "\"/>\n<g class=\"axes\">";
    for (int i = 0; i <= 4; ++i) {
        const double v = top * i / 4;
        const std::string q = num(y_of(v));
        out += "<line class=\"tick\" x1=\"" + std::to_string(kLeft - 6) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft) + "\" y2=\"" + q + "\"/>";
        out += "<text x=\"" + std::to_string(kLeft - 10) + "\" y=\"" + num(y_of(v) + 4.5) +
               "\" text-anchor=\"end\">" + num(v) + "</text>\n";
    }
    // Ticks at SNP numbers; a SNP's centre is where its bar (or its group's) stands.
    if (n > 0) {
        const auto n64 = static_cast<std::int64_t>(n);
        const std::int64_t step = tick_step(n64, n <= 30 ? 30 : 12);
        std::vector<std::int64_t> ticks;
        // Multiples of a larger step would leave the first SNP without a label: for 1000 SNPs the
        // ticks are 1, 100, 200 and so on to 1000.
        if (step > 1) ticks.push_back(1);
        for (std::int64_t s = step; s <= n64; s += step) ticks.push_back(s);
        for (const std::int64_t s : ticks) {
            // SNP numbers count from 1 and bars from 0: in groups of 3, SNP 100 has index 99 and
            // falls in bar 33. The half slot added below moves the tick to the bar's centre.
            const auto bar = static_cast<std::size_t>(s - 1) / group;
            const std::string p = num(kLeft + slot * (double(bar) + 0.5));
            const std::string bottom = std::to_string(kTop + kPlotHeight);
            out += "<line class=\"tick\" x1=\"" + p + "\" y1=\"" + bottom + "\" x2=\"" + p +
                   "\" y2=\"" + std::to_string(kTop + kPlotHeight + 6) + "\"/><text x=\"" + p +
                   "\" y=\"" + std::to_string(kTop + kPlotHeight + 21) +
                   "\" text-anchor=\"middle\">" + grouped(s) + "</text>\n";
        }
    }
    out += "<text class=\"axis-title\" x=\"" + std::to_string(kLeft + kPlotWidth / 2) + "\" y=\"" +
           std::to_string(kHeight - 12) +
           "\" text-anchor=\"middle\">SNP (number in the genotype file)</text>\n";
    out += "<text class=\"axis-title\" x=\"18\" y=\"" + num(kTop + kPlotHeight / 2.0) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + num(kTop + kPlotHeight / 2.0) +
           ")\">missing rate</text>\n</g>\n";
    // Legend above the plot, right-aligned.
    const int lx = kLeft + kPlotWidth - 330;
    // The grey of the second swatch repeats the bar colour of the page's style sheet and has to
    // follow it.
    out += "<g id=\"snp-legend\"><rect x=\"" + std::to_string(lx) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"url(#hatch-selected)\"/><text x=\"" +
           std::to_string(lx + 26) + "\" y=\"26\">" +
           (group == 1 ? "selected SNP" : "group with a selected SNP") + "</text><rect x=\"" +
           std::to_string(lx + 210) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"#a3abb8\"/><text x=\"" +
           std::to_string(lx + 236) + "\" y=\"26\">" + (group == 1 ? "other SNP" : "other group") +
           "</text></g>\n";
    out += "</svg>\n";

    std::size_t selected = 0;
    for (const SnpMissing& s : snps) selected += s.selected;
    out +=
        "<figcaption>Share of each SNP's alleles that are missing, over all individuals "
        "read (" +
        grouped(static_cast<std::int64_t>(n)) + " SNPs, " +
        grouped(static_cast<std::int64_t>(selected)) + " selected).";
    if (group > 1)
        out += " There are more than " + grouped(static_cast<std::int64_t>(kMaxSnpBars)) +
               " SNPs, so each bar stands for " + grouped(static_cast<std::int64_t>(group)) +
               " adjacent SNPs (" + grouped(static_cast<std::int64_t>(bars.size())) +
               " bars; the last may hold fewer) and shows the highest rate among them; a bar "
               "is marked selected when its group holds a selected SNP.";
    out += "</figcaption>\n";
}

}  // namespace quelmar

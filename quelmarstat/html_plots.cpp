/*
 * Builds inline SVG plots of missing-data rates, with captions, and appends them as HTML text to
 * the caller's string. The histogram of individuals first settles a layout (grid, axis end, cell
 * size) by trying whether its count labels fit, then draws from that layout, so the fit test and
 * the drawing must use the same geometry. The SNP plot draws one bar per SNP or per group of
 * neighbours, and the zoom plot draws windows around the selected SNPs using the hatch pattern
 * defined by the SNP plot. Elements are written in painting order, as later SVG elements cover
 * earlier ones.
 */
#include "html_plots.hpp"

#include "default_rule.hpp"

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
    // Large enough for the longest finite double, which "%.2f" writes with 309 digits before the
    // point.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f%%", fraction * 100);
    return buf;
}

// The two fixed decimals guarantee a point in a finite value, so trimming zeros stops there at the
// latest: "100.00" becomes "100." and then "100", not "1". A tiny negative value prints as
// "-0.00", trims to "-0" and is written as "0".
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// 1234567 as "1,234,567".
std::string grouped(std::int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    // A comma goes before a digit when the number of digits still to come is a multiple of three:
    // in "1234567" that is at index 1, with 6 left, and at index 4, with 3 left.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

namespace {

// Light to dark, so the order of the shades survives greyscale printing.
constexpr const char* kShades[] = {"#c6dbef", "#9ecae1", "#6baed6", "#4292c6",
                                   "#2171b5", "#08519c", "#08306b"};
// Must equal the number of entries in kShades, as shade_of() derives its largest index from it.
constexpr int kShadeCount = 7;

// Upper bounds of the shading levels for counts 1..max: one level per count when few, else
// roughly geometric steps, so sparse cells stay visible next to a crowded one.
std::vector<std::int64_t> shade_bounds(std::int64_t max) {
    std::vector<std::int64_t> bounds;
    if (max <= 0) return bounds;
    // Up to seven distinct counts can have a level each: a maximum of 3 gives the bounds 1, 2, 3.
    if (max <= kShadeCount) {
        for (std::int64_t i = 1; i <= max; ++i) bounds.push_back(i);
        return bounds;
    }
    // Bound i is the maximum raised to i/7. A maximum of 100 gives 2, 4, 7, 14, 27, 52, 100.
    for (int i = 1; i <= kShadeCount; ++i) {
        auto b = static_cast<std::int64_t>(
            std::llround(std::pow(static_cast<double>(max), double(i) / kShadeCount)));
        // Small maxima round neighbouring powers to the same number, so a bound is pushed at least
        // one past the one before. For a maximum of 8 the third power rounds to 2 and becomes 3,
        // and the bounds end up as 1, 2, 3, 4, 5, 6, 8.
        if (!bounds.empty()) b = std::max(b, bounds.back() + 1);
        bounds.push_back(std::min(b, max));
    }
    // Pins the last bound to the maximum whatever the rounding of pow() gave, so that the top
    // level covers the most crowded cell.
    bounds.back() = max;
    return bounds;
}

// Finds the first level whose bound is not below the count, then stretches the level over the
// seven shades: three levels take shades 0, 3 and 6. A single level takes the darkest shade, and
// returning early for it also avoids dividing by zero.
std::size_t shade_of(std::int64_t count, const std::vector<std::int64_t>& bounds) {
    std::size_t level = 0;
    while (level + 1 < bounds.size() && count > bounds[level]) ++level;
    // Fewer levels than shades: spread them over the ramp.
    if (bounds.size() <= 1) return kShadeCount - 1;
    return level * (kShadeCount - 1) / (bounds.size() - 1);
}

std::string range_label(std::int64_t low, std::int64_t high) {
    return low == high ? grouped(low) : grouped(low) + "\u2013" + grouped(high);
}

}  // namespace

namespace {

// A decimal from a count of 10^-decimals: (25, 3) is "0.025", (1000, 3) is "1".
std::string decimal(std::int64_t units, int decimals) {
    // Works in integers, so no binary rounding reaches a label. For (25, 3) the scale is 1000, the
    // whole part 0 and the remainder "25", padded to "025". The units must not be negative, as the
    // sign would end up inside the fraction. A zero remainder returns before the trimming loop,
    // which would otherwise strip the string empty.
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    std::string s = std::to_string(units / scale);
    std::string fraction = std::to_string(units % scale);
    if (fraction == "0") return s;
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    return s + "." + fraction;
}

// A generous width of `text` at `size` pixels: DejaVu Sans' advances, the widest of the usual
// sans-serif faces for digits, plus a tenth for a face wider still.
double text_width(const std::string& text, double size) {
    // Sums widths in em and scales them at the end. "1,234" is 4 x 0.64 + 0.32 = 2.88 em, about
    // 34.8 pixels at size 11 with the extra tenth. UTF-8 continuation bytes add nothing, so an en
    // dash counts as one character.
    double em = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            em += 0.64;
        else if (c == ',' || c == '.')
            em += 0.32;
        else if (c == 'M')
            em += 0.87;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)  // one per UTF-8 character
            em += 0.62;
    }
    return em * size * 1.1;
}

// 1234 as "1.2k", 56789 as "57k", 1234567 as "1.2M": a count label that fits a small cell.
std::string compact(std::int64_t v) {
    // The limits sit where rounding would add a digit. From 9,950 the decimal is dropped, so 9,960
    // is "10k" and not "10.0k"; from 999,500 the unit changes, so the label is "1.0M" and not
    // "1000k".
    char buf[32];
    const double d = static_cast<double>(v);
    if (v < 1000)
        return std::to_string(v);
    else if (v < 9950)
        std::snprintf(buf, sizeof buf, "%.1fk", d / 1e3);
    else if (v < 999500)
        std::snprintf(buf, sizeof buf, "%.0fk", d / 1e3);
    else if (v < 9950000)
        std::snprintf(buf, sizeof buf, "%.1fM", d / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.0fM", d / 1e6);
    return buf;
}

// A rectangle in SVG pixels, where y grows downwards: (x0, y0) is the upper left corner and (x1,
// y1) the lower right.
struct Box {
    double x0, y0, x1, y1;
};

// The plot is a square, so both rates share one scale and the line local = residual runs from
// corner to corner. The left and top offsets place that square inside the SVG.
constexpr int kRateSide = 500, kRateLeft = 70, kRateTop = 24;
// Count labels: size, the gap kept to a cell's edges, and the box a label takes around its
// baseline (ascent and descent with a margin).
constexpr double kCountSize = 11, kCountPad = 3, kCountAscent = 11, kCountDescent = 3.5;
// The rule's lines as drawn: half the width of their white halos, plus a pixel.
constexpr double kRegionClear = 4, kDiagonalClear = 3.5;
// Rates on the axes end at one of these, in bins of the zoom grid: round values.
constexpr int kTops[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100};
// The first limits the cells along an axis; the second is the number of cells across the data at
// which rate_layout() stops trying longer axes.
constexpr int kMaxCells = 20, kEnoughCells = 8;
// The rule's limits in bins of zoom grid 0 (0.01 wide), and as the page writes them.
const int kLocalLimit = static_cast<int>(std::lround(kLocalAtMost * 100));
// Rounded because a product such as 0.29 * 100 falls just below 29 in binary and a plain cast
// would give 28.
const int kResidualLimit = static_cast<int>(std::lround(kResidualAtMost * 100));
std::string limit_text(double limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", limit);
    return text;
}
// Built once and used in both the legend and the caption, so the two cannot state different
// limits.
const std::string kLocalAtMostText = "local \u2264 " + limit_text(kLocalAtMost);
const std::string kResidualAtMostText = "residual \u2264 " + limit_text(kResidualAtMost);

// How the histogram is drawn: the zoom grid, the axes' end in its bins, and cells of
// `merge` x `merge` bins.
struct RateLayout {
    // In a finished layout top equals cells * merge, so the cells tile the axes exactly. The grid
    // index grows with fineness: each step makes the bins ten times narrower, which is why
    // decimals() adds the index to 3.
    int grid = 0, top = 100, cells = 10, merge = 10;
    bool compact = false;
    std::vector<std::int64_t> counts;  // cells x cells, [residual * cells + local]

    double side() const { return double(kRateSide) / cells; }
    // A position along an axis, in pixels from the origin, of a rate given in bins.
    double at(double bins) const { return kRateSide * bins / top; }
    // The limits are counted in bins of grid 0, so comparing them with top has a meaning on that
    // grid alone. A limit equal to top counts as shown and is drawn on the frame.
    bool local_limit_shown() const { return grid == 0 && top >= kLocalLimit; }
    bool residual_limit_shown() const { return grid == 0 && top >= kResidualLimit; }
    // Decimals of a tenth of a bin, the unit the labels are printed in.
    int decimals() const { return 3 + grid; }
};

// Adds up blocks of merge x merge bins, finding a bin's cell by integer division: with merge 5,
// bin 12 goes to cell 2. Bins at or beyond cells * merge are not read, so the axis must already
// end above the highest occupied bin. Note the order: zoom_count() takes local before residual,
// while the result is stored by residual row.
std::vector<std::int64_t> merged_counts(const RateHistogram& h, int grid, int cells, int merge) {
    const auto side = static_cast<std::size_t>(cells);
    std::vector<std::int64_t> counts(side * side, 0);
    for (int r = 0; r < cells * merge; ++r)
        for (int l = 0; l < cells * merge; ++l)
            counts[std::size_t(r / merge) * side + std::size_t(l / merge)] +=
                h.zoom_count(grid, l, r);
    return counts;
}

// Tells whether a label's box keeps its distance from the lines that will be drawn for this
// layout. It has to agree with the path and line coordinates in append_rate_plot(), or labels
// would be placed on top of a line.
bool clear_of_lines(const Box& b, const RateLayout& lay) {
    const double left = kRateLeft, bottom = kRateTop + kRateSide;
    // The line local = residual: x + y is constant along it.
    const double c = left + bottom, k = kDiagonalClear * std::sqrt(2.0);
    // The box is clear of the diagonal when it lies wholly on one side: its lower right corner has
    // the largest x + y, its upper left corner the smallest. A distance d across the line changes
    // x + y by d times the square root of 2, hence the factor in k.
    if (!(b.x1 + b.y1 < c - k || b.x0 + b.y0 > c + k)) return false;
    // Widens the box by the clearance and tests it for overlap with a line given as a rectangle of
    // no width or no height.
    const auto crosses = [&](double x0, double y0, double x1, double y1) {
        return b.x0 - kRegionClear < x1 && x0 < b.x1 + kRegionClear && b.y0 - kRegionClear < y1 &&
               y0 < b.y1 + kRegionClear;
    };
    const double lx = left + lay.at(kLocalLimit);
    // When the residual limit lies beyond the axes, the vertical line runs up to the top of the
    // plot, so its upper end is cut to lay.top.
    const double ry = bottom - lay.at(std::min(lay.top, kResidualLimit));
    if (lay.local_limit_shown() && crosses(lx, ry, lx, bottom)) return false;
    if (lay.residual_limit_shown() && crosses(left, ry, lx, ry)) return false;
    return true;
}

// A count with its drawing position. place_label() fills everything but the text colour, which the
// caller sets from the shade of the cell.
struct CountLabel {
    std::string text;
    double x = 0, y = 0;  // baseline, anchored at the end in a cell on the diagonal
    bool end = false, light = false;
    Box box{};
};

// The label of cell (l, r), inside it and clear of the rule's lines, if it fits: centred, or in
// a corner away from the line local = residual in a cell that the line crosses.
bool place_label(const RateLayout& lay, int l, int r, std::int64_t count, CountLabel& label) {
    // The compact flag picks the text, so the same layout can be tested first with full counts and
    // then with shortened ones. On failure the label keeps the last position tried and must not be
    // drawn.
    label.text = lay.compact ? compact(count) : grouped(count);
    const double side = lay.side(), w = text_width(label.text, kCountSize);
    const double h = kCountAscent + kCountDescent;
    const double x0 = kRateLeft + l * side, y1 = kRateTop + kRateSide - r * side;
    // With 20 cells a side is 25 pixels, which leaves 19 between the gaps: "99" needs about 15.5
    // and fits, "100" needs about 23.2 and does not.
    if (w > side - 2 * kCountPad || h > side - 2 * kCountPad) return false;
    const auto at = [&](double x, double baseline, bool end) {
        label.x = x;
        label.y = baseline;
        label.end = end;
        const double left = end ? x - w : x - w / 2;
        label.box = {left, baseline - kCountAscent, left + w, baseline + kCountDescent};
        return clear_of_lines(label.box, lay);
    };
    // The box reaches 11 above the baseline and 3.5 below it, so the baseline goes 3.75 below the
    // middle of the cell to centre the box. A centred label can still fail here when a rule line
    // passes through it.
    if (l != r) return at(x0 + side / 2, y1 - side / 2 + (kCountAscent - kCountDescent) / 2, false);
    // Lower right, else upper left (away from a rule line along the cell's right edge).
    return at(x0 + side - kCountPad, y1 - kCountPad - kCountDescent, true) ||
           at(x0 + kCountPad + w, y1 - side + kCountPad + kCountAscent, true);
}

// Uses the same placement routine as the drawing, with a scratch label, so a layout accepted here
// loses no count when it is drawn. Empty cells have no label and are passed over.
bool labels_fit(const RateLayout& lay) {
    CountLabel label;
    for (int r = 0; r < lay.cells; ++r)
        for (int l = 0; l < lay.cells; ++l) {
            const std::int64_t c = lay.counts[std::size_t(r * lay.cells + l)];
            if (c > 0 && !place_label(lay, l, r, c, label)) return false;
        }
    return true;
}

// The axes end at a round value just above the highest rate, on the finest grid that holds it,
// with as many cells across the data as leave every count readable.
RateLayout rate_layout(const RateHistogram& h) {
    RateLayout lay;
    // Starts at the finest grid and steps back until the grid's range reaches the highest rate.
    // Grid 0 is accepted without a test.
    lay.grid = RateHistogram::kZoomGrids - 1;
    while (lay.grid > 0 &&
           h.highest > RateHistogram::kZoomBins / RateHistogram::zoom_per_unit(lay.grid))
        --lay.grid;
    // The highest occupied bin index on either axis, since both axes end at the same value.
    int highest_bin = 0;
    for (int r = 0; r < RateHistogram::kZoomBins; ++r)
        for (int l = 0; l < RateHistogram::kZoomBins; ++l)
            if (h.zoom_count(lay.grid, l, r) > 0) highest_bin = std::max({highest_bin, l, r});
    // Bin t - 1 ends at t, so the axis end must be greater than the index: a highest bin of 6
    // needs 7 bins and gets the axis end 8.
    const int* first =
        std::find_if(std::begin(kTops), std::end(kTops), [&](int t) { return t > highest_bin; });
    const int least = first == std::end(kTops) ? 100 : *first;

    // The first axis end whose layout has kEnoughCells across the data, else the layout with
    // the most.
    RateLayout best, coarsest;
    int best_score = -1;
    for (const int top : kTops) {
        // Tries axes up to twice the least one. A longer axis leaves part of the plot empty, but
        // it can divide into cells in which the labels fit.
        if (top < least || top > 2 * least) continue;
        for (int cells = std::min(top, kMaxCells); cells >= 1; --cells) {
            const int merge = top / cells;
            // A cell must cover a whole number of bins. Fewer than 4 cells are allowed only when
            // each is a single bin, that is on axes of 1, 2 or 3 bins.
            if (top % cells != 0 || (cells < 4 && cells != top)) continue;
            // Zoom grid 0 holds the rule's limits: they must be cell edges.
            if (lay.grid == 0 && 20 % merge != 0) continue;
            RateLayout c = lay;
            c.top = top;
            c.cells = cells;
            c.merge = merge;
            c.counts = merged_counts(h, c.grid, cells, merge);
            // Overwritten as the cell count falls, so it ends as the layout with the fewest cells
            // on the least axis. It is stored before the label test because it is needed when no
            // layout passes.
            if (top == least) coarsest = c;
            // Full counts are tried first. If one does not fit, compact is now true and the second
            // test measures the shortened texts; a layout that fails both is dropped.
            c.compact = !labels_fit(c);
            if (c.compact && !labels_fit(c)) continue;
            // Cells across the data first, then counts in full.
            const int score = 2 * ((highest_bin + merge) / merge) + (c.compact ? 0 : 1);
            // A strict comparison keeps the earlier layout on a tie, so the shorter axis wins.
            if (score > best_score) {
                best_score = score;
                best = std::move(c);
            }
        }
        // An axis of 3 bins cannot have 8 cells, so the goal is lowered to the axis length. While
        // nothing has been accepted the score is -1 and the search goes on.
        if (best_score >= 2 * std::min(kEnoughCells, best.top)) return best;
    }
    if (best_score >= 0) return best;
    // Even counts in thousands do not fit: the fewest cells, and the labels that fit.
    coarsest.compact = true;
    return coarsest;
}

// Which of the rule's limits fall inside the axes.
enum class RuleShown { kBoth, kLocalOnly, kNone };

// The residual limit alone decides for kBoth, which relies on the local limit not being the
// greater of the two.
RuleShown rule_shown(const RateLayout& lay) {
    if (lay.residual_limit_shown()) return RuleShown::kBoth;
    return lay.local_limit_shown() ? RuleShown::kLocalOnly : RuleShown::kNone;
}

}  // namespace

// Appends the histogram of individuals and its caption, without a figure element around them. When
// there are no plottable rates, or all are zero, it appends a short note and returns, as there
// would be no scale to draw.
void append_rate_plot(std::string& out, const RateHistogram& h) {
    std::int64_t plotted = 0;
    for (const std::int64_t c : h.counts) plotted += c;
    if (plotted == 0 || h.highest == 0) {
        out += "<p class=\"note\" id=\"rate-plot-note\">";
        out += plotted == 0 ? "No individual has rates that are numbers: there is nothing to plot."
                            : "No allele is missing: the " + grouped(plotted) +
                                  " individuals all have a local and a residual rate of 0.";
        if (h.not_a_number > 0 && plotted > 0) {
            out += ' ';
            out += grouped(h.not_a_number);
            out +=
                " individuals have rates that are not numbers (the selection is empty or holds "
                "every SNP).";
        }
        out += "</p>\n";
        return;
    }

    constexpr int kSide = kRateSide, kLeft = kRateLeft, kTop = kRateTop, kBottom = 62;
    constexpr int kLegend = 250;
    // The SVG is 70 + 500 + 250 = 820 pixels wide and 24 + 500 + 62 = 586 high; the legend takes
    // the 250 on the right.
    constexpr int kWidth = kLeft + kSide + kLegend, kHeight = kTop + kSide + kBottom;
    const RateLayout lay = rate_layout(h);
    const auto x_of = [&](double bins) { return kLeft + lay.at(bins); };
    // Subtracts from the bottom edge because SVG's y grows downwards while the residual rate grows
    // upwards.
    const auto y_of = [&](double bins) { return kTop + kSide - lay.at(bins); };
    // Labels in tenths of a bin: exact decimals.
    const auto label_of = [&](std::int64_t bins) { return decimal(bins * 10, lay.decimals()); };

    // The shades follow the merged cells as drawn, not the fine bins. At least one individual is
    // plotted here, so the maximum is at least 1 and bounds is not empty.
    std::int64_t max = 0;
    for (const std::int64_t c : lay.counts) max = std::max(max, c);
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
    // Ticks of 1, 2 or 5 tenths of a bin times a power of ten, at most ten intervals.
    const std::int64_t top_units = std::int64_t(lay.top) * 10;
    std::int64_t step = 1;
    for (std::int64_t scale = 1; step == 1 && scale <= top_units; scale *= 10)
        for (const std::int64_t m : {1, 2, 5})
            if (top_units % (m * scale) == 0 && top_units / (m * scale) <= 10) {
                step = m * scale;
                break;
            }
    out += "<g class=\"grid\">";
    // Leaves out the lines at 0 and at the end of the axis, where the frame is drawn.
    for (std::int64_t v = step; v < top_units; v += step) {
        const std::string p = num(x_of(double(v) / 10)), q = num(y_of(double(v) / 10));
        out += "<line class=\"grid-line\" x1=\"" + p + "\" y1=\"" + std::to_string(kTop) +
               "\" x2=\"" + p + "\" y2=\"" + std::to_string(kTop + kSide) + "\"/>";
        out += "<line class=\"grid-line\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft + kSide) + "\" y2=\"" + q + "\"/>";
    }
    out += "</g>\n<g class=\"cells\">\n";
    const std::string side = num(lay.side());
    std::vector<CountLabel> labels;
    for (int r = 0; r < lay.cells; ++r) {
        for (int l = 0; l < lay.cells; ++l) {
            const std::int64_t c = lay.counts[std::size_t(r * lay.cells + l)];
            // Empty cells get no element, which leaves the white background and the grid lines
            // visible and keeps zero out of the legend.
            if (c == 0) continue;
            const std::size_t shade = shade_of(c, bounds);
            // Row r counts from the bottom, but a rectangle is placed by its upper edge, so y
            // comes from the upper end of the row, (r + 1) * merge.
            out += "<rect class=\"cell\" x=\"" + num(x_of(l * lay.merge)) + "\" y=\"" +
                   num(y_of((r + 1) * lay.merge)) + "\" width=\"" + side + "\" height=\"" + side +
                   "\" fill=\"" + kShades[shade] + "\" data-count=\"" + std::to_string(c) +
                   "\"><title>local " + label_of(l * lay.merge) + "\u2013" +
                   label_of((l + 1) * lay.merge) + ", residual " + label_of(r * lay.merge) +
                   "\u2013" + label_of((r + 1) * lay.merge) + ": " + grouped(c) +
                   "</title></rect>\n";
            CountLabel label;
            // The label is kept for later and not written yet: the rule's lines are painted after
            // the cells, and the counts must come after both.
            if (place_label(lay, l, r, c, label)) {
                // Light text on the darker half of the ramp.
                label.light = shade >= 3;
                labels.push_back(label);
            }
        }
    }
    out += "</g>\n";
    // The default rule of quelmarmerge, where it falls inside the axes, drawn twice: a white
    // halo under a black dash reads on both light and dark cells, and in greyscale.
    const RuleShown shown = rule_shown(lay);
    if (shown != RuleShown::kNone) {
        // The region's left and bottom edges are the axes; its top and right edges are drawn.
        const std::string lx = num(x_of(kLocalLimit));
        // With both limits shown, the path starts on the left axis at the residual limit, goes
        // right to the local limit and then down to the bottom axis. With the local limit alone it
        // is one vertical line over the full height.
        const std::string region = shown == RuleShown::kBoth
                                       ? "M" + num(x_of(0)) + " " + num(y_of(kResidualLimit)) +
                                             "H" + lx + "V" + num(y_of(0))
                                       : "M" + lx + " " + num(y_of(lay.top)) + "V" + num(y_of(0));
        // The halo must be written before the dash to lie under it. Half its width of 6 plus a
        // pixel is kRegionClear, and half the diagonal's halo of 5 plus a pixel is kDiagonalClear,
        // so a change of either width needs the constant changed too.
        out += "<path d=\"" + region + "\" fill=\"none\" stroke=\"#fff\" stroke-width=\"6\"/>\n";
        out += "<path id=\"default-rule-region\" d=\"" + region +
               "\" fill=\"none\" stroke=\"#000\" stroke-width=\"2.5\" stroke-dasharray=\"9 5\"/>\n";
    }
    // Both axes have the same scale and end, so the line of equal rates joins the origin to the
    // opposite corner.
    const std::string x0 = num(x_of(0)), y0 = num(y_of(0)), x1 = num(x_of(lay.top)),
                      y1 = num(y_of(lay.top));
    out += "<line x1=\"" + x0 + "\" y1=\"" + y0 + "\" x2=\"" + x1 + "\" y2=\"" + y1 +
           "\" stroke=\"#fff\" stroke-width=\"5\"/>\n";
    out += "<line id=\"global-direct-line\" x1=\"" + x0 + "\" y1=\"" + y0 + "\" x2=\"" + x1 +
           "\" y2=\"" + y1 +
           "\" stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"2 4\" "
           "stroke-linecap=\"round\"/>\n";
    // The counts, above the lines and clear of them.
    out += "<g class=\"counts\">\n";
    for (const CountLabel& label : labels)
        out += std::string("<text class=\"count") + (label.light ? " light" : "") + "\" x=\"" +
               num(label.x) + "\" y=\"" + num(label.y) + "\" text-anchor=\"" +
               (label.end ? "end" : "middle") + "\">" + label.text + "</text>\n";
    out += "</g>\n";
    out += "<rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
           "\" width=\"" + std::to_string(kSide) + "\" height=\"" + std::to_string(kSide) +
           "\"/>\n";
    // Axes.
    out += "<g class=\"axes\">";
    // Includes both ends, and the step divides top_units, so the last tick falls exactly on the
    // corner of the frame.
    for (std::int64_t v = 0; v <= top_units; v += step) {
        const double bins = double(v) / 10;
        const std::string p = num(x_of(bins)), q = num(y_of(bins));
        const std::string text = decimal(v, lay.decimals());
        const std::string bottom = std::to_string(kTop + kSide);
        out += "<line class=\"tick\" x1=\"" + p + "\" y1=\"" + bottom + "\" x2=\"" + p +
               "\" y2=\"" + std::to_string(kTop + kSide + 6) + "\"/>";
        out += "<text class=\"x-tick\" x=\"" + p + "\" y=\"" + std::to_string(kTop + kSide + 21) +
               "\" text-anchor=\"middle\">" + text + "</text>";
        out += "<line class=\"tick\" x1=\"" + std::to_string(kLeft - 6) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft) + "\" y2=\"" + q + "\"/>";
        // The baseline is 4.5 pixels below the tick, which puts the digits level with it.
        out += "<text class=\"y-tick\" x=\"" + std::to_string(kLeft - 10) + "\" y=\"" +
               num(y_of(bins) + 4.5) + "\" text-anchor=\"end\">" + text + "</text>\n";
    }
    out += "<text class=\"axis-title\" x=\"" + num(kLeft + kSide / 2.0) + "\" y=\"" +
           std::to_string(kHeight - 12) +
           "\" text-anchor=\"middle\">local rate (missing share of the selected SNPs' "
           "alleles)</text>\n";
    const std::string mid = num(kTop + kSide / 2.0);
    out += "<text class=\"axis-title\" x=\"18\" y=\"" + mid +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + mid +
           ")\">residual rate (missing share of the other SNPs' alleles)</text>\n";
    out += "</g>\n";
    // Legend: the shades, then the rule's marks.
    const int lx = kLeft + kSide + 28;
    // A running position: each block of the legend moves ly down by its own height, so a line
    // added to a block must be matched in the step after it.
    int ly = kTop + 6;
    out += "<g id=\"rate-legend\"><text class=\"axis-title\" x=\"" + std::to_string(lx) +
           "\" y=\"" + std::to_string(ly + 10) + "\">individuals per cell</text>\n";
    ly += 24;
    // Ranges start at 1 as empty cells are not drawn, and each begins one past the previous bound:
    // bounds 2, 4, 7 are labelled 1–2, 3–4 and 5–7. The colour comes from the same shade_of() as
    // the cells, which keeps the legend in step with them.
    std::int64_t low = 1;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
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
    // The sample outline is left out when no rule line is in the plot, while the text with the
    // limits stays.
    if (shown != RuleShown::kNone)
        out += "<rect x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly) +
               "\" width=\"18\" height=\"18\" fill=\"none\" stroke=\"#000\" "
               "stroke-width=\"2.5\" stroke-dasharray=\"6 3\"/>";
    out += "<text x=\"" + std::to_string(lx + 28) + "\" y=\"" + std::to_string(ly + 10) +
           "\">written by the default rule:</text><text x=\"" + std::to_string(lx + 28) +
           "\" y=\"" + std::to_string(ly + 27) + "\">" + kLocalAtMostText + ", " +
           kResidualAtMostText + "</text>";
    // The extra note sits on a third text line, so what follows is moved down by 17 more pixels.
    if (shown != RuleShown::kBoth) {
        out += "<text id=\"rule-note\" x=\"" + std::to_string(lx + 28) + "\" y=\"" +
               std::to_string(ly + 44) + "\">" +
               (shown == RuleShown::kNone ? std::string("both beyond these axes")
                                          : limit_text(kResidualAtMost) + " beyond these axes") +
               "</text>";
        ly += 17;
    }
    out += "\n";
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

    out +=
        "<figcaption>Each cell counts the individuals whose local rate (missing share of the "
        "alleles at the selected SNPs) and residual rate (at the other SNPs) fall in it; "
        "cells are " +
        label_of(lay.merge) + " wide and include their upper edges";
    if (lay.compact) out += "; counts from 1,000 are shown in thousands (k) or millions (M)";
    out += '.';
    // Each case describes the lines that were drawn for the same value of shown and ends in a
    // colon, because the sentence appended after the switch completes it.
    switch (shown) {
        case RuleShown::kBoth:
            out += " Inside the dashed outline (" + kLocalAtMostText + " and " +
                   kResidualAtMostText + ") quelmarmerge's default rule writes an individual: ";
            break;
        case RuleShown::kLocalOnly:
            out += " Left of the dashed line (" + kLocalAtMostText +
                   ") quelmarmerge's default rule writes an individual, as every rate here is "
                   "within its other limit (" +
                   kResidualAtMostText + ", beyond these axes): ";
            break;
        case RuleShown::kNone:
            out +=
                " The default rule's limits (" + kLocalAtMostText + " and " + kResidualAtMostText +
                ") lie beyond these axes, so quelmarmerge's default rule writes every individual "
                "plotted: ";
            break;
    }
    out +=
        "with its global pair on or below the dotted line (local \u2265 residual), with its "
        "direct pair above it.";
    if (h.not_a_number > 0) {
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on " " + string + "...".
        out += ' ';
        out += grouped(h.not_a_number);
        out +=
            " individuals have rates that are not numbers (the selection is empty or holds "
            "every SNP) and are not plotted.";
    }
    out += "</figcaption>\n";
}

namespace {

// A tick step of 1, 2 or 5 times a power of ten giving at most `most` ticks over `span`.
std::int64_t tick_step(std::int64_t span, std::int64_t most) {
    // The candidates rise as 1, 2, 5, 10, 20, 50 and so on, and the first that is coarse enough is
    // returned. For a span of 1,000 and at most 12 ticks, 50 would give 20, so the step is 100.
    // The loop ends for any `most` of zero or more, since the quotient falls to 0.
    for (std::int64_t scale = 1;; scale *= 10)
        for (const std::int64_t m : {1, 2, 5})
            if (span / (m * scale) <= most) return m * scale;
}

// A rate axis from 0 to a round value at or just above the highest rate, in round steps;
// values in 10^-12, so that the labels print exactly.
struct RateAxis {
    // A rate of 1 is 10^12 units, well within 64 bits. Steps are added as integers, so ticks do
    // not drift and the last one meets the top exactly.
    static constexpr int kDecimals = 12;
    std::int64_t top = 0, step = 0;
    static double rate(std::int64_t v) { return double(v) / 1e12; }
    double top_rate() const { return rate(top); }
};

RateAxis rate_axis(double highest) {
    // Must be filled in ascending order, as the first axis that reaches the highest rate is
    // returned.
    std::vector<RateAxis> axes;
    // Below 1 %: 1, 2 and 5 times a power of ten, from 10^-9.
    for (std::int64_t unit = 1000; unit < 10000000000; unit *= 10)
        axes.insert(axes.end(), {{unit, unit / 5}, {2 * unit, unit / 2}, {5 * unit, unit}});
    // From 1 % upwards the ends are listed one by one, with 25, 40, 60 and 80 % added so that less
    // height is wasted than with 1, 2 and 5 alone. Every step divides its end.
    const std::int64_t c = 10000000000;  // 1 %
    axes.insert(axes.end(), {{c, c / 5},
                             {2 * c, c / 2},
                             {5 * c, c},
                             {10 * c, 2 * c},
                             {20 * c, 5 * c},
                             {25 * c, 5 * c},
                             {40 * c, 10 * c},
                             {50 * c, 10 * c},
                             {60 * c, 10 * c},
                             {80 * c, 20 * c},
                             {100 * c, 20 * c}});
    // Nothing missing: the old least axis, 0 to 0.01, rather than one too fine to read.
    if (!(highest > 0)) return {c, c / 5};
    // A highest rate of 0.13 passes over the end at 0.1 and takes 0.2, with ticks every 0.05. The
    // last axis, ending at 1, serves anything greater.
    for (const RateAxis& a : axes)
        if (highest <= a.top_rate()) return a;
    return axes.back();
}

// The y axis's ticks and their labels, left of the plot.
template <typename YOf>
void append_rate_ticks(std::string& out, const RateAxis& axis, const YOf& y_of, int left) {
    // The position comes from the caller's y_of, so plots of different heights can share this
    // function; the label is made from the integer and is exact.
    for (std::int64_t v = 0; v <= axis.top; v += axis.step) {
        const double y = y_of(RateAxis::rate(v));
        const std::string q = num(y);
        out += "<line class=\"tick\" x1=\"" + std::to_string(left - 6) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(left) + "\" y2=\"" + q + "\"/>";
        out += "<text class=\"y-tick\" x=\"" + std::to_string(left - 10) + "\" y=\"" +
               num(y + 4.5) + "\" text-anchor=\"end\">" + decimal(v, RateAxis::kDecimals) +
               "</text>\n";
    }
}

// What one bar shows: a single SNP, or a group of neighbouring SNPs reduced to its highest rate.
struct Bar {
    std::size_t first = 0, last = 0;  // SNP indexes, 0-based, inclusive
    double rate = std::nan("");       // highest rate of the group, NaN when no SNP has alleles
    bool selected = false;
    std::int64_t missing = 0, alleles = 0;  // of a one-SNP bar
};

std::vector<Bar> snp_bars(const std::vector<SnpMissing>& snps, std::size_t group) {
    std::vector<Bar> bars;
    // The group size must be at least 1, or the loop would not advance. Seven SNPs in groups of 3
    // give the index ranges 0–2, 3–5 and 6–6.
    for (std::size_t i = 0; i < snps.size(); i += group) {
        Bar b;
        b.first = i;
        b.last = std::min(i + group, snps.size()) - 1;
        for (std::size_t k = b.first; k <= b.last; ++k) {
            const SnpMissing& s = snps[k];
            if (s.selected) b.selected = true;
            if (s.alleles > 0) {
                const double r = static_cast<double>(s.missing) / static_cast<double>(s.alleles);
                // The NaN test is needed for the first rate of a group, because a comparison with
                // NaN is false and the rate would never be taken over.
                if (std::isnan(b.rate) || r > b.rate) b.rate = r;
            }
        }
        // Copied from the first SNP alone, so these two values have a meaning only when the group
        // size is 1, the case in which the bar's title prints them.
        b.missing = snps[i].missing;
        b.alleles = snps[i].alleles;
        bars.push_back(b);
    }
    return bars;
}

}  // namespace

// The per-SNP plot and its caption.
void append_snp_plot(std::string& out, const std::vector<SnpMissing>& snps) {
    std::size_t selected = 0;
    bool any_missing = false;
    for (const SnpMissing& s : snps) {
        selected += s.selected;
        any_missing = any_missing || s.missing > 0;
    }
    // An empty list does not take this exit but goes on to an empty plot, which is why the code
    // below guards its divisions and ticks against zero bars.
    if (!snps.empty() && !any_missing) {
        out += "<p class=\"note\" id=\"snp-plot-note\">No allele is missing at any of the " +
               grouped(static_cast<std::int64_t>(snps.size())) + " SNPs (" +
               grouped(static_cast<std::int64_t>(selected)) + " selected).</p>\n";
        return;
    }
    constexpr int kLeft = 70, kTop = 44, kPlotWidth = 1000, kPlotHeight = 240, kBottom = 62;
    constexpr int kWidth = kLeft + kPlotWidth + 20, kHeight = kTop + kPlotHeight + kBottom;
    const std::size_t n = snps.size();
    // Rounds up so that the number of bars stays within the limit: with a limit of 1,000, 2,500
    // SNPs would be put in groups of 3, making 834 bars.
    const std::size_t group = n <= kMaxSnpBars ? 1 : (n + kMaxSnpBars - 1) / kMaxSnpBars;
    const std::vector<Bar> bars = snp_bars(snps, group);

    double highest = 0;
    for (const Bar& b : bars)
        if (!std::isnan(b.rate)) highest = std::max(highest, b.rate);
    const RateAxis axis = rate_axis(highest);
    const double top = axis.top_rate();
    // The axis end is above zero even when no rate is, so this division is always defined.
    const auto y_of = [&](double rate) { return kTop + kPlotHeight - rate / top * kPlotHeight; };
    const double slot = bars.empty() ? 0 : double(kPlotWidth) / double(bars.size());
    // Up to 200 bars leave a fifth of the slot as a gap; beyond that the bars touch, as the gaps
    // would take width from bars already narrow.
    const double width = bars.size() <= 200 ? slot * 0.8 : slot;

    // The hatch-selected pattern defined here is also used by append_snp_zoom_plot(), which refers
    // to it by id and does not define it again. Both plots must therefore be on the same page.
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
    for (std::int64_t v = axis.step; v <= axis.top; v += axis.step) {
        const std::string q = num(y_of(RateAxis::rate(v)));
        out += "<line class=\"grid-line\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft + kPlotWidth) + "\" y2=\"" + q + "\"/>";
    }
    out += "</g>\n<g class=\"bars\">\n";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        // A bar without any alleles is drawn with height 0, so it still has an element and a
        // title, and the title says that there is no rate.
        const double rate = std::isnan(b.rate) ? 0 : b.rate;
        const double y = y_of(rate);
        out += "<rect class=\"bar";
        if (b.selected) out += " selected";
        // Half of the unused slot width goes to each side, so the bar's centre is the slot's
        // centre, where the ticks are placed too. The SNP numbers in the attributes count from 1.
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
    append_rate_ticks(out, axis, y_of, kLeft);
    // Ticks at SNP numbers; a SNP's centre is where its bar (or its group's) stands.
    if (n > 0) {
        const auto n64 = static_cast<std::int64_t>(n);
        // Up to 30 SNPs are numbered one by one, as a step of 1 then meets the limit; longer lists
        // get at most 12 round numbers.
        const std::int64_t step = tick_step(n64, n <= 30 ? 30 : 12);
        std::vector<std::int64_t> ticks;
        // Multiples of a step above 1 miss the first SNP, so it is added by hand.
        if (step > 1) ticks.push_back(1);
        for (std::int64_t s = step; s <= n64; s += step) ticks.push_back(s);
        for (const std::int64_t s : ticks) {
            // Turns a SNP number into the bar that holds it: in groups of 3, SNP 10 has index 9
            // and stands in bar 3, which covers SNPs 10 to 12.
            const auto bar = static_cast<std::size_t>(s - 1) / group;
            const std::string p = num(kLeft + slot * (double(bar) + 0.5));
            const std::string bottom = std::to_string(kTop + kPlotHeight);
            out += "<line class=\"tick\" x1=\"" + p + "\" y1=\"" + bottom + "\" x2=\"" + p +
                   "\" y2=\"" + std::to_string(kTop + kPlotHeight + 6) +
                   "\"/><text class=\"x-tick\" x=\"" + p + "\" y=\"" +
                   std::to_string(kTop + kPlotHeight + 21) + "\" text-anchor=\"middle\">" +
                   grouped(s) + "</text>\n";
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
    out += "<g id=\"snp-legend\"><rect x=\"" + std::to_string(lx) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"url(#hatch-selected)\"/><text x=\"" +
           std::to_string(lx + 26) + "\" y=\"26\">" +
           (group == 1 ? "selected SNP" : "group with a selected SNP") + "</text><rect x=\"" +
           std::to_string(lx + 210) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"#a3abb8\"/><text x=\"" +
           std::to_string(lx + 236) + "\" y=\"26\">" + (group == 1 ? "other SNP" : "other group") +
           "</text></g>\n";
    out += "</svg>\n";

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

namespace {

// A run of neighbouring SNPs that the zoom plot shows without a break.
struct Window {
    std::size_t first = 0, last = 0;  // SNP indexes, inclusive
};

// Windows of `around` SNPs on each side of each chosen SNP, merged where they meet.
std::vector<Window> zoom_windows(const std::vector<std::size_t>& chosen, std::size_t around,
                                 std::size_t n) {
    std::vector<Window> windows;
    for (const std::size_t i : chosen) {
        // The test before the subtraction keeps an unsigned index near the start from wrapping
        // round, and the minimum keeps the window inside the list, which must not be empty.
        const Window w{i > around ? i - around : 0, std::min(i + around, n - 1)};
        // Windows that touch are merged too, as a gap between them would hide nothing. With 2
        // neighbours, indexes 10 and 15 give 8–12 and 13–17, merged into 8–17; 10 and 16 leave
        // index 13 between two windows. This relies on the chosen indexes being in ascending
        // order.
        if (!windows.empty() && w.first <= windows.back().last + 1)
            windows.back().last = std::max(windows.back().last, w.last);
        else
            windows.push_back(w);
    }
    return windows;
}

// Bars, and one slot for each gap between windows.
std::size_t zoom_slots(const std::vector<Window>& windows) {
    // Two windows of 5 SNPs take 5 + 5 bars and one gap, 11 slots in all.
    std::size_t slots = windows.empty() ? 0 : windows.size() - 1;
    for (const Window& w : windows) slots += w.last - w.first + 1;
    return slots;
}

}  // namespace

// Appends a second, closer plot of the selected SNPs, or nothing when the list is short, nothing
// is selected or nothing is missing. In that last case append_snp_plot() writes a note without the
// hatch pattern this plot needs, so both must keep the same test.
void append_snp_zoom_plot(std::string& out, const std::vector<SnpMissing>& snps) {
    const std::size_t n = snps.size();
    std::vector<std::size_t> chosen;
    bool any_missing = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (snps[i].selected) chosen.push_back(i);
        any_missing = any_missing || snps[i].missing > 0;
    }
    if (n <= kZoomAboveSnps || chosen.empty() || !any_missing) return;
    // Kept for the caption, because chosen may be shortened below.
    const std::size_t all_selected = chosen.size();

    // As many neighbours as fit; when even the selected SNPs alone do not, the first of them.
    std::size_t around = 0;
    std::vector<Window> windows;
    // Goes from wide to narrow and stops at the first width that fits, so `around` and `windows`
    // belong together after the loop. If none fits, they are those of the last try, without
    // neighbours.
    for (const std::size_t a : {10u, 5u, 3u, 2u, 1u, 0u}) {
        around = a;
        windows = zoom_windows(chosen, a, n);
        if (zoom_slots(windows) <= kMaxZoomSlots) break;
    }
    if (zoom_slots(windows) > kMaxZoomSlots) {
        std::size_t slots = 0, kept = 0;
        for (; kept < chosen.size(); ++kept) {
            // A SNP next to the one before costs one slot; otherwise it also needs a gap, so it
            // costs two. Indexes 4, 5 and 9 cost 1 + 1 + 2 = 4, the same as zoom_slots() counts
            // for the windows 4–5 and 9–9.
            const std::size_t more = kept > 0 && chosen[kept] > chosen[kept - 1] + 1 ? 2 : 1;
            if (slots + more > kMaxZoomSlots) break;
            slots += more;
        }
        chosen.resize(kept);
        windows = zoom_windows(chosen, 0, n);
    }

    // Ties a SNP to its place on the x axis; the two numbers drift apart because gaps take slots
    // as well.
    struct ZoomBar {
        std::size_t snp = 0, slot = 0;
    };
    std::vector<ZoomBar> bars;
    std::vector<std::size_t> gaps;  // slots
    double highest = 0;
    std::size_t slot = 0;
    for (const Window& w : windows) {
        // A gap takes the slot in front of each window but the first. After the loops slot is the
        // total number of slots, which sets the slot width below.
        if (!bars.empty()) gaps.push_back(slot++);
        for (std::size_t i = w.first; i <= w.last; ++i) {
            bars.push_back({i, slot++});
            if (snps[i].alleles > 0)
                highest = std::max(highest, static_cast<double>(snps[i].missing) /
                                                static_cast<double>(snps[i].alleles));
        }
    }

    constexpr int kLeft = 70, kTop = 44, kPlotWidth = 1000, kPlotHeight = 200, kBottom = 62;
    constexpr int kWidth = kLeft + kPlotWidth + 20, kHeight = kTop + kPlotHeight + kBottom;
    const RateAxis axis = rate_axis(highest);
    const double top = axis.top_rate();
    const auto y_of = [&](double rate) { return kTop + kPlotHeight - rate / top * kPlotHeight; };
    const double width_of_slot = double(kPlotWidth) / double(slot), width = width_of_slot * 0.8;
    const auto centre = [&](std::size_t s) { return kLeft + width_of_slot * (double(s) + 0.5); };
    const int bottom = kTop + kPlotHeight;

    // Opens and later closes its own figure element, unlike the other two plots, which leave that
    // to the caller.
    out += "<figure style=\"margin-top:16px\">\n<svg id=\"snp-zoom-plot\" width=\"" +
           std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " +
           std::to_string(kWidth) + " " + std::to_string(kHeight) +
           "\" role=\"img\" aria-labelledby=\"snp-zoom-plot-title\">\n"
           "<title id=\"snp-zoom-plot-title\">Missing-allele rate of the selected SNPs and their "
           "neighbours</title>\n<g class=\"grid\">";
    for (std::int64_t v = axis.step; v <= axis.top; v += axis.step) {
        const std::string q = num(y_of(RateAxis::rate(v)));
        out += "<line class=\"grid-line\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + q +
               "\" x2=\"" + std::to_string(kLeft + kPlotWidth) + "\" y2=\"" + q + "\"/>";
    }
    out += "</g>\n<g class=\"zoom-bars\">\n";
    for (const ZoomBar& b : bars) {
        const SnpMissing& s = snps[b.snp];
        const double rate =
            s.alleles > 0 ? static_cast<double>(s.missing) / static_cast<double>(s.alleles) : 0;
        const double y = y_of(rate);
        out += std::string("<rect class=\"zoom-bar") + (s.selected ? " selected" : "") + "\" x=\"" +
               num(centre(b.slot) - width / 2) + "\" y=\"" + num(y) + "\" width=\"" + num(width) +
               "\" height=\"" + num(bottom - y) + "\" fill=\"" +
               (s.selected ? "url(#hatch-selected)" : "#a3abb8") + "\" data-snp=\"" +
               std::to_string(b.snp + 1) + "\"><title>SNP " + grouped(std::int64_t(b.snp) + 1) +
               (s.selected ? " (selected): " : ": ") + grouped(s.missing) + " of " +
               grouped(s.alleles) + " alleles missing";
        if (s.alleles > 0) out += ", " + percent(rate);
        out += "</title></rect>\n";
    }
    out += "</g>\n<g class=\"gaps\">";
    for (const std::size_t g : gaps) {
        const double x = centre(g);
        out += "<line class=\"gap\" x1=\"" + num(x) + "\" y1=\"" + std::to_string(kTop) +
               "\" x2=\"" + num(x) + "\" y2=\"" + std::to_string(bottom + 6) +
               "\" stroke=\"#5a6170\" stroke-dasharray=\"3 3\"/>";
    }
    out += "</g>\n";
    out += "<rect class=\"frame\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
           "\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
           std::to_string(kPlotHeight) + "\"/>\n<g class=\"axes\">";
    append_rate_ticks(out, axis, y_of, kLeft);
    // SNP numbers where they fit, the selected first, then the ends of the windows, then
    // round numbers; none may touch another.
    std::vector<std::size_t> order;  // indexes into bars
    // The order of this list is the priority of the labels, since a label placed early keeps later
    // ones away.
    for (std::size_t k = 0; k < bars.size(); ++k)
        if (snps[bars[k].snp].selected) order.push_back(k);
    // A bar is at the end of a window when the slot beside it is not held by its neighbour in the
    // list. The tests for the first and last bar come first and keep the index within bounds.
    for (std::size_t k = 0; k < bars.size(); ++k)
        if (!snps[bars[k].snp].selected &&
            (k == 0 || k + 1 == bars.size() || bars[k - 1].slot + 1 != bars[k].slot ||
             bars[k + 1].slot != bars[k].slot + 1))
            order.push_back(k);
    // A bar can be listed twice, for instance as a selected SNP and as a multiple of 10. That does
    // no harm: once it is labelled, its own range blocks the second try, and a range refused
    // before is refused again.
    for (const std::size_t every : {10u, 5u})
        for (std::size_t k = 0; k < bars.size(); ++k)
            if ((bars[k].snp + 1) % every == 0) order.push_back(k);
    std::vector<std::pair<double, double>> taken;  // x ranges of the labels placed
    std::vector<std::size_t> labelled;
    for (const std::size_t k : order) {
        const double x = centre(bars[k].slot);
        // Half the estimated text width at size 13 plus a margin of 4 pixels: "100" takes about
        // 27.5, so its range reaches 17.7 to each side of the tick.
        const double half = text_width(grouped(std::int64_t(bars[k].snp) + 1), 13) / 2 + 4;
        bool free = true;
        for (const auto& [a, b] : taken) free = free && (x + half <= a || x - half >= b);
        if (!free) continue;
        taken.emplace_back(x - half, x + half);
        labelled.push_back(k);
    }
    // Placement went by priority; sorting the indexes puts the ticks back in order from left to
    // right.
    std::sort(labelled.begin(), labelled.end());
    for (const std::size_t k : labelled) {
        const std::string p = num(centre(bars[k].slot));
        out += "<line class=\"tick\" x1=\"" + p + "\" y1=\"" + std::to_string(bottom) + "\" x2=\"" +
               p + "\" y2=\"" + std::to_string(bottom + 6) + "\"/><text class=\"x-tick\" x=\"" + p +
               "\" y=\"" + std::to_string(bottom + 21) + "\" text-anchor=\"middle\">" +
               grouped(std::int64_t(bars[k].snp) + 1) + "</text>\n";
    }
    out += "<text class=\"axis-title\" x=\"" + std::to_string(kLeft + kPlotWidth / 2) + "\" y=\"" +
           std::to_string(kHeight - 12) +
           "\" text-anchor=\"middle\">SNP (number in the genotype file)</text>\n";
    out += "<text class=\"axis-title\" x=\"18\" y=\"" + num(kTop + kPlotHeight / 2.0) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + num(kTop + kPlotHeight / 2.0) +
           ")\">missing rate</text>\n</g>\n";
    const int lx = kLeft + kPlotWidth - 370;
    out += "<g id=\"snp-zoom-legend\"><rect x=\"" + std::to_string(lx) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"url(#hatch-selected)\"/><text x=\"" +
           std::to_string(lx + 26) + "\" y=\"26\">selected SNP</text><rect x=\"" +
           std::to_string(lx + 210) +
           "\" y=\"12\" width=\"18\" height=\"18\" fill=\"#a3abb8\"/><text x=\"" +
           std::to_string(lx + 236) + "\" y=\"26\">neighbouring SNP</text></g>\n</svg>\n";

    out += "<figcaption>The selected SNPs";
    if (around > 0) out += " and up to " + std::to_string(around) + " neighbours on each side";
    out += ", one bar each: " + grouped(static_cast<std::int64_t>(bars.size())) + " SNPs (" +
           grouped(static_cast<std::int64_t>(chosen.size())) + " selected)";
    // True only when the slot limit cut the list, so the caption then says how many of the
    // selected SNPs are shown.
    if (chosen.size() < all_selected)
        out += "; only the first " + grouped(static_cast<std::int64_t>(chosen.size())) +
               " of the " + grouped(static_cast<std::int64_t>(all_selected)) + " selected SNPs fit";
    out += '.';
    if (!gaps.empty()) out += " A dashed line marks SNPs left out.";
    out += "</figcaption>\n</figure>\n";
}

}  // namespace quelmar

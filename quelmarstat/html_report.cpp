/*
 * Turns a filled ReportSummary into one HTML page, held in a single string that grows from top to
 * bottom. Nothing is computed from the genotype data here: averages, test results, counts and
 * warnings arrive ready in the summary and are only formatted. Paths, the method name and warnings
 * go through the escaper, numbers through percent and grouped, and the plot functions append their
 * SVG to the same string. Because output is append-only, the order of the statements is the order
 * of the page, and each opened tag has to be closed by a later append.
 */
#include "html_report.hpp"

#include "html_plots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quelmar {

// Walks the text one UTF-8 sequence at a time; the loop header has no increment because each
// branch moves i itself. A sequence length of 0 marks a malformed byte: it gives one replacement
// character and skips just that byte, so decoding resumes at the next one. The bytes 41 FF 3C, for
// example, become "A&#xFFFD;&lt;".
void append_html_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            out += "&#xFFFD;";
            ++i;
            continue;
        }
        // Multi-byte sequences are copied whole, since the characters that HTML treats specially
        // are all single bytes. Only one-byte characters reach the switch below.
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        const char c = text[i++];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Carriage return is not in this list, so a text with "\r\n" line ends shows a
            // replacement character before each newline.
            case '\t':
            case '\n': out += c; break;
            default:
                // Other control characters are not allowed in HTML (nor in XML) text.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
}

namespace {

// Goes into the style element unescaped, so it must not contain a closing style tag, nor a
// parenthesis directly followed by a double quote, which would end the raw string. The class names
// must match those written by html_report and the plot functions. The selected bars take their
// fill from an element with the id hatch-selected, which has to be present in the page. The
// pre-wrap rule keeps the tabs and newlines that escaping leaves in warnings.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 0; background: #f4f5f7; color: #1d2330;
       font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
main { max-width: 1140px; margin: 0 auto; padding: 24px 20px 40px; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 0 0 10px; }
.inputs { margin: 0 0 18px; color: #454d5c; }
.inputs code { font: 14px ui-monospace, "DejaVu Sans Mono", monospace; background: #e6e9ef;
               padding: 1px 5px; border-radius: 3px; word-break: break-all; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 16px; margin-bottom: 16px; }
.card { background: #fff; border: 1px solid #d5d9e0; border-radius: 8px; padding: 16px 18px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 4px 8px 4px 0; border-bottom: 1px solid #e6e9ef;
         vertical-align: top; }
th { font-weight: 600; color: #454d5c; }
td.value { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.method { font-size: 22px; font-weight: 700; margin: 0 0 8px; }
.pass { font-weight: 700; }
.fail { color: #5a6170; }
.note { color: #454d5c; margin: 8px 0 0; }
ul.warnings { margin: 0; padding-left: 20px; font: 13px/1.5 ui-monospace, "DejaVu Sans Mono",
              monospace; word-break: break-all; white-space: pre-wrap; }
figure { margin: 0; }
figcaption { margin-top: 8px; color: #353c4a; font-size: 14px; }
svg { display: block; max-width: 100%; height: auto; font-family: inherit; }
svg text { fill: #1d2330; font-size: 13px; }
svg .axis-title { font-size: 14px; font-weight: 600; }
svg .count { font-size: 11px; font-variant-numeric: tabular-nums; }
svg .count.light { fill: #fff; }
svg .tick { stroke: #1d2330; }
svg .grid-line { stroke: #e3e6eb; }
svg .frame { fill: none; stroke: #1d2330; }
svg .bar { fill: #a3abb8; }
svg .bar.selected { fill: url(#hatch-selected); }
@media print {
  body { background: #fff; color: #000; font-size: 12pt; }
  main { max-width: none; padding: 0; }
  .card { border-color: #000; break-inside: avoid; }
  .inputs, th, .fail, .note, figcaption { color: #000; }
  .inputs code { background: none; border: 1px solid #777; }
  svg text { fill: #000; }
}
)";

// Returns the whole table cell, tags included, so callers append it without escaping and add no td
// of their own.
const char* yes_no(bool passed) {
    return passed ? "<td class=\"value pass\">passed</td>"
                  : "<td class=\"value fail\">not passed</td>";
}

}  // namespace

std::string html_report(const ReportSummary& s) {
    std::string out;
    // Only a starting capacity to save reallocations; a longer page still grows the string.
    out.reserve(64 * 1024);
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>quelmarstat report: ";
    // Escaped even inside the title, where a path containing "<" could otherwise end the element
    // early.
    append_html_text(out, s.genotypes_path);
    out += "</title>\n<style>";
    out += kStyle;
    out +=
        "</style>\n</head>\n<body>\n<main>\n<h1>Missing-data report</h1>\n"
        "<p class=\"inputs\">Selection list <code>";
    append_html_text(out, s.selection_path);
    out += "</code> &middot; genotype file <code>";
    append_html_text(out, s.genotypes_path);
    out += "</code></p>\n";

    // Averages and the method, side by side.
    out +=
        "<div class=\"grid\">\n<section class=\"card\" id=\"averages\">\n<h2>Averages</h2>\n"
        "<table>\n";
    // Array order is row order. The values are fractions, which percent scales: 0.125 is shown as
    // "12.50%".
    const struct {
        const char* name;
        double value;
    } averages[] = {{"Individuals with complete information", s.complete},
                    {"Local missing-data rate (selected SNPs)", s.local},
                    {"Residual missing-data rate (other SNPs)", s.residual},
                    {"Total missing-data rate", s.total}};
    // The std::string around the first literal is needed because two const char pointers cannot be
    // joined with +. The names are literals from the array above, so they skip escaping.
    for (const auto& a : averages)
        out += std::string("<tr><th>") + a.name + "</th><td class=\"value\">" + percent(a.value) +
               "</td></tr>\n";
    out +=
        "</table>\n<p class=\"note\">Averages are divided by the individual count that the "
        "genotype file declares.</p>\n</section>\n";

    out +=
        "<section class=\"card\" id=\"method\">\n<h2>Suggested method</h2>\n"
        "<p class=\"method\">";
    append_html_text(out, s.method);
    out +=
        "</p>\n<table>\n<tr><th>Test</th><th class=\"value\">Average</th>"
        "<th class=\"value\">Result</th></tr>\n";
    // The limit in each label is plain text, while the result comes from a flag in the summary; a
    // changed threshold must be changed in both places. The flag, not the printed figure, decides:
    // a local average of 0.09999 prints as "10.00%" and is still below 0.1.
    out += "<tr><td>1. local average below 10 %</td><td class=\"value\">" + percent(s.local) +
           "</td>" + yes_no(s.local_below_0_1) + "</tr>\n";
    out += "<tr><td>2. residual average above 40 %</td><td class=\"value\">" + percent(s.residual) +
           "</td>" + yes_no(s.residual_above_0_4) + "</tr>\n";
    out += "<tr><td>3. total average at most 50 %</td><td class=\"value\">" + percent(s.total) +
           "</td>" + yes_no(s.total_at_most_0_5) + "</tr>\n</table>\n<p class=\"note\">";
    // Tests 1 and 2 are looked at together first, and test 3 counts only when that pair fails.
    // With local 0.05, residual 0.45 and total 0.60 the direct method is explained although test 3
    // did not pass. This order has to agree with the rule that produced s.method, which is printed
    // above independently of these branches.
    if (s.local_below_0_1 && s.residual_above_0_4)
        out +=
            "Tests 1 and 2 passed, so the direct method: little is missing at the selected "
            "SNPs and much elsewhere.";
    else if (s.total_at_most_0_5)
        out +=
            "Tests 1 and 2 did not both pass, which the direct method needs; test 3 passed, "
            "so the global method.";
    else
        out +=
            "Tests 1 and 2 did not both pass, which the direct method needs, nor did test 3, "
            "which the global method needs; so the combination of both.";
    // Comparisons with NaN are false, so such an average shows as "not passed"; this sentence is
    // added after whichever explanation was chosen.
    if (std::isnan(s.local) || std::isnan(s.residual) || std::isnan(s.total))
        out += " An average that is not a number passes no test.";
    out += "</p>\n</section>\n</div>\n";

    // Counts and warnings.
    out +=
        "<div class=\"grid\">\n<section class=\"card\" id=\"counts\">\n<h2>Counts</h2>\n"
        "<table>\n";
    const struct {
        const char* name;
        std::int64_t value;
    } counts[] = {{"Individuals declared by the genotype file", s.individuals_declared},
                  {"Individuals read", s.individuals_read},
                  {"SNPs", s.snps},
                  {"Selected SNPs", s.selected_snps},
                  {"Individuals refused as duplicate identifiers", s.duplicates_refused}};
    for (const auto& c : counts)
        out += std::string("<tr><th>") + c.name + "</th><td class=\"value\">" + grouped(c.value) +
               "</td></tr>\n";
    out += "</table>\n</section>\n<section class=\"card\" id=\"warnings\">\n<h2>Warnings</h2>\n";
    if (s.warnings.empty()) {
        out += "<p>None.</p>\n";
    } else {
        out += "<ul class=\"warnings\">\n";
        // With 250 warnings, 100 are listed and the note says "and 150 more"; with exactly 100 no
        // note appears. The subtraction cannot wrap around, as shown never exceeds the size.
        const std::size_t shown = std::min(s.warnings.size(), kMaxWarningsShown);
        for (std::size_t i = 0; i < shown; ++i) {
            out += "<li>";
            append_html_text(out, s.warnings[i]);
            out += "</li>\n";
        }
        out += "</ul>\n";
        if (shown < s.warnings.size())
            out += "<p class=\"note\">and " +
                   grouped(static_cast<std::int64_t>(s.warnings.size() - shown)) +
                   " more, not listed here.</p>\n";
    }
    out += "</section>\n</div>\n";

    out +=
        "<section class=\"card\" id=\"rates\">\n<h2>Individuals' missing-data rates</h2>\n"
        "<figure>\n";
    // The figure element is written around the call either way, so it holds the plot or the note
    // that replaces it.
    append_rate_plot(out, s.rates);
    out += "</figure>\n</section>\n";

    out +=
        "<section class=\"card\" id=\"snps\" style=\"margin-top:16px\">\n"
        "<h2>Missing alleles per SNP</h2>\n<figure>\n";
    append_snp_plot(out, s.per_snp);
    out += "</figure>\n";
    // Called after the figure is closed because it adds a figure of its own, or nothing when there
    // are few SNPs; inside, it would nest one figure in another.
    append_snp_zoom_plot(out, s.per_snp);
    out += "</section>\n</main>\n</body>\n</html>\n";
    return out;
}

}  // namespace quelmar

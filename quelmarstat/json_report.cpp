/*
 * Builds the JSON report as one string, appended piece by piece from top to bottom, with nothing
 * parsed or reordered afterwards. Keys, paths, the method and the warnings go through the string
 * escaper, and averages go through a number writer that copes with non-finite values. Indentation
 * and commas are written by hand, so whoever adds or moves a member must keep the commas right.
 * The result depends on the summary alone and touches no file.
 */
#include "json_report.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quelmar {

// Walks the text one UTF-8 sequence at a time, so a multi-byte character is copied whole and is
// never split by an escape.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, which would upset
        // the range tests and the hex digit lookup below.
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            // DEL is allowed raw by JSON but is invisible in a terminal; escaping costs nothing.
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
}

namespace {

// JSON has no literal for NaN or infinity, so these become null and the document still parses.
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest round-trip form of a double takes at most 24 characters, so 32 bytes hold it
    // and the conversion cannot run out of room.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_key(std::string& out, std::string_view indent, std::string_view key) {
    out += indent;
    append_json_string(out, key);
    out += ": ";
}

}  // namespace

std::string json_report(const ReportSummary& s) {
    std::string out = "{\n";
    // The caller passes last as true for the final member of an object, because JSON allows no
    // comma after it; the two helpers below follow the same rule.
    const auto integer = [&](std::string_view key, std::int64_t v, bool last) {
        append_key(out, "    ", key);
        out += std::to_string(v);
        out += last ? "\n" : ",\n";
    };
    const auto fraction = [&](std::string_view key, double v, bool last) {
        append_key(out, "    ", key);
        append_number(out, v);
        out += last ? "\n" : ",\n";
    };
    const auto boolean = [&](std::string_view key, bool v, bool last) {
        append_key(out, "    ", key);
        out += v ? "true" : "false";
        out += last ? "\n" : ",\n";
    };

    append_key(out, "  ", "inputs");
    out += "{\n";
    append_key(out, "    ", "selection");
    append_json_string(out, s.selection_path);
    out += ",\n";
    append_key(out, "    ", "genotypes");
    append_json_string(out, s.genotypes_path);
    out += "\n  },\n";

    append_key(out, "  ", "counts");
    out += "{\n";
    integer("individuals_declared", s.individuals_declared, false);
    integer("individuals_read", s.individuals_read, false);
    integer("snps", s.snps, false);
    integer("selected_snps", s.selected_snps, false);
    integer("duplicates_refused", s.duplicates_refused, true);
    out += "  },\n";

    append_key(out, "  ", "averages");
    out += "{\n";
    fraction("complete", s.complete, false);
    fraction("local", s.local, false);
    fraction("residual", s.residual, false);
    fraction("total", s.total, true);
    out += "  },\n";

    append_key(out, "  ", "suggested_method");
    append_json_string(out, s.method);
    out += ",\n";

    append_key(out, "  ", "rule");
    out += "{\n";
    boolean("local_below_0.1", s.local_below_0_1, false);
    boolean("residual_above_0.4", s.residual_above_0_4, false);
    boolean("total_at_most_0.5", s.total_at_most_0_5, true);
    out += "  },\n";

    append_key(out, "  ", "warnings");
    // An empty list stays on one line as [], and the key is present either way, so a consumer can
    // read it without testing for it.
    if (s.warnings.empty()) {
        out += "[]\n";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < s.warnings.size(); ++i) {
            out += "    ";
            append_json_string(out, s.warnings[i]);
            out += i + 1 < s.warnings.size() ? ",\n" : "\n";
        }
        out += "  ]\n";
    }
    out += "}\n";
    return out;
}

}  // namespace quelmar

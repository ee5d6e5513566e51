/*
 * Turns text into ranges of one chromosome, for --region and for the tokens of a name list, and
 * words the errors. Both parsers cut at the last ':' and the first '-' after it, then hand the two
 * digit strings to check_range, so the same limits hold for both. They differ in what they accept:
 * --region takes open ranges and bare chromosomes, while a token without the full shape is left to
 * be a name.
 */
#include "genomic_region.hpp"

#include <algorithm>

namespace quelmar {

namespace {

// False for an empty string, which is how a missing BEG, or a missing END in a token, is turned
// away.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only; false when the value does not fit.
bool parse_position(std::string_view s, std::int64_t& value) {
    if (!all_digits(s)) return false;
    value = 0;
    for (char c : s) {
        const int d = c - '0';
        // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a
        // final 7 just reaches kToTheEnd, while for 8 the bound drops to 922337203685477579 and
        // the position is refused.
        if (value > (GenomicRegion::kToTheEnd - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

// BEG and END given as digits: checked as positions of one range.
bool check_range(std::string_view beg, std::string_view end, GenomicRegion& region,
                 std::string& why) {
    // An empty END leaves region.end as the caller had it, which is kToTheEnd in a fresh region.
    if (!parse_position(beg, region.begin) || (!end.empty() && !parse_position(end, region.end))) {
        why = "a position is too large";
        return false;
    }
    if (region.begin < 1) {
        why = "positions start at 1";
        return false;
    }
    if (region.end < region.begin) {
        why = "its end comes before its start";
        return false;
    }
    return true;
}

}  // namespace

std::string GenomicRegion::text() const {
    if (begin == 1 && end == kToTheEnd) return chrom;
    return chrom + ':' + std::to_string(begin) + '-' +
           (end == kToTheEnd ? std::string() : std::to_string(end));
}

std::optional<GenomicRegion> parse_region(std::string_view text, std::string& why) {
    GenomicRegion region;
    const std::size_t colon = text.rfind(':');
    // Without a ':' colon is npos and substr takes the whole text, so a bare chromosome is already
    // in place.
    region.chrom = std::string(text.substr(0, colon));
    if (region.chrom.empty()) {
        why = "no chromosome before the ':'";
        return std::nullopt;
    }
    if (colon == std::string_view::npos) return region;
    const std::string_view range = text.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) {
        why = all_digits(range)
                  ? "write CHR:BEG-END (" + region.chrom + ':' + std::string(range) + '-' +
                        std::string(range) + " for one position, " + region.chrom + ':' +
                        std::string(range) + "- for the rest of the chromosome)"
                  : "not CHR:BEG-END";
        return std::nullopt;
    }
    const std::string_view beg = range.substr(0, dash);
    const std::string_view end = range.substr(dash + 1);
    if (!all_digits(beg) || !(end.empty() || all_digits(end))) {
        why = "its positions are not whole numbers (CHR:BEG-END)";
        return std::nullopt;
    }
    if (!check_range(beg, end, region, why)) return std::nullopt;
    return region;
}

std::string region_misuse(std::string_view value, std::string_view why) {
    return "--region: '" + std::string(value) + "' is not a region: " + std::string(why);
}

std::string region_refusal(std::string_view genotypes_name) {
    return "--region: " + std::string(genotypes_name) +
           " is in the genotype format, which gives no SNP positions (a VCF, BCF or .bed "
           "input does)";
}

RegionToken parse_region_token(std::string_view token, GenomicRegion& region, std::string& why) {
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return RegionToken::not_a_region;
    const std::string_view range = token.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || !all_digits(range.substr(0, dash)) ||
        !all_digits(range.substr(dash + 1)))
        return RegionToken::not_a_region;
    region.chrom = std::string(token.substr(0, colon));
    // The shape already fits, so a bad range such as 1:9-5 is reported as malformed instead of
    // passing for a name; region may by then be partly overwritten.
    if (!check_range(range.substr(0, dash), range.substr(dash + 1), region, why))
        return RegionToken::malformed;
    return RegionToken::region;
}

}  // namespace quelmar

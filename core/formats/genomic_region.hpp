// A range of one chromosome, 1-based and inclusive at both ends, as bcftools writes regions:
// what --region reads and what a "CHR:BEG-END" of a list of names selects. A SNP is in it by
// its position alone (a deletion that starts before BEG is not), so that a reading through an
// index and one that streams the whole input take the same SNPs.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar {

struct GenomicRegion {
    static constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();

    std::string chrom;
    std::int64_t begin = 1;
    std::int64_t end = kToTheEnd;

    bool contains(std::string_view snp_chrom, std::int64_t pos) const {
        return pos >= begin && pos <= end && snp_chrom == chrom;
    }
    // As the user may write it back: "CHR:BEG-END", "CHR:BEG-" or "CHR".
    std::string text() const;
};

// The value of --region: "CHR:BEG-END", or "CHR" (the whole chromosome), or "CHR:BEG-" (from
// BEG to its end). A bare "CHR:POS" is refused: bcftools reads it as one position and samtools
// as the rest of the chromosome, so either reading would surprise someone. CHR is what comes
// before the last ':'. Returns nothing and says why in `why` for anything else.
std::optional<GenomicRegion> parse_region(std::string_view text, std::string& why);

// The usage errors of --region: a value that is not a region, and an input without positions.
std::string region_misuse(std::string_view value, std::string_view why);
std::string region_refusal(std::string_view genotypes_name);

// A token of a list of names that has the shape "CHR:DIGITS-DIGITS" is a region (any other
// token is a name, "1:752566" included, as IDs are often written so).
enum class RegionToken { not_a_region, region, malformed };
RegionToken parse_region_token(std::string_view token, GenomicRegion& region, std::string& why);

}  // namespace quelmar

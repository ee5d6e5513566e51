#include "genotype_input.hpp"

#include "genotype_file.hpp"
#include "line_reader.hpp"
#include "plink_bed.hpp"
#include "vcf_file.hpp"

#include <algorithm>
#include <iterator>

namespace quelmar {

namespace {

// Tried in order; the first whose probe accepts the input's first bytes reads it. The genotype
// file accepts any text, so it comes last.
const GenotypeFormat* const kFormats[] = {&kPlinkBedFormat, &kVcfFormat, &kBcfFormat,
                                          &kGenotypeFileFormat};

}  // namespace

std::unique_ptr<GenotypeReader> open_genotypes(const std::string& path,
                                               const GenotypeOpenOptions& options) {
    auto in = std::make_unique<LineReader>(path);
    std::size_t wanted = 0;
    for (const GenotypeFormat* f : kFormats) wanted = std::max(wanted, f->probe_bytes);
    const std::string_view first = wanted > 0 ? in->peek(wanted) : std::string_view();
    for (const GenotypeFormat* f : kFormats)
        if (f->probe(first.substr(0, std::min(first.size(), f->probe_bytes))))
            return f->open(path, std::move(in), options);
    // Not reached while the genotype file accepts every input.
    return kGenotypeFileFormat.open(path, std::move(in), options);
}

}  // namespace quelmar

#include "genotype_file.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace quelmar {

namespace {

int read_count(LineReader& in, const char* what) {
    std::string_view line;
    if (!in.next(line))
        throw InputError(in.name(), "fewer than two lines: lines 1 and 2 must give the number "
                                    "of individuals and the number of SNPs");
    int value = 0;
    switch (parse_count(line, value)) {
        case CountParse::ok:
            return value;
        case CountParse::too_large:
            throw InputError(in.name(), in.line_number(),
                             std::string("the number of ") + what + " is too large");
        case CountParse::not_a_number:
            break;
    }
    throw InputError(in.name(), in.line_number(),
                     std::string("expected the number of ") + what + " on this line");
}

// Columns from 2 * snps - 1 on hold no SNP (SNP i sits in column 2i).
std::size_t counted_columns(int snps) {
    return snps > 0 ? 2 * static_cast<std::size_t>(snps) - 1 : 0;
}

// A selection too sparse for dense columns (one huge SNP number): scalar, with lookups.
const char* scan_line_sparse(const char* p, const char* end, std::size_t counted,
                             const SnpSelection& selection, MissingCounts& missing,
                             bool& maybe_identifier) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    const std::size_t n = std::min(static_cast<std::size_t>(stop - p), counted);
    for (std::size_t c = 0; c < n; c += 2)
        if (p[c] == '?')
            ++(selection.selected(static_cast<std::int64_t>(c / 2)) ? missing.local
                                                                     : missing.residual);
    maybe_identifier = std::memchr(p, 'P', static_cast<std::size_t>(stop - p)) != nullptr;
    return stop;
}

const char* scan_line(const char* p, const char* end, std::size_t counted,
                      const SnpSelection& selection, MissingCounts& missing,
                      bool& maybe_identifier) {
    if (selection.dense())
        return scan_genotype_line(p, end, counted, selection.columns(), missing, maybe_identifier);
    return scan_line_sparse(p, end, counted, selection, missing, maybe_identifier);
}

constexpr std::string_view kMarker = "Patient#";

// The identifier of a line that holds the marker: its second token. Most such lines are the
// marker and the identifier alone, which need no tokenizer.
bool identifier_of(std::string_view line, std::string_view& id) {
    if (line.size() > kMarker.size() && line.starts_with(kMarker)) {
        const std::string_view rest = line.substr(kMarker.size());
        if (std::none_of(rest.begin(), rest.end(), [](char c) { return kIdentifierDelims(c); })) {
            id = rest;
            return true;
        }
    }
    return second_token(line, kIdentifierDelims, id);
}

}  // namespace

DatasetCounts read_counts(LineReader& in) {
    DatasetCounts counts;
    counts.declared_individuals = read_count(in, "individuals");
    counts.snps = read_count(in, "SNPs");
    return counts;
}

void count_missing(std::string_view line, const SnpSelection& selection, int snps,
                   MissingCounts& missing) {
    bool maybe_identifier = false;
    const char* const end = line.data() + line.size();
    scan_line(line.data(), end, std::min(line.size(), counted_columns(snps)), selection, missing,
              maybe_identifier);
}

GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink) {
    std::string_view line;
    while (in.line_number() < 4 && in.next(line)) {
    }
    GenotypeSummary summary;
    std::string id;
    bool open = false;  // an identified individual's block is open
    MissingCounts block;
    const std::size_t counted = counted_columns(counts.snps);
    long line_number = in.line_number();
    std::string_view lines;
    while (in.next_lines(lines)) {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p != end) {
            MissingCounts here;
            bool maybe_identifier = false;
            const char* const stop = scan_line(p, end, counted, selection, here, maybe_identifier);
            line = std::string_view(p, static_cast<std::size_t>(stop - p));
            p = stop == end ? end : stop + 1;
            ++line_number;
            if (maybe_identifier && contains(line, kMarker)) {
                if (open) sink.individual(id, block);
                std::string_view found;
                open = identifier_of(line, found);
                if (open) {
                    id.assign(found);
                    ++summary.blocks;
                } else {
                    warn(in.name(), line_number,
                         "identifier line without an identifier; its genotype lines are ignored");
                }
                block = MissingCounts{};
            } else if (open) {
                block.local += here.local;
                block.residual += here.residual;
            }
        }
    }
    if (open) sink.individual(id, block);
    return summary;
}

}  // namespace quelmar

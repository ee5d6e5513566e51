#include "genotype_file.hpp"

#include "diagnostics.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace quelmar {

namespace {

int read_count(LineReader& in, const char* what, std::string* text = nullptr) {
    std::string_view line;
    if (!in.next(line))
        throw InputError(in.name(),
                         "fewer than two lines: lines 1 and 2 must give the number "
                         "of individuals and the number of SNPs");
    if (text != nullptr) text->assign(line);
    int value = 0;
    switch (parse_count(line, value)) {
        case CountParse::ok: return value;
        case CountParse::too_large:
            throw InputError(in.name(), in.line_number(),
                             std::string("the number of ") + what + " is too large");
        case CountParse::not_a_number: break;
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
    counts.declared_individuals = read_count(in, "individuals", &counts.first_line);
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

namespace {

// The checks of a genotype file's shape, reported once per kind at its end.
class GenotypeChecks {
public:
    GenotypeChecks(const std::string& file, int snps)
        : expected_(counted_columns(snps)),
          snps_(snps),
          length_(file,
                  [](long n, const std::string& first) {
                      return counted(n, "genotype line does", "genotype lines do") +
                             " not have the columns that the declared SNPs take (" + first +
                             "); alleles past a line's end are not counted";
                  }),
          separator_(file,
                     [](long n, const std::string& first) {
                         return counted(n, "genotype line separates", "genotype lines separate") +
                                " alleles by more than one character (" + first +
                                "); alleles are read from every other column, so they shift";
                     }),
          lines_(file,
                 [](long n, const std::string& first) {
                     return counted(n, "identifier block does", "identifier blocks do") +
                            " not have two genotype lines (" + first + ")";
                 }),
          codes_(
              file,
              [](long n, const std::string& first) {
                  return "no allele is '?', but " +
                         counted(n, "genotype line holds", "genotype lines hold") +
                         " alleles 0, N, . or - (" + first +
                         "): if this file marks missing alleles with another code, they are "
                         "counted "
                         "as present";
              },
              true) {}

    // Inline and short: it runs for every genotype line; the rare cases are out of line.
    void genotype_line(std::string_view line, long number, const MissingCounts& here) {
        ++block_lines_;
        const std::size_t n = line.size();
        if (n != expected_ && !(n == expected_ + 1 && line.back() == '\r'))
            odd_length(line, number);
        // Only while no '?' has been seen: then the file may use another missing code.
        if (!question_seen_) look_for_other_codes(line, number, here);
    }
    void block_start() { block_lines_ = 0; }
    void block_end(std::string_view id, long number) {
        if (block_lines_ != 2) odd_block(id, number);
    }
    void report() const {
        length_.report();
        separator_.report();
        lines_.report();
        if (!question_seen_) codes_.report();
    }

private:
    std::size_t expected_;
    int snps_;
    [[gnu::cold, gnu::noinline]] void odd_length(std::string_view line, long number) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("  ") != std::string_view::npos ||
            line.find("\t\t") != std::string_view::npos ||
            line.find(" \t") != std::string_view::npos ||
            line.find("\t ") != std::string_view::npos)
            separator_.note(number, [&] { return "the first is line " + std::to_string(number); });
        else
            length_.note(number, [&] {
                return "the first has " + std::to_string(line.size()) + " where " +
                       std::to_string(snps_) + " SNPs take " + std::to_string(expected_);
            });
    }
    [[gnu::noinline]] void look_for_other_codes(std::string_view line, long number,
                                                const MissingCounts& here) {
        if (here.local + here.residual > 0) {
            question_seen_ = true;
            return;
        }
        const std::size_t n = std::min(line.size(), expected_);
        for (std::size_t c = 0; c < n; c += 2) {
            const char a = line[c];
            if (a == '0' || a == 'N' || a == '.' || a == '-') {
                codes_.note(number, [&] {
                    return std::string("the first is '") + a + "' in column " +
                           std::to_string(c + 1) + " of line " + std::to_string(number);
                });
                break;
            }
        }
    }
    [[gnu::cold, gnu::noinline]] void odd_block(std::string_view id, long number) {
        lines_.note(number, [&] {
            return "the first, " + std::string(id) + ", has " + std::to_string(block_lines_);
        });
    }

    WarningTally length_, separator_, lines_, codes_;
    bool question_seen_ = false;
    long block_lines_ = 0;
};

}  // namespace

GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink) {
    const bool lines_wanted = sink.wants_lines();
    std::string_view line;
    while (in.line_number() < 4 && in.next(line))
        if (lines_wanted) sink.line(GenotypeSink::LineKind::free, line, false);
    GenotypeSummary summary;
    std::string id;
    bool open = false;  // an identified individual's block is open
    long id_line = 0;
    MissingCounts block;
    const std::size_t counted = counted_columns(counts.snps);
    GenotypeChecks checks(in.name(), counts.snps);
    const bool dense = selection.dense();
    const SelectedColumns columns = selection.columns();
    long line_number = in.line_number();
    std::string_view lines;
    while (in.next_lines(lines)) {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p != end) {
            MissingCounts here;
            bool maybe_identifier = false;
            const char* const stop =
                dense ? scan_genotype_line(p, end, counted, columns, here, maybe_identifier)
                      : scan_line_sparse(p, end, counted, selection, here, maybe_identifier);
            line = std::string_view(p, static_cast<std::size_t>(stop - p));
            p = stop == end ? end : stop + 1;
            ++line_number;
            if (maybe_identifier && contains(line, kMarker)) {
                if (open) {
                    checks.block_end(id, id_line);
                    sink.individual(id, id_line, block);
                }
                std::string_view found;
                open = identifier_of(line, found);
                if (lines_wanted)
                    sink.line(open ? GenotypeSink::LineKind::identifier
                                   : GenotypeSink::LineKind::marker_only,
                              line, false);
                if (open) {
                    id.assign(found);
                    id_line = line_number;
                    checks.block_start();
                    ++summary.blocks;
                } else {
                    warn(in.name(), line_number,
                         "identifier line without an identifier; its genotype lines are ignored");
                }
                block = MissingCounts{};
            } else {
                if (lines_wanted) sink.line(GenotypeSink::LineKind::genotype, line, open);
                if (!open) continue;
                block.local += here.local;
                block.residual += here.residual;
                checks.genotype_line(line, line_number, here);
            }
        }
    }
    if (open) {
        checks.block_end(id, id_line);
        sink.individual(id, id_line, block);
    }
    checks.report();
    if (summary.blocks == 0)
        warn(in.name(), 0,
             "no line holds \"Patient#\" and an identifier: the file has no individual");
    return summary;
}

}  // namespace quelmar

#include "genotype_file.hpp"

#include "genotype_parse.hpp"

#include "diagnostics.hpp"
#include "text.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace quelmar {

using namespace genotype_detail;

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
    const std::size_t counted = std::min(line.size(), counted_columns(snps));
    if (selection.dense())
        scan_genotype_line(line.data(), end, counted, selection.columns(), missing,
                           maybe_identifier);
    else
        scan_line_sparse(line.data(), end, counted, selection, missing, maybe_identifier);
}

namespace genotype_detail {

GenotypeChecks<WarningTally> file_checks(const std::string& file, int snps) {
    return GenotypeChecks<WarningTally>(
        snps,
        WarningTally(file,
                     [](long n, const std::string& first) {
                         return counted(n, "genotype line does", "genotype lines do") +
                                " not have the columns that the declared SNPs take (" + first +
                                "); alleles past a line's end are not counted";
                     }),
        WarningTally(file,
                     [](long n, const std::string& first) {
                         return counted(n, "genotype line separates", "genotype lines separate") +
                                " alleles by more than one character (" + first +
                                "); alleles are read from every other column, so they shift";
                     }),
        WarningTally(file,
                     [](long n, const std::string& first) {
                         return counted(n, "identifier block does", "identifier blocks do") +
                                " not have two genotype lines (" + first + ")";
                     }),
        WarningTally(
            file,
            [](long n, const std::string& first) {
                return "no allele is '?', but " +
                       counted(n, "genotype line holds", "genotype lines hold") +
                       " alleles 0, N, . or - (" + first +
                       "): if this file marks missing alleles with another code, they are "
                       "counted "
                       "as present";
            },
            true));
}

void report(const GenotypeChecks<WarningTally>& checks, const WarningTally& markers) {
    // Identifier lines without an identifier were once warned about as they came, before the
    // rest.
    report_in_order({&markers, &checks.length, &checks.separator, &checks.lines,
                     checks.question_seen ? nullptr : &checks.codes});
}

namespace {

// Reading on the calling thread: each individual goes to the sink as its block ends.
struct IntoSink {
    GenotypeSink& sink;
    WarningTally& markers;
    bool lines_wanted;
    void individual(std::string_view id, long line, const MissingCounts& missing) {
        sink.individual(id, line, missing);
    }
    void marker_without_identifier(long line) { note_marker(markers, line); }
    void line(GenotypeSink::LineKind kind, std::string_view text, bool in_block) {
        sink.line(kind, text, in_block);
    }
};

}  // namespace

GenotypeSummary read_genotypes_whole(LineReader& in, const DatasetCounts& counts,
                                     const SnpSelection& selection, GenotypeSink& sink) {
    WarningTally markers = marker_tally(in.name());
    IntoSink out{sink, markers, sink.wants_lines()};
    std::string_view line;
    while (in.line_number() < 4 && in.next(line))
        if (out.lines_wanted) sink.line(GenotypeSink::LineKind::free, line, false);
    GenotypeChecks<WarningTally> checks = file_checks(in.name(), counts.snps);
    const ScanCounts scanned =
        scan_genotypes(in, in.line_number(), counts.snps, selection, checks, out);
    return finish(scanned, checks, markers, in.name());
}

}  // namespace genotype_detail

GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink, bool in_chunks) {
    if (in_chunks && thread_count() > 1 && !sink.wants_lines())
        return read_genotypes_in_chunks(in, counts, selection, sink);
    return read_genotypes_whole(in, counts, selection, sink);
}

}  // namespace quelmar

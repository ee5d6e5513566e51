/*
 * Reads a genotype file from its two counts lines to its last individual block. read_counts() must
 * come first, as everything after it carries on from where the reader then stands.
 * read_genotypes() picks the route: parsing in chunks on several threads, or scan_whole() on the
 * calling thread, with a byte-for-byte copy made alongside by a job when the input has a usable
 * descriptor. On the calling thread, scan_genotypes() drives an IntoSink, which passes individuals
 * to the sink and lines to the copies, while tallies gather the problems for finish(). The reader
 * class and the format entry at the end put all this behind the common interface.
 */
#include "genotype_file.hpp"

#include "genotype_parse.hpp"

#include "diagnostics.hpp"
#include "output_file.hpp"
#include "text.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace quelmar {

using namespace genotype_detail;

namespace {

// Either pointer may be null when the caller does not need that detail. The text is stored as
// read, with a final "\r" still on it, and before the count is parsed.
int read_count(LineReader& in, const char* what, std::string* text = nullptr,
               bool* ends_in_cr = nullptr) {
    std::string_view line;
    if (!in.next(line))
        throw InputError(in.name(),
                         "fewer than two lines: lines 1 and 2 must give the number "
                         "of individuals and the number of SNPs");
    if (text != nullptr) text->assign(line);
    if (ends_in_cr != nullptr) *ends_in_cr = !line.empty() && line.back() == '\r';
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

// Expects a reader at the very start of its input, since the test on the offset below counts from
// byte 0.
DatasetCounts read_counts(LineReader& in) {
    DatasetCounts counts;
    counts.declared_individuals = read_count(in, "individuals", &counts.first_line);
    std::string second;
    counts.snps = read_count(in, "SNPs", &second, &counts.second_line_crlf);
    // Line 2 has its line end unless the input ends with it.
    const std::uint64_t ends = counts.first_line.size() + 1 + second.size() + 1;
    counts.counts_text = counts.first_line + '\n' + second;
    // "3\n5\n" adds up to 4 and leaves the offset at 4, so the line end is added; "3\n5" leaves it
    // at 3, and the text stays without one.
    if (in.offset() == ends) counts.counts_text += '\n';
    return counts;
}

// Adds to the counts already in `missing` and does not reset them, so the lines of a block can be
// summed by repeated calls. The scan also tells whether the line might be an identifier line; that
// answer is dropped, so the caller must pass genotype lines only.
void count_missing(std::string_view line, const SnpSelection& selection, int snps,
                   MissingCounts& missing) {
    bool maybe_identifier = false;
    const char* const end = line.data() + line.size();
    // The smaller of the two limits keeps the scan inside a short line and keeps it from counting
    // alleles past the declared SNPs in a long one.
    const std::size_t counted = std::min(line.size(), counted_columns(snps));
    if (selection.dense())
        scan_genotype_line(line.data(), end, counted, selection.columns(), missing,
                           maybe_identifier);
    else
        scan_line_sparse(line.data(), end, counted, selection, missing, maybe_identifier);
}

namespace genotype_detail {

// Each tally carries a function that builds its message from the number of occurrences and the
// first of them, so many bad lines still make one warning per kind.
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

// The order of the list is the order of the warnings. Once a '?' has been seen the file is known
// to use it for missing alleles, so the tally of other codes is replaced by null.
void report(const GenotypeChecks<WarningTally>& checks, const WarningTally& markers) {
    // Identifier lines without an identifier were once warned about as they came, before the
    // rest.
    report_in_order({&markers, &checks.length, &checks.separator, &checks.lines,
                     checks.question_seen ? nullptr : &checks.codes});
}

namespace {

// Reading on the calling thread: each individual goes to the sink as its block ends. The plain
// reading (kDetail false) is compiled without the tests for a copy or per-SNP records.
template <bool kDetail>
struct IntoSink {
    GenotypeSink& sink;
    const std::string& file;
    WarningTally& markers;
    const SelectedCopy* copy = nullptr;
    OutputFile* copy_out = nullptr;
    OutputFile* whole = nullptr;
    bool snps = false;
    SnpRows rows{};

    // The three questions here guard the calls that go with them: text() and line() follow their
    // pointers without a test, so they may be called only after a yes.
    bool text_wanted() const { return kDetail && whole != nullptr; }
    void text(std::string_view lines) { whole->append(lines); }
    bool lines_wanted() const { return kDetail && copy != nullptr; }
    bool snps_wanted() const { return kDetail && snps; }
    // The sink must hear of the SNPs right before the individual they belong to. The rows are
    // cleared after the record has been handed over, so that the next block starts with none.
    void individual(std::string_view id, long line, const MissingCounts& missing) {
        if (snps_wanted()) {
            sink.per_snp(rows.between({}, rows.ends()));
            rows.clear();
        }
        sink.individual(id, line, missing);
    }
    void marker_without_identifier(long line) { note_marker(markers, line); }
    // The line goes straight into the output's buffer, which is given the chance to flush after
    // each one, so that the buffer need not hold the whole copy.
    void line(LineKind kind, std::string_view text) {
        copy->line(kind, text, copy_out->buffer());
        copy_out->maybe_flush();
    }
    void snp_row(std::string_view line, std::size_t counted, const MissingCounts& here,
                 const char*) {
        rows.add(line, counted, here);
    }
};

template <bool kDetail>
GenotypeSummary scan_whole(LineReader& in, const DatasetCounts& counts,
                           const SnpSelection& selection, GenotypeSink& sink, OutputFile* copy,
                           OutputFile* whole) {
    WarningTally markers = marker_tally(in.name());
    IntoSink<kDetail> out{sink, in.name(), markers};
    std::optional<SelectedCopy> copier;
    // The reader is already past the counts lines, so both copies get them from `counts`. This has
    // to happen before the free lines are read, which are written right behind them.
    if (copy != nullptr) {
        copier.emplace(counts, selection, in.name());
        copier->start(copy->buffer());
        out.copy = &*copier;
        out.copy_out = copy;
    }
    if (whole != nullptr) whole->buffer() += counts.counts_text;
    out.whole = whole;
    // Alleles are delivered as part of the per-SNP record, so a sink that wants only them needs
    // the records too.
    out.snps = sink.wants_per_snp() || sink.wants_alleles();
    out.rows.with_alleles = sink.wants_alleles();
    read_free_lines(in, copier ? &*copier : nullptr, copy, whole);
    GenotypeChecks<WarningTally> checks = file_checks(in.name(), counts.snps);
    // The scan is given the number of the last line read: 4, or less when the input ended early.
    const ScanCounts scanned =
        scan_genotypes(in, in.line_number(), counts.snps, selection, checks, out);
    // Comes before finish(), which receives the tallies: the sink is to have its say before the
    // warnings on the input's problems.
    sink.individuals_end();
    return finish(scanned, checks, markers, in.name());
}

}  // namespace

// Either destination may be null. The lines are read even when nothing is copied, so that the scan
// starts at the first block.
void read_free_lines(LineReader& in, SelectedCopy* copier, OutputFile* copy, OutputFile* whole) {
    std::string_view line;
    for (std::uint64_t at = in.offset(); in.line_number() < 4 && in.next(line); at = in.offset()) {
        if (copier != nullptr && copy != nullptr) {
            copier->free_line(line, in.line_number(), copy->buffer());
            copy->maybe_flush();
        }
        // Its line end as the input has it: none on an input's last line.
        if (whole != nullptr) whole->append(std::string_view(line.data(), in.offset() - at));
    }
    if (copier != nullptr) copier->report_free_lines();
}

GenotypeSummary read_genotypes_whole(LineReader& in, const DatasetCounts& counts,
                                     const SnpSelection& selection, GenotypeSink& sink,
                                     OutputFile* copy, OutputFile* whole) {
    // Any copy or per-SNP wish selects the detailed version. The plain one answers no to all such
    // questions, so a wish missing from this test would be silently ignored.
    if (copy != nullptr || whole != nullptr || sink.wants_per_snp() || sink.wants_alleles())
        return scan_whole<true>(in, counts, selection, sink, copy, whole);
    return scan_whole<false>(in, counts, selection, sink, copy, whole);
}

}  // namespace genotype_detail

GenotypeSummary read_genotypes(LineReader& in, const DatasetCounts& counts,
                               const SnpSelection& selection, GenotypeSink& sink, bool in_chunks,
                               OutputFile* selected_copy, OutputFile* whole_copy) {
    const int fd = in.descriptor_for_reads_at_offsets();
    if (whole_copy != nullptr && fd >= 0 && in.stored_bytes() > 0) {
        // The text of a plain file is its bytes: copied by the kernel on a worker while the
        // file is parsed, rather than passed line by line through the parse. A file that
        // changes meanwhile fails the reading, and the copy is then never committed.
        const std::uint64_t size = in.stored_bytes();
        const std::string& name = in.name();
        // The copy runs from byte 0, so it includes the counts lines the reader has already
        // passed. The job refers to the output and to the reader's name, so both must stay alive
        // until it has ended.
        const std::shared_ptr<Job> copying = submit(
            [whole_copy, fd, &name, size] { whole_copy->append_file_range(fd, name, 0, size); });
        // Covers the case where the parse throws: the function must not be left while the job
        // still uses those objects. A job that no worker has started is run here rather than
        // waited for.
        struct WaitForCopy {
            Job& job;
            ~WaitForCopy() {
                if (!job.run_if_waiting()) job.wait();
            }
        } wait_for_copy{*copying};
        // Passing null for the whole copy leads past this branch on the second entry and keeps the
        // parse from writing the same text again.
        const GenotypeSummary summary =
            read_genotypes(in, counts, selection, sink, in_chunks, selected_copy, nullptr);
        if (!copying->run_if_waiting()) copying->wait();
        // An error in the job does not reach this thread by itself; without this, a failed copy
        // would look like a success. If the parse throws, its error is the one that goes up.
        if (std::exception_ptr e = copying->take_error()) std::rethrow_exception(e);
        return summary;
    }
    // With a single thread, a request for chunks falls through to the plain reading below.
    if (in_chunks && thread_count() > 1)
        return read_genotypes_in_chunks(in, counts, selection, sink, selected_copy, whole_copy);
    return read_genotypes_whole(in, counts, selection, sink, selected_copy, whole_copy);
}

namespace {

// The genotype format behind the seam: a reader that has read the counts.
class GenotypeFileReader final : public GenotypeReader {
public:
    // `owned` may be null, and then the caller keeps `in` alive for as long as this object. When
    // it is set, it owns the same reader that `in` refers to; moving the pointer does not move the
    // reader, so the reference stays good.
    GenotypeFileReader(std::unique_ptr<LineReader> owned, LineReader& in, DatasetCounts counts)
        : owned_(std::move(owned)), in_(in), counts_(std::move(counts)) {}
    const std::string& name() const override { return in_.name(); }
    const FileIdentity& identity() const override { return in_.identity(); }
    std::size_t stored_bytes() const override { return in_.stored_bytes(); }
    const DatasetCounts& counts() const override { return counts_; }
    // Reads on from where the reader stands, so it can be used only once per object.
    GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                         const GenotypeReadOptions& options) override {
        return read_genotypes(in_, counts_, selection, sink, options.in_chunks,
                              options.selected_copy, options.whole_copy);
    }

private:
    std::unique_ptr<LineReader> owned_;
    LineReader& in_;
    DatasetCounts counts_;
};

}  // namespace

// Passes no ownership: the caller's reader must outlive the result.
std::unique_ptr<GenotypeReader> genotype_file_reader(LineReader& in, DatasetCounts counts) {
    return std::make_unique<GenotypeFileReader>(nullptr, in, std::move(counts));
}

// Any text may be a genotype file until its counts lines say otherwise: the format of last
// resort, tried after every other.
extern const GenotypeFormat kGenotypeFileFormat{
    "genotype file", 0, [](std::string_view) { return true; },
    // No positions: a region is left to the caller to refuse.
    [](const std::string&, std::unique_ptr<LineReader> in,
       const GenotypeOpenOptions&) -> std::unique_ptr<GenotypeReader> {
        // The reference is taken before the pointer is moved away, after which `in` is null.
        LineReader& r = *in;
        DatasetCounts counts = read_counts(r);
        return std::make_unique<GenotypeFileReader>(std::move(in), r, std::move(counts));
    }};

}  // namespace quelmar

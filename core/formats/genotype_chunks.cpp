// Reading a genotype file in chunks, with threads to spare: from line 5 on, a plain file is cut
// at the start of identifier lines into chunks parsed at the same time, each into the blocks it
// found; the calling thread then takes the chunks in file order and tells the sink of each
// block, so the sink, the counts and every message are those of reading the file whole. A block
// never spans two chunks; before the file's first identifier line a cut may fall at any line
// start, since those lines belong to nobody.
#include "genotype_parse.hpp"

#include "chunk_tally.hpp"
#include "file_chunks.hpp"
#include "output_file.hpp"
#include "short_string.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelmar::genotype_detail {

namespace {

// An identified block (with its counts), or an identifier line without an identifier (`line`
// alone, `id` empty and `identified` false); in file order.
struct ChunkEvent {
    ShortString id;
    long line;
    MissingCounts missing;
    bool identified;
    IdentifierKey key;
};

// What a chunk's parse fills: handed on to the next chunk once taken, so that their memory is
// allocated (and its pages touched) once per run rather than once per chunk.
struct ChunkBuffers {
    std::vector<ChunkEvent> events;
    // When per-SNP records are kept, the k-th identified block's are those of `rows` from the
    // end of the one before to rows_end[k]; apart from the events, which the plain parse fills.
    SnpRows rows;
    std::vector<SnpRows::Ends> rows_end;
    // Its lines rewritten, when copied: while parsed, the string is kept at its full size and
    // written up to copy_used, so that a line costs no resize; cut to copy_used at the end.
    std::string copy;
    std::size_t copy_used = 0;
    std::string whole;  // its text, when copied whole
    PerSnpSums sums;    // of its identified blocks' records, when the sink takes sums
    // When the sink picks its records: its lines counted instead, and per identified block
    // where its lines end among them.
    SnpTallies tallies;
    std::vector<std::size_t> lines_end;

    // Empty again, its memory kept.
    void clear() {
        events.clear();
        rows.clear();
        rows_end.clear();
        copy.clear();
        copy_used = 0;
        whole.clear();
        sums.missing.clear();
        sums.reached.clear();
        tallies.clear();
        lines_end.clear();
    }
};

struct Chunk : ChunkBase, ChunkBuffers {
    explicit Chunk(int snps)
        : checks(snps, ChunkTally{}, ChunkTally{}, ChunkTally{}, ChunkTally{}) {}
    GenotypeChecks<ChunkTally> checks;
    ScanCounts counts;
};

// The plain parse (kDetail false) is compiled without the tests for a copy or per-SNP records.
template <bool kDetail>
struct IntoChunk {
    Chunk& chunk;
    bool strict;
    const SelectedCopy* copy = nullptr;
    bool whole = false;
    bool snps = false;
    bool tallied = false;  // the lines counted, not kept as records

    bool text_wanted() const { return kDetail && whole; }
    void text(std::string_view lines) { chunk.whole += lines; }
    bool lines_wanted() const { return kDetail && copy != nullptr; }
    bool snps_wanted() const { return kDetail && snps; }
    void individual(std::string_view id, long line, const MissingCounts& missing) {
        ChunkEvent& e = chunk.events.emplace_back();
        e.id.assign(id);
        e.line = line;
        e.missing = missing;
        e.identified = true;
        e.key = identifier_key(id);
        if (snps_wanted()) {
            if (tallied)
                chunk.lines_end.push_back(chunk.tallies.used);
            else
                chunk.rows_end.push_back(chunk.rows.ends());
        }
    }
    void marker_without_identifier(long line) {
        ChunkEvent& e = chunk.events.emplace_back();
        e.line = line;
        if (strict) throw ChunkStopped{};
    }
    void line(LineKind kind, std::string_view text) {
        std::string& b = chunk.copy;
        if (b.size() - chunk.copy_used < copy->most_bytes(kind, text)) grow_copy(kind, text);
        chunk.copy_used =
            static_cast<std::size_t>(copy->line(kind, text, b.data() + chunk.copy_used) - b.data());
    }
    [[gnu::noinline]] void grow_copy(LineKind kind, std::string_view text) {
        // A step at a time: only what the lines fill is zeroed and held, whatever room the
        // string kept from an earlier chunk.
        constexpr std::size_t kStep = std::size_t{16} << 10;
        chunk.copy.resize(chunk.copy_used + copy->most_bytes(kind, text) + kStep);
    }
    void snp_row(std::string_view line, std::size_t counted, const MissingCounts& here,
                 const char* readable) {
        if (tallied)
            chunk.tallies.add(line, counted, readable);
        else
            chunk.rows.add(line, counted, here);
    }
};

}  // namespace

GenotypeSummary read_genotypes_in_chunks(LineReader& in, const DatasetCounts& counts,
                                         const SnpSelection& selection, GenotypeSink& sink,
                                         OutputFile* copy, OutputFile* whole) {
    const std::unique_ptr<ChunkedFile> file = ChunkedFile::open(in);
    std::optional<SelectedCopy> copier;
    if (copy != nullptr) {
        copier.emplace(counts, selection, in.name());
        copier->start(copy->buffer());
    }
    if (whole != nullptr) whole->buffer() += counts.counts_text;
    // Lines 3 and 4 belong to nobody: read here, and the chunks start after them.
    read_free_lines(in, copier ? &*copier : nullptr, copy, whole);
    const SelectedCopy* const copying = copier ? &*copier : nullptr;
    const bool whole_kept = whole != nullptr;
    const bool snps_kept = sink.wants_per_snp() || sink.wants_alleles();
    const bool alleles_kept = sink.wants_alleles();
    const bool summed = snps_kept && sink.wants_per_snp_sums();
    const bool tallied = summed && !alleles_kept && sink.picks_records();
    const bool detail = copying != nullptr || whole_kept || snps_kept;
    const std::string& name = in.name();
    const bool strict = warnings_are_errors();
    const int snps = counts.snps;
    GenotypeChecks<WarningTally> checks = file_checks(name, snps);
    WarningTally markers = marker_tally(name);
    ScanCounts total;
    long offset = in.line_number();  // lines before the chunks not yet taken
    std::vector<std::uint32_t> picked_missing, picked_reach;  // a record the sink picked
    auto parse = [&selection, snps, strict, copying, whole_kept, snps_kept, alleles_kept, detail,
                  summed, tallied](Chunk& c, auto& lines) {
        c.rows.with_alleles = alleles_kept;
        c.checks.length.strict = c.checks.separator.strict = c.checks.lines.strict = strict;
        // However the parse ends: a chunk that failed after its lines may still be taken.
        struct CutCopy {
            Chunk& c;
            ~CutCopy() { c.copy.resize(c.copy_used); }
        } const cut_copy{c};
        try {
            if (detail) {
                IntoChunk<true> out{c, strict, copying, whole_kept, snps_kept, tallied};
                c.counts = scan_genotypes(lines, 0, snps, selection, c.checks, out);
            } else {
                IntoChunk<false> out{c, strict};
                c.counts = scan_genotypes(lines, 0, snps, selection, c.checks, out);
            }
        } catch (const ChunkStopped&) {
            // Under --strict: what was found up to the problem, and the problem, are all it holds.
        }
        // Only the blocks told to the sink: under --strict one may be cut short.
        if (tallied) {
            SnpTallies& t = c.tallies;
            t.fold();
            const std::size_t told = c.lines_end.empty() ? 0 : c.lines_end.back();
            if (told < t.used) {
                std::vector<std::uint32_t> missing_at, row_reach;
                t.record(told, t.used, missing_at, row_reach);
                t.sums.add(PerSnpRecord{missing_at, row_reach, {}}, -1);
            }
        } else if (summed) {
            c.sums.add(
                c.rows.between({}, c.rows_end.empty() ? SnpRows::Ends{} : c.rows_end.back()));
        }
    };
    // The copies are written on the pool as the chunks are taken.
    std::optional<QueuedAppends> copy_queue, whole_queue;
    if (copy != nullptr) copy_queue.emplace(*copy);
    if (whole != nullptr) whole_queue.emplace(*whole);
    std::vector<ChunkBuffers> spare;  // of the chunks taken
    auto take = [&](Chunk& c) {
        // A block ends before the next identifier line's warning and before any problem after it.
        // The table's index is met at random: its slots are asked for well ahead of their use.
        constexpr std::size_t kAhead = 24;
        const std::size_t n = c.events.size();
        for (std::size_t i = 0; i < std::min(n, kAhead); ++i) sink.coming(c.events[i].key);
        if (summed) sink.per_snp_sums(tallied ? c.tallies.sums : c.sums);
        SnpRows::Ends from;
        std::size_t from_line = 0;
        std::size_t identified = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) {
                // The events were written on the thread that parsed the chunk: ask for them
                // ahead too, whether or not the sink looks at the key.
                const char* const ahead = reinterpret_cast<const char*>(&c.events[i + kAhead]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(ChunkEvent) - 1);
                sink.coming(c.events[i + kAhead].key);
            }
            const ChunkEvent& e = c.events[i];
            if (e.identified) {
                if (tallied) {
                    const std::size_t to = c.lines_end[identified++];
                    if (sink.record_wanted(e.key)) {
                        c.tallies.record(from_line, to, picked_missing, picked_reach);
                        PerSnpRecord record{picked_missing, picked_reach, {}};
                        record.summed = true;
                        sink.per_snp(record);
                    }
                    from_line = to;
                } else if (snps_kept) {
                    const SnpRows::Ends& to = c.rows_end[identified++];
                    PerSnpRecord record = c.rows.between(from, to);
                    record.summed = summed;
                    sink.per_snp(record);
                    from = to;
                }
                sink.individual(e.id, offset + e.line, e.missing, e.key);
            } else {
                note_marker(markers, offset + e.line);
            }
        }
        if (copy_queue) copy_queue->append(c.copy);
        if (whole_queue) whole_queue->append(c.whole);
        add_tally(checks.length, c.checks.length, offset);
        add_tally(checks.separator, c.checks.separator, offset);
        add_tally(checks.lines, c.checks.lines, offset);
        // Other missing codes are worth a warning only if no '?' comes in the whole file.
        if (c.checks.question_seen) checks.question_seen = true;
        if (!checks.question_seen) add_tally(checks.codes, c.checks.codes, offset);
        total.blocks += c.counts.blocks;
        offset += c.counts.lines;
        spare.push_back(std::move(static_cast<ChunkBuffers&>(c)));
    };
    auto make = [snps, &spare] {
        auto c = std::make_unique<Chunk>(snps);
        if (!spare.empty()) {
            static_cast<ChunkBuffers&>(*c) = std::move(spare.back());
            spare.pop_back();
            c->clear();
        }
        return c;
    };
    const long chunks = file ? read_in_chunks<Chunk>(*file, kMarker, in.offset(), parse, take, make)
                             : read_stream_in_chunks<Chunk>(in, kMarker, parse, take, make);
    if (copy_queue) copy_queue->finish();
    if (whole_queue) whole_queue->finish();
    // Their memory goes back on a worker while the run goes on.
    submit([held = std::make_shared<std::vector<ChunkBuffers>>(std::move(spare))]() mutable {
        held.reset();
    });
    sink.individuals_end();
    GenotypeSummary summary = finish(total, checks, markers, name);
    summary.chunks = chunks;
    return summary;
}

}  // namespace quelmar::genotype_detail

// Reading a genotype file in chunks, with threads to spare: from line 5 on, a plain file is cut
// at the start of identifier lines into chunks parsed at the same time, each into the blocks it
// found; the calling thread then takes the chunks in file order and tells the sink of each
// block, so the sink, the counts and every message are those of reading the file whole. A block
// never spans two chunks; before the file's first identifier line a cut may fall at any line
// start, since those lines belong to nobody.
#include "genotype_parse.hpp"

#include "chunk_tally.hpp"
#include "file_chunks.hpp"

#include <string>
#include <vector>

namespace quelmar::genotype_detail {

namespace {

// An identified block (with its counts), or an identifier line without an identifier (`line`
// alone, `id` empty and `identified` false); in file order.
struct ChunkEvent {
    std::string id;
    long line;
    MissingCounts missing;
    bool identified;
    IdentifierKey key;
};

struct Chunk : ChunkBase {
    explicit Chunk(int snps)
        : checks(snps, ChunkTally{}, ChunkTally{}, ChunkTally{}, ChunkTally{}) {}
    GenotypeChecks<ChunkTally> checks;
    std::vector<ChunkEvent> events;
    ScanCounts counts;
};

struct IntoChunk {
    static constexpr bool lines_wanted = false;
    std::vector<ChunkEvent>& events;
    bool strict;
    void individual(std::string_view id, long line, const MissingCounts& missing) {
        events.push_back({std::string(id), line, missing, true, IndividualTable::key_of(id)});
    }
    void marker_without_identifier(long line) {
        events.push_back({std::string(), line, MissingCounts{}, false, IdentifierKey{}});
        if (strict) throw ChunkStopped{};
    }
    void line(GenotypeSink::LineKind, std::string_view, bool) {}
};

}  // namespace

GenotypeSummary read_genotypes_in_chunks(LineReader& in, const DatasetCounts& counts,
                                         const SnpSelection& selection, GenotypeSink& sink) {
    const std::unique_ptr<ChunkedFile> file = ChunkedFile::open(in);
    // Lines 3 and 4 belong to nobody and say nothing: read here, and the chunks start after them.
    std::string_view line;
    while (in.line_number() < 4 && in.next(line)) {
    }
    const std::string& name = in.name();
    const bool strict = warnings_are_errors();
    const int snps = counts.snps;
    GenotypeChecks<WarningTally> checks = file_checks(name, snps);
    WarningTally markers = marker_tally(name);
    ScanCounts total;
    long offset = in.line_number();  // lines before the chunks not yet taken
    auto parse = [&selection, snps, strict](Chunk& c, auto& lines) {
        c.checks.length.strict = c.checks.separator.strict = c.checks.lines.strict = strict;
        IntoChunk out{c.events, strict};
        try {
            c.counts = scan_genotypes(lines, 0, snps, selection, c.checks, out);
        } catch (const ChunkStopped&) {
            // Under --strict: what was found up to the problem, and the problem, are all it holds.
        }
    };
    auto take = [&](const Chunk& c) {
        // A block ends before the next identifier line's warning and before any problem after it.
        // The table's index is met at random: its slots are asked for well ahead of their use.
        constexpr std::size_t kAhead = 24;
        const std::size_t n = c.events.size();
        for (std::size_t i = 0; i < std::min(n, kAhead); ++i) sink.coming(c.events[i].key);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) sink.coming(c.events[i + kAhead].key);
            const ChunkEvent& e = c.events[i];
            if (e.identified)
                sink.individual(e.id, offset + e.line, e.missing, e.key);
            else
                note_marker(markers, offset + e.line);
        }
        add_tally(checks.length, c.checks.length, offset);
        add_tally(checks.separator, c.checks.separator, offset);
        add_tally(checks.lines, c.checks.lines, offset);
        // Other missing codes are worth a warning only if no '?' comes in the whole file.
        if (c.checks.question_seen) checks.question_seen = true;
        if (!checks.question_seen) add_tally(checks.codes, c.checks.codes, offset);
        total.blocks += c.counts.blocks;
        offset += c.counts.lines;
    };
    auto make = [snps] { return std::make_unique<Chunk>(snps); };
    const long chunks = file ? read_in_chunks<Chunk>(*file, kMarker, in.offset(), parse, take, make)
                             : read_stream_in_chunks<Chunk>(in, kMarker, parse, take, make);
    GenotypeSummary summary = finish(total, checks, markers, name);
    summary.chunks = chunks;
    return summary;
}

}  // namespace quelmar::genotype_detail

// Reading a pairs file in chunks, with threads to spare: a plain file is cut at the start of
// header lines into chunks parsed at the same time, each into what it found; the calling thread
// then takes the chunks in file order, so the sink, the counts and every message are those of
// reading it whole. A block never spans two chunks. Before the file's first header a cut may fall
// at any line start, since those lines belong to nobody. The calling thread only looks for the
// cuts; each chunk is read from the file by the thread that parses it.
#include "pairs_parse.hpp"

#include "chunk_tally.hpp"
#include "diagnostics.hpp"
#include "file_chunks.hpp"
#include "kernels.hpp"
#include "short_string.hpp"
#include "text.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace quelmar::pairs_detail {

namespace {

struct ChunkChecks {
    ChunkTally length, short_line, not_a_number, out_of_range, headerless;
};

// Small, since blocks may wait in their thousands for the sink (see RunAhead).
struct ChunkBlock {
    ShortString id;
    ShortString first;
    ShortString second;
    double probability;
    long header_line;
};

struct Chunk : ChunkBase {
    ScanCounts counts;
    ChunkChecks checks;
    std::vector<ChunkBlock> blocks;  // the identified blocks, in order
};

struct IntoChunk {
    Chunk& chunk;
    void best_pair(const std::string& id, const std::string& first, const std::string& second,
                   double probability, long header_line) {
        chunk.blocks.push_back(
            {ShortString(id), ShortString(first), ShortString(second), probability, header_line});
    }
    void header_without_identifier(long line) {
        chunk.checks.headerless.note(line, [] { return std::string(); });
    }
};

template <class Lines>
void parse_chunk(Chunk& chunk, Lines& in, Run run, const SnpSelection& selection,
                 const HaplotypeLengths& lengths, bool strict) {
    thread_local std::vector<std::uint32_t> masks;
    for (ChunkTally* t :
         {&chunk.checks.length, &chunk.checks.short_line, &chunk.checks.not_a_number,
          &chunk.checks.out_of_range, &chunk.checks.headerless})
        t->strict = strict;
    IntoChunk out{chunk};
    try {
        chunk.counts = scan_pairs(in, run, selection, lengths, chunk.checks, out, masks);
    } catch (const ChunkStopped&) {
        // Under --strict: what was found up to the problem, and the problem, are all it holds.
    }
}

}  // namespace

PairsSummary read_pairs_in_chunks(LineReader& in, Run run, const SnpSelection& selection, int snps,
                                  PairsSink& sink) {
    const std::unique_ptr<ChunkedFile> file = ChunkedFile::open(in);
    const std::string& name = in.name();
    PairsChecks checks(name);
    const HaplotypeLengths lengths = haplotype_lengths(run, selection, snps);
    const bool strict = warnings_are_errors();
    ScanCounts total;
    long skipped = 0;
    long offset = 0;  // lines of the chunks taken
    // Bytes of parsed blocks not yet taken: while the sink is not ready, parsing runs ahead
    // until they reach 4 MiB per thread.
    std::atomic<std::size_t> waiting_bytes{0};
    const std::size_t most_waiting = (std::size_t{4} << 20) * thread_count();
    RunAhead ahead{[&] {
        return !sink.ready() && waiting_bytes.load(std::memory_order_relaxed) < most_waiting;
    }};
    auto parse = [&](Chunk& c, auto& lines) {
        parse_chunk(c, lines, run, selection, lengths, strict);
        waiting_bytes.fetch_add(c.blocks.capacity() * sizeof(ChunkBlock),
                                std::memory_order_relaxed);
    };
    auto take = [&](const Chunk& c) {
        // A block ends before the next header's warning and before any problem after it.
        for (const ChunkBlock& b : c.blocks)
            if (!sink.best_pair(b.id, b.first, b.second, b.probability)) {
                ++skipped;
                checks.unknown.note(offset + b.header_line, [&] { return std::string(b.id); });
            }
        waiting_bytes.fetch_sub(c.blocks.capacity() * sizeof(ChunkBlock),
                                std::memory_order_relaxed);
        add_tally(checks.length, c.checks.length, offset);
        add_tally(checks.short_line, c.checks.short_line, offset);
        add_tally(checks.not_a_number, c.checks.not_a_number, offset);
        add_tally(checks.out_of_range, c.checks.out_of_range, offset);
        add_tally(checks.headerless, c.checks.headerless, offset);
        total.headers += c.counts.headers;
        total.blocks += c.counts.blocks;
        total.pair_lines += c.counts.pair_lines;
        total.skipped_lines += c.counts.skipped_lines;
        offset += c.counts.lines;
    };
    auto make = [] { return std::make_unique<Chunk>(); };
    const long chunks = file ? read_in_chunks<Chunk>(*file, "IND", 0, parse, take, make, ahead)
                             : read_stream_in_chunks<Chunk>(in, "IND", parse, take, make, ahead);
    PairsSummary summary = finish(total, skipped, checks, name);
    summary.chunks = chunks;
    return summary;
}

}  // namespace quelmar::pairs_detail

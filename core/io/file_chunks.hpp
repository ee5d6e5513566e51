// Reading a plain regular file in chunks at once, when threads allow: where to cut it so that no
// record spans two chunks, and each chunk's bytes read at its offset by the thread that parses
// it. The calling thread only looks for the cuts, through a small window of the file.
#pragma once

#include "line_reader.hpp"
#include "settings.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quelmar {

// The file a reader has open, for reads at any offset; its reads throw InputError.
class ChunkedFile {
public:
    // Null when the reader's input is not a plain regular file: it is then read whole.
    static std::unique_ptr<ChunkedFile> open(const LineReader& in);
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // Up to n bytes from `at`; fewer only at the file's end.
    std::size_t read_at(char* out, std::size_t n, std::uint64_t at) const;
    // An error when the file's size is not the size it had when opened.
    void check_unchanged() const;

private:
    ChunkedFile(int fd, std::uint64_t size, std::string name)
        : fd_(fd), size_(size), name_(std::move(name)) {}
    int fd_;
    std::uint64_t size_;
    std::string name_;
};

// The lines of bytes `begin` to `end` of a file, read a window at a time into one buffer per
// thread: the bytes copied from the page cache are parsed while still in the core's cache.
class FileRangeLines {
public:
    FileRangeLines(const ChunkedFile& file, std::uint64_t begin, std::uint64_t end);
    // As LineReader::next_lines: runs of whole lines, the range's last line perhaps without its
    // line end.
    bool next_lines(std::string_view& lines);

private:
    static constexpr std::size_t kWindow = 128 * 1024;
    const ChunkedFile& file_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::vector<char>& buffer_;
    std::size_t kept_from_ = 0;  // the part of a line left in the buffer
    std::size_t kept_ = 0;
};

// Where chunks of a file whose records start with a line holding `marker` may end.
class CutFinder {
public:
    CutFinder(const ChunkedFile& file, std::string_view marker);

    // Where the chunk from `begin` may end, at `from` (past `begin`) or later: the start of the
    // first line holding the marker there, or before the file's first such line any line start;
    // the file's size when there is none.
    std::uint64_t cut(std::uint64_t begin, std::uint64_t from);

private:
    std::size_t load(std::uint64_t at, std::uint64_t n);
    bool find(std::uint64_t at, char c, std::uint64_t& found);
    bool find_marker(std::uint64_t at, std::uint64_t& found);

    const ChunkedFile& file_;
    std::string marker_;
    std::vector<char> window_;
    bool marker_seen_ = false;
};

// A stretch of one piece of text as a reader handed it out, shared by the chunks it spans.
struct TextPiece {
    std::shared_ptr<const std::vector<char>> block;
    std::size_t begin;
    std::size_t end;
};

// The lines of a run of pieces, as LineReader::next_lines gives them: whole lines within a
// piece are handed out where they lie, and only a line across two pieces is copied. After the
// last piece comes `error`, when the input failed after this text, so that the text's last
// block is not taken as ended.
class PieceLines {
public:
    PieceLines(const std::vector<TextPiece>& pieces, std::exception_ptr error)
        : pieces_(pieces), error_(std::move(error)) {}
    bool next_lines(std::string_view& lines);

private:
    const std::vector<TextPiece>& pieces_;
    std::exception_ptr error_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;  // in the piece
    std::string across_;  // the start of a line that goes on in the next piece
    bool across_out_ = false;
};

// What every chunk holds; a reader's chunks add what their parse found.
struct ChunkBase {
    std::vector<TextPiece> pieces;       // its text, when read from a stream
    bool before_read_error = false;      // the input failed after this chunk: see PieceLines
    std::atomic<bool> abandoned{false};  // an earlier chunk failed: nothing is to be parsed
    std::shared_ptr<Job> job;
};

// How far a reader may parse ahead of its taking: `run_ahead()` true lets chunks pile up, up to
// kMostAheadPerThread per thread, instead of two (a reader whose sink cannot take yet, within a
// bound of memory that run_ahead itself keeps too).
struct RunAhead {
    // A parsed chunk holds about 1.3 MB on the benchmark's pairs files: with 4096 chunks ahead,
    // as there once were, quelmarmerge took 0.5 to 1 GB at 2 and 4 threads on zstd and gzip.
    static constexpr std::size_t kMostAheadPerThread = 8;
    std::function<bool()> run_ahead;
};

// The chunks of one file between their cutting and their taking: two per thread, or up to
// RunAhead::kMostAheadPerThread per thread while the reader runs ahead, of which at most two per
// thread not yet parsed.
template <class Chunk, class Take>
class ChunksInFlight {
public:
    ChunksInFlight(Take& take, const RunAhead& ahead) : take_(take), ahead_(ahead) {}
    // Every job has ended before the chunks go: they use the reader's frame.
    ~ChunksInFlight() {
        for (const auto& c : chunks_) c->abandoned.store(true, std::memory_order_relaxed);
        for (const auto& c : chunks_)
            if (c->job) c->job->wait();
    }
    ChunksInFlight(const ChunksInFlight&) = delete;
    ChunksInFlight& operator=(const ChunksInFlight&) = delete;

    // Starts work(chunk) on the pool, unless an earlier chunk failed; takes the oldest chunk
    // when too many are in flight.
    template <class Work>
    void start(std::unique_ptr<Chunk> chunk, Work work) {
        Chunk* const c = chunk.get();
        chunks_.push_back(std::move(chunk));
        unparsed_.fetch_add(1, std::memory_order_relaxed);
        c->job = submit([this, c, work = std::move(work)]() mutable {
            if (!c->abandoned.load(std::memory_order_relaxed)) work(*c);
            unparsed_.fetch_sub(1, std::memory_order_release);
        });
        const std::size_t two_per_thread = 2 * std::size_t{thread_count()};
        if (chunks_.size() < two_per_thread) return;
        if (!(ahead_.run_ahead &&
              chunks_.size() < RunAhead::kMostAheadPerThread * std::size_t{thread_count()} &&
              ahead_.run_ahead()))
            take_oldest();
        // Of the chunks ahead, only two per thread wait to be parsed: a reader faster than the
        // threads that parse would pile up the input itself.
        if (unparsed_.load(std::memory_order_acquire) >= two_per_thread)
            for (const auto& waiting : chunks_)
                if (!waiting->job->done()) {
                    waiting->job->wait();
                    break;
                }
    }
    void take_all() {
        while (!chunks_.empty()) take_oldest();
    }

private:
    void take_oldest() {
        Chunk& c = *chunks_.front();
        c.job->wait();
        if (c.job->error()) {
            // What the chunk found before the input failed counts, as it does read whole.
            if (c.before_read_error) take_(c);
            std::rethrow_exception(c.job->take_error());
        }
        take_(c);
        chunks_.pop_front();
    }

    Take& take_;
    const RunAhead& ahead_;
    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::atomic<std::size_t> unparsed_{0};  // chunks started whose job has not ended
};

// Cuts `file` from byte `begin` on into chunks of about settings().chunk_bytes, ending before
// lines that hold `marker`, and has parse(chunk, lines) run for each on the pool, `lines`
// reading the chunk's bytes from the file (see FileRangeLines). take(chunk) is called for each on
// the calling thread, in file order, once parsed; a parse's exception is rethrown there instead.
// make() gives each new chunk; `ahead` how far parsing may run ahead. Returns the number of
// chunks. Every job has ended when this returns or throws.
template <class Chunk, class Parse, class Take, class Make>
long read_in_chunks(const ChunkedFile& file, std::string_view marker, std::uint64_t begin,
                    Parse&& parse, Take&& take, Make&& make, const RunAhead& ahead = {}) {
    ChunksInFlight<Chunk, std::remove_reference_t<Take>> in_flight(take, ahead);
    const std::uint64_t size = file.size();
    long chunks = 0;
    CutFinder cuts(file, marker);
    const std::size_t target = settings().chunk_bytes;
    while (begin < size) {
        const std::uint64_t end = cuts.cut(begin, std::min<std::uint64_t>(begin + target, size));
        ++chunks;
        in_flight.start(make(), [&file, begin, end, &parse](Chunk& c) {
            FileRangeLines lines(file, begin, end);
            parse(c, lines);
        });
        begin = end;
    }
    in_flight.take_all();
    file.check_unchanged();
    return chunks;
}

// Where a chunk of text held in memory may end: the start of the first line at or after `from`
// that holds `marker` (any line start while `marker_seen` is false and no marker comes before
// it, `marker_seen` then updated), or 0 when the text does not yet show one whole such line.
// `marker_from` saves searching the same bytes twice as the text grows.
std::size_t cut_in_text(std::string_view text, std::size_t from, std::string_view marker,
                        bool& marker_seen, std::size_t& marker_from);

// Where a chunk that holds `before` bytes may end in the piece of text `rest` that follows
// them: as cut_in_text; 0 for nowhere in it.
std::size_t cut_in_piece(std::string_view rest, std::size_t before, std::size_t target,
                         std::string_view marker, bool& marker_seen);

// As read_in_chunks, for an input that is not a plain regular file (a pipe, a compressed file):
// the calling thread reads it in order from the reader's next line, in the pieces the reader
// hands out (see LineReader::read_block), and only looks for the cuts; each chunk's thread
// parses its pieces where they lie (see PieceLines). A read error comes after every chunk
// before it is taken, as it would after those lines were parsed in one pass.
template <class Chunk, class Parse, class Take, class Make>
long read_stream_in_chunks(LineReader& in, std::string_view marker, Parse&& parse, Take&& take,
                           Make&& make, const RunAhead& ahead = {}) {
    ChunksInFlight<Chunk, std::remove_reference_t<Take>> in_flight(take, ahead);
    long chunks = 0;
    std::exception_ptr read_error;
    std::vector<TextPiece> pending;  // the text read since the last cut
    std::size_t pending_bytes = 0;
    auto start_pending = [&] {
        ++chunks;
        std::unique_ptr<Chunk> c = make();
        c->pieces = std::move(pending);
        c->before_read_error = read_error != nullptr;
        in_flight.start(std::move(c), [error = read_error, &parse](Chunk& chunk) {
            PieceLines lines(chunk.pieces, error);
            parse(chunk, lines);
            chunk.pieces = {};  // the text is let go as soon as it is parsed
        });
        pending = {};
        pending_bytes = 0;
    };
    const std::size_t target = settings().chunk_bytes;
    bool marker_seen = false;
    std::string edge;  // the last bytes of the piece before, for a marker across two pieces
    for (;;) {
        auto block = std::make_shared<std::vector<char>>();
        bool more = false;
        try {
            more = in.read_block(*block);
        } catch (const Cancelled&) {
            throw;  // the run stops: what was read no longer matters
        } catch (...) {
            read_error = std::current_exception();
        }
        if (!more) break;
        const std::string_view text(block->data(), block->size());
        if (!marker_seen && !edge.empty()) {
            const std::string across = edge + std::string(text.substr(0, marker.size() - 1));
            marker_seen = across.find(marker) != std::string::npos;
        }
        std::size_t base = 0;  // the piece's bytes before `base` went to chunks already
        while (pending_bytes + (text.size() - base) > target) {
            const std::size_t cut =
                cut_in_piece(text.substr(base), pending_bytes, target, marker, marker_seen);
            if (cut == 0) break;
            pending.push_back({block, base, base + cut});
            pending_bytes += cut;
            start_pending();
            base += cut;
        }
        if (!marker_seen && text.substr(base).find(marker) != std::string_view::npos)
            marker_seen = true;
        if (base < text.size()) {
            pending.push_back({block, base, text.size()});
            pending_bytes += text.size() - base;
        }
        edge.assign(text.substr(text.size() - std::min(text.size(), marker.size() - 1)));
    }
    if (read_error) {
        // Only whole lines were read before the failure; the last chunk fails after them.
        while (!pending.empty()) {
            TextPiece& p = pending.back();
            const void* nl = ::memrchr(p.block->data() + p.begin, '\n', p.end - p.begin);
            if (nl != nullptr) {
                const auto end =
                    static_cast<std::size_t>(static_cast<const char*>(nl) - p.block->data()) + 1;
                pending_bytes -= p.end - end;
                p.end = end;
                break;
            }
            pending_bytes -= p.end - p.begin;
            pending.pop_back();
        }
    }
    if (pending_bytes > 0) start_pending();
    in_flight.take_all();
    if (read_error) std::rethrow_exception(read_error);
    return chunks;
}

}  // namespace quelmar

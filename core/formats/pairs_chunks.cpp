// Reading a pairs file in chunks, with threads to spare: a plain file is cut at the start of
// header lines into chunks parsed at the same time, each into what it found; the calling thread
// then takes the chunks in file order, so the sink, the counts and every message are those of
// reading it whole. A block never spans two chunks. Before the file's first header a cut may fall
// at any line start, since those lines belong to nobody. The calling thread only looks for the
// cuts; each chunk is read from the file by the thread that parses it.
#include "pairs_parse.hpp"

#include "decoders.hpp"
#include "diagnostics.hpp"
#include "kernels.hpp"
#include "text.hpp"
#include "thread_pool.hpp"

#include "file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Thrown by a chunk's first problem under --strict: the chunks before it decide whether it is
// the run's error, so the chunk only stops there.
struct ChunkStopped {};

// One kind of problem in one chunk, its first occurrence numbered from the chunk's first line.
struct ChunkTally {
    long count = 0;
    long first_line = 0;
    std::string first;
    bool strict = false;
    template <class Detail>
    void note(long line, Detail&& detail) {
        if (count++ != 0) return;
        first_line = line;
        first = detail();
        if (strict) throw ChunkStopped{};
    }
};

struct ChunkChecks {
    ChunkTally length, short_line, not_a_number, out_of_range;
};

struct ChunkBlock {
    std::string id;
    std::string first;
    std::string second;
    double probability;
    long header_line;
};

struct Chunk {
    std::string text;
    ScanCounts counts;
    ChunkChecks checks;
    std::vector<ChunkBlock> blocks;  // the identified blocks, in order
    std::vector<long> headers_without_identifier;
    std::atomic<bool> abandoned{false};  // an earlier chunk failed: nothing is to be parsed
    std::shared_ptr<Job> job;
};

struct IntoChunk {
    Chunk& chunk;
    bool strict;
    void best_pair(const std::string& id, const std::string& first, const std::string& second,
                   double probability, long header_line) {
        chunk.blocks.push_back({id, first, second, probability, header_line});
    }
    void header_without_identifier(long line) {
        chunk.headers_without_identifier.push_back(line);
        if (strict) throw ChunkStopped{};
    }
};

// A chunk's text as the only run of lines.
struct ChunkText {
    std::string_view text;
    bool next_lines(std::string_view& lines) {
        if (text.empty()) return false;
        lines = text;
        text = {};
        return true;
    }
};

void parse_chunk(Chunk& chunk, Run run, const SnpSelection& selection, std::size_t expected,
                 bool strict) {
    if (chunk.abandoned.load(std::memory_order_relaxed)) return;
    thread_local std::vector<std::uint32_t> masks;
    for (ChunkTally* t : {&chunk.checks.length, &chunk.checks.short_line,
                          &chunk.checks.not_a_number, &chunk.checks.out_of_range})
        t->strict = strict;
    ChunkText in{chunk.text};
    IntoChunk out{chunk, strict};
    try {
        chunk.counts = scan_pairs(in, run, selection, expected, chunk.checks, out, masks);
    } catch (const ChunkStopped&) {
        // Under --strict: what was found up to the problem, and the problem, are all it holds.
    }
}

// Adds a chunk's tally, whose lines start after `offset` lines of the file, to the file's.
void add_tally(WarningTally& file, const ChunkTally& chunk, long offset) {
    if (chunk.count == 0) return;
    file.note(offset + chunk.first_line, [&] { return chunk.first; });
    for (long k = 1; k < chunk.count; ++k) file.note(0, [] { return std::string(); });
}

// Reads up to n bytes of the file from `at`; fewer only at its end.
std::size_t read_at(int fd, char* out, std::size_t n, std::size_t at, const std::string& name) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw InputError(name, system_reason(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// The search for cuts, through a small window of the file: the chunks' own bytes are read by
// the threads that parse them.
class CutFinder {
public:
    CutFinder(int fd, std::size_t size, const std::string& name)
        : fd_(fd), size_(size), name_(name), window_(kWindow) {}

    // Where the chunk from `begin` may end, at `from` (past `begin`) or later: the start of the
    // first header line there, or before the file's first header any line start; the file's
    // size when there is none.
    std::size_t cut(std::size_t begin, std::size_t from) {
        std::size_t start = from;
        if (!find(from - 1, '\n', start)) return size_;
        ++start;  // the line start at or after from
        if (start >= size_) return size_;
        if (!header_seen_) {
            std::size_t ind = 0;
            if (!find_header(begin, ind) || ind >= start) return start;
            header_seen_ = true;
        }
        std::size_t ind = 0;
        if (!find_header(start, ind)) return size_;
        // The line holding it starts after the line end before `start`, or later.
        std::size_t line = start;
        for (std::size_t at = ind; at > start;) {
            const std::size_t from_at = at > kWindow ? std::max(at - kWindow, start) : start;
            const std::size_t n = load(from_at, at - from_at);
            const void* nl = ::memrchr(window_.data(), '\n', n);
            if (nl != nullptr) {
                line = from_at +
                       static_cast<std::size_t>(static_cast<const char*>(nl) - window_.data()) + 1;
                break;
            }
            at = from_at;
        }
        return line;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    std::size_t load(std::size_t at, std::size_t n) {
        return read_at(fd_, window_.data(), std::min(n, kWindow), at, name_);
    }
    // The first byte c at or after `at`.
    bool find(std::size_t at, char c, std::size_t& found) {
        while (at < size_) {
            const std::size_t n = load(at, kWindow);
            if (n == 0) return false;
            if (const void* p = std::memchr(window_.data(), c, n)) {
                found = at + static_cast<std::size_t>(static_cast<const char*>(p) - window_.data());
                return true;
            }
            at += n;
        }
        return false;
    }
    // The first "IND" at or after `at`.
    bool find_header(std::size_t at, std::size_t& found) {
        while (at < size_) {
            const std::size_t n = load(at, kWindow);
            if (n < 3) return false;
            const std::string_view w(window_.data(), n);
            const std::size_t i = w.find("IND");
            if (i != std::string_view::npos) {
                found = at + i;
                return true;
            }
            at += n - 2;  // "IND" may straddle two windows
        }
        return false;
    }

    int fd_;
    std::size_t size_;
    const std::string& name_;
    std::vector<char> window_;
    bool header_seen_ = false;
};

struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() { ::close(fd); }
};

}  // namespace

PairsSummary read_pairs_in_chunks(LineReader& in, Run run, const SnpSelection& selection, int snps,
                                  PairsSink& sink) {
    // The chunks are read from the file by the threads that parse them, at their offsets.
    const int fd = ::open(in.name().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_pairs_sequentially(in, run, selection, snps, sink);
    const ClosedAtEnd closed{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !identity_of_descriptor(fd).same_file(in.identity()))
        return read_pairs_sequentially(in, run, selection, snps, sink);
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::string& name = in.name();

    PairsChecks checks(name, run);
    const std::size_t expected = expected_length(run, selection, snps);
    const bool strict = warnings_are_errors();
    const std::size_t target = pairs_chunk_bytes();
    const std::size_t most_in_flight = 2 * std::size_t{thread_count()};

    std::deque<std::unique_ptr<Chunk>> in_flight;
    // Every chunk's job has ended before this returns or throws: they read `selection`.
    struct WaitForAll {
        std::deque<std::unique_ptr<Chunk>>& chunks;
        ~WaitForAll() {
            for (const auto& c : chunks) c->abandoned.store(true, std::memory_order_relaxed);
            for (const auto& c : chunks)
                if (c->job) c->job->wait();
        }
    } wait_for_all{in_flight};

    // The buffers of chunks already taken, reused so that each chunk's text is not new memory.
    std::vector<std::string> spare;

    ScanCounts total;
    long skipped = 0;
    long offset = 0;  // lines of the chunks taken
    auto take_oldest = [&] {
        Chunk& c = *in_flight.front();
        c.job->wait();
        if (c.job->error()) std::rethrow_exception(c.job->error());
        // A block ends before the next header's warning and before any problem after it.
        for (const ChunkBlock& b : c.blocks)
            if (!sink.best_pair(b.id, b.first, b.second, b.probability)) {
                ++skipped;
                checks.unknown.note(offset + b.header_line, [&] { return b.id; });
            }
        for (const long line : c.headers_without_identifier)
            warn_of_header_without_identifier(name, offset + line);
        add_tally(checks.length, c.checks.length, offset);
        add_tally(checks.short_line, c.checks.short_line, offset);
        add_tally(checks.not_a_number, c.checks.not_a_number, offset);
        add_tally(checks.out_of_range, c.checks.out_of_range, offset);
        total.headers += c.counts.headers;
        total.blocks += c.counts.blocks;
        total.pair_lines += c.counts.pair_lines;
        total.skipped_lines += c.counts.skipped_lines;
        offset += c.counts.lines;
        spare.push_back(std::move(c.text));
        in_flight.pop_front();
    };

    long chunks = 0;
    CutFinder cuts(fd, size, name);
    for (std::size_t begin = 0; begin < size;) {
        const std::size_t end = cuts.cut(begin, std::min(begin + target, size));
        ++chunks;
        in_flight.push_back(std::make_unique<Chunk>());
        Chunk* const c = in_flight.back().get();
        if (!spare.empty()) {
            c->text = std::move(spare.back());
            spare.pop_back();
        }
        c->job = submit([c, fd, begin, end, &name, run, &selection, expected, strict] {
            if (c->abandoned.load(std::memory_order_relaxed)) return;
            c->text.resize(end - begin);
            if (read_at(fd, c->text.data(), end - begin, begin, name) != end - begin)
                throw InputError(name, "changed while it was read");
            parse_chunk(*c, run, selection, expected, strict);
        });
        if (in_flight.size() >= most_in_flight) take_oldest();
        begin = end;
    }
    while (!in_flight.empty()) take_oldest();
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_size != st.st_size)
        throw InputError(name, "changed while it was read");
    PairsSummary summary = finish(total, skipped, checks, name);
    summary.chunks = chunks;
    return summary;
}

}  // namespace quelmar::pairs_detail

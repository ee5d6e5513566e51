#include "pairs_file.hpp"

#include "pairs_scanner.hpp"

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

namespace quelmar {

void reduce_haplotype(std::string_view haplotype, const SnpSelection& selection, std::string& out) {
    const std::vector<std::int64_t>& idx = selection.indices();
    // Indices increase: those past the haplotype's end are a tail, cut off at once.
    std::size_t n = idx.size();
    if (n > 0 && static_cast<std::uint64_t>(idx.back()) >= haplotype.size())
        n = static_cast<std::size_t>(
            std::lower_bound(idx.begin(), idx.end(), static_cast<std::int64_t>(haplotype.size())) -
            idx.begin());
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = haplotype[static_cast<std::size_t>(idx[k])];
}

namespace {

using pairs_detail::PairsLine;
using pairs_detail::PairsScanner;

// Whether a plain decimal's text is above 1. Probabilities nearly always start "0.", which
// answers at the second byte; this runs for each new best of a block.
bool text_above_one(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '0') ++i;
    if (i == t.size() || t[i] == '.') return false;        // integer part 0
    if (i + 1 < t.size() && t[i + 1] != '.') return true;  // two or more integer digits
    if (t[i] != '1') return true;
    for (std::size_t k = i + 2; k < t.size(); ++k)
        if (t[k] != '0') return true;
    return false;
}

// What a probability that is not a plain decimal is.
enum class OddProbability { fine, not_a_number, out_of_range };
OddProbability classify(std::string_view token) {
    const std::string copy(token);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || std::isnan(v)) return OddProbability::not_a_number;
    return v < 0 || v > 1 ? OddProbability::out_of_range : OddProbability::fine;
}

// The checks of a pairs file, reported once per kind at its end.
struct PairsChecks {
    WarningTally length, short_line, not_a_number, out_of_range, unknown;
    PairsChecks(const std::string& file, Run run)
        : length(file, run == Run::global ? describe_global_length : describe_direct_length),
          short_line(file,
                     [](long n, const std::string&) {
                         return counted(n, "pair line has", "pair lines have") +
                                " fewer than three tokens and is skipped";
                     }),
          not_a_number(file,
                       [](long n, const std::string& first) {
                           return counted(n, "pair line has", "pair lines have") +
                                  " a probability that is not a number and never counts (the "
                                  "first: '" +
                                  first + "')";
                       }),
          out_of_range(file,
                       [](long n, const std::string& first) {
                           return counted(n, "pair line has", "pair lines have") +
                                  " a probability outside 0 to 1 (the first: '" + first +
                                  "'); it is read as it stands";
                       }),
          unknown(file, [](long n, const std::string& first) {
              return counted(n, "individual block names an individual",
                             "individual blocks name individuals") +
                     " absent from the genotype file; their pairs are skipped (the first: " +
                     first + ")";
          }) {}
    static std::string describe_global_length(long n, const std::string& first) {
        return counted(n, "pair line has", "pair lines have") + " haplotypes of " + first +
               " (is this the direct run's file?)";
    }
    static std::string describe_direct_length(long n, const std::string& first) {
        return counted(n, "pair line has", "pair lines have") + " haplotypes of " + first +
               " (is this the global run's file?)";
    }
    void report() const {
        length.report();
        short_line.report();
        not_a_number.report();
        out_of_range.report();
        unknown.report();
    }
};

// The rare paths, out of the hot loop so that its variables stay in registers.
template <class Tally>
[[gnu::cold, gnu::noinline]] void note_length(Tally& tally, long line, std::size_t first,
                                              std::size_t second, std::size_t expected, Run run) {
    tally.note(line, [&] {
        const auto n = static_cast<long>(first != expected ? first : second);
        return counted(n, "allele", "alleles") + " where the " +
               (run == Run::global ? "SNP count is " : "selected count is ") +
               std::to_string(expected);
    });
}
template <class Tally>
[[gnu::cold, gnu::noinline]] void note_token(Tally& tally, long line, std::string_view token) {
    tally.note(line, [&] { return std::string(token); });
}

}  // namespace

namespace {

// The lines of one pass over pairs text: `in` hands out runs of whole lines (next_lines),
// `checks` counts the problems of pair lines, and `out` is told of each identified block's best
// pair and of each header without an identifier. The reader of a whole file and the reader of
// one chunk of it differ only in these three, so both read a line alike.
struct ScanCounts {
    long headers = 0;
    long blocks = 0;
    long pair_lines = 0;
    long skipped_lines = 0;
    long lines = 0;
};

template <class Input, class Checks, class Out>
ScanCounts scan_pairs(Input& in, Run run, const SnpSelection& selection, std::size_t expected,
                      Checks& checks, Out& out, std::vector<std::uint32_t>& masks) {
    ScanCounts counts;
    long headers = 0;
    long pair_lines = 0;
    bool wrong_length = false;  // the last pair line split in full had haplotypes of another length
    long header_line = 0;
    std::string id;
    std::string first;
    std::string second;
    double best_probability = 0;
    PlainDecimal best;  // best_probability as a decimal, while best_is_plain
    bool best_is_plain = true;
    DecimalShape shape;  // best_probability's text, when it has a shape that compares as text
    // A best found by its shape is parsed only when its value is needed: at the block's end,
    // before its line is replaced, or when a candidate of another shape needs comparing.
    std::string_view best_text;
    bool text_pending = false;
    auto settle = [&] {
        if (!text_pending) return;
        parse_plain_decimal(best_text, best);
        best_probability = best.value();
        best_is_plain = true;
        text_pending = false;
    };
    bool open = false;  // an identified individual's block is open
    long line_number = 0;

    // The best pair so far, as views into the reader's lines: most candidates are overtaken
    // within their block, so a pair is copied (and reduced) only once it is handed out or its
    // lines are about to be replaced.
    std::string_view best_first;
    std::string_view best_second;
    bool pending = false;
    auto keep = [&] {
        settle();
        if (!pending) return;
        if (run == Run::global) {
            reduce_haplotype(best_first, selection, first);
            reduce_haplotype(best_second, selection, second);
        } else {
            first.assign(best_first);
            second.assign(best_second);
        }
        pending = false;
    };
    auto hand_out = [&] {
        keep();
        if (open) out.best_pair(id, first, second, best_probability, header_line);
    };

    std::string_view lines;
    PairsLine line;
    while (in.next_lines(lines)) {
        mark_pairs_candidates(lines, masks);
        PairsScanner scanner(lines, masks);
        while (scanner.next(line)) {
            ++line_number;
            if (line.header) {
                hand_out();
                ++headers;
                header_line = line_number;
                std::string_view found;
                open = second_token(line.text, kIdentifierDelims, found);
                if (open) {
                    id.assign(found);
                    ++counts.blocks;
                } else {
                    out.header_without_identifier(line_number);
                }
                // A block without a pair above 0 must not inherit the previous individual's pair.
                best_probability = 0;
                best = PlainDecimal{};
                best_is_plain = true;
                shape.clear();
                first.clear();
                second.clear();
                continue;
            }
            // A line shaped like the last was checked with it: only its length is counted.
            if (line.same_shape) {
                if (!open) continue;
                ++pair_lines;
                if (wrong_length) note_token(checks.length, line_number, {});
            } else {
                if (line.tokens == 0) continue;  // a blank line
                if (!open) {
                    // The scanner learnt this line's shape: the next line shaped like it has
                    // its length, not that of the last line of a block.
                    if (line.tokens >= 3)
                        wrong_length =
                            line.token[0].size() != expected || line.token[1].size() != expected;
                    continue;
                }
                ++pair_lines;
                if (line.tokens < 3) {
                    ++counts.skipped_lines;
                    note_token(checks.short_line, line_number, {});
                    continue;
                }
                wrong_length = line.token[0].size() != expected || line.token[1].size() != expected;
                if (wrong_length)
                    note_length(checks.length, line_number, line.token[0].size(),
                                line.token[1].size(), expected, run);
            }
            const std::string_view text = line.token[2];
            const char* const limit = lines.data() + lines.size();
            // Most probabilities have the best's shape and compare as text; most others are
            // plain decimals, compared without the division that each line would wait for.
            const int by_shape = shape.take_if_greater(text, limit);
            if (by_shape == 0) continue;
            if (by_shape > 0) {
                if (text_above_one(text)) {
                    note_token(checks.out_of_range, line_number, text);
                    shape.clear();  // candidates of this shape may pass 1 too: parse each
                }
                best_text = text;
                text_pending = true;
                best_first = line.token[0];
                best_second = line.token[1];
                pending = true;
                continue;
            }
            settle();
            PlainDecimal decimal;
            double probability;
            if (parse_plain_decimal(text, decimal)) {
                const bool odd = decimal.above_one();
                if (odd) note_token(checks.out_of_range, line_number, text);
                if (!(best_is_plain ? decimal.greater(best) : decimal.value() > best_probability))
                    continue;
                probability = decimal.value();
                best = decimal;
                best_is_plain = true;
                if (odd)
                    shape.clear();
                else
                    shape.set(text, limit);
            } else {
                switch (classify(text)) {
                    case OddProbability::fine: break;
                    case OddProbability::not_a_number:
                        ++counts.skipped_lines;
                        note_token(checks.not_a_number, line_number, text);
                        break;
                    case OddProbability::out_of_range:
                        note_token(checks.out_of_range, line_number, text);
                        break;
                }
                probability = atof_general(text);
                if (!(probability > best_probability)) continue;
                best_is_plain = false;
                shape.clear();
            }
            best_first = line.token[0];
            best_second = line.token[1];
            pending = true;
            best_probability = probability;
        }
        keep();
    }
    hand_out();
    counts.headers = headers;
    counts.pair_lines = pair_lines;
    counts.lines = line_number;
    return counts;
}

std::size_t expected_length(Run run, const SnpSelection& selection, int snps) {
    // A haplotype of the global run has one allele per SNP, one of the direct run one per
    // selected SNP.
    return static_cast<std::size_t>(run == Run::global ? std::max(snps, 0)
                                                       : static_cast<int>(selection.count()));
}

void warn_of_header_without_identifier(const std::string& file, long line) {
    warn(file, line, "header without an identifier; its pair lines are ignored");
}

// The end of a whole file's reading, alike for both ways of reading it.
PairsSummary finish(const ScanCounts& counts, long skipped, const PairsChecks& checks,
                    const std::string& file) {
    checks.report();
    if (counts.headers == 0)
        warn(file, 0, "no header line (a line holding \"IND\"): no pair is read from this file");
    PairsSummary summary;
    summary.headers = counts.headers;
    summary.blocks = counts.blocks;
    summary.skipped = skipped;
    summary.pair_lines = counts.pair_lines;
    summary.skipped_lines = counts.skipped_lines;
    return summary;
}

// Reading on the calling thread: each block's pair goes to the sink as its block ends.
struct IntoSink {
    PairsSink& sink;
    PairsChecks& checks;
    const std::string& file;
    long skipped = 0;
    void best_pair(const std::string& id, const std::string& first, const std::string& second,
                   double probability, long header_line) {
        if (!sink.best_pair(id, first, second, probability)) {
            ++skipped;
            checks.unknown.note(header_line, [&] { return id; });
        }
    }
    void header_without_identifier(long line) { warn_of_header_without_identifier(file, line); }
};

PairsSummary read_pairs_sequentially(LineReader& in, Run run, const SnpSelection& selection,
                                     int snps, PairsSink& sink) {
    PairsChecks checks(in.name(), run);
    IntoSink out{sink, checks, in.name()};
    std::vector<std::uint32_t> masks;
    const ScanCounts counts =
        scan_pairs(in, run, selection, expected_length(run, selection, snps), checks, out, masks);
    return finish(counts, out.skipped, checks, in.name());
}

// Reading in chunks, with threads to spare: a plain file is cut at the start of header lines
// into chunks parsed at the same time, each into what it found; the calling thread then takes
// the chunks in file order, so the sink, the counts and every message are those of reading it
// whole. A block never spans two chunks. Before the file's first header a cut may fall at any
// line start, since those lines belong to nobody. The calling thread only looks for the cuts;
// each chunk is read from the file by the thread that parses it.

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

}  // namespace

PairsSummary read_pairs(LineReader& in, Run run, const SnpSelection& selection, int snps,
                        PairsSink& sink, bool in_chunks) {
    if (in_chunks && thread_count() > 1)
        return read_pairs_in_chunks(in, run, selection, snps, sink);
    return read_pairs_sequentially(in, run, selection, snps, sink);
}

namespace {
std::size_t chunk_bytes_from_environment() {
    const char* text = std::getenv("QUELMAR_CHUNK_BYTES");
    if (text == nullptr) return kDefaultPairsChunkBytes;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && n > 0 ? static_cast<std::size_t>(n)
                                                : kDefaultPairsChunkBytes;
}
std::size_t g_chunk_bytes = chunk_bytes_from_environment();
}  // namespace

std::size_t pairs_chunk_bytes() { return g_chunk_bytes; }
void set_pairs_chunk_bytes(std::size_t bytes) {
    g_chunk_bytes = bytes > 0 ? bytes : kDefaultPairsChunkBytes;
}

bool is_plain_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char start[io::kFormatProbeBytes];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, start, sizeof start, 0);
    ::close(fd);
    if (got < 0) return false;
    try {
        return io::input_format(std::string_view(start, static_cast<std::size_t>(got)), path) ==
               io::InputFormat::plain;
    } catch (const InputError&) {
        return false;
    }
}

}  // namespace quelmar

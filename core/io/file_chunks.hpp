// Reading a plain regular file in chunks at once, when threads allow: where to cut it so that no
// record spans two chunks, and each chunk's bytes read at its offset by the thread that parses
// it. The calling thread only looks for the cuts, through a small window of the file.
#pragma once

#include "line_reader.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// On the benchmark at 8 threads, 1 MiB is as fast as 2 and 4 MiB, with the least memory in
// flight (two chunks per thread).
inline constexpr std::size_t kDefaultChunkBytes = 1024 * 1024;
// The size of a chunk: QUELMAR_CHUNK_BYTES when set to a positive number, read once, else
// kDefaultChunkBytes. Tests cut small files into many chunks with it, or with the setter
// (called before any file is read; 0 goes back to the default).
std::size_t chunk_bytes();
void set_chunk_bytes(std::size_t bytes);

// Whether `path` names a regular file that is not compressed: one that may be read in chunks.
bool is_plain_regular_file(const std::string& path);

// A chunk's text: grown without writing the new bytes first, since they are read over at once.
class ChunkBuffer {
public:
    std::size_t size() const { return size_; }
    char* data() { return data_.get(); }
    operator std::string_view() const { return {data_.get(), size_}; }
    // Keeps the first min(n, size()) bytes; the others are left to be written.
    void resize(std::size_t n) {
        if (n > capacity_) {
            const std::size_t capacity = std::max(n, 2 * capacity_);
            std::unique_ptr<char[]> bigger(new char[capacity]);
            if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        size_ = n;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The file a reader has open, opened again for reads at any offset; its reads throw InputError.
class ChunkedFile {
public:
    // Null when the reader's input is not a plain regular file, or its name no longer leads to
    // the file the reader opened: it is then read whole.
    static std::unique_ptr<ChunkedFile> open(const LineReader& in);
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // Bytes `begin` to `end` of the file into `out`; an error when the file is shorter now.
    void read(std::uint64_t begin, std::uint64_t end, ChunkBuffer& out) const;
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

// The lines of a text held in memory, as one run; then `error`, when the input failed after
// this text, so that the text's last block is not taken as ended.
struct TextLines {
    std::string_view text;
    std::exception_ptr error = nullptr;
    bool next_lines(std::string_view& lines) {
        if (text.empty()) {
            if (error) std::rethrow_exception(error);
            return false;
        }
        lines = text;
        text = {};
        return true;
    }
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

// What every chunk holds; a reader's chunks add what their parse found.
struct ChunkText {
    ChunkBuffer text;
    bool before_read_error = false;      // the input failed after this chunk: see TextLines
    std::atomic<bool> abandoned{false};  // an earlier chunk failed: nothing is to be parsed
    std::shared_ptr<Job> job;
};

// Cuts `file` from byte `begin` on into chunks of about chunk_bytes(), ending before lines that
// hold `marker`, and has parse(chunk, lines) run for each on the pool, `lines` reading the
// chunk's bytes from the file (see FileRangeLines), at most two chunks per thread in flight.
// take(chunk) is called for each on the calling thread, in file order, once parsed; a parse's
// exception is rethrown there instead. make() gives each new chunk. Returns the number of chunks.
// Every job has ended when this returns or throws.
template <class Chunk, class Parse, class Take, class Make>
long read_in_chunks(const ChunkedFile& file, std::string_view marker, std::uint64_t begin,
                    Parse&& parse, Take&& take, Make&& make) {
    std::deque<std::unique_ptr<Chunk>> in_flight;
    struct WaitForAll {
        std::deque<std::unique_ptr<Chunk>>& chunks;
        ~WaitForAll() {
            for (const auto& c : chunks) c->abandoned.store(true, std::memory_order_relaxed);
            for (const auto& c : chunks)
                if (c->job) c->job->wait();
        }
    } wait_for_all{in_flight};
    // The texts of chunks already taken, reused so that each chunk's text is not new memory.
    std::vector<ChunkBuffer> spare;
    auto take_oldest = [&] {
        Chunk& c = *in_flight.front();
        c.job->wait();
        if (c.job->error()) std::rethrow_exception(c.job->error());
        take(c);
        spare.push_back(std::move(c.text));
        in_flight.pop_front();
    };
    const std::size_t most_in_flight = 2 * std::size_t{thread_count()};
    const std::uint64_t size = file.size();
    long chunks = 0;
    CutFinder cuts(file, marker);
    while (begin < size) {
        const std::uint64_t end =
            cuts.cut(begin, std::min<std::uint64_t>(begin + chunk_bytes(), size));
        ++chunks;
        in_flight.push_back(make());
        Chunk* const c = in_flight.back().get();
        if (!spare.empty()) {
            c->text = std::move(spare.back());
            spare.pop_back();
        }
        c->job = submit([c, &file, begin, end, &parse] {
            if (c->abandoned.load(std::memory_order_relaxed)) return;
            FileRangeLines lines(file, begin, end);
            parse(*c, lines);
        });
        if (in_flight.size() >= most_in_flight) take_oldest();
        begin = end;
    }
    while (!in_flight.empty()) take_oldest();
    file.check_unchanged();
    return chunks;
}

// Where a chunk of text held in memory may end: the start of the first line at or after `from`
// that holds `marker` (any line start while `marker_seen` is false and no marker comes before
// it, `marker_seen` then updated), or 0 when the text does not yet show one. `text` holds
// whole lines; `marker_from` saves searching the same bytes twice as the text grows.
std::size_t cut_in_text(std::string_view text, std::size_t from, std::string_view marker,
                        bool& marker_seen, std::size_t& marker_from);

// A stretch of one piece of text as a reader handed it out, shared by the chunks it spans.
struct TextPiece {
    std::shared_ptr<const std::vector<char>> block;
    std::size_t begin;
    std::size_t end;
};

// Where a chunk that holds `before` bytes may end in the piece of text `rest` that follows
// them: as cut_in_text; 0 for nowhere in it.
std::size_t cut_in_piece(std::string_view rest, std::size_t before, std::size_t target,
                         std::string_view marker, bool& marker_seen);

// As read_in_chunks, for an input that is not a plain regular file (a pipe, a compressed file):
// the calling thread reads it in order from the reader's next line, in the pieces the reader
// hands out (see LineReader::read_block), and only looks for the cuts; each chunk's thread joins
// its pieces into its text and parses it (`lines` then reads that text). A read error comes
// after every chunk before it is taken, as it would after those lines were parsed in one pass.
template <class Chunk, class Parse, class Take, class Make>
long read_stream_in_chunks(LineReader& in, std::string_view marker, Parse&& parse, Take&& take,
                           Make&& make) {
    std::deque<std::unique_ptr<Chunk>> in_flight;
    struct WaitForAll {
        std::deque<std::unique_ptr<Chunk>>& chunks;
        ~WaitForAll() {
            for (const auto& c : chunks) c->abandoned.store(true, std::memory_order_relaxed);
            for (const auto& c : chunks)
                if (c->job) c->job->wait();
        }
    } wait_for_all{in_flight};
    std::vector<ChunkBuffer> spare;
    auto take_oldest = [&] {
        Chunk& c = *in_flight.front();
        c.job->wait();
        if (c.job->error()) {
            // What the chunk found before the input failed counts, as it does read whole.
            if (c.before_read_error) take(c);
            std::rethrow_exception(c.job->error());
        }
        take(c);
        spare.push_back(std::move(c.text));
        in_flight.pop_front();
    };
    const std::size_t most_in_flight = 2 * std::size_t{thread_count()};
    long chunks = 0;
    std::exception_ptr read_error;
    std::vector<TextPiece> pending;  // the text read since the last cut
    std::size_t pending_bytes = 0;
    auto submit_pending = [&] {
        ++chunks;
        in_flight.push_back(make());
        Chunk* const c = in_flight.back().get();
        if (!spare.empty()) {
            c->text = std::move(spare.back());
            spare.pop_back();
        }
        c->before_read_error = read_error != nullptr;
        c->job = submit([c, pieces = std::move(pending), bytes = pending_bytes, error = read_error,
                         &parse]() mutable {
            if (c->abandoned.load(std::memory_order_relaxed)) return;
            c->text.resize(bytes);
            std::size_t at = 0;
            for (TextPiece& p : pieces) {
                std::memcpy(c->text.data() + at, p.block->data() + p.begin, p.end - p.begin);
                at += p.end - p.begin;
                p.block.reset();
            }
            TextLines lines{c->text, error};
            parse(*c, lines);
        });
        pending = {};
        pending_bytes = 0;
        if (in_flight.size() >= most_in_flight) take_oldest();
    };
    const std::size_t target = chunk_bytes();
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
            submit_pending();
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
    if (pending_bytes > 0) submit_pending();
    while (!in_flight.empty()) take_oldest();
    if (read_error) std::rethrow_exception(read_error);
    return chunks;
}

}  // namespace quelmar

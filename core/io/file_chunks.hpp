// Reading a plain regular file in chunks at once, when threads allow: where to cut it so that no
// record spans two chunks, and each chunk's bytes read at its offset by the thread that parses
// it. The calling thread only looks for the cuts, through a small window of the file.
#pragma once

#include "line_reader.hpp"
#include "thread_pool.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    void read(std::uint64_t begin, std::uint64_t end, std::string& out) const;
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
    std::string text;
    std::atomic<bool> abandoned{false};  // an earlier chunk failed: nothing is to be parsed
    std::shared_ptr<Job> job;
};

// Cuts `file` from byte `begin` on into chunks of about chunk_bytes(), ending before lines that
// hold `marker`, and has parse(chunk) run for each on the pool (the chunk's text read first, by
// the thread that parses it), at most two chunks per thread in flight. take(chunk) is called
// for each on the calling thread, in file order, once parsed; a parse's exception is rethrown
// there instead. make() gives each new chunk. Returns the number of chunks. Every job has ended
// when this returns or throws.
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
    std::vector<std::string> spare;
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
            file.read(begin, end, c->text);
            parse(*c);
        });
        if (in_flight.size() >= most_in_flight) take_oldest();
        begin = end;
    }
    while (!in_flight.empty()) take_oldest();
    file.check_unchanged();
    return chunks;
}

}  // namespace quelmar

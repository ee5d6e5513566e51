// One gzip member of a regular file, inflated on several threads.
//
// The compressed body is cut into chunks of a fixed size. On the pool, each chunk finds the
// first block that starts in it (but the stream's last, which is reached in order) and inflates
// from there, without the text before it, to the first block boundary at or after the next
// chunk's start. In order, on the reading thread, a chunk is taken when the text before it
// ended exactly where it starts; otherwise the stream is inflated on from where it did end, with
// the window known, up to the next chunk that starts at a boundary. The window then resolves the
// chunk's markers, on the pool again.
//
// The text and every error must be those of the sequential decoder at one thread. So on any
// doubt (our inflater refusing a block, a CRC or size that does not match, data after the
// member, a file that changed) the sequential decoder reads the input again from its start and
// the text already handed out is skipped: what follows, and the error, are its own.
#include "parallel_gzip.hpp"

#include "decoders.hpp"
#include "deflate_decoder.hpp"
#include "diagnostics.hpp"
#include "gzip_format.hpp"
#include "settings.hpp"
#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace quelmar::io {

namespace {

std::atomic<std::uint64_t> g_made{0};
std::atomic<std::uint64_t> g_fell_back{0};

// The first chunk's decode, and the decode in order, stop at the first block end past this much
// text, and give up inside a block at this much memory (the sequential decoder then takes over;
// a block of zlib holds at most about 8.5 MB of text).
constexpr std::size_t kSoftTextLimit = 4u << 20;
constexpr std::size_t kHardMemoryLimit = 16u << 20;
// The same for a chunk decoded from a guessed start, which may be no block at all: the bytes of
// a stored block can look like a header of codes that expand 1000 times. Two chunks a thread
// are in flight, 14 MB at most; past these, the text is inflated in order. A chunk of the
// benchmark's genotype file holds about 1.9 MB of text, 3.8 MB as 16-bit values (its pairs
// files 1.3 MB).
constexpr std::size_t kGuessedTextLimit = 3u << 20;
constexpr std::size_t kGuessedMemoryLimit = 7u << 20;
// Compressed bytes read past a chunk's end for its last block; more when that is not enough
// (from a guessed start, up to kMaxGuessedMargin).
constexpr std::size_t kMargin = 128u << 10;
constexpr std::size_t kMaxGuessedMargin = 2u << 20;

constexpr std::uint32_t kCrcPolynomial = 0xedb88320u;

// a * b modulo the CRC polynomial (bit-reflected).
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
    std::uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if ((a & m) != 0) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return p;
}

// x^(8 * bytes) modulo the polynomial.
std::uint32_t x_to_bytes_mod_p(std::uint64_t bytes) {
    static const auto powers = [] {
        std::array<std::uint32_t, 64> t{};
        std::uint32_t p = 1u << 30;  // x^1
        for (auto& v : t) {
            v = p;
            p = multiply_mod_p(p, p);
        }
        return t;
    }();
    std::uint32_t p = 1u << 31;  // x^0
    unsigned k = 3;
    for (std::uint64_t n = bytes; n != 0; n >>= 1, ++k)
        if ((n & 1) != 0) p = multiply_mod_p(powers[k], p);
    return p;
}

// Reads [at, at + n) of the file into `out`; fewer bytes at its end or on an error, which then
// shows as a short or mismatched text and sends the file to the sequential decoder.
std::size_t read_at(int fd, unsigned char* out, std::size_t n, std::uint64_t at) {
    int error = 0;
    return io::read_at(fd, out, n, at, error);
}

class ParallelGzipDecoder final : public ByteSource {
public:
    ParallelGzipDecoder(std::unique_ptr<ByteSource> raw, int fd, std::uint64_t file_size,
                        std::uint64_t body_start, std::string_view already_read,
                        std::size_t buffer_bytes, std::string name)
        : raw_(std::move(raw)),
          fd_(fd),
          file_size_(file_size),
          body_start_(body_start),
          already_read_(already_read),
          buffer_bytes_(buffer_bytes),
          name_(std::move(name)),
          chunk_bytes_(settings().gzip_chunk_bytes),
          chunk_count_((file_size - body_start + chunk_bytes_ - 1) / chunk_bytes_),
          in_flight_(2 * std::size_t{thread_count()}),
          position_(body_start * 8) {
        expected_text_.store(2 * chunk_bytes_, std::memory_order_relaxed);
        g_made.fetch_add(1, std::memory_order_relaxed);
        top_up();
    }

    ~ParallelGzipDecoder() override { stop_jobs(); }
    ParallelGzipDecoder(const ParallelGzipDecoder&) = delete;
    ParallelGzipDecoder& operator=(const ParallelGzipDecoder&) = delete;

    bool reads_ahead() const override { return true; }

    std::size_t read(char* dst, std::size_t n) override {
        request_ = n;
        for (;;) {
            if (used_ < current_.size()) {
                const std::size_t k = std::min(n, current_.size() - used_);
                std::memcpy(dst, current_.data() + used_, k);
                used_ += k;
                return k;
            }
            if (fallback_) return fallback_->read(dst, n);
            if (!next_piece()) return 0;
        }
    }

    // A piece's text is handed over whole, without a copy.
    bool next_block(std::vector<char>& out, std::size_t hint) override {
        request_ = hint;
        for (;;) {
            if (used_ < current_.size()) {
                if (used_ == 0) {
                    out = std::move(current_);
                } else {
                    out.assign(current_.begin() + static_cast<std::ptrdiff_t>(used_),
                               current_.end());
                }
                current_ = {};
                used_ = 0;
                return true;
            }
            if (fallback_) return fallback_->next_block(out, hint);
            if (!next_piece()) return false;
        }
    }

private:
    struct Chunk {
        std::uint64_t begin = 0, end = 0;  // the bytes in which its first block is looked for
        bool found = false;
        std::uint64_t start_bit = 0, end_bit = 0;  // of the file
        deflate::Stop stop = deflate::Stop::error;
        deflate::WideBuffer wide;  // 2 bytes a value
        std::size_t wide_values = 0;
        std::vector<char> narrow;
        std::uint32_t narrow_crc = 0;
        std::shared_ptr<Job> job;
    };
    // Text ready to hand out, once its job (resolving markers) is done.
    struct Piece {
        std::vector<char> text;
        std::uint32_t crc = 0;
        deflate::WideBuffer wide;  // the text before its markers are resolved
        std::vector<char> window;
        std::shared_ptr<Job> job;
    };

    // Memory of 16-bit text already resolved, for the next chunks: fresh memory costs a page
    // fault per page.
    deflate::WideBuffer reused_wide() {
        const std::lock_guard lock(pool_mutex_);
        if (free_wide_.empty()) return {};
        deflate::WideBuffer b = std::move(free_wide_.back());
        free_wide_.pop_back();
        return b;
    }
    void reuse_wide(deflate::WideBuffer b) {
        const std::lock_guard lock(pool_mutex_);
        if (free_wide_.size() < 2) free_wide_.push_back(std::move(b));
    }

    void stop_jobs() {
        stopping_.store(true, std::memory_order_relaxed);
        for (const auto& c : chunks_)
            if (c->job) c->job->wait();
        for (const auto& p : ready_)
            if (p->job) p->job->wait();
    }

    // Starts chunks, up to two per thread in flight.
    void top_up() {
        while (next_chunk_ < chunk_count_ && chunks_.size() + ready_.size() < in_flight_) {
            auto c = std::make_unique<Chunk>();
            c->begin = body_start_ + next_chunk_ * chunk_bytes_;
            c->end = std::min(file_size_, c->begin + chunk_bytes_);
            Chunk* chunk = c.get();
            const bool first = next_chunk_ == 0;
            c->job = submit([this, chunk, first] { decode_chunk(*chunk, first); });
            chunks_.push_back(std::move(c));
            ++next_chunk_;
        }
    }

    // Waits for `job`, running it here when no worker has started it. Meanwhile only the short
    // jobs that resolve markers are run here: a whole chunk would keep the chunks after it from
    // being started once `job` is done.
    void wait_helping(Job& job) {
        if (job.run_if_waiting()) return;
        while (!job.done()) {
            bool helped = false;
            for (const auto& p : ready_)
                if (p->job && p->job.get() != &job && p->job->run_if_waiting()) {
                    helped = true;
                    break;
                }
            if (!helped) {
                job.wait();
                return;
            }
        }
    }

    // Fills `c` on a worker: its first block, and the text from there.
    void decode_chunk(Chunk& c, bool first) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        thread_local std::vector<unsigned char> input;
        thread_local deflate::Inflater inflater;
        std::size_t margin = kMargin;
        for (;;) {
            const std::uint64_t read_end = std::min(file_size_, c.end + margin);
            const auto want = static_cast<std::size_t>(read_end - c.begin);
            input.resize(want + deflate::kInputPadding);
            const std::size_t size = read_at(fd_, input.data(), want, c.begin);
            std::fill(input.begin() + static_cast<std::ptrdiff_t>(size), input.end(), 0);
            const std::uint64_t stop_bit = (c.end - c.begin) * 8;
            if (!c.found) {
                const std::uint64_t start =
                    first ? 0 : deflate::find_block_start(input.data(), size, 0, stop_bit, false);
                if (start == stop_bit) return;
                c.found = true;
                c.start_bit = c.begin * 8 + start;
            }
            const std::uint64_t start = c.start_bit - c.begin * 8;
            inflater.expect_text(expected_text_.load(std::memory_order_relaxed));
            inflater.give_wide(reused_wide());
            if (first) {
                inflater.start_known(input.data(), size, start, {});
            } else {
                inflater.start_unknown(input.data(), size, start);
            }
            c.stop = inflater.run(stop_bit, first ? kSoftTextLimit : kGuessedTextLimit,
                                  first ? kHardMemoryLimit : kGuessedMemoryLimit);
            const bool more_input =
                c.stop == deflate::Stop::need_input && size == want && read_end < file_size_;
            if (more_input && (first || margin < kMaxGuessedMargin)) {
                margin *= 4;
                continue;
            }
            if (c.stop != deflate::Stop::boundary && c.stop != deflate::Stop::final_block) {
                // Its text is of no use: the memory goes now. From a guessed start that went
                // past the limits, the text is inflated in order as if no block started here.
                if (!first && (more_input || c.stop == deflate::Stop::too_big)) c.found = false;
                inflater.take_wide();
                inflater.take_narrow();
                if (input.size() > 4 * (chunk_bytes_ + kMargin)) input = {};
                return;
            }
            c.end_bit = c.begin * 8 + inflater.bit_position();
            c.wide_values = inflater.wide_size();
            c.wide = inflater.take_wide();
            c.narrow = inflater.take_narrow();
            c.narrow_crc = crc32_gzip_refl(0, reinterpret_cast<unsigned char*>(c.narrow.data()),
                                           c.narrow.size());
            // The next chunks' text is likely as long as this one's: their buffers fit it.
            const std::size_t text = c.wide_values + c.narrow.size();
            std::size_t expected = expected_text_.load(std::memory_order_relaxed);
            if (text > expected)
                expected_text_.compare_exchange_strong(expected, text + text / 8,
                                                       std::memory_order_relaxed);
            if (input.size() > 4 * (chunk_bytes_ + kMargin)) input = {};
            return;
        }
    }

    // The next piece of text into current_; false at the end (or once the sequential decoder
    // has taken over).
    bool next_piece() {
        for (;;) {
            // Work ahead while it costs no wait, so that markers are resolved on the pool.
            while (ready_.size() < in_flight_ / 2 && advance(false)) {
            }
            if (ready_.empty() && !advance(true)) {
                if (!failed_ && !check_end()) failed_ = true;
                if (failed_) {
                    start_fallback();
                    return true;
                }
                return false;
            }
            if (ready_.empty()) continue;
            Piece& p = *ready_.front();
            if (p.job) wait_helping(*p.job);
            crc_ = combine_crc(crc_, p.crc, p.text.size());
            handed_out_ += p.text.size();
            current_ = std::move(p.text);
            used_ = 0;
            ready_.pop_front();
            top_up();
            if (!current_.empty()) return true;
        }
    }

    static std::uint32_t combine_crc(std::uint32_t first, std::uint32_t second,
                                     std::uint64_t second_bytes) {
        return multiply_mod_p(x_to_bytes_mod_p(second_bytes), first) ^ second;
    }

    // One step in order: a chunk that starts where the text so far ends, or the stream inflated
    // on from there. False when there is nothing more to do, or (unless `may_wait`) when the
    // step would wait.
    bool advance(bool may_wait) {
        if (finished_ || failed_) return false;
        while (!chunks_.empty()) {
            Chunk& c = *chunks_.front();
            if (!may_wait && !c.job->done()) return false;
            wait_helping(*c.job);
            if (c.found && c.start_bit >= position_) break;
            chunks_.pop_front();  // no block found in it, or one inside text already out
            top_up();
        }
        if (!chunks_.empty() && chunks_.front()->start_bit == position_) {
            Chunk& c = *chunks_.front();
            if (c.stop != deflate::Stop::boundary && c.stop != deflate::Stop::final_block) {
                failed_ = true;
                return false;
            }
            if (!take_chunk(c)) return false;
            chunks_.pop_front();
            top_up();
            return true;
        }
        if (!may_wait) return false;
        return inflate_on(chunks_.empty() ? UINT64_MAX : chunks_.front()->start_bit);
    }

    // Appends `text` to the window of the text so far.
    void extend_window(const char* text, std::size_t n) {
        if (n >= deflate::kWindow) {
            window_.assign(text + n - deflate::kWindow, text + n);
            return;
        }
        window_.insert(window_.end(), text, text + n);
        if (window_.size() > deflate::kWindow)
            window_.erase(window_.begin(),
                          window_.end() - static_cast<std::ptrdiff_t>(deflate::kWindow));
    }

    bool take_chunk(Chunk& c) {
        const std::size_t n = c.wide_values;
        if (n > 0) {
            auto p = std::make_unique<Piece>();
            if (total_ < deflate::kWindow) {
                // Near the start a marker may name a byte before it: found here, in order.
                p->text.resize(n);
                if (!deflate::resolve(c.wide.bytes.get(), n, window_.data(), window_.size(),
                                      p->text.data())) {
                    failed_ = true;
                    return false;
                }
                p->crc = crc32_gzip_refl(0, reinterpret_cast<unsigned char*>(p->text.data()), n);
                extend_window(p->text.data(), n);
                reuse_wide(std::move(c.wide));
            } else {
                // The window after this chunk needs only its last 32 KiB resolved now.
                const std::size_t tail = std::min(n, deflate::kWindow);
                std::vector<char> resolved(tail);
                deflate::resolve(c.wide.bytes.get() + 2 * (n - tail), tail, window_.data(),
                                 window_.size(), resolved.data());
                p->window = window_;
                p->wide = std::move(c.wide);
                extend_window(resolved.data(), tail);
                Piece* piece = p.get();
                p->job = submit([this, piece, n] {
                    piece->text.resize(n);
                    deflate::resolve(piece->wide.bytes.get(), n, piece->window.data(),
                                     piece->window.size(), piece->text.data());
                    reuse_wide(std::move(piece->wide));
                    piece->window = {};
                    piece->crc =
                        crc32_gzip_refl(0, reinterpret_cast<unsigned char*>(piece->text.data()), n);
                });
            }
            ready_.push_back(std::move(p));
        }
        extend_window(c.narrow.data(), c.narrow.size());
        total_ += n + c.narrow.size();
        auto p = std::make_unique<Piece>();
        p->text = std::move(c.narrow);
        p->crc = c.narrow_crc;
        ready_.push_back(std::move(p));
        position_ = c.end_bit;
        finished_ = c.stop == deflate::Stop::final_block;
        if (finished_) stopping_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Inflates on from position_, with the window known, to the first block boundary at or
    // after `target` (or the end of the stream), in pieces of bounded text.
    bool inflate_on(std::uint64_t target) {
        const std::uint64_t begin = position_ / 8;
        std::size_t want = 4 * chunk_bytes_ + kMargin;
        deflate::Stop stop;
        for (;;) {
            const std::uint64_t read_end = std::min<std::uint64_t>(file_size_, begin + want);
            const auto n = static_cast<std::size_t>(read_end - begin);
            input_.resize(n + deflate::kInputPadding);
            const std::size_t size = read_at(fd_, input_.data(), n, begin);
            std::fill(input_.begin() + static_cast<std::ptrdiff_t>(size), input_.end(), 0);
            inflater_.start_known(input_.data(), size, position_ - begin * 8,
                                  std::string_view(window_.data(), window_.size()));
            stop = inflater_.run(target == UINT64_MAX ? UINT64_MAX : target - begin * 8,
                                 kSoftTextLimit, kHardMemoryLimit);
            if (stop == deflate::Stop::need_input && size == n && read_end < file_size_) {
                want *= 4;
                continue;
            }
            break;
        }
        input_ = {};
        if (stop != deflate::Stop::boundary && stop != deflate::Stop::final_block) {
            failed_ = true;
            return false;
        }
        position_ = begin * 8 + inflater_.bit_position();
        finished_ = stop == deflate::Stop::final_block;
        if (finished_) stopping_.store(true, std::memory_order_relaxed);
        auto p = std::make_unique<Piece>();
        p->text = inflater_.take_narrow();
        p->crc =
            crc32_gzip_refl(0, reinterpret_cast<unsigned char*>(p->text.data()), p->text.size());
        extend_window(p->text.data(), p->text.size());
        total_ += p->text.size();
        ready_.push_back(std::move(p));
        return true;
    }

    // After the last block: the trailer's CRC and size, and the file's end right after it.
    bool check_end() {
        if (!finished_) return false;
        const std::uint64_t trailer = (position_ + 7) / 8;
        unsigned char bytes[8];
        if (trailer + 8 != file_size_ || read_at(fd_, bytes, 8, trailer) != 8) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != file_size_)
            return false;
        return load_little32(bytes) == crc_ &&
               load_little32(bytes + 4) == static_cast<std::uint32_t>(total_);
    }

    // From here the sequential decoder reads the input from its start; the text already handed
    // out is skipped.
    void start_fallback() {
        g_fell_back.fetch_add(1, std::memory_order_relaxed);
        stop_jobs();
        chunks_.clear();
        ready_.clear();
        fallback_ =
            make_sequential_gzip_decoder(std::move(raw_), already_read_, buffer_bytes_, name_);
        // Read in the caller's reads, as at one thread, the rest of the last one kept to hand
        // out: ISA-L's text before a fault depends on where its reads ended before it.
        std::vector<char> skip;
        for (std::uint64_t left = handed_out_; left > 0;) {
            skip.resize(std::max<std::size_t>(request_, 1));
            const std::size_t got = fallback_->read(skip.data(), skip.size());
            if (got == 0) break;
            if (got > left) {
                current_.assign(skip.begin() + static_cast<std::ptrdiff_t>(left),
                                skip.begin() + static_cast<std::ptrdiff_t>(got));
                used_ = 0;
                break;
            }
            left -= got;
        }
    }

    std::unique_ptr<ByteSource> raw_;
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t body_start_;
    std::string already_read_;
    std::size_t buffer_bytes_;
    std::string name_;
    std::size_t chunk_bytes_;
    std::uint64_t chunk_count_;
    std::uint64_t next_chunk_ = 0;
    std::size_t in_flight_;
    std::atomic<bool> stopping_{false};
    std::mutex pool_mutex_;
    std::vector<deflate::WideBuffer> free_wide_;
    std::atomic<std::size_t> expected_text_{0};
    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::deque<std::unique_ptr<Piece>> ready_;
    std::uint64_t position_;  // the bit where the text so far ends
    std::vector<char> window_;
    std::uint64_t total_ = 0;       // bytes of text so far
    std::uint64_t handed_out_ = 0;  // of them, handed out
    std::uint32_t crc_ = 0;         // of the text handed out
    bool finished_ = false;         // the final block is in
    bool failed_ = false;           // the sequential decoder takes over once ready_ is out
    std::vector<unsigned char> input_;
    deflate::Inflater inflater_;
    std::vector<char> current_;
    std::size_t used_ = 0;
    std::unique_ptr<ByteSource> fallback_;
    std::size_t request_ = 0;  // the size of the caller's last read
};

}  // namespace

ParallelGzipCounts parallel_gzip_counts() {
    return {g_made.load(std::memory_order_relaxed), g_fell_back.load(std::memory_order_relaxed)};
}

std::unique_ptr<ByteSource> make_parallel_gzip_decoder(std::unique_ptr<ByteSource>& raw,
                                                       std::string_view already_read,
                                                       std::size_t buffer_bytes,
                                                       const std::string& name) {
    const int fd = raw->descriptor_for_reads_at_offsets();
    if (fd < 0 || raw->size_at_open() < 0) return nullptr;
    const auto size = static_cast<std::uint64_t>(raw->size_at_open());
    // The bytes read so far must be the file's first, so that reads at offsets see the same.
    if (::lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(already_read.size())) return nullptr;
    std::vector<unsigned char> start(std::max<std::size_t>(65536, already_read.size()));
    start.resize(read_at(fd, start.data(), start.size(), 0));
    if (start.size() < already_read.size() ||
        std::memcmp(start.data(), already_read.data(), already_read.size()) != 0)
        return nullptr;
    const std::size_t header = gzip::header_size(start.data(), start.size());
    // Small members gain nothing; odd or invalid headers are the sequential decoder's.
    if (header == 0 || size < header + 2 * settings().gzip_chunk_bytes) return nullptr;
    return std::make_unique<ParallelGzipDecoder>(std::move(raw), fd, size, header, already_read,
                                                 buffer_bytes, name);
}

}  // namespace quelmar::io

// A stream (standard input, a pipe, a FIFO) whose reader must read it more than once, though it
// can be read only once: the bytes taken from it, as stored (still compressed), are kept while
// its format is told from its start, so that it can then be copied whole to a file of ours from
// its first byte, through its one open descriptor.
#pragma once

#include "byte_source.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quelmar::io {

class KeptStream {
public:
    explicit KeptStream(std::unique_ptr<ByteSource> stream) : stream_(std::move(stream)) {}

    // The stream's next bytes, kept too until stop_keeping(). One thread at a time.
    std::size_t read(char* dst, std::size_t n);
    // Frees what was kept and keeps nothing more: the stream is read once after all.
    void stop_keeping();
    // Once no reader above reads it any more: the bytes kept, then the rest of the stream.
    std::size_t read_from_start(char* dst, std::size_t n);

private:
    std::unique_ptr<ByteSource> stream_;
    std::mutex mutex_;  // the reads may come from a read-ahead thread
    std::atomic<bool> keeping_{true};
    std::vector<char> kept_;
    std::size_t replayed_ = 0;
};

// The source a LineReader reads a kept stream through.
class KeepingSource final : public ByteSource {
public:
    explicit KeepingSource(std::shared_ptr<KeptStream> kept, off_t size_at_open)
        : kept_(std::move(kept)), size_at_open_(size_at_open) {}
    std::size_t read(char* dst, std::size_t n) override { return kept_->read(dst, n); }
    off_t size_at_open() const override { return size_at_open_; }

private:
    std::shared_ptr<KeptStream> kept_;
    off_t size_at_open_;
};

}  // namespace quelmar::io

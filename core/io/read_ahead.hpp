// A byte source read on another thread: its decoder (or the raw reads of a pipe) fills a few
// buffers ahead while the caller parses the one before, so inflating overlaps parsing.
#pragma once

#include "byte_source.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quelmar {
class Job;
}

namespace quelmar::io {

class ReadAheadSource final : public ByteSource {
public:
    // Four buffers of 256 KiB: enough to keep a decoder busy, 1 MiB of memory per input.
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    explicit ReadAheadSource(std::unique_ptr<ByteSource> inner);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    // The bytes of `inner` in order; what `inner` threw is thrown once the bytes it gave before
    // are all read.
    std::size_t read(char* dst, std::size_t n) override;

private:
    void fill_free_buffers();
    void start_filling(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<ByteSource> inner_;  // used only by the job that fills
    std::mutex mutex_;
    std::condition_variable filled_one_;
    std::deque<std::vector<char>> filled_;
    std::vector<std::vector<char>> free_;
    std::shared_ptr<Job> job_;  // the fill job, while one may run
    bool filling_ = false;      // a fill job is queued or running
    bool finished_ = false;     // the inner source ended or threw
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<char> current_;  // the buffer being read, from current_pos_
    std::size_t current_pos_ = 0;
};

}  // namespace quelmar::io

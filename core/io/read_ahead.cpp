/*
 * Reads a byte source ahead on a pool job and serves its bytes in order. Buffers go round from
 * free_ through the fill job to filled_, then to current_ and back to free_. The mutex guards the
 * two queues and the flags, while inner_ is read without it, which works because filling_ admits
 * one fill job at a time. A reader that finds nothing filled runs a queued job itself or waits.
 */
#include "read_ahead.hpp"

#include "thread_pool.hpp"

#include <algorithm>
#include <cstring>

namespace quelmar::io {

ReadAheadSource::ReadAheadSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
    for (std::size_t k = 0; k < kBuffers; ++k) free_.emplace_back();
    std::unique_lock lock(mutex_);
    start_filling(lock);
}

ReadAheadSource::~ReadAheadSource() {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        job = job_;
    }
    // A fill job still queued is run here and stops at once; a running one after its buffer.
    if (job) job->wait();
}

void ReadAheadSource::start_filling(std::unique_lock<std::mutex>& lock) {
    // Expects the mutex held; filling_ is set before the unlock, so no second job can be submitted
    // meanwhile.
    if (filling_ || finished_ || free_.empty()) return;
    filling_ = true;
    lock.unlock();
    std::shared_ptr<Job> job = submit([this] { fill_free_buffers(); });
    lock.lock();
    job_ = std::move(job);
}

void ReadAheadSource::fill_free_buffers() {
    std::unique_lock lock(mutex_);
    while (!free_.empty() && !stopping_ && !finished_) {
        std::vector<char> buffer = std::move(free_.back());
        free_.pop_back();
        lock.unlock();
        std::size_t used = 0;
        bool ended = false;
        std::exception_ptr error;
        try {
            buffer.resize(kBufferBytes);
            while (used < buffer.size()) {
                const std::size_t got = inner_->read(buffer.data() + used, buffer.size() - used);
                if (got == 0) {
                    ended = true;
                    break;
                }
                used += got;
            }
        } catch (...) {
            error = std::current_exception();
        }
        buffer.resize(std::min(used, buffer.size()));
        lock.lock();
        // Bytes read before the end or an exception are queued too, and read() looks at filled_
        // before finished_, so they come out ahead of the error.
        if (used > 0) filled_.push_back(std::move(buffer));
        if (ended || error) {
            finished_ = true;
            error_ = error;
        }
        filled_one_.notify_one();
    }
    // Cleared under the same lock as the loop's last check, so a buffer freed later gets a new
    // job.
    filling_ = false;
}

std::size_t ReadAheadSource::read(char* dst, std::size_t n) {
    if (current_pos_ == current_.size()) {
        std::unique_lock lock(mutex_);
        // Before the first read current_ has no memory and is not one of the kBuffers; adding it
        // would make a fifth.
        if (current_.capacity() > 0) free_.push_back(std::move(current_));
        current_.clear();
        current_pos_ = 0;
        for (;;) {
            if (!filled_.empty()) {
                current_ = std::move(filled_.front());
                filled_.pop_front();
                break;
            }
            if (finished_) {
                if (error_) std::rethrow_exception(error_);
                return 0;
            }
            start_filling(lock);
            // The fill job may sit behind busy workers: then it runs here.
            std::shared_ptr<Job> job = job_;
            lock.unlock();
            const bool ran_here = job && job->run_if_waiting();
            lock.lock();
            if (!ran_here && filled_.empty() && !finished_) filled_one_.wait(lock);
        }
        start_filling(lock);
    }
    // A read stops at the buffer's end: with 262144 bytes and n = 100000, the third returns 62144.
    const std::size_t k = std::min(n, current_.size() - current_pos_);
    std::memcpy(dst, current_.data() + current_pos_, k);
    current_pos_ += k;
    return k;
}

}  // namespace quelmar::io

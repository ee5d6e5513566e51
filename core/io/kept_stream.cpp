/*
 * Passes a stream's bytes through while appending a copy to kept_, which read_from_start() replays
 * before it goes on with the stream itself.
 */
#include "kept_stream.hpp"

#include <algorithm>
#include <cstring>

namespace quelmar::io {

std::size_t KeptStream::read(char* dst, std::size_t n) {
    // Not read under the lock: stop_keeping() must not wait for a read blocked on the stream.
    const std::size_t got = stream_->read(dst, n);
    if (keeping_.load(std::memory_order_relaxed)) {
        std::lock_guard lock(mutex_);
        // Checked again under the lock: stop_keeping() may have emptied kept_ since the first
        // check, and an append now would fill it again.
        if (keeping_.load(std::memory_order_relaxed)) kept_.insert(kept_.end(), dst, dst + got);
    }
    return got;
}

void KeptStream::stop_keeping() {
    std::lock_guard lock(mutex_);
    keeping_.store(false, std::memory_order_relaxed);
    // Swapping with an empty vector releases the memory, where clear() would leave the capacity
    // allocated.
    std::vector<char>().swap(kept_);
}

std::size_t KeptStream::read_from_start(char* dst, std::size_t n) {
    std::lock_guard lock(mutex_);
    keeping_.store(false, std::memory_order_relaxed);
    if (replayed_ < kept_.size()) {
        // With 10 bytes kept and n = 4, calls return 4, 4 and 2, then read the stream: a short
        // count is not the end.
        const std::size_t k = std::min(n, kept_.size() - replayed_);
        std::memcpy(dst, kept_.data() + replayed_, k);
        replayed_ += k;
        return k;
    }
    return stream_->read(dst, n);
}

}  // namespace quelmar::io

// The threads of a run: how many it may use, and the one pool of workers they come from.
//
// The count (thread_count(), in core/base/settings) is set once from --threads before any input is
// opened; the pool then holds that count less one workers, since the calling thread works too.
// With one thread there are no workers and every job runs on the thread that waits for it, so a
// run of --threads 1 does its work in the same order, on the same thread, as before threads
// existed.
#pragma once

#include "settings.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

// Threads allowed when --threads is not given: the CPUs this process may run on, at most 8.
unsigned default_thread_count();
// A --threads value: a whole number from 1 to kMaxThreads, or nothing.
inline constexpr unsigned kMaxThreads = 256;
std::optional<unsigned> parse_thread_count(const std::string& text);

// One piece of work handed to the pool. Whoever waits for a job that no worker has started yet
// runs it itself: a job never waits behind workers that are all busy, so jobs may wait for
// other jobs without a deadlock.
class Job {
public:
    explicit Job(std::function<void()> work) : work_(std::move(work)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Runs the work here if nobody has started it; false when it was started elsewhere.
    bool run_if_waiting();
    // Returns once the work has run, here or on a worker.
    void wait();
    bool done() const { return state_.load(std::memory_order_acquire) == kDone; }
    // What the work threw, once done; null when it returned.
    std::exception_ptr error() const { return error_; }
    // The same, taken out: the exception is then let go by whoever rethrows it, never by the
    // worker that drops the job last.
    std::exception_ptr take_error() { return std::exchange(error_, nullptr); }

private:
    static constexpr int kWaiting = 0, kRunning = 1, kDone = 2;
    void run();

    std::function<void()> work_;
    std::atomic<int> state_{kWaiting};
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable finished_;
};

// Queues a job for the pool's workers (none with one thread: it then runs when waited for).
std::shared_ptr<Job> submit(std::function<void()> work);

// Work that is no longer wanted (an earlier file failed) stops at the next buffer it reads:
// LineReader calls throw_if_cancelled on each refill.
struct Cancelled {};
void throw_if_cancelled();

// Runs body(0) to body(count - 1), at the same time when threads allow, each writing only to
// what is its own; body(0) runs on the calling thread. Standard error and the exception thrown
// are those of running them one after the other: body k's warnings after body k - 1's, and the
// first failure in order of k is rethrown here, the later bodies stopped and their warnings
// dropped.
void run_in_order(std::size_t count, const std::function<void(std::size_t)>& body);

// Waits, when it goes however its scope ends, for every job of `jobs` (empty slots passed
// over): the jobs that use the frame which started them.
struct WaitForAll {
    std::vector<std::shared_ptr<Job>>& jobs;
    ~WaitForAll() {
        for (const auto& j : jobs)
            if (j) j->wait();
    }
};

// The same for one job.
struct WaitForJob {
    const std::shared_ptr<Job>& job;
    ~WaitForJob() {
        if (job) job->wait();
    }
};

// Has fill(k, piece) run on the pool for k = 0 to count - 1, and take(piece) called on the
// calling thread in order of k as each is filled, with at most two pieces per thread in flight;
// pieces are reused, so what they hold keeps its memory. A fill's exception is rethrown at its
// take, the later pieces not taken. Every job has ended when this returns or throws.
template <class Piece, class Fill, class Take>
void fill_in_order(std::size_t count, Fill&& fill, Take&& take) {
    const std::size_t ring = 2 * std::size_t{thread_count()};
    std::vector<Piece> pieces(ring);
    std::vector<std::shared_ptr<Job>> jobs(ring);
    const WaitForAll wait_for_all{jobs};
    auto take_slot = [&](std::size_t slot) {
        jobs[slot]->wait();
        if (jobs[slot]->error()) std::rethrow_exception(jobs[slot]->take_error());
        jobs[slot].reset();
        take(pieces[slot]);
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = k % ring;
        if (jobs[slot]) take_slot(slot);
        Piece* const piece = &pieces[slot];
        jobs[slot] = submit([&fill, k, piece] { fill(k, *piece); });
    }
    for (std::size_t k = count > ring ? count - ring : 0; k < count; ++k) take_slot(k % ring);
}

}  // namespace quelmar

/*
 * Runs queued jobs on worker threads started as they are needed, and lets a thread that waits for
 * an untaken job run it itself. submit shares each job between the pool's queue and its caller,
 * and one atomic state change decides which side runs it. run_in_order builds on this: numbered
 * bodies run together, while their held warnings and the first failure come out in order of
 * number. A thread-local pointer to a cancel flag is how later bodies learn that they are no
 * longer wanted.
 */
#include "thread_pool.hpp"

#include "diagnostics.hpp"

#include <sched.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

namespace quelmar {

unsigned default_thread_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    // A 64-CPU mask gives 8, and 1 is the floor because hardware_concurrency may return 0.
    return static_cast<unsigned>(std::clamp(n, 1, 8));
}

std::optional<unsigned> parse_thread_count(const std::string& text) {
    unsigned n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    // Refuses "8x" (p stops before end), an empty text, "0", "257" and a number too large for
    // unsigned.
    if (ec != std::errc() || p != end || n < 1 || n > kMaxThreads) return std::nullopt;
    return n;
}

namespace {

// Set once the pool has gone, at the program's end: what is destroyed after it (a static table)
// may still hand out work, which then runs when it is waited for.
std::atomic<bool> g_pool_gone{false};

class Pool {
public:
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            // Workers leave without emptying the queue; a job left there still runs if its holder
            // waits for it.
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        g_pool_gone.store(true, std::memory_order_release);
    }

    void push(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            const unsigned size = thread_count();
            if (size <= 1) return;  // no workers: the job runs when it is waited for
            // Queued before the test below, so the job counts itself: with a thread count of 4 and
            // one worker, busy, 1 < 1 + 1 starts a second; the limit is 3.
            queue_.push_back(std::move(job));
            // Workers start on first use, so a run that never hands out work starts none.
            if (workers_.size() + 1 < size && workers_.size() < queue_.size() + busy_)
                workers_.emplace_back([this] { work(); });
        }
        wake_.notify_one();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            job->run_if_waiting();
            // Dropped while unlocked: this may be the last reference, and destroying a job must
            // not hold up the queue.
            job.reset();
            lock.lock();
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> workers_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void Job::run() {
    try {
        work_();
    } catch (...) {
        error_ = std::current_exception();
    }
    work_ = nullptr;  // what the work holds is released before anyone learns it is done
    {
        // Without the lock, a waiter could test the state, miss this change and its notification,
        // and then sleep for good. The release store also publishes error_.
        std::lock_guard lock(mutex_);
        state_.store(kDone, std::memory_order_release);
    }
    finished_.notify_all();
}

bool Job::run_if_waiting() {
    int expected = kWaiting;
    // One caller wins the step from kWaiting to kRunning, so a job still queued after its waiter
    // ran it is passed over by the worker.
    if (!state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel))
        return false;
    run();
    return true;
}

void Job::wait() {
    if (run_if_waiting()) return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return state_.load(std::memory_order_acquire) == kDone; });
}

std::shared_ptr<Job> submit(std::function<void()> work) {
    auto job = std::make_shared<Job>(std::move(work));
    if (!g_pool_gone.load(std::memory_order_acquire)) pool().push(job);
    return job;
}

namespace {
thread_local const std::atomic<bool>* t_cancel = nullptr;
}  // namespace

void throw_if_cancelled() {
    if (t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed)) throw Cancelled{};
}

void run_in_order(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count <= 1 || thread_count() <= 1) {
        for (std::size_t k = 0; k < count; ++k) body(k);
        return;
    }
    std::atomic<bool> cancel{false};
    std::vector<std::string> held(count);
    std::vector<std::shared_ptr<Job>> jobs(count);
    for (std::size_t k = 1; k < count; ++k)
        jobs[k] = submit([&, k] {
            // A thread waiting inside one job may run another, so the outer flag is put back on
            // both ways out.
            const std::atomic<bool>* outer = t_cancel;
            t_cancel = &cancel;
            HeldWarnings warnings;
            try {
                body(k);
            } catch (...) {
                held[k] = warnings.take();
                t_cancel = outer;
                throw;
            }
            held[k] = warnings.take();
            t_cancel = outer;
        });
    // Every job is waited for before this returns or throws: they use this frame.
    auto stop_all = [&] {
        cancel.store(true, std::memory_order_relaxed);
        for (std::size_t k = 1; k < count; ++k) jobs[k]->wait();
    };
    try {
        body(0);
    } catch (...) {
        stop_all();
        throw;
    }
    for (std::size_t k = 1; k < count; ++k) {
        jobs[k]->wait();
        // Written before the error is looked at: if body 2 fails, the warnings of 1 and 2 appear
        // and those of 3 onwards do not.
        std::fwrite(held[k].data(), 1, held[k].size(), stderr);
        if (jobs[k]->error()) {
            stop_all();
            std::rethrow_exception(jobs[k]->take_error());
        }
    }
}

}  // namespace quelmar

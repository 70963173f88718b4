// Exact chains solved on worker threads (std::thread), for the search over
// a table's chips.
//
// Plans are solved in the order in which they were submitted, at most
// `threads` at a time, each by exact::solve as one thread alone would solve
// it, so the answers are the same.  The calling thread is one of the
// `threads`: while it waits, it solves the plans no worker has taken yet,
// asking from time to time whether to give up (Ctrl+C, for the module).  When a plan's solve
// fails, the plans submitted after it are stopped (a run one after the other
// would never have reached them); the failure of the first plan that failed
// is the one the caller gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/exact_chain.hpp"

namespace brevanto::core::exact {

class SolverPool {
public:
    // `threads` at once, the caller's included (at least one), the workers
    // started as plans come: another whenever the plans no worker has taken
    // yet come to more than kStatesPerWorker states for each thread (a thread
    // costs some tens of microseconds to start, the time of a small chain).
    explicit SolverPool(unsigned threads) : workers_wanted_(threads <= 1 ? 0 : threads - 1) {}
    static constexpr double kStatesPerWorker = 1e5;
    ~SolverPool();
    SolverPool(const SolverPool&) = delete;
    SolverPool& operator=(const SolverPool&) = delete;

    // Queues a plan (it must outlive the pool) with the states its solve is
    // estimated to expand; returns its position.
    std::size_t submit(const ChainPlan& plan, double estimated_states);

    // Solves the plans no worker has taken, then waits until every plan
    // submitted has been solved, or stopped.  Every `poll_every` (and every
    // few milliseconds of a solve), `interrupted()` is asked whether to give
    // up; when it says so, the solves still running are stopped and wait()
    // returns false.
    bool wait(const std::function<bool()>& interrupted, std::chrono::milliseconds poll_every);

    // Stops the solves still running; wait() then returns soon.
    void cancel() { cancelled_.store(true); }

    // After wait(): the first failure (null if none), and every answer.
    std::exception_ptr first_failure() const;
    const Odds& odds(std::size_t job) const { return jobs_[job].odds; }

    // The workers a machine can run at once.
    static unsigned cores() {
        const unsigned count = std::thread::hardware_concurrency();
        return count == 0 ? 1 : count;
    }

private:
    struct Job {
        const ChainPlan* plan = nullptr;
        double estimated_states = 0.0;
        Odds odds{};
        std::exception_ptr error;
        bool done = false;
    };

    void work();
    bool take(std::size_t& job);  // the next job not taken yet, under the lock
    void run(std::size_t job, const std::function<bool()>& give_up);
    bool stop_requested(std::size_t job) const {
        return cancelled_.load(std::memory_order_relaxed) || failed_from_.load(std::memory_order_relaxed) < job;
    }

    const unsigned workers_wanted_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;  // stable addresses as it grows
    std::size_t next_ = 0;  // the next job a worker takes
    std::size_t done_ = 0;
    double waiting_states_ = 0.0;  // the estimates of the jobs no worker has taken yet
    bool closing_ = false;         // the pool is being destroyed: workers leave
    std::atomic<bool> cancelled_{false};
    std::atomic<std::size_t> failed_from_{std::numeric_limits<std::size_t>::max()};  // first failed job
    std::vector<std::thread> workers_;
};

}  // namespace brevanto::core::exact

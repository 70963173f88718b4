// Exact chains solved on several threads, block by block.
//
// Each block of a chain is solved for one visit of its root and then scaled
// by the visits it gets, so blocks can be walked in any order, on any thread:
// the threads take the blocks of the plans in the order submitted (a plan's
// blocks in order, at most a window of them ahead of the last one closed),
// walk each into a buffer of their own, and the blocks are closed in order
// with the arithmetic of exact::solve, so the answers are the same bit for
// bit.  A block that turns out not to be reached is walked for nothing; the
// window keeps that to a few.
//
// The calling thread is one of the `threads`: while it waits, it closes the
// walked blocks (the chain's sums stay in its cache) and walks blocks too,
// asking from time to time whether to give up (Ctrl+C, for the module).  The
// other threads are workers that the process keeps from pool to pool: started
// when first wanted, idle in between, each with its working memory allocated
// once (a thread costs tens of microseconds to start and its memory to touch,
// as much as a small chain).  A pool never waits for a worker to come: its
// caller alone finishes every plan.
//
// When a plan's solve fails, the plans submitted after it are stopped (a run
// one after the other would never have reached them); the failure of the
// first plan that failed is the one the caller gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/exact/exact_chain.hpp"

namespace brevanto::core::exact {

struct PoolBuffer;  // solver_pool.cpp
struct PoolWalker;
class WorkerThreads;

class SolverPool {
public:
    // `threads` at once, the caller's included (at least one): a worker for
    // each kStatesPerWorker states the plans submitted are estimated to
    // expand beyond the first such share (a small chain is solved faster
    // than workers come).
    explicit SolverPool(unsigned threads) : workers_wanted_(threads <= 1 ? 0 : threads - 1) {}
    static constexpr double kStatesPerWorker = 1e5;
    ~SolverPool();
    SolverPool(const SolverPool&) = delete;
    SolverPool& operator=(const SolverPool&) = delete;

    // Queues a plan (it must outlive the pool) with the states its solve is
    // estimated to expand; returns its position.
    std::size_t submit(const ChainPlan& plan, double estimated_states);

    // Works until every plan submitted has been solved, or stopped.  Every
    // `poll_every` (and every few milliseconds of a walk), `interrupted()` is
    // asked whether to give up; when it says so, the solves still running are
    // stopped and wait() returns false.
    bool wait(const std::function<bool()>& interrupted, std::chrono::milliseconds poll_every);

    // Stops the solves still running; wait() then returns soon.
    void cancel() { cancelled_.store(true); }

    // After wait(): the first failure (null if none), and every answer.
    std::exception_ptr first_failure() const;
    const Odds& odds(std::size_t job) const { return jobs_[job].odds; }

    // The processors this process may run on: its affinity mask (Linux,
    // Windows), else every processor of the machine.  Never fewer than one.
    static unsigned cores();

private:
    friend class WorkerThreads;

    // One block walked and not closed yet.
    struct Slot {
        PoolBuffer* walked = nullptr;
    };

    struct Job {
        const ChainPlan* plan = nullptr;
        Odds odds{};
        std::exception_ptr error;
        bool done = false;
        // Its blocks, once the first is taken.
        std::unique_ptr<ChainSums> chain;
        std::size_t next = 0;    // the next block to take
        std::size_t closed = 0;  // blocks closed, in order
        bool closing = false;    // a thread is closing its blocks
        std::vector<Slot> window;
    };

    // A block to walk.
    struct Task {
        std::size_t job = 0;
        std::size_t block = 0;
    };

    void work(PoolWalker& walker);  // a worker's visit, until the pool closes
    void wait_for_change(std::unique_lock<std::mutex>& lock);
    void changed(bool all);
    bool take(Task& task);  // under the lock
    bool start(std::size_t job);
    void finish(std::size_t job);
    using Clock = std::chrono::steady_clock;
    void run(const Task& task, PoolWalker& walker, const std::function<bool()>& give_up, bool closes,
             Clock::time_point close_until, std::unique_lock<std::mutex>& lock);
    bool close_walked(std::size_t job, Clock::time_point until, std::unique_lock<std::mutex>& lock);
    void fail(std::size_t job, std::exception_ptr error);
    void settle(std::size_t job);
    // Cancelled, failed, or after one that failed.
    bool stop_requested(std::size_t job) const {
        return cancelled_.load(std::memory_order_relaxed) || failed_from_.load(std::memory_order_relaxed) <= job;
    }
    Slot& slot_of(Job& job, std::size_t block) { return job.window[block % job.window.size()]; }

    const unsigned workers_wanted_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;        // for the workers: a block to take
    std::condition_variable closable_;       // for the caller: a block to close
    std::atomic<std::uint64_t> changes_{0};  // counts what changed_ signals
    std::deque<Job> jobs_;                   // stable addresses as it grows
    std::size_t first_open_ = 0;             // jobs before it are done
    std::size_t done_ = 0;
    double submitted_states_ = 0.0;  // the estimates of every plan submitted
    unsigned workers_due_ = 0;       // workers the estimates ask for
    bool closing_ = false;           // the pool is being destroyed: workers leave
    std::atomic<bool> cancelled_{false};
    std::atomic<std::size_t> failed_from_{std::numeric_limits<std::size_t>::max()};  // first failed job
};

// The memory a pool holds for the plans submitted to it, in bytes, from
// their footprints (exact_chain.hpp): every plan's chain; on each thread a
// walker as large as the largest plan's and the block it walks; and, for
// each plan, a window of walked blocks waiting to be closed.
class PoolMemory {
public:
    void add(const Footprint& plan);
    // On a pool of `threads` threads, the caller's included.
    double on(unsigned threads) const;

private:
    double chains_ = 0.0;
    double walker_ = 0.0;      // the largest plan's
    double block_sums_ = 0.0;  // the largest plan's
    double windows_ = 0.0;     // every plan's block sums, once
};

}  // namespace brevanto::core::exact

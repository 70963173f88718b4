// Exact chains solved on worker threads (solver_pool.hpp).
#include "core/solver_pool.hpp"

#include <algorithm>

namespace brevanto::core::exact {

// The flag is set under the mutex so a worker between testing its wait condition and sleeping
// cannot miss it. Cancelling before the joins makes each job still queued end at its first stop
// check.
SolverPool::~SolverPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    cancel();
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::size_t SolverPool::submit(const ChainPlan& plan, double estimated_states) {
    std::size_t position = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        position = jobs_.size();
        Job job;
        job.plan = &plan;
        job.estimated_states = estimated_states;
        jobs_.push_back(job);
        waiting_states_ += estimated_states;
        const double threads = static_cast<double>(workers_.size() + 1);
        // The caller counts as a thread, so the first worker starts once more than 100000 states
        // wait, and the second once more than 200000 do.
        if (workers_.size() < workers_wanted_ && waiting_states_ > kStatesPerWorker * threads) {
            workers_.emplace_back([this] { work(); });
        }
    }
    changed_.notify_one();
    return position;
}

// The caller must hold mutex_, since next_ and waiting_states_ change together.
bool SolverPool::take(std::size_t& job) {
    if (next_ == jobs_.size()) return false;
    job = next_++;
    waiting_states_ -= jobs_[job].estimated_states;
    return true;
}

// Solves one job outside the lock; `give_up` is asked as the solve polls.
void SolverPool::run(std::size_t job, const std::function<bool()>& give_up) {
    Job& here = jobs_[job];  // a deque's elements stay where they are
    try {
        // A job taken after a cancel, or after a lower position failed, ends here without starting
        // its solve.
        if (stop_requested(job)) throw Interrupted{};
        here.odds = solve(*here.plan, [this, job, &give_up] { return stop_requested(job) || give_up(); });
    } catch (const Interrupted&) {
        // Stopped: nobody reads its answer.
    } catch (...) {
        here.error = std::current_exception();
        std::size_t first = failed_from_.load();
        // An atomic minimum: a failed exchange reloads first. If job 5 fails and then job 3, the
        // value drops to 3, and a later failure of job 7 leaves it there.
        while (job < first && !failed_from_.compare_exchange_weak(first, job)) {
        }
    }
}

void SolverPool::work() {
    const std::function<bool()> never = [] { return false; };
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || next_ < jobs_.size(); });
        std::size_t job = 0;
        // Closing alone does not end a worker: it leaves only when the queue is empty too.
        if (!take(job)) return;  // closing, nothing left
        lock.unlock();
        run(job, never);
        lock.lock();
        jobs_[job].done = true;
        // Stopped and failed jobs count as well, because wait() compares this count with the
        // number of jobs.
        ++done_;
        changed_.notify_all();
    }
}

bool SolverPool::wait(const std::function<bool()>& interrupted, std::chrono::milliseconds poll_every) {
    bool gave_up = false;
    // Once interrupted() has said yes, the answer is kept and it is not asked again.
    const std::function<bool()> give_up = [&] {
        if (!gave_up && interrupted()) {
            gave_up = true;
            cancel();
        }
        return gave_up;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    // The calling thread's share: the plans no worker has taken.
    for (std::size_t job = 0; !gave_up && take(job);) {
        lock.unlock();
        run(job, give_up);
        lock.lock();
        jobs_[job].done = true;
        ++done_;
    }
    while (done_ < jobs_.size()) {
        if (changed_.wait_for(lock, poll_every, [this] { return done_ == jobs_.size(); })) break;
        // The lock is released while interrupted() runs, so workers can still record finished
        // jobs.
        lock.unlock();
        give_up();
        lock.lock();
    }
    return !gave_up;
}

std::exception_ptr SolverPool::first_failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t first = failed_from_.load();
    // Lowest position, not earliest in time; the initial maximum means no failure and yields null.
    return first < jobs_.size() ? jobs_[first].error : nullptr;
}

}  // namespace brevanto::core::exact

// Exact chains solved on several threads, block by block (solver_pool.hpp).
#include "core/exact/solver_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#if defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace brevanto::core::exact {

namespace {

// Blocks of a plan walked ahead of the last one closed, per thread: enough
// that no thread waits for a slow block, few enough that blocks found not to
// be reached cost little.
constexpr std::size_t kWindowPerThread = 16;

// Blocks closed in one go.
constexpr std::size_t kClosedAtOnce = 16;

// A worker with nothing to take spins this long before it sleeps: blocks
// come every few microseconds, and a thread woken from sleep tends to wake
// on another processor, away from its caches.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(200);

// A hint to the processor that this thread spins.
inline void pause_briefly() {
#if defined(_M_X64) || defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

void trim_caller();  // below, beside the caller's walker

}  // namespace

unsigned SolverPool::cores() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Zero masks: the process runs in several processor groups, and the
    // machine's count stands.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#elif defined(__linux__)
    // A mask as large as the kernel's: EINVAL says that one is too small.
    for (int processors = 1024; processors <= (1 << 20); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const bool too_small = !read && errno == EINVAL;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0) return static_cast<unsigned>(count);
        if (!too_small) break;
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// A block's sums, in a buffer of the thread that walked it: only that thread
// writes it, so its cache lines stay with it until the closing reads them.
struct alignas(64) PoolBuffer {
    BlockSums sums;
    bool in_slot = false;  // waits to be closed, not to be written yet
};

// What a thread walks with, kept from block to block and from pool to pool.
struct PoolWalker {
    BlockWalker memory;
    std::deque<PoolBuffer> buffers;  // stable addresses as it grows

    PoolBuffer& free_buffer() {
        for (PoolBuffer& buffer : buffers) {
            if (!buffer.in_slot) return buffer;
        }
        return buffers.emplace_back();
    }
    void leave_pool() {
        for (PoolBuffer& buffer : buffers) buffer.in_slot = false;
    }
    // Under the pool's lock, or once no pool reads the buffers: a buffer
    // still in a slot may be read by a closing thread.
    void trim() {
        memory.trim();
        for (PoolBuffer& buffer : buffers) {
            if (!buffer.in_slot) buffer.sums.trim();
        }
    }
};

// The worker threads of every pool in the process: started when a pool
// first wants more than are idle (at most one for each core but the
// caller's), then kept, blocked while no pool wants them.  They are never
// stopped: the process ends them (and never meets them after a fork, where
// pools work on their callers alone).
class WorkerThreads {
public:
    static WorkerThreads& shared() {
        static WorkerThreads* const threads = new WorkerThreads();  // never destroyed: see above
        return *threads;
    }

    // `pool` wants `count` workers in all.
    void ask(SolverPool* pool, unsigned count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Request* request = find(pool);
        if (request == nullptr) request = &requests_.emplace_back(Request{pool, 0, 0});
        request->wanted = std::max(request->wanted, count);
        start_if_wanted();
        wanted_.notify_all();
    }

    // No more workers for `pool`; returns once those at work in it have left.
    void withdraw(SolverPool* pool) {
        std::unique_lock<std::mutex> lock(mutex_);
        Request* request = find(pool);
        if (request == nullptr) return;
        request->wanted = 0;
        left_.wait(lock, [&] { return find(pool)->arrived == 0; });
        requests_.erase(requests_.begin() + (find(pool) - requests_.data()));
    }

private:
    struct Request {
        SolverPool* pool;
        unsigned wanted;
        unsigned arrived;
    };

    Request* find(SolverPool* pool) {
        for (Request& request : requests_) {
            if (request.pool == pool) return &request;
        }
        return nullptr;
    }

    // Under the lock: one more thread while the pools want more than are
    // idle; each new thread starts the next, so that the asking one waits
    // for one start at most.
    void start_if_wanted() {
        unsigned missing = 0;
        for (const Request& request : requests_) missing += request.wanted - std::min(request.wanted, request.arrived);
        if (idle_ + starting_ >= missing || threads_ + 1 >= SolverPool::cores()) return;
        ++threads_;
        ++starting_;
        try {
            std::thread([this] { serve(); }).detach();
        } catch (...) {  // no thread to be had (memory, a process limit): the pools go on without it
            --threads_;
            --starting_;
        }
    }

    void serve() {
        PoolWalker walker;  // this thread's memory, for every block of every pool
        std::unique_lock<std::mutex> lock(mutex_);
        --starting_;
        start_if_wanted();
        for (;;) {
            Request* request = nullptr;
            for (Request& candidate : requests_) {
                if (candidate.arrived < candidate.wanted) {
                    request = &candidate;
                    break;
                }
            }
            if (request == nullptr) {
                ++idle_;
                wanted_.wait(lock);
                --idle_;
                continue;
            }
            ++request->arrived;
            SolverPool* pool = request->pool;
            lock.unlock();
            pool->work(walker);
            walker.leave_pool();
            lock.lock();
            --find(pool)->arrived;
            left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wanted_;
    std::condition_variable left_;
    std::vector<Request> requests_;
    unsigned threads_ = 0;
    unsigned starting_ = 0;
    unsigned idle_ = 0;
};

SolverPool::~SolverPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        cancel();
        changed(true);
    }
    if (workers_due_ > 0) WorkerThreads::shared().withdraw(this);
    trim_caller();
}

// Under the lock: something a waiting worker may take.
void SolverPool::changed(bool all) {
    ++changes_;
    if (all) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

std::size_t SolverPool::submit(const ChainPlan& plan, double estimated_states) {
    std::size_t position = 0;
    unsigned workers = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        position = jobs_.size();
        jobs_.emplace_back().plan = &plan;
        submitted_states_ += estimated_states;
        while (workers_due_ < workers_wanted_ &&
               submitted_states_ > kStatesPerWorker * static_cast<double>(workers_due_ + 1)) {
            ++workers_due_;
        }
        workers = workers_due_;
        changed(true);
    }
    if (workers > 0) WorkerThreads::shared().ask(this, workers);
    return position;
}

// A plan's first block is to be taken: a decided plan is answered, one the
// chain does not cover fails as solve would; false when it is done so.
bool SolverPool::start(std::size_t job) {
    Job& here = jobs_[job];
    if (here.plan->decided()) {
        here.odds = here.plan->decided_odds();
        here.done = true;
        ++done_;
        changed(true);
        return false;
    }
    if (here.plan->coverage() != Coverage::Covered) {
        fail(job, std::make_exception_ptr(std::logic_error("exact analysis: input not covered")));
        return false;
    }
    try {
        here.chain = std::make_unique<ChainSums>(*here.plan);
        here.window.resize(kWindowPerThread * (workers_wanted_ + 1));
    } catch (...) {  // out of memory, on whichever thread took the block: the plan fails
        here.chain.reset();
        fail(job, std::current_exception());
        return false;
    }
    return true;
}

void SolverPool::finish(std::size_t job) {
    Job& here = jobs_[job];
    here.odds = here.chain->odds();
    here.done = true;
    ++done_;
    changed(true);
    closable_.notify_one();
}

bool SolverPool::take(Task& task) {
    while (first_open_ < jobs_.size() && jobs_[first_open_].done) ++first_open_;
    for (std::size_t job = first_open_; job < jobs_.size(); ++job) {
        Job& here = jobs_[job];
        settle(job);
        if (here.done || (!here.chain && !start(job))) continue;
        // A block below which every block is closed is known to be reached
        // or not: one not reached needs no walk.
        const std::size_t blocks = here.chain->blocks();
        while (here.next == here.closed && here.next < blocks && !here.chain->reached(here.next)) {
            ++here.next;
            ++here.closed;
        }
        if (here.closed == blocks) {
            finish(job);
            continue;
        }
        if (here.next < blocks && here.next < here.closed + here.window.size()) {
            task = {job, here.next++};
            return true;
        }
    }
    return false;
}

// Walks the task's block outside the lock, into a buffer of the thread's own
// (the sums of blocks walked at once must not share cache lines), hands it to
// the block's slot, and closes what it can until `close_until` (the caller)
// or says so.
void SolverPool::run(const Task& task, PoolWalker& walker, const std::function<bool()>& give_up, bool closes,
                     Clock::time_point close_until, std::unique_lock<std::mutex>& lock) {
    Job& here = jobs_[task.job];  // a deque's elements stay where they are
    const ChainPlan& plan = *here.plan;
    PoolBuffer* free = nullptr;
    try {
        free = &walker.free_buffer();
    } catch (...) {  // out of memory for one more buffer
        fail(task.job, std::current_exception());
        return;
    }
    PoolBuffer& buffer = *free;
    buffer.in_slot = true;
    lock.unlock();
    std::exception_ptr error;
    bool stopped = false;
    try {
        walker.memory.walk(plan, task.block, buffer.sums, [&] { return stop_requested(task.job) || give_up(); });
    } catch (const Interrupted&) {
        stopped = true;  // nobody reads its answer
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error) {
        fail(task.job, error);
    } else if (!stopped && !here.done) {
        slot_of(here, task.block).walked = &buffer;
        // The caller closes the first plan not done; a plan after it, a worker
        // may close as well (each plan's blocks are closed by one thread at a
        // time, and the plans are independent).
        if (closes || task.job != first_open_) {
            while (close_walked(task.job, close_until, lock)) {
            }
        } else {
            closable_.notify_one();
        }
    }
    if (here.done || stopped || error) buffer.in_slot = false;
    settle(task.job);
}

// Closes the plan's walked blocks in order, outside the lock, a few at a
// time, and none once `until` has passed or the plan is stopped; true when it
// closed any.  The workers may walk blocks faster than one thread closes
// them (more threads than processors, or a busy machine): the caller, which
// closes until its next poll only, then still asks whether to give up in
// time.
bool SolverPool::close_walked(std::size_t job, Clock::time_point until, std::unique_lock<std::mutex>& lock) {
    Job& here = jobs_[job];
    if (here.closing || here.done || !here.chain) return false;
    here.closing = true;
    const std::size_t before = here.closed;
    while (!here.done && !stop_requested(job) && here.closed - before < kClosedAtOnce &&
           slot_of(here, here.closed).walked != nullptr && Clock::now() < until) {
        Slot& slot = slot_of(here, here.closed);
        const std::size_t block = here.closed;
        lock.unlock();
        std::exception_ptr error;
        try {
            here.chain->close(block, slot.walked->sums);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        slot.walked->in_slot = false;
        slot.walked = nullptr;
        ++here.closed;
        changed(false);  // room in the window for one more block
        if (error) fail(job, error);
    }
    here.closing = false;
    return here.closed != before;
}

void SolverPool::fail(std::size_t job, std::exception_ptr error) {
    Job& here = jobs_[job];
    if (!here.error) here.error = std::move(error);
    std::size_t first = failed_from_.load();
    while (job < first && !failed_from_.compare_exchange_weak(first, job)) {
    }
    settle(job);
}

// A plan stopped is done; the blocks still being walked stop at their next poll.
void SolverPool::settle(std::size_t job) {
    Job& here = jobs_[job];
    if (here.done || !stop_requested(job)) return;
    here.done = true;
    ++done_;
    changed(true);
    closable_.notify_one();
}

void SolverPool::wait_for_change(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = changes_.load();
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do {
        for (int spin = 0; spin < 64 && changes_.load(std::memory_order_relaxed) == seen; ++spin) pause_briefly();
    } while (changes_.load() == seen && std::chrono::steady_clock::now() < until);
    lock.lock();
    if (changes_.load() == seen && !closing_) changed_.wait(lock);
}

void SolverPool::work(PoolWalker& walker) {
    const std::function<bool()> never = [] { return false; };
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
        Task task;
        if (take(task)) {
            run(task, walker, never, false, Clock::time_point::max(), lock);
        } else {
            wait_for_change(lock);
        }
    }
    walker.trim();  // under the lock (PoolWalker::trim)
}

namespace {

// The calling thread's walker, kept from call to call; a call nested in one
// (from a signal handler that the poll runs) gets one of its own.
struct CallerWalker {
    PoolWalker walker;
    bool in_use = false;
};
thread_local CallerWalker t_caller;

// Once the workers have left: nothing reads the caller's buffers, unless a
// wait() of an enclosing pool still runs on this thread.
void trim_caller() {
    if (!t_caller.in_use) t_caller.walker.trim();
}

}  // namespace

bool SolverPool::wait(const std::function<bool()>& interrupted, std::chrono::milliseconds poll_every) {
    bool gave_up = false;
    const std::function<bool()> give_up = [&] {
        if (!gave_up && interrupted()) {
            gave_up = true;
            cancel();
        }
        return gave_up;
    };
    std::unique_ptr<PoolWalker> nested;
    if (t_caller.in_use) nested = std::make_unique<PoolWalker>();
    PoolWalker& walker = nested ? *nested : t_caller.walker;
    struct Release {
        PoolWalker& walker;
        bool own;
        ~Release() {
            walker.leave_pool();
            if (own) t_caller.in_use = false;
        }
    } release{walker, !nested};
    t_caller.in_use = true;

    std::unique_lock<std::mutex> lock(mutex_);
    auto next_poll = std::chrono::steady_clock::now() + poll_every;
    while (done_ < jobs_.size()) {
        // Asked every `poll_every`, however busy (a walk asks on its own).
        if (std::chrono::steady_clock::now() >= next_poll) {
            lock.unlock();
            give_up();
            lock.lock();
            next_poll = std::chrono::steady_clock::now() + poll_every;
            continue;
        }
        // The calling thread closes every block the workers walked, and walks
        // blocks in between.
        bool closed = false;
        for (std::size_t job = first_open_; job < jobs_.size(); ++job) {
            closed = close_walked(job, next_poll, lock) || closed;
        }
        Task task;
        if (closed) continue;
        if (take(task)) {
            run(task, walker, give_up, true, next_poll, lock);
        } else if (done_ < jobs_.size()) {
            closable_.wait_until(lock, next_poll);
        }
    }
    return !gave_up;
}

std::exception_ptr SolverPool::first_failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t first = failed_from_.load();
    return first < jobs_.size() ? jobs_[first].error : nullptr;
}

void PoolMemory::add(const Footprint& plan) {
    chains_ += plan.chain;
    walker_ = std::max(walker_, plan.walker);
    block_sums_ = std::max(block_sums_, plan.block_sums);
    windows_ += plan.block_sums;
}

double PoolMemory::on(unsigned threads) const {
    const double window = static_cast<double>(kWindowPerThread) * windows_;
    return chains_ + static_cast<double>(threads) * (walker_ + block_sums_ + window);
}

}  // namespace brevanto::core::exact

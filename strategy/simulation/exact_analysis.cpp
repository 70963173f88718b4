// The exact analysis entry points (Brevanto_Exact_Percentage,
// Brevanto_Exact_Optimal_Base_Unit, Brevanto_Session_Odds; each one's doc
// stands with its registration below): the success probability of the
// simulated session worked out as a Markov chain (exact_chain.hpp) instead of
// estimated from random sessions.
//
// The arguments are converted and refused as Brevanto_Simulator converts and
// refuses them.  Before computing, the work is estimated; above max_states
// (None: no limit) the call is refused with a ValueError, and when its solve
// would need more memory than the process may take, with a MemoryError.  The
// computation runs without the GIL, on up to `threads` threads (None: every
// processor this process may use; the workers come only where the estimate
// makes them pay, core/exact/solver_pool.hpp), and polls for Ctrl+C every few
// milliseconds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "core/exact/exact_chain.hpp"
#include "core/exact/solver_pool.hpp"
#include "python/entry_points.hpp"
#include "python/host.hpp"
#include "python/runtime.hpp"
#include "simulation/arguments.hpp"
#include "simulation/candidates.hpp"
#include "simulation/registration.hpp"

namespace brevanto::simulation {

namespace {

// About a second of work: the solver expands some 5e7 states a second here
// (about 20 ns each; the largest two-decimal case of the benchmark grid,
// unit 0.1, goal 100, loss limit 500, expands 2.4e6).
constexpr double kDefaultMaxStates = 5.0e7;

// How often a wait without the GIL takes it for a moment to run the signal
// handlers (Ctrl+C) and let the host's other threads in.
constexpr auto kSignalsEvery = std::chrono::milliseconds(20);

// max_states: None for no limit, else an integer (as operator.index takes it) of at least 0.
double state_budget(const py::handle& max_states) {
    if (max_states.is_none()) return std::numeric_limits<double>::infinity();
    const Count count = index_count(max_states, "max_states", "None or an integer");
    if (count.value < 0) {
        refuse(PyExc_ValueError, "max_states", "must be None or an integer of at least 0, got %R", max_states.ptr());
    }
    if (count.overflow > 0) return std::numeric_limits<double>::infinity();  // beyond 64 bits: no limit in practice
    return static_cast<double>(count.value);
}

// threads: None for every processor this process may use, else an integer
// of at least 1 (no more than those processors are used).
unsigned thread_count(const py::handle& threads) {
    const unsigned cores = core::exact::SolverPool::cores();
    if (threads.is_none()) return cores;
    const Count count = index_count(threads, "threads", "None or an integer");
    if (count.value < 1) {
        refuse(PyExc_ValueError, "threads", "must be None or an integer of at least 1, got %R", threads.ptr());
    }
    return count.value >= static_cast<long long>(cores) ? cores : static_cast<unsigned>(count.value);
}

std::string format_count(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

constexpr const char* kEstimatedInstead = "Brevanto_Percentage estimates the percentage from 10000 simulated sessions";

[[noreturn]] void refuse(const std::string& why, PyObject* type = PyExc_ValueError) {
    raise_error(type, "%s; %s", why.c_str(), kEstimatedInstead);
}

// An amount of memory as a reader takes it in: 850 MB, 2.1 GB, 3.2 TB.
std::string format_bytes(double bytes) {
    const char* unit = " MB";
    double value = bytes / 1e6;
    if (value >= 1e6) {
        value /= 1e6;
        unit = " TB";
    } else if (value >= 1e3) {
        value /= 1e3;
        unit = " GB";
    }
    char text[48];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.2g" : "%.0f", value);
    return text + std::string(unit);
}

// Runs work(stop_requested) without the GIL; stop_requested, called every few
// milliseconds of work, takes the GIL for a moment to run the signal
// handlers.  An interrupt (the handler's exception, KeyboardInterrupt for
// Ctrl+C) is raised once the GIL is back.
template <class Work>
void without_gil(Work&& work) {
    bool interrupted = false;
    {
        py::gil_scoped_release released;
        const std::function<bool()> stop_requested = [] {
            py::gil_scoped_acquire with_gil;
            return PyErr_CheckSignals() != 0;
        };
        try {
            work(stop_requested);
        } catch (const core::exact::Interrupted&) {
            interrupted = true;  // the handler's exception is set on this thread
        }
    }
    if (interrupted) raise_pending();
}

// A candidate's chain, refused when it is not covered, its work is above the
// budget or its memory above what the process may take; the estimate is
// counted without the GIL.
struct PlannedChain {
    explicit PlannedChain(const SessionInputs& in) : plan(in) {}
    core::exact::ChainPlan plan;
    core::exact::Estimate estimate;
};

std::string format_cents(std::int64_t cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cents) / 100.0);
    return text;
}

void refuse_uncovered(const core::exact::ChainPlan& plan) {
    switch (plan.coverage()) {
        case core::exact::Coverage::Covered:
            return;
        case core::exact::Coverage::OutOfRange:
            refuse("exact analysis covers amounts up to 2**36 in magnitude only");
        case core::exact::Coverage::MixedWins:
            refuse("exact analysis does not cover this base_unit: at level " + std::to_string(plan.mixed_level()) +
                   " one win returns less than the stake and another more");
        case core::exact::Coverage::TooManyBlocks:
            refuse("exact analysis covers a goal of up to " + std::to_string(core::exact::kMaxBlocks) + " steps of " +
                   format_cents(plan.spacing()) +
                   " (the step of every stake and return) above the starting balance; this goal is " +
                   format_count(static_cast<double>(plan.blocks())) + " steps");
    }
}

void estimate_within(PlannedChain& chain, double budget) {
    core::exact::Estimate estimate;
    without_gil([&](const std::function<bool()>& stop_requested) {
        estimate = core::exact::estimate_states(chain.plan, budget, stop_requested);
    });
    chain.estimate = estimate;
    if (estimate.states > budget) {
        refuse("exact analysis would take " + std::string(estimate.complete ? "about " : "more than ") +
               format_count(estimate.states) + " states, above max_states=" + format_count(budget) +
               "; pass a larger max_states (or None)");
    }
}

// A solve that needs less memory than this is not held against the process's
// limits: asking the system would cost more than such a chain takes to solve,
// and an allocation that fails still ends the call with a MemoryError.
constexpr double kUncheckedBytes = 64e6;

// What the process may still take, in bytes, and what bounds it.
struct MemoryRoom {
    double bytes = std::numeric_limits<double>::infinity();
    const char* bound = "";
};

#if defined(_WIN32)
MemoryRoom memory_room() {
    MEMORYSTATUSEX status{};
    status.dwLength = static_cast<DWORD>(sizeof status);
    if (GlobalMemoryStatusEx(&status) == 0) return {};
    return {static_cast<double>(status.ullAvailPhys), "available on this machine"};
}
#else
// MemAvailable: the free memory and what the system can reclaim from its
// caches without swapping (the free pages alone where it is not reported).
double available_memory() {
#if defined(__linux__)
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib = 0.0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024.0;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
#endif
#if defined(_SC_AVPHYS_PAGES)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) return static_cast<double>(pages) * static_cast<double>(page_size);
#endif
    return std::numeric_limits<double>::infinity();
}

// Under an address-space limit (RLIMIT_AS): what is left of it.
double address_space_left() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<double>::infinity();
    }
    double mapped = 0.0;
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0;
    if (statm >> pages) mapped = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
#endif
    return std::max(0.0, static_cast<double>(limit.rlim_cur) - mapped);
}

MemoryRoom memory_room() {
    const double available = available_memory();
    const double address_space = address_space_left();
    if (address_space < available) return {address_space, "left of this process's address-space limit"};
    return {available, "available on this machine"};
}
#endif

// The memory of a call's solves, held against what the process may take as
// each chain is planned: a chain that would not fit is refused before it is
// built.  The system is asked once a call, when the solves first need more
// than kUncheckedBytes (and not again as the pool's workers take memory).
class MemoryCheck {
public:
    explicit MemoryCheck(unsigned threads) : threads_(threads) {}

    void add(const PlannedChain& chain) {
        pool_.add(core::exact::footprint(chain.plan, chain.estimate));
        const double needed = pool_.on(threads_);
        if (needed <= kUncheckedBytes) return;
        if (!room_) room_ = memory_room();
        if (needed <= room_->bytes) return;
        unsigned fewer = threads_ - 1;
        while (fewer > 0 && pool_.on(fewer) > room_->bytes) --fewer;
        refuse("exact analysis would take about " + format_count(chain.estimate.states) + " states and about " +
                   format_bytes(needed) + " of memory on " + std::to_string(threads_) +
                   (threads_ == 1 ? " thread" : " threads") + ", more than the " + format_bytes(room_->bytes) + " " +
                   room_->bound + "; choose a smaller goal or loss limit" +
                   (fewer > 0 ? ", or threads=" + std::to_string(fewer) : std::string()),
               PyExc_MemoryError);
    }

private:
    unsigned threads_;
    core::exact::PoolMemory pool_;
    std::optional<MemoryRoom> room_;
};

// An allocation that fails in the exact analysis ends the call with a
// MemoryError that names the function and what to do (the interpreter's own
// MemoryError has no text).
template <class Body>
auto naming_memory_errors(const char* function, const Body& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        raise_error(
            PyExc_MemoryError,
            "%s: out of memory in the exact analysis; choose a smaller goal or loss limit, or fewer threads; %s",
            function, kEstimatedInstead);
    }
}

// Solves what was submitted to the pool without the GIL, taking it every
// 20 ms to run the signal handlers; raises the handler's exception
// (KeyboardInterrupt for Ctrl+C), or the first solve's failure.
void solve_on(core::exact::SolverPool& pool) {
    bool finished = false;
    {
        py::gil_scoped_release released;
        finished = pool.wait(
            [] {
                py::gil_scoped_acquire with_gil;
                return PyErr_CheckSignals() != 0;
            },
            kSignalsEvery);
    }
    if (!finished) raise_pending();
    if (const std::exception_ptr failure = pool.first_failure()) std::rethrow_exception(failure);
}

// The chain's answer for one set of inputs, or the refusal; its blocks are
// solved on up to `threads` threads.
core::exact::Odds exact_odds(const SessionInputs& in, double budget, unsigned threads) {
    PlannedChain chain(in);
    if (chain.plan.decided()) return chain.plan.decided_odds();
    refuse_uncovered(chain.plan);
    estimate_within(chain, budget);
    MemoryCheck(threads).add(chain);
    core::exact::SolverPool pool(threads);
    const std::size_t job = pool.submit(chain.plan, chain.estimate.states);
    solve_on(pool);
    core::exact::Odds odds = pool.odds(job);
    odds.estimated_states = chain.estimate.states;
    return odds;
}

double percentage_of(const core::exact::Odds& odds) { return odds.success_probability * 100.0; }

// What still answers when an internal check fails in the exact analysis.
constexpr const char* kExactFallback = "Brevanto_Percentage still estimates the odds";

constexpr std::size_t kNotSolved = static_cast<std::size_t>(-1);

// Every entry point takes the budget by keyword, defaulting to about a
// second of work.
py::arg_v budget_argument() { return py::arg("max_states") = py::int_(static_cast<long long>(kDefaultMaxStates)); }

void define_exact_percentage(py::module_& m) {
    define(
        m, {"Brevanto_Exact_Percentage", kExactFallback},
        [](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
           const py::object& max_loss, const py::object& max_states, const py::object& threads) {
            const SessionInputs in = session_inputs(base_unit, initial_balance, goal, max_loss);
            const double budget = state_budget(max_states);
            return naming_memory_errors("Brevanto_Exact_Percentage",
                                        [&] { return percentage_of(exact_odds(in, budget, thread_count(threads))); });
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::kw_only(),
        budget_argument(), py::arg("threads") = py::none(),
        "The exact probability, in percent (not rounded), that the simulated session of Brevanto_Simulator "
        "reaches initial_balance + goal.  A large chain is solved on up to `threads` threads (None: every "
        "processor this process may use), with the same answer on every count.  Ctrl+C ends the call.\n\n"
        "Refused with ValueError, naming why, when the chain is not covered (amounts beyond 2**36, a goal of "
        "more than 2**32 - 1 steps of the amounts' common step, a unit whose wins move the balance both ways at "
        "one level) or its estimated number of states exceeds max_states (None: no limit); with MemoryError, "
        "before anything is built, when its solve would need more memory than the process may take; the "
        "arguments are converted and refused as Brevanto_Simulator's.");
}

py::dict odds_as_dict(const core::exact::Odds& odds) {
    py::dict result;
    result["success_probability"] = odds.success_probability;
    result["loss_limit_probability"] = odds.loss_limit_probability;
    result["expected_spins"] = odds.expected_spins;
    result["expected_final_balance"] = odds.expected_final_balance;
    result["states_expanded"] = static_cast<long long>(odds.states_expanded);
    result["estimated_states"] = static_cast<long long>(odds.estimated_states);
    return result;
}

void define_session_odds(py::module_& m) {
    define(
        m, {"Brevanto_Session_Odds", kExactFallback},
        [](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
           const py::object& max_loss, const py::object& max_states, const py::object& threads) {
            const SessionInputs in = session_inputs(base_unit, initial_balance, goal, max_loss);
            const double budget = state_budget(max_states);
            const core::exact::Odds odds = naming_memory_errors(
                "Brevanto_Session_Odds", [&] { return exact_odds(in, budget, thread_count(threads)); });
            return odds_as_dict(odds);
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::kw_only(),
        budget_argument(), py::arg("threads") = py::none(),
        "Exact figures of the simulated session, from one pass over its Markov chain: success_probability "
        "(goal reached), loss_limit_probability (ended because the next stake did not fit; the two add up to "
        "1), expected_spins, expected_final_balance, states_expanded (the work done) and estimated_states (the "
        "estimate that max_states is checked against).  A large chain is solved on up to `threads` threads "
        "(None: every processor this process may use).\n\n"
        "Refused as Brevanto_Exact_Percentage refuses.");
}

// The exact percentage of every candidate, 0.0 for one that is not admitted.
// The candidates are admitted, converted, planned and estimated in the
// host's order, with Python's errors and the refusals as a run one after
// the other would raise them; their chains are solved meanwhile on up to
// `threads` workers, each as alone, so the answers are the same.
std::vector<double> exact_percentages(const py::object& base_units, const py::object& initial_balance,
                                      const py::object& goal, const py::object& max_loss, double budget,
                                      unsigned threads) {
    std::vector<double> percentages;
    std::deque<PlannedChain> chains;     // stable addresses for the workers
    std::vector<std::size_t> solved_at;  // the pool's job of each candidate solved there
    MemoryCheck memory(threads);
    core::exact::SolverPool pool(threads);
    for (const py::handle candidate : base_units) {
        percentages.push_back(0.0);
        solved_at.push_back(kNotSolved);
        if (!admitted(candidate, initial_balance, goal, max_loss)) continue;
        PlannedChain& chain =
            chains.emplace_back(session_inputs(candidate, initial_balance, goal, max_loss, host_chip()));
        if (chain.plan.decided()) {
            percentages.back() = percentage_of(chain.plan.decided_odds());
            continue;
        }
        refuse_uncovered(chain.plan);
        estimate_within(chain, budget);
        memory.add(chain);
        solved_at.back() = pool.submit(chain.plan, chain.estimate.states);
    }
    solve_on(pool);
    for (std::size_t i = 0; i < percentages.size(); ++i) {
        if (solved_at[i] != kNotSolved) percentages[i] = percentage_of(pool.odds(solved_at[i]));
    }
    return percentages;
}

void define_exact_optimal_base_unit(py::module_& m, const Runtime& rt) {
    define(
        m, {"Brevanto_Exact_Optimal_Base_Unit", kExactFallback},
        [rt](const py::object& casino, const py::object& table, const py::object& currency,
             const py::object& initial_balance, const py::object& goal, const py::object& max_loss,
             const py::object& max_states, const py::object& threads) {
            const double budget = state_budget(max_states);
            const unsigned workers = thread_count(threads);
            const py::object base_units = HostTable(rt, casino, table, currency).get_base_units();
            const std::vector<double> percentages = naming_memory_errors("Brevanto_Exact_Optimal_Base_Unit", [&] {
                return exact_percentages(base_units, initial_balance, goal, max_loss, budget, workers);
            });
            if (percentages.empty()) no_candidates();
            const auto [best, percentage] =
                first_of_largest(percentages, [](double value, double best_value) { return value > best_value; });
            return py::make_tuple(candidate_at(base_units, py::int_(best)), percentage);
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("initial_balance"), py::arg("goal"),
        py::arg("max_loss"), py::kw_only(), budget_argument(), py::arg("threads") = py::none(),
        "The host's base unit with the highest exact success percentage, and that percentage; candidates are "
        "admitted and ties broken as in Brevanto_Optimal_Base_Unit.  max_states applies to each candidate; "
        "the candidates are solved concurrently on `threads` worker threads (None: every processor this process "
        "may use).  Prints nothing.\n\n"
        "Raises ValueError when the host offers no chips, or as Brevanto_Exact_Percentage for any candidate; "
        "the host's errors pass up unchanged.");
}

}  // namespace

void register_exact_analysis(py::module_& m) {
    define_exact_percentage(m);
    define_session_odds(m);
    define_exact_optimal_base_unit(m, Runtime{m.attr("__dict__")});
}

}  // namespace brevanto::simulation

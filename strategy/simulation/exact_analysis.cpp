// The exact analysis entry points: the success probability of the simulated
// session worked out as a Markov chain (exact_chain.hpp) instead of estimated
// from random sessions.
//
//   Brevanto_Exact_Percentage(base_unit, initial_balance, goal, max_loss, *, max_states=...)
//       the success percentage, 0.0 to 100.0, not rounded.
//   Brevanto_Exact_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, *, max_states=...)
//       (the host's best candidate, its exact percentage), chosen as
//       Brevanto_Optimal_Base_Unit chooses; prints nothing.
//   Brevanto_Session_Odds(base_unit, initial_balance, goal, max_loss, *, max_states=...)
//       a dict with success_probability, loss_limit_probability,
//       expected_spins, expected_final_balance, states_expanded and
//       estimated_states.
//
// The arguments are converted and refused as Brevanto_Simulator converts and
// refuses them.  Before computing, the work is estimated; above max_states
// (None: no limit) the call is refused with a ValueError.  The computation
// runs without the GIL and polls for Ctrl+C every few milliseconds.
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/money.hpp"
#include "runtime.hpp"
#include "core/exact_chain.hpp"
#include "simulation/arguments.hpp"
#include "simulation/candidates.hpp"
#include "simulation/registration.hpp"

namespace brevanto::simulation {

namespace {

// About two seconds of work on a laptop: the largest two-decimal case of
// interest (unit 0.1, goal 100, loss limit 500) needs some 4e7.
constexpr double kDefaultMaxStates = 6.0e7;

// max_states: None for no limit, else an integer (as operator.index takes it) of at least 0.
double state_budget(const py::handle& max_states) {
    if (max_states.is_none()) return std::numeric_limits<double>::infinity();
    const py::object index = owned(PyNumber_Index(max_states.ptr()));
    const int negative = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
    if (negative < 0) raise_pending();
    if (negative != 0) raise_error(PyExc_ValueError, "max_states must be None or an integer of at least 0");
    const double budget = PyLong_AsDouble(index.ptr());
    if (budget == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();  // beyond a double: no limit in practice
        return std::numeric_limits<double>::infinity();
    }
    return budget;
}

std::string format_count(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

[[noreturn]] void refuse(const std::string& why) {
    raise_error(PyExc_ValueError, "%s; Brevanto_Percentage estimates the percentage from 10000 simulated sessions",
                why.c_str());
}

// The chain's answer for one set of inputs, or the refusal.
exact::Odds exact_odds(const SessionInputs& in, double budget) {
    const exact::ChainPlan plan(in);
    if (plan.decided()) return plan.decided_odds();
    switch (plan.coverage()) {
        case exact::Coverage::Covered:
            break;
        case exact::Coverage::OutOfRange:
            refuse("exact analysis covers amounts up to 2**36 in magnitude only");
        case exact::Coverage::MixedWins:
            refuse("exact analysis does not cover this base_unit: at level " + std::to_string(plan.mixed_level()) +
                   " one win returns less than the stake and another more");
    }
    if (plan.estimated_states() > budget) {
        refuse("exact analysis would take about " + format_count(plan.estimated_states()) +
               " states, above max_states=" + format_count(budget) + "; pass a larger max_states (or None)");
    }

    exact::Odds odds;
    bool interrupted = false;
    {
        py::gil_scoped_release without_gil;
        // Every few milliseconds: the GIL for a moment, and Ctrl+C's handler.
        const auto stop_requested = [] {
            py::gil_scoped_acquire with_gil;
            return PyErr_CheckSignals() != 0;
        };
        try {
            odds = exact::solve(plan, stop_requested);
        } catch (const exact::Interrupted&) {
            interrupted = true;  // the handler's exception is set on this thread
        }
    }
    if (interrupted) raise_pending();
    return odds;
}

double percentage_of(const exact::Odds& odds) { return odds.success_probability * 100.0; }

// Every entry point takes the budget by keyword, defaulting to about a
// second of work.
py::arg_v budget_argument() {
    return py::arg("max_states") = py::int_(static_cast<long long>(kDefaultMaxStates));
}

void define_exact_percentage(py::module_& m) {
    m.def(
        "Brevanto_Exact_Percentage",
        [](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
           const py::object& max_loss, const py::object& max_states) {
            const SessionInputs in = session_inputs(base_unit, initial_balance, goal, max_loss);
            return percentage_of(exact_odds(in, state_budget(max_states)));
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::kw_only(),
        budget_argument(), checked_call(),
        "The exact probability, in percent (not rounded), that the simulated session of Brevanto_Simulator "
        "reaches initial_balance + goal.  Refused with ValueError when the estimated number of states exceeds "
        "max_states (None: no limit).");
}

py::dict odds_as_dict(const exact::Odds& odds) {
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
    m.def(
        "Brevanto_Session_Odds",
        [](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
           const py::object& max_loss, const py::object& max_states) {
            const SessionInputs in = session_inputs(base_unit, initial_balance, goal, max_loss);
            return odds_as_dict(exact_odds(in, state_budget(max_states)));
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::kw_only(),
        budget_argument(), checked_call(),
        "Exact figures of the simulated session, from one pass over its Markov chain: success_probability "
        "(goal reached), loss_limit_probability (ended because the next stake did not fit; the two add up to "
        "1), expected_spins, expected_final_balance, states_expanded (the work done) and estimated_states (the "
        "estimate that max_states is checked against).");
}

// The exact percentage of every candidate, 0.0 for one that is not admitted.
std::vector<double> exact_percentages(const py::object& base_units, const py::object& initial_balance,
                                      const py::object& goal, const py::object& max_loss, double budget) {
    std::vector<double> percentages;
    for (const py::handle candidate : base_units) {
        if (admitted(candidate, initial_balance, goal, max_loss)) {
            const SessionInputs in = session_inputs(candidate, initial_balance, goal, max_loss);
            percentages.push_back(percentage_of(exact_odds(in, budget)));
        } else {
            percentages.push_back(0.0);
        }
    }
    return percentages;
}

void define_exact_optimal_base_unit(py::module_& m, const Runtime& rt) {
    m.def(
        "Brevanto_Exact_Optimal_Base_Unit",
        [rt](const py::object& casino, const py::object& table, const py::object& currency,
             const py::object& initial_balance, const py::object& goal, const py::object& max_loss,
             const py::object& max_states) {
            const double budget = state_budget(max_states);
            const py::object base_units = rt.host("get_base_units")(casino, table, currency);
            const std::vector<double> percentages =
                exact_percentages(base_units, initial_balance, goal, max_loss, budget);
            if (percentages.empty()) no_candidates();
            const auto [best, percentage] =
                first_of_largest(percentages, [](double value, double best_value) { return value > best_value; });
            return py::make_tuple(candidate_at(base_units, py::int_(best)), percentage);
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("initial_balance"), py::arg("goal"),
        py::arg("max_loss"), py::kw_only(), budget_argument(), checked_call(),
        "The host's base unit with the highest exact success percentage, and that percentage; candidates are "
        "admitted and ties broken as in Brevanto_Optimal_Base_Unit.  max_states applies to each candidate.");
}

}  // namespace

void register_exact_analysis(py::module_& m) {
    define_exact_percentage(m);
    define_session_odds(m);
    define_exact_optimal_base_unit(m, Runtime{m.attr("__dict__")});
}

}  // namespace brevanto::simulation

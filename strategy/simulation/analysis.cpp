// The analysis entry points: one simulated session, the success percentage
// over 10000 sessions, and the best base unit among the table's chips.
//
// The sessions themselves are pure C++ (core/engines.hpp); this file converts the
// arguments, draws the spins from the module's `random`, and looks up every
// module-level function it calls at call time, so that a substitute set on the
// module is honoured.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

#include "core/engines.hpp"
#include "core/money.hpp"
#include "runtime.hpp"
#include "simulation/arguments.hpp"
#include "simulation/candidates.hpp"
#include "simulation/native_draws.hpp"
#include "simulation/registration.hpp"
#include "simulation/spin_source.hpp"

namespace brevanto::simulation {

namespace {

using core::SessionPlan;
using core::Tally;

constexpr int kRepetitions = 10000;
constexpr const char* kProbabilityLine = "Please wait while calculating the probability ...";
constexpr const char* kOptimalLine = "Please wait while calculating the optimal base unit ...";

// What the analysis entry points look up at call time, and what the module
// knows of the interpreter's generator.
struct Analysis {
    explicit Analysis(const py::module_& m)
        : rt(m.attr("__dict__")),
          origin(rt.globals()),
          simulator_name(rt.globals(), "Brevanto_Simulator"),
          percentage_name(rt.globals(), "Brevanto_Percentage"),
          interpreter(m.attr("random")) {}

    Runtime rt;
    SpinOrigin origin;
    GlobalName simulator_name;
    GlobalName percentage_name;
    InterpreterGenerator interpreter;
    py::str yes{"yes"};
    py::str no{"no"};
    // The module's own simulator, once defined: while Brevanto_Simulator
    // still names it, a run is played natively instead of through a call.
    py::object own_simulator;
};

struct SessionArguments {
    const py::object& base_unit;
    const py::object& initial_balance;
    const py::object& goal;
    const py::object& max_loss;

    SessionInputs inputs() const { return session_inputs(base_unit, initial_balance, goal, max_loss); }
};

// One session with spins drawn through Python, a getrandbits(6) call each.
bool simulate(const SpinOrigin& origin, const SessionPlan& plan, DrawContext& context) {
    PythonSpins spins(origin, context);
    return plan.play(spins).reached;
}

// The 10000 runs of Brevanto_Percentage, counted as
//     for _ in range(10000): if Brevanto_Simulator(...) == "yes": result += 1
// would count them.  While Brevanto_Simulator is the module's own, a run is
// played in C++ (the inputs converted once); while, moreover, `random` is the
// interpreter's own generator, its spins are drawn natively (NativeDraws),
// and otherwise through a getrandbits call per draw.
int successes(const Analysis& a, const SessionArguments& args) {
    std::optional<SessionPlan> plan;  // made at the first run played in C++
    DrawContext context;
    NativeDraws native(a.interpreter, a.origin.random, a.simulator_name, a.own_simulator);
    bool native_route = false;  // tried once, when the plan is made
    int result = 0;
    int repetition = 0;
    while (repetition < kRepetitions) {
        if (native_route && native.still_native()) {
            const Tally runs = plan->play_sessions(kRepetitions - repetition, native);
            repetition += runs.played;
            result += runs.reached;
            continue;
        }
        native_route = false;
        bool reached = false;
        const py::object simulator = a.simulator_name.get();
        if (simulator.is(a.own_simulator)) {
            if (!plan) {
                plan.emplace(args.inputs());
                if (const std::optional<bool> reached_at_once = plan->ends_before_spinning()) {
                    // No run draws a number, and none runs Python code: every
                    // run from here on is this one.
                    return result + (*reached_at_once ? kRepetitions - repetition : 0);
                }
                native_route = native.start();
            }
            if (native_route) continue;
            reached = simulate(a.origin, *plan, context);
        } else {
            reached = equals(simulator(args.base_unit, args.initial_balance, args.goal, args.max_loss), a.yes);
            context.poll.tick();
        }
        if (reached) ++result;
        ++repetition;
    }
    native.finish();
    return result;
}

// max(percentages): the first of the largest, by Python's `>`.
py::object largest(const py::list& percentages) {
    if (PyList_GET_SIZE(percentages.ptr()) == 0) no_candidates();
    return first_of_largest(percentages,
                            [](const py::object& value, const py::object& best) {
                                const int greater = PyObject_RichCompareBool(value.ptr(), best.ptr(), Py_GT);
                                if (greater < 0) raise_pending();
                                return greater != 0;
                            })
        .second;
}

void define_simulator(py::module_& m, const std::shared_ptr<Analysis>& a) {
    m.def(
        "Brevanto_Simulator",
        [a](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
            const py::object& max_loss) -> py::str {
            // One session draws a few dozen numbers: taking the generator's
            // state would cost more than drawing them through Python.
            const SessionPlan plan(session_inputs(base_unit, initial_balance, goal, max_loss));
            DrawContext context;
            return simulate(a->origin, plan, context) ? a->yes : a->no;
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), checked_call(),
        "Plays one simulated session with spins from the module's `random`; \"yes\" when it reaches "
        "initial_balance + goal, else \"no\".");
    a->own_simulator = m.attr("Brevanto_Simulator");
}

void define_percentage(py::module_& m, const std::shared_ptr<Analysis>& a) {
    m.def(
        "Brevanto_Percentage",
        [a](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
            const py::object& max_loss, const py::object& quiet) {
            if (!truthy(quiet)) Runtime::print_line(kProbabilityLine);
            const int result = successes(*a, {base_unit, initial_balance, goal, max_loss});
            return core::money::round2(static_cast<double>(result * 100) / static_cast<double>(kRepetitions));
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::arg("quiet"),
        checked_call(),
        "The share of 10000 simulated sessions that reach the goal, in percent with two decimals; prints a "
        "progress line unless quiet.");
}

void define_optimal_base_unit(py::module_& m, const std::shared_ptr<Analysis>& a) {
    m.def(
        "Brevanto_Optimal_Base_Unit",
        [a](const py::object& casino, const py::object& table, const py::object& currency,
            const py::object& initial_balance, const py::object& goal, const py::object& max_loss) {
            Runtime::print_line(kOptimalLine);
            py::list percentages;
            const py::object base_units = a->rt.host("get_base_units")(casino, table, currency);
            for (const py::handle candidate : base_units) {
                if (admitted(candidate, initial_balance, goal, max_loss)) {
                    percentages.append(
                        a->percentage_name.get()(candidate, initial_balance, goal, max_loss, py::bool_(true)));
                } else {
                    percentages.append(py::float_(0.0));
                }
            }
            const py::object max_percentage = largest(percentages);
            const py::object index = percentages.attr("index")(max_percentage);
            return py::make_tuple(candidate_at(base_units, index), max_percentage);
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("initial_balance"), py::arg("goal"),
        py::arg("max_loss"), checked_call(),
        "The host's base unit with the highest success percentage and that percentage; ties go to the "
        "earliest.");
}

}  // namespace

void register_analysis(py::module_& m) {
    const auto analysis = std::make_shared<Analysis>(m);
    define_simulator(m, analysis);
    define_percentage(m, analysis);
    define_optimal_base_unit(m, analysis);
}

}  // namespace brevanto::simulation

// The analysis entry points: one simulated session, the success percentage
// over 10000 sessions, and the best base unit among the table's chips.
//
// The sessions themselves are pure C++ (session_core); this file converts the
// arguments, draws the spins from the module's `random`, and looks up every
// module-level function it calls at call time, so that a substitute set on the
// module is honoured.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/money.hpp"
#include "runtime.hpp"
#include "simulation/arguments.hpp"
#include "simulation/registration.hpp"
#include "core/session_core.hpp"
#include "simulation/spin_source.hpp"

namespace brevanto::simulation {

namespace {

constexpr int kRepetitions = 10000;
constexpr const char* kProbabilityLine = "Please wait while calculating the probability ...";
constexpr const char* kOptimalLine = "Please wait while calculating the optimal base unit ...";

bool simulate(const SpinOrigin& origin, const SessionPlan& plan, DrawContext& context) {
    PythonSpins spins(origin, context);
    return plan.play(spins).reached;
}

// Python's max() over a list: the first of the largest, by `>`.
py::object largest(const py::list& values) {
    if (PyList_GET_SIZE(values.ptr()) == 0) raise_error(PyExc_ValueError, "max() iterable argument is empty");
    py::object best = values[0];
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(values.ptr()); ++i) {
        py::object item = values[static_cast<std::size_t>(i)];
        const int greater = PyObject_RichCompareBool(item.ptr(), best.ptr(), Py_GT);
        if (greater < 0) raise_pending();
        if (greater != 0) best = std::move(item);
    }
    return best;
}

}  // namespace

void register_analysis(py::module_& m) {
    const Runtime rt{m.attr("__dict__")};
    const SpinOrigin origin(rt.globals());
    const GlobalName simulator_name(rt.globals(), "Brevanto_Simulator");
    const GlobalName percentage_name(rt.globals(), "Brevanto_Percentage");
    const py::str yes("yes");
    const py::str no("no");

    m.def(
        "Brevanto_Simulator",
        [origin, yes, no](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
                      const py::object& max_loss) -> py::str {
            const SessionPlan plan(session_inputs(base_unit, initial_balance, goal, max_loss));
            DrawContext context;
            return simulate(origin, plan, context) ? yes : no;
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), checked_call(),
        "Plays one simulated session with spins from the module's `random`; \"yes\" when it reaches "
        "initial_balance + goal, else \"no\".");

    // The module's own simulator: while Brevanto_Simulator still names it, a
    // run is played natively instead of through a Python call.
    const py::object own_simulator = m.attr("Brevanto_Simulator");

    m.def(
        "Brevanto_Percentage",
        [origin, simulator_name, yes, own_simulator](const py::object& base_unit, const py::object& initial_balance,
                                 const py::object& goal, const py::object& max_loss, const py::object& quiet) {
            if (!truthy(quiet)) Runtime::print_line(kProbabilityLine);
            std::optional<SessionPlan> plan;  // made at the first native run; the inputs do not change
            DrawContext context;
            int result = 0;
            for (int repetition = 0; repetition < kRepetitions; ++repetition) {
                const py::object simulator = simulator_name.get();
                bool reached = false;
                if (simulator.is(own_simulator)) {
                    if (!plan) plan.emplace(session_inputs(base_unit, initial_balance, goal, max_loss));
                    reached = simulate(origin, *plan, context);
                } else {
                    reached = equals(simulator(base_unit, initial_balance, goal, max_loss), yes);
                    context.poll.tick();
                }
                if (reached) ++result;
            }
            return money::round2(static_cast<double>(result * 100) / static_cast<double>(kRepetitions));
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::arg("quiet"), checked_call(),
        "The share of 10000 simulated sessions that reach the goal, in percent with two decimals; prints a "
        "progress line unless quiet.");

    m.def(
        "Brevanto_Optimal_Base_Unit",
        [rt, percentage_name](const py::object& casino, const py::object& table, const py::object& currency,
             const py::object& initial_balance, const py::object& goal, const py::object& max_loss) {
            Runtime::print_line(kOptimalLine);
            py::list percentages;
            const py::object base_units = rt.host("get_base_units")(casino, table, currency);
            for (const py::handle candidate : base_units) {
                if (admitted(candidate, initial_balance, goal, max_loss)) {
                    percentages.append(percentage_name.get()(candidate, initial_balance, goal, max_loss,
                                                                         py::bool_(true)));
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

}  // namespace brevanto::simulation

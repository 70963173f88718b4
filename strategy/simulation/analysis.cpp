// The analysis entry points: one simulated session, the success percentage
// over 10000 sessions, and the best base unit among the table's chips.
//
// The sessions themselves are pure C++ (core/rules/engines.hpp); this file converts the
// arguments, draws the spins from the module's `random`, and looks up every
// module-level function it calls at call time, so that a substitute set on the
// module is honoured.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "core/rules/engines.hpp"
#include "core/rules/money.hpp"
#include "core/sampling/lanes.hpp"
#include "core/sampling/simd.hpp"
#include "python/entry_points.hpp"
#include "python/host.hpp"
#include "python/native_draws.hpp"
#include "python/runtime.hpp"
#include "simulation/arguments.hpp"
#include "simulation/candidates.hpp"
#include "simulation/registration.hpp"
#include "simulation/spin_source.hpp"

namespace brevanto::simulation {

namespace {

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
    // The module's own simulator and percentage, once defined: while the
    // module's names still name them, a run is played natively instead of
    // through a call, and a candidate's percentage worked out here.
    py::object own_simulator;
    py::object own_percentage;
};

struct SessionArguments {
    const py::object& base_unit;
    const py::object& initial_balance;
    const py::object& goal;
    const py::object& max_loss;
    Named unit = "base_unit";

    SessionInputs inputs() const { return session_inputs(base_unit, initial_balance, goal, max_loss, unit); }
};

// One session with spins drawn through Python, a getrandbits(6) call each.
bool simulate(const SpinOrigin& origin, const SessionPlan& plan, DrawContext& context) {
    PythonSpins spins(origin, context);
    return plan.play(spins).reached;
}

// The runs of one Brevanto_Percentage call, counted as
//     for _ in range(10000): if Brevanto_Simulator(...) == "yes": result += 1
// would count them, by one of three routes per run:
//
// - substitute: Brevanto_Simulator is not the module's own, and is called;
// - native: the module's own simulator, with spins drawn natively from the
//   interpreter's generator (NativeDraws), tried once, at the first run
//   played in C++, and kept until Python code in between puts something in
//   the way;
// - per-call: the module's own simulator with a getrandbits(6) call per draw,
//   looked up at the run's first draw.
//
// The native route may find the state taken already (the search over the
// chips holds it from one candidate to the next); it goes back before any
// run that calls into Python.
class PercentageRuns {
public:
    PercentageRuns(const Analysis& a, const SessionArguments& args, NativeDraws& native)
        : a_(a), args_(args), native_(native) {}

    int successes() {
        while (runs_.played < kRepetitions) {
            const py::object simulator = a_.simulator_name.get();
            if (!simulator.is(a_.own_simulator)) {
                native_.finish();
                count(substitute_run(simulator));
                continue;
            }
            if (!plan_) {
                inputs_ = args_.inputs();
                plan_.emplace(inputs_);
                if (const std::optional<bool> reached_at_once = plan_->ends_before_spinning()) {
                    // No run draws a number, and none runs Python code: every
                    // run from here on is this one.
                    return runs_.reached + (*reached_at_once ? kRepetitions - runs_.played : 0);
                }
                if (native_.start()) {
                    native_runs();
                    continue;
                }
            }
            native_.finish();
            count(simulate(a_.origin, *plan_, context_));
        }
        return runs_.reached;
    }

private:
    void count(bool reached) {
        ++runs_.played;
        runs_.reached += reached ? 1 : 0;
    }

    bool substitute_run(const py::object& simulator) {
        const bool reached =
            equals(simulator(args_.base_unit, args_.initial_balance, args_.goal, args_.max_loss), a_.yes);
        context_.poll.tick();
        return reached;
    }

    void native_runs() {
        const std::optional<core::lanes::LaneTable> table = core::lanes::lane_table(inputs_);
        std::optional<LaneSessions> lanes;
        if (table) lanes.emplace(*table);
        const Tally played = native_.play(*plan_, lanes ? &*lanes : nullptr, kRepetitions - runs_.played);
        runs_.played += played.played;
        runs_.reached += played.reached;
    }

    const Analysis& a_;
    const SessionArguments& args_;
    SessionInputs inputs_{};
    std::optional<SessionPlan> plan_;  // made at the first run played in C++
    DrawContext context_;
    NativeDraws& native_;
    Tally runs_;
};

// The percentage of 10000 runs, to two decimals.
double percentage_of(int successes) {
    return core::money::round2(static_cast<double>(successes * 100) / static_cast<double>(kRepetitions));
}

// An exact float or int: comparing or converting it runs no Python code.
bool plain_number(const py::handle& value) { return PyFloat_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr()); }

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
    define(
        m, "Brevanto_Simulator",
        [a](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
            const py::object& max_loss) -> py::str {
            // One session draws a few dozen numbers: taking the generator's
            // state would cost more than drawing them through Python.
            const SessionPlan plan(session_inputs(base_unit, initial_balance, goal, max_loss));
            DrawContext context;
            return simulate(a->origin, plan, context) ? a->yes : a->no;
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
        "Plays one simulated session of the strategy, its spins drawn from the module's random as "
        "random.randrange(37) draws them, and answers \"yes\" when it reached initial_balance + goal, else "
        "\"no\". The arguments are converted before any number is drawn: a text raises TypeError, an int too "
        "large for a float OverflowError, and a base_unit that rounds to nothing (0, negative, below 0.005, NaN) "
        "ValueError. An error of the generator passes up unchanged.");
    a->own_simulator = m.attr("Brevanto_Simulator");
}

void define_percentage(py::module_& m, const std::shared_ptr<Analysis>& a) {
    define(
        m, "Brevanto_Percentage",
        [a](const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
            const py::object& max_loss, const py::object& quiet) {
            if (!truthy(quiet)) a->rt.print_line(kProbabilityLine);
            NativeDraws native(a->interpreter, a->origin.random, a->simulator_name, a->own_simulator);
            const int result = PercentageRuns(*a, {base_unit, initial_balance, goal, max_loss}, native).successes();
            native.finish();
            return percentage_of(result);
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::arg("quiet"),
        "The share of 10000 simulated sessions (Brevanto_Simulator, looked up by name for every run) that "
        "reach initial_balance + goal, in percent with two decimals. Prints one progress line unless quiet. "
        "Raises what Brevanto_Simulator raises.");
    a->own_percentage = m.attr("Brevanto_Percentage");
}

// The percentages of the host's candidates, 0.0 for one not admitted, each
// from Brevanto_Percentage as looked up for it.  While that is the module's
// own and no Python code can run from one candidate to the next (an exact
// list of exact floats and ints), its runs are played here, the generator's
// state held natively from one candidate to the next; otherwise the state
// goes back first and the function is called.
py::list percentages_of(const Analysis& a, const py::object& base_units, const py::object& initial_balance,
                        const py::object& goal, const py::object& max_loss) {
    py::list percentages;
    NativeDraws native(a.interpreter, a.origin.random, a.simulator_name, a.own_simulator);
    const bool plain = PyList_CheckExact(base_units.ptr()) && plain_number(initial_balance) && plain_number(goal) &&
                       plain_number(max_loss);
    for (const py::handle candidate : base_units) {
        const bool held = plain && plain_number(candidate);
        if (!held) native.finish();
        if (!admitted(candidate, initial_balance, goal, max_loss)) {
            percentages.append(py::float_(0.0));
            continue;
        }
        const py::object percentage = a.percentage_name.get();
        if (held && percentage.is(a.own_percentage)) {
            const py::object unit = py::reinterpret_borrow<py::object>(candidate);
            percentages.append(py::float_(percentage_of(
                PercentageRuns(a, {unit, initial_balance, goal, max_loss, host_chip()}, native).successes())));
        } else {
            native.finish();
            percentages.append(percentage(candidate, initial_balance, goal, max_loss, py::bool_(true)));
        }
    }
    native.finish();
    return percentages;
}

void define_optimal_base_unit(py::module_& m, const std::shared_ptr<Analysis>& a) {
    define(
        m, "Brevanto_Optimal_Base_Unit",
        [a](const py::object& casino, const py::object& table, const py::object& currency,
            const py::object& initial_balance, const py::object& goal, const py::object& max_loss) {
            a->rt.print_line(kOptimalLine);
            const py::object base_units = HostTable(a->rt, casino, table, currency).get_base_units();
            const py::list percentages = percentages_of(*a, base_units, initial_balance, goal, max_loss);
            const py::object max_percentage = largest(percentages);
            const py::object index = percentages.attr("index")(max_percentage);
            return py::make_tuple(candidate_at(base_units, index), max_percentage);
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("initial_balance"), py::arg("goal"),
        py::arg("max_loss"),
        "Asks the host for the table's chip values and returns (the chip with the highest Brevanto_Percentage, "
        "that percentage). A chip above the goal, the balance or the loss limit is not tried (its percentage is "
        "0.0), and a tie goes to the earliest chip. Prints one progress line. Raises ValueError when the host "
        "offers no chips; the host's errors and those of Brevanto_Percentage pass up unchanged.");
}

}  // namespace

// The SIMD build that draws and plays the native route, chosen once, as the
// module is set up: the best the machine has, or a lower one that
// BREVANTO_SIMD names ("sse2", "avx2"); a level the machine lacks leaves the
// best.  A value that names no level (an unknown word, an empty one, bytes
// that are not UTF-8) is compared as the text it is, gets a RuntimeWarning
// naming the words that do, and leaves the best.  The module's `simd_level`
// says which runs.
void choose_simd_level(py::module_& m) {
    const py::object requested = m.attr("os").attr("environ").attr("get")("BREVANTO_SIMD");
    const char* named = nullptr;
    if (!requested.is_none()) {
        for (const core::simd::Level level :
             {core::simd::Level::Sse2, core::simd::Level::Avx2, core::simd::Level::Avx512}) {
            if (equals(requested, py::str(core::simd::name(level)))) named = core::simd::name(level);
        }
        if (named == nullptr &&
            PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "BREVANTO_SIMD=%R names no SIMD level: the accepted words are 'sse2', 'avx2' and "
                             "'avx512'; the best level of this machine, '%s', runs",
                             requested.ptr(), core::simd::name(core::simd::best_supported())) != 0) {
            raise_pending();  // the warning filters made it an error
        }
    }
    const core::simd::Level level = core::simd::choose(named);
    m.attr("simd_level") = py::str(core::simd::name(level));
}

void register_analysis(py::module_& m) {
    choose_simd_level(m);
    const auto analysis = std::make_shared<Analysis>(m);
    define_simulator(m, analysis);
    define_percentage(m, analysis);
    define_optimal_base_unit(m, analysis);
}

}  // namespace brevanto::simulation

// Brevanto_Strategy: one live session from the settings to the stored result.
#include <cmath>

#include "core/rules/money.hpp"
#include "python/base_unit.hpp"
#include "python/entry_points.hpp"
#include "session/registration.hpp"
#include "session/session.hpp"
#include "session/settings.hpp"

namespace brevanto::session {

namespace {

constexpr double kBetweenSpokenMessages = 7.0;

// The table's split limit as the stop test compares with it.  Python compares
// a float with an int exactly, so an int beyond a double's range is simply
// larger (or smaller) than every stake: it stands for an infinite limit
// rather than the OverflowError of a conversion.
double split_limit(const py::handle& value) {
    if (PyLong_Check(value.ptr())) {
        const double limit = PyLong_AsDouble(value.ptr());
        if (limit == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) raise_pending();
            PyErr_Clear();
            // The sign of the int's own value, as that comparison reads it: an
            // int subclass's comparison methods are never asked.
            int sign = 0;
            PyLong_AsLongLongAndOverflow(value.ptr(), &sign);
            if (PyErr_Occurred()) raise_pending();
            return sign > 0 ? HUGE_VAL : -HUGE_VAL;
        }
        return limit;
    }
    return as_double(value, Named::got("the host's split limit, max_bets()[1],"));
}

void wait_out_light(SessionState& s) {
    while (s.host.is_light()) {
        if (!s.mute_called) {
            s.host.mute();
            s.mute_called = true;
        }
        if (!s.message_told) {
            s.host.speak_message();
            s.rt.sleep(kBetweenSpokenMessages);
            s.host.speak_message();
            s.message_told = true;
        }
        Runtime::check_signals();
    }
}

// The progression that the mode names, by Python's ==; none for any other mode.
const core::Mode* mode_named(const py::handle& mode) {
    for (const core::Mode& candidate : core::kModes) {
        if (equals(mode, py::str(candidate.name))) return &candidate;
    }
    return nullptr;
}

void close_session(SessionState& s) {
    const Progress& p = s.progress;
    s.add_graph_point(s.spin);
    if (s.liveStats) s.show("Brevanto", py::int_(0));
    const py::str result(p.result_word());
    const double end = s.rt.now();
    py::object seconds = to_int(py::float_(end - s.start));  // int() drops the fraction
    py::object total_time = s.host.format_time(seconds);
    py::object formatted_date = s.rt.global("datetime").attr("datetime").attr("now")().attr("strftime")("%d/%m/%Y");
    s.host.save_balance(s.spins);
    s.host.save_balance(s.balances);
    py::list record;
    for (const py::object& value : {formatted_date, s.host.casino, py::object(py::str("Brevanto")), s.base_unit,
                                    py::object(py::float_(p.initial_balance)), py::object(py::float_(p.goal)),
                                    py::object(py::float_(p.balance)), py::object(result), total_time}) {
        record.append(value);
    }
    s.host.save_data(record);
    // The sender is a build setting (BREVANTO_SENDER_ADDRESS in CMakeLists.txt).
    s.host.send_email(s.to_addr, result, s.base_unit, p.initial_balance, p.balance, p.goal, total_time,
                      BREVANTO_SENDER_ADDRESS);
    if (s.liveStats) s.live_graph.run();
}

// The settings: handed in as [pause count, pause minutes, mode], or read
// from the host form's file when `number` is 0.
void take_settings(SessionState& s, const py::object& number) {
    s.number = equals(number, py::int_(0)) ? py::object(settings_from_file(s.rt)) : number;
    const Count pause_count = index_count(item(s.number, 0), Named::got("the pause count, number[0],"));
    s.pause_count = pause_count.value;
    s.pause_count_fits = pause_count.overflow == 0;
    s.pause_minutes = index_count(item(s.number, 1), Named::got("the pause minutes, number[1],")).value;
}

struct LiveSessionArguments {
    py::object casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats;
};

void brevanto_strategy(const Runtime& rt, const LiveSessionArguments& a) {
    // A unit that stakes nothing would click on for ever: refused before the
    // clock, the settings file or the table is touched.
    const double unit = base_unit_value(a.base_unit);
    SessionState s(rt, HostTable(rt, a.casino, a.table, a.currency, a.version));
    s.base_unit = a.base_unit;
    s.to_addr = a.to_addr;
    s.start = rt.now();
    take_settings(s, a.number);

    core::SessionInputs inputs{};
    inputs.initial_balance = as_double(a.initial_balance, "initial_balance");
    inputs.max_loss = as_double(a.max_loss, "max_loss");
    inputs.goal = as_double(a.goal, "goal");
    inputs.base_unit = unit;  // never rounded: only its value is read
    const py::object max_bets = s.host.max_bets();
    s.progress = Progress::starting(inputs, split_limit(item(max_bets, 1)));

    wait_out_light(s);
    s.liveStats = truthy(a.liveStats);
    if (s.liveStats) s.live_graph.open(rt, s.progress.initial_balance);

    if (const core::Mode* mode = mode_named(item(s.number, 2))) run_progression(s, *mode);
    close_session(s);
}

constexpr const char* kStrategyDoc =
    "Plays one live session of the strategy on the host's table and returns when it is over: the goal is "
    "reached, or a stop test refused the next bet. The host then has the session stored and its result "
    "e-mailed.\n\n"
    "casino, table and currency name the host's table and account and go back to the host unchanged; "
    "base_unit is the value of one betting unit (a bet is 20 units); initial_balance, goal and max_loss are "
    "money amounts, each rounded to 2 decimals.\n"
    "number is 0 to read the pause count, the pause minutes and the mode from the host form's settings file "
    "(%APPDATA%/Orvenna_Roulette/form_data.txt, emptied after the first read), or those three settings "
    "themselves, [pause count, pause minutes, mode], the mode \"Agressive\" or \"Conservative\".\n"
    "to_addr is the player's e-mail address, to which the host sends the session's result.\n"
    "version is the host's own value, handed back to its chip, combination, repeat and double operations.\n"
    "liveStats, when true, opens the host's live balance graph, on which a pause counts down; when false no "
    "display is opened and a pause takes no time.\n\n"
    "Returns None. A base_unit that rounds to nothing (0, negative, below 0.005, NaN) is refused with "
    "ValueError before anything else happens; a text where money goes raises TypeError. An error raised by the "
    "host, the display, the settings file or any module the session calls ends the call unchanged.";

// The settings this module was built with, read-only, for the tools that
// build it again (the demo keeps the sender address of the module it has).
py::object build_settings() {
    py::dict settings;
    settings["sender_address"] = BREVANTO_SENDER_ADDRESS;
#ifdef BREVANTO_DEBUG_CHECKS
    settings["debug_checks"] = true;
#else
    settings["debug_checks"] = false;
#endif
    return owned(PyDictProxy_New(settings.ptr()));
}

}  // namespace

void register_live_session(py::module_& m) {
    m.attr("build_settings") = build_settings();
    const Runtime rt{m.attr("__dict__")};
    define(
        m, "Brevanto_Strategy",
        [rt](const py::object& casino, const py::object& table, const py::object& currency, const py::object& base_unit,
             const py::object& initial_balance, const py::object& goal, const py::object& max_loss,
             const py::object& number, const py::object& to_addr, const py::object& version,
             const py::object& liveStats) {
            brevanto_strategy(rt, {casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                                   version, liveStats});
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("base_unit"), py::arg("initial_balance"),
        py::arg("goal"), py::arg("max_loss"), py::arg("number"), py::arg("to_addr"), py::arg("version"),
        py::arg("liveStats"), kStrategyDoc);
}

}  // namespace brevanto::session

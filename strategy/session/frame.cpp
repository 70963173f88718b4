// Brevanto_Strategy: one live session from the settings to the stored result.
#include <climits>
#include <cmath>

#include "base_unit.hpp"
#include "core/money.hpp"
#include "session/registration.hpp"
#include "session/session.hpp"

#ifndef BREVANTO_SENDER_ADDRESS
#define BREVANTO_SENDER_ADDRESS "brevanto-results@example.invalid"
#endif

namespace brevanto::session {

namespace {

using core::money::round2;

constexpr double kBetweenSpokenMessages = 7.0;
// A settings text that stays unparsable this long is not a write in progress.
constexpr double kSettleTimeForBadSettings = 1.0;

py::object item(const py::handle& sequence, Py_ssize_t index) {
    const py::object key = py::int_(index);
    return owned(PyObject_GetItem(sequence.ptr(), key.ptr()));
}

// int(value): a whole-number text or a number, as Python converts it.
py::object to_int(const py::handle& value) { return owned(PyNumber_Long(value.ptr())); }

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
    return as_double(value);
}

bool means_no_pause(const py::handle& pause) {
    if (pause.is_none()) return true;
    for (const py::object& no_pause :
         {py::object(py::bool_(false)), py::object(py::str(" ")), py::object(py::str("")), py::object(py::str("0"))}) {
        if (equals(pause, no_pause)) return true;
    }
    return false;
}

class SettingsFile {
public:
    explicit SettingsFile(const Runtime& rt) : rt_(rt) {}

    // The folder is made on demand; the file is the host's to create.
    py::object path() const {
        py::object os = rt_.global("os");
        py::object appdata = os.attr("environ").attr("__getitem__")("APPDATA");
        py::object folder = os.attr("path").attr("join")(appdata, "Orvenna_Roulette");
        os.attr("makedirs")(folder, py::arg("exist_ok") = true);
        return os.attr("path").attr("join")(folder, "form_data.txt");
    }

    py::object read(const py::object& file_path) const { return rt_.global("read_data_from_file")(file_path); }

    void empty(const py::object& file_path) const { rt_.name("open")(file_path, "w").attr("close")(); }

    // The host's form may still be writing when the session starts waiting:
    // keep reading until settings appear.  A text that does not parse is a
    // write in progress until the file has stayed unchanged for a while.
    py::object wait_for_settings(const py::object& file_path) const {
        py::object json_error = rt_.global("json").attr("JSONDecodeError");
        py::object unchanged_signature = py::none();
        double unchanged_since = 0.0;
        py::object data = py::none();
        while (data.is_none()) {
            Runtime::check_signals();
            try {
                data = read(file_path);
            } catch (py::error_already_set& error) {
                if (!error.matches(json_error)) throw;
                py::object status = rt_.global("os").attr("stat")(file_path);
                py::object signature = py::make_tuple(status.attr("st_size"), status.attr("st_mtime_ns"));
                const double now = rt_.now();
                if (unchanged_signature.is_none() || !equals(signature, unchanged_signature)) {
                    unchanged_signature = signature;
                    unchanged_since = now;
                } else if (now - unchanged_since >= kSettleTimeForBadSettings) {
                    throw;
                }
                data = py::none();
            }
        }
        return data;
    }

private:
    const Runtime& rt_;
};

// The pause count, pause minutes and mode from the settings file.
py::list settings_from_file(const Runtime& rt) {
    SettingsFile settings(rt);
    py::object file_path = settings.path();
    py::object data = settings.read(file_path);
    settings.empty(file_path);
    if (data.is_none()) data = settings.wait_for_settings(file_path);

    auto setting = [&rt, &data](Py_ssize_t index) { return item(rt.global("process_pause_mins")(data), index); };
    py::object pause = setting(0);
    pause = means_no_pause(pause) ? py::object(py::int_(0)) : to_int(setting(0));
    py::object pause_time = py::int_(0);
    if (!equals(pause, py::int_(0))) pause_time = to_int(setting(1));
    py::object mode = setting(2);
    py::list number;
    number.append(pause);
    number.append(pause_time);
    number.append(mode);
    return number;
}

void wait_out_light(SessionState& s) {
    while (s.is_light()) {
        if (!s.mute_called) {
            s.host("mute")(s.casino, s.table);
            s.mute_called = true;
        }
        if (!s.message_told) {
            s.host("speak_message")();
            s.rt.sleep(kBetweenSpokenMessages);
            s.host("speak_message")();
            s.message_told = true;
        }
        Runtime::check_signals();
    }
}

void open_live_display(SessionState& s) {
    const double initial_balance = s.progress.initial_balance;
    s.live_graph = s.rt.global("LiveGraph")("Live Stats", "Brevanto", "assets/Rotavia_logo.ico", initial_balance);
    py::list x;
    x.append(0);
    py::list y;
    y.append(initial_balance);
    s.live_graph.attr("update_graph")("Brevanto", x, y, 0);
    s.live_graph.attr("keep_alive")();
}

const char* result_word(const Progress& p) {
    if (p.balance >= p.initial_balance + p.goal) return "Won";
    // A session that never sized a bet has no last bet to judge a loss by.
    if (!p.bet_amount) return "Tied";
    if (p.balance - *p.bet_amount < p.initial_balance && p.balance != p.initial_balance) return "Lost";
    if (p.balance == p.initial_balance) return "Tied";
    return "Table Limit";
}

void close_session(SessionState& s) {
    const Progress& p = s.progress;
    s.add_graph_point(s.spin);
    if (s.liveStats) s.show(py::str("Brevanto"), py::int_(0));
    const py::str result(result_word(p));
    const double end = s.rt.now();
    py::object seconds = to_int(py::float_(end - s.start));  // int() drops the fraction
    py::object total_time = s.host("format_time")(seconds);
    py::object formatted_date = s.rt.global("datetime").attr("datetime").attr("now")().attr("strftime")("%d/%m/%Y");
    s.host("save_balance")(s.spins);
    s.host("save_balance")(s.balances);
    py::list record;
    for (const py::object& value : {formatted_date, s.casino, py::object(py::str("Brevanto")), s.base_unit,
                                    py::object(py::float_(p.initial_balance)), py::object(py::float_(p.goal)),
                                    py::object(py::float_(p.balance)), py::object(result), total_time}) {
        record.append(value);
    }
    s.host("save_data")(record);
    s.host("send_email")(s.casino, s.table, s.to_addr, result, s.currency, s.base_unit, p.initial_balance, p.balance,
                         p.goal, total_time, "Brevanto", py::arg("from_addr") = BREVANTO_SENDER_ADDRESS);
    if (s.liveStats) s.live_graph.attr("run")();
}

void brevanto_strategy(const Runtime& rt, const py::object& casino, const py::object& table, const py::object& currency,
                       const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
                       const py::object& max_loss, const py::object& number, const py::object& to_addr,
                       const py::object& version, const py::object& liveStats) {
    // A unit that stakes nothing would click on for ever: refused before the
    // clock, the settings file or the table is touched.
    const double unit = base_unit_value(base_unit);
    SessionState s(rt);
    s.casino = casino;
    s.table = table;
    s.currency = currency;
    s.base_unit = base_unit;
    s.to_addr = to_addr;
    s.version = version;
    s.start = rt.now();

    s.number = equals(number, py::int_(0)) ? py::object(settings_from_file(rt)) : number;
    const Count pause_count = index_count(item(s.number, 0));
    s.pause_count = pause_count.value;
    s.pause_count_fits = pause_count.overflow == 0;
    s.pause_minutes = index_count(item(s.number, 1)).value;

    Progress& p = s.progress;
    p.initial_balance = round2(as_double(initial_balance));
    p.balance = round2(p.initial_balance);
    p.max_loss = round2(as_double(max_loss));
    p.goal = round2(as_double(goal));
    p.base_unit = unit;  // never rounded: only its value is read

    const py::object max_bets = s.host("max_bets")(casino, table);
    p.max_split = split_limit(item(max_bets, 1));
    p.last_balance = round2(p.initial_balance);

    wait_out_light(s);
    s.liveStats = truthy(liveStats);
    if (s.liveStats) open_live_display(s);

    py::object mode = item(s.number, 2);
    if (equals(mode, py::str("Agressive"))) {
        run_aggressive(s);
    } else if (equals(mode, py::str("Conservative"))) {
        run_conservative(s);
    }
    close_session(s);
}

}  // namespace

void register_live_session(py::module_& m) {
    const Runtime rt{m.attr("__dict__")};
    m.def(
        "Brevanto_Strategy",
        [rt](const py::object& casino, const py::object& table, const py::object& currency, const py::object& base_unit,
             const py::object& initial_balance, const py::object& goal, const py::object& max_loss,
             const py::object& number, const py::object& to_addr, const py::object& version,
             const py::object& liveStats) {
            brevanto_strategy(rt, casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                              version, liveStats);
        },
        py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("base_unit"), py::arg("initial_balance"),
        py::arg("goal"), py::arg("max_loss"), py::arg("number"), py::arg("to_addr"), py::arg("version"),
        py::arg("liveStats"), checked_call(),
        "Plays one live session of the strategy on the host's table until the goal or a stop.");
}

}  // namespace brevanto::session

// Putting bets on the host's table, the centre clicks and the pause.
#include <algorithm>

#include "core/rules/layout.hpp"
#include "core/rules/money.hpp"
#include "session/session.hpp"

namespace brevanto::session {

namespace {

constexpr double kAfterPositionClick = 0.01;
constexpr double kBetweenCentreClicks = 0.01;
constexpr double kBetweenRepeatAndDouble = 0.2;
constexpr double kBetweenRepeatAndDoubleStake = 0.5;  // that casino's double button is slower
constexpr double kBetweenBlackAndUndo = 0.2;
constexpr double kCountdownStep = 0.8;

// range(count) as Python counts it out: the count must be an integer (a float
// is a TypeError), a negative one counts nothing.
long long chip_count(const py::handle& count) {
    return std::max(0LL, index_count(count, Named::got("a chip count of the host's find_best_combination()")).value);
}

// `a, b = value`: exactly two items, as Python unpacks them.
std::pair<py::object, py::object> unpack_pair(const py::handle& value) {
    py::iterator items = py::iter(value);
    py::object values[2];
    for (auto& v : values) {
        py::object item = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()));
        if (!item) {
            if (PyErr_Occurred()) raise_pending();
            raise_error(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", &v == &values[0] ? 0 : 1);
        }
        v = std::move(item);
    }
    const py::object extra = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()));
    if (extra) raise_error(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) raise_pending();
    return {std::move(values[0]), std::move(values[1])};
}

// One chip on a position of the layout, by its name on the host's table.
void click_position(const SessionState& s, const core::layout::Position& position) {
    switch (position.kind) {
        case core::layout::PositionKind::Split:
            s.host.click_on_cheval(position.first, position.second);
            return;
        case core::layout::PositionKind::Street:
            s.host.click_on_triple(position.first);
            return;
        case core::layout::PositionKind::Corner:
            s.host.click_on_square(position.first);
            return;
    }
}

// Every pair of the combination, chip selected again before each, on one position.
void stake_position(const SessionState& s, const py::object& combination, const core::layout::Position& position) {
    for (py::handle pair : combination.attr("items")()) {
        auto [chip_value, count] = unpack_pair(pair);
        s.select_chip(chip_value);
        const long long chips = chip_count(count);
        for (long long i = 0; i < chips; ++i) {
            Runtime::check_signals();
            click_position(s, position);
            s.rt.sleep(kAfterPositionClick);
        }
    }
}

// The whole layout from nothing: one combination per amount, the split and
// streets carrying 2 units, the corners 3.
void place_table_cover(const SessionState& s, double unit) {
    using core::layout::kPositions;
    constexpr std::size_t kFirstCorner = core::layout::kFirstCornerPosition;
    py::object combination = s.host.find_best_combination(core::money::round2(unit * core::layout::kSplitUnits));
    for (std::size_t p = 0; p < kFirstCorner; ++p) stake_position(s, combination, kPositions[p]);
    combination = s.host.find_best_combination(core::money::round2(unit * core::layout::kCornerUnits));
    for (std::size_t p = kFirstCorner; p < kPositions.size(); ++p) stake_position(s, combination, kPositions[p]);
}

void repeat_bet(const SessionState& s) { s.host.click_at_repeat(s.progress.initial_balance); }

void repeat_and_double(const SessionState& s) {
    repeat_bet(s);
    s.rt.sleep(s.host.casino_is("Stake_us") ? kBetweenRepeatAndDoubleStake : kBetweenRepeatAndDouble);
    s.host.click_at_double(s.progress.initial_balance);
}

}  // namespace

void place(SessionState& s, const BetPlan& plan) {
    switch (plan.placement) {
        case Placement::FreshLayout:
            place_table_cover(s, plan.unit);
            return;
        case Placement::Repeat:
            repeat_bet(s);
            return;
        case Placement::RepeatAndDouble:
            repeat_and_double(s);
            return;
    }
}

void click_screen_centre(SessionState& s, bool read_screen_size) {
    if (read_screen_size) {
        auto [width, height] = unpack_pair(s.rt.global("pyautogui").attr("size")());
        s.screen_width = std::move(width);
        s.screen_height = std::move(height);
    }
    // Python's true division: an odd size gives an exact half as a float.
    py::object two = py::int_(2);
    const py::object x = owned(PyNumber_TrueDivide(s.screen_width.ptr(), two.ptr()));
    const py::object y = owned(PyNumber_TrueDivide(s.screen_height.ptr(), two.ptr()));
    s.host.click_at(x, y);
    s.rt.sleep(kBetweenCentreClicks);
    s.host.click_at(x, y);
}

namespace {

// The smallest chip, as Python's min() finds it.
py::object smallest_chip(const SessionState& s, const py::object& chips) { return s.rt.name("min")(chips); }

void countdown(SessionState& s) {
    // Long pauses on most tables keep the session alive with a chip on black
    // taken back at once; the named casino and tables don't need it.
    const bool keeps_table_awake = !s.host.casino_is("Stake_us") && !s.host.table_is("Pragmatic Roulette Classic") &&
                                   !s.host.table_is("Instant Roulette");
    const long long steps = core::countdown_steps(s.pause_minutes);
    const py::float_ bet_amount(s.progress.bet());
    bool click = true;
    for (long long i = 0; i < steps; ++i) {
        Runtime::check_signals();
        if (i >= core::kFirstBlackAndUndoStep && keeps_table_awake) {
            if (s.host.is_light()) {
                if (click) {
                    s.host.click_on_black();
                    s.rt.sleep(kBetweenBlackAndUndo);
                    s.host.click_at_undo(s.progress.balance, s.progress.initial_balance);
                    click = false;
                }
            } else {
                click = true;
            }
        }
        s.show(py::str("Pause: " + core::timer_label(steps - i)), bet_amount);
        s.rt.sleep(kCountdownStep);
    }
    s.show("Brevanto", bet_amount);
}

}  // namespace

void run_pause(SessionState& s) {
    py::object chips = s.host.get_base_units();
    s.select_chip(smallest_chip(s, chips));
    if (s.liveStats) countdown(s);
    if (!s.host.table_is("Instant Roulette")) {
        // Line up with the table's betting window again; the turn goes on
        // whatever the table answers.
        if (s.host.bet_time_closed()) s.host.can_I_bet();
    }
    click_screen_centre(s, false);
}

}  // namespace brevanto::session

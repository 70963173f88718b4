// Putting bets on the host's table, the centre clicks and the pause.
#include <algorithm>
#include <array>
#include <climits>

#include "core/layout.hpp"
#include "core/money.hpp"
#include "session/session.hpp"

namespace brevanto::session {

namespace {

constexpr double kAfterPositionClick = 0.01;
constexpr double kBetweenCentreClicks = 0.01;
constexpr double kBetweenRepeatAndDouble = 0.2;
constexpr double kBetweenRepeatAndDoubleStake = 0.5;  // that casino's double button is slower
constexpr double kBetweenBlackAndUndo = 0.2;
constexpr double kCountdownStep = 0.8;
constexpr long long kFirstBlackAndUndoStep = 301;

// range(count) as Python counts it out: the count must be an integer (a float
// is a TypeError), a negative one counts nothing.
long long chip_count(const py::handle& count) { return std::max(0LL, index_count(count).value); }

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

// The host operation that puts one chip on a position of the layout (after
// casino and table), with its arguments: click_on_cheval(0, 2) for the split,
// click_on_triple(n) for a street, click_on_square(c) for a corner.
enum class HostClick : std::uint8_t { Cheval, Triple, Square };

struct PositionClick {
    HostClick click;
    int first_argument;
    int second_argument;  // only the split has one (2); -1 otherwise
};

// In the layout's order.
constexpr std::array<PositionClick, core::layout::kPositions.size()> kPositionClicks{{
    {HostClick::Cheval, 0, 2},
    {HostClick::Triple, 4, -1},
    {HostClick::Triple, 7, -1},
    {HostClick::Triple, 10, -1},
    {HostClick::Square, 5, -1},
    {HostClick::Square, 13, -1},
    {HostClick::Square, 23, -1},
    {HostClick::Square, 31, -1},
}};

constexpr bool clicks_match_the_layout() {
    for (std::size_t p = 0; p < core::layout::kPositions.size(); ++p) {
        const core::layout::PositionKind kind = core::layout::kPositions[p].kind;
        const HostClick click = kPositionClicks[p].click;
        if ((kind == core::layout::PositionKind::Split) != (click == HostClick::Cheval)) return false;
        if ((kind == core::layout::PositionKind::Street) != (click == HostClick::Triple)) return false;
    }
    return true;
}
static_assert(clicks_match_the_layout(), "a split is clicked as a cheval, a street as a triple, a corner as a square");

py::object click_position(const SessionState& s, std::size_t position) {
    const PositionClick& where = kPositionClicks[position];
    switch (where.click) {
        case HostClick::Cheval:
            return s.host("click_on_cheval")(s.casino, s.table, where.first_argument, where.second_argument);
        case HostClick::Triple:
            return s.host("click_on_triple")(s.casino, s.table, where.first_argument);
        case HostClick::Square:
            break;
    }
    return s.host("click_on_square")(s.casino, s.table, where.first_argument);
}

void select_chip(const SessionState& s, const py::handle& chip_value) {
    s.host("click_at_base_unit")(s.casino, s.table, s.currency, chip_value, s.progress.balance,
                                 s.progress.initial_balance, s.version);
}

py::object best_combination(const SessionState& s, double amount) {
    return s.host("find_best_combination")(s.casino, s.table, s.currency, amount, s.version);
}

// Every pair of the combination, chip selected again before each, on one position.
void stake_position(const SessionState& s, const py::object& combination, std::size_t position) {
    for (py::handle pair : combination.attr("items")()) {
        auto [chip_value, count] = unpack_pair(pair);
        select_chip(s, chip_value);
        const long long chips = chip_count(count);
        for (long long i = 0; i < chips; ++i) {
            Runtime::check_signals();
            click_position(s, position);
            s.rt.sleep(kAfterPositionClick);
        }
    }
}

}  // namespace

void place_table_cover(SessionState& s, double unit) {
    constexpr auto kFirstCorner = static_cast<std::size_t>(core::layout::kFirstCornerPosition);
    // One combination per amount: the split and streets carry 2 units, the corners 3.
    py::object combination = best_combination(s, core::money::round2(unit * core::layout::kSplitUnits));
    for (std::size_t p = 0; p < kFirstCorner; ++p) stake_position(s, combination, p);
    combination = best_combination(s, core::money::round2(unit * core::layout::kCornerUnits));
    for (std::size_t p = kFirstCorner; p < core::layout::kPositions.size(); ++p) stake_position(s, combination, p);
}

void repeat_bet(const SessionState& s) {
    s.host("click_at_repeat")(s.casino, s.table, s.progress.initial_balance, s.version);
}

void repeat_and_double(const SessionState& s) {
    repeat_bet(s);
    s.rt.sleep(s.casino_is("Stake_us") ? kBetweenRepeatAndDoubleStake : kBetweenRepeatAndDouble);
    s.host("click_at_double")(s.casino, s.table, s.progress.initial_balance, s.version);
}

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
    s.host("click_at")(x, y);
    s.rt.sleep(kBetweenCentreClicks);
    s.host("click_at")(x, y);
}

namespace {

// MM:SS with at least two digits of minutes.
std::string timer_label(long long seconds_left) {
    const long long minutes = seconds_left / 60;
    const long long seconds = seconds_left % 60;
    std::string label = (minutes < 10 ? "0" : "") + std::to_string(minutes) + ":";
    label += (seconds < 10 ? "0" : "") + std::to_string(seconds);
    return label;
}

// The steps of range(minutes * 60): none for a count of 0 or less, and a
// count beyond 64 bits is as good as endless.
long long countdown_steps(long long minutes) {
    constexpr long long kSecondsPerMinute = 60;
    if (minutes <= 0) return 0;
    if (minutes > LLONG_MAX / kSecondsPerMinute) return LLONG_MAX;
    return minutes * kSecondsPerMinute;
}

// The smallest chip, as Python's min() finds it.
py::object smallest_chip(const SessionState& s, const py::object& chips) { return s.rt.name("min")(chips); }

void countdown(SessionState& s) {
    // Long pauses on most tables keep the session alive with a chip on black
    // taken back at once; the named casino and tables don't need it.
    const bool keeps_table_awake =
        !s.casino_is("Stake_us") && !s.table_is("Pragmatic Roulette Classic") && !s.table_is("Instant Roulette");
    const long long steps = countdown_steps(s.pause_minutes);
    const py::float_ bet_amount(s.progress.bet_amount.value());
    bool click = true;
    for (long long i = 0; i < steps; ++i) {
        Runtime::check_signals();
        if (i >= kFirstBlackAndUndoStep && keeps_table_awake) {
            if (s.is_light()) {
                if (click) {
                    s.host("click_on_black")(s.casino, s.table);
                    s.rt.sleep(kBetweenBlackAndUndo);
                    s.host("click_at_undo")(s.casino, s.table, s.progress.balance, s.progress.initial_balance);
                    click = false;
                }
            } else {
                click = true;
            }
        }
        s.show(py::str("Pause: " + timer_label(steps - i)), bet_amount);
        s.rt.sleep(kCountdownStep);
    }
    s.show(py::str("Brevanto"), bet_amount);
}

}  // namespace

void run_pause(SessionState& s) {
    py::object chips = s.host("get_base_units")(s.casino, s.table, s.currency);
    select_chip(s, smallest_chip(s, chips));
    if (s.liveStats) countdown(s);
    if (!s.table_is("Instant Roulette")) {
        // Line up with the table's betting window again; the turn goes on
        // whatever the table answers.
        if (s.bet_time_closed()) s.can_I_bet();
    }
    click_screen_centre(s, false);
}

}  // namespace brevanto::session

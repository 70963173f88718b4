// The betting loop shared by both progressions: a betting turn whenever the
// table takes bets, a settlement whenever betting has closed and reopened.
// Only the sizing of a bet and the settlement of a spin differ.
#include "core/layout.hpp"
#include "session/session.hpp"

namespace brevanto::session {

namespace {

// The covered number that `result` equals by Python's ==, or -1.  `in` on
// the list of covered numbers compares each of them with the result in turn.
int covered_number(const py::object& result) {
    if (PyLong_CheckExact(result.ptr())) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(result.ptr(), &overflow);
        if (overflow != 0 || value < 0 || value >= core::layout::kWheelSize) return -1;
        return core::layout::covers(static_cast<int>(value)) ? static_cast<int>(value) : -1;
    }
    for (int number : core::layout::kWinningNumbers) {
        if (equals(py::int_(number), result)) return number;
    }
    return -1;
}

struct Aggressive {
    static constexpr const char* kMessage = "Agressive mode is applied";
    static BetPlan size(SessionState& s) { return core::size_aggressive(s.progress); }
    static void settle(SessionState& s, int number) { core::settle_aggressive(s.progress, number); }
};

struct Conservative {
    static constexpr const char* kMessage = "Conservative mode is applied";
    static BetPlan size(SessionState& s) {
        return core::size_conservative(s.progress, [&s](double difference, bool fine_grid) {
            const char* lift = fine_grid ? "round_to_next_multiple_of_0_04" : "round_to_next_multiple_of_0_4";
            return as_double(s.rt.global(lift)(difference));
        });
    }
    static void settle(SessionState& s, int number) { core::settle_conservative(s.progress, number); }
};

// Returns false when the stop test refused the bet, which ends the loop.
template <class Mode>
bool betting_turn(SessionState& s) {
    Progress& p = s.progress;
    s.add_graph_point(s.spin - 1);
    click_screen_centre(s, true);
    if (core::pause_due(s.pause_count, s.pause_count_fits, p.Level_pause, p.pause_possibility)) run_pause(s);
    const BetPlan plan = Mode::size(s);
    if (core::refuses(p, p.bet_amount.value())) return false;
    place(s, plan);
    core::deduct_stake(p);
    if (s.liveStats) s.show(py::str("Brevanto"), py::float_(core::money::round2(p.bet_amount.value())));
    return true;
}

template <class Mode>
void settle_spin(SessionState& s) {
    s.spin += 1;
    const py::object result = s.host("result_check")(s.casino, s.table, 1);
    Mode::settle(s, covered_number(result));
}

template <class Mode>
void run(SessionState& s) {
    Runtime::print_line(Mode::kMessage);
    while (!s.progress.goal_reached()) {
        // The loop polls the host without pause: let Ctrl+C and the host's
        // other threads in on every pass.
        Runtime::check_signals();
        if (s.can_I_bet() && !betting_turn<Mode>(s)) return;
        if (!s.bet_time_closed()) continue;
        if (!s.can_I_bet()) continue;
        if (!s.progress.bet_placed) continue;  // that spin carried none of our money
        settle_spin<Mode>(s);
    }
}

}  // namespace

void run_aggressive(SessionState& s) { run<Aggressive>(s); }
void run_conservative(SessionState& s) { run<Conservative>(s); }

}  // namespace brevanto::session

// The betting loop shared by every progression: a betting turn whenever the
// table takes bets, a settlement whenever betting has closed and reopened.
// Only the sizing of a bet and the settlement of a spin differ, and those
// are the mode's (core/rules/progressions.hpp).
#include "core/rules/layout.hpp"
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
    for (const int number : core::layout::kWinningNumbers) {
        if (equals(py::int_(number), result)) return number;
    }
    return -1;
}

// Returns false when the stop test refused the bet, which ends the loop.
bool betting_turn(SessionState& s, const core::Mode& mode) {
    Progress& p = s.progress;
    s.add_graph_point(s.spin - 1);
    click_screen_centre(s, true);
    if (core::pause_due(s.pause_count, s.pause_count_fits, p.Level_pause, p.pause_possibility)) run_pause(s);
    const core::GridLift lift = [&s](double difference, bool fine_grid) {
        const char* name = fine_grid ? "round_to_next_multiple_of_0_04" : "round_to_next_multiple_of_0_4";
        return as_double(s.rt.global(name)(difference),
                         Named::got(fine_grid ? "the result of round_to_next_multiple_of_0_04()"
                                              : "the result of round_to_next_multiple_of_0_4()"));
    };
    const BetPlan plan = mode.size(p, lift);
    if (p.refuses(p.bet())) return false;
    place(s, plan);
    core::deduct_stake(p);
    if (s.liveStats) s.show("Brevanto", py::float_(core::money::round2(p.bet())));
    return true;
}

void settle_spin(SessionState& s, const core::Mode& mode) {
    s.spin += 1;
    const py::object result = s.host.result_check();
    mode.settle(s.progress, covered_number(result));
}

}  // namespace

void run_progression(SessionState& s, const core::Mode& mode) {
    s.rt.print_line(mode.message);
    while (s.progress.plays_on()) {
        // The loop polls the host without pause: let Ctrl+C and the host's
        // other threads in on every pass.
        Runtime::check_signals();
        if (s.host.can_I_bet() && !betting_turn(s, mode)) return;
        if (!s.host.bet_time_closed()) continue;
        if (!s.host.can_I_bet()) continue;
        if (!s.progress.bet_placed) continue;  // that spin carried none of our money
        settle_spin(s, mode);
    }
}

}  // namespace brevanto::session

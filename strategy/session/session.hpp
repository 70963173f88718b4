// One live session: its state, and the host and display operations it calls.
#pragma once

#include "core/progressions.hpp"
#include "runtime.hpp"

namespace brevanto::session {

using core::BetPlan;
using core::Placement;
using core::Progress;

struct SessionState {
    explicit SessionState(Runtime runtime) : rt(std::move(runtime)) {}

    Runtime rt;

    // Host identifiers and opaque values, passed back to the host unchanged.
    py::object casino, table, currency, base_unit, to_addr, version;
    bool liveStats = false;

    py::object number;  // [pause count, pause minutes, mode]
    long long pause_count = 0;
    bool pause_count_fits = true;  // false for a count beyond 64 bits
    long long pause_minutes = 0;

    double start = 0.0;
    long long spin = 1;
    py::list spins, balances;
    py::object live_graph;
    bool mute_called = false;
    bool message_told = false;

    // Read at the first centre click of each betting turn.
    py::object screen_width, screen_height;

    Progress progress;

    // ---- host operations on this session's table
    py::object host(const char* operation) const { return rt.host(operation); }
    bool can_I_bet() const { return truthy(host("can_I_bet")(casino, table)); }
    bool bet_time_closed() const { return truthy(host("bet_time_closed")(casino, table)); }
    bool is_light() const { return truthy(host("is_light")(casino, table)); }

    bool casino_is(const char* name) const { return equals(casino, py::str(name)); }
    bool table_is(const char* name) const { return equals(table, py::str(name)); }

    // ---- live display: every update is followed by keep_alive
    void show(const py::object& title, const py::object& amount) const {
        live_graph.attr("update_graph")(title, spins, balances, amount);
        live_graph.attr("keep_alive")();
    }

    // A point of the balance graph: spin count and balance.
    void add_graph_point(long long x) {
        spins.append(py::int_(x));
        balances.append(py::float_(progress.balance));
    }
};

// Table actions (bet placement, centre clicks, pauses).
void place_table_cover(SessionState& s, double unit);
void repeat_bet(const SessionState& s);
void repeat_and_double(const SessionState& s);
void place(SessionState& s, const BetPlan& plan);
void click_screen_centre(SessionState& s, bool read_screen_size);
void run_pause(SessionState& s);

// The two betting loops.
void run_aggressive(SessionState& s);
void run_conservative(SessionState& s);

}  // namespace brevanto::session

// One live session: its state, with the host's table and the live display
// it plays through.
#pragma once

#include "core/rules/progressions.hpp"
#include "python/host.hpp"
#include "python/runtime.hpp"

namespace brevanto::session {

using core::BetPlan;
using core::Placement;
using core::Progress;

struct SessionState {
    SessionState(Runtime runtime, HostTable table) : rt(std::move(runtime)), host(std::move(table)) {}

    Runtime rt;
    HostTable host;

    // Opaque values, passed back to the host unchanged.
    py::object base_unit, to_addr;
    bool liveStats = false;

    py::object number;  // [pause count, pause minutes, mode]
    long long pause_count = 0;
    bool pause_count_fits = true;  // false for a count beyond 64 bits
    long long pause_minutes = 0;

    double start = 0.0;
    long long spin = 1;
    py::list spins, balances;
    LiveDisplay live_graph;
    bool mute_called = false;
    bool message_told = false;

    // Read at the first centre click of each betting turn.
    py::object screen_width, screen_height;

    Progress progress;

    // The live display, when the session shows one.
    void show(const char* title, const py::object& amount) const { show(py::str(title), amount); }
    void show(const py::object& title, const py::object& amount) const {
        live_graph.show(title, spins, balances, amount);
    }

    // A point of the balance graph: spin count and balance.
    void add_graph_point(long long x) {
        spins.append(py::int_(x));
        balances.append(py::float_(progress.balance));
    }

    // The chip of that value, for the position clicks that follow.
    void select_chip(const py::handle& chip_value) const {
        host.click_at_base_unit(chip_value, progress.balance, progress.initial_balance);
    }
};

// Table actions (bet placement, centre clicks, pauses).
void place(SessionState& s, const BetPlan& plan);
void click_screen_centre(SessionState& s, bool read_screen_size);
void run_pause(SessionState& s);

// The progression of a mode, until its goal or a stop test.
void run_progression(SessionState& s, const core::Mode& mode);

}  // namespace brevanto::session

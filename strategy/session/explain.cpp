// What the session's own rules say about given figures, for the tools that
// explain a session after it has ended (the demo's report), and the bet's
// layout, so that the demo's checks use the strategy's own figures.
// Private: the names start with an underscore and are no part of the host's
// interface.
#include "core/rules/layout.hpp"
#include "core/rules/progressions.hpp"
#include "core/rules/session_rules.hpp"
#include "python/entry_points.hpp"
#include "python/runtime.hpp"
#include "session/registration.hpp"

namespace brevanto::session {

namespace {

// Which test ends a session at `balance` whose next bet is `bet_amount`
// (None: only the goal is asked), with the inputs rounded as the session
// rounds them: "goal", "loss limit", "split limit", or "" when the bet passes.
const char* stop_reason(const py::object& balance, const py::object& bet_amount, const py::object& initial_balance,
                        const py::object& goal, const py::object& max_loss, const py::object& max_split) {
    core::SessionInputs in{};
    in.initial_balance = as_double(initial_balance, "initial_balance");
    in.max_loss = as_double(max_loss, "max_loss");
    in.goal = as_double(goal, "goal");
    const core::SessionInputs rounded = core::rounded_inputs(in);
    const double now = as_double(balance, "balance");
    if (core::goal_reached(now, rounded.initial_balance, rounded.goal)) return "goal";
    if (bet_amount.is_none()) return "";
    const double bet = as_double(bet_amount, "bet_amount");
    if (core::breaks_loss_limit(now, bet, rounded.initial_balance, rounded.max_loss)) return "loss limit";
    if (core::breaks_split_limit(bet, as_double(max_split, "max_split"))) return "split limit";
    return "";
}

const char* kind_name(core::layout::PositionKind kind) {
    switch (kind) {
        case core::layout::PositionKind::Split:
            return "split";
        case core::layout::PositionKind::Street:
            return "street";
        case core::layout::PositionKind::Corner:
            break;
    }
    return "corner";
}

// (kind, units staked) for each position of the bet, in the order in which a
// placement puts them on the table.
py::tuple layout_positions() {
    py::list positions;
    for (const core::layout::Position& position : core::layout::kPositions) {
        positions.append(py::make_tuple(kind_name(position.kind), core::layout::figures_of(position.kind).units));
    }
    return py::tuple(positions);
}

}  // namespace

void register_session_explainers(py::module_& m) {
    define(
        m, "_stop_reason",
        [](const py::object& balance, const py::object& bet_amount, const py::object& initial_balance,
           const py::object& goal, const py::object& max_loss, const py::object& max_split) {
            return stop_reason(balance, bet_amount, initial_balance, goal, max_loss, max_split);
        },
        py::arg("balance"), py::arg("bet_amount"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
        py::arg("max_split"),
        "Private, for the demo's report: which stop test of the session ends it at `balance` with the next bet "
        "`bet_amount` (None: only the goal is asked), the inputs rounded as the session rounds them: \"goal\", "
        "\"loss limit\", \"split limit\", or \"\" when the bet passes both limits.");
    define(
        m, "_new_unit_grid",
        [](const py::object& base_unit) {
            return core::unit_for_shortfall(core::shortfall_grid(as_double(base_unit, "base_unit")));
        },
        py::arg("base_unit"),
        "Private, for the demo's settings check: the grid (0.01 or 0.1) of the units that the Conservative "
        "progression sizes a bet from after a loss, for a session of this base unit.");
    // Private, for the demo's checks and reports: the layout as the core defines it.
    m.attr("_layout") = layout_positions();
    m.attr("_units_per_bet") = core::layout::kUnitsPerBet;
}

}  // namespace brevanto::session

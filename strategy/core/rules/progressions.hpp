// The live progressions' arithmetic: bet sizes, the stake's deduction and the
// settlement of a spin over doubles with the shared money rounding, and the
// table of modes that the session looks its progression up in.  Nothing here
// talks to Python; the session layer asks the host for the spin and passes it
// in, and lends the conservative sizing its grid roundings.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/rules/layout.hpp"
#include "core/rules/level_plan.hpp"
#include "core/rules/money.hpp"
#include "core/rules/session_rules.hpp"

namespace brevanto::core {

// How a sized bet gets onto the table.
enum class Placement { FreshLayout, Repeat, RepeatAndDouble };

struct BetPlan {
    Placement placement;
    double unit;  // the layout's unit, for a fresh layout only
};

// The progression's part of the session state.  Field names are the
// strategy's own.
struct Progress {
    // Fixed after setup: the rounded inputs (the unit unrounded) and the split limit.
    double base_unit = 0.0;
    double initial_balance = 0.0;
    double goal = 0.0;
    double max_loss = 0.0;
    double max_split = 0.0;

    double balance = 0.0;
    double last_balance = 0.0;
    long long level = 1;
    long long Level_pause = 1;
    // Unset until the first bet is sized; read with bet(), so that a
    // read before then is a failed check rather than a stray number.
    std::optional<double> bet_amount;
    bool can_i_double = false;
    bool win_from_first_level = false;
    bool pause_possibility = false;
    bool conservative_mode = false;
    // Kept by the conservative progression only.
    double difference = 0.0;
    double last_bet_amount = 0.0;
    double new_base_unit = 0.0;
    // Whether this session has put a stake on the table yet: a spin that
    // carried none of its money is not settled.
    bool bet_placed = false;

    // A session from its inputs as the player gave them.
    static Progress starting(const SessionInputs& in, double max_split) {
        const SessionInputs rounded = rounded_inputs(in);
        Progress p;
        p.base_unit = rounded.base_unit;
        p.initial_balance = rounded.initial_balance;
        p.goal = rounded.goal;
        p.max_loss = rounded.max_loss;
        p.max_split = max_split;
        p.balance = money::round2(rounded.initial_balance);
        p.last_balance = money::round2(rounded.initial_balance);
        return p;
    }

    double bet() const {
        if (!bet_amount) throw std::logic_error("a bet was read before any was sized");
        return *bet_amount;
    }

    bool plays_on() const { return core::plays_on(balance, initial_balance, goal); }
    bool goal_reached() const { return core::goal_reached(balance, initial_balance, goal); }
    bool breaks_loss_limit(double bet) const {
        return core::breaks_loss_limit(balance, bet, initial_balance, max_loss);
    }
    // The stop test of a sized bet: the loss limit, then the table's split limit.
    bool refuses(double bet) const { return breaks_loss_limit(bet) || breaks_split_limit(bet, max_split); }
    const char* result_word() const { return core::result_word(balance, bet_amount, initial_balance, goal); }
};

inline void deduct_stake(Progress& p) {
    p.balance = money::round2(p.balance - money::round2(p.bet()));
    p.bet_placed = true;
}

inline void record_loss(Progress& p) {
    p.level += 1;
    p.can_i_double = true;
    p.pause_possibility = true;
    p.Level_pause += 1;
}

// After a payout: back at the high mark means back to level 1.
inline void recover_if_back(Progress& p) {
    if (p.balance >= p.last_balance) {
        p.last_balance = money::round2(p.balance);
        p.level = 1;
        p.Level_pause = 1;
    }
}

// The first bet of a level-1 turn: 20 units of the unit rounded to cents,
// repeated after a win at level 1, laid out afresh otherwise.
inline BetPlan size_level_one(Progress& p) {
    p.bet_amount = LevelPlan::bet(money::round2(p.base_unit), 1);
    return {p.win_from_first_level ? Placement::Repeat : Placement::FreshLayout, p.base_unit};
}

// The conservative progression puts a shortfall on the unit grid with the
// module's grid roundings: `lift(difference, fine_grid)`.
using GridLift = std::function<double(double difference, bool fine_grid)>;

// ---------------------------------------------------------------- aggressive

inline BetPlan size_aggressive(Progress& p, const GridLift& /*unused: no shortfall sizing*/) {
    if (p.level == 1) return size_level_one(p);
    if (!p.can_i_double) return {Placement::Repeat, 0.0};
    p.bet_amount = LevelPlan::bet(money::round2(p.base_unit), p.level);
    return {Placement::RepeatAndDouble, 0.0};
}

// `number` is the covered number that came up, or -1 for a losing spin.
inline void settle_aggressive(Progress& p, int number) {
    if (number < 0) {
        record_loss(p);
        return;
    }
    p.can_i_double = false;
    p.pause_possibility = false;
    p.win_from_first_level = p.level == 1;
    // The return is worked out on the unrounded unit, the stake on the rounded one.
    p.balance = money::round2(p.balance + LevelPlan::won(p.base_unit, p.level, layout::return_units(number)));
    recover_if_back(p);
}

// -------------------------------------------------------------- conservative

// Units below this lift a shortfall to the 0.04 grid (new units of 0.01),
// the others to the 0.4 grid (new units of 0.1).
inline constexpr double kFineGridBelow = 0.1;
inline bool lifts_to_fine_grid(double base_unit) { return base_unit < kFineGridBelow; }
inline double shortfall_grid(double base_unit) { return lifts_to_fine_grid(base_unit) ? 0.04 : 0.4; }

// The unit of a bet sized from a lifted shortfall: a street hit on it wins
// the shortfall back.
inline double unit_for_shortfall(double lifted_difference) {
    return money::round2(lifted_difference / layout::kStreetGainUnits);
}

// What a street hit on `bet` gains over the stake: its share on the street,
// rounded to cents, paid 12 to the stake, less the bet.
inline double street_gain(double bet) {
    using layout::PositionKind;
    return layout::payout_per_stake(PositionKind::Street) *
               money::round2(layout::share_of_bet(PositionKind::Street) * bet) -
           bet;
}

inline BetPlan size_conservative(Progress& p, const GridLift& lift) {
    if (p.level == 1) return size_level_one(p);
    if (p.conservative_mode) {
        // Size from the shortfall.
        p.last_bet_amount = p.bet();
        p.difference = lift(p.difference, lifts_to_fine_grid(p.base_unit));
        p.new_base_unit = unit_for_shortfall(p.difference);
        p.bet_amount = money::round2(layout::kUnitsPerBet * p.new_base_unit);
        if (p.bet() == p.last_bet_amount) return {Placement::Repeat, 0.0};
        return {Placement::FreshLayout, p.new_base_unit};
    }
    if (!p.can_i_double) return {Placement::Repeat, 0.0};
    p.bet_amount = 2 * p.bet();
    return {Placement::RepeatAndDouble, 0.0};
}

// A win pays the position's share of the bet, rounded to cents, at its rate.
inline double conservative_payout(double bet, layout::PositionKind kind) {
    return layout::payout_per_stake(kind) * money::round2(layout::share_of_bet(kind) * bet);
}

inline void settle_conservative(Progress& p, int number) {
    const double bet = p.bet();
    if (number < 0) {
        record_loss(p);
        p.difference = money::round2(p.last_balance - p.balance);
        // Would a street hit on twice the bet gain more than the shortfall?
        p.conservative_mode = street_gain(2 * bet) > p.difference;
        return;
    }
    p.can_i_double = false;
    p.win_from_first_level = p.level == 1;
    p.balance = money::round2(p.balance + conservative_payout(bet, layout::kind_of(number)));
    recover_if_back(p);
    p.difference = money::round2(p.last_balance - p.balance);
    // Would a street hit on the same bet again gain more than the shortfall?
    p.conservative_mode = street_gain(bet) > p.difference;
}

// ------------------------------------------------------------------- modes

// A progression as the session looks it up: the mode text that selects it,
// the line it prints when it starts, how it sizes the next bet and how it
// settles a spin.
struct Mode {
    const char* name;
    const char* message;
    BetPlan (*size)(Progress&, const GridLift&);
    void (*settle)(Progress&, int number);
};

inline constexpr std::array<Mode, 2> kModes{{
    {"Agressive", "Agressive mode is applied", size_aggressive, settle_aggressive},
    {"Conservative", "Conservative mode is applied", size_conservative, settle_conservative},
}};

}  // namespace brevanto::core

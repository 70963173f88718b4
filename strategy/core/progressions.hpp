// The live progressions' arithmetic: bet sizes, stop tests, deduction and
// settlement over doubles with the shared money rounding.  Nothing here talks
// to Python; the session layer asks the host for the spin and passes it in.
#pragma once

#include <optional>

#include "core/layout.hpp"
#include "core/level_plan.hpp"
#include "core/money.hpp"

namespace brevanto::core {

using money::round2;

// How a sized bet gets onto the table.
enum class Placement { FreshLayout, Repeat, RepeatAndDouble };

struct BetPlan {
    Placement placement;
    double unit;  // the layout's unit, for a fresh layout only
};

// The progression's part of the session state.  Field names are the
// strategy's own.
struct Progress {
    // Fixed after setup.
    double base_unit = 0.0;  // unrounded
    double initial_balance = 0.0;
    double goal = 0.0;
    double max_loss = 0.0;
    double max_split = 0.0;

    double balance = 0.0;
    double last_balance = 0.0;
    long long level = 1;
    long long Level_pause = 1;
    // Unset until the first bet is sized; read with value(), so that a read
    // before then is an error rather than a stray number.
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

    bool goal_reached() const { return !(balance < initial_balance + goal); }
};

// The next bet may not take the balance below the loss limit.
inline bool breaks_loss_limit(const Progress& p, double bet) {
    return p.balance - bet < p.initial_balance - p.max_loss;
}

// Nor may its split share (one tenth) exceed the table's split limit.
inline bool refuses(const Progress& p, double bet) {
    return breaks_loss_limit(p, bet) || round2(0.1 * bet) > p.max_split;
}

inline void deduct_stake(Progress& p) {
    p.balance = round2(p.balance - round2(p.bet_amount.value()));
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
        p.last_balance = round2(p.balance);
        p.level = 1;
        p.Level_pause = 1;
    }
}

// The first bet of a level-1 turn: 20 units of the unit rounded to cents,
// repeated after a win at level 1, laid out afresh otherwise.
inline BetPlan size_level_one(Progress& p) {
    p.bet_amount = layout::kUnitsPerBet * round2(p.base_unit);
    return {p.win_from_first_level ? Placement::Repeat : Placement::FreshLayout, p.base_unit};
}

// A pause falls on the turn after every P-th losing spin since the balance was
// last back at its mark; a count too large to hold can never divide the
// number of losses, so it never pauses.
inline bool pause_due(long long pause_count, bool count_fits, long long Level_pause, bool pause_possibility) {
    if (!count_fits || pause_count == 0) return false;
    return (Level_pause - 1) % pause_count == 0 && Level_pause != 1 && pause_possibility;
}

// ---------------------------------------------------------------- aggressive

inline BetPlan size_aggressive(Progress& p) {
    if (p.level == 1) return size_level_one(p);
    if (!p.can_i_double) return {Placement::Repeat, 0.0};
    p.bet_amount = LevelPlan::bet(round2(p.base_unit), p.level);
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
    p.balance = round2(p.balance + LevelPlan::won(p.base_unit, p.level, layout::return_units(number)));
    recover_if_back(p);
}

// -------------------------------------------------------------- conservative

inline constexpr double kFineGridBelow = 0.1;  // units below this lift to the 0.04 grid

// `lift(difference, fine_grid)` puts the shortfall on the unit grid.
template <class Lift>
BetPlan size_conservative(Progress& p, Lift&& lift) {
    if (p.level == 1) return size_level_one(p);
    if (p.conservative_mode) {
        // Size from the shortfall: a street hit on the new bet wins it back.
        p.last_bet_amount = p.bet_amount.value();
        p.difference = lift(p.difference, p.base_unit < kFineGridBelow);
        p.new_base_unit = round2(p.difference / 4);
        p.bet_amount = round2(layout::kUnitsPerBet * p.new_base_unit);
        if (p.bet_amount.value() == p.last_bet_amount) return {Placement::Repeat, 0.0};
        return {Placement::FreshLayout, p.new_base_unit};
    }
    if (!p.can_i_double) return {Placement::Repeat, 0.0};
    p.bet_amount = 2 * p.bet_amount.value();
    return {Placement::RepeatAndDouble, 0.0};
}

// The split and each street carry a tenth of the bet, each corner 0.15.
inline double conservative_payout(double bet, layout::PositionKind kind) {
    const double share = kind == layout::PositionKind::Corner ? round2(0.15 * bet) : round2(0.1 * bet);
    return layout::payout_per_stake(kind) * share;
}

inline void settle_conservative(Progress& p, int number) {
    const double bet = p.bet_amount.value();
    if (number < 0) {
        record_loss(p);
        p.difference = round2(p.last_balance - p.balance);
        // Would a street hit on twice the bet gain more than the shortfall?
        p.conservative_mode = 12 * round2(0.2 * bet) - 2 * bet > p.difference;
        return;
    }
    p.can_i_double = false;
    p.win_from_first_level = p.level == 1;
    p.balance = round2(p.balance + conservative_payout(bet, layout::kind_of(number)));
    recover_if_back(p);
    p.difference = round2(p.last_balance - p.balance);
    // Would a street hit on the same bet again gain more than the shortfall?
    p.conservative_mode = 12 * round2(0.1 * bet) - bet > p.difference;
}

}  // namespace brevanto::core

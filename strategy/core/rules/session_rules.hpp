// The rules of one session, stated once: how it holds its inputs, when it
// plays on and when it has reached its goal, which stakes its limits refuse,
// how it is reported, and when and how long it pauses.  The live session,
// both simulation engines, the level plan and the exact chain read them here.
#pragma once

#include <climits>
#include <optional>
#include <string>

#include "core/rules/layout.hpp"
#include "core/rules/money.hpp"

namespace brevanto::core {

// A session's money inputs.
struct SessionInputs {
    double base_unit;
    double initial_balance;
    double goal;
    double max_loss;
};

// The inputs as a session holds them from its start: initial_balance,
// max_loss and goal rounded to 2 decimals, in that order.  The unit is never
// rounded here: a stake rounds it, a return does not.
inline SessionInputs rounded_inputs(const SessionInputs& in) {
    SessionInputs rounded = in;
    rounded.initial_balance = money::round2(in.initial_balance);
    rounded.max_loss = money::round2(in.max_loss);
    rounded.goal = money::round2(in.goal);
    return rounded;
}

// The goal test, on the rounded inputs.  The session plays on while the
// balance is below initial_balance + goal, and has reached its goal when the
// balance is at or above it.  The two are each other's opposite but for a
// line that is not a number: such a session never plays and is not won.
inline bool plays_on(double balance, double initial_balance, double goal) { return balance < initial_balance + goal; }
inline bool goal_reached(double balance, double initial_balance, double goal) {
    return balance >= initial_balance + goal;
}

// No stake may take the balance below initial_balance - max_loss; a stake
// that leaves it exactly there is placed.  The stake is compared as sized,
// not rounded.
inline bool breaks_loss_limit(double balance, double bet, double initial_balance, double max_loss) {
    return balance - bet < initial_balance - max_loss;
}

// Nor may the stake's share on the split, rounded to cents, exceed the
// table's split limit; a share equal to it is placed.
inline bool breaks_split_limit(double bet, double max_split) {
    return money::round2(layout::share_of_bet(layout::PositionKind::Split) * bet) > max_split;
}

// How a session that has stopped is reported, from its final balance and the
// last bet it sized (also when a stop test refused that bet).  A loss is
// judged against initial_balance itself, not the loss limit.
inline const char* result_word(double balance, std::optional<double> last_bet, double initial_balance, double goal) {
    if (goal_reached(balance, initial_balance, goal)) return "Won";
    // A session that never sized a bet has no last bet to judge a loss by.
    if (!last_bet) return "Tied";
    if (balance - *last_bet < initial_balance && balance != initial_balance) return "Lost";
    if (balance == initial_balance) return "Tied";
    return "Table Limit";
}

// A pause falls on the turn after every P-th losing spin since the balance was
// last back at its mark; a count too large to hold can never divide the
// number of losses, so it never pauses.
inline bool pause_due(long long pause_count, bool count_fits, long long Level_pause, bool pause_possibility) {
    if (!count_fits || pause_count == 0) return false;
    return (Level_pause - 1) % pause_count == 0 && Level_pause != 1 && pause_possibility;
}

// The countdown steps of a pause of `minutes`, one a second as range(minutes
// * 60) counts them: none for 0 or less, and a count beyond 64 bits is as
// good as endless.
inline long long countdown_steps(long long minutes) {
    constexpr long long kSecondsPerMinute = 60;
    if (minutes <= 0) return 0;
    if (minutes > LLONG_MAX / kSecondsPerMinute) return LLONG_MAX;
    return minutes * kSecondsPerMinute;
}

// The time left in a countdown as MM:SS, with at least two digits of minutes.
inline std::string timer_label(long long seconds_left) {
    const long long minutes = seconds_left / 60;
    const long long seconds = seconds_left % 60;
    std::string label = (minutes < 10 ? "0" : "") + std::to_string(minutes) + ":";
    label += (seconds < 10 ? "0" : "") + std::to_string(seconds);
    return label;
}

// Black-and-undo, which keeps a casino from closing an idle session, starts
// at this step of a long pause.
inline constexpr long long kFirstBlackAndUndoStep = 301;

}  // namespace brevanto::core

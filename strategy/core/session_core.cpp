// The per-level figures of a simulated session, worked out once per session.
#include "core/session_core.hpp"

#include <algorithm>
#include <limits>

namespace brevanto::simulation {

namespace {

// Inputs and units up to 2**36 in magnitude keep every amount of a session
// (balances, stakes and returns of the levels that can be played) below
// 2**40, where the cent representation is exact.  Beyond it the reference
// engine plays.
constexpr double kPlannedRange = 68719476736.0;  // 2**36
// No stake or return of a planned session exceeds this; larger ones either
// never fit (stakes) or send the session to the reference engine (returns).
constexpr double kLargestAmount = 8.0 * kPlannedRange;  // 2**39

bool within_range(double value) { return std::fabs(value) <= kPlannedRange; }  // false for NaN

// The double that round2 gives for n cents (|n| < 2**53: n is exact and the
// division is correctly rounded).
double value_of(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The cents of a value that round2 gave.
std::int64_t cents_of(double cent_value) { return static_cast<std::int64_t>(money::hundredths(cent_value)); }

// The least n in [lo, hi] for which the monotone test holds (false below,
// true from there on), or hi + 1 when it holds nowhere in the range.  The
// guess is usually within a cent or two, so a short gallop from it and a
// binary search over what is left take a handful of evaluations.
template <class Test>
std::int64_t lowest_true(const Test& holds, std::int64_t guess, std::int64_t lo, std::int64_t hi) {
    if (!holds(hi)) return hi + 1;
    if (holds(lo)) return lo;
    // From here on: holds(lo) is false and holds(hi) is true.
    const std::int64_t start = std::clamp(guess, lo, hi);
    if (holds(start)) {
        hi = start;
        for (std::int64_t step = 1;; step *= 2) {
            const std::int64_t probe = hi - step;
            if (probe <= lo) break;
            if (!holds(probe)) {
                lo = probe;
                break;
            }
            hi = probe;
        }
    } else {
        lo = start;
        for (std::int64_t step = 1;; step *= 2) {
            const std::int64_t probe = lo + step;
            if (probe >= hi) break;
            if (holds(probe)) {
                hi = probe;
                break;
            }
            lo = probe;
        }
    }
    while (hi - lo > 1) {
        const std::int64_t middle = lo + (hi - lo) / 2;
        if (holds(middle)) {
            hi = middle;
        } else {
            lo = middle;
        }
    }
    return hi;
}

std::int64_t ceil_cents(double value) { return static_cast<std::int64_t>(std::ceil(value * 100.0)); }
std::int64_t floor_cents(double value) { return static_cast<std::int64_t>(std::floor(value * 100.0)); }

}  // namespace

SessionPlan::SessionPlan(const SessionInputs& in) : inputs_(in) {
    using money::round2;
    // The same values, by the same expressions, as play_reference.
    const double initial_balance = round2(in.initial_balance);
    const double max_loss = round2(in.max_loss);
    const double goal = round2(in.goal);
    const double unit = round2(in.base_unit);
    const double goal_sum = initial_balance + goal;
    const double loss_line = initial_balance - max_loss;

    if (!(within_range(initial_balance) && within_range(max_loss) && within_range(goal) &&
          within_range(in.base_unit) && unit > 0.0)) {
        return;
    }

    start_ = cents_of(round2(initial_balance));
    // Every balance the session can hold before its goal test lies in
    // [lowest, highest]: a placed stake leaves at least the loss line less
    // half a cent, and a balance at or above the goal line ends the loop.
    const std::int64_t lowest = floor_cents(std::min({initial_balance, loss_line, goal_sum})) - 16;
    const std::int64_t highest = ceil_cents(std::max(initial_balance, goal_sum)) + 16;

    // while balance < initial_balance + goal
    goal_line_ = lowest_true([&](std::int64_t n) { return !(value_of(n) < goal_sum); }, ceil_cents(goal_sum),
                             lowest, highest);

    for (int level = 1;; ++level) {
        // bet_amount as the reference computes it on entering the level; a
        // repeated stake at the same level is this same value.
        const double bet_amount = level == 1 ? static_cast<double>(layout::kUnitsPerBet) * unit
                                             : level_factor(layout::kUnitsPerBet, level) * unit;
        std::int64_t fits_from = goal_line_;
        if (bet_amount <= kLargestAmount) {
            // if balance - bet_amount < initial_balance - max_loss: leave the loop
            fits_from = lowest_true([&](std::int64_t n) { return !(value_of(n) - bet_amount < loss_line); },
                                    ceil_cents(loss_line + bet_amount), lowest, goal_line_ - 1);
        }
        if (fits_from >= goal_line_) {
            // No balance below the goal line can carry this stake.
            levels_.push_back({std::numeric_limits<std::int64_t>::max(), 0, {0, 0, 0, 0, 0}});
            break;
        }
        LevelCents figures{fits_from, cents_of(round2(bet_amount)), {0, 0, 0, 0, 0}};
        for (std::size_t group = 0; group < kGroupReturnUnits.size(); ++group) {
            const double won = level_factor(kGroupReturnUnits[group], level) * in.base_unit;
            if (!(std::fabs(won) <= kLargestAmount)) {
                levels_.clear();
                return;
            }
            figures.won[group + 1] = cents_of(round2(won));
        }
        levels_.push_back(figures);
    }
    planned_ = true;
}

}  // namespace brevanto::simulation

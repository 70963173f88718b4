// The levels of the aggressive progression, stated once.
//
// `LevelPlan::bet` and `LevelPlan::won` are the figures of one level as the
// session computes them: the live session asks them for the level it is at,
// and a LevelPlan works them out once for every level of a simulated session,
// with the session's loss-limit and goal tests, in whole cents.  The
// reference engine, the planned engine and the exact chain all read their
// levels from here.
//
// Why whole cents: every balance of a session is the output of round2, the
// double nearest to n / 100 for a whole number of cents n.  While every
// amount stays below 2**40 in magnitude, a sum or difference of two such
// doubles lies within 4e-4 of the exact cent result and round2 lands on it,
// and the order of doubles is the order of their cents.  Inputs up to 2**36
// in magnitude keep every amount that a session can play below 2**40, so
// there a session can be carried as cents: the same values, bit for bit, and
// the loss-limit and goal tests (monotone in the balance) become "cents below
// a threshold", with thresholds found by the very double expressions of the
// session.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/rules/layout.hpp"
#include "core/rules/money.hpp"
#include "core/rules/session_rules.hpp"

namespace brevanto::core {

// Inputs up to this magnitude can be carried as cents (see above).
inline constexpr double kCentRange = 68719476736.0;  // 2**36

// The double that round2 gives for n cents (|n| < 2**53: n is exact and the
// division is correctly rounded).
inline double value_of(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The cents of a value that round2 gave, checked to convert back bit for bit
// (up to the sign of a zero, which no comparison of the session sees); a
// failed check throws std::logic_error.
std::int64_t cents_of(double cent_value);

// Return groups of the covered numbers, one per kind of position (the
// layout's PositionKind as an index): 0 split, 1 street, 2 corner.
inline constexpr std::size_t kGroups = layout::kKinds;
// Units returned per group, stake included.
inline constexpr std::array<int, kGroups> kGroupReturnUnits{
    layout::kKindFigures[0].return_units, layout::kKindFigures[1].return_units, layout::kKindFigures[2].return_units};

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

class LevelPlan {
public:
    // bet_amount at `level`: 20 * 2**(level - 1) units of the unit rounded to
    // 2 decimals, the whole-number factor formed first.  The loss-limit test
    // compares it unrounded; the stake is this rounded to 2 decimals.
    static double bet(double rounded_unit, long long level) {
        return layout::level_factor(layout::kUnitsPerBet, level) * rounded_unit;
    }

    // What a win returns at `level` on a position returning `return_units`:
    // that many units of 2**(level - 1) times the unrounded unit, rounded to 2
    // decimals.
    static double won(double base_unit, long long level, int return_units) {
        return money::round2(layout::level_factor(return_units, level) * base_unit);
    }

    // The session's figures, worked out from its inputs with its own
    // expressions.  The caller has refused a unit that rounds to nothing
    // (layout::base_unit_refused).
    explicit LevelPlan(const SessionInputs& in);

    double balance() const { return balance_; }  // the starting balance
    // initial_balance - max_loss: no stake may take the balance below it.
    double loss_line() const { return inputs_.initial_balance - inputs_.max_loss; }

    // Whether a balance carries a stake of `bet` within the loss limit.
    bool fits(double balance, double bet) const {
        return !breaks_loss_limit(balance, bet, inputs_.initial_balance, inputs_.max_loss);
    }

    // For a session that ends before its first spin, whether it reached its
    // goal (at the start, or no first stake fits); empty when it spins.
    // Decided in doubles, for every input.
    std::optional<bool> ends_before_spinning() const { return ends_before_spinning_; }

    // True when every input lies within kCentRange and the figures below exist.
    bool in_cents() const { return in_cents_; }

    struct Level {
        double bet;                             // bet_amount, unrounded
        std::int64_t stake;                     // cents of the stake
        std::array<std::int64_t, kGroups> won;  // cents of each group's return
        std::int64_t fits_from;                 // the stake is placed when the balance cents are at least this
    };
    std::int64_t start() const { return start_; }          // cents of the starting balance
    std::int64_t goal_line() const { return goal_line_; }  // balances of these cents or more have reached the goal
    // Levels 1, 2, ...: every level whose stake some balance below the goal
    // line carries.
    const std::vector<Level>& levels() const { return levels_; }

private:
    void plan_in_cents();

    SessionInputs inputs_{};     // as the session holds them (rounded_inputs)
    double rounded_unit_ = 0.0;  // what a stake is made of
    double balance_ = 0.0;
    std::optional<bool> ends_before_spinning_;
    bool in_cents_ = false;
    std::int64_t start_ = 0;
    std::int64_t goal_line_ = 0;
    std::vector<Level> levels_;
};

}  // namespace brevanto::core

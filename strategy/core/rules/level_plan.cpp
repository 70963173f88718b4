// A session's levels worked out once (level_plan.hpp).
#include "core/rules/level_plan.hpp"

#include <algorithm>
#include <stdexcept>

namespace brevanto::core {

namespace {

using money::round2;

bool within_cent_range(double value) { return std::fabs(value) <= kCentRange; }  // false for NaN

// No stake or return of a session in cents exceeds this; a larger return
// would leave the range in which cents are exact.
constexpr double kLargestAmount = 8.0 * kCentRange;  // 2**39

// Nor can a planned return exceed it.  A level is planned only when a balance
// below the goal line carries its stake within the loss limit, so the stake
// is below goal + max_loss, at most 2 * kCentRange.  A win returns at most the
// split's units for the 20 staked, units of the unit itself rather than of the
// unit rounded to cents: less than 1.5 times as much, since a unit that rounds
// to less than a cent is refused.
constexpr double kMostReturnPerStake =
    std::max({kGroupReturnUnits[0], kGroupReturnUnits[1], kGroupReturnUnits[2]}) / 20.0 * 1.5;
static_assert(kMostReturnPerStake * 2.0 * kCentRange < kLargestAmount, "a planned return leaves the cents range");

std::int64_t ceil_cents(double value) { return static_cast<std::int64_t>(std::ceil(value * 100.0)); }
std::int64_t floor_cents(double value) { return static_cast<std::int64_t>(std::floor(value * 100.0)); }

}  // namespace

std::int64_t cents_of(double cent_value) {
    const auto cents = static_cast<std::int64_t>(money::hundredths(cent_value));
    if (!(value_of(cents) == cent_value)) throw std::logic_error("a balance is not a cent value");
    return cents;
}

LevelPlan::LevelPlan(const SessionInputs& in) : inputs_(rounded_inputs(in)) {
    rounded_unit_ = round2(inputs_.base_unit);
    balance_ = round2(inputs_.initial_balance);

    // The first stake is 20 units.
    if (!plays_on(balance_, inputs_.initial_balance, inputs_.goal)) {
        ends_before_spinning_ = goal_reached(balance_, inputs_.initial_balance, inputs_.goal);
    } else if (!fits(balance_, bet(rounded_unit_, 1))) {
        ends_before_spinning_ = false;
    }

    if (within_cent_range(inputs_.initial_balance) && within_cent_range(inputs_.max_loss) &&
        within_cent_range(inputs_.goal) && within_cent_range(inputs_.base_unit) && rounded_unit_ > 0.0) {
        plan_in_cents();
    }
}

void LevelPlan::plan_in_cents() {
    start_ = cents_of(balance_);
    const double goal_sum = inputs_.initial_balance + inputs_.goal;
    // Every balance the session can hold before its goal test lies in
    // [lowest, highest]: a placed stake leaves at least the loss line less
    // half a cent, and a balance at or above the goal line ends the loop.
    const std::int64_t lowest = floor_cents(std::min({inputs_.initial_balance, loss_line(), goal_sum})) - 16;
    const std::int64_t highest = ceil_cents(std::max(inputs_.initial_balance, goal_sum)) + 16;

    goal_line_ =
        lowest_true([&](std::int64_t n) { return !plays_on(value_of(n), inputs_.initial_balance, inputs_.goal); },
                    ceil_cents(goal_sum), lowest, highest);

    for (long long level = 1;; ++level) {
        // A repeated stake at the same level is this same value.
        const double bet_amount = bet(rounded_unit_, level);
        if (!(bet_amount <= kLargestAmount)) break;  // no balance below the goal line carries it
        const std::int64_t fits_from = lowest_true([&](std::int64_t n) { return fits(value_of(n), bet_amount); },
                                                   ceil_cents(loss_line() + bet_amount), lowest, goal_line_ - 1);
        if (fits_from >= goal_line_) break;
        Level figures{bet_amount, cents_of(round2(bet_amount)), {}, fits_from};
        for (std::size_t group = 0; group < kGroups; ++group) {
            figures.won[group] = cents_of(won(inputs_.base_unit, level, kGroupReturnUnits[group]));
        }
        levels_.push_back(figures);
    }
    in_cents_ = true;
}

}  // namespace brevanto::core

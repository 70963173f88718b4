// The simulated session as a finite Markov chain, solved exactly.
//
// After every step of the session the balance is a cent value, so a state
// is (balance, last_balance, level), with both money amounts carried as whole
// cents; the stake of a level is a function of the level alone, so it is not
// part of the state.  last_balance never decreases, so the states fall into
// blocks, one per last_balance, and the chain is solved block by block from
// the lowest last_balance upward, pushing expected visit counts forward:
//
// - Inside a block a loss raises the level, and at one level every win moves
//   the balance the same way (up for any unit whose wins return at least the
//   stake, which is every unit of two decimals), so with the states of a
//   level taken in that order every transition inside the block points to a
//   state not yet expanded.  The only ways back are a win that leaves the
//   balance exactly where it was (a self-loop, summed as a geometric series)
//   and a win that lands exactly on last_balance, which returns to the
//   block's root (balance = last_balance, level 1): the block is solved once
//   per visit of its root and scaled by 1 / (1 - return probability).
// - A win that reaches last_balance opens a higher block (or reaches the
//   goal); its mass waits in `pending` until that block's turn.
//
// Each transition is worked out with the simulator's own double arithmetic
// (the unrounded stake in the loss-limit test, the rounded stake deducted,
// the return from the unrounded unit rounded and then added, round2 where
// the session rounds); cents are only the index of a state, and every
// conversion between a double and its cents is checked to be exact.  Within
// the covered range (every input at most 2**36 in magnitude, so that every
// amount stays below 2**40) that check cannot fail.
//
// Memory: one block (every level's placeable balances below last_balance, at
// the spacing of the amounts) and one entry per possible last_balance.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/level_plan.hpp"
#include "core/session_core.hpp"

namespace brevanto::simulation::exact {

// What one pass over the chain yields.  Probabilities of the two ways a
// session ends: the goal reached, or the next stake not fitting within the
// loss limit (a session whose goal line is not a number ends "no" at once and
// counts there too).  Expected values are over the same distribution.
struct Odds {
    double success_probability = 0.0;
    double loss_limit_probability = 0.0;
    double expected_spins = 0.0;
    double expected_final_balance = 0.0;
    double states_expanded = 0.0;   // states that carried probability and were expanded
    double estimated_states = 0.0;  // the plan's estimate of the work (ChainPlan::estimated_states)
};

// Why an input has no exact solution here.
enum class Coverage : std::uint8_t {
    Covered,
    // An input beyond 2**36 in magnitude (or not a finite number).
    OutOfRange,
    // At some level one win returns less than the stake and another more:
    // the balance can move both ways at one level and a block has cycles.
    MixedWins,
};

// Raised by solve when the poll asks it to stop.
struct Interrupted {};

class ChainPlan {
public:
    // The session's figures, worked out from the inputs with the session's
    // own expressions.  The caller has refused a base_unit that rounds to
    // nothing (layout::base_unit_refused).
    explicit ChainPlan(const SessionInputs& in);

    // True when the session ends before its first spin; `decided_odds` is then the answer.
    bool decided() const { return decided_; }
    const Odds& decided_odds() const { return decided_odds_; }

    Coverage coverage() const { return coverage_; }
    int mixed_level() const { return mixed_level_; }

    // Cells the solver scans: every placeable (balance, level) of every
    // possible block.  An upper bound of the states it expands, and the
    // measure of its work.  Zero for a decided session.
    double estimated_states() const { return estimated_states_; }

    struct Level {
        double bet = 0.0;    // bet_amount, unrounded
        double stake = 0.0;  // bet_amount rounded to 2 decimals
        std::array<double, 3> won{};  // return per group, rounded to 2 decimals
        std::int64_t low = 0;  // balances below these cents never carry the stake
        int direction = 1;     // +1: wins raise the balance (or leave it); -1: they lower it
    };

private:
    friend Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested);

    bool take_levels(const LevelPlan& plan);
    void lay_out_blocks(const LevelPlan& plan);

    double goal_sum_ = 0.0;   // initial_balance + goal
    double loss_line_ = 0.0;  // initial_balance - max_loss
    bool decided_ = false;
    Odds decided_odds_{};
    Coverage coverage_ = Coverage::Covered;
    int mixed_level_ = 0;
    std::vector<Level> levels_;  // the levels whose stake some balance below the goal can carry
    std::int64_t start_ = 0;     // cents of the starting balance
    std::int64_t spacing_ = 1;   // every stake and return is a multiple of these cents
    std::int64_t blocks_ = 0;    // possible last_balance values, start_ + k * spacing_
    double estimated_states_ = 0.0;
    std::size_t largest_block_ = 0;  // cells of the largest block, the solver's working memory
};

// Solves the chain of a covered, undecided plan.  `stop_requested` is called
// every few milliseconds of work; when it returns true, solve throws
// Interrupted.  Throws std::logic_error if an exactness check fails.
Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested);

}  // namespace brevanto::simulation::exact

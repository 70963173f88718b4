// The simulated session as a finite Markov chain, solved exactly.
//
// After every step of the session the balance is a cent value, so a state
// is (balance, last_balance, level); the stake of a level is a function of
// the level alone, so it is not part of the state.  Every stake and return is
// a multiple of one spacing (their greatest common divisor in cents), so a
// state is an offset: how many spacings the balance lies below last_balance.
// last_balance never decreases, so the states fall into blocks, one per
// last_balance, and the chain is solved block by block from the lowest
// last_balance upward, pushing expected visit counts forward:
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
// The figures come from the session's LevelPlan (level_plan.hpp), in whole
// cents, so each transition is integer arithmetic on offsets: exactly the
// session's double arithmetic within the plan's range (every input at most
// 2**36 in magnitude).
//
// Memory: one block in flat arrays (a probability and an occupancy bit per
// cell: every level's placeable balances below last_balance, at the
// spacing), and one entry per possible last_balance.  Only the cells that
// carry probability are visited.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/rules/level_plan.hpp"

namespace brevanto::core::exact {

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
    double estimated_states = 0.0;  // their estimate (estimate_states), filled in by the caller
};

// Why an input has no exact solution here.
enum class Coverage : std::uint8_t {
    Covered,
    // An input beyond 2**36 in magnitude (or not a finite number).
    OutOfRange,
    // At some level one win returns less than the stake and another more:
    // the balance can move both ways at one level and a block has cycles.
    MixedWins,
    // More possible last_balance values below the goal than kMaxBlocks: a
    // walk counts the blocks it opens in 32 bits.
    TooManyBlocks,
};

// The most blocks (possible last_balance values below the goal) a chain may have.
inline constexpr std::int64_t kMaxBlocks = 0xFFFFFFFF;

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
    // The blocks, and the cents of the spacing that separates them.
    std::int64_t blocks() const { return blocks_; }
    std::int64_t spacing() const { return spacing_; }

    // A level in spacings.  A block's cells at a level are the offsets
    // 0 .. cells - 1: they reach down to `low`, a bound just under the first
    // balance that carries the stake (a state arriving lower ends at once),
    // and those from `fitting` on end when they are expanded.  Both counts
    // grow by one per block.
    struct Level {
        std::int64_t stake = 0;                    // what a loss moves the balance down
        std::array<std::int64_t, kGroups> gain{};  // what each win moves it up: return less stake
        std::int64_t cells = 0;                    // at block 0 (may be 0 or less: none)
        std::int64_t fitting = 0;                  // at block 0
        bool wins_lower = false;                   // every win returns less than the stake
        double stays = 0.0;                        // a spin leaves the balance where it was (below last_balance)
    };

private:
    friend class ChainWalks;

    bool take_levels(const LevelPlan& plan);
    void lay_out_blocks(const LevelPlan& plan);

    bool decided_ = false;
    Odds decided_odds_{};
    Coverage coverage_ = Coverage::Covered;
    int mixed_level_ = 0;
    std::vector<Level> levels_;      // the levels whose stake some balance below the goal can carry
    std::int64_t start_ = 0;         // cents of the starting balance, block 0's last_balance
    std::int64_t spacing_ = 1;       // every stake and return is a multiple of these cents
    std::int64_t goal_line_ = 0;     // cents from which the goal is reached
    std::int64_t blocks_ = 0;        // possible last_balance values, start_ + k * spacing_ below the goal line
    std::size_t largest_block_ = 0;  // cells of the largest block, the solver's working memory
};

// The states that solve will expand (the measure of its work), counted by a
// walk over the chain that marks the states reached instead of summing
// probabilities: every block when there are few; else a few sample blocks
// spread over the range, the blocks between them on a line through the
// samples (from one block to the next the count barely changes), and which
// blocks are reached sieved from the rises the samples open.  Counting stops
// once the count exceeds `limit`: `complete` is then false and `states` a
// lower bound.  A chain whose largest block has more than 2**28 cells (2 GB
// of probabilities for the solve) is not walked: its estimate is its cells.
// Polls `stop_requested` as solve does.  `opened` is the most rises that one
// of the blocks walked opened, which the solve keeps per block walked (-1:
// none was walked).
struct Estimate {
    double states = 0.0;
    bool complete = true;
    double opened = -1.0;
};
Estimate estimate_states(const ChainPlan& plan, double limit, const std::function<bool()>& stop_requested);

// The memory a solve of the plan holds, in bytes, by what it is held for:
// `chain` once (the expected visits of every block's root), `walker` on each
// thread that walks blocks (the largest block's probabilities and occupancy
// bits), and `block_sums` for each block walked and not yet closed (the
// rises it opened: as many as the estimate's walks opened at most, else as
// many as the levels allow, in the room the buffer grows to).
struct Footprint {
    double chain = 0.0;
    double walker = 0.0;
    double block_sums = 0.0;
};
Footprint footprint(const ChainPlan& plan, const Estimate& estimate);

// Solves the chain of a covered, undecided plan.  `stop_requested` is called
// every few milliseconds of work; when it returns true, solve throws
// Interrupted.  Throws std::logic_error if an internal check fails.
Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested);

// The solve in pieces, for solving one chain's blocks on several threads
// (solver_pool.hpp): any thread walks a block, for one visit of its root,
// into a BlockSums; one closes the blocks in order, with the arithmetic of
// solve, so that the odds are the same bit for bit.

// The probability of ending in each way and the final balance weighted by
// it, the expected spins and the states expanded: of one block per visit of
// its root, or of the whole chain.
struct Sums {
    double success = 0.0;
    double success_balance = 0.0;
    double failure = 0.0;
    double failure_balance = 0.0;
    double spins = 0.0;
    double states = 0.0;
};

// One block's walk.
struct BlockSums {
    Sums sums;
    double returned = 0.0;  // the probability of coming back to the root
    // The higher blocks the walk reached, in the order reached: how many
    // blocks higher, and with what probability.  Buffers kept from walk to
    // walk, grown when full; two arrays, so that the thread closing the block
    // reads 12 bytes an entry.
    std::unique_ptr<std::uint32_t[]> opened_rise;
    std::unique_ptr<double[]> opened_part;
    std::size_t opened_room = 0;
    std::size_t opened_count = 0;

    void grow(std::size_t filled);  // twice the room, the first `filled` kept
    void trim();                    // gives back a large room (when no closing reads it)
};

// One thread's working memory for walking blocks: kept from block to block
// and from chain to chain, grown to the largest block it has walked.
class BlockWalker {
public:
    BlockWalker();
    ~BlockWalker();
    BlockWalker(const BlockWalker&) = delete;
    BlockWalker& operator=(const BlockWalker&) = delete;

    // Walks `block` of `plan`; polls `stop_requested` as solve does.
    void walk(const ChainPlan& plan, std::size_t block, BlockSums& sums, const std::function<bool()>& stop_requested);
    // Gives back working memory beyond what small chains need, so that a
    // thread idle after a large chain does not hold on to it.
    void trim();

    struct Memory;  // exact_chain.cpp

private:
    std::unique_ptr<Memory> memory_;
};

// The chain's sums, its blocks closed in order.
class ChainSums {
public:
    explicit ChainSums(const ChainPlan& plan);

    std::size_t blocks() const { return pending_.size(); }
    // Whether the chain reaches the block's root: known once every block
    // below it is closed.
    bool reached(std::size_t block) const { return pending_[block] != 0.0; }
    // The next block, in order (one not reached is skipped, whatever its sums).
    void close(std::size_t block, const BlockSums& sums);
    Odds odds() const;

private:
    std::vector<double> pending_;  // expected visits of each block's root
    Sums totals_;
};

}  // namespace brevanto::core::exact

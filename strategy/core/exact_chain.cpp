// The exact solution of the simulated session's Markov chain (exact_chain.hpp).
#include "core/exact_chain.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/layout.hpp"
#include "core/level_plan.hpp"
#include "core/money.hpp"

namespace brevanto::simulation::exact {

namespace {

using money::round2;

// Numbers per return group (split, streets, corners) and losing numbers.
constexpr std::array<int, 3> group_sizes() {
    std::array<int, 3> sizes{};
    for (int n = 0; n < layout::kWheelSize; ++n) {
        if (kGroupOfNumber[static_cast<std::size_t>(n)] >= 0) ++sizes[static_cast<std::size_t>(kGroupOfNumber[static_cast<std::size_t>(n)])];
    }
    return sizes;
}
constexpr std::array<int, 3> kGroupSizes = group_sizes();
constexpr int kLosingSize = layout::kWheelSize - kGroupSizes[0] - kGroupSizes[1] - kGroupSizes[2];
static_assert(kGroupSizes[0] == 2 && kGroupSizes[1] == 9 && kGroupSizes[2] == 16 && kLosingSize == 10);

const std::array<double, 3> kGroupProbability{
    kGroupSizes[0] / static_cast<double>(layout::kWheelSize), kGroupSizes[1] / static_cast<double>(layout::kWheelSize),
    kGroupSizes[2] / static_cast<double>(layout::kWheelSize)};
const double kLossProbability = kLosingSize / static_cast<double>(layout::kWheelSize);

std::int64_t floor_div(std::int64_t a, std::int64_t b) {  // b > 0
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// sum over k = 0 .. count-1 of max(0, first + k), in floating point.
double clipped_series(double first, double count) {
    if (count <= 0.0) return 0.0;
    if (first < 0.0) {
        count += first;  // the terms from k = -first on
        first = 0.0;
        if (count <= 0.0) return 0.0;
    }
    return count * first + count * (count - 1.0) / 2.0;
}

Odds decided_session(bool reached, double balance) {
    Odds odds;
    odds.success_probability = reached ? 1.0 : 0.0;
    odds.loss_limit_probability = reached ? 0.0 : 1.0;
    odds.expected_final_balance = balance;
    return odds;
}

}  // namespace

ChainPlan::ChainPlan(const SessionInputs& in) {
    const LevelPlan plan(in);
    goal_sum_ = plan.goal_sum();
    loss_line_ = plan.loss_line();
    // Sessions that end before the first spin need no chain (and no range).
    if (const std::optional<bool> reached = plan.ends_before_spinning()) {
        decided_ = true;
        decided_odds_ = decided_session(*reached, plan.balance());
        return;
    }
    if (!plan.in_cents()) {
        coverage_ = Coverage::OutOfRange;
        return;
    }
    if (!take_levels(plan)) return;
    lay_out_blocks(plan);
}

// The chain's figures of each level the plan can play, and the spacing of
// every amount; false (MixedWins) when at one level one win returns less
// than the stake and another more.
bool ChainPlan::take_levels(const LevelPlan& plan) {
    std::int64_t spacing = 0;
    int number = 0;
    for (const LevelPlan::Level& level : plan.levels()) {
        ++number;
        Level figures;
        figures.bet = level.bet;
        figures.stake = value_of(level.stake);
        spacing = std::gcd(spacing, level.stake);
        bool raises = false;
        bool lowers = false;
        for (std::size_t group = 0; group < kGroups; ++group) {
            figures.won[group] = value_of(level.won[group]);
            spacing = std::gcd(spacing, level.won[group]);
            raises = raises || level.won[group] > level.stake;
            lowers = lowers || level.won[group] < level.stake;
        }
        if (raises && lowers) {
            coverage_ = Coverage::MixedWins;
            mixed_level_ = number;
            return false;
        }
        figures.direction = lowers ? -1 : 1;
        // if balance - bet_amount < initial_balance - max_loss: the stake does not fit
        const auto fits = [&](std::int64_t cents) { return !(value_of(cents) - figures.bet < loss_line_); };
        figures.low = static_cast<std::int64_t>(std::floor((loss_line_ + figures.bet) * 100.0)) - 2;
        if (fits(figures.low - 1)) throw std::logic_error("exact analysis: loss-limit bound");
        levels_.push_back(figures);
    }
    spacing_ = std::max<std::int64_t>(spacing, 1);
    return true;
}

// Block k (last_balance = start + k * spacing, below the goal line) holds at
// level L the balances last_balance - o * spacing for o = 0 .. (last_balance
// - low_L) / spacing.
void ChainPlan::lay_out_blocks(const LevelPlan& plan) {
    start_ = plan.start();
    blocks_ = (plan.goal_line() - 1 - start_) / spacing_ + 1;
    const auto count = static_cast<double>(blocks_);
    std::int64_t largest = 0;
    for (const Level& figures : levels_) {
        const std::int64_t first = floor_div(start_ - figures.low, spacing_) + 1;
        estimated_states_ += clipped_series(static_cast<double>(first), count);
        largest += std::max<std::int64_t>(0, first + blocks_ - 1);
    }
    largest_block_ = static_cast<std::size_t>(largest);
}

Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested) {
    if (plan.decided_) return plan.decided_odds_;
    if (plan.coverage_ != Coverage::Covered) throw std::logic_error("exact analysis: input not covered");

    const std::vector<ChainPlan::Level>& levels = plan.levels_;
    const std::size_t level_count = levels.size();
    const std::int64_t spacing = plan.spacing_;
    const double goal_sum = plan.goal_sum_;
    const double loss_line = plan.loss_line_;

    // Expected visits of each block's root, filled in from below.
    std::vector<double> pending(static_cast<std::size_t>(plan.blocks_), 0.0);
    pending[0] = 1.0;
    std::vector<double> cells(plan.largest_block_, 0.0);
    std::vector<std::size_t> level_start(level_count + 1, 0);
    std::vector<std::pair<std::size_t, double>> opened;  // (block, visits per root visit)

    // Totals over the chain; balances weighted by the probability of ending there.
    double success = 0.0, success_balance = 0.0, failure = 0.0, failure_balance = 0.0, spins = 0.0;
    double expanded = 0.0;

    using Clock = std::chrono::steady_clock;
    constexpr auto kPollInterval = std::chrono::milliseconds(20);
    constexpr unsigned kClockEvery = 4096;
    auto last_poll = Clock::now();
    unsigned until_clock = kClockEvery;
    const auto tick = [&] {
        if (--until_clock != 0) return;
        until_clock = kClockEvery;
        const auto now = Clock::now();
        if (now - last_poll < kPollInterval) return;
        last_poll = now;
        if (stop_requested()) throw Interrupted{};
    };

    for (std::size_t block = 0; block < pending.size(); ++block) {
        const double inflow = pending[block];
        if (inflow == 0.0) continue;
        const std::int64_t last = plan.start_ + static_cast<std::int64_t>(block) * spacing;
        const double last_balance = value_of(last);

        std::size_t used = 0;
        for (std::size_t level = 0; level < level_count; ++level) {
            level_start[level] = used;
            used += static_cast<std::size_t>(
                std::max<std::int64_t>(0, floor_div(last - levels[level].low, spacing) + 1));
        }
        level_start[level_count] = used;
        if (used > cells.size()) throw std::logic_error("exact analysis: block size");
        std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(used), 0.0);

        // Per visit of the root.
        double b_success = 0.0, b_success_balance = 0.0, b_failure = 0.0, b_failure_balance = 0.0;
        double b_spins = 0.0, returned = 0.0;
        opened.clear();

        // A state of this block reached at `level` with `balance` (cents
        // `cents`), from the state at offset `from` of that level when the
        // level is the same (else from_level < level).
        const auto arrive = [&](std::size_t level, double balance, std::int64_t cents, double mass,
                                bool same_level, std::int64_t from) {
            if (!(balance < goal_sum)) {  // while balance < initial_balance + goal
                b_success += mass;
                b_success_balance += mass * balance;
                return;
            }
            if (level >= level_count || cents < levels[level].low) {  // the stake cannot fit
                b_failure += mass;
                b_failure_balance += mass * balance;
                return;
            }
            const std::int64_t gap = last - cents;
            const std::int64_t offset = gap / spacing;
            const bool in_order =
                !same_level || (levels[level].direction > 0 ? offset < from : offset > from);
            if (gap < 0 || gap % spacing != 0 || !in_order ||
                level_start[level] + static_cast<std::size_t>(offset) >= level_start[level + 1]) {
                throw std::logic_error("exact analysis: transition out of order");
            }
            cells[level_start[level] + static_cast<std::size_t>(offset)] += mass;
        };

        cells[level_start[0]] = 1.0;  // the root: balance = last_balance at level 1
        for (std::size_t level = 0; level < level_count; ++level) {
            const ChainPlan::Level& here = levels[level];
            const auto size = static_cast<std::int64_t>(level_start[level + 1] - level_start[level]);
            for (std::int64_t i = 0; i < size; ++i) {
                tick();
                // Wins that raise the balance go to lower offsets: take the highest first.
                const std::int64_t offset = here.direction > 0 ? size - 1 - i : i;
                const double arrived = cells[level_start[level] + static_cast<std::size_t>(offset)];
                if (arrived == 0.0) continue;
                expanded += 1.0;
                const std::int64_t cents = last - offset * spacing;
                const double balance = value_of(cents);
                if (balance - here.bet < loss_line) {  // the stake does not fit: the session ends
                    b_failure += arrived;
                    b_failure_balance += arrived * balance;
                    continue;
                }
                const double after = round2(balance - round2(here.bet));
                const std::int64_t after_cents = cents_of(after);

                std::array<double, 3> settled{};
                double stays = 0.0;  // wins that leave the state as it was
                for (std::size_t group = 0; group < settled.size(); ++group) {
                    settled[group] = round2(after + here.won[group]);
                    if (settled[group] < last_balance && settled[group] == balance) stays += kGroupProbability[group];
                }
                const double mass = arrived / (1.0 - stays);  // expected visits, self-loops included
                b_spins += mass;

                // A losing number: the next level, with the stake recomputed.
                arrive(level + 1, after, after_cents, mass * kLossProbability, false, 0);
                for (std::size_t group = 0; group < settled.size(); ++group) {
                    const double balance_after = settled[group];
                    const double part = mass * kGroupProbability[group];
                    if (balance_after >= last_balance) {
                        // last_balance = round2(balance), level 1
                        const double raised = round2(balance_after);
                        if (!(balance_after < goal_sum)) {
                            b_success += part;
                            b_success_balance += part * balance_after;
                            continue;
                        }
                        const std::int64_t raised_cents = cents_of(raised);
                        if (raised_cents == last) {
                            returned += part;  // back at the root
                            continue;
                        }
                        const std::int64_t step = raised_cents - plan.start_;
                        if (raised_cents < last || step % spacing != 0 ||
                            static_cast<std::size_t>(step / spacing) >= pending.size()) {
                            throw std::logic_error("exact analysis: raised balance off the grid");
                        }
                        opened.emplace_back(static_cast<std::size_t>(step / spacing), part);
                    } else if (balance_after != balance) {
                        arrive(level, balance_after, cents_of(balance_after), part, true, offset);
                    }
                }
            }
        }

        if (!(returned < 1.0)) throw std::logic_error("exact analysis: a block never ends");
        const double visits = inflow / (1.0 - returned);
        success += visits * b_success;
        success_balance += visits * b_success_balance;
        failure += visits * b_failure;
        failure_balance += visits * b_failure_balance;
        spins += visits * b_spins;
        for (const auto& [target, part] : opened) pending[target] += visits * part;
    }

    Odds odds;
    odds.success_probability = success;
    odds.loss_limit_probability = failure;
    odds.expected_spins = spins;
    odds.expected_final_balance = success_balance + failure_balance;
    odds.states_expanded = expanded;
    odds.estimated_states = plan.estimated_states_;
    return odds;
}

}  // namespace brevanto::simulation::exact

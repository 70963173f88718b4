// The exact solution of the simulated session's Markov chain (exact_chain.hpp).
#include "core/exact_chain.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "core/engines.hpp"
#include "core/layout.hpp"
#include "core/level_plan.hpp"

namespace brevanto::core::exact {

namespace {

// Numbers per return group (split, streets, corners) and losing numbers.
constexpr std::array<int, 3> group_sizes() {
    std::array<int, 3> sizes{};
    for (int n = 0; n < layout::kWheelSize; ++n) {
        if (kGroupOfNumber[static_cast<std::size_t>(n)] >= 0)
            ++sizes[static_cast<std::size_t>(kGroupOfNumber[static_cast<std::size_t>(n)])];
    }
    return sizes;
}
constexpr std::array<int, 3> kGroupSizes = group_sizes();
constexpr int kLosingSize = layout::kWheelSize - kGroupSizes[0] - kGroupSizes[1] - kGroupSizes[2];
static_assert(kGroupSizes[0] == 2 && kGroupSizes[1] == 9 && kGroupSizes[2] == 16 && kLosingSize == 10);

const std::array<double, 3> kGroupProbability{kGroupSizes[0] / static_cast<double>(layout::kWheelSize),
                                              kGroupSizes[1] / static_cast<double>(layout::kWheelSize),
                                              kGroupSizes[2] / static_cast<double>(layout::kWheelSize)};
const double kLossProbability = kLosingSize / static_cast<double>(layout::kWheelSize);

std::int64_t floor_div(std::int64_t a, std::int64_t b) {  // b > 0
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }  // b > 0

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

// The lowest and the highest set bit of a word that has one.
int lowest_bit(std::uint64_t word) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index = 0;
    _BitScanForward64(&index, word);
    return static_cast<int>(index);
#else
    return __builtin_ctzll(word);
#endif
}

int highest_bit(std::uint64_t word) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index = 0;
    _BitScanReverse64(&index, word);
    return static_cast<int>(index);
#else
    return 63 - __builtin_clzll(word);
#endif
}

// Which cells of a block carry probability, one bit each, so that the solver
// visits those and no others.
class Occupancy {
public:
    // Room for `cells` cells (all clear: a walk leaves every bit as it found it).
    void fit(std::int64_t cells) {
        const std::size_t words = static_cast<std::size_t>(cells) / 64 + 1;
        if (words_.size() < words) words_.resize(words, 0);
    }
    void set(std::int64_t cell) { words_[word(cell)] |= bit(cell); }
    void clear(std::int64_t cell) { words_[word(cell)] &= ~bit(cell); }

    // The highest occupied cell in [from, below), or -1.
    std::int64_t highest(std::int64_t from, std::int64_t below) const {
        if (below <= from) return -1;
        std::size_t at = word(below - 1);
        const std::size_t first = word(from);
        std::uint64_t bits = words_[at] & (~std::uint64_t{0} >> (63 - ((below - 1) & 63)));
        for (;;) {
            if (bits != 0) {
                const std::int64_t cell = static_cast<std::int64_t>(at) * 64 + highest_bit(bits);
                return cell >= from ? cell : -1;
            }
            if (at == first) return -1;
            bits = words_[--at];
        }
    }

    // The lowest occupied cell in [from, end), or -1.
    std::int64_t lowest(std::int64_t from, std::int64_t end) const {
        if (end <= from) return -1;
        std::size_t at = word(from);
        const std::size_t last = word(end - 1);
        std::uint64_t bits = words_[at] & (~std::uint64_t{0} << (from & 63));
        for (;;) {
            if (bits != 0) {
                const std::int64_t cell = static_cast<std::int64_t>(at) * 64 + lowest_bit(bits);
                return cell < end ? cell : -1;
            }
            if (at == last) return -1;
            bits = words_[++at];
        }
    }

private:
    static std::size_t word(std::int64_t cell) { return static_cast<std::size_t>(cell) >> 6; }
    static std::uint64_t bit(std::int64_t cell) { return std::uint64_t{1} << (cell & 63); }
    std::vector<std::uint64_t> words_;
};

}  // namespace

ChainPlan::ChainPlan(const SessionInputs& in) {
    const LevelPlan plan(in);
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

// The chain's levels from the plan's, in spacings; false (MixedWins) when at
// one level one win returns less than the stake and another more.
bool ChainPlan::take_levels(const LevelPlan& plan) {
    std::int64_t spacing = 0;
    for (const LevelPlan::Level& level : plan.levels()) {
        spacing = std::gcd(spacing, level.stake);
        for (const std::int64_t won : level.won) spacing = std::gcd(spacing, won);
    }
    spacing_ = std::max<std::int64_t>(spacing, 1);
    start_ = plan.start();
    goal_line_ = plan.goal_line();

    int number = 0;
    for (const LevelPlan::Level& level : plan.levels()) {
        ++number;
        Level steps;
        steps.stake = level.stake / spacing_;
        bool raises = false;
        bool lowers = false;
        for (std::size_t group = 0; group < kGroups; ++group) {
            steps.gain[group] = (level.won[group] - level.stake) / spacing_;
            raises = raises || steps.gain[group] > 0;
            lowers = lowers || steps.gain[group] < 0;
            if (steps.gain[group] == 0) steps.stays += kGroupProbability[group];
        }
        if (raises && lowers) {
            coverage_ = Coverage::MixedWins;
            mixed_level_ = number;
            return false;
        }
        steps.wins_lower = lowers;
        // if balance - bet_amount < initial_balance - max_loss: the stake does not fit
        const auto fits = [&](std::int64_t cents) { return !(value_of(cents) - level.bet < plan.loss_line()); };
        const auto low = static_cast<std::int64_t>(std::floor((plan.loss_line() + level.bet) * 100.0)) - 2;
        if (fits(low - 1) || level.fits_from < low) throw std::logic_error("exact analysis: loss-limit bound");
        steps.cells = floor_div(start_ - low, spacing_) + 1;
        steps.fitting = floor_div(start_ - level.fits_from, spacing_) + 1;
        levels_.push_back(steps);
    }
    return true;
}

// Block k has last_balance = start + k * spacing, below the goal line; at
// each level it holds Level::cells + k cells.
void ChainPlan::lay_out_blocks(const LevelPlan& plan) {
    blocks_ = (plan.goal_line() - 1 - start_) / spacing_ + 1;
    std::int64_t largest = 0;
    for (const Level& level : levels_) largest += std::max<std::int64_t>(0, level.cells + blocks_ - 1);
    largest_block_ = static_cast<std::size_t>(largest);
}

namespace {

// Thrown by a counting walk that has counted as far as it was asked to.
struct CountStopped {};

// How a walk over the chain carries a state: the solve carries its expected
// visits, the count whether it is reached at all.
struct Solving {
    static constexpr bool kCounts = false;
};
struct Counting {
    static constexpr bool kCounts = true;
};

// One walk over the chain (see exact_chain.hpp): block by block from the
// lowest last_balance up, each block level by level, each level's occupied
// cells in the order in which its wins move the balance.  Solving, it sums
// the probabilities; counting, it marks the states and blocks reached, so
// that the two walks expand the very same states.
// A counting walk over sample blocks takes them one by one, out of order:
// it keeps no track of which blocks are reached, and its memory is that of
// the block it walks.
template <class Mode>
class ChainWalk {
public:
    ChainWalk(const ChainPlan::Level* levels, std::size_t level_count, std::int64_t start, std::int64_t spacing,
              std::int64_t goal_line, std::size_t blocks_tracked, std::size_t largest_block,
              const std::function<bool()>& stop_requested)
        : levels_(levels),
          level_count_(level_count),
          start_(start),
          spacing_(spacing),
          goal_line_(goal_line),
          stop_requested_(stop_requested),
          pending_(blocks_tracked, 0.0),
          cells_(Mode::kCounts ? 0 : largest_block, 0.0) {
        layout_.resize(level_count_ + 1);
        if (!pending_.empty()) pending_[0] = 1.0;
    }

    std::size_t blocks() const { return pending_.size(); }
    bool reached(std::size_t block) const { return pending_[block] != 0.0; }

    // Expands block `block` (its root reached, with `inflow` expected visits
    // when solving).
    void walk_block(std::size_t block) {
        const double inflow = pending_.empty() ? 1.0 : pending_[block];
        lay_out(block);
        arrive(0, 0, 1.0);  // the root: balance = last_balance at level 1
        for (std::size_t level = 0; level < level_count_; ++level) expand_level(level);
        close_block(inflow);
    }

    // Counting: the states a walk of this block expanded.
    double states_in_block() const { return block_states_; }

    // Counting: a walk of a block stops (throws CountStopped) once it has
    // counted this many states.
    void stop_counting_at(double states) { count_stop_ = states; }

    // Counting: every rise (in blocks) below `rises.size()` that a walk opens
    // is flagged there.
    void note_rises(std::vector<char>& rises) { rises_ = &rises; }

    Odds odds() const {
        Odds odds;
        odds.success_probability = totals_.success;
        odds.loss_limit_probability = totals_.failure;
        odds.expected_spins = totals_.spins;
        odds.expected_final_balance = totals_.success_balance + totals_.failure_balance;
        odds.states_expanded = expanded_;
        return odds;
    }

private:
    // Sums over a block per visit of its root, or over the chain; balances
    // weighted by the probability of ending there.
    struct Totals {
        double success = 0.0;
        double success_balance = 0.0;
        double failure = 0.0;
        double failure_balance = 0.0;
        double spins = 0.0;
    };

    void lay_out(std::size_t block) {
        block_ = block;
        last_ = start_ + static_cast<std::int64_t>(block) * spacing_;
        goal_rise_ = ceil_div(goal_line_ - last_, spacing_);
        const auto k = static_cast<std::int64_t>(block);
        for (std::size_t level = 0; level < level_count_; ++level) {
            LevelCells& cells = layout_[level];
            cells.count = std::max<std::int64_t>(0, levels_[level].cells + k);
            cells.fitting = levels_[level].fitting + k;
            layout_[level + 1].first = cells.first + cells.count;
        }
        occupied_.fit(layout_[level_count_].first);
        block_totals_ = Totals{};
        block_states_ = 0.0;
        returned_ = 0.0;
        opened_.clear();
    }

    double balance_at(std::int64_t offset) const { return value_of(last_ - offset * spacing_); }

    void end_there(Totals& totals, double mass, double balance) {
        if constexpr (!Mode::kCounts) {
            totals.failure += mass;
            totals.failure_balance += mass * balance;
        }
    }

    // Probability that reaches a state of this block: into its cell, or, when
    // its stake cannot fit, to the end of the session there.
    void arrive(std::size_t level, std::int64_t offset, double mass) {
        if (level >= level_count_ || offset >= layout_[level].count) {
            if constexpr (!Mode::kCounts) end_there(block_totals_, mass, balance_at(offset));
            return;
        }
        const std::int64_t cell = layout_[level].first + offset;
        if constexpr (!Mode::kCounts) cells_[static_cast<std::size_t>(cell)] += mass;
        occupied_.set(cell);
    }

    // The level's occupied cells in the order in which its wins move the
    // balance (up: from the lowest balance, the highest offset, on), so that
    // every transition inside the level goes to a cell not yet expanded.
    void expand_level(std::size_t level) {
        const std::int64_t begin = layout_[level].first;
        const std::int64_t end = layout_[level + 1].first;
        if (!levels_[level].wins_lower) {
            for (std::int64_t cell = occupied_.highest(begin, end); cell >= 0; cell = occupied_.highest(begin, cell)) {
                expand(level, cell - begin, take(cell));
            }
        } else {
            for (std::int64_t cell = occupied_.lowest(begin, end); cell >= 0; cell = occupied_.lowest(cell + 1, end)) {
                expand(level, cell - begin, take(cell));
            }
        }
    }

    double take(std::int64_t cell) {
        occupied_.clear(cell);
        if constexpr (Mode::kCounts) return 1.0;
        const double arrived = cells_[static_cast<std::size_t>(cell)];
        cells_[static_cast<std::size_t>(cell)] = 0.0;
        return arrived;
    }

    void expand(std::size_t level, std::int64_t offset, double arrived) {
        poll();
        if (arrived == 0.0) return;
        expanded_ += 1.0;
        block_states_ += 1.0;
        if constexpr (Mode::kCounts) {
            if (block_states_ >= count_stop_) throw CountStopped{};
        }
        const ChainPlan::Level& here = levels_[level];
        if (offset >= layout_[level].fitting) {  // the stake does not fit: the session ends
            end_there(block_totals_, arrived, balance_at(offset));
            return;
        }
        // Expected visits, self-loops included (a balance at last_balance is
        // the root, where a win that changes nothing is a return).
        const double mass = offset > 0 && here.stays != 0.0 ? arrived / (1.0 - here.stays) : arrived;
        if constexpr (!Mode::kCounts) block_totals_.spins += mass;

        // A losing number: the next level, with its own stake.
        arrive(level + 1, offset + here.stake, mass * kLossProbability);
        for (std::size_t group = 0; group < kGroups; ++group) {
            const std::int64_t to = offset - here.gain[group];
            const double part = mass * kGroupProbability[group];
            if (to > 0) {
                if (to != offset) arrive(level, to, part);
                continue;
            }
            // Back at last_balance or above it: last_balance = balance, level 1.
            const std::int64_t rise = -to;
            if (rise >= goal_rise_) {
                if constexpr (!Mode::kCounts) {
                    block_totals_.success += part;
                    block_totals_.success_balance += part * value_of(last_ + rise * spacing_);
                }
            } else if (rise == 0) {
                returned_ += part;  // back at the root
            } else {
                opened_.emplace_back(block_ + static_cast<std::size_t>(rise), part);
            }
        }
    }

    void close_block(double inflow) {
        if constexpr (Mode::kCounts) {
            for (const auto& opened : opened_) {
                if (!pending_.empty()) pending_[opened.first] = 1.0;
                const std::size_t rise = opened.first - block_;
                if (rises_ != nullptr && rise < rises_->size()) (*rises_)[rise] = 1;
            }
            return;
        }
        if (!(returned_ < 1.0)) throw std::logic_error("exact analysis: a block never ends");
        const double visits = inflow / (1.0 - returned_);
        totals_.success += visits * block_totals_.success;
        totals_.success_balance += visits * block_totals_.success_balance;
        totals_.failure += visits * block_totals_.failure;
        totals_.failure_balance += visits * block_totals_.failure_balance;
        totals_.spins += visits * block_totals_.spins;
        for (const auto& [target, part] : opened_) pending_[target] += visits * part;
    }

    // Every few milliseconds: the caller's poll.
    void poll() {
        if (--until_clock_ != 0) return;
        until_clock_ = kClockEvery;
        const auto now = Clock::now();
        if (now - last_poll_ < kPollInterval) return;
        last_poll_ = now;
        if (stop_requested_()) throw Interrupted{};
    }

    using Clock = std::chrono::steady_clock;
    static constexpr auto kPollInterval = std::chrono::milliseconds(20);
    static constexpr unsigned kClockEvery = 4096;

    const ChainPlan::Level* levels_;
    std::size_t level_count_;
    std::int64_t start_;
    std::int64_t spacing_;
    std::int64_t goal_line_;
    const std::function<bool()>& stop_requested_;
    std::vector<double> pending_;  // expected visits of each block's root (counting: reached or not)
    std::vector<double> cells_;
    Occupancy occupied_;
    // Where each level's cells lie in the block: from `first`, `count` of
    // them, of which the first `fitting` carry the stake.
    struct LevelCells {
        std::int64_t first = 0;
        std::int64_t count = 0;
        std::int64_t fitting = 0;
    };
    std::vector<LevelCells> layout_;
    std::vector<std::pair<std::size_t, double>> opened_;  // (block, visits per root visit)
    std::size_t block_ = 0;
    std::int64_t last_ = 0;       // cents of the block's last_balance
    std::int64_t goal_rise_ = 0;  // a rise of this many spacings reaches the goal
    Totals block_totals_;
    double block_states_ = 0.0;
    double count_stop_ = std::numeric_limits<double>::infinity();
    std::vector<char>* rises_ = nullptr;
    double returned_ = 0.0;
    Totals totals_;
    double expanded_ = 0.0;
    unsigned until_clock_ = kClockEvery;
    Clock::time_point last_poll_ = Clock::now();
};

// Up to this many blocks every one is counted; beyond, a few sample blocks.
constexpr std::int64_t kCountedBlocks = 32;
constexpr std::int64_t kSampleBlocks = 9;
// The first blocks whose being reached is worked out one by one.
constexpr std::int64_t kSievedBlocks = 4096;
// A block of more cells than this (2 GB of probabilities for the solve) is
// not walked: its cells are the estimate, as if every one were reached.
constexpr double kWalkedCells = 268435456.0;  // 2**28

}  // namespace

class ChainWalks {
public:
    // A walk over the plan's chain, tracking its blocks or not.
    template <class Mode>
    static ChainWalk<Mode> walk(const ChainPlan& plan, bool tracks_blocks,
                                const std::function<bool()>& stop_requested) {
        // An undecided plan has a block at least: its start lies below the goal line.
        const auto blocks = tracks_blocks ? static_cast<std::size_t>(std::max<std::int64_t>(plan.blocks_, 1)) : 0;
        return ChainWalk<Mode>(plan.levels_.data(), plan.levels_.size(), plan.start_, plan.spacing_, plan.goal_line_,
                               blocks, plan.largest_block_, stop_requested);
    }

    static std::int64_t blocks(const ChainPlan& plan) { return plan.blocks_; }
    static double largest_block(const ChainPlan& plan) { return static_cast<double>(plan.largest_block_); }

    // Every cell of every block.
    static double cells(const ChainPlan& plan) {
        double cells = 0.0;
        for (const ChainPlan::Level& level : plan.levels_) {
            cells += clipped_series(static_cast<double>(level.cells), static_cast<double>(plan.blocks_));
        }
        return cells;
    }
};

Estimate estimate_states(const ChainPlan& plan, double limit, const std::function<bool()>& stop_requested) {
    if (plan.decided() || plan.coverage() != Coverage::Covered) return {0.0, true};
    const std::int64_t blocks = ChainWalks::blocks(plan);
    if (ChainWalks::largest_block(plan) > kWalkedCells) return {ChainWalks::cells(plan), true};
    ChainWalk<Counting> walk = ChainWalks::walk<Counting>(plan, blocks <= kCountedBlocks, stop_requested);
    if (blocks <= kCountedBlocks) {
        // Few blocks: each one reached is counted, as the solve will expand it.
        double states = 0.0;
        for (std::size_t block = 0; block < walk.blocks(); ++block) {
            if (!walk.reached(block)) continue;
            walk.stop_counting_at(limit - states + 1.0);
            try {
                walk.walk_block(block);
            } catch (const CountStopped&) {
                return {states + walk.states_in_block(), false};
            }
            states += walk.states_in_block();
        }
        return {states, true};
    }
    // Many blocks: one reaches nearly as many states as the next, so sample
    // blocks spread over the range are counted and the blocks between them
    // taken as lying on a line through the samples.  Which blocks are reached
    // at all follows from the rises the samples open: the first blocks are
    // sieved with them, and beyond those the share reached stays as it was in
    // the second half of the sieve.  A first block that alone points far
    // above the limit is not counted to its end.
    const auto block_count = static_cast<double>(blocks);
    const std::int64_t sieved = std::min<std::int64_t>(blocks, kSievedBlocks);
    std::vector<char> rises(static_cast<std::size_t>(sieved), 0);
    walk.note_rises(rises);
    walk.stop_counting_at(4.0 * limit / block_count + 1.0);
    std::vector<std::pair<double, double>> samples;  // (block, states)
    try {
        walk.walk_block(0);
    } catch (const CountStopped&) {
        return {walk.states_in_block() * block_count, false};
    }
    walk.stop_counting_at(std::numeric_limits<double>::infinity());
    samples.emplace_back(0.0, walk.states_in_block());
    for (std::int64_t sample = 1; sample < kSampleBlocks; ++sample) {
        const std::int64_t block = sample * (blocks - 1) / (kSampleBlocks - 1);
        walk.walk_block(static_cast<std::size_t>(block));
        samples.emplace_back(static_cast<double>(block), walk.states_in_block());
    }
    // States of block k, on the line through the samples around it.
    std::size_t segment = 0;
    const auto states_at = [&](double k) {
        while (segment + 2 < samples.size() && samples[segment + 1].first < k) ++segment;
        const auto& [k0, s0] = samples[segment];
        const auto& [k1, s1] = samples[segment + 1];
        return s0 + (s1 - s0) * (k - k0) / (k1 - k0);
    };
    std::vector<std::int64_t> rise_list;
    for (std::int64_t rise = 1; rise < sieved; ++rise) {
        if (rises[static_cast<std::size_t>(rise)]) rise_list.push_back(rise);
    }
    std::vector<char> reached(static_cast<std::size_t>(sieved), 0);
    reached[0] = 1;
    double states = 0.0;
    double late_reached = 0.0;
    for (std::int64_t k = 0; k < sieved; ++k) {
        if (!reached[static_cast<std::size_t>(k)]) continue;
        states += states_at(static_cast<double>(k));
        if (2 * k >= sieved) late_reached += 1.0;
        for (const std::int64_t rise : rise_list) {
            if (k + rise >= sieved) break;
            reached[static_cast<std::size_t>(k + rise)] = 1;
        }
    }
    if (blocks > sieved) {
        // The rest at the share reached late in the sieve: the area under
        // the line from `sieved` to the last block.
        const double share = late_reached / static_cast<double>(sieved - sieved / 2);
        double area = 0.0;
        for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
            const double from = std::max(samples[i].first, static_cast<double>(sieved));
            const double to = samples[i + 1].first;
            if (to <= from) continue;
            segment = i;
            area += (to - from) * (states_at(from) + states_at(to)) / 2.0;
        }
        states += share * (area + samples.back().second / 2.0);
    }
    return {std::ceil(states), true};  // a whole number of states
}

Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested) {
    if (plan.decided()) return plan.decided_odds();
    if (plan.coverage() != Coverage::Covered) throw std::logic_error("exact analysis: input not covered");
    ChainWalk<Solving> walk = ChainWalks::walk<Solving>(plan, true, stop_requested);
    for (std::size_t block = 0; block < walk.blocks(); ++block) {
        if (walk.reached(block)) walk.walk_block(block);
    }
    return walk.odds();
}

}  // namespace brevanto::core::exact

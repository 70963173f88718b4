// The exact solution of the simulated session's Markov chain (exact_chain.hpp).
#include "core/exact/exact_chain.hpp"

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

#include "core/rules/engines.hpp"
#include "core/rules/layout.hpp"
#include "core/rules/level_plan.hpp"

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
    void clear_all() { std::fill(words_.begin(), words_.end(), 0); }
    // Gives the words back when they hold more than `kept` cells.
    void trim(std::size_t kept) {
        if (words_.size() > kept / 64 + 1) std::vector<std::uint64_t>().swap(words_);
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
    if (blocks_ > kMaxBlocks) coverage_ = Coverage::TooManyBlocks;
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
        const auto low = static_cast<std::int64_t>(std::floor((plan.loss_line() + level.bet) * 100.0)) - 2;
        if (plan.fits(value_of(low - 1), level.bet) || level.fits_from < low) {
            throw std::logic_error("exact analysis: loss-limit bound");
        }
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

// Where each level's cells lie in a block: from `first`, `count` of them, of
// which the first `fitting` carry the stake.
struct LevelCells {
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t fitting = 0;
};

}  // namespace

// Between two walks every probability is 0 and every bit clear: a walk takes
// what it puts there (and one that stops half way clears it).
struct BlockWalker::Memory {
    std::vector<double> cells;  // solving: the expected visits of each cell
    Occupancy occupied;
    std::vector<LevelCells> layout;
    // States until the clock is read, and when the caller was polled last:
    // polls go on from one block to the next.
    unsigned until_clock = 1;
    std::chrono::steady_clock::time_point last_poll = std::chrono::steady_clock::now();

    void clear(std::int64_t cells_used) {
        std::fill(cells.begin(),
                  cells.begin() + std::min<std::int64_t>(cells_used, static_cast<std::int64_t>(cells.size())), 0.0);
        occupied.clear_all();
    }
};

namespace {

// What a thread keeps of its working memory between pools (BlockWalker::trim,
// BlockSums::trim): a block of a million cells (8 MB of probabilities), and
// 65536 rises a buffer (768 KB).  More goes back to the allocator (and
// allocations that large, to the system): a chain that needs more takes
// milliseconds to touch its memory afresh, and seconds to walk it.
constexpr std::size_t kKeptCells = std::size_t{1} << 20;
constexpr std::size_t kKeptRises = std::size_t{1} << 16;

// The walk of one block (see exact_chain.hpp): level by level, each level's
// occupied cells in the order in which its wins move the balance.  Solving,
// it sums the probabilities; counting, it marks the states reached, so that
// the two walks expand the very same states.
template <class Mode>
class BlockWalk {
public:
    BlockWalk(const ChainPlan::Level* levels, std::size_t level_count, std::int64_t start, std::int64_t spacing,
              std::int64_t goal_line, std::size_t largest_block, BlockWalker::Memory& memory,
              const std::function<bool()>& stop_requested)
        : levels_(levels),
          level_count_(level_count),
          start_(start),
          spacing_(spacing),
          goal_line_(goal_line),
          largest_block_(largest_block),
          memory_(memory),
          stop_requested_(stop_requested) {
        memory_.layout.resize(level_count_ + 1);
    }

    // Expands block `block` (its root reached) into `sums`.  The sums are
    // kept here while the walk runs and written out at its end: other
    // threads may read memory next to `sums` meanwhile.
    void walk(std::size_t block, BlockSums& sums) {
        lay_out(block, sums);
        try {
            arrive(0, 0, 1.0);  // the root: balance = last_balance at level 1
            for (std::size_t level = 0; level < level_count_; ++level) expand_level(level);
        } catch (...) {
            memory_.clear(memory_.layout[level_count_].first);
            sums.sums = sums_;  // a count that stopped part way reads how far it got
            throw;
        }
        sums.sums = sums_;
        sums.returned = returned_;
        sums.opened_count = opened_count_;
    }

    // Counting: a walk of a block stops (throws CountStopped) once it has
    // counted this many states.
    void stop_counting_at(double states) { count_stop_ = states; }

private:
    void lay_out(std::size_t block, BlockSums& sums) {
        block_ = block;
        last_ = start_ + static_cast<std::int64_t>(block) * spacing_;
        goal_rise_ = ceil_div(goal_line_ - last_, spacing_);
        const auto k = static_cast<std::int64_t>(block);
        std::vector<LevelCells>& layout = memory_.layout;
        for (std::size_t level = 0; level < level_count_; ++level) {
            layout[level].count = std::max<std::int64_t>(0, levels_[level].cells + k);
            layout[level].fitting = levels_[level].fitting + k;
            layout[level + 1].first = layout[level].first + layout[level].count;
        }
        // Room for the largest block at once: blocks grow one by one.
        const auto cells = static_cast<std::size_t>(layout[level_count_].first);
        memory_.occupied.fit(static_cast<std::int64_t>(std::max(cells, largest_block_)));
        if (!Mode::kCounts && memory_.cells.size() < cells) memory_.cells.resize(std::max(cells, largest_block_), 0.0);
        sums_ = Sums{};
        returned_ = 0.0;
        opened_count_ = 0;
        out_ = &sums;
    }

    double balance_at(std::int64_t offset) const { return value_of(last_ - offset * spacing_); }

    void end_there(double mass, double balance) {
        if constexpr (!Mode::kCounts) {
            sums_.failure += mass;
            sums_.failure_balance += mass * balance;
        }
    }

    // Probability that reaches a state of this block: into its cell, or, when
    // its stake cannot fit, to the end of the session there.
    void arrive(std::size_t level, std::int64_t offset, double mass) {
        if (level >= level_count_ || offset >= memory_.layout[level].count) {
            if constexpr (!Mode::kCounts) end_there(mass, balance_at(offset));
            return;
        }
        const std::int64_t cell = memory_.layout[level].first + offset;
        if constexpr (!Mode::kCounts) memory_.cells[static_cast<std::size_t>(cell)] += mass;
        memory_.occupied.set(cell);
    }

    // The level's occupied cells in the order in which its wins move the
    // balance (up: from the lowest balance, the highest offset, on), so that
    // every transition inside the level goes to a cell not yet expanded.
    void expand_level(std::size_t level) {
        const std::int64_t begin = memory_.layout[level].first;
        const std::int64_t end = memory_.layout[level + 1].first;
        const Occupancy& occupied = memory_.occupied;
        if (!levels_[level].wins_lower) {
            for (std::int64_t cell = occupied.highest(begin, end); cell >= 0; cell = occupied.highest(begin, cell)) {
                expand(level, cell - begin, take(cell));
            }
        } else {
            for (std::int64_t cell = occupied.lowest(begin, end); cell >= 0; cell = occupied.lowest(cell + 1, end)) {
                expand(level, cell - begin, take(cell));
            }
        }
    }

    double take(std::int64_t cell) {
        memory_.occupied.clear(cell);
        if constexpr (Mode::kCounts) return 1.0;
        double& arrived = memory_.cells[static_cast<std::size_t>(cell)];
        const double taken = arrived;
        arrived = 0.0;
        return taken;
    }

    void expand(std::size_t level, std::int64_t offset, double arrived) {
        poll();
        if (arrived == 0.0) return;
        sums_.states += 1.0;
        if constexpr (Mode::kCounts) {
            if (sums_.states >= count_stop_) throw CountStopped{};
        }
        const ChainPlan::Level& here = levels_[level];
        if (offset >= memory_.layout[level].fitting) {  // the stake does not fit: the session ends
            end_there(arrived, balance_at(offset));
            return;
        }
        // Expected visits, self-loops included (a balance at last_balance is
        // the root, where a win that changes nothing is a return).
        const double mass = offset > 0 && here.stays != 0.0 ? arrived / (1.0 - here.stays) : arrived;
        if constexpr (!Mode::kCounts) sums_.spins += mass;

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
                    sums_.success += part;
                    sums_.success_balance += part * value_of(last_ + rise * spacing_);
                }
            } else if (rise == 0) {
                returned_ += part;  // back at the root
            } else {
                open(rise, part);
            }
        }
    }

    void open(std::int64_t rise, double part) {
        if (opened_count_ == out_->opened_room) out_->grow(opened_count_);
        out_->opened_rise[opened_count_] = static_cast<std::uint32_t>(rise);
        out_->opened_part[opened_count_++] = part;
    }

    // Every few milliseconds: the caller's poll.
    void poll() {
        if (--memory_.until_clock != 0) return;
        memory_.until_clock = kClockEvery;
        const auto now = Clock::now();
        if (now - memory_.last_poll < kPollInterval) return;
        memory_.last_poll = now;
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
    std::size_t largest_block_;  // cells
    BlockWalker::Memory& memory_;
    const std::function<bool()>& stop_requested_;
    BlockSums* out_ = nullptr;
    Sums sums_;
    double returned_ = 0.0;
    std::size_t opened_count_ = 0;
    std::size_t block_ = 0;
    std::int64_t last_ = 0;       // cents of the block's last_balance
    std::int64_t goal_rise_ = 0;  // a rise of this many spacings reaches the goal
    double count_stop_ = std::numeric_limits<double>::infinity();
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
    template <class Mode>
    static BlockWalk<Mode> walk(const ChainPlan& plan, BlockWalker::Memory& memory,
                                const std::function<bool()>& stop_requested) {
        return BlockWalk<Mode>(plan.levels_.data(), plan.levels_.size(), plan.start_, plan.spacing_, plan.goal_line_,
                               plan.largest_block_, memory, stop_requested);
    }

    // An undecided plan has a block at least: its start lies below the goal line.
    static std::size_t blocks(const ChainPlan& plan) {
        return static_cast<std::size_t>(std::max<std::int64_t>(plan.blocks_, 1));
    }
    static double largest_block(const ChainPlan& plan) { return static_cast<double>(plan.largest_block_); }

    // The most rises one block's walk can open: a win opens a higher block
    // only from a cell that lies less than its gain below last_balance.
    static double opened_bound(const ChainPlan& plan) {
        double rises = 0.0;
        for (const ChainPlan::Level& level : plan.levels_) {
            const double cells = static_cast<double>(std::max<std::int64_t>(0, level.cells + plan.blocks_ - 1));
            for (const std::int64_t gain : level.gain) {
                if (gain > 0) rises += std::min(cells, static_cast<double>(gain));
            }
        }
        return rises;
    }

    // Every cell of every block.
    static double cells(const ChainPlan& plan) {
        double cells = 0.0;
        for (const ChainPlan::Level& level : plan.levels_) {
            cells += clipped_series(static_cast<double>(level.cells), static_cast<double>(plan.blocks_));
        }
        return cells;
    }
};

void BlockSums::grow(std::size_t filled) {
    const std::size_t room = opened_room < 1024 ? 1024 : 2 * opened_room;
    std::unique_ptr<std::uint32_t[]> rises(new std::uint32_t[room]);
    std::unique_ptr<double[]> parts(new double[room]);
    std::copy(opened_rise.get(), opened_rise.get() + filled, rises.get());
    std::copy(opened_part.get(), opened_part.get() + filled, parts.get());
    opened_rise = std::move(rises);
    opened_part = std::move(parts);
    opened_room = room;
}

BlockWalker::BlockWalker() : memory_(std::make_unique<Memory>()) {}
BlockWalker::~BlockWalker() = default;

void BlockSums::trim() {
    if (opened_room <= kKeptRises) return;
    opened_rise.reset();
    opened_part.reset();
    opened_room = 0;
    opened_count = 0;
}

void BlockWalker::walk(const ChainPlan& plan, std::size_t block, BlockSums& sums,
                       const std::function<bool()>& stop_requested) {
    ChainWalks::walk<Solving>(plan, *memory_, stop_requested).walk(block, sums);
}

void BlockWalker::trim() {
    if (memory_->cells.capacity() > kKeptCells) std::vector<double>().swap(memory_->cells);
    memory_->occupied.trim(kKeptCells);
}

// A rise is kept in 32 bits, so a chain has no more blocks than that (the
// plan of a longer one is not covered: Coverage::TooManyBlocks).
ChainSums::ChainSums(const ChainPlan& plan) {
    if (ChainWalks::blocks(plan) > std::numeric_limits<std::uint32_t>::max()) {
        throw std::logic_error("exact analysis: more blocks than a walk counts");
    }
    pending_.assign(ChainWalks::blocks(plan), 0.0);
    pending_[0] = 1.0;
}

void ChainSums::close(std::size_t block, const BlockSums& walked) {
    const double inflow = pending_[block];
    if (inflow == 0.0) return;
    if (!(walked.returned < 1.0)) throw std::logic_error("exact analysis: a block never ends");
    const double visits = inflow / (1.0 - walked.returned);
    totals_.success += visits * walked.sums.success;
    totals_.success_balance += visits * walked.sums.success_balance;
    totals_.failure += visits * walked.sums.failure;
    totals_.failure_balance += visits * walked.sums.failure_balance;
    totals_.spins += visits * walked.sums.spins;
    totals_.states += walked.sums.states;
    double* above = pending_.data() + block;
    for (std::size_t i = 0; i < walked.opened_count; ++i)
        above[walked.opened_rise[i]] += visits * walked.opened_part[i];
}

Odds ChainSums::odds() const {
    Odds odds;
    odds.success_probability = totals_.success;
    odds.loss_limit_probability = totals_.failure;
    odds.expected_spins = totals_.spins;
    odds.expected_final_balance = totals_.success_balance + totals_.failure_balance;
    odds.states_expanded = totals_.states;
    return odds;
}

namespace {

// A counting walk over the chain: the states of the blocks it walks, which
// blocks the walks reach, and which rises (in blocks) they open.
class ChainCount {
public:
    ChainCount(const ChainPlan& plan, const std::function<bool()>& stop_requested)
        : walk_(ChainWalks::walk<Counting>(plan, memory_, stop_requested)) {}

    // The states of the block's walk, stopping once above `limit` (CountStopped).
    double walk(std::size_t block, double limit) {
        walk_.stop_counting_at(limit);
        try {
            walk_.walk(block, sums_);
        } catch (const CountStopped&) {
            note_opened(block);
            throw;
        }
        note_opened(block);
        return sums_.sums.states;
    }
    double states_so_far() const { return sums_.sums.states; }
    // The most rises one walk opened (-1: none walked yet).
    double opened() const { return opened_; }

    // The blocks the walks reached (from block 0), when tracked.
    void track_blocks(std::size_t blocks) {
        reached_.assign(blocks, 0);
        reached_[0] = 1;
    }
    bool reached(std::size_t block) const { return reached_[block] != 0; }

    // Every rise (in blocks) below `rises.size()` that a walk opens is flagged there.
    void note_rises(std::vector<char>& rises) { rises_ = &rises; }

private:
    void note_opened(std::size_t block) {
        opened_ = std::max(opened_, static_cast<double>(sums_.opened_count));
        for (std::size_t i = 0; i < sums_.opened_count; ++i) {
            const std::size_t rise = sums_.opened_rise[i];
            if (!reached_.empty()) reached_[block + rise] = 1;
            if (rises_ != nullptr && rise < rises_->size()) (*rises_)[rise] = 1;
        }
    }

    BlockWalker::Memory memory_;
    BlockWalk<Counting> walk_;
    BlockSums sums_;
    std::vector<char> reached_;
    std::vector<char>* rises_ = nullptr;
    double opened_ = -1.0;
};

// Few blocks: each one reached is counted, as the solve will expand it.
Estimate count_every_block(const ChainPlan& plan, double limit, const std::function<bool()>& stop_requested) {
    ChainCount count(plan, stop_requested);
    count.track_blocks(ChainWalks::blocks(plan));
    double states = 0.0;
    for (std::size_t block = 0; block < ChainWalks::blocks(plan); ++block) {
        if (!count.reached(block)) continue;
        try {
            states += count.walk(block, limit - states + 1.0);
        } catch (const CountStopped&) {
            return {states + count.states_so_far(), false, count.opened()};
        }
    }
    return {states, true, count.opened()};
}

// The states of sample blocks spread over the range, (block, states), and
// the rises they open below `rises.size()`, and the most rises one of them
// opened.  Empty when the first block alone counts more than `first_limit`;
// `first_states` is then its count so far.
std::vector<std::pair<double, double>> count_samples(const ChainPlan& plan, double first_limit,
                                                     std::vector<char>& rises, double& first_states, double& opened,
                                                     const std::function<bool()>& stop_requested) {
    const auto blocks = static_cast<std::int64_t>(ChainWalks::blocks(plan));
    ChainCount count(plan, stop_requested);
    count.note_rises(rises);
    std::vector<std::pair<double, double>> samples;
    try {
        samples.emplace_back(0.0, count.walk(0, first_limit));
    } catch (const CountStopped&) {
        first_states = count.states_so_far();
        opened = count.opened();
        return {};
    }
    for (std::int64_t sample = 1; sample < kSampleBlocks; ++sample) {
        const std::int64_t block = sample * (blocks - 1) / (kSampleBlocks - 1);
        samples.emplace_back(static_cast<double>(block),
                             count.walk(static_cast<std::size_t>(block), std::numeric_limits<double>::infinity()));
    }
    opened = count.opened();
    return samples;
}

// States of block k, on the line through the samples around it; `segment`
// is where the search starts (it only moves forward).
double on_the_line(const std::vector<std::pair<double, double>>& samples, std::size_t& segment, double k) {
    while (segment + 2 < samples.size() && samples[segment + 1].first < k) ++segment;
    const auto& [k0, s0] = samples[segment];
    const auto& [k1, s1] = samples[segment + 1];
    return s0 + (s1 - s0) * (k - k0) / (k1 - k0);
}

// The first `sieved` blocks that the rises reach from block 0, each with its
// states on the line; `late_reached` counts those in the second half.
double sieved_states(const std::vector<std::pair<double, double>>& samples, const std::vector<char>& rises,
                     std::int64_t sieved, double& late_reached) {
    std::vector<std::int64_t> rise_list;
    for (std::int64_t rise = 1; rise < sieved; ++rise) {
        if (rises[static_cast<std::size_t>(rise)]) rise_list.push_back(rise);
    }
    std::vector<char> reached(static_cast<std::size_t>(sieved), 0);
    reached[0] = 1;
    std::size_t segment = 0;
    double states = 0.0;
    late_reached = 0.0;
    for (std::int64_t k = 0; k < sieved; ++k) {
        if (!reached[static_cast<std::size_t>(k)]) continue;
        states += on_the_line(samples, segment, static_cast<double>(k));
        if (2 * k >= sieved) late_reached += 1.0;
        for (const std::int64_t rise : rise_list) {
            if (k + rise >= sieved) break;
            reached[static_cast<std::size_t>(k + rise)] = 1;
        }
    }
    return states;
}

// The area under the line from block `from` to the last block.
double area_beyond(const std::vector<std::pair<double, double>>& samples, double from) {
    double area = 0.0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const double lower = std::max(samples[i].first, from);
        const double upper = samples[i + 1].first;
        if (upper <= lower) continue;
        std::size_t segment = i;
        area += (upper - lower) * (on_the_line(samples, segment, lower) + on_the_line(samples, segment, upper)) / 2.0;
    }
    return area + samples.back().second / 2.0;
}

// Many blocks: one reaches nearly as many states as the next, so sample
// blocks spread over the range are counted and the blocks between them taken
// as lying on a line through the samples.  Which blocks are reached at all
// follows from the rises the samples open: the first blocks are sieved with
// them, and beyond those the share reached stays as it was in the second half
// of the sieve.  A first block that alone points far above the limit is not
// counted to its end.
Estimate estimate_from_samples(const ChainPlan& plan, double limit, const std::function<bool()>& stop_requested) {
    const auto blocks = static_cast<std::int64_t>(ChainWalks::blocks(plan));
    const auto block_count = static_cast<double>(blocks);
    const std::int64_t sieved = std::min<std::int64_t>(blocks, kSievedBlocks);
    std::vector<char> rises(static_cast<std::size_t>(sieved), 0);
    double first_states = 0.0;
    double opened = -1.0;
    const std::vector<std::pair<double, double>> samples =
        count_samples(plan, 4.0 * limit / block_count + 1.0, rises, first_states, opened, stop_requested);
    if (samples.empty()) return {first_states * block_count, false, opened};
    double late_reached = 0.0;
    double states = sieved_states(samples, rises, sieved, late_reached);
    if (blocks > sieved) {
        const double share = late_reached / static_cast<double>(sieved - sieved / 2);
        states += share * area_beyond(samples, static_cast<double>(sieved));
    }
    return {std::ceil(states), true, opened};  // a whole number of states
}

// The room a BlockSums grows to for `rises` (BlockSums::grow).
double room_for(double rises) {
    if (rises <= 0.0) return 0.0;
    double room = 1024.0;
    while (room < rises) room *= 2.0;
    return room;
}

}  // namespace

Estimate estimate_states(const ChainPlan& plan, double limit, const std::function<bool()>& stop_requested) {
    if (plan.decided() || plan.coverage() != Coverage::Covered) return {0.0, true};
    if (ChainWalks::largest_block(plan) > kWalkedCells) return {ChainWalks::cells(plan), true};
    if (ChainWalks::blocks(plan) <= static_cast<std::size_t>(kCountedBlocks)) {
        return count_every_block(plan, limit, stop_requested);
    }
    return estimate_from_samples(plan, limit, stop_requested);
}

Footprint footprint(const ChainPlan& plan, const Estimate& estimate) {
    const double cells = ChainWalks::largest_block(plan);
    const double rises = estimate.opened >= 0.0 ? estimate.opened : ChainWalks::opened_bound(plan);
    Footprint bytes;
    bytes.chain = static_cast<double>(ChainWalks::blocks(plan)) * sizeof(double);
    bytes.walker = cells * sizeof(double) + (std::floor(cells / 64.0) + 1.0) * sizeof(std::uint64_t);
    bytes.block_sums = room_for(rises) * (sizeof(std::uint32_t) + sizeof(double));
    return bytes;
}

Odds solve(const ChainPlan& plan, const std::function<bool()>& stop_requested) {
    if (plan.decided()) return plan.decided_odds();
    if (plan.coverage() != Coverage::Covered) throw std::logic_error("exact analysis: input not covered");
    BlockWalker walker;
    ChainSums chain(plan);
    BlockSums sums;
    for (std::size_t block = 0; block < chain.blocks(); ++block) {
        if (!chain.reached(block)) continue;
        walker.walk(plan, block, sums, stop_requested);
        chain.close(block, sums);
    }
    return chain.odds();
}

}  // namespace brevanto::core::exact

// One simulated session of the table-cover strategy, as pure C++ over doubles.
//
// Two engines play the same session:
//
// - `play_reference` is the session written out step by step: every amount a
//   double, every rounding `money::round2`, the stakes and returns recomputed
//   from the level on every spin.  It is the definition of the behaviour and
//   the fallback for inputs outside the planned engine's range.
//
// - `SessionPlan` + `play_planned` is the same session with the per-level
//   arithmetic done once.  Every balance of a session is the output of
//   round2, i.e. the double nearest to n / 100 for a whole number of cents n,
//   so the balance is carried as n.  While all amounts stay below 2**40 in
//   magnitude, a sum or difference of two such doubles lies within 4e-4 of
//   the exact cent result and round2 lands on it, the order of doubles is the
//   order of their cents, and the two loss-limit and goal tests (monotone in
//   the balance) become "n below a threshold" with thresholds worked out with
//   the very double expressions of the reference.  The plan is only used when
//   its range check passes; the results are then bit-identical.
//
// Neither engine knows where the spins come from: `Draw` is any callable that
// returns the next raw draw as a long, read as random.randrange(37) reads
// getrandbits(6): 37 or more is drawn again, 0..36 is the number, and a
// negative value (only a substituted generator gives one) covers nothing.
// Whatever it throws passes through unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/layout.hpp"
#include "core/money.hpp"

namespace brevanto::simulation {

struct SessionInputs {
    double base_unit;
    double initial_balance;
    double goal;
    double max_loss;
};

// How a session ended: whether it reached initial_balance + goal, and the
// final balance (for checks of the engines against each other).
struct SessionEnd {
    bool reached;
    double balance;
};

using layout::level_factor;

// Return groups of the covered numbers: 0 split, 1 street, 2 corner; -1 loses.
inline constexpr int kLosing = -1;

namespace detail {
constexpr std::array<std::int8_t, layout::kWheelSize> group_by_number() {
    std::array<std::int8_t, layout::kWheelSize> table{};
    for (int n = 0; n < layout::kWheelSize; ++n) {
        const int p = layout::kPositionOfNumber[n];
        table[n] = p == layout::kNoPosition ? std::int8_t{-1}
                                            : static_cast<std::int8_t>(layout::kPositions[p].kind);
    }
    return table;
}
}  // namespace detail

inline constexpr std::array<std::int8_t, layout::kWheelSize> kGroupOfNumber = detail::group_by_number();

// Units returned per group, read from the layout (split, street, corner).
inline constexpr std::array<int, 3> kGroupReturnUnits{
    layout::return_units(0), layout::return_units(10), layout::return_units(5)};

static_assert(static_cast<int>(layout::PositionKind::Split) == 0 &&
                  static_cast<int>(layout::PositionKind::Street) == 1 &&
                  static_cast<int>(layout::PositionKind::Corner) == 2,
              "groups index kGroupReturnUnits");
static_assert(kGroupReturnUnits[0] == 36 && kGroupReturnUnits[1] == 24 && kGroupReturnUnits[2] == 27);

inline int group_of(int number) {
    return (number >= 0 && number < layout::kWheelSize) ? kGroupOfNumber[static_cast<std::size_t>(number)]
                                                        : kLosing;
}

// The next spin from raw draws, drawing again while 37 or more.
template <class Draw>
int next_spin(Draw& draw) {
    for (;;) {
        const long value = draw();
        if (value < layout::kWheelSize) return value < 0 ? -1 : static_cast<int>(value);
    }
}

// What a raw draw means to the planned engine, as a small code: indexed by
// the draw clamped to [-1, 37], plus one.
enum DrawCode : std::uint8_t { kCodeLoses = 0, kCodeSplit = 1, kCodeStreet = 2, kCodeCorner = 3, kCodeAgain = 4 };

namespace detail {
constexpr std::array<std::uint8_t, layout::kWheelSize + 2> draw_codes() {
    std::array<std::uint8_t, layout::kWheelSize + 2> table{};
    table[0] = kCodeLoses;  // negative
    for (int n = 0; n < layout::kWheelSize; ++n) {
        table[n + 1] = static_cast<std::uint8_t>(kGroupOfNumber[n] + 1);
    }
    table[layout::kWheelSize + 1] = kCodeAgain;  // 37 or more
    return table;
}
}  // namespace detail

inline constexpr std::array<std::uint8_t, layout::kWheelSize + 2> kDrawCode = detail::draw_codes();
static_assert(kDrawCode[1] == kCodeSplit && kDrawCode[2] == kCodeLoses && kDrawCode[11] == kCodeStreet &&
              kDrawCode[6] == kCodeCorner && kDrawCode[38] == kCodeAgain);

inline std::uint8_t draw_code(long value) {
    const long clamped = std::min(std::max(value, -1L), static_cast<long>(layout::kWheelSize));
    return kDrawCode[static_cast<std::size_t>(clamped + 1)];
}

// The session step by step over doubles.
template <class Draw>
SessionEnd play_reference(const SessionInputs& in, Draw&& draw) {
    using money::round2;
    const double initial_balance = round2(in.initial_balance);
    const double max_loss = round2(in.max_loss);
    const double goal = round2(in.goal);
    const double base_unit = in.base_unit;
    double balance = round2(initial_balance);
    double last_balance = round2(initial_balance);
    int level = 1;
    bool can_i_double = false;
    double bet_amount = 0.0;

    while (balance < initial_balance + goal) {
        if (level == 1) {
            bet_amount = static_cast<double>(layout::kUnitsPerBet) * round2(base_unit);
            if (balance - bet_amount < initial_balance - max_loss) break;
            balance = round2(balance - round2(bet_amount));
        }
        if (level >= 2) {
            if (can_i_double) bet_amount = level_factor(layout::kUnitsPerBet, level) * round2(base_unit);
            if (balance - bet_amount < initial_balance - max_loss) break;
            balance = round2(balance - round2(bet_amount));
        }
        const int group = group_of(next_spin(draw));
        if (group != kLosing) {
            can_i_double = false;
            const double won = level_factor(kGroupReturnUnits[static_cast<std::size_t>(group)], level) * base_unit;
            balance = round2(balance + round2(won));
            if (balance >= last_balance) {
                last_balance = round2(balance);
                level = 1;
            }
        } else {
            level += 1;
            can_i_double = true;
        }
    }
    return {balance >= initial_balance + goal, balance};
}

// The per-level figures of one session, in whole cents.
struct LevelCents {
    std::int64_t fits_from;  // a stake is placed when balance cents >= fits_from
    std::int64_t stake;      // the stake, rounded to 2 decimals
    // The return, rounded to 2 decimals, by draw code: nothing for a losing
    // number or a draw to be made again, else per group.
    std::array<std::int64_t, 5> won;
};

class SessionPlan {
    static std::uint64_t mask(bool condition) { return std::uint64_t{0} - static_cast<std::uint64_t>(condition); }
    static std::int64_t select(std::uint64_t where, std::int64_t yes, std::int64_t no) {
        const auto y = static_cast<std::uint64_t>(yes);
        const auto n = static_cast<std::uint64_t>(no);
        return static_cast<std::int64_t>(n ^ ((n ^ y) & where));
    }

public:
    // Works the figures out; `planned()` is false when the inputs leave the
    // range in which cents are exact, and then `play` runs the reference.
    explicit SessionPlan(const SessionInputs& in);

    bool planned() const { return planned_; }
    const SessionInputs& inputs() const { return inputs_; }

    template <class Draw>
    SessionEnd play(Draw&& draw) const {
        if (!planned_) return play_reference(inputs_, draw);
        // One raw draw per pass and no branch that depends on it: the spin's
        // effect is selected arithmetically (a draw to be made again changes
        // nothing), and the only branch left is the rare end of the session.
        // Random spins therefore cost no mispredicted branches, and the calls
        // into the generator follow one another as in a plain loop.
        const LevelCents* levels = levels_.data();
        std::int64_t balance = start_;
        std::int64_t last_balance = start_;
        std::size_t level = 0;  // level - 1
        if (balance >= goal_line_) return {true, static_cast<double>(balance) / 100.0};
        if (balance < levels[0].fits_from) return {false, static_cast<double>(balance) / 100.0};
        balance -= levels[0].stake;
        for (;;) {
            const std::uint8_t code = draw_code(draw());
            const LevelCents& here = levels[level];
            const std::int64_t settled = balance + here.won[code];
            // Masks: all ones when the condition holds, else zero.
            const std::uint64_t spun = mask(code != kCodeAgain);
            const std::uint64_t back = mask(static_cast<unsigned>(code - kCodeSplit) < 3u) &  // a covered number
                                       mask(settled >= last_balance);
            last_balance = select(back, settled, last_balance);
            level = (level + static_cast<std::size_t>(code == kCodeLoses)) & ~back;
            const LevelCents& next = levels[level];
            const std::uint64_t ends = spun & (mask(settled >= goal_line_) | mask(settled < next.fits_from));
            if (ends != 0u) return {settled >= goal_line_, static_cast<double>(settled) / 100.0};
            balance = settled - static_cast<std::int64_t>(static_cast<std::uint64_t>(next.stake) & spun);
        }
    }

    // For checks: the number of levels at which a stake can be placed.
    std::size_t placeable_levels() const { return levels_.empty() ? 0 : levels_.size() - 1; }

private:
    SessionInputs inputs_;
    bool planned_ = false;
    std::int64_t start_ = 0;      // cents of the starting balance
    std::int64_t goal_line_ = 0;  // the goal is reached when balance cents >= goal_line_
    std::vector<LevelCents> levels_;  // levels 1.., then one entry that never fits
};

// One session with a plan made for it.
template <class Draw>
SessionEnd play_session(const SessionInputs& in, Draw&& draw) {
    return SessionPlan(in).play(draw);
}

}  // namespace brevanto::simulation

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
#include <optional>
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

constexpr std::uint8_t draw_code(long value) {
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

// The per-level figures of one session, in whole cents, as the planned
// engine reads them: one row of eight per level.
struct LevelRow {
    // What a spin at this level does to the balance before the stake, by draw
    // code: the return (rounded to 2 decimals) less the stake; nothing for a
    // draw to be made again, which is no spin.
    std::array<std::int64_t, 5> net;
    std::int64_t fits_from;  // a stake is placed when balance cents >= fits_from
    std::int64_t stake;      // the stake, rounded to 2 decimals
    std::int64_t unused;
};
static_assert(sizeof(LevelRow) == 8 * sizeof(std::int64_t), "a row is indexed as eight cents values");

// Sessions played one after the other, and how many reached the goal.
struct Tally {
    int played = 0;
    int reached = 0;
};

// The spin codes of 6-bit draws (as a source of blocks keeps them): 0..36 by
// group, 37..63 drawn again.
inline constexpr std::array<std::uint8_t, 64> kSixBitCode = [] {
    std::array<std::uint8_t, 64> table{};
    for (int six = 0; six < 64; ++six) table[static_cast<std::size_t>(six)] = draw_code(six);
    return table;
}();

class SessionPlan {
public:
    // Works the figures out; `planned()` is false when the inputs leave the
    // range in which cents are exact, and then the reference engine plays.
    explicit SessionPlan(const SessionInputs& in);

    bool planned() const { return planned_; }

    // Whether the session reaches its goal when it ends before the first
    // spin (the goal reached at the start, or no stake that fits); empty when
    // it spins.
    std::optional<bool> ends_before_spinning() const {
        if (!planned_) return std::nullopt;
        if (start_ >= goal_line_) return true;
        if (start_ < levels_.front().fits_from) return false;
        return std::nullopt;
    }

    // One session; `draw` gives raw draws, one per call.
    template <class Draw>
    SessionEnd play(Draw&& draw) const {
        if (!planned_) return play_reference(inputs_, draw);
        DrawCursor<Draw> cursor{draw};
        return play_planned(cursor);
    }

    // Up to `sessions` sessions one after the other, with spins from a source
    // of blocks (MersenneSpins, or a source over it): its spins not yet taken
    // are [begin(), end()), each 0..36, and the slot at end() can be read;
    // taken_up_to(p) records how far they were taken; refill(p) moves on to
    // the next block once all are taken; operator() gives one spin.  Stops
    // early, at the end of a session, when the source's check_due() holds.
    template <class Blocks>
    Tally play_sessions(int sessions, Blocks& blocks) const {
        Tally tally;
        if (!planned_) {
            while (tally.played < sessions) {
                tally.reached += play_reference(inputs_, blocks).reached ? 1 : 0;
                ++tally.played;
                if (blocks.check_due()) break;
            }
            return tally;
        }
        BlockCursor<Blocks> cursor{blocks, blocks.begin(), blocks.end()};
        while (tally.played < sessions) {
            tally.reached += play_planned(cursor).reached ? 1 : 0;
            ++tally.played;
            if (blocks.check_due()) break;
        }
        blocks.taken_up_to(cursor.next);
        return tally;
    }

private:
    // Draws one by one.
    template <class Draw>
    struct DrawCursor {
        static constexpr bool kLooksAhead = false;
        Draw& draw;
        std::uint8_t take() { return draw_code(draw()); }
    };

    // Spins from blocks, walked with a pointer of its own.
    template <class Blocks>
    struct BlockCursor {
        static constexpr bool kLooksAhead = true;
        Blocks& blocks;
        const std::uint8_t* next;
        const std::uint8_t* end;

        bool at_end() const { return next == end; }
        std::uint8_t take_looked_at() { return kSixBitCode[*next++]; }
        std::uint8_t take() {
            if (at_end()) refill();
            return kSixBitCode[*next++];
        }
        void refill() {
            blocks.refill(next);
            next = blocks.begin();
            end = blocks.end();
        }
    };

    // The session over the level table.  The balance is carried as it stands
    // before each stake; a spin adds its level's net change for the spin's
    // code.  There is no branch that depends on the spin: its effect is one
    // table entry, selected arithmetically, and the only branch left is the
    // rare end of the session.
    //
    // A draw to be made again changes nothing: its net change is 0, and a
    // balance that is not back at last_balance stays below it.  At level 1 the
    // balance is last_balance itself (the level is only entered there), so
    // "back" holds and changes nothing either.  A losing spin (the stake lost)
    // always stays below last_balance.
    template <class Cursor>
    SessionEnd play_planned(Cursor& spins) const {
        // Rows are read as one array of cents: row + code is a net change,
        // row + kFits the level's fits_from.
        const std::int64_t* table = levels_.front().net.data();
        std::int64_t balance = start_;
        std::int64_t last_balance = start_;
        std::size_t row = 0;  // (level - 1) * 8
        if (balance >= goal_line_) return {true, value_of(balance)};
        if (balance < table[kFits]) return {false, value_of(balance)};
        std::uint8_t code = spins.take();
        std::int64_t net = table[code];
        for (;;) {
            const std::int64_t settled = balance + net;
            // All ones when the balance is back at last_balance (masks, not
            // branches: which way it goes is as random as the spin).
            const std::uint64_t back = all_ones_if(settled >= last_balance);
            const std::size_t kept = row + (static_cast<std::size_t>(code == kCodeLoses) << kRowShift);
            row = kept & ~static_cast<std::size_t>(back);
            if ((settled >= goal_line_) | (settled < table[row + kFits])) {
                return {settled >= goal_line_, value_of(settled)};
            }
            last_balance = select(back, settled, last_balance);
            balance = settled;
            if constexpr (Cursor::kLooksAhead) {
                // The next spin's net change both at level 1 and at the level
                // kept, loaded before "back" decides between them: from one
                // spin to the next the chain is then a select and an
                // addition, not a table load.
                if (!spins.at_end()) {
                    code = spins.take_looked_at();
                    net = select(back, table[code], table[kept + code]);
                    continue;
                }
            }
            code = spins.take();
            net = table[row + code];
        }
    }

    static constexpr std::size_t kRowShift = 3;  // eight values a row
    static constexpr std::size_t kFits = 5;

    static std::uint64_t all_ones_if(bool condition) { return std::uint64_t{0} - static_cast<std::uint64_t>(condition); }
    static std::int64_t select(std::uint64_t where, std::int64_t yes, std::int64_t no) {
        const auto y = static_cast<std::uint64_t>(yes);
        const auto n = static_cast<std::uint64_t>(no);
        return static_cast<std::int64_t>(n ^ ((n ^ y) & where));
    }

    // The double that round2 gives for n cents (|n| < 2**53: n is exact and
    // the division is correctly rounded).
    static double value_of(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

    SessionInputs inputs_;
    bool planned_ = false;
    std::int64_t start_ = 0;      // cents of the starting balance
    std::int64_t goal_line_ = 0;  // the goal is reached when balance cents >= goal_line_
    std::vector<LevelRow> levels_;  // levels 1.., then one that never fits
};

// One session with a plan made for it.
template <class Draw>
SessionEnd play_session(const SessionInputs& in, Draw&& draw) {
    return SessionPlan(in).play(draw);
}

}  // namespace brevanto::simulation

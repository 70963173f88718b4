// One simulated session of the table-cover strategy: the aggressive
// progression played with random spins, as pure C++.
//
// Two engines play the same session:
//
// - `play_reference` is the session step by step over doubles by the live
//   session's own rules (progressions.hpp): every amount a double, every rounding
//   `money::round2`, the stakes and returns recomputed from the level on every
//   spin.  It is the definition of the behaviour and the engine for inputs
//   beyond the range of cents.
//
// - `SessionPlan` is the same session over its LevelPlan (level_plan.hpp):
//   the balance carried as whole cents and every level's figures worked out
//   once, bit-identical within the plan's range.
//
// Neither engine knows where the spins come from: `Draw` is any callable that
// returns the next raw draw as a long, read as random.randrange(37) reads
// getrandbits(6): 37 or more is drawn again, 0..36 is the number, and a
// negative value (only a substituted generator gives one) covers nothing.
// Whatever it throws passes through unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/rules/layout.hpp"
#include "core/rules/level_plan.hpp"
#include "core/rules/money.hpp"
#include "core/rules/progressions.hpp"
#include "core/rules/session_rules.hpp"
#include "core/rules/spin_codes.hpp"

namespace brevanto::core {

// How a session ended: whether it reached initial_balance + goal, and the
// final balance (for checks of the engines against each other).
struct SessionEnd {
    bool reached;
    double balance;
};

static_assert(static_cast<int>(layout::PositionKind::Split) == 0 &&
                  static_cast<int>(layout::PositionKind::Street) == 1 &&
                  static_cast<int>(layout::PositionKind::Corner) == 2,
              "groups index kGroupReturnUnits");
static_assert(kGroupReturnUnits[static_cast<std::size_t>(layout::PositionKind::Split)] == layout::return_units(2));

// The next spin from raw draws, drawing again while 37 or more.
template <class Draw>
int next_spin(Draw& draw) {
    for (;;) {
        const long value = draw();
        if (value < layout::kWheelSize) return value < 0 ? -1 : static_cast<int>(value);
    }
}

// What a raw draw means to the planned engine: its code (spin_codes.hpp),
// indexed by the draw clamped to [-1, 37], plus one.
inline constexpr std::array<std::uint8_t, layout::kWheelSize + 2> kDrawCode = [] {
    std::array<std::uint8_t, layout::kWheelSize + 2> table{};
    table[0] = kCodeLoses;                                                            // negative
    for (int n = 0; n <= layout::kWheelSize; ++n) table[n + 1] = kCodeOfSix.code[n];  // 37: drawn again
    return table;
}();

constexpr std::uint8_t draw_code(long value) {
    const long clamped = std::min(std::max(value, -1L), static_cast<long>(layout::kWheelSize));
    return kDrawCode[static_cast<std::size_t>(clamped + 1)];
}

// The session step by step, by the live session's rules: no split limit (the
// simulated table has none), and a spin in place of the host's result.
template <class Draw>
SessionEnd play_reference(const SessionInputs& in, Draw&& draw) {
    Progress p = Progress::starting(in, std::numeric_limits<double>::infinity());
    while (p.plays_on()) {
        size_aggressive(p, GridLift());
        if (p.breaks_loss_limit(p.bet())) break;
        deduct_stake(p);
        const int number = next_spin(draw);
        settle_aggressive(p, layout::covers(number) ? number : -1);
    }
    return {p.goal_reached(), p.balance};
}

// The per-level figures of one session, in whole cents, as the planned
// engine reads them: one row of eight per level (padded, so that a row is
// found by a shift).
struct LevelRow {
    // What a spin at this level does to the balance before the stake, by draw
    // code: the return (rounded to 2 decimals) less the stake; nothing for a
    // draw to be made again, which is no spin.
    std::array<std::int64_t, 5> net;
    std::int64_t fits_from;  // a stake is placed when balance cents >= fits_from
    std::array<std::int64_t, 2> padding;
};
static_assert(sizeof(LevelRow) == 8 * sizeof(std::int64_t), "a row is indexed as eight cents values");

// Sessions played one after the other, and how many reached the goal.
struct Tally {
    int played = 0;
    int reached = 0;
};

class SessionPlan {
public:
    // Works the figures out; `planned()` is false when the inputs leave the
    // range in which cents are exact, and then the reference engine plays.
    explicit SessionPlan(const SessionInputs& in);

    bool planned() const { return planned_; }

    // Whether the session reaches its goal when it ends before the first
    // spin (the goal reached at the start, or no stake that fits); empty when
    // it spins.
    std::optional<bool> ends_before_spinning() const { return ends_before_spinning_; }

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
        std::uint8_t take_looked_at() { return kCodeOfSix.code[*next++]; }
        std::uint8_t take() {
            if (at_end()) refill();
            return kCodeOfSix.code[*next++];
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

    static std::uint64_t all_ones_if(bool condition) {
        return std::uint64_t{0} - static_cast<std::uint64_t>(condition);
    }
    static std::int64_t select(std::uint64_t where, std::int64_t yes, std::int64_t no) {
        const auto y = static_cast<std::uint64_t>(yes);
        const auto n = static_cast<std::uint64_t>(no);
        return static_cast<std::int64_t>(n ^ ((n ^ y) & where));
    }

    SessionInputs inputs_;
    std::optional<bool> ends_before_spinning_;
    bool planned_ = false;
    std::int64_t start_ = 0;        // cents of the starting balance
    std::int64_t goal_line_ = 0;    // the goal is reached when balance cents >= goal_line_
    std::vector<LevelRow> levels_;  // levels 1.., then one that never fits
};

}  // namespace brevanto::core

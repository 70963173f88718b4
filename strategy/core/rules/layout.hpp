// The table-cover bet: one fixed layout of 20 units on 27 of the 37 numbers.
// Placement reads the positions in order; settlement (live and simulated)
// reads the return of the position that a number falls on; the stop tests
// and the conservative sizing read the share of a bet that lies on a position.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/rules/money.hpp"

namespace brevanto::core::layout {

enum class PositionKind : std::uint8_t { Split, Street, Corner };
inline constexpr std::size_t kKinds = 3;

// What every position of a kind stakes and returns, in units of the bet's
// unit: the table pays a split 17 to 1, a street 11 to 1, a corner 8 to 1,
// stake included.
struct KindFigures {
    int units;         // units staked on the position
    int return_units;  // units returned on a hit, stake included
};
inline constexpr std::array<KindFigures, kKinds> kKindFigures{{{2, 36}, {2, 24}, {3, 27}}};

constexpr const KindFigures& figures_of(PositionKind kind) { return kKindFigures[static_cast<std::size_t>(kind)]; }

// A position as the host's table names it: the split by its two numbers,
// street n by n (it covers 3n - 2, 3n - 1 and 3n), a corner by its lowest
// number c (it covers c, c + 1, c + 3 and c + 4).
struct Position {
    PositionKind kind;
    int first;
    int second;  // the split's second number; 0 otherwise
};

// In the order in which a placement puts them on the table.
inline constexpr std::array<Position, 8> kPositions{{
    {PositionKind::Split, 0, 2},
    {PositionKind::Street, 4, 0},
    {PositionKind::Street, 7, 0},
    {PositionKind::Street, 10, 0},
    {PositionKind::Corner, 5, 0},
    {PositionKind::Corner, 13, 0},
    {PositionKind::Corner, 23, 0},
    {PositionKind::Corner, 31, 0},
}};

inline constexpr int kWheelSize = 37;
inline constexpr int kNoPosition = -1;

// The numbers a position covers; -1 fills the unused slots.
constexpr std::array<int, 4> numbers_of(const Position& position) {
    switch (position.kind) {
        case PositionKind::Split:
            return {position.first, position.second, -1, -1};
        case PositionKind::Street:
            return {3 * position.first - 2, 3 * position.first - 1, 3 * position.first, -1};
        case PositionKind::Corner:
            break;
    }
    return {position.first, position.first + 1, position.first + 3, position.first + 4};
}

namespace detail {
constexpr std::array<int, kWheelSize> position_by_number() {
    std::array<int, kWheelSize> table{};
    for (auto& entry : table) entry = kNoPosition;
    for (int p = 0; p < static_cast<int>(kPositions.size()); ++p) {
        for (const int number : numbers_of(kPositions[static_cast<std::size_t>(p)])) {
            if (number >= 0) table[static_cast<std::size_t>(number)] = p;
        }
    }
    return table;
}
}  // namespace detail

// Index into kPositions of the position covering each wheel number, or kNoPosition.
inline constexpr std::array<int, kWheelSize> kPositionOfNumber = detail::position_by_number();

constexpr bool covers(int number) {
    return number >= 0 && number < kWheelSize && kPositionOfNumber[static_cast<std::size_t>(number)] != kNoPosition;
}

// The kind of position a covered number falls on.
constexpr PositionKind kind_of(int number) {
    return kPositions[static_cast<std::size_t>(kPositionOfNumber[static_cast<std::size_t>(number)])].kind;
}

// Units returned (stake included) when `number` comes up; 0 for a losing number.
constexpr int return_units(int number) { return covers(number) ? figures_of(kind_of(number)).return_units : 0; }

// Return per unit of stake on a position of the kind, stake included (18, 12 or 9).
constexpr int payout_per_stake(PositionKind kind) { return figures_of(kind).return_units / figures_of(kind).units; }

inline constexpr int kUnitsPerBet = [] {
    int total = 0;
    for (const Position& position : kPositions) total += figures_of(position.kind).units;
    return total;
}();

// The share of a whole bet that lies on one position of the kind: 0.1 on
// the split and on each street, 0.15 on each corner (the double nearest to
// that share, as the literal would be).
constexpr double share_of_bet(PositionKind kind) {
    return static_cast<double>(figures_of(kind).units) / static_cast<double>(kUnitsPerBet);
}

// What a street hit gains on a bet, in units, over its 20-unit stake.
inline constexpr int kStreetGainUnits = figures_of(PositionKind::Street).return_units - kUnitsPerBet;

// The covered numbers in ascending order, as the session lists them.
inline constexpr std::size_t kCoveredCount = [] {
    std::size_t count = 0;
    for (int number = 0; number < kWheelSize; ++number) count += covers(number) ? 1 : 0;
    return count;
}();
inline constexpr std::array<int, kCoveredCount> kWinningNumbers = [] {
    std::array<int, kCoveredCount> numbers{};
    std::size_t at = 0;
    for (int number = 0; number < kWheelSize; ++number) {
        if (covers(number)) numbers[at++] = number;
    }
    return numbers;
}();

// Positions 0..3 carry 2 units, 4..7 carry 3: one chip combination each.
inline constexpr std::size_t kFirstCornerPosition = 4;
inline constexpr int kSplitUnits = figures_of(PositionKind::Split).units;
inline constexpr int kCornerUnits = figures_of(PositionKind::Corner).units;

// Every stake is a whole number of units of the base unit rounded to cents.  A
// unit whose value rounded to 2 decimals is not positive (0, negative, below
// 0.005, NaN) stakes nothing or a negative amount: such a session never ends
// or runs backwards, so every entry point refuses it before it starts.
inline bool base_unit_refused(double base_unit) { return !(money::round2(base_unit) > 0.0); }

// units * 2**(level - 1) as a double: the stake or return of a doubled bet in
// units of the base unit, as Python's int-times-float converts the whole-number
// factor.  Exact; where that int no longer fits a double it throws
// std::overflow_error, which the module raises as Python's OverflowError.
inline double level_factor(int units, long long level) {
    if (level - 1 > 2048) throw std::overflow_error("int too large to convert to float");
    const double factor = std::ldexp(static_cast<double>(units), static_cast<int>(level - 1));
    if (std::isinf(factor)) throw std::overflow_error("int too large to convert to float");
    return factor;
}

// The figures the rules are written for: 20 units on 27 numbers, two
// amounts (2 and 3 units) for the chip combinations, and no number on two
// positions.
constexpr bool no_number_on_two_positions() {
    std::array<int, kWheelSize> seen{};
    for (const Position& position : kPositions) {
        for (const int number : numbers_of(position)) {
            if (number >= 0 && ++seen[static_cast<std::size_t>(number)] > 1) return false;
        }
    }
    return true;
}
constexpr bool corners_come_last() {
    for (std::size_t p = 0; p < kPositions.size(); ++p) {
        const bool corner = kPositions[p].kind == PositionKind::Corner;
        if (corner != (p >= kFirstCornerPosition)) return false;
        if (!corner && figures_of(kPositions[p].kind).units != kSplitUnits) return false;
    }
    return true;
}
static_assert(no_number_on_two_positions(), "every number lies on one position at most");
static_assert(corners_come_last(), "the split and streets carry one amount, the corners another, after them");
static_assert(kUnitsPerBet == 20, "the layout stakes 20 units");
static_assert(kCoveredCount == 27 && kWinningNumbers.front() == 0 && kWinningNumbers.back() == 35);
static_assert(kPositionOfNumber[17] == 5, "17 lies on corner 13");
static_assert(return_units(0) == 36 && return_units(20) == 24 && return_units(35) == 27);
static_assert(!covers(7) && !covers(36) && !covers(1) && !covers(-1));
static_assert(kStreetGainUnits == 4, "a street hit gains 4 units");

}  // namespace brevanto::core::layout

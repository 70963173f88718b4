// The table-cover bet: one fixed layout of 20 units on 27 of the 37 numbers.
// Placement reads the positions in order; settlement (live and simulated)
// reads the return of the position that a number falls on.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "money.hpp"

namespace brevanto::core::layout {

enum class PositionKind : std::uint8_t { Split, Street, Corner };

struct Position {
    PositionKind kind;
    int units;         // units staked on the position
    int return_units;  // units returned on a hit, stake included
    std::array<int, 4> numbers;
    int number_count;
};

// In the order in which a placement puts them on the table.
inline constexpr std::array<Position, 8> kPositions{{
    {PositionKind::Split, 2, 36, {0, 2, -1, -1}, 2},
    {PositionKind::Street, 2, 24, {10, 11, 12, -1}, 3},
    {PositionKind::Street, 2, 24, {19, 20, 21, -1}, 3},
    {PositionKind::Street, 2, 24, {28, 29, 30, -1}, 3},
    {PositionKind::Corner, 3, 27, {5, 6, 8, 9}, 4},
    {PositionKind::Corner, 3, 27, {13, 14, 16, 17}, 4},
    {PositionKind::Corner, 3, 27, {23, 24, 26, 27}, 4},
    {PositionKind::Corner, 3, 27, {31, 32, 34, 35}, 4},
}};

inline constexpr int kUnitsPerBet = 20;

// Every stake is a whole number of units of the base unit rounded to cents.  A
// unit whose value rounded to 2 decimals is not positive (0, negative, below
// 0.005, NaN) stakes nothing or a negative amount: such a session never ends
// or runs backwards, so every entry point refuses it before it starts.
inline bool base_unit_refused(double base_unit) { return !(money::round2(base_unit) > 0.0); }
// Positions 0..3 carry 2 units, 4..7 carry 3: one chip combination each.
inline constexpr int kFirstCornerPosition = 4;
inline constexpr int kSplitUnits = 2;
inline constexpr int kCornerUnits = 3;

// The 27 covered numbers in the session's order.
inline constexpr std::array<int, 27> kWinningNumbers{0,  2,  5,  6,  8,  9,  10, 11, 12, 13, 14, 16, 17, 19,
                                                     20, 21, 23, 24, 26, 27, 28, 29, 30, 31, 32, 34, 35};

inline constexpr int kWheelSize = 37;
inline constexpr int kNoPosition = -1;

namespace detail {
constexpr std::array<int, kWheelSize> position_by_number() {
    std::array<int, kWheelSize> table{};
    for (auto& entry : table) entry = kNoPosition;
    for (int p = 0; p < static_cast<int>(kPositions.size()); ++p) {
        for (int i = 0; i < kPositions[p].number_count; ++i) table[kPositions[p].numbers[i]] = p;
    }
    return table;
}
}  // namespace detail

// Index into kPositions of the position covering each wheel number, or kNoPosition.
inline constexpr std::array<int, kWheelSize> kPositionOfNumber = detail::position_by_number();

// Units returned (stake included) when `number` comes up; 0 for a losing number.
constexpr int return_units(int number) {
    if (number < 0 || number >= kWheelSize) return 0;
    const int p = kPositionOfNumber[number];
    return p == kNoPosition ? 0 : kPositions[p].return_units;
}

constexpr bool covers(int number) { return return_units(number) != 0; }

constexpr PositionKind kind_of(int number) { return kPositions[kPositionOfNumber[number]].kind; }

// Return per unit of stake on the position, stake included (18, 12 or 9).
constexpr int payout_per_stake(PositionKind kind) {
    return kind == PositionKind::Split ? 18 : kind == PositionKind::Street ? 12 : 9;
}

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

static_assert(kPositionOfNumber[17] == 5, "17 lies on corner 13");
static_assert(return_units(0) == 36 && return_units(20) == 24 && return_units(35) == 27);
static_assert(!covers(7) && !covers(36) && !covers(1));

constexpr int total_units() {
    int total = 0;
    for (const auto& p : kPositions) total += p.units;
    return total;
}
static_assert(total_units() == kUnitsPerBet, "the layout stakes 20 units");

constexpr int covered_count() {
    int n = 0;
    for (int i = 0; i < kWheelSize; ++i) n += covers(i) ? 1 : 0;
    return n;
}
static_assert(covered_count() == 27, "the layout covers 27 numbers");

}  // namespace brevanto::core::layout

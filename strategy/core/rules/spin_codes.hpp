// What a drawn number does to the table-cover bet, as one small code, and the
// draw itself: random.randrange(37) takes getrandbits(6) and draws again on
// 37 or more.  The planned engine, the lanes and every SIMD build read the
// same table of codes.
#pragma once

#include <array>
#include <cstdint>

#include "core/rules/layout.hpp"

namespace brevanto::core {

// The bits of one raw draw: the fewest that hold every number of the wheel,
// as randrange asks getrandbits for them.
inline constexpr int kSpinBits = 6;
static_assert((1 << kSpinBits) >= layout::kWheelSize && (1 << (kSpinBits - 1)) < layout::kWheelSize,
              "randrange(37) draws the bit length of 37");

// The return group of each wheel number (layout::PositionKind: 0 split, 1
// street, 2 corner), or -1 for a losing number.
inline constexpr std::array<std::int8_t, layout::kWheelSize> kGroupOfNumber = [] {
    std::array<std::int8_t, layout::kWheelSize> table{};
    for (int n = 0; n < layout::kWheelSize; ++n) {
        const int p = layout::kPositionOfNumber[n];
        table[n] = p == layout::kNoPosition ? std::int8_t{-1} : static_cast<std::int8_t>(layout::kPositions[p].kind);
    }
    return table;
}();

// A draw's code: a losing number, a number of each return group (1 + its
// group), or a draw to be made again.
enum DrawCode : std::uint8_t { kCodeLoses = 0, kCodeSplit = 1, kCodeStreet = 2, kCodeCorner = 3, kCodeAgain = 4 };

// The code of each draw of kSpinBits bits.  A plain array, so that a SIMD
// build loads it whole and shares no compiled code with another.
struct SixCodes {
    std::uint8_t code[1 << kSpinBits];
};
constexpr SixCodes six_codes() {
    SixCodes table{};
    for (int six = 0; six < (1 << kSpinBits); ++six) {
        table.code[six] = six < layout::kWheelSize
                              ? static_cast<std::uint8_t>(kGroupOfNumber[static_cast<std::size_t>(six)] + 1)
                              : std::uint8_t{kCodeAgain};
    }
    return table;
}
inline constexpr SixCodes kCodeOfSix = six_codes();
static_assert(kCodeOfSix.code[0] == kCodeSplit && kCodeOfSix.code[1] == kCodeLoses &&
              kCodeOfSix.code[10] == kCodeStreet && kCodeOfSix.code[5] == kCodeCorner &&
              kCodeOfSix.code[layout::kWheelSize] == kCodeAgain);

}  // namespace brevanto::core

// What the session lanes read and write, as plain arrays (see lanes.hpp for
// the idea).  Shared by the portable code and the SIMD translation units.
#pragma once

#include <cstdint>

#include "core/rules/layout.hpp"

namespace brevanto::core::lanes {

inline constexpr int kLanes = 64;
inline constexpr int kCodes = 4;  // what a spin does: loses, split, street, corner
inline constexpr int kMaxRows = 16;
inline constexpr int kStepsPerWord = 32;

// The code of each 6-bit draw below 37: 0 for a losing number, else 1 + its
// return group (split, streets, corners), as the planned engine codes them.
struct SixCodes {
    std::uint8_t code[64];
};
constexpr SixCodes six_codes() {
    SixCodes table{};
    for (int six = 0; six < layout::kWheelSize; ++six) {
        const int position = layout::kPositionOfNumber[static_cast<std::size_t>(six)];
        if (position != layout::kNoPosition) {
            table.code[six] = static_cast<std::uint8_t>(
                1 + static_cast<int>(layout::kPositions[static_cast<std::size_t>(position)].kind));
        }
    }
    return table;
}
inline constexpr SixCodes kCodeOfSix = six_codes();

// A session's levels as the lanes play them, in cents above the lowest
// balance a session can hold (so that every balance fits 32 bits): one row
// per level, then one whose stake never fits.
struct LaneTable {
    std::int32_t net[kMaxRows * kCodes];  // by row * kCodes + code: the return less the stake
    std::int32_t fits[kMaxRows];          // the row's stake is placed from this balance on
    std::int32_t start;                   // the starting balance
    std::int32_t goal;                    // the goal is reached from this balance on
    std::int32_t rows;
};

// One chunk of spin codes played in lanes: lane j starts a session at spin
// j * segment of the chunk and plays `steps` spins (a multiple of
// kStepsPerWord, more than `segment`), so that each lane's spins overlap the
// next lane's first ones.
struct LaneChunk {
    const LaneTable* table;
    const std::uint8_t* codes;  // (kLanes - 1) * segment + steps of them
    std::int32_t segment;
    std::int32_t steps;
};

// What the lanes of a chunk leave behind: for every lane and every word of 32
// of its steps, which steps ended a session and which of those reached the
// goal (bit k of word w: step 32 w + k), and each lane's session after its
// last step.
struct LaneRecord {
    std::uint32_t* ends;     // [word * kLanes + lane]
    std::uint32_t* reached;  // the same layout
    std::int32_t balance[kLanes];
    std::int32_t last_balance[kLanes];
    std::int32_t row[kLanes];  // the row times kCodes
};

// The sessions of the one true chain through a chunk: from its first spin (a
// session's first spin) on, at most `wanted` of them.
struct ChainThrough {
    std::int32_t sessions;
    std::int32_t reached;
    std::int32_t end;  // spins of the chunk up to the end of the last of them
};

}  // namespace brevanto::core::lanes

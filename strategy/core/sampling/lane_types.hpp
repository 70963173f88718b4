// What the session lanes read and write, as plain arrays (see lanes.hpp for
// the idea).  Shared by the portable code and the SIMD translation units.
#pragma once

#include <cstdint>

#include "core/rules/spin_codes.hpp"

namespace brevanto::core::lanes {

inline constexpr int kLanes = 64;
inline constexpr int kCodes = kCodeAgain;  // what a spin does: loses, split, street, corner (spin_codes.hpp)
inline constexpr int kMaxRows = 16;
inline constexpr int kStepsPerWord = 32;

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

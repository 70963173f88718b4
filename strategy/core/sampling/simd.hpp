// The generator, the spin gathering and the session lanes, built three times:
// for SSE2 (every x86-64, and the portable fallback elsewhere), for AVX2 and
// for AVX-512, each in a translation unit of its own compiled for that
// instruction set (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp).  One of
// them is chosen once, at load, from what the processor and the operating
// system support, and every call goes through its table of functions.
//
// The functions take and give plain arrays only (lane_types.hpp): nothing
// compiled for one instruction set is shared with another, so that a copy
// built for AVX-512 can never be the one a processor without it runs.
#pragma once

#include <cstdint>

#include "core/sampling/lane_types.hpp"

namespace brevanto::core::simd {

enum class Level : std::uint8_t { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// "sse2", "avx2" or "avx512".
const char* name(Level level);

// The functions of one build.
struct Kernels {
    Level level;
    // Whether the lanes beat the serial chain in this build.  Not in the
    // portable one: without vector table lookups its 64 lanes cost a little
    // more than one chain, so there the serial chain plays.
    bool lanes_pay;

    // The 624 words of a block twisted in place, as the interpreter twists them.
    void (*twist)(std::uint32_t* words);

    // The spin codes (kCodeOfSix) of the outputs from..623 of a twisted
    // block that are spins (getrandbits(6) below 37), in order, into `codes`;
    // returns how many.  May write up to kCodesSlack bytes past them.
    int (*block_codes)(const std::uint32_t* words, int from, std::uint8_t* codes);

    // The sum of getrandbits(6) over the outputs from..to-1 of a block: the
    // generator's own work and nothing else (the benchmark's floor).
    std::uint64_t (*sum_of_sixes)(const std::uint32_t* words, int from, int to);

    // Plays the lanes of a chunk (lane_types.hpp).
    void (*play_lanes)(const lanes::LaneChunk& chunk, lanes::LaneRecord& record);

    // The one true chain of sessions through a chunk's lanes.
    lanes::ChainThrough (*follow_chain)(const lanes::LaneChunk& chunk, const lanes::LaneRecord& record,
                                        std::int32_t wanted);
};

// Bytes that block_codes may write past the codes it gives.
inline constexpr int kCodesSlack = 64;

// The best level the processor and the operating system support.
Level best_supported();

// Chooses the level in force, once: `requested` ("sse2", "avx2", "avx512",
// or null) caps it; a level the machine lacks, and a word that names none,
// leave the best supported one.  Returns the level in force.  Until it is
// called, the best supported level is in force.
Level choose(const char* requested);

// The functions of the level in force, and those of a given level (which the
// caller must have checked the machine supports).
const Kernels& kernels();
const Kernels& kernels_of(Level level);

}  // namespace brevanto::core::simd

// The generator, the spin gathering and the session lanes, built three times:
// for SSE2 (every x86-64, and the portable fallback elsewhere), for AVX2 and
// for AVX-512, each in a translation unit of its own compiled for that
// instruction set (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp).  Each
// build names the processor features it needs as a mask; the first build,
// best first, whose features the processor and the operating system have is
// chosen once, at load, and every call goes through its table of functions.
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

// The features a build may need, one bit each: what cpuid says the
// processor has, and the vector registers the operating system saves
// (XGETBV).  SSE2 is every x86-64's, and no feature at all elsewhere.
namespace feature {
enum : std::uint32_t {
    kAvx = 1u << 0,
    kPopcnt = 1u << 1,
    kLzcnt = 1u << 2,
    kAvx2 = 1u << 3,
    kBmi1 = 1u << 4,
    kBmi2 = 1u << 5,
    kAvx512F = 1u << 6,
    kAvx512Bw = 1u << 7,
    kAvx512Vl = 1u << 8,
    kAvx512Vbmi = 1u << 9,
    kAvx512Vbmi2 = 1u << 10,
    kYmmSaved = 1u << 11,  // XMM and YMM
    kZmmSaved = 1u << 12,  // the mask registers and ZMM too
};
}  // namespace feature

// What each build needs: what its translation unit is compiled for
// (brevanto_simd_flags in cmake/BrevantoCompileOptions.cmake).
inline constexpr std::uint32_t kSse2Needs = 0;
inline constexpr std::uint32_t kAvx2Needs = feature::kAvx | feature::kPopcnt | feature::kLzcnt | feature::kAvx2 |
                                            feature::kBmi1 | feature::kBmi2 | feature::kYmmSaved;
inline constexpr std::uint32_t kAvx512Needs = kAvx2Needs | feature::kAvx512F | feature::kAvx512Bw | feature::kAvx512Vl |
                                              feature::kAvx512Vbmi | feature::kAvx512Vbmi2 | feature::kZmmSaved;

// The functions of one build.
struct Kernels {
    Level level;
    std::uint32_t needs;  // feature bits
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

// The level chosen for a machine with `features` (feature bits): the first
// build, best first, whose needs they meet, capped by `requested` as
// choose() caps it.
Level first_match(std::uint32_t features, const char* requested);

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

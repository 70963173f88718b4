// Many sessions played at once: the spins of a whole chunk of the drawn
// stream, and sessions started at evenly spaced places in it, one to a lane.
//
// Within one session the chain is serial: which table entry a spin adds
// depends on the level the spin before left.  Across sessions it is not: a
// session started anywhere in the stream, played through the same spins as
// the true chain, soon ends at a session boundary of the true chain (as in a
// Kruskal count), and from there on plays the very same sessions.  So lane j
// starts a session at spin j * segment of the chunk and plays on a little
// past where lane j + 1 starts; an exact pass then follows the true chain
// from lane 0 (which starts where the chain does) and goes over to the next
// lane at the first boundary the two share, and so on (lane_program.hpp).
// For (0.1, 100, 10, 50) two lanes meet some 50 spins after the later one's
// start on average (290 at most over 1,327 pairs of starts); where a pair has
// not met by the end of the overlap, the chain is played on one spin at a
// time until it meets a lane.
//
// The result is the serial chain's, exactly: the same sessions, the same
// successes, and the generator left just past the last spin of the last
// session counted.  Only whole sessions are counted; the spins after the last
// one are drawn again by whatever plays next.
#pragma once

#include <cstdint>
#include <optional>

#include "core/rules/level_plan.hpp"
#include "core/sampling/lane_types.hpp"
#include "core/sampling/mersenne_twister.hpp"

namespace brevanto::core::lanes {

struct DrawnChunk;

// The session's levels as the lanes play them; empty when they do not fit:
// a session beyond the cents range, more than kMaxRows - 1 levels, or
// balances that span more than 32 bits of cents.
std::optional<LaneTable> lane_table(const SessionInputs& in);

class LaneSessions {
public:
    explicit LaneSessions(const LaneTable& table) : table_(table) {}

    // Whether lanes pay for `wanted` sessions of about `per_session` spins:
    // a chunk (of at most some 500,000 spins) in which every lane plays
    // twice as far as its overlap with the next, and a build whose lanes
    // beat the serial chain.
    static bool pays(int wanted, double per_session);

    struct Run {
        int sessions = 0;
        int reached = 0;
        std::int64_t spins = 0;  // the spins those sessions took
    };

    // Plays at most `wanted` whole sessions over one chunk of spins drawn
    // from the generator's words and index, the first session starting at
    // the next spin; the chunk is sized from `per_session`, the spins a
    // session took so far over `measured` sessions.  The words and index are
    // left just past the last spin of the last session counted (unchanged
    // when none ended in the chunk).
    Run play(MersenneTwister::Words& words, int& index, int wanted, double per_session, int measured) const;

    // The same with the lanes' layout given: `segment` spins between two
    // lanes' starts and `steps` spins a lane (a multiple of kStepsPerWord,
    // more than `segment`), over exactly the spins they cover.  For the
    // checks, which try layouts where lanes meet late or not at all.
    Run play_laid_out(MersenneTwister::Words& words, int& index, int wanted, int segment, int steps) const;

private:
    Run follow(DrawnChunk& chunk, MersenneTwister::Words& words, int& index, int wanted, int segment, int steps) const;

    LaneTable table_;
};

}  // namespace brevanto::core::lanes

// The chunk of spins, its lanes and the generator state after them (lanes.hpp).
#include "core/sampling/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/sampling/simd.hpp"

namespace brevanto::core::lanes {

using Words = MersenneTwister::Words;

namespace {

constexpr int kWords = MersenneTwister::kWords;

// Spins per chunk at most: some 1 ms of lanes, a few hundred KB of codes.
constexpr int kMostSpins = 1 << 19;
// Every 16th block's words are kept, to find the state at any spin.
constexpr int kBlocksPerSnapshot = 16;

}  // namespace

// A chunk of spin codes drawn from the generator, with what it takes to say
// where the generator stands after any of them.  The buffers stay with the
// thread from call to call (a few hundred KB, written anew each time).
struct DrawnChunk {
    std::vector<std::uint8_t> codes;
    std::vector<int> first_code;  // of each block: the codes before it
    std::vector<Words> snapshots;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint32_t> reached;
    Words start_words{};
    int start_index = 0;
    int count = 0;

    // Block 0 is `words` from `index` on; each block after it the one before, twisted.
    void draw(const Words& words, int index, int spins) {
        const simd::Kernels& kernels = simd::kernels();
        start_words = words;
        start_index = index;
        first_code.clear();
        count = 0;
        Words current = words;
        int from = index;
        for (int block = 0; count < spins; ++block) {
            if (block > 0) {
                kernels.twist(current.data());
                from = 0;
            }
            if (block % kBlocksPerSnapshot == 0) {
                const auto snapshot = static_cast<std::size_t>(block / kBlocksPerSnapshot);
                if (snapshots.size() <= snapshot) snapshots.resize(snapshot + 1);
                snapshots[snapshot] = current;
            }
            const std::size_t room = static_cast<std::size_t>(count + kWords + simd::kCodesSlack);
            if (codes.size() < room) codes.resize(std::max(room, 2 * codes.size()));
            first_code.push_back(count);
            count += kernels.block_codes(current.data(), from, codes.data() + count);
        }
        first_code.push_back(count);
    }

    // The generator after the first `spins` spins of the chunk: the words of
    // the block of the last of them, and the index just past it.
    void state_after(int spins, Words& words, int& index) const {
        if (spins == 0) {
            words = start_words;
            index = start_index;
            return;
        }
        const auto block = static_cast<int>(std::lower_bound(first_code.begin() + 1, first_code.end(), spins) -
                                            first_code.begin() - 1);
        words = snapshots[static_cast<std::size_t>(block / kBlocksPerSnapshot)];
        for (int twists = block % kBlocksPerSnapshot; twists > 0; --twists)
            MersenneTwister::Arithmetic::twist(words.data());
        int left = spins - first_code[static_cast<std::size_t>(block)];
        for (int i = block == 0 ? start_index : 0;; ++i) {
            if (static_cast<int>(MersenneTwister::six_of(words[static_cast<std::size_t>(i)])) < layout::kWheelSize &&
                --left == 0) {
                index = i + 1;
                return;
            }
        }
    }
};

namespace {

thread_local DrawnChunk t_chunk;

int round_up_to_word(int steps) { return (steps + kStepsPerWord - 1) / kStepsPerWord * kStepsPerWord; }

// The overlap of two lanes: a few sessions' spins, as the lag of their meeting grows with the session.
int overlap_for(double per_session) {
    return round_up_to_word(static_cast<int>(std::clamp(4.0 * per_session, 64.0, 8192.0)));
}

}  // namespace

std::optional<LaneTable> lane_table(const SessionInputs& in) {
    const LevelPlan plan(in);
    if (!plan.in_cents() || plan.ends_before_spinning() || plan.levels().empty()) return std::nullopt;
    const std::vector<LevelPlan::Level>& levels = plan.levels();
    if (static_cast<int>(levels.size()) + 1 > kMaxRows) return std::nullopt;
    // Every balance lies between the lowest a placed stake can leave and the
    // highest a win can bring from just below the goal.
    std::int64_t lowest = plan.start();
    std::int64_t highest = std::max(plan.start(), plan.goal_line());
    for (const LevelPlan::Level& level : levels) {
        lowest = std::min(lowest, level.fits_from - level.stake);
        for (const std::int64_t won : level.won) highest = std::max(highest, plan.goal_line() - 1 + won - level.stake);
    }
    if (highest - lowest >= std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto relative = [&](std::int64_t cents) { return static_cast<std::int32_t>(cents - lowest); };
    LaneTable table{};
    table.rows = static_cast<std::int32_t>(levels.size()) + 1;
    for (std::size_t row = 0; row < levels.size(); ++row) {
        const LevelPlan::Level& level = levels[row];
        table.net[row * kCodes + kCodeLoses] = static_cast<std::int32_t>(-level.stake);
        for (std::size_t group = 0; group < kGroups; ++group) {
            table.net[row * kCodes + 1 + group] = static_cast<std::int32_t>(level.won[group] - level.stake);
        }
        table.fits[row] = relative(level.fits_from);
    }
    for (std::size_t row = levels.size(); row < kMaxRows; ++row)
        table.fits[row] = std::numeric_limits<std::int32_t>::max();
    table.start = relative(plan.start());
    table.goal = relative(plan.goal_line());
    return table;
}

bool LaneSessions::pays(int wanted, double per_session) {
    if (!simd::kernels().lanes_pay || !(per_session > 0.0)) return false;
    const double lane_spins = std::min(wanted * per_session, static_cast<double>(kMostSpins)) / kLanes;
    return lane_spins >= 2.0 * overlap_for(per_session);
}

LaneSessions::Run LaneSessions::play(Words& words, int& index, int wanted, double per_session, int measured) const {
    // A rough estimate aims short, so that the next chunk, better estimated,
    // plays the rest; a settled one aims a little long, to end in this one.
    const double aim = measured >= 1000 ? 1.03 : 0.85;
    const int overlap = overlap_for(per_session);
    const double spins = std::min(wanted * per_session * aim + kLanes * overlap, static_cast<double>(kMostSpins));
    DrawnChunk& chunk = t_chunk;
    chunk.draw(words, index, static_cast<int>(spins));
    // The layout that fills the chunk: 63 segments and one lane's steps.
    const int segment = std::max(1, (chunk.count - overlap - kStepsPerWord) / kLanes);
    return follow(chunk, words, index, wanted, segment, round_up_to_word(segment + overlap));
}

LaneSessions::Run LaneSessions::play_laid_out(Words& words, int& index, int wanted, int segment, int steps) const {
    DrawnChunk& chunk = t_chunk;
    chunk.draw(words, index, (kLanes - 1) * segment + steps);
    return follow(chunk, words, index, wanted, segment, steps);
}

LaneSessions::Run LaneSessions::follow(DrawnChunk& chunk, Words& words, int& index, int wanted, int segment,
                                       int steps) const {
    const std::size_t bits = static_cast<std::size_t>(steps / kStepsPerWord) * kLanes;
    if (chunk.ends.size() < bits) {
        chunk.ends.resize(bits);
        chunk.reached.resize(bits);
    }
    const LaneChunk lanes{&table_, chunk.codes.data(), segment, steps};
    LaneRecord record{chunk.ends.data(), chunk.reached.data(), {}, {}, {}};
    const simd::Kernels& kernels = simd::kernels();
    kernels.play_lanes(lanes, record);
    const ChainThrough chain = kernels.follow_chain(lanes, record, wanted);
    chunk.state_after(chain.end, words, index);
    return {chain.sessions, chain.reached, chain.end};
}

}  // namespace brevanto::core::lanes

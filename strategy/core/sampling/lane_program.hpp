// The session lanes and the exact pass over them, written once for every
// instruction set: templates over `Isa`, the vector operations of one SIMD
// translation unit (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp), and the
// table of kernels each of them builds.  Only those include this header.
//
// Every function here is a template over Isa (or a member of one), so each
// build compiles its own copy under its own name: no compiled code is shared
// between the builds.  For the same reason nothing here calls a function of
// the standard library.
//
// Isa provides, for V, a vector of kWidth int32 lanes, and M, a mask of them:
//   set1(x), load(p), add(a, b), code_at<k>(four): byte k of each lane,
//   at_least(a, b) and below(a, b) (masks), either(m, n), is_zero(a),
//   select(m, yes, no), add_where(m, a, b), zero_where(m, a),
//   or_where(m, acc, bit), four_codes(codes, offsets): the 4 bytes at each
//   offset, store(p, v), store_bits(p, v) (into uint32), popcount(word),
//   lowest_bit(word) and highest_bit(word) (of a word that has one), and the lookups NarrowNet (rows up to 8), WideNet
//   (rows up to kMaxRows) and Fits (rows up to kMaxRows), each made from the
//   LaneTable, with at(indices): the net changes by row times kCodes plus a
//   code, the fits by row times kCodes.  A build that draws its sixes a
//   vector at a time (MersenneArithmetic::sixes_of) adds bit_and(a, b),
//   bit_xor(a, b), shift_left<k>(a) and shift_right<k>(a).
#pragma once

#include <cstdint>

#include "core/sampling/lane_types.hpp"
#include "core/sampling/mersenne_twister.hpp"
#include "core/sampling/simd.hpp"

namespace brevanto::core::lanes {

// getrandbits(6) of the outputs from..to-1 of a twisted block, summed.
template <class Isa>
std::uint64_t sum_of_sixes(const std::uint32_t* words, int from, int to) {
    std::uint32_t total = 0;  // at most 624 * 63
    for (int i = from; i < to; ++i) total += MersenneArithmetic<Isa>::six_of(words[i]);
    return total;
}

// The lanes of one chunk, in lock step: every lane takes one spin per step.
// A spin is one table entry added to the balance, and the session's end a
// mask: a lane whose session ends starts the next one on the next spin.
template <class Isa, class Net>
class LaneSteps {
public:
    using V = typename Isa::V;
    using M = typename Isa::M;
    static constexpr int kGroups = kLanes / Isa::kWidth;

    LaneSteps(const LaneChunk& chunk, const Net& net, const typename Isa::Fits& fits)
        : chunk_(chunk),
          net_(net),
          fits_(fits),
          start_(Isa::set1(chunk.table->start)),
          goal_(Isa::set1(chunk.table->goal)),
          first_fits_(Isa::set1(chunk.table->fits[0])),
          next_row_(Isa::set1(kCodes)) {
        std::int32_t starts[kLanes];
        for (int lane = 0; lane < kLanes; ++lane) starts[lane] = lane * chunk.segment;
        for (int g = 0; g < kGroups; ++g) {
            balance_[g] = start_;
            last_balance_[g] = start_;
            row_[g] = Isa::set1(0);
            at_[g] = Isa::load(starts + g * Isa::kWidth);
        }
    }

    void play(LaneRecord& record) {
        const int words = chunk_.steps / kStepsPerWord;
        for (int w = 0; w < words; ++w) {
            V ends[kGroups];
            V reached[kGroups];
            for (int g = 0; g < kGroups; ++g) {
                ends[g] = Isa::set1(0);
                reached[g] = Isa::set1(0);
            }
            for (int quarter = 0; quarter < kStepsPerWord / 4; ++quarter) {
                V four[kGroups];
                for (int g = 0; g < kGroups; ++g) {
                    four[g] = Isa::four_codes(chunk_.codes, at_[g]);
                    at_[g] = Isa::add(at_[g], Isa::set1(4));
                }
                const int first_bit = 4 * quarter;
                step<0>(four, Isa::set1(static_cast<std::int32_t>(1u << first_bit)), ends, reached);
                step<1>(four, Isa::set1(static_cast<std::int32_t>(2u << first_bit)), ends, reached);
                step<2>(four, Isa::set1(static_cast<std::int32_t>(4u << first_bit)), ends, reached);
                step<3>(four, Isa::set1(static_cast<std::int32_t>(8u << first_bit)), ends, reached);
            }
            for (int g = 0; g < kGroups; ++g) {
                Isa::store_bits(record.ends + w * kLanes + g * Isa::kWidth, ends[g]);
                Isa::store_bits(record.reached + w * kLanes + g * Isa::kWidth, reached[g]);
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            Isa::store(record.balance + g * Isa::kWidth, balance_[g]);
            Isa::store(record.last_balance + g * Isa::kWidth, last_balance_[g]);
            Isa::store(record.row + g * Isa::kWidth, row_[g]);
        }
    }

private:
    // One spin in every lane.  The next level's row is worked out from the
    // row before (a loss moves one row on) and the level's fit from it, both
    // before "back at last_balance" decides between them and level 1.
    template <int K>
    void step(const V (&four)[kGroups], V bit, V (&ends)[kGroups], V (&reached)[kGroups]) {
        for (int g = 0; g < kGroups; ++g) {
            const V code = Isa::template code_at<K>(four[g]);
            const V settled = Isa::add(balance_[g], net_.at(Isa::add(row_[g], code)));
            const V kept = Isa::add_where(Isa::is_zero(code), row_[g], next_row_);
            const M back = Isa::at_least(settled, last_balance_[g]);
            const V fit = Isa::select(back, first_fits_, fits_.at(kept));
            const M reaches = Isa::at_least(settled, goal_);
            const M ends_here = Isa::either(reaches, Isa::below(settled, fit));
            last_balance_[g] = Isa::select(ends_here, start_, Isa::select(back, settled, last_balance_[g]));
            balance_[g] = Isa::select(ends_here, start_, settled);
            row_[g] = Isa::zero_where(Isa::either(back, ends_here), kept);
            ends[g] = Isa::or_where(ends_here, ends[g], bit);
            reached[g] = Isa::or_where(reaches, reached[g], bit);
        }
    }

    const LaneChunk& chunk_;
    const Net& net_;
    const typename Isa::Fits& fits_;
    const V start_;
    const V goal_;
    const V first_fits_;
    const V next_row_;
    V balance_[kGroups];
    V last_balance_[kGroups];
    V row_[kGroups];  // times kCodes
    V at_[kGroups];   // each lane's next spin in the chunk
};

template <class Isa>
void play_lanes(const LaneChunk& chunk, LaneRecord& record) {
    const typename Isa::Fits fits(*chunk.table);
    if (chunk.table->rows <= 8) {
        const typename Isa::NarrowNet net(*chunk.table);
        LaneSteps<Isa, typename Isa::NarrowNet>(chunk, net, fits).play(record);
    } else {
        const typename Isa::WideNet net(*chunk.table);
        LaneSteps<Isa, typename Isa::WideNet>(chunk, net, fits).play(record);
    }
}

// ------------------------------------------------------------- exact pass

// One lane's bits (ends or reached) read as a row of steps.
template <class Isa>
class LaneBits {
public:
    LaneBits(const std::uint32_t* words, int lane) : words_(words), lane_(lane) {}

    bool test(int step) const { return ((word(step >> 5) >> (step & 31)) & 1u) != 0; }

    // Set bits in steps [from, to).
    int count(int from, int to) const {
        if (from >= to) return 0;
        const int first = from >> 5;
        const int last = (to - 1) >> 5;
        if (first == last) return Isa::popcount(word(first) & from_bit(from) & below_bit(to));
        int total = Isa::popcount(word(first) & from_bit(from)) + Isa::popcount(word(last) & below_bit(to));
        for (int w = first + 1; w < last; ++w) total += Isa::popcount(word(w));
        return total;
    }

    // The first set step in [from, to), or -1.
    int first(int from, int to) const {
        if (from >= to) return -1;
        const int last = (to - 1) >> 5;
        std::uint32_t bits = word(from >> 5) & from_bit(from);
        for (int w = from >> 5;; bits = word(++w)) {
            if (w == last) bits &= below_bit(to);
            if (bits != 0) return 32 * w + Isa::lowest_bit(bits);
            if (w == last) return -1;
        }
    }

    // The last set step in [from, to), or -1.
    int last(int from, int to) const {
        if (from >= to) return -1;
        const int first_word = from >> 5;
        std::uint32_t bits = word((to - 1) >> 5) & below_bit(to);
        for (int w = (to - 1) >> 5;; bits = word(--w)) {
            if (w == first_word) bits &= from_bit(from);
            if (bits != 0) return 32 * w + Isa::highest_bit(bits);
            if (w == first_word) return -1;
        }
    }

    // The step of the n-th set bit (n >= 1) from `from` on; there is one before `to`.
    int nth(int from, int to, int n) const {
        std::uint32_t bits = word(from >> 5) & from_bit(from);
        for (int w = from >> 5; w <= (to - 1) >> 5; bits = word(++w)) {
            const int here = Isa::popcount(bits);
            if (here >= n) {
                for (; n > 1; --n) bits &= bits - 1;
                return 32 * w + Isa::lowest_bit(bits);
            }
            n -= here;
        }
        return -1;
    }

private:
    std::uint32_t word(int index) const { return words_[index * kLanes + lane_]; }
    static std::uint32_t from_bit(int step) { return ~0u << (step & 31); }
    static std::uint32_t below_bit(int step) { return (step & 31) == 0 ? ~0u : ~(~0u << (step & 31)); }

    const std::uint32_t* words_;
    int lane_;
};

// A session played one spin at a time over the chunk's codes, with the
// lanes' table and arithmetic: the chain where no lane's record carries it.
template <class Isa>
struct SerialSession {
    std::int32_t balance;
    std::int32_t last_balance;
    std::int32_t row;  // times kCodes

    // Plays on from spin `at` to the session's end (true; `at` is then just
    // past its last spin) or to spin `limit` (false).
    bool play_to_end(const LaneTable& table, const std::uint8_t* codes, std::int32_t& at, std::int32_t limit,
                     bool& reached) {
        while (at < limit) {
            const int code = codes[at++];
            const std::int32_t settled = balance + table.net[row + code];
            const std::int32_t kept = code == 0 ? row + kCodes : row;
            const bool back = settled >= last_balance;
            const std::int32_t fit = back ? table.fits[0] : table.fits[kept / kCodes];
            reached = settled >= table.goal;
            if (reached || settled < fit) {
                *this = {table.start, table.start, 0};
                return true;
            }
            if (back) last_balance = settled;
            balance = settled;
            row = back ? 0 : kept;
        }
        return false;
    }
};

// The exact pass.  Lane 0 starts where the chain starts, so its record is
// the chain until the chain meets lane 1 at a session boundary both have
// (from there on the two play the very same sessions); then lane 1's record
// is the chain until it meets lane 2, and so on.  A lane joined late, after
// the next lane's start, still meets it at its first boundary past the join.
// Where a lane's record ends before the chain meets the next one, the chain
// is played on from the lane's last state, one spin at a time, until one of
// its boundaries is a boundary of a later lane's record.
template <class Isa>
class ChainFollower {
public:
    ChainFollower(const LaneChunk& chunk, const LaneRecord& record, std::int32_t wanted)
        : chunk_(chunk), record_(record), wanted_(wanted), covered_((kLanes - 1) * chunk.segment + chunk.steps) {}

    ChainThrough follow() {
        int lane = 0;
        std::int32_t from = 0;  // a boundary of the chain, in lane's record
        for (;;) {
            const int next = lane + 1;
            const std::int32_t meeting = next < kLanes ? meet(lane, next, from) : -1;
            const std::int32_t leaves = meeting >= 0 ? meeting : start_of(lane) + chunk_.steps;
            if (count_sessions(lane, from, leaves)) return result_;
            if (meeting >= 0) {
                lane = next;
                from = meeting;
                continue;
            }
            if (next == kLanes) return result_;
            if (!play_on(lane, from)) return result_;
        }
    }

private:
    std::int32_t start_of(int lane) const { return lane * chunk_.segment; }
    LaneBits<Isa> ends(int lane) const { return LaneBits<Isa>(record_.ends, lane); }
    LaneBits<Isa> reached(int lane) const { return LaneBits<Isa>(record_.reached, lane); }

    // Whether a session of `lane` ends at spin `at` (its start counts).
    bool boundary_of(int lane, std::int32_t at) const {
        const std::int32_t step = at - start_of(lane) - 1;
        return step == -1 || (step >= 0 && step < chunk_.steps && ends(lane).test(step));
    }

    // The first boundary, at or after `from` (one of lane's), that `lane`
    // and `next` share within lane's record; -1 when there is none.
    std::int32_t meet(int lane, int next, std::int32_t from) const {
        const std::int32_t apart = start_of(next) - start_of(lane);
        if (from <= start_of(next) && boundary_of(lane, start_of(next))) return start_of(next);
        const LaneBits<Isa> theirs = ends(next);
        const LaneBits<Isa> ours = ends(lane);
        const int last = chunk_.steps - apart;  // next's steps that lie within lane's record
        int step = from - start_of(next) - 1;
        if (step < 0) step = 0;
        for (step = theirs.first(step, last); step >= 0; step = theirs.first(step + 1, last)) {
            if (ours.test(step + apart)) return start_of(next) + step + 1;
        }
        return -1;
    }

    // Counts lane's sessions that end in (from, to]; true once `wanted` are counted.
    bool count_sessions(int lane, std::int32_t from, std::int32_t to) {
        const std::int32_t first = from - start_of(lane);
        const std::int32_t past = to - start_of(lane);
        const int found = ends(lane).count(first, past);
        if (found == 0) return false;
        const bool all = found < wanted_ - result_.sessions;
        const int taken = all ? found : wanted_ - result_.sessions;
        const int last = all ? ends(lane).last(first, past) : ends(lane).nth(first, past, taken);
        result_.sessions += taken;
        result_.reached += reached(lane).count(first, last + 1);
        result_.end = start_of(lane) + last + 1;
        return result_.sessions == wanted_;
    }

    // The chain on from the end of lane's record, until one of its
    // boundaries is a later lane's; false when it reaches the end of the
    // chunk (or `wanted`) first.
    bool play_on(int& lane, std::int32_t& from) {
        SerialSession<Isa> session{record_.balance[lane], record_.last_balance[lane], record_.row[lane]};
        std::int32_t at = start_of(lane) + chunk_.steps;
        bool reached = false;
        while (session.play_to_end(*chunk_.table, chunk_.codes, at, covered_, reached)) {
            ++result_.sessions;
            result_.reached += reached ? 1 : 0;
            result_.end = at;
            if (result_.sessions == wanted_) return false;
            int later = at / chunk_.segment < kLanes - 1 ? at / chunk_.segment : kLanes - 1;
            for (; later > lane && start_of(later) + chunk_.steps >= at; --later) {
                if (boundary_of(later, at)) {
                    lane = later;
                    from = at;
                    return true;
                }
            }
        }
        return false;
    }

    const LaneChunk& chunk_;
    const LaneRecord& record_;
    const std::int32_t wanted_;
    const std::int32_t covered_;  // spins of the chunk that the lanes cover
    ChainThrough result_{0, 0, 0};
};

template <class Isa>
ChainThrough follow_chain(const LaneChunk& chunk, const LaneRecord& record, std::int32_t wanted) {
    if (wanted <= 0) return {0, 0, 0};
    return ChainFollower<Isa>(chunk, record, wanted).follow();
}

}  // namespace brevanto::core::lanes

namespace brevanto::core::simd {

// The table of one build's kernels, written once for every build: the
// generator's twist and the lanes' program instantiated for its `Isa`, with
// its own gathering of a block's spin codes.  A constant, worked out as the
// build's file compiles, so that no code of a build runs before it is chosen.
template <class Isa, Level kLevel, std::uint32_t kNeeds, bool kLanesPay,
          int (*kBlockCodes)(const std::uint32_t*, int, std::uint8_t*)>
inline constexpr Kernels kKernelsOfBuild{kLevel,
                                         kNeeds,
                                         kLanesPay,
                                         &MersenneArithmetic<Isa>::twist,
                                         kBlockCodes,
                                         &lanes::sum_of_sixes<Isa>,
                                         &lanes::play_lanes<Isa>,
                                         &lanes::follow_chain<Isa>};

}  // namespace brevanto::core::simd

// The interpreter's generator, MT19937, drawn natively a whole block at a time.
//
// CPython's random.Random is the 32-bit Mersenne Twister: 624 state words and
// an index into them.  A draw at index 624 twists all 624 words at once and
// starts again at 0; a draw returns the word at the index, tempered, and
// getrandbits(k) for k <= 32 is that output shifted right by 32 - k.  With the
// same words and index this class gives the very same outputs and leaves the
// very same words and index behind, so the state can be taken from the
// interpreter's generator and put back into it with nothing changed but the
// draws made.
//
// `MersenneSpins` draws spins as random.randrange(37) draws them
// (getrandbits(6), again while 37 or more): the serial chain's source.  A
// block is twisted, tempered and cut to 6 bits in whole-array loops that the
// compiler vectorises (SSE2 on every x86-64), and the spins of the block are
// gathered up front without a branch on the drawn number, so that taking a
// spin is a load and an index increment.  The same arithmetic, built for the
// processor's own vector width, draws the chunks of the session lanes
// (simd.hpp, lanes.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/rules/layout.hpp"
#include "core/rules/spin_codes.hpp"

namespace brevanto::core {

// The generator's arithmetic: the twist of a whole block and the tempering of
// one word, as plain loops that the compiler vectorises for whatever
// instruction set the translation unit is built for.  `Build` names that
// build (PortableBuild here, the Isa of each SIMD translation unit there), so
// that each build has its own instantiation: a copy compiled for AVX-512 is
// never the one that the portable code links to.
template <class Build>
struct MersenneArithmetic {
    static constexpr int kWords = 624;
    static constexpr int kShift = 397;  // the twist's second tap

    // All 624 words at once, as the interpreter twists them when a draw
    // finds the index at 624.
    static void twist(std::uint32_t* w) {
        int k = 0;
        for (; k < kWords - kShift; ++k) w[k] = w[k + kShift] ^ mix(w[k], w[k + 1]);
        for (; k < kWords - 1; ++k) w[k] = w[k + kShift - kWords] ^ mix(w[k], w[k + 1]);
        w[kWords - 1] = w[kShift - 1] ^ mix(w[kWords - 1], w[0]);
    }

    // The tempering of an output, step by step: y ^= y >> kTemperU, then
    // y ^= (y << kTemperS) & kTemperB, y ^= (y << kTemperT) & kTemperC and
    // y ^= y >> kTemperL; sixes_of below tempers a vector with the same figures.
    static constexpr int kTemperU = 11;
    static constexpr int kTemperS = 7;
    static constexpr std::uint32_t kTemperB = 0x9d2c5680u;
    static constexpr int kTemperT = 15;
    static constexpr std::uint32_t kTemperC = 0xefc60000u;
    static constexpr int kTemperL = 18;

    static constexpr std::uint32_t temper(std::uint32_t y) {
        y ^= y >> kTemperU;
        y ^= (y << kTemperS) & kTemperB;
        y ^= (y << kTemperT) & kTemperC;
        y ^= y >> kTemperL;
        return y;
    }

    // The shift that leaves the top kSpinBits of an output: a draw of
    // getrandbits(kSpinBits).  The tempering's last step leaves those bits as
    // they are, so that a vector build may stop before it.
    static constexpr int kSixShift = 32 - kSpinBits;
    static_assert(kTemperL >= kSpinBits, "the last tempering step keeps the draw's bits");

    static constexpr std::uint32_t six_of(std::uint32_t word) { return temper(word) >> kSixShift; }

    // The same draw from each word of a vector, with a vector build's own
    // operations (`Build` is its Isa: set1, bit_and, bit_xor, shift_left<k>
    // and shift_right<k>), the last tempering step left out.
    template <class V>
    static V sixes_of(V y) {
        const V b = Build::set1(static_cast<std::int32_t>(kTemperB));
        const V c = Build::set1(static_cast<std::int32_t>(kTemperC));
        y = Build::bit_xor(y, Build::template shift_right<kTemperU>(y));
        y = Build::bit_xor(y, Build::bit_and(Build::template shift_left<kTemperS>(y), b));
        y = Build::bit_xor(y, Build::bit_and(Build::template shift_left<kTemperT>(y), c));
        return Build::template shift_right<kSixShift>(y);
    }

    // The spins among the 6-bit draws sixes[from..623], in order, each as
    // put(draw) at the next place of `out` (which has room for 8 more);
    // returns how many.  Eight draws at a time as the bytes of one word: a
    // draw's byte gets its high bit set by adding 128 - 37 exactly when it is
    // 37 or more (no byte carries into the next: draws are below 64), and one
    // multiplication turns the flags of the spins into each byte's count of
    // spins before it, which is where the byte goes.  Every byte is written;
    // those of 37 or more are overwritten by the next spin.
    template <class Put>
    static int gather_spins(const std::uint8_t* sixes, int from, std::uint8_t* out, Put put) {
        constexpr std::uint64_t kLows = 0x0101010101010101u;
        constexpr int kWheel = layout::kWheelSize;
        std::uint64_t count = 0;
        int i = from;
        for (; i + 8 <= kWords; i += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, sixes + i, sizeof eight);  // little-endian: byte k is draw i + k
            const std::uint64_t again = ((eight + (128 - kWheel) * kLows) >> 7) & kLows;
            const std::uint64_t spin_flags = again ^ kLows;
            const std::uint64_t before = spin_flags * (kLows << 8);  // byte k: spins among bytes 0..k-1
            for (int k = 0; k < 8; ++k) {
                out[count + ((before >> (8 * k)) & 0xffu)] = put(static_cast<std::uint8_t>(eight >> (8 * k)));
            }
            count += (spin_flags * kLows) >> 56;
        }
        for (; i < kWords; ++i) {
            out[count] = put(sixes[i]);
            count += sixes[i] < kWheel ? 1u : 0u;
        }
        return static_cast<int>(count);
    }

    // The upper bit of one word and the lower 31 of the next, shifted, with
    // the twist's matrix added where the lowest bit is set (as a mask, not a
    // branch, so that the loops vectorise).
    static constexpr std::uint32_t mix(std::uint32_t upper, std::uint32_t lower) {
        const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
        return (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
    }
};

// The build of the core's own translation units.
struct PortableBuild {};

class MersenneTwister {
public:
    using Arithmetic = MersenneArithmetic<PortableBuild>;
    static constexpr int kWords = Arithmetic::kWords;

    using Words = std::array<std::uint32_t, kWords>;

    // The generator exactly as the interpreter holds it: the words and the
    // index (0..624) of the next word to be drawn.
    void load(const Words& words, int index) {
        words_ = words;
        index_ = index;
    }
    const Words& words() const { return words_; }
    int index() const { return index_; }

    // The next 32-bit output, as the interpreter's generator gives it.
    std::uint32_t next() {
        if (index_ >= kWords) twist();
        return temper(words_[static_cast<std::size_t>(index_++)]);
    }

    // All 624 words at once; the index goes back to 0.
    void twist() {
        Arithmetic::twist(words_.data());
        index_ = 0;
    }

    static constexpr std::uint32_t temper(std::uint32_t y) { return Arithmetic::temper(y); }
    static constexpr std::uint32_t six_of(std::uint32_t word) { return Arithmetic::six_of(word); }

private:
    Words words_{};
    int index_ = kWords;
};

// Spins 0..36 from a MersenneTwister, drawn as random.randrange(37) draws
// them: the 6 top bits of an output, drawn again while 37 or more.
//
// The spins of a block are handed out as a span, [begin(), end()), which the
// session engine walks with a pointer of its own and gives back with
// taken_up_to().  As a source of spins in blocks, refill() and check_due()
// are all the engine needs besides (a source that polls for signals wraps
// them).
class MersenneSpins {
public:
    static constexpr int kWords = MersenneTwister::kWords;

    // Starts from the interpreter's words and index.
    void load(const MersenneTwister::Words& words, int index) {
        earlier_ += taken_;
        generator_.load(words, index);
        gather(index);
    }

    // The spins of the block not taken yet.  The slot at end() can be read
    // (it holds a value of 6 bits), so that the engine may look one ahead.
    const std::uint8_t* begin() const { return spins_.data() + taken_; }
    const std::uint8_t* end() const { return spins_.data() + count_; }
    void taken_up_to(const std::uint8_t* next) { taken_ = static_cast<int>(next - spins_.data()); }
    bool spent() const { return taken_ == count_; }

    // Once every spin of the block is taken: the next block, twisted until it
    // holds a spin.
    void next_block() {
        earlier_ += count_;
        do {
            generator_.twist();
            gather(0);
        } while (count_ == 0);
    }

    // As a source of blocks on its own: nothing to poll.
    void refill(const std::uint8_t* taken) {
        taken_up_to(taken);
        next_block();
    }
    static constexpr bool check_due() { return false; }

    // One spin.
    long operator()() {
        if (spent()) next_block();
        return spins_[static_cast<std::size_t>(taken_++)];
    }

    // Spins handed out so far, from whatever states were loaded.
    std::int64_t spins_taken() const { return earlier_ + taken_; }

    // The state as far as drawn: the words of the current block and the index
    // just past the last spin taken (the outputs of 37 or more after it have
    // not been drawn yet: they belong to the next spin).
    const MersenneTwister::Words& words() const { return generator_.words(); }
    int index() const {
        if (taken_ == 0) return first_;
        int left = taken_;
        int position = first_;
        for (;; ++position) {
            if (sixes_[static_cast<std::size_t>(position)] < layout::kWheelSize && --left == 0) return position + 1;
        }
    }

private:
    // The 6-bit draws of the block from `from` on, and the spins among them
    // gathered without a branch on the drawn value.
    void gather(int from) {
        const std::uint32_t* w = generator_.words().data();
        std::uint8_t* sixes = sixes_.data();
        for (int i = from; i < kWords; ++i) {
            sixes[i] = static_cast<std::uint8_t>(MersenneTwister::six_of(w[i]));
        }
        const int count =
            MersenneTwister::Arithmetic::gather_spins(sixes, from, spins_.data(), [](std::uint8_t six) { return six; });
        first_ = from;
        taken_ = 0;
        count_ = count;
    }

    MersenneTwister generator_;
    std::array<std::uint8_t, kWords> sixes_{};      // getrandbits(6) of each word of the block
    std::array<std::uint8_t, kWords + 8> spins_{};  // those below 37, in order, and room past them
    int first_ = kWords;                            // the first word of the block not drawn before load()
    int taken_ = 0;                                 // spins handed out from this block
    int count_ = 0;                                 // spins in the block from first_ on
    std::int64_t earlier_ = 0;                      // spins handed out before this block
};

}  // namespace brevanto::core

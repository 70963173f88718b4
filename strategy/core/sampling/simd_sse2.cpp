// The generator, the spin gathering and the lanes for the base instruction
// set (SSE2 on every x86-64): plain C++ that the compiler vectorises where it
// can, and that builds for any processor.
#include <cstdint>
#include <cstring>

#include "core/sampling/lane_program.hpp"
#include "core/sampling/simd.hpp"

namespace brevanto::core::simd_sse2 {

namespace {

// Lanes of plain arrays, four at a time: the compiler turns the loops into
// SSE2 where it can; the table lookups stay scalar.
struct Isa {
    static constexpr int kWidth = 16;
    struct V {
        std::int32_t x[kWidth];
    };
    using M = V;  // all ones where true

    static V set1(std::int32_t value) {
        V v;
        for (auto& x : v.x) x = value;
        return v;
    }
    static V load(const std::int32_t* p) {
        V v;
        std::memcpy(v.x, p, sizeof v.x);
        return v;
    }
    static void store(std::int32_t* p, V v) { std::memcpy(p, v.x, sizeof v.x); }
    static void store_bits(std::uint32_t* p, V v) { std::memcpy(p, v.x, sizeof v.x); }

    template <class F>
    static V each(F&& f) {
        V out;
        for (int i = 0; i < kWidth; ++i) out.x[i] = f(i);
        return out;
    }
    static std::int32_t all_if(bool condition) { return condition ? -1 : 0; }

    static V add(V a, V b) {
        return each([&](int i) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(a.x[i]) + b.x[i]); });
    }
    template <int K>
    static V code_at(V four) {
        return each([&](int i) { return (four.x[i] >> (8 * K)) & 0xff; });
    }
    static M at_least(V a, V b) {
        return each([&](int i) { return all_if(a.x[i] >= b.x[i]); });
    }
    static M below(V a, V b) {
        return each([&](int i) { return all_if(a.x[i] < b.x[i]); });
    }
    static M either(M a, M b) {
        return each([&](int i) { return a.x[i] | b.x[i]; });
    }
    static M is_zero(V a) {
        return each([&](int i) { return all_if(a.x[i] == 0); });
    }
    static V select(M m, V yes, V no) {
        return each([&](int i) { return (yes.x[i] & m.x[i]) | (no.x[i] & ~m.x[i]); });
    }
    static V add_where(M m, V a, V b) {
        return each([&](int i) { return a.x[i] + (b.x[i] & m.x[i]); });
    }
    static V zero_where(M m, V a) {
        return each([&](int i) { return a.x[i] & ~m.x[i]; });
    }
    static V or_where(M m, V acc, V bit) {
        return each([&](int i) { return acc.x[i] | (bit.x[i] & m.x[i]); });
    }
    static V four_codes(const std::uint8_t* codes, V offsets) {
        return each([&](int i) {
            std::uint32_t four = 0;
            std::memcpy(&four, codes + offsets.x[i], sizeof four);  // little-endian: byte k is spin k
            return static_cast<std::int32_t>(four);
        });
    }

    struct Net {
        explicit Net(const lanes::LaneTable& table) : net(table.net) {}
        V at(V index) const {
            return each([&](int i) { return net[index.x[i]]; });
        }
        const std::int32_t* net;
    };
    using NarrowNet = Net;
    using WideNet = Net;
    struct Fits {
        explicit Fits(const lanes::LaneTable& table) : fits(table.fits) {}
        V at(V row) const {
            return each([&](int i) { return fits[row.x[i] >> 2]; });
        }
        const std::int32_t* fits;
    };

    static int popcount(std::uint32_t word) {
        word = word - ((word >> 1) & 0x55555555u);
        word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
        word = (word + (word >> 4)) & 0x0f0f0f0fu;
        return static_cast<int>((word * 0x01010101u) >> 24);
    }
    static int lowest_bit(std::uint32_t word) { return popcount((word & (0u - word)) - 1u); }  // word != 0
    static int highest_bit(std::uint32_t word) {                                               // word != 0
        int bit = 0;
        for (int half = 16; half > 0; half /= 2) {
            if ((word >> half) != 0) {
                word >>= half;
                bit += half;
            }
        }
        return bit;
    }
};

using Arithmetic = MersenneArithmetic<Isa>;

// The codes of the spins among outputs from..623, gathered eight draws at a
// time in one 64-bit word as the portable generator gathers its spins.
int block_codes(const std::uint32_t* words, int from, std::uint8_t* codes) {
    std::uint8_t sixes[MersenneTwister::kWords];
    for (int i = from; i < MersenneTwister::kWords; ++i) {
        sixes[i] = static_cast<std::uint8_t>(Arithmetic::six_of(words[i]));
    }
    return Arithmetic::gather_spins(sixes, from, codes, [](std::uint8_t six) { return kCodeOfSix.code[six]; });
}

}  // namespace

}  // namespace brevanto::core::simd_sse2

namespace brevanto::core::simd {

extern const Kernels kSse2Kernels;
const Kernels kSse2Kernels = kKernelsOfBuild<simd_sse2::Isa, Level::Sse2, kSse2Needs, false, &simd_sse2::block_codes>;

}  // namespace brevanto::core::simd

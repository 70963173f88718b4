// The generator, the spin gathering and the lanes for AVX2 (with BMI and
// POPCNT): eight lanes to a register, table lookups by gather, and the spins
// of a block left-packed eight draws at a time through a shuffle table.
// Compiled with -mavx2 (/arch:AVX2); run only where the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/sampling/lane_program.hpp"
#include "core/sampling/simd.hpp"

namespace brevanto::core::simd_avx2 {

namespace {

struct Isa {
    static constexpr int kWidth = 8;
    using V = __m256i;
    using M = __m256i;  // all ones where true

    static V set1(std::int32_t value) { return _mm256_set1_epi32(value); }
    static V load(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(std::int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void store_bits(std::uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V bit_and(V a, V b) { return _mm256_and_si256(a, b); }
    static V bit_xor(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int K>
    static V shift_left(V a) {
        return _mm256_slli_epi32(a, K);
    }
    template <int K>
    static V shift_right(V a) {
        return _mm256_srli_epi32(a, K);
    }
    template <int K>
    static V code_at(V four) {
        return _mm256_and_si256(_mm256_srli_epi32(four, 8 * K), _mm256_set1_epi32(0xff));
    }
    static M at_least(V a, V b) { return _mm256_xor_si256(_mm256_cmpgt_epi32(b, a), _mm256_set1_epi32(-1)); }
    static M below(V a, V b) { return _mm256_cmpgt_epi32(b, a); }
    static M either(M a, M b) { return _mm256_or_si256(a, b); }
    static M is_zero(V a) { return _mm256_cmpeq_epi32(a, _mm256_setzero_si256()); }
    static V select(M m, V yes, V no) { return _mm256_blendv_epi8(no, yes, m); }
    static V add_where(M m, V a, V b) { return _mm256_add_epi32(a, _mm256_and_si256(m, b)); }
    static V zero_where(M m, V a) { return _mm256_andnot_si256(m, a); }
    static V or_where(M m, V acc, V bit) { return _mm256_or_si256(acc, _mm256_and_si256(m, bit)); }
    static V four_codes(const std::uint8_t* codes, V offsets) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(codes), offsets, 1);
    }

    struct Net {
        explicit Net(const lanes::LaneTable& table) : net(table.net) {}
        V at(V index) const { return _mm256_i32gather_epi32(net, index, 4); }
        const std::int32_t* net;
    };
    using NarrowNet = Net;
    using WideNet = Net;
    struct Fits {
        explicit Fits(const lanes::LaneTable& table) : fits(table.fits) {}
        V at(V row) const { return _mm256_i32gather_epi32(fits, _mm256_srli_epi32(row, 2), 4); }
        const std::int32_t* fits;
    };

    static int popcount(std::uint32_t word) { return _mm_popcnt_u32(word); }
    static int lowest_bit(std::uint32_t word) { return static_cast<int>(_tzcnt_u32(word)); }
    static int highest_bit(std::uint32_t word) { return 31 - static_cast<int>(_lzcnt_u32(word)); }
};
static_assert(lanes::kCodes == 4, "Fits divides a row by 4 with a shift");

using Arithmetic = MersenneArithmetic<Isa>;

// For each set of eight flags, the shuffle that moves the flagged bytes of
// eight to the front, in order.
struct PackTable {
    std::uint64_t shuffle[256];
    constexpr PackTable() : shuffle() {
        for (int flags = 0; flags < 256; ++flags) {
            std::uint64_t order = 0;
            int to = 0;
            for (int from = 0; from < 8; ++from) {
                if ((flags >> from) & 1) order |= static_cast<std::uint64_t>(from) << (8 * to++);
            }
            shuffle[flags] = order;
        }
    }
};
constexpr PackTable kPack{};

// getrandbits(6) of eight outputs, as the low bytes of eight lanes.
__m256i sixes_of(const std::uint32_t* words) {
    return Arithmetic::sixes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)));
}

// The code of each of 32 draws (bytes below 64), through three 16-entry shuffles.
__m256i codes_of(__m256i sixes) {
    const __m256i low = _mm256_and_si256(sixes, _mm256_set1_epi8(15));
    const __m256i high = _mm256_srli_epi16(_mm256_andnot_si256(_mm256_set1_epi8(15), sixes), 4);
    const auto table = [](int first) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kCodeOfSix.code + first)));
    };
    const __m256i from_0 = _mm256_shuffle_epi8(table(0), low);
    const __m256i from_16 = _mm256_shuffle_epi8(table(16), low);
    const __m256i from_32 = _mm256_shuffle_epi8(table(32), low);
    const __m256i to_16 = _mm256_blendv_epi8(from_0, from_16, _mm256_cmpeq_epi8(high, _mm256_set1_epi8(1)));
    return _mm256_blendv_epi8(to_16, from_32, _mm256_cmpeq_epi8(high, _mm256_set1_epi8(2)));
}

// Thirty-two draws from outputs words[0..32), as bytes in order.
__m256i thirty_two_sixes(const std::uint32_t* words) {
    const __m256i a = sixes_of(words);
    const __m256i b = sixes_of(words + 8);
    const __m256i c = sixes_of(words + 16);
    const __m256i d = sixes_of(words + 24);
    // Packing works within 128-bit halves; the permute puts the words back in order.
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The flagged codes of 32 moved to the front of `codes`, eight at a time; returns how many.
int pack(__m256i codes32, std::uint32_t flags, std::uint8_t* codes) {
    alignas(32) std::uint64_t groups[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups), codes32);
    int count = 0;
    for (int group = 0; group < 4; ++group) {
        const std::uint32_t eight = (flags >> (8 * group)) & 0xffu;
        const __m128i moved = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(groups[group])),
                                               _mm_cvtsi64_si128(static_cast<long long>(kPack.shuffle[eight])));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + count), moved);
        count += _mm_popcnt_u32(eight);
    }
    return count;
}

int block_codes(const std::uint32_t* words, int from, std::uint8_t* codes) {
    constexpr int kWords = MersenneTwister::kWords;
    int count = 0;
    int i = from;
    for (; i + 32 <= kWords; i += 32) {
        const __m256i sixes = thirty_two_sixes(words + i);
        const auto spins = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(layout::kWheelSize)), sixes)));
        count += pack(codes_of(sixes), spins, codes + count);
    }
    for (; i < kWords; ++i) {
        const auto six = static_cast<std::uint8_t>(Arithmetic::six_of(words[i]));
        codes[count] = kCodeOfSix.code[six];
        count += six < layout::kWheelSize ? 1 : 0;
    }
    return count;
}

}  // namespace

}  // namespace brevanto::core::simd_avx2

namespace brevanto::core::simd {

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = kKernelsOfBuild<simd_avx2::Isa, Level::Avx2, kAvx2Needs, true, &simd_avx2::block_codes>;

}  // namespace brevanto::core::simd

// The generator, the spin gathering and the lanes for AVX-512 (F, BW, VL,
// VBMI and VBMI2): sixteen lanes to a register with mask registers, table
// lookups by permutes across two or four registers, and the spins of 64
// draws left-packed at once (vpcompressb).  Compiled with -mavx512f ...
// (/arch:AVX512); run only where the processor has all of them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/sampling/lane_program.hpp"
#include "core/sampling/simd.hpp"

namespace brevanto::core::simd_avx512 {

namespace {

struct Isa {
    static constexpr int kWidth = 16;
    using V = __m512i;
    using M = __mmask16;

    static V set1(std::int32_t value) { return _mm512_set1_epi32(value); }
    static V load(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(std::int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static void store_bits(std::uint32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V bit_and(V a, V b) { return _mm512_and_si512(a, b); }
    static V bit_xor(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int K>
    static V shift_left(V a) {
        return _mm512_slli_epi32(a, K);
    }
    template <int K>
    static V shift_right(V a) {
        return _mm512_srli_epi32(a, K);
    }
    template <int K>
    static V code_at(V four) {
        return _mm512_and_si512(_mm512_srli_epi32(four, 8 * K), _mm512_set1_epi32(0xff));
    }
    static M at_least(V a, V b) { return _mm512_cmpge_epi32_mask(a, b); }
    static M below(V a, V b) { return _mm512_cmplt_epi32_mask(a, b); }
    static M either(M a, M b) { return _kor_mask16(a, b); }
    static M is_zero(V a) { return _mm512_testn_epi32_mask(a, a); }
    static V select(M m, V yes, V no) { return _mm512_mask_blend_epi32(m, no, yes); }
    static V add_where(M m, V a, V b) { return _mm512_mask_add_epi32(a, m, a, b); }
    static V zero_where(M m, V a) { return _mm512_maskz_mov_epi32(_knot_mask16(m), a); }
    static V or_where(M m, V acc, V bit) { return _mm512_mask_or_epi32(acc, m, acc, bit); }
    static V four_codes(const std::uint8_t* codes, V offsets) { return _mm512_i32gather_epi32(offsets, codes, 1); }

    // Up to 8 rows: 32 entries, one two-register permute.
    struct NarrowNet {
        explicit NarrowNet(const lanes::LaneTable& table)
            : low(_mm512_loadu_si512(table.net)), high(_mm512_loadu_si512(table.net + 16)) {}
        V at(V index) const { return _mm512_permutex2var_epi32(low, index, high); }
        V low;
        V high;
    };
    // Up to 16 rows: 64 entries, two permutes and a blend on the index's bit 5.
    struct WideNet {
        explicit WideNet(const lanes::LaneTable& table)
            : lower(table),
              upper_low(_mm512_loadu_si512(table.net + 32)),
              upper_high(_mm512_loadu_si512(table.net + 48)) {}
        V at(V index) const {
            const V upper = _mm512_permutex2var_epi32(upper_low, index, upper_high);
            return _mm512_mask_blend_epi32(_mm512_test_epi32_mask(index, _mm512_set1_epi32(32)), lower.at(index),
                                           upper);
        }
        NarrowNet lower;
        V upper_low;
        V upper_high;
    };
    struct Fits {
        explicit Fits(const lanes::LaneTable& table) : fits(_mm512_loadu_si512(table.fits)) {}
        V at(V row) const { return _mm512_permutexvar_epi32(_mm512_srli_epi32(row, 2), fits); }
        V fits;
    };

    static int popcount(std::uint32_t word) { return _mm_popcnt_u32(word); }
    static int lowest_bit(std::uint32_t word) { return static_cast<int>(_tzcnt_u32(word)); }
    static int highest_bit(std::uint32_t word) { return 31 - static_cast<int>(_lzcnt_u32(word)); }
};
static_assert(lanes::kCodes == 4 && lanes::kMaxRows == 16, "the lookups span 64 entries and 16 rows");

using Arithmetic = MersenneArithmetic<Isa>;

// The codes of the spins among outputs from..623, 64 draws at a time: their
// sixes as bytes, coded through one 64-entry byte permute, those below 37
// compressed to the front and stored whole (the bytes past them are
// overwritten by the next 64).
int block_codes(const std::uint32_t* words, int from, std::uint8_t* codes) {
    constexpr int kWords = MersenneTwister::kWords;
    const __m512i code_of_six = _mm512_loadu_si512(kCodeOfSix.code);
    const __m512i wheel = _mm512_set1_epi8(static_cast<char>(layout::kWheelSize));
    int count = 0;
    for (int i = from; i < kWords; i += 64) {
        const int left = kWords - i < 64 ? kWords - i : 64;
        const __mmask64 present = left == 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        __m128i quarters[4];
        for (int q = 0; q < 4; ++q) {
            const int in_quarter = left - 16 * q < 0 ? 0 : (left - 16 * q > 16 ? 16 : left - 16 * q);
            const auto loaded = static_cast<__mmask16>((1u << in_quarter) - 1u);
            quarters[q] =
                _mm512_cvtepi32_epi8(Arithmetic::sixes_of(_mm512_maskz_loadu_epi32(loaded, words + i + 16 * q)));
        }
        __m512i sixes = _mm512_castsi128_si512(quarters[0]);
        sixes = _mm512_inserti32x4(sixes, quarters[1], 1);
        sixes = _mm512_inserti32x4(sixes, quarters[2], 2);
        sixes = _mm512_inserti32x4(sixes, quarters[3], 3);
        const __mmask64 spins = _mm512_cmplt_epu8_mask(sixes, wheel) & present;
        const __m512i packed = _mm512_maskz_compress_epi8(spins, _mm512_permutexvar_epi8(sixes, code_of_six));
        _mm512_storeu_si512(codes + count, packed);
        count += static_cast<int>(_mm_popcnt_u64(spins));
    }
    return count;
}

}  // namespace

}  // namespace brevanto::core::simd_avx512

namespace brevanto::core::simd {

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels =
    kKernelsOfBuild<simd_avx512::Isa, Level::Avx512, kAvx512Needs, true, &simd_avx512::block_codes>;

}  // namespace brevanto::core::simd

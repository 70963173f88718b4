// Which build runs (simd.hpp): the processor's features from cpuid, and the
// operating system's saving of the vector registers from XGETBV.
#include "core/sampling/simd.hpp"

#include <atomic>
#include <cstring>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace brevanto::core::simd {

extern const Kernels kSse2Kernels;
#if BREVANTO_SIMD_BUILDS
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;
#endif

namespace {

// The processor's feature registers, behind one small wrapper: the four
// words cpuid gives for a leaf and subleaf, and the XCR0 register.
struct Cpuid {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
Cpuid cpuid(unsigned leaf, unsigned subleaf) {
    int words[4] = {};
    __cpuidex(words, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
            static_cast<unsigned>(words[3])};
}
unsigned max_leaf() { return cpuid(0, 0).eax; }
unsigned long long saved_state() { return _xgetbv(0); }
#elif defined(__x86_64__) || defined(__i386__)
Cpuid cpuid(unsigned leaf, unsigned subleaf) {
    Cpuid words;
    __cpuid_count(leaf, subleaf, words.eax, words.ebx, words.ecx, words.edx);
    return words;
}
unsigned max_leaf() { return __get_cpuid_max(0, nullptr); }
unsigned long long saved_state() {
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));  // only once OSXSAVE says it exists
    return (static_cast<unsigned long long>(high) << 32) | low;
}
#else
Cpuid cpuid(unsigned, unsigned) { return {}; }
unsigned max_leaf() { return 0; }
unsigned long long saved_state() { return 0; }
#endif

bool bit(unsigned word, int index) { return ((word >> index) & 1u) != 0; }

Level detect() {
#if BREVANTO_SIMD_BUILDS
    if (max_leaf() < 7) return Level::Sse2;
    const Cpuid one = cpuid(1, 0);
    const Cpuid seven = cpuid(7, 0);
    // The operating system saves the registers: XMM and YMM (bits 1, 2), and
    // for AVX-512 the mask and ZMM registers too (bits 5, 6, 7).
    if (!bit(one.ecx, 27)) return Level::Sse2;  // OSXSAVE: XGETBV works
    const unsigned long long saved = saved_state();
    const bool ymm_saved = (saved & 0x6u) == 0x6u;
    const bool zmm_saved = (saved & 0xe6u) == 0xe6u;
    const bool lzcnt = cpuid(0x80000000u, 0).eax >= 0x80000001u && bit(cpuid(0x80000001u, 0).ecx, 5);
    const bool avx2 = ymm_saved && bit(one.ecx, 28) && bit(one.ecx, 23) && lzcnt &&       // AVX, POPCNT, LZCNT
                      bit(seven.ebx, 5) && bit(seven.ebx, 3) && bit(seven.ebx, 8);        // AVX2, BMI1, BMI2
    const bool avx512 = avx2 && zmm_saved && bit(seven.ebx, 16) && bit(seven.ebx, 30) &&  // F, BW
                        bit(seven.ebx, 31) && bit(seven.ecx, 1) && bit(seven.ecx, 6);     // VL, VBMI, VBMI2
    if (avx512) return Level::Avx512;
    if (avx2) return Level::Avx2;
#endif
    return Level::Sse2;
}

std::atomic<const Kernels*> in_force{nullptr};

}  // namespace

const char* name(Level level) {
    switch (level) {
        case Level::Avx512:
            return "avx512";
        case Level::Avx2:
            return "avx2";
        case Level::Sse2:
            break;
    }
    return "sse2";
}

Level best_supported() {
    static const Level best = detect();
    return best;
}

const Kernels& kernels_of(Level level) {
#if BREVANTO_SIMD_BUILDS
    if (level == Level::Avx512) return kAvx512Kernels;
    if (level == Level::Avx2) return kAvx2Kernels;
#else
    (void)level;
#endif
    return kSse2Kernels;
}

Level choose(const char* requested) {
    Level level = best_supported();
    for (const Level lower : {Level::Sse2, Level::Avx2, Level::Avx512}) {
        if (requested != nullptr && std::strcmp(requested, name(lower)) == 0 && lower < level) level = lower;
    }
    in_force.store(&kernels_of(level));
    return level;
}

const Kernels& kernels() {
    const Kernels* chosen = in_force.load();
    if (chosen == nullptr) {
        chosen = &kernels_of(best_supported());
        in_force.store(chosen);
    }
    return *chosen;
}

}  // namespace brevanto::core::simd

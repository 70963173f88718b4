// Which build runs (simd.hpp): the first whose needs the processor's features
// (cpuid) and the operating system's saving of the vector registers (XGETBV) meet.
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

// Where cpuid reports a feature: the leaf, the register and the bit.
enum class Register : std::uint8_t { Ebx, Ecx };
struct FeatureBit {
    std::uint32_t feature;
    unsigned leaf;
    Register word;
    int bit;
};
constexpr unsigned kExtended = 0x80000000u;  // the first extended leaf: it gives the last
constexpr FeatureBit kFeatureBits[] = {
    {feature::kAvx, 1, Register::Ecx, 28},
    {feature::kPopcnt, 1, Register::Ecx, 23},
    {feature::kLzcnt, kExtended + 1, Register::Ecx, 5},
    {feature::kAvx2, 7, Register::Ebx, 5},
    {feature::kBmi1, 7, Register::Ebx, 3},
    {feature::kBmi2, 7, Register::Ebx, 8},
    {feature::kAvx512F, 7, Register::Ebx, 16},
    {feature::kAvx512Bw, 7, Register::Ebx, 30},
    {feature::kAvx512Vl, 7, Register::Ebx, 31},
    {feature::kAvx512Vbmi, 7, Register::Ecx, 1},
    {feature::kAvx512Vbmi2, 7, Register::Ecx, 6},
};

// The features of this processor and operating system.
std::uint32_t supported_features() {
    std::uint32_t features = 0;
    const unsigned last_basic = max_leaf();
    const unsigned last_extended = last_basic == 0 ? 0 : cpuid(kExtended, 0).eax;
    for (const FeatureBit& f : kFeatureBits) {
        if (f.leaf > (f.leaf >= kExtended ? last_extended : last_basic)) continue;
        const Cpuid words = cpuid(f.leaf, 0);
        if (bit(f.word == Register::Ebx ? words.ebx : words.ecx, f.bit)) features |= f.feature;
    }
    // The operating system saves the registers: XMM and YMM (bits 1, 2), and
    // for AVX-512 the mask and ZMM registers too (bits 5, 6, 7).  XGETBV
    // exists only where OSXSAVE says so.
    if (last_basic >= 1 && bit(cpuid(1, 0).ecx, 27)) {
        const unsigned long long saved = saved_state();
        if ((saved & 0x6u) == 0x6u) features |= feature::kYmmSaved;
        if ((saved & 0xe6u) == 0xe6u) features |= feature::kZmmSaved;
    }
    return features;
}

// Every build, best first; the last needs nothing.
const Kernels* const kBuilds[] = {
#if BREVANTO_SIMD_BUILDS
    &kAvx512Kernels,
    &kAvx2Kernels,
#endif
    &kSse2Kernels,
};
constexpr int kBuildCount = static_cast<int>(sizeof kBuilds / sizeof kBuilds[0]);

// The first build, best first, whose needs `features` meet, as simdjson
// chooses its implementation; a word that names a build starts the search
// there, any other word leaves every build.
const Kernels& first_match_build(std::uint32_t features, const char* requested) {
    int from = 0;
    for (int i = 0; requested != nullptr && i < kBuildCount; ++i) {
        if (std::strcmp(requested, name(kBuilds[i]->level)) == 0) from = i;
    }
    for (int i = from; i < kBuildCount - 1; ++i) {
        if ((kBuilds[i]->needs & ~features) == 0) return *kBuilds[i];
    }
    return *kBuilds[kBuildCount - 1];
}

const Kernels& machine_match(const char* requested) {
    static const std::uint32_t features = supported_features();
    return first_match_build(features, requested);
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

Level best_supported() { return machine_match(nullptr).level; }

Level first_match(std::uint32_t features, const char* requested) {
    return first_match_build(features, requested).level;
}

const Kernels& kernels_of(Level level) {
    for (const Kernels* build : kBuilds) {
        if (build->level == level) return *build;
    }
    return kSse2Kernels;
}

Level choose(const char* requested) {
    const Kernels& chosen = machine_match(requested);
    in_force.store(&chosen);
    return chosen.level;
}

const Kernels& kernels() {
    const Kernels* chosen = in_force.load();
    if (chosen == nullptr) {
        chosen = &machine_match(nullptr);
        in_force.store(chosen);
    }
    return *chosen;
}

}  // namespace brevanto::core::simd

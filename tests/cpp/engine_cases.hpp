// Random sessions for checking the planned session engine against the
// reference one, shared by the C++ checks and the benchmark helper.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/rules/engines.hpp"

namespace brevanto::bench {

using core::SessionEnd;
using core::SessionInputs;
using core::SessionPlan;

// One engine feeds each draw, so a seed fixes the whole sequence of cases. Adding, removing or
// reordering a draw changes the cases that follow it.
class CaseMaker {
public:
    explicit CaseMaker(std::uint64_t seed) : engine_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    int whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    // Rounds after drawing, so hi itself can come out, and a tiny negative draw becomes -0.0.
    double cents(double lo, double hi) { return std::round(uniform(lo, hi) * 100.0) / 100.0; }

    SessionInputs next() {
        SessionInputs in{};
        switch (whole(0, 3)) {
            case 0:
                in.base_unit = cents(0.01, 5.0);
                break;
            case 1:
                in.base_unit = uniform(0.005, 5.0);
                break;
            case 2:
                // An odd count of half cents: a draw of 0 gives 0.005, 1 gives 0.015, 400 gives
                // 4.005.
                in.base_unit = (2 * whole(0, 400) + 1) * 0.005;
                break;  // half-cent ties
            default:
                in.base_unit = static_cast<double>(whole(1, 25));
                break;
        }
        // Goal and loss limit scale with this, so small and large units give sessions of similar
        // length. Every branch above leaves the unit positive, which the division by stake below
        // relies on.
        const double stake = 20.0 * in.base_unit;
        switch (whole(0, 4)) {
            case 0:
                in.initial_balance = cents(0.0, 10000.0);
                break;
            case 1:
                in.initial_balance = uniform(0.0, 10000.0);
                break;
            case 2:
                in.initial_balance = cents(1e6, 1e10);
                break;
            case 3:
                in.initial_balance = uniform(5e10, 5e12);
                break;  // beyond the planned range
            default:
                in.initial_balance = cents(-500.0, 0.0);
                break;
        }
        // About one goal in ten is zero or negative, to cover sessions whose goal is met before a
        // spin.
        in.goal = whole(0, 9) == 0 ? cents(-5.0, 0.0) : uniform(0.0, 30.0) * stake;
        in.max_loss = whole(0, 9) == 0 ? cents(-5.0, stake) : uniform(0.0, 60.0) * stake;
        if (whole(0, 3) == 0) in.goal = std::round(in.goal * 100.0) / 100.0;
        // With a unit of 1 the stake is 20: a limit of 50 is 2.5 stakes, rounds to 3 and becomes
        // 60, while 5 becomes 0.
        if (whole(0, 3) == 0) in.max_loss = std::round(in.max_loss / stake) * stake;  // on the stake grid
        return in;
    }

    // Advances the same engine as next(), so calling it or not shifts the later cases.
    std::uint64_t seed_for_spins() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

// Raw draws as a substituted generator may give them, beyond 0..63: a
// negative one covers nothing, a large one is drawn again.
inline constexpr std::array<long, 6> kOddDraws{
    -1, -2, -37, std::numeric_limits<long>::min(), 64, std::numeric_limits<long>::max()};

struct CountedSpins {
    explicit CountedSpins(std::uint64_t seed) : engine(seed) {}
    long operator()() {
        ++count;
        const std::uint64_t bits = engine();
        // One draw in 32 is an odd one; the others are the draw's bits, 37 or more drawn again.
        if ((bits >> 59) == 0) return kOddDraws[(bits >> 32) % kOddDraws.size()];
        return static_cast<long>(bits % (1u << core::kSpinBits));
    }
    std::mt19937_64 engine;
    long long count = 0;
};

// Inputs and spin seed together are enough to replay the session.
struct Mismatch {
    SessionInputs inputs;
    std::uint64_t spin_seed;
    SessionEnd expected;
    SessionEnd got;
};

struct EngineCheck {
    long long cases = 0;
    long long planned = 0;
    long long spins = 0;
    std::vector<Mismatch> mismatches;
};

// Plays `cases` random sessions through both engines with the same spins;
// a mismatch is a different outcome, final balance or number of draws.
inline EngineCheck check_engines(long long cases, std::uint64_t seed) {
    CaseMaker maker(seed);
    EngineCheck check;
    check.cases = cases;
    for (long long i = 0; i < cases; ++i) {
        const SessionInputs in = maker.next();
        const std::uint64_t spin_seed = maker.seed_for_spins();
        const SessionPlan plan(in);
        if (plan.planned()) ++check.planned;
        // Two generators from one seed: each engine sees the same draws without consuming the
        // other's.
        CountedSpins reference_spins(spin_seed);
        CountedSpins planned_spins(spin_seed);
        const SessionEnd expected = core::play_reference(in, reference_spins);
        const SessionEnd got = plan.play(planned_spins);
        check.spins += reference_spins.count;
        // A NaN balance counts as a mismatch even when both are NaN, while 0.0 and -0.0 pass as
        // equal. Comparing counts catches an engine that ends alike after a different number of
        // draws.
        if (expected.reached != got.reached || !(expected.balance == got.balance) ||
            reference_spins.count != planned_spins.count) {
            check.mismatches.push_back({in, spin_seed, expected, got});
        }
    }
    return check;
}

}  // namespace brevanto::bench

// The C++ checks of the pure core, one program for every platform (ctest runs
// it on Linux, and under Wine for the Windows build):
//
//   core_checks money FILE         round2 and py_mod against the values Python
//                                  computed (money_values.py writes FILE)
//   core_checks engines CASES SEED the planned engine against the reference
//                                  engine on random sessions
//   core_checks search             the level plan's threshold search against
//                                  a scan, for every threshold and guess
//   core_checks exact              the exact chain on cases with known answers,
//                                  and its estimate of the states it expands
//   core_checks pool               chains solved on worker threads against
//                                  the same chains solved one by one
//   core_checks mersenne SEED      the native generator against the standard
//                                  library's mt19937, its spins and state
//                                  against draws one at a time, and sessions
//                                  in blocks against sessions drawn one by one
//   core_checks dispatch           the SIMD level chosen for machines with and
//                                  without each feature, and each cap
//   core_checks simd               the SIMD build in force (its twist and spin
//                                  gathering) against the portable generator
//   core_checks lanes SEED         sessions in lanes against the serial chain:
//                                  successes, sessions and the state left
//
// Each prints one summary line, then the first few mismatches, and exits with
// 1 when there is any.  BREVANTO_SIMD (sse2, avx2, avx512) chooses the SIMD
// build, as it does for the module; the simd and lanes checks exit with 77
// (skipped) when the machine lacks the level asked for, and fail when the
// processor has it (BREVANTO_PROCESSOR_LEVELS names the file of the levels it
// has) but another build is in force.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exact/exact_chain.hpp"
#include "core/exact/solver_pool.hpp"
#include "core/rules/level_plan.hpp"
#include "core/rules/money.hpp"
#include "core/sampling/lanes.hpp"
#include "core/sampling/mersenne_twister.hpp"
#include "core/sampling/simd.hpp"
#include "engine_cases.hpp"

namespace {

using brevanto::core::money::py_mod;
using brevanto::core::money::round2;

constexpr int kShown = 5;

// The same float, as Python's == would not say: NaN equals NaN, and the sign
// of a zero counts (round(-0.001, 2) is -0.0).
bool same_float(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// ------------------------------------------------------------------ money

// Values whose rounding a reader can check by hand: exact halves of a cent
// that are stored just below or just above the half.
struct KnownRounding {
    double x;
    double expected;
};
constexpr KnownRounding kKnownRoundings[] = {
    {0.125, 0.12}, {100.005, 100.0}, {10.125, 10.12}, {2.675, 2.67},
    {0.375, 0.38}, {0.045, 0.04},    {-0.001, -0.0},  {1.005, 1.0},
};

int check_money(const char* path) {
    long long mismatches = 0;
    for (const KnownRounding& known : kKnownRoundings) {
        if (!same_float(round2(known.x), known.expected)) {
            if (++mismatches <= kShown)
                std::printf("round2(%a) = %a, expected %a\n", known.x, round2(known.x), known.expected);
        }
    }

    // Records of four little-endian doubles: x, y, round(x, 2), x % y.  Read
    // in binary mode: in text mode the Windows C runtime would take bytes
    // 0x0D 0x0A and 0x1A in the data for line ends and the end of the file.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("money: cannot open %s\n", path);
        return 1;
    }
    long long values = 0;
    long long round_mismatches = 0;
    long long mod_mismatches = 0;
    double record[4];
    while (file.read(reinterpret_cast<char*>(record), sizeof record)) {
        const double x = record[0];
        const double y = record[1];
        ++values;
        const double rounded = round2(x);
        if (!same_float(rounded, record[2]) && ++round_mismatches <= kShown) {
            std::printf("round2(%a) = %a, Python %a\n", x, rounded, record[2]);
        }
        const double mod = py_mod(x, y);
        if (!same_float(mod, record[3]) && ++mod_mismatches <= kShown) {
            std::printf("py_mod(%a, %a) = %a, Python %a\n", x, y, mod, record[3]);
        }
    }
    const bool complete = file.eof() && file.gcount() == 0 && values > 0;
    std::printf(
        "money: %lld values from Python, %lld round2 mismatches, %lld py_mod mismatches, "
        "%lld known roundings wrong\n",
        values, round_mismatches, mod_mismatches, mismatches);
    if (!complete) std::printf("money: %s is empty or could not be read to its end\n", path);
    return complete && round_mismatches == 0 && mod_mismatches == 0 && mismatches == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- engines

int check_engines(long long cases, std::uint64_t seed) {
    const brevanto::bench::EngineCheck check = brevanto::bench::check_engines(cases, seed);
    std::printf("engines: %lld sessions (%lld planned in cents), %lld spins, %lld mismatches\n", check.cases,
                check.planned, check.spins, static_cast<long long>(check.mismatches.size()));
    int shown = 0;
    for (const auto& m : check.mismatches) {
        if (++shown > kShown) break;
        std::printf("%a %a %a %a seed %llu: reference %d %a, planned %d %a\n", m.inputs.base_unit,
                    m.inputs.initial_balance, m.inputs.goal, m.inputs.max_loss,
                    static_cast<unsigned long long>(m.spin_seed), m.expected.reached ? 1 : 0, m.expected.balance,
                    m.got.reached ? 1 : 0, m.got.balance);
    }
    // Both engines must have played: some sessions planned, some beyond the plan.
    const bool both = check.planned > 0 && check.planned < check.cases;
    if (!both) std::printf("engines: one engine never played\n");
    return check.mismatches.empty() && both ? 0 : 1;
}

// ----------------------------------------------------------------- search

// lowest_true, with which a level plan finds its thresholds, against the
// answer a scan gives: every threshold in and around small ranges, from every
// guess in and around them (the plans' own guesses lie within a cent or two,
// so the sessions leave its far branches untried), and far guesses in a range
// of 2**40.  Its evaluations stay within three per bit of the range's width.
int check_search() {
    using brevanto::core::lowest_true;
    long long cases = 0;
    long long mismatches = 0;
    const auto search = [&](std::int64_t threshold, std::int64_t guess, std::int64_t lo, std::int64_t hi) {
        long long evaluations = 0;
        const auto holds = [&](std::int64_t n) {
            ++evaluations;
            return n >= threshold;
        };
        const std::int64_t found = lowest_true(holds, guess, lo, hi);
        const std::int64_t expected = threshold <= lo ? lo : threshold > hi ? hi + 1 : threshold;
        int bits = 0;
        for (std::int64_t width = hi - lo + 1; width != 0; width >>= 1) ++bits;
        ++cases;
        if ((found != expected || evaluations > 3 * bits) && ++mismatches <= kShown) {
            std::printf("lowest_true(n >= %lld, guess %lld, [%lld, %lld]) = %lld in %lld evaluations, expected %lld\n",
                        static_cast<long long>(threshold), static_cast<long long>(guess), static_cast<long long>(lo),
                        static_cast<long long>(hi), static_cast<long long>(found), evaluations,
                        static_cast<long long>(expected));
        }
    };
    for (const std::int64_t lo : {-5, 0, 5}) {
        for (std::int64_t hi = lo; hi <= lo + 70; ++hi) {
            for (std::int64_t threshold = lo - 2; threshold <= hi + 2; ++threshold) {
                for (std::int64_t guess = lo - 4; guess <= hi + 4; ++guess) search(threshold, guess, lo, hi);
            }
        }
    }
    const std::int64_t wide = std::int64_t{1} << 40;
    for (const std::int64_t threshold : {std::int64_t{1}, std::int64_t{12345}, wide / 2 + 7, wide}) {
        for (const std::int64_t guess : {std::int64_t{0}, threshold - 1, threshold, threshold + 1, wide}) {
            search(threshold, guess, 0, wide);
        }
    }
    std::printf("search: %lld searches, %lld mismatches\n", cases, mismatches);
    return mismatches == 0 ? 0 : 1;
}

// ------------------------------------------------------------ exact chain

namespace exact = brevanto::core::exact;
using brevanto::core::SessionInputs;

// Answers of the chain as the Linux x86-64 build gives them (hexadecimal, so
// that every bit is compared), for sessions of a few thousand to two million
// states, one with a unit of a quarter and amounts off the 0.1 grid.
struct KnownOdds {
    SessionInputs in;  // base_unit, initial_balance, goal, max_loss
    double success;
    double loss_limit;
    double spins;
    double final_balance;
    double states_expanded;
};
const KnownOdds kKnownOdds[] = {
    {{0.1, 100, 10, 50}, 0x1.47160a6a54c85p-1, 0x1.71d3eb2b5670ep-2, 0x1.42faad70c84a3p+4, 0x1.857f08443528cp+6, 17587},
    {{0.2, 100, 10, 50}, 0x1.4a7f7348702aep-1, 0x1.6b01196f1fab1p-2, 0x1.57f9e85a69712p+3, 0x1.8732cff797820p+6, 3115},
    {{1, 100, 20, 60}, 0x1.3f844d1f1987fp-1, 0x1.80f765c1ccf0ap-2, 0x1.16e395f9f1151p+2, 0x1.83920dde34414p+6, 85},
    {{0.05, 50, 5, 20}, 0x1.2906e6b74a4fap-1, 0x1.adf232916b619p-2, 0x1.3b490065a6cf5p+4, 0x1.86896b798ea2fp+5, 7829},
    {{0.25, 100, 7.5, 30.25},
     0x1.3239eb5b13f9bp-1,
     0x1.9b8c2949d80d3p-2,
     0x1.887a23d807ca1p+2,
     0x1.8b0a549eb2962p+6,
     491},
    {{0.1, 100, 100, 500},
     0x1.57714ae4388b2p-1,
     0x1.511d6a378ef61p-2,
     0x1.1a9bf97791791p+7,
     0x1.cfa5124e14e16p+5,
     2364489},
};

int check_exact() {
    int cases = 0;
    int wrong = 0;
    const auto expect = [&](bool holds, const char* what, const SessionInputs& in) {
        ++cases;
        if (holds) return;
        ++wrong;
        std::printf("exact (%a, %a, %a, %a): %s\n", in.base_unit, in.initial_balance, in.goal, in.max_loss, what);
    };
    const std::function<bool()> never_stop = [] { return false; };

    for (const KnownOdds& known : kKnownOdds) {
        const exact::ChainPlan plan(known.in);
        if (plan.decided() || plan.coverage() != exact::Coverage::Covered) {
            expect(false, "not solved as a chain", known.in);
            continue;
        }
        const exact::Odds odds = exact::solve(plan, never_stop);
        const bool same = same_float(odds.success_probability, known.success) &&
                          same_float(odds.loss_limit_probability, known.loss_limit) &&
                          same_float(odds.expected_spins, known.spins) &&
                          same_float(odds.expected_final_balance, known.final_balance) &&
                          same_float(odds.states_expanded, known.states_expanded);
        if (!same) {
            std::printf("exact: got %a %a %a %a %.0f\n", odds.success_probability, odds.loss_limit_probability,
                        odds.expected_spins, odds.expected_final_balance, odds.states_expanded);
        }
        expect(same, "odds differ from the known ones", known.in);
    }

    // Sessions that end before their first spin, and the two refusals.
    const SessionInputs at_goal{1, 100, 0, 50};
    const exact::ChainPlan reached(at_goal);
    expect(reached.decided() && reached.decided_odds().success_probability == 1.0, "goal reached at once", at_goal);
    const SessionInputs no_room{5, 10, 10, 50};
    const exact::ChainPlan refused(no_room);
    expect(refused.decided() && refused.decided_odds().loss_limit_probability == 1.0 &&
               refused.decided_odds().expected_final_balance == 10.0,
           "first stake does not fit", no_room);
    const SessionInputs mixed{0.016, 100, 10, 50};
    const exact::ChainPlan mixed_plan(mixed);
    expect(mixed_plan.coverage() == exact::Coverage::MixedWins && mixed_plan.mixed_level() == 1,
           "mixed wins at level 1", mixed);
    const SessionInputs huge{1, 137438953472.0, 10, 50};  // 2**37
    expect(exact::ChainPlan(huge).coverage() == exact::Coverage::OutOfRange, "beyond the covered range", huge);

    // The estimate against the states really expanded: counted where there
    // are few blocks, sampled where there are many (within 2x on the
    // benchmark's grid; here a few cases of each kind).
    const SessionInputs estimated[] = {
        {1, 1000, 10, 50},  {2, 1000, 50, 200},    {5, 1000, 100, 500},   {0.25, 100, 7.5, 30.25},
        {0.1, 100, 10, 50}, {0.2, 1000, 100, 500}, {0.1, 1000, 100, 500}, {0.3, 100, 7.77, 33.33},
    };
    for (const SessionInputs& in : estimated) {
        const exact::ChainPlan plan(in);
        const exact::Estimate estimate =
            exact::estimate_states(plan, std::numeric_limits<double>::infinity(), never_stop);
        const double expanded = exact::solve(plan, never_stop).states_expanded;
        const bool close = estimate.complete && estimate.states >= expanded / 2 && estimate.states <= expanded * 2;
        if (!close) std::printf("exact: estimate %.0f, expanded %.0f\n", estimate.states, expanded);
        expect(close, "estimate not within 2x of the states expanded", in);
    }
    // The rises a counted estimate says one block opens at most: what the
    // solve's walks of every block open at most, on chains of few blocks.
    for (const SessionInputs& in : {SessionInputs{1, 1000, 10, 50}, SessionInputs{0.25, 100, 7.5, 30.25}}) {
        const exact::ChainPlan plan(in);
        const exact::Estimate estimate =
            exact::estimate_states(plan, std::numeric_limits<double>::infinity(), never_stop);
        exact::BlockWalker walker;
        exact::ChainSums chain(plan);
        exact::BlockSums sums;
        double opened = 0.0;
        for (std::size_t block = 0; block < chain.blocks(); ++block) {
            if (!chain.reached(block)) continue;
            walker.walk(plan, block, sums, never_stop);
            opened = std::max(opened, static_cast<double>(sums.opened_count));
            chain.close(block, sums);
        }
        if (estimate.opened != opened)
            std::printf("exact: estimate opens %.0f, the solve %.0f\n", estimate.opened, opened);
        expect(estimate.opened == opened, "the estimate's rises differ from the solve's", in);
    }
    // A walk counts the blocks it opens in 32 bits: a goal of more is not covered.
    const SessionInputs most_blocks{1, 100, 4294967295.0, 50};  // 2**32 - 1 steps of 1.00
    expect(exact::ChainPlan(most_blocks).coverage() == exact::Coverage::Covered, "the most blocks covered",
           most_blocks);
    const SessionInputs too_many{1, 100, 4294967296.0, 50};
    expect(exact::ChainPlan(too_many).coverage() == exact::Coverage::TooManyBlocks, "one block too many", too_many);

    // Counting stops above the limit with a lower bound.
    const exact::ChainPlan large({0.1, 1000, 100, 500});
    const exact::Estimate stopped = exact::estimate_states(large, 1000.0, never_stop);
    expect(stopped.states > 1000.0, "an estimate above the limit", {0.1, 1000, 100, 500});

    std::printf("exact: %d cases, %d wrong\n", cases, wrong);
    return wrong == 0 ? 0 : 1;
}

// ------------------------------------------------------------------- pool

int check_pool() {
    int wrong = 0;
    const auto expect = [&](bool holds, const char* what) {
        if (holds) return;
        ++wrong;
        std::printf("pool: %s\n", what);
    };
    const std::function<bool()> never_stop = [] { return false; };
    const std::function<bool()> go_on = [] { return false; };
    std::vector<exact::ChainPlan> plans;
    for (const KnownOdds& known : kKnownOdds) plans.emplace_back(known.in);
    plans.emplace_back(SessionInputs{0.3, 100, 7.77, 33.33});

    // The same answers, bit for bit, on one worker and on several.
    for (const unsigned threads : {1u, 2u, 4u, 16u}) {
        exact::SolverPool pool(threads);
        std::vector<std::size_t> jobs;
        // Estimates that start a worker for each plan.
        for (const exact::ChainPlan& plan : plans)
            jobs.push_back(pool.submit(plan, exact::SolverPool::kStatesPerWorker * 64));
        expect(pool.wait(go_on, std::chrono::milliseconds(20)), "wait gave up without being asked");
        expect(pool.first_failure() == nullptr, "a solve failed");
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const exact::Odds alone = exact::solve(plans[i], never_stop);
            const exact::Odds& concurrent = pool.odds(jobs[i]);
            expect(same_float(alone.success_probability, concurrent.success_probability) &&
                       same_float(alone.expected_spins, concurrent.expected_spins) &&
                       same_float(alone.expected_final_balance, concurrent.expected_final_balance) &&
                       same_float(alone.states_expanded, concurrent.states_expanded),
                   "a concurrent answer differs from the one solved alone");
        }
    }

    // A solve that fails: its error reaches the caller; the plans before it
    // are solved, those after it stopped.
    const exact::ChainPlan uncovered({1, 137438953472.0, 10, 50});  // 2**37: solve refuses it
    {
        exact::SolverPool pool(2);
        pool.submit(plans[0], 0.0);
        pool.submit(uncovered, 0.0);
        pool.submit(plans.back(), 0.0);
        pool.wait(go_on, std::chrono::milliseconds(20));
        bool reported = false;
        try {
            if (const std::exception_ptr failure = pool.first_failure()) std::rethrow_exception(failure);
        } catch (const std::logic_error&) {
            reported = true;
        }
        expect(reported, "the failed solve's error does not reach the caller");
        expect(same_float(pool.odds(0).success_probability, kKnownOdds[0].success),
               "the plan before the failure is not solved");
    }

    // Asked to give up, the pool stops the solves that run.
    {
        const exact::ChainPlan long_one({0.1, 10000, 5000, 5000});  // some 20 s of work
        exact::SolverPool pool(2);
        pool.submit(long_one, 1e9);
        pool.submit(long_one, 1e9);
        const auto started = std::chrono::steady_clock::now();
        int asked = 0;
        const bool finished = pool.wait([&] { return ++asked == 3; }, std::chrono::milliseconds(20));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        expect(!finished, "wait finished although asked to give up");
        std::printf("pool: stopped two long solves %.3f s after the start (asked at about 0.06 s)\n", seconds);
    }

    std::printf("pool: %zu plans on 1, 2, 4 and 16 workers, a failure and a stop; %d wrong\n", plans.size(), wrong);
    return wrong == 0 ? 0 : 1;
}

// ------------------------------------------------------------- generator

using brevanto::core::MersenneSpins;
using brevanto::core::MersenneTwister;

// The words the interpreter's random.seed(n) would not give, but the
// generator's own reference seeding (init_genrand), as std::mt19937 seeds.
MersenneTwister::Words seeded_words(std::uint32_t seed) {
    MersenneTwister::Words words{};
    words[0] = seed;
    for (std::uint32_t i = 1; i < MersenneTwister::kWords; ++i) {
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
    }
    return words;
}

// Draws getrandbits(6) one at a time, as the interpreter does, counting them.
struct OneAtATime {
    MersenneTwister generator;
    long long draws = 0;
    long operator()() {
        ++draws;
        return static_cast<long>(generator.next() >> MersenneTwister::Arithmetic::kSixShift);
    }
};

int check_mersenne(std::uint64_t seed) {
    int wrong = 0;
    const auto expect = [&](bool holds, const char* what, long long detail) {
        if (holds) return;
        if (++wrong <= kShown) std::printf("mersenne: %s (%lld)\n", what, detail);
    };
    brevanto::bench::CaseMaker maker(seed);

    // Outputs: whole blocks against the standard library's engine.
    for (int round = 0; round < 8; ++round) {
        const auto start = static_cast<std::uint32_t>(maker.whole(0, 1 << 30));
        std::mt19937 standard(start);
        MersenneTwister native;
        native.load(seeded_words(start), MersenneTwister::kWords);
        for (int i = 0; i < 5 * MersenneTwister::kWords; ++i) {
            if (native.next() != standard()) {
                expect(false, "output differs from std::mt19937", i);
                break;
            }
        }
    }

    // Spins and the state left behind, from every kind of starting index.
    long long spins_checked = 0;
    for (int round = 0; round < 200; ++round) {
        MersenneTwister::Words words = seeded_words(static_cast<std::uint32_t>(round + 1));
        OneAtATime reference;
        reference.generator.load(words, MersenneTwister::kWords);
        for (int k = maker.whole(0, 700); k > 0; --k) reference.generator.next();  // some block, some index
        words = reference.generator.words();
        const int index = round % 3 == 0 ? MersenneTwister::kWords : reference.generator.index();
        reference.generator.load(words, index);
        MersenneSpins spins;
        spins.load(words, index);
        const int count = maker.whole(0, 1500);
        for (int k = 0; k < count; ++k) {
            const long expected = brevanto::core::next_spin(reference);
            if (spins() != expected) {
                expect(false, "spin differs from a draw-again loop", k);
                break;
            }
        }
        spins_checked += count;
        expect(spins.words() == reference.generator.words() && spins.index() == reference.generator.index(),
               "state differs from the one drawn one at a time", round);
    }

    // Sessions in blocks against the same sessions drawn one at a time.
    long long sessions = 0;
    for (int round = 0; round < 300; ++round) {
        const brevanto::core::SessionInputs in = maker.next();
        const brevanto::core::SessionPlan plan(in);
        const MersenneTwister::Words words = seeded_words(static_cast<std::uint32_t>(maker.whole(1, 1 << 30)));
        OneAtATime reference;
        reference.generator.load(words, MersenneTwister::kWords);
        const int count = maker.whole(1, 60);
        int reached = 0;
        for (int k = 0; k < count; ++k) reached += plan.play(reference).reached ? 1 : 0;
        MersenneSpins blocks;
        blocks.load(words, MersenneTwister::kWords);
        const brevanto::core::Tally tally = plan.play_sessions(count, blocks);
        expect(tally.played == count && tally.reached == reached, "sessions in blocks reach the goal differently",
               round);
        expect(blocks.words() == reference.generator.words() && blocks.index() == reference.generator.index(),
               "sessions in blocks leave another state", round);
        sessions += count;
    }

    std::printf("mersenne: 8 x 3120 outputs, %lld spins from 200 states, %lld sessions in blocks, %d wrong\n",
                spins_checked, sessions, wrong);
    return wrong == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ simd

namespace simd = brevanto::core::simd;
namespace lanes = brevanto::core::lanes;

constexpr int kSkipped = 77;
constexpr int kRuns = 0;

// The levels the processor runs, lowest first, as the operating system lists
// its features: the file that BREVANTO_PROCESSOR_LEVELS names holds them
// (tests/support/processor_levels.py writes it), read independently of the
// module's cpuid.  Empty where they are not known.
std::vector<std::string> processor_levels() {
    const char* path = std::getenv("BREVANTO_PROCESSOR_LEVELS");
    std::vector<std::string> levels;
    if (path == nullptr) return levels;
    std::ifstream file(path);
    std::string word;
    while (file >> word) levels.push_back(word);
    if (levels.size() == 1 && levels[0] == "unknown") levels.clear();
    return levels;
}

// Whether the check runs the level asked for in BREVANTO_SIMD (kRuns): the
// level in force must be that one wherever the processor has it, and the
// processor's best where it lacks it; a level the processor lacks is skipped
// (kSkipped).  Without the processor's levels, a level not in force is
// skipped.
int level_in_force(const char* check) {
    const char* requested = std::getenv("BREVANTO_SIMD");
    const char* in_force = simd::name(simd::kernels().level);
    const std::vector<std::string> levels = processor_levels();
    const bool known = !levels.empty();
    const auto has = [&levels](const char* level) {
        return std::find(levels.begin(), levels.end(), level) != levels.end();
    };
    if (known && !has(in_force)) {
        std::printf("%s: the build in force is %s, which this processor lacks\n", check, in_force);
        return 1;
    }
    if (requested == nullptr || std::strcmp(requested, in_force) == 0) return kRuns;
    if (known && has(requested)) {
        std::printf("%s: this processor runs %s, but the build in force is %s\n", check, requested, in_force);
        return 1;
    }
    if (known && levels.back() != in_force) {
        std::printf("%s: this processor's best level is %s, but the build in force is %s\n", check,
                    levels.back().c_str(), in_force);
        return 1;
    }
    std::printf("%s: skipped, this machine runs %s, not %s\n", check, in_force, requested);
    return kSkipped;
}

// The level chosen for machines with and without each feature: real
// processors, and the operating systems that do not save their registers.
int check_dispatch() {
    namespace f = simd::feature;
    using simd::Level;
    constexpr std::uint32_t kSandyBridge = f::kAvx | f::kPopcnt | f::kYmmSaved;
    constexpr std::uint32_t kHaswell = kSandyBridge | f::kLzcnt | f::kAvx2 | f::kBmi1 | f::kBmi2;
    constexpr std::uint32_t kSkylakeX = kHaswell | f::kAvx512F | f::kAvx512Bw | f::kAvx512Vl | f::kZmmSaved;
    constexpr std::uint32_t kIceLake = kSkylakeX | f::kAvx512Vbmi | f::kAvx512Vbmi2;
    struct Case {
        std::uint32_t features;
        const char* requested;
        Level level;
    };
    const Case cases[] = {
        {0, nullptr, Level::Sse2},
        {kSandyBridge, nullptr, Level::Sse2},
        {kHaswell, nullptr, Level::Avx2},
        {kHaswell & ~f::kYmmSaved, nullptr, Level::Sse2},  // an operating system without AVX
        {kHaswell & ~f::kLzcnt, nullptr, Level::Sse2},
        {kHaswell & ~f::kBmi2, nullptr, Level::Sse2},
        {kSkylakeX, nullptr, Level::Avx2},  // no VBMI
        {kIceLake, nullptr, Level::Avx512},
        {kIceLake & ~f::kZmmSaved, nullptr, Level::Avx2},
        {kIceLake & ~f::kAvx512Vbmi2, nullptr, Level::Avx2},
        {kIceLake & ~f::kBmi1, nullptr, Level::Sse2},
        {kIceLake, "avx2", Level::Avx2},
        {kIceLake, "sse2", Level::Sse2},
        {kIceLake, "avx512", Level::Avx512},
        {kHaswell, "avx512", Level::Avx2},  // a cap the machine lacks
        {kIceLake, "AVX2", Level::Avx512},  // words that name no level
        {kIceLake, "", Level::Avx512},
        {kIceLake, "avx", Level::Avx512},
    };
    // Without the SIMD builds (not x86-64) the portable one is all there is.
    const bool built = simd::kernels_of(Level::Avx512).level == Level::Avx512;
    int wrong = 0;
    for (const Case& c : cases) {
        const Level expected = built ? c.level : Level::Sse2;
        const Level chosen = simd::first_match(c.features, c.requested);
        if (chosen != expected && ++wrong <= kShown) {
            std::printf("dispatch: features %#x, BREVANTO_SIMD %s: %s, not %s\n", static_cast<unsigned>(c.features),
                        c.requested != nullptr ? c.requested : "unset", simd::name(chosen), simd::name(expected));
        }
    }
    std::printf("dispatch: %d machines and caps, %d wrong\n", static_cast<int>(sizeof cases / sizeof cases[0]), wrong);
    return wrong == 0 ? 0 : 1;
}

// The spin codes of outputs from..623 of a twisted block, one at a time.
std::vector<std::uint8_t> codes_one_by_one(const MersenneTwister::Words& words, int from) {
    std::vector<std::uint8_t> codes;
    for (int i = from; i < MersenneTwister::kWords; ++i) {
        const auto six = static_cast<int>(MersenneTwister::six_of(words[static_cast<std::size_t>(i)]));
        if (six < brevanto::core::layout::kWheelSize) codes.push_back(brevanto::core::kCodeOfSix.code[six]);
    }
    return codes;
}

int check_simd() {
    if (const int level = level_in_force("simd"); level != kRuns) return level;
    const simd::Kernels& kernels = simd::kernels();
    int wrong = 0;
    const auto expect = [&](bool holds, const char* what, long long detail) {
        if (holds) return;
        if (++wrong <= kShown) std::printf("simd: %s (%lld)\n", what, detail);
    };
    std::vector<std::uint8_t> codes(MersenneTwister::kWords + simd::kCodesSlack);
    long long blocks = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        MersenneTwister::Words ours = seeded_words(seed);
        MersenneTwister portable;
        portable.load(ours, MersenneTwister::kWords);
        for (int block = 0; block < 4; ++block, ++blocks) {
            kernels.twist(ours.data());
            portable.twist();
            expect(ours == portable.words(), "twist differs from the portable one", seed);
            // From every index of some blocks, and from a few of the others.
            for (int from = 0; from <= MersenneTwister::kWords; from += seed % 4 == 0 ? 1 : 97) {
                const std::vector<std::uint8_t> expected = codes_one_by_one(ours, from);
                const int count = kernels.block_codes(ours.data(), from, codes.data());
                expect(count == static_cast<int>(expected.size()) &&
                           std::equal(expected.begin(), expected.end(), codes.begin()),
                       "spin codes differ from those drawn one at a time", from);
                std::uint64_t sum = 0;
                for (int i = from; i < MersenneTwister::kWords; ++i) {
                    sum += MersenneTwister::six_of(ours[static_cast<std::size_t>(i)]);
                }
                expect(kernels.sum_of_sixes(ours.data(), from, MersenneTwister::kWords) == sum,
                       "sum of the draws differs", from);
            }
        }
    }
    std::printf("simd: %s, %lld blocks twisted and gathered from every kind of index, %d wrong\n",
                simd::name(kernels.level), blocks, wrong);
    return wrong == 0 ? 0 : 1;
}

// ----------------------------------------------------------------- lanes

// The serial chain from a state: sessions one by one, each counted only if
// its last spin lies within the first `covered` spins (and at most `wanted`
// of them); the state left just past the last one counted.
struct SerialChain {
    int sessions = 0;
    int reached = 0;
    std::int64_t spins = 0;
    MersenneSpins state;
};

SerialChain serial_chain(const brevanto::core::SessionPlan& plan, const MersenneTwister::Words& words, int index,
                         int wanted, std::int64_t covered) {
    SerialChain chain;
    chain.state.load(words, index);
    MersenneSpins playing = chain.state;
    while (chain.sessions < wanted) {
        const brevanto::core::Tally one = plan.play_sessions(1, playing);
        if (playing.spins_taken() > covered) break;
        ++chain.sessions;
        chain.reached += one.reached;
        chain.spins = playing.spins_taken();
        chain.state = playing;
    }
    return chain;
}

// Some block of a seeded generator, some index of it.
MersenneTwister random_state(brevanto::bench::CaseMaker& maker) {
    MersenneTwister generator;
    generator.load(seeded_words(static_cast<std::uint32_t>(maker.whole(1, 1 << 30))), MersenneTwister::kWords);
    for (int k = maker.whole(0, 1300); k > 0; --k) generator.next();
    return generator;
}

// One chunk in lanes against the serial chain.  Half the chunks have a
// random layout, from lanes far apart that never meet to lanes that overlap
// many times over, with the serial chain told how far they cover; the others
// are laid out as the native route lays them out, from an estimate of the
// session's length that may be far off.
bool lanes_agree(brevanto::bench::CaseMaker& maker, const SessionInputs& in, const lanes::LaneTable& table,
                 long long& sessions) {
    const brevanto::core::SessionPlan plan(in);
    const lanes::LaneSessions lanes_of(table);
    const MersenneTwister generator = random_state(maker);
    MersenneTwister::Words words = generator.words();
    int index = generator.index();
    const int wanted = maker.whole(0, 3) == 0 ? maker.whole(1, 40) : maker.whole(1, 30000);
    lanes::LaneSessions::Run got;
    SerialChain expected;
    if (maker.whole(0, 1) == 0) {
        const int segment = maker.whole(1, 1200);
        const int steps = 32 * maker.whole(1, 60);
        const std::int64_t covered = static_cast<std::int64_t>(lanes::kLanes - 1) * segment + steps;
        expected = serial_chain(plan, words, index, wanted, covered);
        got = lanes_of.play_laid_out(words, index, wanted, segment, steps);
    } else {
        const double per_session = maker.uniform(1.0, 400.0);
        const MersenneTwister::Words start_words = words;
        const int start_index = index;
        got = lanes_of.play(words, index, wanted, per_session, maker.whole(0, 2000));
        expected = serial_chain(plan, start_words, start_index, got.sessions, std::numeric_limits<std::int64_t>::max());
    }
    sessions += got.sessions;
    const bool same = got.sessions == expected.sessions && got.reached == expected.reached &&
                      got.spins == expected.spins && words == expected.state.words() && index == expected.state.index();
    if (!same) {
        std::printf("lanes (%a, %a, %a, %a) wanted %d: lanes %d sessions %d reached %lld spins, serial %d %d %lld\n",
                    in.base_unit, in.initial_balance, in.goal, in.max_loss, wanted, got.sessions, got.reached,
                    static_cast<long long>(got.spins), expected.sessions, expected.reached,
                    static_cast<long long>(expected.spins));
    }
    return same;
}

// Sessions of 8 to 15 levels, whose rows the lanes look up in two halves
// (the wide net): the random sessions stop at fewer.
const SessionInputs kManyLevels[] = {
    {0.01, 1000, 10, 500},   {0.01, 2000, 50, 1500},   {0.02, 5000, 20, 4000},
    {0.05, 10000, 30, 9000}, {0.1, 30000, 100, 29000}, {0.01, 800, 2, 650},
};

int check_lanes(std::uint64_t seed) {
    if (const int level = level_in_force("lanes"); level != kRuns) return level;
    int wrong = 0;
    int runs = 0;
    int refused = 0;
    int wide = 0;
    long long sessions = 0;
    brevanto::bench::CaseMaker maker(seed);
    for (std::size_t draw = 0; runs < 1500; ++draw) {
        const SessionInputs in = draw % 5 == 4 ? kManyLevels[draw / 5 % std::size(kManyLevels)] : maker.next();
        const std::optional<lanes::LaneTable> table = lanes::lane_table(in);
        if (!table) {
            ++refused;
            continue;
        }
        ++runs;
        if (table->rows > 8) ++wide;
        if (!lanes_agree(maker, in, *table, sessions) && ++wrong >= kShown) break;
    }
    // Sessions whose levels the lanes cannot hold: too many levels, or beyond cents.
    const bool refusals = !lanes::lane_table({0.01, 10000, 5000, 10000}) && !lanes::lane_table({0.5, 1e11, 20, 200}) &&
                          lanes::lane_table({0.1, 100, 10, 50}) && refused > 0;
    if (!refusals) std::printf("lanes: the sessions the lanes cannot hold are not the expected ones\n");
    std::printf("lanes: %s, %d chunks (%lld sessions, %d of more than 7 levels) against the serial chain, %d wrong\n",
                simd::name(simd::kernels().level), runs, sessions, wide, wrong);
    return wrong == 0 && refusals && wide > 0 ? 0 : 1;
}

int usage() {
    std::printf(
        "usage: core_checks money FILE | engines CASES SEED | search | exact | pool | mersenne SEED | dispatch | "
        "simd | lanes SEED\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    simd::choose(std::getenv("BREVANTO_SIMD"));
    if (std::strcmp(argv[1], "money") == 0 && argc == 3) return check_money(argv[2]);
    if (std::strcmp(argv[1], "engines") == 0 && argc == 4) {
        return check_engines(std::atoll(argv[2]), std::strtoull(argv[3], nullptr, 10));
    }
    if (std::strcmp(argv[1], "search") == 0 && argc == 2) return check_search();
    if (std::strcmp(argv[1], "exact") == 0 && argc == 2) return check_exact();
    if (std::strcmp(argv[1], "pool") == 0 && argc == 2) return check_pool();
    if (std::strcmp(argv[1], "mersenne") == 0 && argc == 3) return check_mersenne(std::strtoull(argv[2], nullptr, 10));
    if (std::strcmp(argv[1], "dispatch") == 0 && argc == 2) return check_dispatch();
    if (std::strcmp(argv[1], "simd") == 0 && argc == 2) return check_simd();
    if (std::strcmp(argv[1], "lanes") == 0 && argc == 3) return check_lanes(std::strtoull(argv[2], nullptr, 10));
    return usage();
}

// Standalone check of the planned session engine against the reference one
// (no Python): engine_check CASES SEED prints one summary line, then one line
// per mismatch, and exits with 1 when there is any.
#include <cstdio>
#include <cstdlib>

#include "engine_cases.hpp"

int main(int argc, char** argv) {
    const long long cases = argc > 1 ? std::atoll(argv[1]) : 100000;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1u;
    const brevanto::bench::EngineCheck check = brevanto::bench::check_engines(cases, seed);
    std::printf("cases %lld planned %lld spins %lld mismatches %zu\n", check.cases, check.planned, check.spins,
                check.mismatches.size());
    for (const auto& m : check.mismatches) {
        std::printf("%a %a %a %a seed %llu: reference %d %a, planned %d %a\n", m.inputs.base_unit,
                    m.inputs.initial_balance, m.inputs.goal, m.inputs.max_loss,
                    static_cast<unsigned long long>(m.spin_seed), m.expected.reached ? 1 : 0, m.expected.balance,
                    m.got.reached ? 1 : 0, m.got.balance);
    }
    return check.mismatches.empty() ? 0 : 1;
}

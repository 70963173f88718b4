// Benchmark aid `_brevanto_floor` (not part of the Brevanto module):
//
// - draw_calls(getrandbits, calls): that many getrandbits(6) calls from C++
//   through the same call route as the simulator (BitsCall), nothing else:
//   the floor of a route that calls into Python for every draw.
// - native_outputs(state, outputs): that many outputs of the Mersenne Twister
//   from `state` (the 625 values of random.Random's C-level getstate),
//   generated a block at a time as the native route generates them, each
//   shifted to 6 bits and summed, nothing else: the floor of the native route.
// - check_engines(cases, seed): plays random sessions with random spins
//   through both session engines and lists every case in which the outcome,
//   the final balance or the number of spins differs.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/mersenne_twister.hpp"
#include "engine_cases.hpp"
#include "simulation/spin_source.hpp"

namespace py = pybind11;
using brevanto::core::MersenneTwister;
using brevanto::simulation::BitsCall;

namespace {

long long draw_calls(py::object getrandbits, long long calls) {
    BitsCall call(std::move(getrandbits));
    long long total = 0;  // consumed, so the calls are not optimised away
    for (long long i = 0; i < calls; ++i) {
        int overflow = 0;
        total += call(overflow);
    }
    return total;
}

unsigned long long native_outputs(const py::tuple& state, long long outputs) {
    MersenneTwister::Words words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = state[i].cast<std::uint32_t>();
    MersenneTwister generator;
    generator.load(words, state[words.size()].cast<int>());
    std::uint64_t total = 0;  // consumed, so nothing is optimised away
    int index = generator.index();
    for (long long left = outputs; left > 0;) {
        if (index == MersenneTwister::kWords) {
            generator.twist();
            index = 0;
        }
        const int end =
            left < MersenneTwister::kWords - index ? index + static_cast<int>(left) : MersenneTwister::kWords;
        const std::uint32_t* w = generator.words().data();
        std::uint32_t block_total = 0;
        for (int i = index; i < end; ++i) block_total += MersenneTwister::temper(w[i]) >> 26;
        total += block_total;
        left -= end - index;
        index = end;
    }
    return total;
}

py::dict check_engines(long long cases, std::uint64_t seed) {
    const brevanto::bench::EngineCheck check = brevanto::bench::check_engines(cases, seed);
    py::list mismatches;
    for (const auto& m : check.mismatches) {
        mismatches.append(py::make_tuple(m.inputs.base_unit, m.inputs.initial_balance, m.inputs.goal, m.inputs.max_loss,
                                         m.spin_seed, m.expected.balance, m.got.balance));
    }
    py::dict report;
    report["cases"] = check.cases;
    report["planned"] = check.planned;
    report["spins"] = check.spins;
    report["mismatches"] = mismatches;
    return report;
}

}  // namespace

PYBIND11_MODULE(_brevanto_floor, m) {
    m.doc() = "Benchmark aid: the floors of the two draw routes and a cross-check of the session engines.";
    m.def("draw_calls", &draw_calls, py::arg("getrandbits"), py::arg("calls"));
    m.def("native_outputs", &native_outputs, py::arg("state"), py::arg("outputs"));
    m.def("check_engines", &check_engines, py::arg("cases"), py::arg("seed"));
}

// Benchmark aid `_brevanto_floor` (not part of the Brevanto module):
//
// - draw_calls(getrandbits, calls): that many getrandbits(6) calls from C++
//   through the same call route as the simulator (BitsCall), nothing else:
//   the floor of a route that calls into Python for every draw.
// - native_outputs(state, outputs): that many outputs of the Mersenne Twister
//   from `state` (the 625 values of random.Random's C-level getstate),
//   generated a block at a time by the portable generator (the serial
//   chain's), each shifted to 6 bits and summed, nothing else.
// - block_floor(state, outputs): the same with the twist and the tempering of
//   the SIMD build in force (choose_level(name) sets it, as BREVANTO_SIMD
//   does for the module): the generator's own work at this processor's
//   vector width, the floor of the native route.
// - check_engines(cases, seed): plays random sessions with random spins
//   through both session engines and lists every case in which the outcome,
//   the final balance or the number of spins differs.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "core/sampling/mersenne_twister.hpp"
#include "core/sampling/simd.hpp"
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

MersenneTwister generator_at(const py::tuple& state) {
    MersenneTwister::Words words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = state[i].cast<std::uint32_t>();
    MersenneTwister generator;
    generator.load(words, state[words.size()].cast<int>());
    return generator;
}

unsigned long long native_outputs(const py::tuple& state, long long outputs) {
    MersenneTwister generator = generator_at(state);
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
        for (int i = index; i < end; ++i) block_total += MersenneTwister::six_of(w[i]);
        total += block_total;
        left -= end - index;
        index = end;
    }
    return total;
}

unsigned long long block_floor(const py::tuple& state, long long outputs) {
    const brevanto::core::simd::Kernels& kernels = brevanto::core::simd::kernels();
    MersenneTwister::Words words = generator_at(state).words();
    int index = state[words.size()].cast<int>();
    std::uint64_t total = 0;  // consumed, so nothing is optimised away
    for (long long left = outputs; left > 0;) {
        if (index == MersenneTwister::kWords) {
            kernels.twist(words.data());
            index = 0;
        }
        const int end =
            left < MersenneTwister::kWords - index ? index + static_cast<int>(left) : MersenneTwister::kWords;
        total += kernels.sum_of_sixes(words.data(), index, end);
        left -= end - index;
        index = end;
    }
    return total;
}

std::string choose_level(const std::string& name) {
    return brevanto::core::simd::name(brevanto::core::simd::choose(name.c_str()));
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
    m.doc() = "Benchmark aid: the floors of the draw routes and a cross-check of the session engines.";
    m.def("draw_calls", &draw_calls, py::arg("getrandbits"), py::arg("calls"));
    m.def("native_outputs", &native_outputs, py::arg("state"), py::arg("outputs"));
    m.def("block_floor", &block_floor, py::arg("state"), py::arg("outputs"));
    m.def("choose_level", &choose_level, py::arg("name"));
    m.def("check_engines", &check_engines, py::arg("cases"), py::arg("seed"));
}

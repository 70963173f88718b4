// Benchmark aid `_brevanto_floor` (not part of the Brevanto module):
//
// - draw_calls(getrandbits, calls): that many getrandbits(6) calls from C++
//   through the same call route as the simulator (BitsCall), nothing else:
//   the floor that a simulated session cannot go below.
// - check_engines(cases, seed): plays random sessions with random spins
//   through both session engines and lists every case in which the outcome,
//   the final balance or the number of spins differs.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "engine_cases.hpp"
#include "simulation/spin_source.hpp"

namespace py = pybind11;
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

py::dict check_engines(long long cases, std::uint64_t seed) {
    const brevanto::bench::EngineCheck check = brevanto::bench::check_engines(cases, seed);
    py::list mismatches;
    for (const auto& m : check.mismatches) {
        mismatches.append(py::make_tuple(m.inputs.base_unit, m.inputs.initial_balance, m.inputs.goal,
                                         m.inputs.max_loss, m.spin_seed, m.expected.balance, m.got.balance));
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
    m.doc() = "Benchmark aid: the getrandbits floor and a cross-check of the session engines.";
    m.def("draw_calls", &draw_calls, py::arg("getrandbits"), py::arg("calls"));
    m.def("check_engines", &check_engines, py::arg("cases"), py::arg("seed"));
}

#pragma once

#include <pybind11/pybind11.h>

namespace brevanto::simulation {

// Brevanto_Simulator, Brevanto_Percentage, Brevanto_Optimal_Base_Unit
// (and the exact analysis entry points next to them).
void register_analysis(pybind11::module_& m);

}  // namespace brevanto::simulation

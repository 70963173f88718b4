#pragma once

#include <pybind11/pybind11.h>

namespace brevanto::simulation {

// Brevanto_Simulator, Brevanto_Percentage, Brevanto_Optimal_Base_Unit.
void register_analysis(pybind11::module_& m);

// Brevanto_Exact_Percentage, Brevanto_Exact_Optimal_Base_Unit, Brevanto_Session_Odds.
void register_exact_analysis(pybind11::module_& m);

}  // namespace brevanto::simulation

// What the analysis entry points share in taking their arguments from Python.
#pragma once

#include <pybind11/pybind11.h>

#include "core/rules/level_plan.hpp"
#include "python/base_unit.hpp"
#include "python/runtime.hpp"

namespace brevanto::simulation {

using core::SessionInputs;

// The arguments as the session's arithmetic takes them (in the order in which
// the session first touches them), and the refusal of a unit that rounds to
// nothing, before any number is drawn.
inline SessionInputs session_inputs(const py::handle& base_unit, const py::handle& initial_balance,
                                    const py::handle& goal, const py::handle& max_loss) {
    SessionInputs in{};
    in.initial_balance = as_double(initial_balance);
    in.max_loss = as_double(max_loss);
    in.goal = as_double(goal);
    in.base_unit = base_unit_value(base_unit);
    return in;
}

}  // namespace brevanto::simulation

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
// nothing, before any number is drawn.  `unit` names the base unit: the
// argument, or a chip that a search got from the host.
inline SessionInputs session_inputs(const py::handle& base_unit, const py::handle& initial_balance,
                                    const py::handle& goal, const py::handle& max_loss,
                                    const Named& unit = "base_unit") {
    SessionInputs in{};
    in.initial_balance = as_double(initial_balance, "initial_balance");
    in.max_loss = as_double(max_loss, "max_loss");
    in.goal = as_double(goal, "goal");
    in.base_unit = base_unit_value(base_unit, unit);
    return in;
}

// A chip of the host's, as the searches over them name it.
inline Named host_chip() { return Named::got("the host's base unit"); }

}  // namespace brevanto::simulation

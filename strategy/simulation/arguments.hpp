// What the analysis entry points share in taking their arguments from Python.
#pragma once

#include <pybind11/pybind11.h>

#include "base_unit.hpp"
#include "runtime.hpp"
#include "core/session_core.hpp"

namespace brevanto::simulation {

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

// A chip is tried only when one unit of it fits the goal, the balance and the
// loss limit, compared as the host passed them.
inline bool admitted(const py::handle& candidate, const py::handle& initial_balance, const py::handle& goal,
                     const py::handle& max_loss) {
    for (const py::handle& bound : {goal, initial_balance, max_loss}) {
        const int fits = PyObject_RichCompareBool(candidate.ptr(), bound.ptr(), Py_LE);
        if (fits < 0) raise_pending();
        if (fits == 0) return false;
    }
    return true;
}

// base_units[index] by Python indexing, so that a host value that cannot be
// indexed gives Python's own error.
inline py::object candidate_at(const py::handle& base_units, const py::handle& index) {
    return owned(PyObject_GetItem(base_units.ptr(), index.ptr()));
}

}  // namespace brevanto::simulation

// What the two optimal-unit searches share: which of the host's chips are
// tried, and which of them wins.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "python/runtime.hpp"
#include "simulation/arguments.hpp"

namespace brevanto::simulation {

// A chip is tried only when one unit of it fits the goal, the balance and the
// loss limit, compared as the host passed them.  A chip or a bound that is no
// real number is refused by name before it is compared.
inline bool admitted(const py::handle& candidate, const py::handle& initial_balance, const py::handle& goal,
                     const py::handle& max_loss) {
    require_real_number(candidate, host_chip());
    const std::pair<const py::handle&, const char*> bounds[] = {
        {goal, "goal"}, {initial_balance, "initial_balance"}, {max_loss, "max_loss"}};
    for (const auto& [bound, name] : bounds) {
        require_real_number(bound, name);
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

// The values a search walks: a vector, or a Python list, whose length is read
// again before every item (the comparisons may run Python code that
// shrinks it, and max() then stops where the list ends).
inline std::size_t count_of(const std::vector<double>& values) { return values.size(); }
inline double item_of(const std::vector<double>& values, std::size_t i) { return values[i]; }
inline std::size_t count_of(const py::list& values) { return static_cast<std::size_t>(PyList_GET_SIZE(values.ptr())); }
inline py::object item_of(const py::list& values, std::size_t i) {
    return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i)));
}

// The winner of a search as Python's max() finds it: the first of the
// largest, a value replacing the best only when `greater(value, best)`.
// `values` holds at least one value.
template <class Values, class Greater>
auto first_of_largest(const Values& values, Greater&& greater) {
    std::size_t best = 0;
    auto best_value = item_of(values, 0);
    for (std::size_t i = 1; i < count_of(values); ++i) {
        auto value = item_of(values, i);
        if (greater(value, best_value)) {
            best = i;
            best_value = std::move(value);
        }
    }
    return std::make_pair(best, std::move(best_value));
}

// The error of max() over nothing.
[[noreturn]] inline void no_candidates() { raise_error(PyExc_ValueError, "max() iterable argument is empty"); }

}  // namespace brevanto::simulation

// The base unit as every entry point takes it: a real number by the runtime's
// conversion, refused before anything else happens when it stakes nothing.
#pragma once

#include "core/rules/layout.hpp"
#include "python/runtime.hpp"

namespace brevanto {

inline double base_unit_value(const py::handle& base_unit, const Named& what = "base_unit") {
    const double value = as_double(base_unit, what);
    if (core::layout::base_unit_refused(value)) {
        refuse(PyExc_ValueError, what, "must be greater than 0 when rounded to 2 decimals, got %R", base_unit.ptr());
    }
    return value;
}

}  // namespace brevanto

// The module's view of the Python runtime.
//
// Every platform action goes through the interpreter, looked up by name in the
// module's globals at call time, the way a Python module's own functions find
// `time`, `os` or `Rotavia`: the host, a test or a debugger can substitute any
// of them and the next call uses the substitute.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <string>

namespace brevanto {

namespace py = pybind11;

// The module's one way of raising an error of its own: the Python exception
// is set, then the C++ side unwinds as for an error that Python code raised
// (pybind11's error_already_set), so every error reaches the caller by the
// same route, with its own type and text.
[[noreturn]] inline void raise_error(PyObject* type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyErr_FormatV(type, format, arguments);
    va_end(arguments);
    throw py::error_already_set();
}

// Raises the error that a failed C API call left pending.
[[noreturn]] inline void raise_pending() { throw py::error_already_set(); }

// A new reference returned by the C API: owned, or the call's error raised.
inline py::object owned(PyObject* new_reference) {
    if (new_reference == nullptr) raise_pending();
    return py::reinterpret_steal<py::object>(new_reference);
}

// A name looked up in a namespace dict at call time, with the key made once
// (an interned text with its hash cached), so that a lookup per simulated
// session costs a dictionary probe.  The value is returned owned: the caller
// may run Python code that deletes the name.
class GlobalName {
public:
    GlobalName(py::dict names, const char* name)
        : names_(std::move(names)), key_(owned(PyUnicode_InternFromString(name))) {}

    // The value, or a null object when the name is not there.
    py::object find() const {
        PyObject* value = PyDict_GetItemWithError(names_.ptr(), key_.ptr());  // borrowed
        if (value == nullptr && PyErr_Occurred() != nullptr) raise_pending();
        return py::reinterpret_borrow<py::object>(value);
    }

    // The value; a missing name is a NameError, as in Python.
    py::object get() const {
        py::object value = find();
        if (!value) raise_error(PyExc_NameError, "name '%U' is not defined", key_.ptr());
        return value;
    }

private:
    py::dict names_;
    py::object key_;
};

class Runtime {
public:
    explicit Runtime(py::dict globals) : globals_(std::move(globals)) {}

    // A module-level name; a missing one is a NameError, as in Python.
    py::object global(const char* name) const { return GlobalName(globals_, name).get(); }

    // A name as a Python function of this module sees it: its globals, then the builtins.
    py::object name(const char* name) const {
        py::object value = GlobalName(globals_, name).find();
        if (value) return value;
        return GlobalName(py::reinterpret_borrow<py::dict>(PyEval_GetBuiltins()), name).get();
    }

    void sleep(double seconds) const { global("time").attr("sleep")(seconds); }

    double now() const;

    // One line on sys.stdout, through the built-in print.
    static void print_line(const char* text) { py::print(text); }

    // Lets Ctrl+C end a loop that only calls quick C functions, and gives the
    // other Python threads their turn: a thread's interrupt_main, like the
    // host's own threads, needs the GIL to get anywhere.
    static void check_signals() {
        yield_to_other_threads();
        if (PyErr_CheckSignals() != 0) raise_pending();
    }

    // Gives other Python threads a turn inside a loop that polls without sleeping.
    // A thread waiting for the GIL asks for it only after a switch interval
    // (5 ms) in which the GIL has not changed hands, and letting it go is
    // then a hand-over; letting it go on every pass would change hands with
    // ourselves so often that the waiter never asks, and starves.  So the GIL
    // is let go at most once every two switch intervals.
    static void yield_to_other_threads() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kHandOverEvery = std::chrono::milliseconds(10);
        thread_local Clock::time_point last_hand_over = Clock::now();
        const Clock::time_point now = Clock::now();
        if (now - last_hand_over < kHandOverEvery) return;
        last_hand_over = now;
        py::gil_scoped_release let_others_run;
    }

    const py::dict& globals() const { return globals_; }

private:
    py::dict globals_;
};

// float(x) for a number, as Python arithmetic converts it: a text is a
// TypeError, an int beyond a double's range an OverflowError.
inline double as_double(const py::handle& value) {
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) raise_pending();
    return result;
}

// operator.index(value) as a 64-bit count (a float is a TypeError).  Beyond
// that range the count is clamped and `overflow` says which way (+1 or -1).
struct Count {
    long long value;
    int overflow;
};

inline Count index_count(const py::handle& value) {
    const py::object index = owned(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) raise_pending();
    if (overflow != 0) return {overflow > 0 ? LLONG_MAX : LLONG_MIN, overflow};
    return {result, 0};
}

// sequence[index], as Python indexes it.
inline py::object item(const py::handle& sequence, Py_ssize_t index) {
    const py::object key = py::int_(index);
    return owned(PyObject_GetItem(sequence.ptr(), key.ptr()));
}

// int(value): a whole-number text or a number, as Python converts it.
inline py::object to_int(const py::handle& value) { return owned(PyNumber_Long(value.ptr())); }

inline double Runtime::now() const { return as_double(global("time").attr("time")()); }

// Python's truth test; an exception from __bool__ passes up unchanged.
inline bool truthy(const py::handle& value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) raise_pending();
    return result != 0;
}

// Python's == between two objects, as `a == b` in an if statement.
inline bool equals(const py::handle& a, const py::handle& b) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (result < 0) raise_pending();
    return result != 0;
}

}  // namespace brevanto

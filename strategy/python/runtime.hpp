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

    // One line on sys.stdout, through `print` as a function of this module sees it.
    void print_line(const char* text) const { name("print")(text); }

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

// The module function that runs on this thread, as its Entry names it
// (entry_points.hpp): a refusal of a value starts with it.
class Calling {
public:
    static const char* function() { return function_; }

private:
    friend class Entry;
    static inline thread_local const char* function_ = nullptr;
};

// A value as its refusal names it: an argument of the function called
// (`Named("goal")`: "Brevanto_Percentage() argument 'goal' must be ..."), or
// something the function got elsewhere (`Named::got("the host's split
// limit")`: "Brevanto_Strategy(): the host's split limit must be ...").
struct Named {
    Named(const char* argument_name) : text(argument_name) {}  // NOLINT: an argument is named by its text
    static Named got(const char* words) {
        Named named(words);
        named.argument = false;
        return named;
    }
    const char* text;
    bool argument = true;
};

// The module's refusal of a value: `type`, its text the function, the value
// as `what` names it, then `format` ("must be a real number, not str").
[[noreturn]] inline void refuse(PyObject* type, const Named& what, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject* detail = PyUnicode_FromFormatV(format, arguments);
    va_end(arguments);
    if (detail == nullptr) raise_pending();
    const py::object held = py::reinterpret_steal<py::object>(detail);
    const char* function = Calling::function() != nullptr ? Calling::function() : "Brevanto";
    if (what.argument) {
        PyErr_Format(type, "%s() argument '%s' %U", function, what.text, detail);
    } else {
        PyErr_Format(type, "%s(): %s %U", function, what.text, detail);
    }
    raise_pending();
}

// The type of a refused value as Python's own argument errors name it.
inline const char* type_name(const py::handle& value) {
    return value.is_none() ? "None" : Py_TYPE(value.ptr())->tp_name;
}

// Whether float(value) applies: a float, or a type with __float__ or __index__.
inline bool real_number(const py::handle& value) {
    if (PyFloat_Check(value.ptr())) return true;
    const PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    return number != nullptr && (number->nb_float != nullptr || number->nb_index != nullptr);
}

// The value, when it is a real number; else the TypeError that names it.
inline void require_real_number(const py::handle& value, const Named& what) {
    if (!real_number(value)) refuse(PyExc_TypeError, what, "must be a real number, not %.50s", type_name(value));
}

// float(x) for a number, as Python arithmetic converts it.  A value that is
// no real number (a text, None) is a TypeError, and an int beyond a double's
// range an OverflowError, each naming the value; what the value's own
// __float__ or __index__ raises passes up unchanged.
inline double as_double(const py::handle& value, const Named& what) {
    PyObject* v = value.ptr();
    if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
    require_real_number(value, what);
    const PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
    if (number->nb_float != nullptr && number->nb_float != PyLong_Type.tp_as_number->nb_float) {
        const double result = PyFloat_AsDouble(v);  // the type's own __float__
        if (result == -1.0 && PyErr_Occurred()) raise_pending();
        return result;
    }
    const py::object whole = PyLong_Check(v) ? py::reinterpret_borrow<py::object>(v) : owned(PyNumber_Index(v));
    const double result = PyLong_AsDouble(whole.ptr());
    if (result == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) raise_pending();
        PyErr_Clear();
        refuse(PyExc_OverflowError, what, "is an int too large to convert to float");
    }
    return result;
}

// operator.index(value) as a 64-bit count; a value that is no integer (a
// float, a text) is a TypeError that names it, `expected` saying what would
// do.  Beyond that range the count is clamped and `overflow` says which way
// (+1 or -1).
struct Count {
    long long value;
    int overflow;
};

inline Count index_count(const py::handle& value, const Named& what, const char* expected = "an integer") {
    if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) {
        refuse(PyExc_TypeError, what, "must be %s, not %.50s", expected, type_name(value));
    }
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

inline double Runtime::now() const {
    return as_double(global("time").attr("time")(), Named::got("the clock's time.time()"));
}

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

// Spins from the interpreter's process-wide generator, drawn as
// random.randrange(37) draws them: getrandbits(6), again while 37 or more.
//
// Each draw is a call into Python, so it runs with the GIL held; every few
// thousand draws a long analysis checks for signals, so that Ctrl+C ends it
// with KeyboardInterrupt, and hands the GIL to waiting threads (Runtime::check_signals).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

#include "core/rules/layout.hpp"
#include "core/rules/spin_codes.hpp"
#include "python/runtime.hpp"

namespace brevanto::simulation {

namespace py = pybind11;

// getrandbits(6) once, through vectorcall with a cached argument.  The
// result is converted as an index (a non-int raises the conversion's
// TypeError); an int beyond a C long comes back as `overflow` = +1 / -1.
class BitsCall {
public:
    explicit BitsCall(py::object getrandbits) : getrandbits_(std::move(getrandbits)), bits_(py::int_(core::kSpinBits)) {
        arguments_[0] = nullptr;  // scratch slot for PY_VECTORCALL_ARGUMENTS_OFFSET
        arguments_[1] = bits_.ptr();
    }

    long operator()(int& overflow) {
        PyObject* drawn =
            PyObject_Vectorcall(getrandbits_.ptr(), arguments_ + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
        if (drawn == nullptr) raise_pending();
        const long value = PyLong_AsLongAndOverflow(drawn, &overflow);
        Py_DECREF(drawn);
        if (value == -1 && overflow == 0 && PyErr_Occurred() != nullptr) raise_pending();
        return value;
    }

    const py::object& function() const { return getrandbits_; }

private:
    py::object getrandbits_;
    py::object bits_;
    PyObject* arguments_[2];
};

// Polls for signals once every kPollEvery draws, across sessions.
class SignalPoll {
public:
    static constexpr std::uint32_t kPollEvery = 4096;

    void tick() {
        if (--left_ == 0) {
            left_ = kPollEvery;
            Runtime::check_signals();
        }
    }

private:
    std::uint32_t left_ = kPollEvery;
};

// Where a session's spins come from: the module's `random` and the name of
// its draw function.
struct SpinOrigin {
    explicit SpinOrigin(const py::dict& globals)
        : random(globals, "random"), getrandbits(owned(PyUnicode_InternFromString("getrandbits"))) {}

    // random.getrandbits as the module's `random` has it now.  The generator
    // is held for the lookup: a substitute's __getattr__ may delete the
    // module global it came from.
    py::object draw_function() const {
        const py::object generator = random.get();
        if (PyModule_CheckExact(generator.ptr())) {
            // A plain module's attribute is its dictionary's entry (the module
            // type has no descriptor of that name): one probe.  Anything else
            // (a missing name, a module __getattr__) takes the full route.
            PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(generator.ptr()), getrandbits.ptr());
            if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
            if (PyErr_Occurred() != nullptr) raise_pending();
        }
        return owned(PyObject_GetAttr(generator.ptr(), getrandbits.ptr()));
    }

    GlobalName random;
    py::object getrandbits;
};

// What the sessions of one entry-point call share: the signal poll, and the
// call set up for the last getrandbits seen (reused while a session finds
// the very same function object).
struct DrawContext {
    SignalPoll poll;
    std::optional<BitsCall> call;
};

// The Draw of the session engines: one raw getrandbits(6) per call (the
// engines draw again on 37 or more); an int beyond a C long reads as 37
// (drawn again) or -1 (covers nothing), as its comparisons in randrange go.
// getrandbits is looked up once per session, at its first draw, so a session
// that ends before drawing does not touch the generator at all.
class PythonSpins {
public:
    PythonSpins(const SpinOrigin& origin, DrawContext& context) : origin_(origin), context_(context) {}

    long operator()() {
        if (!looked_up_) {
            py::object function = origin_.draw_function();
            if (!context_.call || !context_.call->function().is(function)) context_.call.emplace(std::move(function));
            looked_up_ = true;
        }
        context_.poll.tick();
        int overflow = 0;
        const long value = (*context_.call)(overflow);
        if (overflow != 0) return overflow > 0 ? static_cast<long>(core::layout::kWheelSize) : -1L;
        return value;
    }

private:
    const SpinOrigin& origin_;
    DrawContext& context_;
    bool looked_up_ = false;
};

}  // namespace brevanto::simulation

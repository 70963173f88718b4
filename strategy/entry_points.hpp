// How the module's functions are defined: each call is counted and named on
// its thread, nesting is bounded, and what the pure core throws becomes a
// Python error in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "runtime.hpp"

namespace brevanto {

// A function of the module as its calls are named: its name, and what still
// answers when an internal check fails in it (or null).
struct EntryName {
    EntryName(const char* name) : function(name) {}  // NOLINT: every entry point is named by its text
    EntryName(const char* name, const char* fallback_name) : function(name), fallback(fallback_name) {}
    const char* function;
    const char* fallback = nullptr;
};

// One call of one of the module's functions on the calling thread.
//
// Python code that the module calls (a host answer, a str subclass, a
// substituted module) may call back into the module, and every such level
// costs C stack: pybind11's dispatcher, the function's own frames and the
// interpreter's.  The interpreter's own limits allow more levels than a
// small thread stack holds (the Windows main thread has 1 MB, a packaged
// host's worker threads may have 256 KB), so the nesting of the module's
// calls is bounded here: the call that would go deeper raises RecursionError
// naming itself, and the error unwinds every level.  A level of the deepest
// route (Brevanto_Percentage through a substituted simulator) takes about
// 6 KB of stack in a release build (bench/reentry_stack.py), so the whole
// bound needs about 100 KB and a 256 KB thread keeps most of its stack for
// the host's own frames.
class Entry {
public:
    static constexpr int kMaxDepth = 16;

    explicit Entry(const EntryName& name) : name_(name) {
        if (depth_ >= kMaxDepth) {
            raise_error(PyExc_RecursionError,
                        "%s: calls into Brevanto nested more than %d deep on this thread (does a host callback "
                        "call back into Brevanto without end?)",
                        name.function, kMaxDepth);
        }
        ++depth_;
#ifdef BREVANTO_DEBUG_CHECKS
        exceptions_in_flight_ = std::uncaught_exceptions();
#endif
    }

    // In builds with BREVANTO_DEBUG_CHECKS: a function that returns normally
    // must leave no Python error pending, which would surface much later as
    // somebody else's SystemError.
    ~Entry() {
        --depth_;
#ifdef BREVANTO_DEBUG_CHECKS
        if (std::uncaught_exceptions() == exceptions_in_flight_ && PyErr_Occurred() != nullptr) {
            Py_FatalError("a Brevanto function returned normally with a Python error pending");
        }
#endif
    }

    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // What the pure core threw, as the Python error the call ends with.  An
    // amount too large for a double is Python's own OverflowError; anything
    // else is a failed internal check, which gives no result rather than a
    // wrong one.
    [[noreturn]] void raise_core_error() const {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::overflow_error& error) {
            PyErr_SetString(PyExc_OverflowError, error.what());
        } catch (const std::exception& error) {
            PyErr_Format(PyExc_RuntimeError,
                         "%s: internal check failed (%s); no result is given rather than a wrong one. Please report "
                         "the call with its arguments%s%s.",
                         name_.function, error.what(), name_.fallback ? "; " : "",
                         name_.fallback ? name_.fallback : "");
        }
        raise_pending();
    }

private:
    static inline thread_local int depth_ = 0;
    EntryName name_;
#ifdef BREVANTO_DEBUG_CHECKS
    int exceptions_in_flight_ = 0;
#endif
};

namespace detail {

template <class Method>
struct CallSignature;
template <class Class, class Return, class... Args>
struct CallSignature<Return (Class::*)(Args...) const> {
    // `body` called inside an Entry, with the parameters pybind11 sees.
    template <class Body>
    static auto entered(EntryName name, Body body) {
        return [name, body = std::move(body)](Args... args) -> Return {
            const Entry entry(name);
            try {
                return body(std::forward<Args>(args)...);
            } catch (const py::error_already_set&) {
                throw;  // a Python error, passed up unchanged
            } catch (const py::builtin_exception&) {
                throw;  // pybind11's own argument errors
            } catch (const std::exception&) {
                entry.raise_core_error();
            }
        };
    }
};

}  // namespace detail

// m.def for every function of the module: `body` is a lambda, called inside
// an Entry named `name`.
template <class Body, class... Extra>
void define(py::module_& m, const EntryName& name, Body body, const Extra&... extra) {
    m.def(name.function, detail::CallSignature<decltype(&Body::operator())>::entered(name, std::move(body)), extra...);
}

}  // namespace brevanto

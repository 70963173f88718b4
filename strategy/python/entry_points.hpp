// How the module's functions are defined: each call is counted and named on
// its thread, nesting is bounded, and what the pure core throws becomes a
// Python error in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "python/runtime.hpp"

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
// 7 KB of stack in a release build (bench/reentry_stack.py), so the whole
// bound needs about 110 KB and a 256 KB thread keeps most of its stack for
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

// help() and inspect.signature() read a built-in's text signature from its
// own C-level doc ("name(a, b)\n--\n\n" then the doc), and pydoc calls a
// built-in whose self is not its module a "method of <self's type>
// instance".  A pybind11 function is bound to its function record, so the
// module holds a plain built-in of its own instead: self is the module, the
// doc is written from the function's parameters, and every call goes on
// unchanged (vectorcall) to the pybind11 function, which takes the
// arguments apart.  A built-in needs a C function of its own: a fixed pool.
namespace builtins {

inline constexpr std::size_t kPool = 16;
inline PyObject* forwarded_to[kPool];  // the pybind11 functions, held for the process's life
inline PyMethodDef definitions[kPool];
inline std::string docs[kPool];
inline std::size_t taken = 0;

template <std::size_t Slot>
PyObject* forward(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return PyObject_Vectorcall(forwarded_to[Slot], args, static_cast<std::size_t>(nargs), kwnames);
}

using Forwarder = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
template <std::size_t... Slot>
constexpr std::array<Forwarder, sizeof...(Slot)> forwarders(std::index_sequence<Slot...>) {
    return {&forward<Slot>...};
}
inline constexpr std::array<Forwarder, kPool> kForwarders = forwarders(std::make_index_sequence<kPool>());

// The parameters as a text signature: names, "*" before the keyword-only ones, defaults by repr.
inline void describe(std::string& signature, std::string&, const py::arg& parameter) {
    signature += (signature.back() == '(' ? "" : ", ") + std::string(parameter.name);
}
inline void describe(std::string& signature, std::string& doc, const py::arg_v& parameter) {
    describe(signature, doc, static_cast<const py::arg&>(parameter));
    signature += "=" + py::repr(parameter.value).cast<std::string>();
}
inline void describe(std::string& signature, std::string&, const py::kw_only&) {
    signature += signature.back() == '(' ? "*" : ", *";
}
inline void describe(std::string&, std::string& doc, const char* text) { doc = text; }

// Puts the module's own built-in in the place of the pybind11 function `name`.
template <class... Extra>
void replace(py::module_& m, const char* name, const Extra&... extra) {
    if (taken == kPool) raise_error(PyExc_ImportError, "Brevanto: more functions than built-ins (%s)", name);
    const std::size_t slot = taken++;
    std::string signature = std::string(name) + "(";
    std::string doc;
    (describe(signature, doc, extra), ...);
    docs[slot] = signature + ")\n--\n\n" + doc;
    forwarded_to[slot] = py::object(m.attr(name)).release().ptr();
    definitions[slot] = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kForwarders[slot])),
                         METH_FASTCALL | METH_KEYWORDS, docs[slot].c_str()};
    const py::object module_name = m.attr("__name__");
    m.attr(name) = owned(PyCFunction_NewEx(&definitions[slot], m.ptr(), module_name.ptr()));
}

}  // namespace builtins

// Every function of the module: `body`, a lambda, is called inside an Entry
// named `name`; `extra` are its parameters (py::arg, py::arg_v, py::kw_only)
// and its doc, as for m.def.
template <class Body, class... Extra>
void define(py::module_& m, const EntryName& name, Body body, const Extra&... extra) {
    m.def(name.function, detail::CallSignature<decltype(&Body::operator())>::entered(name, std::move(body)), extra...);
    builtins::replace(m, name.function, extra...);
}

}  // namespace brevanto

// How the module's functions are defined: each is a built-in of the module
// object, its arguments bound as Python binds them, its calls counted and
// named on their thread, nesting bounded, and what the pure core throws
// turned into a Python error in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
// costs C stack: the function's own frames and the interpreter's.  The
// interpreter's own limits allow more levels than a small thread stack holds
// (the Windows main thread has 1 MB, a packaged host's worker threads may
// have 256 KB), so the nesting of the module's calls is bounded here: the
// call that would go deeper raises RecursionError naming itself, and the
// error unwinds every level.  A level of the deepest route
// (Brevanto_Percentage through a substituted simulator) takes about 6 KB of
// stack in a release build (bench/reentry_stack.py), so the whole bound
// needs about 100 KB and a 256 KB thread keeps most of its stack for the
// host's own frames.
//
// While it runs, the call is the one that refusals of values name (Calling).
class Entry {
public:
    static constexpr int kMaxDepth = 16;

    explicit Entry(const EntryName& name) : name_(name), outer_(Calling::function_) {
        if (depth_ >= kMaxDepth) {
            raise_error(PyExc_RecursionError,
                        "%s: calls into Brevanto nested more than %d deep on this thread (does a host callback "
                        "call back into Brevanto without end?)",
                        name.function, kMaxDepth);
        }
        ++depth_;
        Calling::function_ = name.function;
    }

    ~Entry() {
        --depth_;
        Calling::function_ = outer_;
    }

    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // In a handler of what the pure core threw: the Python error the call
    // ends with.  An amount too large for a double is Python's own
    // OverflowError; anything else is a failed internal check, which gives no
    // result rather than a wrong one.
    void set_core_error() const {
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
    }

private:
    static inline thread_local int depth_ = 0;
    EntryName name_;
    const char* outer_;
};

// The module's functions are built-ins of its own: help() and
// inspect.signature() read a built-in's text signature from its C-level doc
// ("name(a, b)\n--\n\n" then the doc), and pydoc calls a built-in whose self
// is not its module a "method of <self's type> instance" (as it does for
// pybind11's functions, whose self is their function record).  So each
// function is a built-in whose self is the module, and the module's state
// holds the table of its functions: their definitions, docs, parameters and
// bodies, which go with the module object.  A built-in's C function learns
// nothing but its self, so the table's slots each have a C function of their
// own that reads its slot.
namespace functions {

inline constexpr std::size_t kSlots = 16;
inline constexpr std::size_t kMaxParameters = 12;
using Arguments = std::array<py::object, kMaxParameters>;

// One parameter, as help() shows it and a call binds it.
struct Parameter {
    const char* name;
    py::object default_value;  // null for a required one
    bool keyword_only;
};

// One function of the module.
struct Function {
    PyMethodDef definition{};
    EntryName name{""};
    std::string doc;  // the text signature, then the doc
    std::vector<Parameter> parameters;
    std::function<py::object(const Arguments&)> body;  // empty once the module is cleared

    std::size_t positional() const {
        std::size_t count = 0;
        while (count < parameters.size() && !parameters[count].keyword_only) ++count;
        return count;
    }
};

// The module's state: its table of functions, made at its first definition.
struct Table {
    std::vector<std::unique_ptr<Function>> functions;
};

inline constexpr Py_ssize_t kStateSize = sizeof(Table*);

inline Table*& table_of(PyObject* module) { return *static_cast<Table**>(PyModule_GetState(module)); }

// The module definition's m_traverse, m_clear and m_free.
inline int traverse_table(PyObject* module, visitproc visit, void* arg) {
    if (const Table* table = table_of(module)) {
        for (const auto& function : table->functions) {
            for (const Parameter& parameter : function->parameters) Py_VISIT(parameter.default_value.ptr());
        }
    }
    return 0;
}
inline int clear_table(PyObject* module) {
    if (Table* table = table_of(module)) {
        for (const auto& function : table->functions) {
            function->body = nullptr;  // the objects its captures hold
            for (Parameter& parameter : function->parameters) parameter.default_value = py::object();
        }
    }
    return 0;
}
inline void free_table(void* module) {
    PyObject* object = static_cast<PyObject*>(module);
    clear_table(object);
    delete table_of(object);
    table_of(object) = nullptr;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing arguments.
inline std::string listed(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() > 2 ? (i + 1 == names.size() ? ", and " : ", ") : " and ";
        text += std::string("'") + names[i] + "'";
    }
    return text;
}

[[noreturn]] inline void missing(const Function& f, const std::vector<const char*>& names, const char* kind) {
    raise_error(PyExc_TypeError, "%s() missing %d required %s argument%s: %s", f.name.function,
                static_cast<int>(names.size()), kind, names.size() == 1 ? "" : "s", listed(names).c_str());
}

[[noreturn]] inline void too_many_positional(const Function& f, std::size_t given, std::size_t keyword_only_given) {
    const std::size_t takes = f.positional();
    std::size_t at_least = takes;
    while (at_least > 0 && f.parameters[at_least - 1].default_value) --at_least;
    const std::string takes_text =
        at_least == takes ? std::to_string(takes) : "from " + std::to_string(at_least) + " to " + std::to_string(takes);
    const bool plural = at_least != takes || takes != 1;
    std::string keyword_only_text;
    if (keyword_only_given > 0) {
        keyword_only_text = std::string(" positional argument") + (given == 1 ? "" : "s") + " (and " +
                            std::to_string(keyword_only_given) + " keyword-only argument" +
                            (keyword_only_given == 1 ? "" : "s") + ")";
    }
    raise_error(PyExc_TypeError, "%s() takes %s positional argument%s but %zu%s %s given", f.name.function,
                takes_text.c_str(), plural ? "s" : "", given, keyword_only_text.c_str(),
                given == 1 && keyword_only_given == 0 ? "was" : "were");
}

// The call's arguments bound to the parameters as Python binds those of a
// function written in Python, with its words for every mistake: keywords
// first, then the count of positional ones, then what is missing.
inline Arguments bind(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arguments bound;
    const std::size_t given = static_cast<std::size_t>(nargs);
    const std::size_t positional = f.positional();
    for (std::size_t i = 0; i < given && i < positional; ++i) bound[i] = py::reinterpret_borrow<py::object>(args[i]);
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    std::size_t keyword_only_given = 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) raise_error(PyExc_TypeError, "keywords must be strings");
        std::size_t j = 0;
        while (j < f.parameters.size() && PyUnicode_CompareWithASCIIString(keyword, f.parameters[j].name) != 0) ++j;
        if (j == f.parameters.size()) {
            raise_error(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f.name.function, keyword);
        }
        if (bound[j])
            raise_error(PyExc_TypeError, "%s() got multiple values for argument '%U'", f.name.function, keyword);
        bound[j] = py::reinterpret_borrow<py::object>(args[given + static_cast<std::size_t>(k)]);
        keyword_only_given += f.parameters[j].keyword_only ? 1 : 0;
    }
    if (given > positional) too_many_positional(f, given, keyword_only_given);
    for (const bool keyword_only : {false, true}) {
        std::vector<const char*> absent;
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const Parameter& parameter = f.parameters[i];
            if (parameter.keyword_only != keyword_only || bound[i]) continue;
            if (parameter.default_value) {
                bound[i] = parameter.default_value;
            } else {
                absent.push_back(parameter.name);
            }
        }
        if (!absent.empty()) missing(f, absent, keyword_only ? "keyword-only" : "positional");
    }
    return bound;
}

// A call of the function in `slot` of the module's table.
inline PyObject* invoke(PyObject* module, std::size_t slot, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    try {
        const Table* table = table_of(module);
        const Function& f = *table->functions[slot];
        if (!f.body) raise_error(PyExc_RuntimeError, "%s: its module has been cleared", f.name.function);
        const Arguments bound = bind(f, args, nargs, kwnames);
        const Entry entry(f.name);
        try {
            py::object result = f.body(bound);
#ifdef BREVANTO_DEBUG_CHECKS
            // A function that returns normally must leave no Python error
            // pending, which would surface much later as somebody else's
            // SystemError.
            if (PyErr_Occurred() != nullptr) {
                Py_FatalError("a Brevanto function returned normally with a Python error pending");
            }
#endif
            return result.release().ptr();
        } catch (const py::error_already_set&) {
            throw;  // a Python error, passed up unchanged
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const std::exception&) {
            entry.set_core_error();
        }
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "Brevanto: an unexpected C++ exception");
    }
    return nullptr;
}

template <std::size_t Slot>
PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return invoke(module, Slot, args, nargs, kwnames);
}

using CFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
template <std::size_t... Slot>
constexpr std::array<CFunction, sizeof...(Slot)> c_functions(std::index_sequence<Slot...>) {
    return {&call<Slot>...};
}
inline constexpr std::array<CFunction, kSlots> kCFunctions = c_functions(std::make_index_sequence<kSlots>());

// The parameters as a text signature (names, "*" before the keyword-only
// ones, defaults by repr), and the doc.
struct Description {
    Function& f;
    std::string signature;
    bool keyword_only = false;

    void add(const py::arg& parameter) { add(parameter.name, py::object()); }
    void add(const py::arg_v& parameter) { add(parameter.name, parameter.value); }
    void add(const py::kw_only&) {
        signature += signature.back() == '(' ? "*" : ", *";
        keyword_only = true;
    }
    void add(const char* doc) { f.doc = doc; }

    void add(const char* name, const py::object& default_value) {
        signature += (signature.back() == '(' ? "" : ", ") + std::string(name);
        if (default_value) signature += "=" + py::repr(default_value).cast<std::string>();
        f.parameters.push_back({name, default_value, keyword_only});
    }
};

template <class Method>
struct CallSignature;
template <class Class, class Return, class... Args>
struct CallSignature<Return (Class::*)(Args...) const> {
    static constexpr std::size_t kArity = sizeof...(Args);
    static_assert((std::is_same_v<std::decay_t<Args>, py::object> && ...),
                  "a function of the module takes every argument as a py::object");

    // `body` called with the bound arguments, its result as a Python object.
    template <class Body>
    static py::object call(const Body& body, const Arguments& arguments) {
        return call(body, arguments, std::make_index_sequence<kArity>());
    }
    template <class Body, std::size_t... I>
    static py::object call(const Body& body, const Arguments& arguments, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<Return>) {
            body(arguments[I]...);
            return py::none();
        } else if constexpr (std::is_base_of_v<py::handle, Return>) {
            return py::object(body(arguments[I]...));
        } else {
            return py::cast(body(arguments[I]...));
        }
    }
};

template <class Extra>
inline constexpr bool kIsParameter = std::is_base_of_v<py::arg, Extra>;

}  // namespace functions

// Every function of the module: `body`, a lambda taking py::objects, is
// called inside an Entry named `name`; `extra` are its parameters (py::arg,
// py::arg_v, py::kw_only) and its doc, as for m.def.
template <class Body, class... Extra>
void define(py::module_& m, const EntryName& name, Body body, const Extra&... extra) {
    using Signature = functions::CallSignature<decltype(&Body::operator())>;
    static_assert(Signature::kArity == (0 + ... + (functions::kIsParameter<Extra> ? 1 : 0)),
                  "one py::arg for each parameter of the body");
    static_assert(Signature::kArity <= functions::kMaxParameters, "more parameters than a call binds");

    functions::Table*& table = functions::table_of(m.ptr());
    if (table == nullptr) table = new functions::Table();
    const std::size_t slot = table->functions.size();
    if (slot == functions::kSlots) {
        raise_error(PyExc_ImportError, "%s: more functions than the module's table holds (%s)",
                    PyModule_GetName(m.ptr()), name.function);
    }
    functions::Function& f = *table->functions.emplace_back(std::make_unique<functions::Function>());
    f.name = name;
    functions::Description description{f, std::string(name.function) + "("};
    (description.add(extra), ...);
    f.doc = description.signature + ")\n--\n\n" + f.doc;
    f.body = [body = std::move(body)](const functions::Arguments& arguments) {
        return Signature::call(body, arguments);
    };
    f.definition = {name.function,
                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(functions::kCFunctions[slot])),
                    METH_FASTCALL | METH_KEYWORDS, f.doc.c_str()};
    const py::object module_name = m.attr("__name__");
    m.attr(name.function) = owned(PyCFunction_NewEx(&f.definition, m.ptr(), module_name.ptr()));
}

// Runs the module's set-up (its Py_mod_exec slot).  An error of the set-up
// is the import's error, as for the same steps written in Python; the
// functions defined before it let go of what they hold, so that the failed
// module object can go.  A later import starts again on a module object of
// its own.
inline int set_up_module(PyObject* module, void (*steps)(py::module_&)) noexcept {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        steps(m);
        return 0;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    PyObject* error = PyErr_GetRaisedException();
    functions::clear_table(module);
    PyErr_SetRaisedException(error);
    return -1;
}

// What the module's PyInit_ function returns: its definition, for
// multi-phase initialisation, in the Python it was built for alone.
inline PyObject* module_definition(PyModuleDef* definition) {
    if ((Py_Version >> 16) != (PY_VERSION_HEX >> 16)) {
        PyErr_Format(PyExc_ImportError, "%s is built for Python %d.%d, not for Python %d.%d", definition->m_name,
                     PY_MAJOR_VERSION, PY_MINOR_VERSION, static_cast<int>(Py_Version >> 24),
                     static_cast<int>((Py_Version >> 16) & 0xffu));
        return nullptr;
    }
    return PyModuleDef_Init(definition);
}

}  // namespace brevanto

// Add_strategy_Brevanto: the installer module of the Brevanto strategy.
//
// Importing the module adds the strategy's option line to the host's strategy
// drop-down list in index.html (directly under the Castivar option), and makes
// five plain-text editing functions available to the host:
//
//   add_code_after_line, add_code_after_two_lines, add_code_after_three_lines
//       (file_path, code_to_add, target_line)
//   delete_blocks_from_html_file, delete_blocks_from_js_file
//       (file_path, start_markers)
//
// All text handling is done on Python str objects with Python's own operations
// (containment, str.count, slicing), and every file is opened through the
// interpreter's builtin open() looked up at call time, in text mode with no
// encoding named: reading uses universal newlines, writing native newlines.
//
// A file is never truncated in place: the new content goes to a temporary file
// in the same folder, which then replaces the original (see rewrite_file).
//
// This module shares no code with the strategy module Brevanto.

#include <pybind11/pybind11.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Small helpers over the Python runtime
// ---------------------------------------------------------------------------

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Raises the error that a failed C API call, or Python code, left pending.
[[noreturn]] void raise_pending() { throw py::error_already_set(); }

// The module's one way of raising an error of its own: `type(*args)`.
[[noreturn]] void raise_error(PyObject* type, const py::tuple& args) {
    PyErr_SetObject(type, args.ptr());
    raise_pending();
}

// Python's `needle in haystack`.
bool contains(const py::handle& haystack, const py::handle& needle) {
    const int result = PySequence_Contains(haystack.ptr(), needle.ptr());
    if (result < 0) raise_pending();
    return result == 1;
}

// Python's `text.count(token)` as a C++ integer.
Py_ssize_t count(const py::handle& text, const char* token) {
    const py::object n = text.attr("count")(token);
    const Py_ssize_t value = PyLong_AsSsize_t(n.ptr());
    if (value == -1 && PyErr_Occurred()) raise_pending();
    return value;
}

// The items of a sequence, each held by its own reference. Python code runs
// between the steps of every walk below (str subclasses, markers, write() of a
// substituted file) and may reach any list, ours included, and change it: a
// walk over a list's own storage would read freed items.
using Lines = std::vector<py::object>;

Lines snapshot(const py::handle& iterable) {
    Lines items;
    for (const py::handle item : iterable) {
        items.push_back(py::reinterpret_borrow<py::object>(item));
    }
    return items;
}

// One call of one of the module's functions on the calling thread.  Python
// code that the functions call (a str subclass's method, write() of a
// substituted file) may call back into the module, and every level costs C
// stack; the interpreter allows more levels than a small thread stack holds,
// so the nesting is bounded here: the call that would go deeper raises
// RecursionError naming itself.  A level takes about 1.3 KB of stack in a
// release build (bench/reentry_stack.py): the bound fits a 256 KB thread.
class Entry {
public:
    static constexpr int kMaxDepth = 16;

    explicit Entry(const char* function) {
        if (depth_ >= kMaxDepth) {
            PyErr_Format(PyExc_RecursionError,
                         "%s: calls into Add_strategy_Brevanto nested more than %d deep on this thread (does "
                         "Python code it runs call back into it without end?)",
                         function, kMaxDepth);
            raise_pending();
        }
        ++depth_;
    }

    ~Entry() { --depth_; }

    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    static inline thread_local int depth_ = 0;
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

constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxParameters = 3;
using Arguments = std::array<py::object, kMaxParameters>;

// One function of the module: every parameter is required and may be given
// by position or by keyword.
struct Function {
    PyMethodDef definition{};
    const char* name = nullptr;
    std::string doc;  // the text signature, then the doc
    std::vector<const char*> parameters;
    std::function<void(const Arguments&)> body;
};

// The module's state: its table of functions, made at its first definition.
struct Table {
    std::vector<std::unique_ptr<Function>> functions;
};

constexpr Py_ssize_t kStateSize = sizeof(Table*);

Table*& table_of(PyObject* module) { return *static_cast<Table**>(PyModule_GetState(module)); }

// The module definition's m_free (the functions hold no Python object).
void free_table(void* module) {
    PyObject* object = static_cast<PyObject*>(module);
    delete table_of(object);
    table_of(object) = nullptr;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing arguments.
std::string listed(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() > 2 ? (i + 1 == names.size() ? ", and " : ", ") : " and ";
        text += std::string("'") + names[i] + "'";
    }
    return text;
}

// The call's arguments bound to the parameters as Python binds those of a
// function written in Python, with its words for every mistake: keywords
// first, then the count of positional ones, then what is missing.
Arguments bind(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Arguments bound;
    const std::size_t given = static_cast<std::size_t>(nargs);
    const std::size_t takes = f.parameters.size();
    for (std::size_t i = 0; i < given && i < takes; ++i) bound[i] = py::reinterpret_borrow<py::object>(args[i]);
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) {
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            raise_pending();
        }
        std::size_t j = 0;
        while (j < takes && PyUnicode_CompareWithASCIIString(keyword, f.parameters[j]) != 0) ++j;
        if (j == takes) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f.name, keyword);
            raise_pending();
        }
        if (bound[j]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", f.name, keyword);
            raise_pending();
        }
        bound[j] = py::reinterpret_borrow<py::object>(args[given + static_cast<std::size_t>(k)]);
    }
    if (given > takes) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given", f.name, takes,
                     takes == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        raise_pending();
    }
    std::vector<const char*> absent;
    for (std::size_t i = 0; i < takes; ++i) {
        if (!bound[i]) absent.push_back(f.parameters[i]);
    }
    if (!absent.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", f.name,
                     static_cast<int>(absent.size()), absent.size() == 1 ? "" : "s", listed(absent).c_str());
        raise_pending();
    }
    return bound;
}

// A call of the function in `slot` of the module's table.
PyObject* invoke(PyObject* module, std::size_t slot, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) noexcept {
    try {
        const Function& f = *table_of(module)->functions[slot];
        const Arguments bound = bind(f, args, nargs, kwnames);
        const Entry entry(f.name);
        f.body(bound);
#ifdef BREVANTO_DEBUG_CHECKS
        // A function that returns normally must leave no Python error
        // pending, which would surface much later as somebody else's
        // SystemError.
        if (PyErr_Occurred() != nullptr) {
            Py_FatalError("an installer function returned normally with a Python error pending");
        }
#endif
        Py_RETURN_NONE;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "Add_strategy_Brevanto: an unexpected C++ exception");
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
constexpr std::array<CFunction, kSlots> kCFunctions = c_functions(std::make_index_sequence<kSlots>());

// The parameters as a text signature, and the doc.
void describe(Function& f, std::string& signature, const py::arg& parameter) {
    signature += (signature.back() == '(' ? "" : ", ") + std::string(parameter.name);
    f.parameters.push_back(parameter.name);
}
void describe(Function& f, std::string&, const char* doc) { f.doc = doc; }

template <class Extra>
constexpr bool kIsParameter = std::is_base_of_v<py::arg, Extra>;

template <class... Args, std::size_t... I>
void call_with(void (*function)(Args...), const Arguments& arguments, std::index_sequence<I...>) {
    function(arguments[I]...);
}

}  // namespace functions

// Every function of the module: `function` is called inside an Entry named
// `name`; `extra` are its parameters (py::arg) and its doc, as for m.def.
template <class... Args, class... Extra>
void define(py::module_& m, const char* name, void (*function)(Args...), const Extra&... extra) {
    static_assert(sizeof...(Args) == (0 + ... + (functions::kIsParameter<Extra> ? 1 : 0)),
                  "one py::arg for each parameter of the function");
    static_assert(sizeof...(Args) <= functions::kMaxParameters, "more parameters than a call binds");
    static_assert((std::is_same_v<std::decay_t<Args>, py::object> && ...),
                  "a function of the module takes every argument as a py::object");

    functions::Table*& table = functions::table_of(m.ptr());
    if (table == nullptr) table = new functions::Table();
    const std::size_t slot = table->functions.size();
    if (slot == functions::kSlots) {
        PyErr_Format(PyExc_ImportError, "Add_strategy_Brevanto: more functions than the module's table holds (%s)",
                     name);
        raise_pending();
    }
    functions::Function& f = *table->functions.emplace_back(std::make_unique<functions::Function>());
    f.name = name;
    std::string signature = std::string(name) + "(";
    (functions::describe(f, signature, extra), ...);
    f.doc = signature + ")\n--\n\n" + f.doc;
    f.body = [function](const functions::Arguments& arguments) {
        functions::call_with(function, arguments, std::index_sequence_for<Args...>());
    };
    f.definition = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(functions::kCFunctions[slot])),
                    METH_FASTCALL | METH_KEYWORDS, f.doc.c_str()};
    const py::object module_name = m.attr("__name__");
    PyObject* built_in = PyCFunction_NewEx(&f.definition, m.ptr(), module_name.ptr());
    if (built_in == nullptr) raise_pending();
    m.attr(name) = py::reinterpret_steal<py::object>(built_in);
}

// Lets Ctrl+C end a long walk; the test is a flag read when nothing is pending.
void check_signals() {
    if (PyErr_CheckSignals() != 0) raise_pending();
}

// Closes `file` while another exception is on its way out. As with a `with`
// block, an error raised by close() itself replaces the one in flight.
void close_during_unwind(const py::object& file) { file.attr("close")(); }

// Reads all lines of `file_path` as `with open(file_path, "r") as f:
// lines = f.readlines()` does.
Lines read_lines(const py::handle& file_path) {
    py::object file = builtin("open")(file_path, "r");
    Lines lines;
    try {
        lines = snapshot(file.attr("readlines")());
    } catch (...) {
        close_during_unwind(file);
        throw;
    }
    file.attr("close")();
    return lines;
}

// The error that open(file_path, "w") raises for a file that may not be written.
[[noreturn]] void raise_permission_error(const py::handle& file_path) {
    const py::object text = py::module_::import("os").attr("strerror")(EACCES);
    raise_error(PyExc_PermissionError, py::make_tuple(EACCES, text, file_path));
}

// Writes `entries` one after the other, with nothing between them, as the new
// content of `file_path`.
//
// The content is written through open(tmp, "w") to a fresh temporary file in
// the folder of the file, flushed to disk, given the original's permission
// bits and then moved over the original with os.replace. If anything fails
// on the way, the original is left exactly as it was, the temporary file is
// removed and the error goes on to the caller. A symbolic link is followed:
// the file it points to is replaced and the link stays a link.
//
// A file that may not be written is refused with the PermissionError that
// open(file_path, "w") gives, although replacing it would be possible.
void rewrite_file(const py::handle& file_path, const Lines& entries) {
    const py::module_ os = py::module_::import("os");
    const py::object os_path = os.attr("path");

    const py::object target = os_path.attr("realpath")(os.attr("fsdecode")(file_path));
    if (!py::bool_(os.attr("access")(target, os.attr("W_OK")))) {
        raise_permission_error(file_path);
    }
    const py::object permissions = py::module_::import("stat").attr("S_IMODE")(os.attr("stat")(target).attr("st_mode"));

    const py::object folder = os_path.attr("dirname")(target);
    const py::str prefix = py::str(".") + py::str(os_path.attr("basename")(target)) + py::str(".");
    const py::tuple created =
        py::module_::import("tempfile")
            .attr("mkstemp")(py::arg("suffix") = ".tmp", py::arg("prefix") = prefix, py::arg("dir") = folder);
    const py::object temporary = created[1];

    try {
        os.attr("close")(created[0]);
        py::object file = builtin("open")(temporary, "w");
        try {
            const py::object write = file.attr("write");
            for (const py::object& entry : entries) {
                write(entry);
            }
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        } catch (...) {
            close_during_unwind(file);
            throw;
        }
        file.attr("close")();
        os.attr("chmod")(temporary, permissions);
        os.attr("replace")(temporary, target);
    } catch (...) {
        try {
            os.attr("remove")(temporary);
        } catch (const py::error_already_set&) {
            // The temporary file is already gone or cannot be removed; the
            // error that made the rewrite fail is the one to report.
        }
        throw;
    }
}

void print_line(const py::object& text) { builtin("print")(text); }

// Runs `body` and reports an error of Python's Exception class on standard
// output as "An error occurred: " + str(error). Anything else (an interrupt,
// a request to exit) goes on to the caller.
template <typename Body>
void reporting_errors(Body&& body) {
    try {
        body();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        print_line(py::str("An error occurred: ") + py::str(error.value()));
    }
}

// ---------------------------------------------------------------------------
// Line-anchored code insertion
// ---------------------------------------------------------------------------

// How many lines of the file that follow the anchor line go before the text.
enum class LinesAhead : Py_ssize_t { none = 0, one = 1, three = 3 };

void insert_code(const py::object& file_path, const py::object& code_to_add, const py::object& target_line,
                 LinesAhead ahead) {
    reporting_errors([&] {
        const Lines lines = read_lines(file_path);
        Lines new_lines;
        bool found = false;
        const auto copied = static_cast<std::size_t>(ahead);

        for (std::size_t i = 0; i < lines.size(); ++i) {
            const py::object& line = lines[i];
            new_lines.push_back(line);
            if (!contains(line, target_line) || found) {
                continue;
            }
            if (ahead == LinesAhead::none) {
                // The anchor line loses its line feed; the text brings its own.
                if (py::bool_(line.attr("endswith")("\n"))) {
                    new_lines.back() = line[py::slice(0, -1, 1)];
                }
            } else if (i + copied < lines.size()) {
                for (std::size_t k = 1; k <= copied; ++k) {
                    new_lines.push_back(lines[i + k]);
                }
                i += copied;
            }
            new_lines.push_back(code_to_add);
            found = true;
        }

        if (!found) {
            print_line(py::str("Target line '") + py::str(target_line) +
                       py::str("' not found in file. Code not added."));
            return;
        }
        rewrite_file(file_path, new_lines);
    });
}

void add_code_after_line(const py::object& file_path, const py::object& code_to_add, const py::object& target_line) {
    insert_code(file_path, code_to_add, target_line, LinesAhead::none);
}

void add_code_after_two_lines(const py::object& file_path, const py::object& code_to_add,
                              const py::object& target_line) {
    insert_code(file_path, code_to_add, target_line, LinesAhead::one);
}

void add_code_after_three_lines(const py::object& file_path, const py::object& code_to_add,
                                const py::object& target_line) {
    insert_code(file_path, code_to_add, target_line, LinesAhead::three);
}

// ---------------------------------------------------------------------------
// Block removal
// ---------------------------------------------------------------------------

// A block opens on every line that holds one of `start_markers` (the list is
// walked afresh for each line, in order, stopping at the first hit), and the
// nesting count restarts at zero there. Inside a block each line adds its
// opening tokens and takes away its closing tokens; the block ends on the line
// where the count comes back to zero or below. Lines of a block are dropped.
void delete_blocks(const py::object& file_path, const py::object& start_markers, const char* opening,
                   const char* closing) {
    const Lines lines = read_lines(file_path);
    Lines new_lines;
    bool in_block = false;
    Py_ssize_t nesting = 0;

    for (const py::object& line : lines) {
        for (const py::handle marker : start_markers) {
            check_signals();
            if (contains(line, marker)) {
                in_block = true;
                nesting = 0;
                break;
            }
        }
        if (in_block) {
            nesting += count(line, opening);
            nesting -= count(line, closing);
            if (nesting <= 0) {
                in_block = false;
            }
        } else {
            new_lines.push_back(line);
        }
    }
    rewrite_file(file_path, new_lines);
}

void delete_blocks_from_html_file(const py::object& file_path, const py::object& start_markers) {
    delete_blocks(file_path, start_markers, "<div", "</div>");
}

void delete_blocks_from_js_file(const py::object& file_path, const py::object& start_markers) {
    delete_blocks(file_path, start_markers, "{", "}");
}

constexpr const char* html_doc =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

constexpr const char* js_doc =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until "
    "the next closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

// The strategy's entry in the host's drop-down list.
constexpr const char* strategy_option = "<option value=\"Brevanto\">Brevanto</option>";

// The strategy's option line: a line feed, 44 blanks, the option, a line feed.
std::string option_line() { return "\n" + std::string(44, ' ') + strategy_option + "\n"; }

// Whether a line of the file already offers the strategy. A file that cannot
// be read for this check is left to the insertion, which reports why.
bool lists_strategy(const py::handle& file_path) {
    try {
        const py::str option(strategy_option);
        for (const py::object& line : read_lines(file_path)) {
            if (contains(line, option)) {
                return true;
            }
        }
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
    }
    return false;
}

// The host's Castivar option, with the one blank that follows it there.
constexpr const char* anchor_line = "<option value=\"Castivar\">Castivar</option> ";

// The module's set-up, run on each module object that an import makes.
void set_up(py::module_& m) {
    m.doc() =
        "Installer of the Brevanto strategy: importing the module adds the strategy's option line to the host's "
        "strategy drop-down list in index.html (under the Castivar option), in the folder sys._MEIPASS of a "
        "packaged host, else in the folder of this module, unless a line of the file already offers the strategy.";
    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");

    define(m, "add_code_after_line", &add_code_after_line, py::arg("file_path"), py::arg("code_to_add"),
           py::arg("target_line"));
    define(m, "add_code_after_two_lines", &add_code_after_two_lines, py::arg("file_path"), py::arg("code_to_add"),
           py::arg("target_line"));
    define(m, "add_code_after_three_lines", &add_code_after_three_lines, py::arg("file_path"), py::arg("code_to_add"),
           py::arg("target_line"));
    define(m, "delete_blocks_from_html_file", &delete_blocks_from_html_file, html_doc, py::arg("file_path"),
           py::arg("start_markers"));
    define(m, "delete_blocks_from_js_file", &delete_blocks_from_js_file, js_doc, py::arg("file_path"),
           py::arg("start_markers"));

    m.attr("code1") = py::str(option_line());

    // The folder of the host's files: the packaged host's _MEIPASS when there
    // is one, else the folder of this module's own file. The module's __file__
    // is already set here: the import machinery sets it between creating the
    // module object and running this initialisation.
    const py::object os = m.attr("os");
    const py::object sys = m.attr("sys");
    const py::object os_path = os.attr("path");
    const py::object fallback = os_path.attr("dirname")(os_path.attr("abspath")(m.attr("__file__")));
    m.attr("base_path") = py::hasattr(sys, "_MEIPASS") ? py::object(sys.attr("_MEIPASS")) : fallback;

    m.attr("file_path_html") = os_path.attr("join")(m.attr("base_path"), "index.html");
    m.attr("file_path_js") = os_path.attr("join")(m.attr("base_path"), "scripts.js");

    // Every start of the host imports the module afresh: the option goes in once.
    if (!lists_strategy(m.attr("file_path_html"))) {
        m.attr("add_code_after_line")(m.attr("file_path_html"), m.attr("code1"), anchor_line);
    }
}

// An error of the set-up is the import's own error, as for the same steps
// written in Python; a later import starts again on a module object of its
// own.
int execute(PyObject* module) noexcept {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        set_up(m);
        return 0;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    return -1;
}

PyModuleDef_Slot steps[] = {{Py_mod_exec, reinterpret_cast<void*>(&execute)},
                            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
                            {0, nullptr}};

// Its state is the table of its functions.
PyModuleDef definition{
    PyModuleDef_HEAD_INIT, "Add_strategy_Brevanto", nullptr, functions::kStateSize, nullptr, steps, nullptr, nullptr,
    &functions::free_table};

}  // namespace

// Multi-phase initialisation: every import makes a module object of its own
// and runs the set-up on it, so an import that failed can be tried again.
PyMODINIT_FUNC PyInit_Add_strategy_Brevanto() {
    if ((Py_Version >> 16) != (PY_VERSION_HEX >> 16)) {
        PyErr_Format(PyExc_ImportError, "Add_strategy_Brevanto is built for Python %d.%d, not for Python %d.%d",
                     PY_MAJOR_VERSION, PY_MINOR_VERSION, static_cast<int>(Py_Version >> 24),
                     static_cast<int>((Py_Version >> 16) & 0xffu));
        return nullptr;
    }
    return PyModuleDef_Init(&definition);
}

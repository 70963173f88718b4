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

#include <cerrno>
#include <cstddef>
#include <string>

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Small helpers over the Python runtime
// ---------------------------------------------------------------------------

py::object builtin(const char *name) { return py::module_::import("builtins").attr(name); }

// Python's `needle in haystack`.
bool contains(const py::handle &haystack, const py::handle &needle) {
    const int result = PySequence_Contains(haystack.ptr(), needle.ptr());
    if (result < 0) {
        throw py::error_already_set();
    }
    return result == 1;
}

// Python's `text.count(token)` as a C++ integer.
Py_ssize_t count(const py::handle &text, const char *token) {
    const py::object n = text.attr("count")(token);
    const Py_ssize_t value = PyLong_AsSsize_t(n.ptr());
    if (value == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return value;
}

// Closes `file` while another exception is on its way out. As with a `with`
// block, an error raised by close() itself replaces the one in flight.
void close_during_unwind(const py::object &file) { file.attr("close")(); }

// Reads all lines of `file_path` as `with open(file_path, "r") as f:
// lines = f.readlines()` does.
py::list read_lines(const py::handle &file_path) {
    py::object file = builtin("open")(file_path, "r");
    py::object lines;
    try {
        lines = file.attr("readlines")();
    } catch (...) {
        close_during_unwind(file);
        throw;
    }
    file.attr("close")();
    if (py::isinstance<py::list>(lines)) {
        return py::reinterpret_steal<py::list>(lines.release());
    }
    return py::list(lines);
}

[[noreturn]] void raise_permission_error(const py::handle &file_path) {
    const py::module_ os = py::module_::import("os");
    const py::object error =
        builtin("PermissionError")(EACCES, os.attr("strerror")(EACCES), file_path);
    py::set_error(builtin("PermissionError"), error);
    throw py::error_already_set();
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
void rewrite_file(const py::handle &file_path, const py::list &entries) {
    const py::module_ os = py::module_::import("os");
    const py::object os_path = os.attr("path");

    const py::object target = os_path.attr("realpath")(os.attr("fsdecode")(file_path));
    if (!py::bool_(os.attr("access")(target, os.attr("W_OK")))) {
        raise_permission_error(file_path);
    }
    const py::object permissions =
        py::module_::import("stat").attr("S_IMODE")(os.attr("stat")(target).attr("st_mode"));

    const py::object folder = os_path.attr("dirname")(target);
    const py::str prefix = py::str(".") + py::str(os_path.attr("basename")(target)) + py::str(".");
    const py::tuple created = py::module_::import("tempfile")
                                  .attr("mkstemp")(py::arg("suffix") = ".tmp",
                                                   py::arg("prefix") = prefix,
                                                   py::arg("dir") = folder);
    const py::object temporary = created[1];

    try {
        os.attr("close")(created[0]);
        py::object file = builtin("open")(temporary, "w");
        try {
            const py::object write = file.attr("write");
            for (const py::handle entry : entries) {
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
        } catch (const py::error_already_set &) {
            // The temporary file is already gone or cannot be removed; the
            // error that made the rewrite fail is the one to report.
        }
        throw;
    }
}

void print_line(const py::object &text) { builtin("print")(text); }

// Runs `body` and reports an error of Python's Exception class on standard
// output as "An error occurred: " + str(error). Anything else (an interrupt,
// a request to exit) goes on to the caller.
template <typename Body>
void reporting_errors(Body &&body) {
    try {
        body();
    } catch (py::error_already_set &error) {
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

void insert_code(const py::object &file_path, const py::object &code_to_add,
                 const py::object &target_line, LinesAhead ahead) {
    reporting_errors([&] {
        const py::list lines = read_lines(file_path);
        py::list new_lines;
        bool found = false;
        const auto copied = static_cast<Py_ssize_t>(ahead);

        for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(lines.size()); ++i) {
            const py::object line = lines[static_cast<std::size_t>(i)];
            new_lines.append(line);
            if (!contains(line, target_line) || found) {
                continue;
            }
            if (ahead == LinesAhead::none) {
                // The anchor line loses its line feed; the text brings its own.
                if (py::bool_(line.attr("endswith")("\n"))) {
                    new_lines[new_lines.size() - 1] = line[py::slice(0, -1, 1)];
                }
            } else if (i + copied < static_cast<Py_ssize_t>(lines.size())) {
                for (Py_ssize_t k = 1; k <= copied; ++k) {
                    new_lines.append(lines[static_cast<std::size_t>(i + k)]);
                }
                i += copied;
            }
            new_lines.append(code_to_add);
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

void add_code_after_line(const py::object &file_path, const py::object &code_to_add,
                         const py::object &target_line) {
    insert_code(file_path, code_to_add, target_line, LinesAhead::none);
}

void add_code_after_two_lines(const py::object &file_path, const py::object &code_to_add,
                              const py::object &target_line) {
    insert_code(file_path, code_to_add, target_line, LinesAhead::one);
}

void add_code_after_three_lines(const py::object &file_path, const py::object &code_to_add,
                                const py::object &target_line) {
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
void delete_blocks(const py::object &file_path, const py::object &start_markers,
                   const char *opening, const char *closing) {
    const py::list lines = read_lines(file_path);
    py::list new_lines;
    bool in_block = false;
    Py_ssize_t nesting = 0;

    for (const py::handle line : lines) {
        for (const py::handle marker : start_markers) {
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
            new_lines.append(line);
        }
    }
    rewrite_file(file_path, new_lines);
}

void delete_blocks_from_html_file(const py::object &file_path, const py::object &start_markers) {
    delete_blocks(file_path, start_markers, "<div", "</div>");
}

void delete_blocks_from_js_file(const py::object &file_path, const py::object &start_markers) {
    delete_blocks(file_path, start_markers, "{", "}");
}

constexpr const char *html_doc =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

constexpr const char *js_doc =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until "
    "the next closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

// The strategy's option line: a line feed, 44 blanks, the option, a line feed.
std::string option_line() {
    return "\n" + std::string(44, ' ') + "<option value=\"Brevanto\">Brevanto</option>\n";
}

// The host's Castivar option, with the one blank that follows it there.
constexpr const char *anchor_line = "<option value=\"Castivar\">Castivar</option> ";

}  // namespace

PYBIND11_MODULE(Add_strategy_Brevanto, m) {
    // The insertion functions carry no documentation at all, and the two
    // removal functions exactly their own text: no generated signatures.
    py::options options;
    options.disable_function_signatures();

    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");

    m.def("add_code_after_line", &add_code_after_line, py::arg("file_path"),
          py::arg("code_to_add"), py::arg("target_line"));
    m.def("add_code_after_two_lines", &add_code_after_two_lines, py::arg("file_path"),
          py::arg("code_to_add"), py::arg("target_line"));
    m.def("add_code_after_three_lines", &add_code_after_three_lines, py::arg("file_path"),
          py::arg("code_to_add"), py::arg("target_line"));
    m.def("delete_blocks_from_html_file", &delete_blocks_from_html_file, html_doc,
          py::arg("file_path"), py::arg("start_markers"));
    m.def("delete_blocks_from_js_file", &delete_blocks_from_js_file, js_doc,
          py::arg("file_path"), py::arg("start_markers"));

    m.attr("code1") = py::str(option_line());

    // The folder of the host's files: the packaged host's _MEIPASS when there
    // is one, else the folder of this module's own file. The module's __file__
    // is already set here: the import machinery sets it between creating the
    // module object and running this initialisation.
    const py::object os = m.attr("os");
    const py::object sys = m.attr("sys");
    const py::object os_path = os.attr("path");
    const py::object fallback =
        os_path.attr("dirname")(os_path.attr("abspath")(m.attr("__file__")));
    m.attr("base_path") =
        py::hasattr(sys, "_MEIPASS") ? py::object(sys.attr("_MEIPASS")) : fallback;

    m.attr("file_path_html") = os_path.attr("join")(m.attr("base_path"), "index.html");
    m.attr("file_path_js") = os_path.attr("join")(m.attr("base_path"), "scripts.js");

    m.attr("add_code_after_line")(m.attr("file_path_html"), m.attr("code1"), anchor_line);
}

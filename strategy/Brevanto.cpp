// The strategy module: imports the host and the runtime modules it drives,
// then registers its functions area by area.
#include <pybind11/pybind11.h>

#include "python/entry_points.hpp"
#include "python/runtime.hpp"
#include "session/registration.hpp"
#include "simulation/registration.hpp"

namespace py = pybind11;

namespace {

// `from Live_Graph import LiveGraph`, with the error that statement raises.
void import_live_display_class(py::module_& m) {
    const py::module_ live_graph = py::module_::import("Live_Graph");
    if (!py::hasattr(live_graph, "LiveGraph")) {
        brevanto::raise_error(PyExc_ImportError, "cannot import name 'LiveGraph' from 'Live_Graph'");
    }
    m.attr("LiveGraph") = live_graph.attr("LiveGraph");
}

// The module's set-up, run on each module object that an import makes.
void set_up(py::module_& m) {
    m.doc() = "Brevanto: live table-cover betting session and its analysis for the Rotavia host.";
    m.attr("Rotavia") = py::module_::import("Rotavia");
    import_live_display_class(m);
    for (const char* name : {"os", "json", "random", "time", "datetime", "pyautogui"}) {
        m.attr(name) = py::module_::import(name);
    }
    brevanto::session::register_settings(m);
    brevanto::session::register_live_session(m);
    brevanto::session::register_session_explainers(m);
    brevanto::simulation::register_analysis(m);
    brevanto::simulation::register_exact_analysis(m);
}

int execute(PyObject* module) { return brevanto::set_up_module(module, &set_up); }

PyModuleDef_Slot steps[] = {{Py_mod_exec, reinterpret_cast<void*>(&execute)},
                            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
                            {0, nullptr}};

// Its state is the table of its functions (entry_points.hpp).
PyModuleDef definition{PyModuleDef_HEAD_INIT,
                       "Brevanto",
                       nullptr,
                       brevanto::functions::kStateSize,
                       nullptr,
                       steps,
                       &brevanto::functions::traverse_table,
                       &brevanto::functions::clear_table,
                       &brevanto::functions::free_table};

}  // namespace

// Multi-phase initialisation: every import makes a module object of its own
// and runs the set-up on it, so an import that failed can be tried again, and
// an error of the set-up is the import's own error (a missing host module is
// the ModuleNotFoundError of `import Rotavia`), as for a Python module.
PyMODINIT_FUNC PyInit_Brevanto() { return brevanto::module_definition(&definition); }

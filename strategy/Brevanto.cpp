// The strategy module: imports the host and the runtime modules it drives,
// then registers its functions area by area.
#include <pybind11/pybind11.h>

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

}  // namespace

// pybind11 reports an error raised while the module is set up as an
// ImportError("initialization failed") caused by the real one; the import
// passes the real error up instead (a missing host module is the
// ModuleNotFoundError of `import Rotavia`), as a Python module would.
PYBIND11_MODULE_PYINIT(Brevanto)
static int pybind11_exec_strategy_steps(PyObject* module);

int pybind11_exec_Brevanto(PyObject* module) {
    const int status = pybind11_exec_strategy_steps(module);
    if (status != 0) {
        PyObject* wrapper = PyErr_GetRaisedException();
        PyObject* cause = PyException_GetCause(wrapper);  // new reference, or null
        if (cause != nullptr && PyErr_GivenExceptionMatches(wrapper, PyExc_ImportError)) {
            Py_DECREF(wrapper);
            PyErr_SetRaisedException(cause);
        } else {
            Py_XDECREF(cause);
            PyErr_SetRaisedException(wrapper);
        }
    }
    return status;
}

PYBIND11_MODULE_EXEC(strategy_steps, m) {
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

// The strategy module: imports the host and the runtime modules it drives,
// then registers its functions area by area.
#include <pybind11/pybind11.h>

#include "session/registration.hpp"
#include "simulation/registration.hpp"

namespace py = pybind11;

namespace {

// `import name` as a module global; a missing host module fails the import of
// this module with Python's own ImportError, which names it.
void import_as_global(py::module_& m, const char* name) { m.attr(name) = py::module_::import(name); }

void import_live_display_class(py::module_& m) {
    py::module_ live_graph = py::module_::import("Live_Graph");
    if (!py::hasattr(live_graph, "LiveGraph")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'LiveGraph' from 'Live_Graph'");
        throw py::error_already_set();
    }
    m.attr("LiveGraph") = live_graph.attr("LiveGraph");
}

}  // namespace

PYBIND11_MODULE(Brevanto, m) {
    m.doc() = "Brevanto: live table-cover betting session and its analysis for the Rotavia host.";
    import_as_global(m, "Rotavia");
    import_live_display_class(m);
    for (const char* name : {"os", "json", "random", "time", "datetime", "pyautogui"}) {
        import_as_global(m, name);
    }
    brevanto::session::register_settings(m);
    brevanto::session::register_live_session(m);
    brevanto::simulation::register_analysis(m);
}

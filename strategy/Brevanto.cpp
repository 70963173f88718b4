// The strategy module: imports the host and the runtime modules it drives,
// then registers its functions area by area.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "session/registration.hpp"
#include "simulation/registration.hpp"

namespace py = pybind11;

namespace {

// A std::exception leaving the module's initialisation becomes the ImportError
// of `import Brevanto` with its text, so the message names what is missing.
py::module_ import_module(const char* name) {
    try {
        return py::module_::import(name);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        throw std::runtime_error(py::str(error.value()).cast<std::string>());
    }
}

// `import name` as a module global.
void import_as_global(py::module_& m, const char* name) { m.attr(name) = import_module(name); }

// `from Live_Graph import LiveGraph`.
void import_live_display_class(py::module_& m) {
    py::module_ live_graph = import_module("Live_Graph");
    if (!py::hasattr(live_graph, "LiveGraph")) {
        throw std::runtime_error("cannot import name 'LiveGraph' from 'Live_Graph'");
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
    brevanto::simulation::register_exact_analysis(m);
}

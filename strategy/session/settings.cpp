// The settings file that the host's form writes, and the two grid roundings.
#include "session/settings.hpp"

#include "core/grid_rounding.hpp"
#include "runtime.hpp"
#include "session/registration.hpp"

namespace brevanto::session {

py::object read_data_from_file(const Runtime& rt, const py::object& file_path) {
    // A size query rather than a read: an empty file means "no settings yet".
    py::object size = rt.global("os").attr("path").attr("getsize")(file_path);
    if (equals(size, py::int_(0))) return py::none();
    py::object file = rt.name("open")(file_path);
    py::object data;
    try {
        data = rt.global("json").attr("load")(file);
    } catch (py::error_already_set&) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
            // The parse error is the one the caller must see.
        }
        throw;
    }
    file.attr("close")();
    return data;
}

py::tuple process_pause_mins(const py::object& data) {
    py::object get = data.attr("get");
    return py::make_tuple(get("pause"), get("mins"), get("option_menu_mode"));
}

void register_settings(py::module_& m) {
    const Runtime rt{m.attr("__dict__")};
    m.def(
        "round_to_next_multiple_of_0_4",
        [](const py::object& number) { return core::round_to_next_multiple_of_0_4(as_double(number)); }, py::arg("number"),
        checked_call(), "The next multiple of 0.4 above the amount, rounded to 2 decimals.");
    m.def(
        "round_to_next_multiple_of_0_04",
        [](const py::object& number) { return core::round_to_next_multiple_of_0_04(as_double(number)); }, py::arg("number"),
        checked_call(), "The amount rounded to 2 decimals and lifted to a multiple of 0.04.");
    m.def(
        "read_data_from_file", [rt](const py::object& file_path) { return read_data_from_file(rt, file_path); },
        py::arg("file_path"), checked_call(), "The parsed JSON settings, or None when the file is empty.");
    m.def("process_pause_mins", &process_pause_mins, py::arg("data"), checked_call(),
          "The raw (pause, mins, option_menu_mode) values of the settings.");
}

}  // namespace brevanto::session

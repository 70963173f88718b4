#pragma once

#include "python/runtime.hpp"

namespace brevanto::session {

py::object read_data_from_file(const Runtime& rt, const py::object& file_path);
py::tuple process_pause_mins(const py::object& data);

// The pause count, pause minutes and mode from the host form's settings
// file, which is emptied after the first read.
py::list settings_from_file(const Runtime& rt);

}  // namespace brevanto::session

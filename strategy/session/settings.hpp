#pragma once

#include "runtime.hpp"

namespace brevanto::session {

py::object read_data_from_file(const Runtime& rt, const py::object& file_path);
py::tuple process_pause_mins(const py::object& data);

}  // namespace brevanto::session

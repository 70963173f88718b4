#pragma once

#include <pybind11/pybind11.h>

namespace brevanto::session {

// round_to_next_multiple_of_0_4, round_to_next_multiple_of_0_04,
// read_data_from_file, process_pause_mins.
void register_settings(pybind11::module_& m);

// Brevanto_Strategy, the live session.
void register_live_session(pybind11::module_& m);

// _stop_reason and _new_unit_grid: the session's rules for the demo's report,
// and _layout and _units_per_bet: the bet's layout (private).
void register_session_explainers(pybind11::module_& m);

}  // namespace brevanto::session

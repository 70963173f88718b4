"""Plain-Python statements of the behaviour that the fuzz targets and the
property tests hold the extension modules to: the settings file functions,
the pause and minutes conversions, both roundings and the five text-editing
functions, each written straight from its rules (the simulated session is
plain_session's)."""

from __future__ import annotations

import json
import math
import os

# ------------------------------------------------------------------ settings


def read_data_from_file(file_path):
    if os.path.getsize(file_path) == 0:
        return None
    with open(file_path) as f:
        return json.load(f)


def process_pause_mins(data):
    return data.get("pause"), data.get("mins"), data.get("option_menu_mode")


def pause_setting(triple):
    """(pause count, pause minutes) as the session converts them; raises as int() does."""
    pause = triple[0]
    if pause == False or pause == " " or pause == "" or pause is None or pause == "0":  # noqa: E712
        pause = 0
    else:
        pause = int(pause)
    minutes = int(triple[1]) if pause != 0 else 0
    return pause, minutes


# ------------------------------------------------------------------ rounding


def _nearest_whole(value: float) -> float:
    """C's nearbyint: ties to even; infinities and NaN unchanged."""
    return float(round(value)) if math.isfinite(value) else value


def _fmod(x: float, y: float) -> float:
    """C's fmod: NaN for an infinite x, where math.fmod raises."""
    return math.fmod(x, y) if math.isfinite(x) else math.nan


def round_to_next_multiple_of_0_4(number):
    number = float(number)
    # A cent value already on the 0.40 grid stays (the module's choice for exact multiples).
    if round(number, 2) == number and _fmod(_nearest_whole(number * 100), 40.0) == 0.0:
        return number
    remainder = number % 0.4
    return round((number + 0.4) - remainder, 2)


def round_to_next_multiple_of_0_04(number):
    rounded_number = round(float(number), 2)
    if _fmod(_nearest_whole(rounded_number * 100), 4.0) == 0.0:
        next_multiple = rounded_number
    else:
        remainder = rounded_number % 0.04
        next_multiple = rounded_number + (0.04 - remainder)
    return round(next_multiple, 2)


def same_float(a, b) -> bool:
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


# ------------------------------------------------------------------ text editing


def _read_lines(file_path):
    with open(file_path) as f:
        return f.readlines()


def _write(file_path, entries):
    with open(file_path, "w") as f:
        for entry in entries:
            f.write(entry)


def _insert(file_path, code_to_add, target_line, ahead):
    try:
        lines = _read_lines(file_path)
        new_lines = []
        found = False
        i = 0
        while i < len(lines):
            line = lines[i]
            new_lines.append(line)
            if target_line in line and not found:
                if ahead == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line[:-1]
                elif i + ahead < len(lines):
                    new_lines.extend(lines[i + 1 : i + 1 + ahead])
                    i += ahead
                new_lines.append(code_to_add)
                found = True
            i += 1
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        _write(file_path, new_lines)
    except Exception as e:  # noqa: BLE001 - the functions report every ordinary error
        print(f"An error occurred: {e}")


def add_code_after_line(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 0)


def add_code_after_two_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 1)


def add_code_after_three_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 3)


def _delete(file_path, start_markers, opening, closing):
    lines = _read_lines(file_path)
    new_lines = []
    in_block = False
    count = 0
    for line in lines:
        for marker in start_markers:
            if marker in line:
                in_block = True
                count = 0
                break
        if in_block:
            count += line.count(opening)
            count -= line.count(closing)
            if count <= 0:
                in_block = False
        else:
            new_lines.append(line)
    _write(file_path, new_lines)


def delete_blocks_from_html_file(file_path, start_markers):
    _delete(file_path, start_markers, "<div", "</div>")


def delete_blocks_from_js_file(file_path, start_markers):
    _delete(file_path, start_markers, "{", "}")


TEXT_FUNCTIONS = [
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_html_file",
    "delete_blocks_from_js_file",
]

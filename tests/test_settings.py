"""The settings file readers and the two grid roundings."""

from __future__ import annotations

import json
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Brevanto


@pytest.fixture
def settings_file(tmp_path):
    path = tmp_path / "form_data.txt"

    def write(content: str | bytes):
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)
        return str(path)

    return write


class TestReadDataFromFile:
    @pytest.mark.parametrize(
        "content, expected",
        [
            ("", None),
            ("null", None),
            (
                '{"pause": "3", "mins": "2", "option_menu_mode": "Agressive"}',
                {"pause": "3", "mins": "2", "option_menu_mode": "Agressive"},
            ),
            ("{}", {}),
            ("[1, 2]", [1, 2]),
            # written as the host's form writes it, in the platform's encoding (cp1252 on Windows)
            ('{"casino": "Café Royal – 5 €", "player": "Zoë"}', {"casino": "Café Royal – 5 €", "player": "Zoë"}),
        ],
    )
    def test_parsed_content_or_none_when_empty(self, settings_file, content, expected):
        assert Brevanto.read_data_from_file(settings_file(content)) == expected

    @pytest.mark.parametrize("content", ["\n", "   ", '{"pause": ', "not json"])
    def test_text_that_is_not_json_raises_and_keeps_the_file(self, settings_file, content):
        path = settings_file(content)
        with pytest.raises(json.JSONDecodeError):
            Brevanto.read_data_from_file(path)
        with open(path) as f:
            assert f.read() == content

    # close() fails as well: after a good read its error is the call's; after a
    # parse error the parse error is, as the reason the text was refused.
    @pytest.mark.parametrize("content, error", [("not json", json.JSONDecodeError), ("{}", OSError)])
    def test_a_failing_close_after_the_read(self, settings_file, monkeypatch, content, error):
        closed = []

        class ClosesBadly:
            def __init__(self, path):
                self.file = open(path)

            def read(self, *size):
                return self.file.read(*size)

            def close(self):
                self.file.close()
                closed.append(True)
                raise OSError("the disk went away")

        monkeypatch.setattr(Brevanto, "open", ClosesBadly, raising=False)
        with pytest.raises(error):
            Brevanto.read_data_from_file(settings_file(content))
        assert closed == [True]

    def test_missing_file_is_the_file_systems_error(self, tmp_path):
        missing = tmp_path / "nowhere" / "form_data.txt"
        with pytest.raises(FileNotFoundError):
            Brevanto.read_data_from_file(str(missing))
        assert not missing.exists()

    def test_keyword_call_and_argument_errors(self, settings_file):
        assert Brevanto.read_data_from_file(file_path=settings_file("{}")) == {}
        with pytest.raises(TypeError):
            Brevanto.read_data_from_file()
        with pytest.raises(TypeError):
            Brevanto.read_data_from_file(path=settings_file("{}"))


class TestProcessPauseMins:
    @pytest.mark.parametrize(
        "data, expected",
        [
            ({"pause": "3", "mins": "2", "option_menu_mode": "Agressive"}, ("3", "2", "Agressive")),
            ({}, (None, None, None)),
            (
                {"pause": False, "mins": 10, "option_menu_mode": "X", "strategy": "Brevanto", "casino": 1},
                (False, 10, "X"),
            ),
        ],
    )
    def test_raw_triple(self, data, expected):
        assert Brevanto.process_pause_mins(data) == expected
        assert Brevanto.process_pause_mins(data=data) == expected

    @pytest.mark.parametrize("data", [None, [1, 2, 3], "text"])
    def test_value_without_keyed_lookup_fails(self, data):
        with pytest.raises(AttributeError):
            Brevanto.process_pause_mins(data)


ROUNDING_CASES_0_04 = [
    (0, 0.0),
    (0.01, 0.04),
    (0.04, 0.04),
    (0.05, 0.08),
    (0.1, 0.12),
    (0.12, 0.12),
    (0.123, 0.12),
    (0.125, 0.12),
    (0.135, 0.16),
    (0.2, 0.2),
    (0.4, 0.4),
    (0.41, 0.44),
    (1, 1.0),
    (2.5, 2.52),
    (-0.1, -0.08),
    (0.56, 0.56),
    (0.29, 0.32),
]
ROUNDING_CASES_0_4 = [
    (0.01, 0.4),
    (0.1, 0.4),
    (0.123, 0.4),
    (0.41, 0.8),
    (0.5, 0.8),
    (0.9, 1.2),
    (1.5, 1.6),
    (2.5, 2.8),
    (-0.1, 0.0),
    # cent values on the grid stay where they are
    (0, 0),
    (0.4, 0.4),
    (0.8, 0.8),
    (1.2, 1.2),
    (1.6, 1.6),
    (2.0, 2.0),
    (3.2, 3.2),
    (4.4, 4.4),
]


class TestGridRounding:
    @pytest.mark.parametrize("number, expected", ROUNDING_CASES_0_04)
    def test_next_multiple_of_0_04(self, number, expected):
        assert Brevanto.round_to_next_multiple_of_0_04(number) == expected

    @pytest.mark.parametrize("number, expected", ROUNDING_CASES_0_4)
    def test_next_multiple_of_0_4(self, number, expected):
        assert Brevanto.round_to_next_multiple_of_0_4(number) == expected

    @pytest.mark.parametrize(
        "function", [Brevanto.round_to_next_multiple_of_0_4, Brevanto.round_to_next_multiple_of_0_04]
    )
    def test_results_are_floats_and_errors_are_pythons(self, function):
        assert type(function(number=1)) is float
        with pytest.raises(TypeError):
            function("0.5")
        with pytest.raises(TypeError):
            function(None)
        with pytest.raises(OverflowError):
            function(10**400)
        assert math.isnan(function(math.nan))

    @given(st.floats(min_value=-1e6, max_value=1e6, allow_nan=False))
    def test_0_4_lands_on_the_grid_never_below_its_input(self, number):
        result = Brevanto.round_to_next_multiple_of_0_4(number)
        assert round(result, 2) == result
        assert round(result * 100) % 40 == 0
        assert result >= number - 1e-9
        assert result < number + 0.4 + 0.01

    @given(st.floats(min_value=-1e6, max_value=1e6, allow_nan=False))
    def test_0_04_lands_on_the_grid_never_below_its_rounded_input(self, number):
        result = Brevanto.round_to_next_multiple_of_0_04(number)
        rounded = round(number, 2)
        assert round(result, 2) == result
        assert round(result * 100) % 4 == 0
        assert rounded <= result < rounded + 0.04 + 1e-9

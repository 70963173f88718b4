"""Installer of the Brevanto strategy.

Importing the module adds the strategy's option line to the host's strategy
drop-down list in ``index.html`` (under the Castivar option), in the folder
``sys._MEIPASS`` of a packaged host, else in the folder of this module, unless a
line of the file already offers the strategy.
"""

import os as os
import sys as sys
from collections.abc import Collection

def add_code_after_line(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...
def delete_blocks_from_html_file(file_path: str, start_markers: Collection[str]) -> None:
    """
    Removes all blocks of code in an HTML file starting with any marker in start_markers
    until the corresponding closing tag.

    :param file_path: Path to the HTML file.
    :param start_markers: List of start markers that signify the beginning of a block to remove.
    """

def delete_blocks_from_js_file(file_path: str, start_markers: Collection[str]) -> None:
    """
    Removes all blocks of code in a file starting with any marker in start_markers until the next closing brace.

    :param file_path: Path to the JavaScript file.
    :param start_markers: List of start markers that signify the beginning of a block to remove.
    """

code1: str
base_path: str
file_path_html: str
file_path_js: str

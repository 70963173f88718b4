# The types of Add_strategy_Brevanto, checked against the module by stubtest.
# The docs are the module's own: help(Add_strategy_Brevanto) shows them.

import os as os
import sys as sys
from collections.abc import Collection

def add_code_after_line(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...
def delete_blocks_from_html_file(file_path: str, start_markers: Collection[str]) -> None: ...
def delete_blocks_from_js_file(file_path: str, start_markers: Collection[str]) -> None: ...

code1: str
base_path: str
file_path_html: str
file_path_js: str

"""Tests of the installer module Add_strategy_Brevanto.

Importing the module edits the index.html beside its own file (or in
sys._MEIPASS), so it is never imported from where it is installed. Each test
works on a copy of the built module in a temporary folder:

* the five functions are tested on a copy loaded once into this process,
  whose import edit lands in a throwaway index.html;
* the import itself is tested in fresh interpreter processes.

The module file is the one named by the environment variable
BREVANTO_INSTALLER_MODULE (a file, or a folder that holds it), else the one the
import system would find (located without importing it).
"""

from __future__ import annotations

import builtins
import errno
import inspect
import json
import locale
import os
import pydoc
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

MODULE = "Add_strategy_Brevanto"
ANCHOR = '<option value="Castivar">Castivar</option> '
OPTION_LINE = " " * 44 + '<option value="Brevanto">Brevanto</option>\n'
ENCODING = locale.getpreferredencoding(False)


# ---------------------------------------------------------------------------
# Helpers and fixtures
# ---------------------------------------------------------------------------


def native(text: str) -> bytes:
    """The bytes a text-mode write of `text` leaves on this platform."""
    return text.replace("\n", os.linesep).encode(ENCODING)


def put(path: Path, text: str) -> Path:
    """Writes `text` with exactly the line endings it holds."""
    path.write_bytes(text.encode(ENCODING))
    return path


def raised_by(call, *args) -> BaseException:
    """The error that a call of the runtime raises, for its exact text."""
    try:
        call(*args)
    except BaseException as error:  # noqa: BLE001 - collected on purpose
        return error
    raise AssertionError(f"{call!r}{args!r} raised nothing")


@pytest.fixture
def host(installer_module_file, tmp_path):
    """A host folder holding a copy of the module, and a way to import it."""
    folder = tmp_path / "host"
    folder.mkdir()
    shutil.copy2(installer_module_file, folder / installer_module_file.name)

    def run_import(meipass: Path | None = None, show: str = "") -> subprocess.CompletedProcess:
        code = f"import sys; sys.path.insert(0, {str(folder)!r}); "
        if meipass is not None:
            code += f"sys._MEIPASS = {str(meipass)!r}; "
        code += f"import {MODULE} as m; "
        code += f"assert m.__file__.startswith({str(folder)!r}), m.__file__; {show}"
        done = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return done

    return folder, run_import


INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVALS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]


# ---------------------------------------------------------------------------
# Line-anchored code insertion
# ---------------------------------------------------------------------------

ABCDE = "A\nT\nB\nC\nD\nE\n"

INSERTION_CASES = [
    # function, file content, text to insert, anchor, resulting content
    ("add_code_after_line", ABCDE, "X\n", "T", "A\nTX\nB\nC\nD\nE\n"),
    ("add_code_after_two_lines", ABCDE, "X\n", "T", "A\nT\nB\nX\nC\nD\nE\n"),
    ("add_code_after_three_lines", ABCDE, "X\n", "T", "A\nT\nB\nC\nD\nX\nE\n"),
    ("add_code_after_line", ABCDE, "\nX\n", "T", "A\nT\nX\nB\nC\nD\nE\n"),
    ("add_code_after_line", "A\r\nT\r\nB\r\n", "\nX\n", "T", "A\nT\nX\nB\n"),
    ("add_code_after_three_lines", "A\r\nT\r\nB\r\nC\r\nD\r\n", "X\n", "T", "A\nT\nB\nC\nD\nX\n"),
    ("add_code_after_line", "A\nT", "\nX\n", "T", "A\nT\nX\n"),
    ("add_code_after_line", "A\nT\n", "\nX\n", "T", "A\nT\nX\n"),
    ("add_code_after_two_lines", "A\nT\n", "X\n", "T", "A\nT\nX\n"),
    ("add_code_after_two_lines", "A\nT", "X\n", "T", "A\nTX\n"),
    ("add_code_after_three_lines", "T\nB\n", "X\n", "T", "T\nX\nB\n"),
    ("add_code_after_three_lines", "T\nB\nC\n", "X\n", "T", "T\nX\nB\nC\n"),
    ("add_code_after_three_lines", "T\nB\nC\nD\n", "X\n", "T", "T\nB\nC\nD\nX\n"),
    ("add_code_after_line", "A\nB\n", "\nX\n", "", "A\nX\nB\n"),
    ("add_code_after_two_lines", "A\nB\nC\n", "X\n", "", "A\nB\nX\nC\n"),
    ("add_code_after_line", "T1\nT2\nT3\n", "\nX\n", "T", "T1\nX\nT2\nT3\n"),
    ("add_code_after_two_lines", "T1\nT2\nT3\n", "X\n", "T", "T1\nT2\nX\nT3\n"),
    ("add_code_after_line", "a\n  opt more\n", "\nX\n", "opt ", "a\n  opt more\nX\n"),
    ("add_code_after_line", "T \nA T\nB\n", "\nX\n", "T\n", "T \nA T\nX\nB\n"),
    ("add_code_after_line", "A\nT\nB\n", "X", "T", "A\nTXB\n"),
    ("add_code_after_two_lines", "A\nT\nB\nC\n", "X", "T", "A\nT\nB\nXC\n"),
    ("add_code_after_line", "é\n€ T ü\nß\n", "\n→ X\n", "T ü", "é\n€ T ü\n→ X\nß\n"),
    # a lone surrogate, which no encoding writes
    ("add_code_after_two_lines", "A\nT\nB\n", "\udc80\n", "T", "A\nT\nB\n\udc80\n"),
]


@pytest.mark.parametrize(("name", "content", "code", "anchor", "expected"), INSERTION_CASES)
def test_insertion_writes_text_after_anchor(installer, tmp_path, capsys, name, content, code, anchor, expected):
    path = put(tmp_path / "page.html", content)
    try:
        code.encode(ENCODING)
    except UnicodeEncodeError:
        # Text that the platform's encoding cannot write ("→" in cp1252, Windows'):
        # the write is refused as Python refuses it, and the page stays as it was.
        with open(tmp_path / "probe.txt", "w") as probe:
            refusal = raised_by(probe.write, code)
        os.remove(tmp_path / "probe.txt")
        assert getattr(installer, name)(str(path), code, anchor) is None
        assert capsys.readouterr().out == f"An error occurred: {refusal}\n"
        assert (os.listdir(tmp_path), path.read_bytes()) == (["page.html"], content.encode(ENCODING))
        return
    assert getattr(installer, name)(str(path), code, anchor) is None
    assert path.read_bytes() == native(expected)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", INSERTIONS)
def test_insertion_by_keyword_and_twice(installer, tmp_path, name):
    path = put(tmp_path / "page.html", "T\n")
    code = "\nX\n" if name == "add_code_after_line" else "X\n"
    for _ in range(2):
        getattr(installer, name)(target_line="T", code_to_add=code, file_path=str(path))
    assert path.read_bytes() == native("T\nX\nX\n")


NOT_FOUND_CASES = [
    # file content (left byte for byte as it is), anchor
    ("A\r\nB\r\n", "T"),
    ("", ""),
    ("", "T"),
    ("<option>Castivar</option>\r\n", "<option>Castivar</option> "),
    ("Castivar\n", "castivar"),
]


@pytest.mark.parametrize("name", INSERTIONS)
@pytest.mark.parametrize(("content", "anchor"), NOT_FOUND_CASES)
def test_missing_anchor_prints_and_leaves_file(installer, tmp_path, capsys, name, content, anchor):
    path = put(tmp_path / "page.html", content)
    before = path.read_bytes()
    assert getattr(installer, name)(str(path), "X\n", anchor) is None
    assert path.read_bytes() == before
    out = capsys.readouterr().out
    assert out == f"Target line '{anchor}' not found in file. Code not added.\n"


def read_all(path: str) -> list[str]:
    with open(path) as file:
        return file.readlines()


@pytest.mark.parametrize("name", INSERTIONS)
@pytest.mark.parametrize("kind", ["missing", "undecodable", "folder"])
def test_unreadable_file_is_reported(installer, tmp_path, capsys, name, kind):
    path = tmp_path / "page.html"
    if kind == "undecodable":
        path.write_bytes(b"T\r\n\x81\x8d\r\n")
    elif kind == "folder":
        path.mkdir()
    before = sorted(os.listdir(tmp_path)), path.is_file() and path.read_bytes()
    expected = raised_by(read_all, str(path))
    assert getattr(installer, name)(str(path), "X\n", "T") is None
    assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    assert (sorted(os.listdir(tmp_path)), path.is_file() and path.read_bytes()) == before


@pytest.mark.parametrize("name", INSERTIONS)
@pytest.mark.parametrize("bad_path", [None, 3.5, ["page.html"]])
def test_wrong_type_path_is_reported(installer, capsys, name, bad_path):
    expected = raised_by(open, bad_path, "r")
    assert getattr(installer, name)(bad_path, "X\n", "T") is None
    assert capsys.readouterr().out == f"An error occurred: {expected}\n"


@pytest.mark.parametrize("name", INSERTIONS)
def test_wrong_type_text_is_reported_and_file_kept(installer, tmp_path, capsys, name):
    path = put(tmp_path / "page.html", "A\r\nT\r\nB\r\nC\r\nD\r\n")
    before = sorted(os.listdir(tmp_path)), path.read_bytes()
    with open(tmp_path / "probe.txt", "w") as probe:
        expected = raised_by(probe.write, 42)
    os.remove(tmp_path / "probe.txt")
    getattr(installer, name)(str(path), 42, "T")
    assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    assert (sorted(os.listdir(tmp_path)), path.read_bytes()) == before


@pytest.mark.parametrize("name", INSERTIONS)
@pytest.mark.parametrize(
    ("error", "printed"),
    [
        (KeyboardInterrupt(), None),
        (SystemExit(3), None),
        (LookupError("no such host table"), "An error occurred: no such host table\n"),
    ],
    ids=["interrupt", "exit", "ordinary"],
)
def test_only_ordinary_errors_are_caught(installer, tmp_path, capsys, monkeypatch, name, error, printed):
    path = put(tmp_path / "page.html", "T\n")

    def failing_open(*args, **kwargs):
        raise error

    monkeypatch.setattr(builtins, "open", failing_open)
    if isinstance(error, Exception):
        getattr(installer, name)(str(path), "X\n", "T")
        assert capsys.readouterr().out == printed
    else:
        with pytest.raises(type(error)):
            getattr(installer, name)(str(path), "X\n", "T")
        assert capsys.readouterr().out == ""
    assert path.read_bytes() == b"T\n"


@pytest.mark.parametrize("name", INSERTIONS + REMOVALS)
@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {}),
        (("page.html",), {}),
        (("page.html", "T", "X", "Y"), {}),
        (("page.html",), {"code": "X"}),
    ],
    ids=["none", "one", "four", "unknown-keyword"],
)
def test_wrong_calls_are_refused_before_any_step(installer, tmp_path, capsys, monkeypatch, name, args, kwargs):
    monkeypatch.chdir(tmp_path)
    put(tmp_path / "page.html", "T\r\n")
    with pytest.raises(TypeError):
        getattr(installer, name)(*args, **kwargs)
    assert (tmp_path / "page.html").read_bytes() == b"T\r\n"
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------
# Block removal
# ---------------------------------------------------------------------------

HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"

REMOVAL_CASES = [
    # function, file content, markers, resulting content
    (HTML, "a\r\nb\r\n", ["zz"], "a\nb\n"),
    (JS, "a\nb", [], "a\nb"),
    (HTML, "a\nb\n", ["zz", ""], ""),
    (HTML, "x\n<div id=m>\none\ntwo\nthree\n</div>\nnext\n", ["id=m"], "x\nnext\n"),
    (HTML, "<div m><div>\n</div>\nin\n</div>\nafter\n", ["m"], "after\n"),
    (HTML, "a\n<!-- m -->\nb\n", ["m"], "a\nb\n"),
    (HTML, "<divider m>\n</div>\nafter\n", ["m"], "after\n"),
    (HTML, "keep\nx <div id=m>\nin\n</div>\nafter\n", ["id=m"], "keep\nafter\n"),
    (HTML, "a\nb\n<div m>\n</div>\nc\n", ("zz", "<div m"), "a\nb\nc\n"),
    (
        JS,
        "keep\nfunction m() {\n  if (a) {\n    b();\n  }\n}\nnext\n",
        ["function m"],
        "keep\nnext\n",
    ),
    (JS, "m {\n}}\nkeep\nm {\n}\nlast\n", ["m"], "keep\nlast\n"),
    (JS, "m {\n{\nm {\n}\nafter\n", ["m"], "after\n"),
    (JS, "a\nm {\nb\nc", ["m"], "a\n"),
    (JS, "a\r\nm {\r\nb\r\n}\r\nc\r\n", ["zz", "m"], "a\nc\n"),
    (JS, "é\nlet ü = {\n€\n}\nß\n", ["ü"], "é\nß\n"),
]


@pytest.mark.parametrize(("name", "content", "markers", "expected"), REMOVAL_CASES)
def test_removal_drops_blocks(installer, tmp_path, capsys, name, content, markers, expected):
    try:
        content.encode(ENCODING)
    except UnicodeEncodeError:
        pytest.skip(f"text not representable in {ENCODING}")
    path = put(tmp_path / "ui.txt", content)
    assert getattr(installer, name)(file_path=str(path), start_markers=markers) is None
    assert path.read_bytes() == native(expected)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", REMOVALS)
def test_removal_errors_reach_caller_and_print_nothing(installer, tmp_path, capsys, name):
    missing = tmp_path / "absent.js"
    with pytest.raises(FileNotFoundError):
        getattr(installer, name)(str(missing), ["m"])
    assert not missing.exists()

    path = put(tmp_path / "ui.js", "m1\r\nm2\r\n")
    getattr(installer, name)(str(path), ["m", 5])  # "m" is in every line: 5 is never tried
    assert path.read_bytes() == b""
    with pytest.raises(TypeError):
        getattr(installer, name)(str(put(path, "m\r\nother\r\n")), ["m", 5])
    assert path.read_bytes() == b"m\r\nother\r\n"
    assert capsys.readouterr().out == ""


class CountsInWords(str):
    """A line whose count() answers with a word."""

    def count(self, *args):
        return "many"


@pytest.mark.parametrize("name", REMOVALS)
def test_a_count_that_is_no_integer_is_a_type_error(installer, tmp_path, monkeypatch, name):
    path = put(tmp_path / "ui.js", "m {\n}\n")
    real_open = builtins.open

    def substituted_open(file, mode="r", *rest, **options):
        opened = real_open(file, mode, *rest, **options)
        if "r" in mode:
            opened.readlines = lambda: [CountsInWords(line) for line in opened.read().splitlines(True)]
        return opened

    monkeypatch.setattr(builtins, "open", substituted_open)
    with pytest.raises(TypeError):
        getattr(installer, name)(str(path), ["m"])
    monkeypatch.undo()
    assert path.read_bytes() == b"m {\n}\n"


def test_docstrings(installer):
    def doc(*lines: str) -> str:
        return "\n" + "".join(f"    {line}\n" for line in lines) + "    "

    assert installer.delete_blocks_from_html_file.__doc__ == doc(
        "Removes all blocks of code in an HTML file starting with any marker in start_markers",
        "until the corresponding closing tag.",
        "",
        ":param file_path: Path to the HTML file.",
        ":param start_markers: List of start markers that signify the beginning of a block to remove.",
    )
    assert installer.delete_blocks_from_js_file.__doc__ == doc(
        "Removes all blocks of code in a file starting with any marker in start_markers until the next closing brace.",
        "",
        ":param file_path: Path to the JavaScript file.",
        ":param start_markers: List of start markers that signify the beginning of a block to remove.",
    )
    assert [getattr(installer, name).__doc__ for name in INSERTIONS] == [None, None, None]


@pytest.mark.parametrize("name", INSERTIONS + REMOVALS)
def test_help_shows_the_parameters(installer, name):
    parameters = "(file_path, start_markers)" if name in REMOVALS else "(file_path, code_to_add, target_line)"
    function = getattr(installer, name)
    assert str(inspect.signature(function)) == parameters
    assert pydoc.render_doc(function, renderer=pydoc.plaintext).splitlines()[2] == name + parameters


# ---------------------------------------------------------------------------
# Rewriting a file
# ---------------------------------------------------------------------------


class PartialWriter:
    """A file opened for writing that fails after taking `room` characters."""

    def __init__(self, file, room: int):
        self._file, self.room, self.written = file, room, 0

    def write(self, text):
        part = text[: self.room - self.written]
        self.written += self._file.write(part)
        if len(part) < len(text):
            raise OSError("device full after a partial write")
        return len(part)

    def __getattr__(self, name):
        return getattr(self._file, name)


def call_through_a_failed_write(installer, name, path, args) -> str:
    """Runs `name` on a page whose rewrite fails part-way: a removal raises the
    write's error, an insertion prints it.  What the call should have printed."""
    if name in REMOVALS:
        with pytest.raises(OSError, match="partial write"):
            getattr(installer, name)(str(path), *args)
        return ""
    getattr(installer, name)(str(path), *args)
    return "An error occurred: device full after a partial write\n"


@pytest.mark.parametrize(
    ("name", "args"),
    [
        ("add_code_after_line", ("X\n", "T")),
        ("add_code_after_three_lines", ("X\n", "T")),
        (HTML, (["zz"],)),
        (JS, (["B"],)),
    ],
)
def test_failed_write_leaves_original_and_no_temporary(installer, tmp_path, capsys, monkeypatch, name, args):
    path = put(tmp_path / "page.html", "A\r\nT\r\nB {\r\nC\r\n}\r\nD\r\n")
    before = sorted(os.listdir(tmp_path)), path.read_bytes()
    real_open = builtins.open
    calls, writers = [], []

    def substituted_open(file, mode="r", *rest, **options):
        calls.append((mode, rest, options))
        opened = real_open(file, mode, *rest, **options)
        if "w" in mode:
            writers.append(PartialWriter(opened, 3))
            return writers[-1]
        return opened

    monkeypatch.setattr(builtins, "open", substituted_open)
    printed = call_through_a_failed_write(installer, name, path, args)
    monkeypatch.undo()

    assert [call[0] for call in calls] == ["r", "w"]
    assert all(call[1:] == ((), {}) for call in calls)
    assert writers[0].written == 3
    assert (sorted(os.listdir(tmp_path)), path.read_bytes()) == before
    assert capsys.readouterr().out == printed


@pytest.mark.parametrize(("name", "args"), [("add_code_after_line", ("X\n", "T")), (JS, (["zz"],))])
def test_an_unremovable_temporary_leaves_the_write_error(installer, tmp_path, capsys, monkeypatch, name, args):
    path = put(tmp_path / "page.html", "A\r\nT\r\n")
    real_open = builtins.open

    def substituted_open(file, mode="r", *rest, **options):
        opened = real_open(file, mode, *rest, **options)
        return PartialWriter(opened, 0) if "w" in mode else opened

    def failing_remove(file, *args, **kwargs):
        raise PermissionError("the temporary is held by another program")

    monkeypatch.setattr(builtins, "open", substituted_open)
    monkeypatch.setattr(os, "remove", failing_remove)
    printed = call_through_a_failed_write(installer, name, path, args)
    monkeypatch.undo()
    assert capsys.readouterr().out == printed
    assert path.read_bytes() == b"A\r\nT\r\n"
    # The temporary stays behind: nothing could remove it.
    assert [entry.endswith(".tmp") for entry in sorted(os.listdir(tmp_path))] == [True, False]


@pytest.mark.parametrize("name", INSERTIONS + REMOVALS)
def test_a_file_that_may_not_be_written_is_refused_and_kept(installer, tmp_path, capsys, monkeypatch, name):
    """The refusal that open(path, "w") gives, although the folder would let the
    file be replaced.  (Root may write anything, so the refusal is simulated.)"""
    path = put(tmp_path / "page.html", "A\nT\n<div m>\n</div>\n")
    before = sorted(os.listdir(tmp_path)), path.read_bytes()
    real_access = os.access
    monkeypatch.setattr(os, "access", lambda file, mode, **k: mode != os.W_OK and real_access(file, mode, **k))
    refusal = f"[Errno {errno.EACCES}] {os.strerror(errno.EACCES)}: {str(path)!r}"
    if name in REMOVALS:
        with pytest.raises(PermissionError) as raised:
            getattr(installer, name)(str(path), ["m"])
        assert (raised.value.errno, str(raised.value)) == (errno.EACCES, refusal)
        printed = ""
    else:
        getattr(installer, name)(str(path), "X\n", "T")
        printed = f"An error occurred: {refusal}\n"
    monkeypatch.undo()
    assert capsys.readouterr().out == printed
    assert (sorted(os.listdir(tmp_path)), path.read_bytes()) == before


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits")
@pytest.mark.parametrize("bits", [0o640, 0o604, 0o777])
def test_rewrite_keeps_permission_bits(installer, tmp_path, bits):
    path = put(tmp_path / "page.html", "T\n")
    path.chmod(bits)
    installer.add_code_after_line(str(path), "X\n", "T")
    installer.delete_blocks_from_js_file(str(path), [])
    assert path.read_bytes() == b"TX\n"
    assert stat.S_IMODE(path.stat().st_mode) == bits


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links need a privilege on Windows")
def test_symbolic_link_target_is_rewritten(installer, tmp_path):
    real_folder, link_folder = tmp_path / "real", tmp_path / "links"
    real_folder.mkdir()
    link_folder.mkdir()
    target = put(real_folder / "index.html", "A\r\nT\r\nB\r\n")
    link = link_folder / "index.html"
    try:
        link.symlink_to(target)
    except OSError as error:
        pytest.skip(f"no symbolic links here: {error}")

    installer.add_code_after_line(str(link), "\nX\n", "T")
    installer.delete_blocks_from_html_file(str(link), ["B"])

    assert link.is_symlink() and Path(os.readlink(link)) == target
    assert target.read_bytes() == native("A\nT\nX\n")
    assert os.listdir(real_folder) == ["index.html"]
    assert os.listdir(link_folder) == ["index.html"]


# ---------------------------------------------------------------------------
# Importing the module
# ---------------------------------------------------------------------------

INDEX = "<select>\r\n        " + ANCHOR + "\r\n        <option>Other</option>\r\n</select>\r\n"
EDITED = "<select>\n        " + ANCHOR + "\n" + OPTION_LINE + "        <option>Other</option>\n</select>\n"
SCRIPTS = b"function f() {\r\n  return 1;\r\n}\r\n"

SHOW_ATTRIBUTES = (
    "import json; print(json.dumps({'names': list(vars(m)), 'code1': m.code1, "
    "'base_path': m.base_path, 'html': m.file_path_html, 'js': m.file_path_js, "
    "'modules': [m.os is sys.modules['os'], m.sys is sys]}))"
)


@pytest.mark.parametrize("packaged", [False, True], ids=["beside-module", "meipass"])
def test_import_edits_the_host_index(host, tmp_path, packaged):
    folder, run_import = host
    meipass = tmp_path / "bundle"
    meipass.mkdir()
    edited, other = (meipass, folder) if packaged else (folder, meipass)
    for place in (folder, meipass):
        put(place / "index.html", INDEX)
        (place / "scripts.js").write_bytes(SCRIPTS)

    done = run_import(meipass if packaged else None, show=SHOW_ATTRIBUTES)

    assert (edited / "index.html").read_bytes() == native(EDITED)
    assert (other / "index.html").read_bytes() == INDEX.encode(ENCODING)
    for place in (folder, meipass):
        assert (place / "scripts.js").read_bytes() == SCRIPTS
    shown = json.loads(done.stdout)
    names = [
        "os",
        "sys",
        *INSERTIONS,
        *REMOVALS,
        "code1",
        "base_path",
        "file_path_html",
        "file_path_js",
    ]
    assert [n for n in shown["names"] if not n.startswith("__")] == names
    assert shown["code1"] == "\n" + OPTION_LINE
    assert shown["base_path"] == str(edited)
    assert shown["html"] == os.path.join(str(edited), "index.html")
    assert shown["js"] == os.path.join(str(edited), "scripts.js")
    assert shown["modules"] == [True, True]


def test_import_in_a_packaged_host_edits_the_index_beside_it(host, installer_module_file):
    """A packaged host keeps its own files in one folder, sys._MEIPASS: the
    installer lies there beside index.html."""
    folder, run_import = host
    put(folder / "index.html", INDEX)
    (folder / "scripts.js").write_bytes(SCRIPTS)
    done = run_import(folder, show="print(m.base_path); print(m.file_path_html)")
    assert done.stdout.splitlines() == [str(folder), os.path.join(str(folder), "index.html")]
    assert (folder / "index.html").read_bytes() == native(EDITED)
    assert (folder / "scripts.js").read_bytes() == SCRIPTS
    assert sorted(os.listdir(folder)) == sorted([installer_module_file.name, "index.html", "scripts.js"])


@pytest.mark.parametrize(
    "ends",
    [["\r\n"] * 4, ["\n"] * 4, ["\r\n", "\n", "\r", "\r\n"]],
    ids=["crlf", "lf", "mixed"],
)
def test_import_writes_the_page_with_the_platforms_line_end(host, ends):
    """Windows editors write CRLF.  Read with universal newlines, the page is
    written with the platform's line end throughout: on Windows a CRLF page
    stays CRLF and an LF page comes back CRLF."""
    folder, run_import = host
    lines = ["<select>", "        " + ANCHOR, "        <option>Other</option>", "</select>"]
    put(folder / "index.html", "".join(line + end for line, end in zip(lines, ends, strict=True)))
    assert run_import().stdout == ""
    assert (folder / "index.html").read_bytes() == native(EDITED)


def test_import_keeps_the_pages_own_characters_in_the_platforms_encoding(host):
    """The page is read and written without naming an encoding: cp1252 on
    Windows, where "é", "–" and "€" are the bytes E9, 96 and 80."""
    folder, run_import = host
    other = "<option>Roulette Café – 5 €</option>"
    put(folder / "index.html", INDEX.replace("<option>Other</option>", other))
    assert run_import().stdout == ""
    assert (folder / "index.html").read_bytes() == native(EDITED.replace("<option>Other</option>", other))


@pytest.mark.parametrize(
    ("content", "result"),
    [
        ("  " + ANCHOR + "<!-- host -->\n", "  " + ANCHOR + "<!-- host -->\n" + OPTION_LINE),
        ("<select>\n" + ANCHOR, "<select>\n" + ANCHOR + "\n" + OPTION_LINE),
        ("<select>\n" + ANCHOR + "\n", "<select>\n" + ANCHOR + "\n" + OPTION_LINE),
    ],
    ids=["text-after-anchor", "last-line-no-feed", "last-line-feed"],
)
def test_import_anchor_placements(host, content, result):
    folder, run_import = host
    put(folder / "index.html", content)
    assert run_import().stdout == ""
    assert (folder / "index.html").read_bytes() == native(result)
    assert not (folder / "scripts.js").exists()


def test_import_without_anchor_blank_changes_nothing(host):
    folder, run_import = host
    content = INDEX.replace(ANCHOR, ANCHOR.rstrip(" "))
    put(folder / "index.html", content)
    assert run_import().stdout == f"Target line '{ANCHOR}' not found in file. Code not added.\n"
    assert (folder / "index.html").read_bytes() == content.encode(ENCODING)


@pytest.mark.parametrize("packaged", [False, True], ids=["beside-module", "meipass"])
def test_import_with_index_missing_still_succeeds(host, tmp_path, packaged):
    folder, run_import = host
    meipass = tmp_path / "bundle"
    meipass.mkdir()
    if packaged:
        put(folder / "index.html", INDEX)
    missing = os.path.join(str(meipass if packaged else folder), "index.html")
    expected = raised_by(open, missing, "r")
    assert run_import(meipass if packaged else None).stdout == f"An error occurred: {expected}\n"
    assert not os.path.exists(missing)
    if packaged:
        assert (folder / "index.html").read_bytes() == INDEX.encode(ENCODING)


def test_each_process_finds_the_option_already_listed(host):
    folder, run_import = host
    put(folder / "index.html", INDEX)
    assert [run_import().stdout for _ in range(2)] == ["", ""]
    assert (folder / "index.html").read_bytes() == native(EDITED)


@pytest.mark.parametrize(
    "content",
    [
        # listed elsewhere in the page, with other line endings: not a byte changes
        '<select>\r\n  <option value="Brevanto">Brevanto</option>\r\n  ' + ANCHOR + "\r\n</select>\r\n",
        # anywhere in a line, even without an anchor in the file
        '<p><option value="Brevanto">Brevanto</option></p>',
    ],
    ids=["before-anchor", "no-anchor"],
)
def test_import_leaves_a_page_that_lists_the_strategy(host, content):
    folder, run_import = host
    put(folder / "index.html", content)
    assert run_import().stdout == ""
    assert (folder / "index.html").read_bytes() == content.encode(ENCODING)


def test_ctrl_c_while_the_import_reads_the_page_ends_the_import(host):
    # The first open() is the check whether the page lists the strategy
    # already: an interrupt there ends the import, with the page as it was.
    folder, _ = host
    put(folder / "index.html", INDEX)
    code = "\n".join(
        [
            "import builtins, sys",
            f"sys.path.insert(0, {str(folder)!r})",
            "real_open, opened = builtins.open, []",
            "def open_interrupted_once(file, *args, **kwargs):",
            "    opened.append(file)",
            "    if len(opened) == 1:",
            "        raise KeyboardInterrupt",
            "    return real_open(file, *args, **kwargs)",
            "builtins.open = open_interrupted_once",
            "try:",
            f"    import {MODULE}",
            "except KeyboardInterrupt:",
            "    print('interrupted', opened)",
        ]
    )
    done = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"interrupted {[os.path.join(str(folder), 'index.html')]}\n"
    assert (folder / "index.html").read_bytes() == INDEX.encode(ENCODING)


def test_import_with_undecodable_index_reports_the_insertion_error(host):
    folder, run_import = host
    (folder / "index.html").write_bytes(b"\x81\x8d" + ANCHOR.encode() + b"\n")  # neither UTF-8 nor cp1252
    expected = raised_by((folder / "index.html").read_text)
    assert run_import().stdout == f"An error occurred: {expected}\n"

"""Paths as the operating system names them: a path argument is encoded as open() encodes it
(os.fsencode), and every path the module returns, in Python lists or inside JSON documents,
decodes back (json.loads, then os.fsencode) to the bytes that name the file."""

import json
import os

import pytest

import ostrel_utils

TARGET = '''\
def compute(amount):
    if amount < 0:
        raise ValueError("negative")
    return amount * 2
'''

CALLER = '''\
from target import compute


def run():
    return compute(3)
'''

TEST = '''\
def test_compute():
    assert compute(2) == 4
'''

# (id, the directory and file name bytes of the target)
NAMES = [
    pytest.param((b"pkg", b"caf\xe9.py"), id="latin-1-file-name"),
    pytest.param((b"d\xff\xfe", b"target.py"), id="undecodable-directory"),
    pytest.param((b"pkg", b"line\nfeed.py"), id="line-feed"),
    pytest.param((b"pkg", "données.py".encode()), id="utf-8"),
]


@pytest.fixture(params=NAMES)
def named_target(request, tmp_path, monkeypatch):
    """A project whose target file has the parameter's name; returns (root, target path) as
    str, the target decoded as os.fsdecode decodes it."""
    directory, name = request.param
    root = os.fsencode(tmp_path)
    os.mkdir(os.path.join(root, directory))
    target = os.path.join(root, directory, name)
    with open(target, "wb") as f:
        f.write(TARGET.encode())
    with open(os.path.join(root, directory, b"caller.py"), "wb") as f:
        f.write(CALLER.encode())
    os.mkdir(os.path.join(root, b"tests"))
    with open(os.path.join(root, b"tests", b"test_target.py"), "wb") as f:
        f.write(TEST.encode())
    monkeypatch.chdir(tmp_path)
    return os.fsdecode(root), os.fsdecode(target)


def opens(path):
    """The str names an existing file (as open() encodes it)."""
    with open(path, "rb"):
        return True


def test_the_target_is_read_through_every_path_argument(named_target, capfd):
    root, target = named_target
    outline = json.loads(ostrel_utils.get_file_outline(target))
    assert [f["name"] for f in outline["functions"]] == ["compute"]
    context = json.loads(ostrel_utils.get_context(target, "compute"))
    assert context["file_outline"] == outline
    assert context["return_values"] and context["exception_handling"]["raised_exceptions"]
    trace = json.loads(ostrel_utils.get_symbolic_trace(target, "compute"))
    assert "RAISE" in [event["action"] for event in trace["timeline"]]
    assert json.loads(ostrel_utils.analyze_dead_code(target))["status"] == "success"
    assert json.loads(ostrel_utils.analyze_clones(root, target, "all")) is not None
    examples = ostrel_utils.get_test_examples("{}", root, target, "compute")
    assert [(e["name"], e["path"]) for e in examples] == [("test_target.py", "tests/test_target.py")]
    assert "failed" not in capfd.readouterr().err


def test_returned_paths_open_the_files_they_name(named_target):
    root, target = named_target
    matches = ostrel_utils.rg_search(root, r"def compute\(", "*.py")
    assert [m["file"] for m in matches] == [target]
    assert ostrel_utils.rg_search_files(root, r"def compute\(", None) == [target]
    listed = json.loads(ostrel_utils.list_deadcode_files(root))
    assert target in listed and all(opens(p) for p in listed)
    # Inside documents: the trace names the target file, the call sites the caller's file.
    trace = json.loads(ostrel_utils.get_context(target, "compute"))["trace_v2"]
    assert os.path.samefile(trace["method"]["file"], target)
    sites = json.loads(ostrel_utils.get_call_sites(target, "compute"))
    files = {site["file"] for site in sites}
    assert files and all(opens(f) for f in files)
    assert os.path.join(os.path.dirname(target), "caller.py") in files


def test_undecodable_bytes_are_surrogate_escapes_in_json_text(tmp_path):
    directory = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    os.mkdir(directory)
    with open(os.path.join(directory, b"mod.py"), "wb") as f:
        f.write(b"x = 1\n")
    text = ostrel_utils.list_deadcode_files(str(tmp_path))
    assert "/caf\\udce9/mod.py" in text and "\ufffd" not in text
    assert json.loads(text) == [os.fsdecode(os.path.join(directory, b"mod.py"))]

"""A tiny project on disk and the trace_v2 member of get_context for one of its methods, for the
tests of the trace's stages. The member is checked against the record's exact shape, and the
call must write no trace_v2 failure line."""

import json
import re
import textwrap

import ostrel_utils
from trace_v2_shape import check_trace_v2

FAILURE = re.compile(r"^Analyzer (\w+) failed: (.*)$", re.M)


def write_project(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


def trace_member(root, monkeypatch, capfd, files, target, method, class_name=None):
    """Writes `files` (name -> source) under root, runs get_context from root and returns the
    trace_v2 member."""
    write_project(root, files)
    monkeypatch.chdir(root)
    text = ostrel_utils.get_context(target, method, class_name)
    failed = dict(FAILURE.findall(capfd.readouterr().err))
    assert "trace_v2" not in failed
    member = json.loads(text)["trace_v2"]
    check_trace_v2(member)
    return member

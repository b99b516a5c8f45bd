"""The folders of src/ are layers (the README's development section lists them): a file includes
from its own folder, from a folder beside it, or from a layer below, never from one above, and
folders beside each other never include each other in a circle."""

import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

LAYERS = [
    {"common"},
    {"json"},
    {"ast", "search", "context"},
    {"analyzers"},
    {"trace"},
    {"analysis"},
    {"audits", "pipeline", "http"},
    {"python", "module"},
]
LAYER_OF = {folder: depth for depth, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
PYTHON_H = re.compile(r"^\s*#\s*include\s+[<\"]Python\.h[>\"]", re.M)


def folder_includes():
    """(including folder, included folder, file) for every include of another folder of src/."""
    found = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        folder = path.relative_to(SRC).parts[0]
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included != folder:
                found.append((folder, included, path.relative_to(SRC)))
    return found


def test_every_native_folder_has_a_layer():
    folders = {p.name for p in SRC.iterdir() if p.is_dir() and any(p.rglob("*.cpp"))}
    assert folders == set(LAYER_OF)


def test_no_include_runs_up():
    includes = folder_includes()
    assert includes, "no include between folders was read"
    upward = [(str(f), a, b) for a, b, f in includes if LAYER_OF[b] > LAYER_OF[a]]
    assert upward == []


def test_folders_beside_each_other_form_no_circle():
    edges = {(a, b) for a, b, _ in folder_includes() if LAYER_OF[a] == LAYER_OF[b]}

    def reaches(start, goal, seen=()):
        return any(b == goal or (b not in seen and reaches(b, goal, seen + (b,)))
                   for a, b in edges if a == start)

    assert [(a, b) for a, b in sorted(edges) if reaches(b, a)] == []


@pytest.mark.parametrize("folder", sorted(set(LAYER_OF) - {"python", "module"}))
def test_the_core_never_includes_python(folder):
    offending = [str(p.relative_to(SRC)) for p in sorted((SRC / folder).rglob("*"))
                 if p.suffix in (".h", ".cpp") and PYTHON_H.search(p.read_text(encoding="utf-8"))]
    assert offending == []

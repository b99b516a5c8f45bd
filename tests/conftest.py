import pathlib

import pytest


@pytest.fixture
def write(tmp_path):
    """Writes files under tmp_path: write("a/b.py", "text") -> path."""

    def _write(relative, text, root=None):
        path = pathlib.Path(root or tmp_path) / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        return path

    return _write

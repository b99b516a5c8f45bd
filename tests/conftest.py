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


@pytest.fixture
def isolated_git(tmp_path, monkeypatch):
    """git as a fresh machine has it: an empty home, no system file, none of the git variables
    of the environment (git_oracle.isolate_git_config). Returns the home."""
    from git_oracle import isolate_git_config

    return isolate_git_config(tmp_path, monkeypatch)


@pytest.fixture(autouse=True)
def no_proxy_settings(monkeypatch):
    """Tests talk to 127.0.0.1 directly, whatever proxy the machine has; a test that wants a
    proxy sets one itself."""
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)


@pytest.fixture
def backend():
    """The tests' scripted HTTP backend on 127.0.0.1, stopped after the test."""
    from backend import Backend

    server = Backend()
    yield server
    server.stop()

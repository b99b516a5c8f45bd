"""Source files as the interpreter reads them: a leading byte-order mark is dropped, a file that
is not UTF-8 but declares its encoding in its first two lines is decoded with that codec, and
every other file fails as before. Each variant's documents equal those of the same text saved
as plain UTF-8, positions included."""

import json

import pytest

import ostrel_utils

from test_impact_audit import repo, temp_dir  # noqa: F401  (fixtures)

SOURCE = '''\
{declaration}
"""Module {word}."""
import os


class Greeter:
    """{word} greeter."""

    def greet(self, name: str = "{word}") -> str:
        message = "{word}, " + name  # {word}
        if not name:
            raise ValueError("{word}")
        return message
        print("unreachable {word}")


def _helper_{ident}(value, unused):
    {ident} = value
    return {ident}
'''

LATIN_1 = dict(word="café crème", ident="façade")
KOI8_R = dict(word="привет мир", ident="данные")


def text_of(declaration, words):
    return SOURCE.format(declaration=declaration, **words)


def crlf(text):
    return text.replace("\n", "\r\n")


# (id, bytes of the variant, the same text as plain UTF-8 with LF line ends)
VARIANTS = [
    pytest.param(
        b"\xef\xbb\xbf" + text_of("# plain", LATIN_1).encode(),
        text_of("# plain", LATIN_1), id="bom"),
    pytest.param(
        b"\xef\xbb\xbf" + crlf(text_of("# plain", LATIN_1)).encode(),
        text_of("# plain", LATIN_1), id="bom-crlf"),
    pytest.param(
        b"\xef\xbb\xbf" + text_of("# -*- coding: utf_8 -*-", LATIN_1).encode(),
        text_of("# -*- coding: utf_8 -*-", LATIN_1), id="bom-declared-utf-8"),
    pytest.param(
        text_of("# -*- coding: latin-1 -*-", LATIN_1).encode("latin-1"),
        text_of("# -*- coding: latin-1 -*-", LATIN_1), id="latin-1"),
    pytest.param(
        crlf(text_of("# -*- coding: latin-1 -*-", LATIN_1)).encode("latin-1"),
        text_of("# -*- coding: latin-1 -*-", LATIN_1), id="latin-1-crlf"),
    pytest.param(
        text_of("#!/usr/bin/env python\n# vim: set fileencoding=koi8-r :", KOI8_R).encode("koi8-r"),
        text_of("#!/usr/bin/env python\n# vim: set fileencoding=koi8-r :", KOI8_R),
        id="koi8-r-second-line"),
]


def documents(directory, monkeypatch):
    """The outline, the context of Greeter.greet and of the helper, the trace and the dead code
    of mod.py, each called from its own directory with the relative path; the directory's own
    path (absolute paths inside the trace) written as <dir>."""
    monkeypatch.chdir(directory)
    helper = json.loads(ostrel_utils.get_file_outline("mod.py"))["functions"][0]["name"]
    texts = {
        "outline": ostrel_utils.get_file_outline("mod.py"),
        "context": ostrel_utils.get_context("mod.py", "greet", "Greeter"),
        "helper": ostrel_utils.get_context("mod.py", helper),
        "dead_code": ostrel_utils.analyze_dead_code("mod.py"),
        "trace": ostrel_utils.get_symbolic_trace("mod.py", "greet", "Greeter"),
    }
    return {k: json.loads(v.replace(str(directory), "<dir>")) for k, v in texts.items()}


@pytest.mark.parametrize("variant, plain", VARIANTS)
def test_variant_reads_as_its_utf8_text(tmp_path, monkeypatch, capfd, variant, plain):
    (tmp_path / "plain").mkdir()
    (tmp_path / "variant").mkdir()
    (tmp_path / "plain" / "mod.py").write_bytes(plain.encode())
    (tmp_path / "variant" / "mod.py").write_bytes(variant)
    expected = documents(tmp_path / "plain", monkeypatch)
    got = documents(tmp_path / "variant", monkeypatch)
    # Not vacuous: every analyzer read the file, and the dead code was found.
    assert all(v is not None for v in expected["context"].values()), expected["context"]
    assert len(expected["dead_code"]["issues"]) == 3, expected["dead_code"]
    assert got == expected
    assert "failed" not in capfd.readouterr().err


UNREADABLE = [
    pytest.param(b's = "caf\xe9"\n', id="no-declaration"),
    pytest.param(b'# coding: utf-8\ns = "caf\xe9"\n', id="declared-utf-8"),
    pytest.param(b'# coding: no-such-codec\ns = "caf\xe9"\n', id="unknown-codec"),
    pytest.param(b'# coding: ascii\ns = "caf\xe9"\n', id="codec-rejects"),
    pytest.param(b'x = 1\n\n# coding: latin-1\ns = "caf\xe9"\n', id="declaration-on-line-3"),
    pytest.param(b'x = 1\n# coding: latin-1\ns = "caf\xe9"\n', id="code-before-declaration"),
    pytest.param(b'\xef\xbb\xbf# coding: latin-1\ns = "caf\xe9"\n', id="bom-then-latin-1"),
]

NOT_UTF8 = "stream did not contain valid UTF-8"


@pytest.mark.parametrize("data", UNREADABLE)
def test_files_python_cannot_read_fail_as_before(tmp_path, capfd, data):
    path = tmp_path / "mod.py"
    path.write_bytes(data)
    with pytest.raises(RuntimeError) as outline:
        ostrel_utils.get_file_outline(str(path))
    assert str(outline.value) == "Failed to analyze file: " + NOT_UTF8
    with pytest.raises(RuntimeError) as dead:
        ostrel_utils.analyze_dead_code(str(path))
    assert str(dead.value).endswith(NOT_UTF8)
    context = json.loads(ostrel_utils.get_context(str(path), "f"))
    assert context["file_outline"] is None
    assert NOT_UTF8 in capfd.readouterr().err
    # The interpreter agrees: it cannot compile such a file either.
    with pytest.raises(SyntaxError):
        compile(data, str(path), "exec")


def test_bom_beside_another_declared_encoding_fails_as_before(tmp_path):
    """The interpreter rejects a mark beside a declaration of another codec: such a file is
    read as before, mark and all, and fails to parse with the same message."""
    data = b"\xef\xbb\xbf# coding: latin-1\nx = 1\n"
    with pytest.raises(SyntaxError):
        compile(data, "mod.py", "exec")
    path = tmp_path / "mod.py"
    path.write_bytes(data)
    with pytest.raises(RuntimeError) as outline:
        ostrel_utils.get_file_outline(str(path))
    assert str(outline.value) == ("Failed to analyze file: Failed to parse AST: SyntaxError: "
                                  "invalid non-printable character U+FEFF (<unknown>, line 1)")


def test_bom_file_is_searched_as_bytes(tmp_path):
    """The searches stay byte searches: the mark is part of the first line they see, even
    within a call that read the file as source."""
    (tmp_path / "mod.py").write_bytes(b"\xef\xbb\xbfdef f():\n    return 1\n")
    matches = ostrel_utils.rg_search(str(tmp_path), "def f", "*.py")
    assert [m["content"] for m in matches] == ["\ufeffdef f():"]


def test_a_bom_file_of_definitions_is_read(tmp_path, monkeypatch):
    """Files other than the target (the definitions the target calls) are read as sources
    too: a BOM file that defines the called function is searched and parsed."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "helpers.py").write_bytes(
        b"\xef\xbb\xbfdef compute(a):\n    return a * 2\n")
    (tmp_path / "main.py").write_text(
        "from helpers import compute\n\n\ndef run(x):\n    return compute(x)\n")
    called = json.loads(ostrel_utils.get_context("main.py", "run"))["called_functions"]
    assert [c["name"] for c in called] == ["compute"]
    assert called[0]["definition"]["file"].endswith("helpers.py")


@pytest.mark.parametrize("encode", [
    pytest.param(lambda text: ("# -*- coding: latin-1 -*-\n" + text).encode("latin-1"), id="latin-1"),
    pytest.param(lambda text: b"\xef\xbb\xbf" + ("# -*- coding: utf-8 -*-\n" + text).encode(),
                 id="bom"),
])
def test_impact_audit_reads_the_committed_text_as_source(repo, encode):
    before = 'def f(a, label="café"):\n    return a\n'
    after = 'def f(a, b, label="café"):\n    return a + b\n'
    path = repo.root / "target.py"
    (repo.root / "use.py").write_text("from target import f\nf(1)\n")
    path.write_bytes(encode(before))
    repo.commit()
    path.write_bytes(encode(after))
    report = json.loads(ostrel_utils.get_impact_audit(str(path), "f"))
    added = [d for d in report["diffs"] if d["type"] == "param_added"]
    assert [d.get("param") or d for d in added], report
    # The same change saved as plain UTF-8 gives the same report.
    path.write_bytes(("# -*- coding: latin-1 -*-\n" + before).encode())
    repo.commit()
    path.write_bytes(("# -*- coding: latin-1 -*-\n" + after).encode())
    assert json.loads(ostrel_utils.get_impact_audit(str(path), "f")) == report

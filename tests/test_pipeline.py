"""generate_test end to end against a local backend: the job payload member by member (with a
ready context and with the context the analyzers gather), and real code from the standard
library."""

import ast
import json
import sys

import pytest

import ostrel_utils as ou
# The fixtures backend, project and no_proxy_settings (autouse) come from here too.
from pipeline_support import (  # noqa: F401
    CART,
    KEY,
    PAYLOAD_MEMBERS,
    TRACE,
    TEST_CART,
    TRACE_MEMBERS,
    Calls,
    bridge_tree,
    config,
    ordered,
    project,
    ready_context,
    the_payload,
)
from backend import serve_job


# ---- the payload -----------------------------------------------------------------------------


def test_payload_members_in_order_with_their_values(backend, project):
    serve_job(backend, {"tests": "def test_total(): ..."})
    context = ready_context(file_outline={"classes": [], "functions": []}, imports=["json"])
    result = ou.generate_test(
        "shop/cart.py", "total", "Cart", "unit",
        config(backend, additional_context=context, framework="django", orm="sqlalchemy"),
    )
    assert result == '{"tests":"def test_total(): ..."}'

    text = the_payload(backend)
    pairs = ordered(text)
    assert [k for k, _ in pairs] == [m for m in PAYLOAD_MEMBERS if m != "fastapi_routes"]
    payload = json.loads(text)
    assert payload["method_name"] == "total"
    assert payload["class_name"] == "Cart"
    assert payload["file_path"] == "shop/cart.py"
    assert payload["source_code"] == payload["full_source_code"] == CART
    assert payload["full_source_with_lines"] == "\n".join(
        f"{n}: {line}" for n, line in enumerate(CART.split("\n")[:-1], 1)
    )
    assert payload["method_source_code"] == "    def total(self):\n        return sum(self.items)"
    assert payload["method_start_line"] == 5
    assert payload["method_source_with_lines"] == (
        "5:     def total(self):\n6:         return sum(self.items)"
    )
    assert payload["ast"] == bridge_tree(CART)
    assert payload["test_type"] == "unit"
    assert payload["audit_mode"] is False
    assert payload["additional_context"] == context
    assert payload["file_skeleton"] == {"classes": [], "functions": []}
    assert dict(pairs)["metadata"] == [
        ["ostrel_version", "0.4.8"],
        ["python_version", f"{sys.version_info.major}.{sys.version_info.minor}"],
    ]
    assert dict(pairs)["config"] == [
        ["framework", "django"], ["test_framework", "pytest"], ["mock_library", "pytest-mock"],
        ["worker", "none"], ["mailer", "none"], ["orm", "sqlalchemy"],
    ]
    assert set(payload["machine_info"]) == {
        "cpu_brand", "cpu_count", "machine_fingerprint", "machine_ip", "machine_mac",
        "machine_name", "machine_os", "machine_os_arch", "machine_os_version", "total_memory",
    }
    # Documents of their own keep the sorted key order inside them.
    members = dict(pairs)
    assert [k for k, _ in members["machine_info"]] == sorted(payload["machine_info"])
    assert [k for k, _ in members["additional_context"]] == sorted(context)


def test_test_examples_are_objects_with_sorted_members(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context()))
    examples = dict(ordered(the_payload(backend)))["test_examples"]
    # Only tests/test_cart.py mentions the method.
    assert examples == [[
        ["content", TEST_CART],
        ["name", "test_cart.py"],
        ["path", "tests/test_cart.py"],
    ]]


def test_test_directory_comes_from_the_configuration(backend, project, write):
    serve_job(backend, "ok")
    write("qa/check_cart.py", "# exercises total\n")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context(), test_directory="qa"))
    examples = json.loads(the_payload(backend))["test_examples"]
    assert [(e["name"], e["path"]) for e in examples] == [("check_cart.py", "qa/check_cart.py")]


def test_trace_v2_is_written_in_declaration_order(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context()))
    trace = dict(ordered(the_payload(backend)))["trace_v2"]
    assert [k for k, _ in trace] == TRACE_MEMBERS
    members = dict(trace)
    assert members["method"] == [["name", "total"], ["class", "Cart"], ["file", "/shop/cart.py"]]
    (event,) = members["events"]
    # Optional members that are absent stay absent; line_end is null when absent.
    assert event == [["id", "e1"], ["kind", "return"], ["line_start", 5], ["line_end", None],
                     ["code", "return sum(self.items)"], ["confidence", 1.0]]
    assert json.loads(the_payload(backend))["trace_v2"] == TRACE


def test_the_array_form_of_the_configuration(backend, project):
    serve_job(backend, "ok")
    values = [KEY, backend.url, "flask", None, "unittest.mock", "celery", None, None, None,
              None, ready_context(), {"machine_name": "given"}]
    ou.generate_test("shop/cart.py", "helper", None, "unit", json.dumps(values))
    payload = json.loads(the_payload(backend))
    assert payload["config"] == {"framework": "flask", "test_framework": "pytest",
                                 "mock_library": "unittest.mock", "worker": "celery",
                                 "mailer": "none", "orm": "none"}
    assert payload["machine_info"] == {"machine_name": "given"}
    assert payload["class_name"] is None
    assert backend.requests[0].headers["authorization"] == "Bearer " + KEY


def test_crlf_file_is_numbered_without_carriage_returns(backend, project):
    serve_job(backend, "ok")
    source = "def f():\r\n    return 1\r\n\r\nclass A:\r\n    def g(self):\r\n        pass\r\n"
    (project / "crlf.py").write_bytes(source.encode())
    ou.generate_test("crlf.py", "g", "A", "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["source_code"] == source
    assert payload["full_source_with_lines"] == (
        "1: def f():\n2:     return 1\n3: \n4: class A:\n5:     def g(self):\n6:         pass"
    )
    assert payload["method_source_code"] == "    def g(self):\n        pass"
    assert payload["method_source_with_lines"] == "5:     def g(self):\n6:         pass"
    assert payload["ast"] == bridge_tree(source)


@pytest.mark.parametrize(
    "method, class_name",
    [("missing", None), ("total", "NoSuchClass"), ("helper", "Cart")],
)
def test_a_method_that_is_not_found_sends_the_whole_file(backend, project, method, class_name):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", method, class_name, "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["method_source_code"] == CART
    assert payload["method_start_line"] == 1
    assert payload["method_source_with_lines"] == payload["full_source_with_lines"]


def test_an_empty_file_has_empty_numbered_texts(backend, project, write):
    serve_job(backend, "ok")
    write("empty.py", "")
    ou.generate_test("empty.py", "f", None, "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["source_code"] == payload["method_source_code"] == ""
    assert payload["full_source_with_lines"] == payload["method_source_with_lines"] == ""
    assert payload["ast"] == {"_type": "Module", "body": [], "type_ignores": []}


def outline_class(i, methods, **extra):
    cls = {"name": f"C{i}", "line": i * 10, "end_line": i * 10 + 9, "bases": ["Base"],
           "decorators": [], "docstring": "doc", "class": None, "source": "class ...",
           "methods": [{"name": f"m{j}", "line": j, "end_line": j + 1, "is_async": j % 2 == 0,
                        "decorators": ["staticmethod"], "docstring": "d", "class": f"C{i}"}
                       for j in range(methods)],
            "nested_classes": [{"name": "Inner"}]}
    cls.update(extra)
    return cls


def test_file_skeleton_caps_and_copies(backend, project):
    serve_job(backend, "ok")
    classes = [outline_class(i, 30) for i in range(25)]
    del classes[1]["bases"]  # a member missing in the outline is copied as null
    classes[2]["methods"] = "not a list"
    functions = [{"name": f"f{i}", "line": i, "end_line": i, "is_async": False,
                  "decorators": [], "docstring": "x"} for i in range(45)]
    context = ready_context(file_outline={"classes": classes, "functions": functions})
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=context))
    skeleton = json.loads(the_payload(backend))["file_skeleton"]
    assert len(skeleton["classes"]) == 20 and len(skeleton["functions"]) == 40
    assert [len(c["methods"]) for c in skeleton["classes"]] == [20, 20, 0] + [20] * 17
    first = skeleton["classes"][0]
    assert set(first) == {"name", "line", "end_line", "bases", "decorators", "methods"}
    assert first["methods"][1] == {"name": "m1", "line": 1, "end_line": 2, "is_async": False,
                                   "decorators": ["staticmethod"]}
    assert skeleton["classes"][1]["bases"] is None
    assert skeleton["functions"][39] == {"name": "f39", "line": 39, "end_line": 39,
                                         "is_async": False, "decorators": []}


@pytest.mark.parametrize(
    "outline, expected",
    [
        (None, None),  # no outline member at all: no skeleton member
        ("failed", None),  # not an object
        ({}, {"classes": [], "functions": []}),
        ({"classes": {"a": 1}, "functions": None}, {"classes": [], "functions": []}),
    ],
)
def test_file_skeleton_without_a_usable_outline(backend, project, outline, expected):
    serve_job(backend, "ok")
    context = ready_context() if outline is None else ready_context(file_outline=outline)
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=context))
    payload = json.loads(the_payload(backend))
    assert payload.get("file_skeleton") == expected
    assert ("file_skeleton" in payload) == (expected is not None)


# ---- the whole road, analyzers included ------------------------------------------------------
# These run the context runner, so the context document's "trace_v2" member comes from the
# trace_v2 analyzer.


def test_progress_reports_with_the_structural_step(backend, project):
    serve_job(backend, {"ok": True})
    calls = Calls()
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend), calls)
    assert calls.calls == [
        ("Gathering project context...", 5),
        ("Reading source code...", 10),
        ("Analyzing source code AST...", 25),
        ("Gathering structural context...", 45),
        ("Submitting job to API...", 60),
        ("Status: completed", 0),
    ]


def test_the_gathered_context_fills_the_payload(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend))
    text = the_payload(backend)
    payload = json.loads(text)
    context_text = ou.get_context("shop/cart.py", "total", "Cart")
    context = json.loads(context_text)
    # get_context writes its document member by member; the payload writes the same document
    # whole: the texts must not differ by a byte.
    assert '"additional_context":' + context_text + "," in text
    assert [k for k, _ in ordered(text)] == [m for m in PAYLOAD_MEMBERS if m != "fastapi_routes"]
    assert set(payload["additional_context"]) == set(context)
    assert payload["additional_context"]["file_outline"] == context["file_outline"]
    assert payload["trace_v2"] == payload["additional_context"]["trace_v2"]
    assert [k for k, _ in dict(ordered(text))["trace_v2"]] == TRACE_MEMBERS
    assert payload["file_skeleton"]["classes"][0]["name"] == "Cart"
    (cart,) = payload["file_skeleton"]["classes"]
    assert [m["name"] for m in cart["methods"]] == ["total", "add"]
    assert [f["name"] for f in payload["file_skeleton"]["functions"]] == ["helper"]


@pytest.mark.parametrize("functions", [3, 400, 4000])
@pytest.mark.parametrize("context", [None, "ready"])
def test_the_tree_deflated_ahead_joins_the_submission(backend, project, write, functions,
                                                       context):
    # The tree's text is deflated while the context is gathered and joined into the submitted
    # zlib stream; from a few hundred bytes to several pieces of it, the stream must read back
    # as the payload, with the tree Python gives.
    import zlib

    serve_job(backend, "ok")
    source = "".join(
        f"def f{i}(a, b=[{i}, 'x']):\n    return a.b(b) + {i}\n" for i in range(functions)
    )
    write("many.py", source)
    members = {"additional_context": ready_context()} if context else {}
    for _ in range(2):
        assert ou.generate_test("many.py", "f1", None, "unit", config(backend, **members)) == '"ok"'
    first, second = (r.body for r in backend.requests if r.method == "POST")
    assert first[:2] == b"\x78\x9c"
    text = zlib.decompress(first).decode("utf-8")
    assert zlib.decompress(second).decode("utf-8") == text
    payload = json.loads(text)
    keys = [k for k, _ in ordered(text)]
    assert "ast" in keys and keys == [m for m in PAYLOAD_MEMBERS if m in keys]
    assert payload["ast"] == bridge_tree(source)
    assert payload["source_code"] == source
    # Next to a single stream of the same text, little is lost to the pieces.
    assert len(first) <= len(zlib.compress(text.encode("utf-8"), 6)) * 1.02 + 64


def test_a_large_file_gives_a_capped_skeleton(backend, project, write):
    serve_job(backend, "ok")
    source = "".join(
        f"class C{i}:\n" + "".join(f"    def m{j}(self):\n        return {j}\n" for j in range(30))
        for i in range(25)
    ) + "".join(f"def f{i}():\n    pass\n" for i in range(45))
    write("big.py", source)
    ou.generate_test("big.py", "m3", "C2", "unit", config(backend))
    payload = json.loads(the_payload(backend))
    skeleton = payload["file_skeleton"]
    assert [c["name"] for c in skeleton["classes"]] == [f"C{i}" for i in range(20)]
    assert all([m["name"] for m in c["methods"]] == [f"m{j}" for j in range(20)]
               for c in skeleton["classes"])
    assert [f["name"] for f in skeleton["functions"]] == [f"f{i}" for i in range(40)]
    assert skeleton["classes"][0]["bases"] == [] and skeleton["classes"][0]["methods"][0] == {
        "name": "m0", "line": 2, "end_line": 3, "is_async": False, "decorators": []}
    assert payload["method_start_line"] == 2 * 61 + 8


def test_the_target_is_read_and_parsed_once_per_call(backend, project, monkeypatch):
    serve_job(backend, "ok")
    parsed = []
    real_parse = ast.parse

    def counting_parse(source, *args, **kwargs):
        parsed.append(source)
        return real_parse(source, *args, **kwargs)

    monkeypatch.setattr(ast, "parse", counting_parse)
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend))
    monkeypatch.undo()
    assert parsed.count(CART) == 1
    assert json.loads(the_payload(backend))["ast"] == bridge_tree(CART)


# ---- real code -------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def stdlib_copy(tmp_path_factory):
    from stdlib_methods import copy_stdlib

    return copy_stdlib(tmp_path_factory.mktemp("stdlib") / "lib")


def test_standard_library_sample_submits_valid_payloads(backend, stdlib_copy, monkeypatch):
    from stdlib_methods import sample_methods

    monkeypatch.chdir(stdlib_copy)
    serve_job(backend, "ok")
    trees = {}
    checked = 0
    for file_path, method, class_name in sample_methods(stdlib_copy):
        backend.requests.clear()
        assert ou.generate_test(file_path, method, class_name, "unit", config(backend)) == '"ok"'
        text = the_payload(backend)
        pairs = dict(ordered(text))
        assert [k for k, _ in pairs["trace_v2"]] == TRACE_MEMBERS, (file_path, method)
        payload = json.loads(text)
        source = (stdlib_copy / file_path).read_text(encoding="utf-8")
        if file_path not in trees:
            trees[file_path] = bridge_tree(source)
        assert payload["ast"] == trees[file_path], (file_path, method)
        located = ou.find_method_source(source, method, class_name)
        assert (payload["method_source_code"], payload["method_start_line"]) == located
        assert payload["method_name"] == method and payload["class_name"] == class_name
        assert payload["trace_v2"] == payload["additional_context"]["trace_v2"]
        checked += 1
    assert checked > 0, "the sample held no target"

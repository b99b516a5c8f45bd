"""The analyzers that describe the inside of a target method, through get_context."""

import ast
import json
import pathlib
import sysconfig
import textwrap

import pytest

import ostrel_utils

METHOD_MEMBERS = (
    "called_functions",
    "control_flow",
    "exception_handling",
    "param_shapes",
    "return_values",
    "side_effects",
    "type_references",
    "variable_flow",
    "variable_types",
)


@pytest.fixture
def context(tmp_path, monkeypatch, write):
    """context(source, method, class_name=None) -> the document of get_context for target.py."""
    monkeypatch.chdir(tmp_path)

    def _context(source, method, class_name=None, name="target.py"):
        path = write(name, textwrap.dedent(source))
        return json.loads(ostrel_utils.get_context(str(path), method, class_name))

    return _context


def body(text):
    """A one-function module `def f(...)` whose body is the indented text."""
    return "def f(a, b, c, items, options, order, url, sql, x, y):\n" + textwrap.indent(
        textwrap.dedent(text), "    "
    )


# ---- param_shapes -------------------------------------------------------------------------


def param_spec(name, position, default=None, annotation=None):
    return {
        "name": name,
        "position": position,
        "required": default is None,
        "default": default,
        "annotation": annotation,
    }


@pytest.mark.parametrize(
    "header, params, returns",
    [
        (
            "def f(self, a, b=1, *args, c, d=None, **kw):",
            [param_spec("a", 1), param_spec("b", 2, "1"), param_spec("c", 3), param_spec("d", 4, "None")],
            None,
        ),
        ("def f(a, /, b=2):", [param_spec("a", 0), param_spec("b", 1, "2")], None),
        (
            "def f(cls, p, /, q: int = 3, *, r: 'T', s=[1, 2]) -> dict[str, int]:",
            [param_spec("p", 1), param_spec("q", 2, "3", "int"), param_spec("r", 3, None, "'T'"), param_spec("s", 4, "[1, 2]")],
            "dict[str, int]",
        ),
        ("def f(a, b=(1,\n      2)):", [param_spec("a", 0), param_spec("b", 1, "(1,\n      2)")], None),
        ("def f(a=1, *, b, c=2, d):", [param_spec("a", 0, "1"), param_spec("b", 1), param_spec("c", 2, "2"), param_spec("d", 3)], None),
    ],
)
def test_param_shapes_lists_parameters(context, header, params, returns):
    doc = context(header + "\n    pass\n", "f")
    assert doc["param_shapes"]["params"] == params
    assert doc["param_shapes"]["return_annotation"] == returns


def test_param_shapes_collects_attribute_and_key_shapes(context):
    doc = context(
        """
        def f(self, user, row, *args, **kw):
            user.email
            user["id"]
            user.get("name")
            user.get(key)
            user.profile.name
            self.x
            row[0]
            row[i]
            args.first
            kw["opt"]
            def inner():
                return row["nested"]
        """,
        "f",
    )
    # `user.get` is itself an attribute read of user.
    assert doc["param_shapes"]["shapes"] == {
        "user": [".email", ".get", ".profile", "['id']", "['name']"],
        "row": ["['nested']"],
        "args": [".first"],
        "kw": ["['opt']"],
    }


def test_param_shapes_failures_become_null_members(context, capfd):
    doc = context("class A:\n    def m(self):\n        pass\n", "nope", "A")
    assert doc["param_shapes"] is None
    assert "Analyzer param_shapes failed: Method nope not found\n" in capfd.readouterr().err
    doc = context("def m(self):\n    pass\n", "m", "Missing")
    assert doc["param_shapes"] is None
    assert "Analyzer param_shapes failed: Method m not found\n" in capfd.readouterr().err


# ---- variable_types -----------------------------------------------------------------------


def vt(type_, line, confidence, source, default=None):
    out = {"type": type_, "line": line, "confidence": confidence, "source": source}
    if default is not None:
        out["default"] = default
    return out


def test_variable_types_of_parameters(context):
    doc = context('def f(self, n: int, items=[], flag=False, *, mode="fast", other=None, free):\n    pass\n', "f")
    assert doc["variable_types"] == {
        "n": vt("int", 1, 1.0, "param"),
        "items": vt("list", 1, 0.8, "param", "[]"),
        "flag": vt("bool", 1, 0.99, "param", "False"),
        "mode": vt("str", 1, 0.99, "param", '"fast"'),
        "other": vt("None", 1, 0.99, "param", "None"),
    }


@pytest.mark.parametrize(
    "statement, expected",
    [
        ("v = 1", ("int", 0.99)),
        ("v = 1.5", ("float", 0.99)),
        ("v = 'a'", ("str", 0.99)),
        ("v = None", ("None", 0.99)),
        ("v = -1", ("int", 0.99)),
        ("v = [1, 2]", ("list[int]", 0.85)),
        ("v = [1, 'a']", ("list", 0.8)),
        ("v = []", ("list", 0.8)),
        ("v = [x, 1]", ("list[int]", 0.85)),
        ("v = [g(), 1]", ("list", 0.8)),
        ("v = [1, 2, 3, 4, 5, 'six']", ("list[int]", 0.85)),
        ("v = {'a': 1, 'b': 2}", ("dict[str,int]", 0.82)),
        ("v = {'a': 1, 'b': 'x'}", ("dict", 0.8)),
        ("v = {**base, 'a': 1}", ("dict[str,int]", 0.82)),
        ("v = {}", ("dict", 0.8)),
        ("v = {1, 2}", ("set", 0.8)),
        ("v = (1, 2)", ("tuple", 0.8)),
        ("v = 1 + 2", ("int", 0.75)),
        ("v = 'a' * 2", None),
        ("v = a + b", None),
        ("v = json.loads(s)", ("dict", 0.9)),
        ("v = str(x)", ("str", 0.9)),
        ("v = os.path.join(a, b)", ("str", 0.9)),
        ("v = osp.join(a, b)", ("str", 0.9)),
        ("v = stamp.strftime('%Y')", ("str", 0.9)),
        ("v = config.get('k')", ("unknown", 0.9)),
        ("v = p.resolve()", ("Path", 0.9)),
        ("v = User(name)", ("User", 0.55)),
        ("v = models.User(name)", ("User", 0.55)),
        ("v = np.array(x)", ("array", 0.55)),
        ("v = pl.Path(x)", ("Path", 0.9)),
        ("v = now()", ("datetime", 0.9)),
        ("v = make()()", None),
        ("v = lambda: 1", None),
    ],
)
def test_variable_types_infers_assigned_values(context, statement, expected):
    # `import os.path` binds the package `os`, not `os.path`.
    source = "import numpy as np, os.path, os.path as osp\nimport pathlib as pl\nfrom datetime import now\n" + body(statement)
    types = context(source, "f")["variable_types"]
    if expected is None:
        assert "v" not in types
    else:
        assert types["v"] == vt(expected[0], 5, expected[1], "assign")


def test_variable_types_merges_branches_and_scopes_loops(context):
    doc = context(
        """
        from datetime import datetime
        def f(c, s):
            x = 1
            if c:
                x = "a"
            y = x
            same = 1
            if c:
                same = 2
            z = same
            now = datetime.now()
            for item in ["a", "b"]:
                inner = 1
            after = inner
            with open(s) as fh:
                w = 1.0
            w2 = w
            while c:
                ignored = 1
            count: int = 0
            total: float
            ratio = 1
            ratio_copy = ratio
            last = item
        """,
        "f",
    )
    types = doc["variable_types"]
    # The last recording wins in the result; the branch merge only feeds later inference.
    assert types["x"] == vt("str", 6, 0.99, "assign")
    assert types["y"] == vt("Union[str,int]", 7, 0.52, "assign")
    assert types["z"] == vt("int", 11, 0.94, "assign")
    assert types["now"] == vt("datetime", 12, 0.9, "assign")
    assert types["item"] == vt("str", 13, 0.7, "for_target")
    assert types["inner"] == vt("int", 14, 0.99, "assign")
    assert "after" not in types and "last" not in types  # the loop's state does not outlive it
    assert types["w"] == vt("float", 17, 0.99, "assign")
    assert "w2" not in types
    assert "ignored" not in types
    assert types["count"] == vt("int", 21, 1.0, "annotation")
    assert types["total"] == vt("float", 22, 1.0, "annotation")
    assert types["ratio_copy"] == vt("int", 24, 0.94, "assign")


def test_variable_types_of_a_missing_method_is_empty(context):
    assert context("def f():\n    pass\n", "g")["variable_types"] == {}


# ---- type_references ----------------------------------------------------------------------


def test_type_references_finds_classes_of_annotations(context, write, tmp_path):
    write(
        "models/order.py",
        textwrap.dedent(
            '''
            class Order(Base, metaclass=Meta):
                """An order."""
                id: int
                name: str
                note = "x"
                def total(self) -> int: ...
            class Customer:
                pass
            '''
        ),
    )
    doc = context(
        """
        class Local:
            x: int
        def f(self, o: Optional[Order], c: "Customer", l: Local, z: Missing, i: int) -> list[Local]:
            pass
        """,
        "f",
    )
    refs = doc["type_references"]
    assert refs["Local"] == {"file": str(tmp_path / "target.py"), "line": 2, "fields": ["x: int"], "bases": [], "docstring": None}
    assert refs["Order"] == {
        "file": str(tmp_path / "models" / "order.py"),
        "line": 2,
        "fields": ["id: int", "name: str"],
        "bases": ["Base"],
        "docstring": "An order.",
    }
    # A string annotation names no type; an undefined one is left out.
    assert set(refs) == {"Local", "Order"}



def test_type_references_takes_top_level_classes_only(context, write, tmp_path):
    write("a/nested.py", "def factory():\n    class Order:\n        id: int\n    return Order\n")
    write("b/broken.py", "class Order(:\n")
    write("c/real.py", "import x\n\nclass Order (Base):\n    'Plain.'\n    id: int = 0\n    total: float\n")
    doc = context("def f(o: 'x', p: list[Order] | None, q: models.Order) -> Order: pass\n", "f")
    assert doc["type_references"] == {
        "Order": {
            "file": str(tmp_path / "c" / "real.py"),
            "line": 3,
            "fields": ["id: int", "total: float"],
            "bases": ["Base"],
            "docstring": "Plain.",
        }
    }


# ---- called_functions ---------------------------------------------------------------------


def binding(name, expr, kind):
    return {"name": name, "expr": expr, "kind": kind}


@pytest.mark.parametrize(
    "call, fields",
    [
        (
            "self.repo.save(order, commit=True)",
            {
                "name": "save",
                "target": "self.repo.save",
                "args": ["order"],
                "kwargs": ["commit=True"],
                "arg_bindings": [binding(None, "order", "positional"), binding("commit", "True", "keyword")],
                "call_kind": "io",
            },
        ),
        ("requests.get(url)", {"name": "get", "target": "requests.get", "call_kind": "net"}),
        ("cursor.execute(sql)", {"call_kind": "db"}),
        ("normalize()", {"name": "normalize", "target": "normalize", "call_kind": "unknown"}),
        ("compute()", {"call_kind": "net"}),
        ("db.commit_all()", {"call_kind": "db"}),
        ("loader.fetch()", {"call_kind": "io"}),
        (
            "f(*items, **options)",
            {
                "args": ["*items"],
                "kwargs": ["**options"],
                "arg_bindings": [binding(None, "*items", "positional"), binding(None, "options", "kwargs_unpack")],
            },
        ),
        (
            "f(x, key=y, **options)",
            {
                "args": ["x"],
                "kwargs": ["key=y", "**options"],
                "arg_bindings": [
                    binding(None, "x", "positional"),
                    binding("key", "y", "keyword"),
                    binding(None, "options", "kwargs_unpack"),
                ],
            },
        ),
        ("handlers[k](x)", {"name": "unknown", "target": "handlers[k]", "call_kind": "unknown"}),
    ],
)
def test_called_functions_call_records(context, call, fields):
    calls = context(body(call), "f")["called_functions"]
    assert len(calls) == 1
    record = calls[0]
    assert set(record) == {
        "line", "name", "target", "call_text", "arg_bindings", "args", "kwargs", "call_kind", "definition"
    }
    assert record["line"] == 2 and record["call_text"] == call and record["definition"] is None
    for key, value in fields.items():
        assert record[key] == value, key


def test_called_functions_nested_calls_follow_their_parent(context):
    calls = context(body("compute(load(x))\nprint(len(x))\nreturn one(), two()"), "f")["called_functions"]
    # Calls inside a tuple are listed once each.
    assert [c["name"] for c in calls] == ["compute", "load", "print", "len", "one", "two"]


def test_called_functions_definitions_in_the_same_file(context, tmp_path):
    doc = context(
        '''
        def charge(self, amount: int) -> bool:
            """Charge the card.

            Twice."""
            return True

        def spread(a,
                   b):
            pass

        def label(sep=":", fn=lambda v: v) -> "Dict[str, int]": return {}

        class Repo:
            def save(self, o): pass

        def target(repo):
            charge(1)
            repo.charge(2)
            spread(1, 2)
            label()
            repo.save(o)
            len(o)
            print(o)
            target()
            undefined()
        ''',
        "target",
    )
    calls = {c["call_text"]: c["definition"] for c in doc["called_functions"]}
    path = str(tmp_path / "target.py")
    charge = {"name": "charge", "file": path, "line": 2, "signature": "def charge(self, amount: int) -> bool",
              "docstring": "Charge the card.\n\n    Twice."}
    assert calls["charge(1)"] == charge
    assert calls["repo.charge(2)"] == charge
    # A header over several lines has no colon on its first line.
    assert calls["spread(1, 2)"]["signature"] == "def spread(...)"
    assert calls["label()"]["signature"] == 'def label(sep=":", fn=lambda v: v) -> "Dict[str, int]"'
    assert calls["repo.save(o)"] == {"name": "save", "file": path, "line": 15, "signature": "def save(self, o)", "docstring": None}
    for text in ("len(o)", "print(o)", "target()", "undefined()"):
        assert calls[text] is None


def test_called_functions_definitions_in_other_files(context, write, tmp_path):
    write("pkg/broken.py", "def notify(:\n")
    write("pkg/mail.py", 'class Mailer:\n    def notify(self, to: str, *, cc=None) -> None:\n        """Send."""\n')
    write("pkg/ignored.txt", "def remote(): pass\n")
    doc = context("def f(m):\n    m.notify(1)\n    remote()\n    print(2)\n", "f")
    calls = {c["name"]: c["definition"] for c in doc["called_functions"]}
    assert calls["notify"] == {
        "name": "notify",
        "file": str(tmp_path / "pkg" / "mail.py"),
        "line": 2,
        "signature": "def notify(self, to: str, *, cc=None) -> None",
        "docstring": "Send.",
    }
    assert calls["remote"] is None and calls["print"] is None


def test_definitions_of_several_names_are_kept_apart(context, write, tmp_path):
    write("a.py", "def load_all(): pass\nclass ItemList: pass\n")
    write("b.py", "def load (x): pass\nclass Item(object): pass\n")
    doc = context("def f(i: Item, l: ItemList):\n    load(1)\n    load_all()\n", "f")
    files = {c["name"]: c["definition"]["file"] for c in doc["called_functions"]}
    assert files == {"load": str(tmp_path / "b.py"), "load_all": str(tmp_path / "a.py")}
    refs = {name: info["file"] for name, info in doc["type_references"].items()}
    assert refs == {"Item": str(tmp_path / "b.py"), "ItemList": str(tmp_path / "a.py")}


def test_definitions_of_a_target_given_by_a_relative_path(tmp_path, monkeypatch, write):
    write("target.py", "class Cart:\n    pass\n\ndef helper():\n    pass\n\ndef f(c: Cart):\n    helper()\n")
    monkeypatch.chdir(tmp_path)
    doc = json.loads(ostrel_utils.get_context("target.py", "f"))
    # The file's own definitions name it as given; searched files by the walked path.
    assert doc["called_functions"][0]["definition"]["file"] == "target.py"
    assert doc["type_references"]["Cart"]["file"] == str(tmp_path / "target.py")


def test_called_functions_looks_up_the_first_ten_names_in_call_order(context):
    names = [f"helper{i:02d}" for i in range(12)]
    defs = "".join(f"def {n}(): pass\n" for n in names)
    calls = "".join(f"    {n}()\n" for n in reversed(names))
    doc = context(defs + "def f():\n" + calls, "f")
    found = [c["name"] for c in doc["called_functions"] if c["definition"] is not None]
    assert found == list(reversed(names))[:10]


def test_parse_failures_are_reported_with_and_without_prefix(context, capfd):
    doc = context("def f(:\n", "f")
    assert all(doc[name] is None for name in METHOD_MEMBERS)
    err = capfd.readouterr().err
    for name in METHOD_MEMBERS:
        prefix = "" if name in ("called_functions", "control_flow") else "Failed to parse AST: "
        assert f"Analyzer {name} failed: {prefix}SyntaxError: " in err, name


def test_missing_targets(context, capfd):
    doc = context("def g():\n    pass\n", "f")
    assert doc["variable_types"] == {} and doc["variable_flow"] == {} and doc["type_references"] == {}
    err = capfd.readouterr().err
    expected = {
        "called_functions": "Method not found",
        "control_flow": "Method not found",
        "param_shapes": "Method f not found",
        "exception_handling": "Method f not found",
        "return_values": "Method f not found",
        "side_effects": "Method f not found",
    }
    for name, message in expected.items():
        assert doc[name] is None
        assert f"Analyzer {name} failed: {message}\n" in err


# ---- control_flow -------------------------------------------------------------------------


def block(line, type_, condition, start, end, depth, block_id, parent_id):
    return {
        "line": line,
        "type": type_,
        "condition": condition,
        "start_line": start,
        "end_line": end,
        "depth": depth,
        "block_id": block_id,
        "parent_id": parent_id,
    }


def call_entry(line, name):
    return block(line, "call", name, line, line, 0, None, None)


@pytest.mark.parametrize(
    "source, entries",
    [
        (
            "if a:\n    x = 1\nelif b:\n    x = 2\nelse:\n    x = 3\n",
            [
                block(2, "if", "a", 2, 7, 0, 1, None),
                block(4, "else", "", 4, 7, 1, 2, 1),
                block(4, "if", "b", 4, 7, 1, 3, 1),
                block(7, "else", "", 7, 7, 2, 4, 3),
            ],
        ),
        (
            "for x in items:\n    f(g(x))\nelse:\n    pass\n",
            [
                block(2, "for", "in items", 2, 5, 0, 1, None),
                call_entry(3, "f"),
                call_entry(3, "g"),
                block(5, "else", "", 5, 5, 1, 2, 1),
            ],
        ),
        (
            "while a < b:\n    with open(x) as fh, lock:\n        if c: pass\n",
            [
                block(2, "while", "a < b", 2, 4, 0, 1, None),
                block(3, "with", "open(x)", 3, 4, 1, 2, 1),
                call_entry(3, "open"),
                block(4, "if", "c", 4, 4, 2, 3, 2),
            ],
        ),
        (
            "try:\n    a.load()\nexcept (KeyError, ValueError) as e:\n    if x: pass\nexcept:\n    pass\n"
            "else:\n    b = 1\n    c = 2\nfinally:\n    pass\n",
            [
                block(2, "try", "", 2, 12, 0, 1, None),
                call_entry(3, "load"),
                block(4, "except", "(KeyError, ValueError)", 4, 5, 1, 2, 1),
                # The handler's statements hang under the try, one level deeper.
                block(5, "if", "x", 5, 5, 1, 6, 1),
                block(6, "except", "", 6, 7, 1, 3, 1),
                block(9, "else", "", 9, 10, 1, 4, 1),
                block(12, "finally", "", 12, 12, 1, 5, 1),
            ],
        ),
        ("handlers[k](x)\n", [call_entry(2, "handlers[k]")]),
    ],
)
def test_control_flow_entries(context, source, entries):
    doc = context("def f(a, b, items):\n" + textwrap.indent(source, "    "), "f")
    assert doc["control_flow"] == entries


def test_control_flow_async_blocks(context):
    doc = context("async def f(lock, items):\n    async with lock:\n        async for i in items:\n            pass\n", "f")
    assert doc["control_flow"] == [
        block(2, "asyncwith", "lock", 2, 4, 0, 1, None),
        block(3, "asyncfor", "in items", 3, 4, 1, 2, 1),
    ]


# ---- exception_handling -------------------------------------------------------------------


def test_exception_handling_try_blocks(context):
    doc = context(
        """
        def f(path, x):
            try:
                load(path)
            except (KeyError, ValueError) as e:
                logger.exception("failed to load the configuration file")
                log.warning("short")
                if x:
                    raise ValueError("bad") from e
            except:
                raise
            try:
                pass
            except OSError:
                log.info("a"); log.info("b"); log.info("c"); log.info("d"); log.info("e"); log.info("f")
            finally:
                try:
                    cleanup()
                except Exception:
                    pass
        """,
        "f",
    )
    assert doc["exception_handling"]["try_blocks"] == [
        {
            "line": 3,
            "exceptions_caught": ["(KeyError, ValueError)", "bare except"],
            "has_finally": False,
            "reraises": True,
            "handled_actions": [
                "logger.exception(\"failed to load the configuration...",
                'log.warning("short")',
                'raise ValueError("bad")',
                'ValueError("bad")',
                "reraise",
            ],
        },
        {
            "line": 12,
            "exceptions_caught": ["OSError"],
            "has_finally": True,
            "reraises": False,
            "handled_actions": ['log.info("a")', 'log.info("b")', 'log.info("c")', 'log.info("d")', 'log.info("e")'],
        },
        {"line": 17, "exceptions_caught": ["Exception"], "has_finally": False, "reraises": False, "handled_actions": []},
    ]


def test_exception_handling_raised_exceptions_and_conditions(context):
    doc = context(
        """
        def f(x):
            if x < 0:
                if x < -10:
                    raise errors.TooSmall("very")
                raise ValueError("bad")
            try:
                pass
            except KeyError:
                raise LookupError(x)
            except:
                raise RuntimeError
            raise
            raise Exception("no condition")
        """,
        "f",
    )
    assert doc["exception_handling"]["raised_exceptions"] == [
        {"line": 5, "exception": "errors.TooSmall", "condition": "if x < 0"},
        {"line": 6, "exception": "ValueError", "condition": "if x < 0"},
        {"line": 10, "exception": "LookupError", "condition": "on KeyError"},
        {"line": 12, "exception": "RuntimeError", "condition": "on exception"},
        {"line": 14, "exception": "Exception", "condition": None},
    ]


def test_exception_handling_finds_targets_inside_blocks(context, capfd):
    source = """
        try:
            import fast
        except ImportError:
            class Codec:
                def run(self):
                    raise NotImplementedError
        """
    doc = context(source, "run", "Codec")
    assert doc["exception_handling"]["raised_exceptions"] == [
        {"line": 7, "exception": "NotImplementedError", "condition": None}
    ]
    # The common locator searches through "body" only.
    assert doc["return_values"] is None
    assert "Analyzer return_values failed: Method run not found" in capfd.readouterr().err


# ---- return_values ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "statement, kind, value_text, inferred, exception_type",
    [
        ("return", "return", "None", "None", None),
        ("return None", "return", "None", "None", None),
        ("return True", "return", "True", "bool", None),
        ("return 3", "return", "3", "int", None),
        ("return 2.5", "return", "2.5", "float", None),
        ("return 'a'", "return", "'a'", "str", None),
        ('return {"a": 1}', "return", '{"a": 1}', "dict", None),
        ("return [1]", "return", "[1]", "list", None),
        ("return {1}", "return", "{1}", "set", None),
        ("return a, b", "return", "a, b", "tuple", None),
        ("return Order(x)", "return", "Order(x)", "Order", None),
        ("return self.build(x)", "return", "self.build(x)", "build", None),
        ("return self.x", "return", "self.x", "Dynamic", None),
        ("return result", "return", "result", "Variable", None),
        ("return -1", "return", "-1", "Dynamic", None),
        ("yield x", "yield", "x", "Variable", None),
        ("yield", "yield", "None", "None", None),
        ("yield from items", "yield_from", "items", "Iterable", None),
        ('raise ValueError("bad")', "raise", 'ValueError("bad")', "ValueError", "ValueError"),
        ("raise errors.NotFound(x)", "raise", "errors.NotFound(x)", "NotFound", "NotFound"),
        ("raise KeyError", "raise", "KeyError", "KeyError", "KeyError"),
        ("raise make_error()()", "raise", "make_error()()", "Exception", "Exception"),
        ("raise", "raise", "Exception", "Exception", "reraise"),
    ],
)
def test_return_values_records(context, statement, kind, value_text, inferred, exception_type):
    doc = context(body(statement), "f")
    assert doc["return_values"] == [
        {"line": 2, "type": kind, "value_text": value_text, "inferred_type": inferred, "exception_type": exception_type}
    ]


def test_return_values_are_sorted_by_line_including_nested_functions(context):
    doc = context(body("def inner():\n    return 1\nif x:\n    return x\nreturn (yield)"), "f")
    assert [(r["line"], r["type"]) for r in doc["return_values"]] == [(3, "return"), (5, "return"), (6, "return"), (6, "yield")]


# ---- side_effects -------------------------------------------------------------------------


def effect(type_, name, line, details):
    return {"type": type_, "name": name, "line": line, "details": details}


@pytest.mark.parametrize(
    "statement, effects",
    [
        ("items.append(x)", [effect("ParamMutation", "items", 2, "Calling .append() on parameter")]),
        (
            "items.update(x)",
            [
                effect("ParamMutation", "items", 2, "Calling .update() on parameter"),
                effect("DB", "update", 2, "Potential Database operation"),
            ],
        ),
        ("self.cache[k] = v", []),
        ("options.debug = True", [effect("ParamMutation", "options", 2, "Mutating attribute '.debug' of parameter")]),
        ("order.lines[0].qty = 1", [effect("ParamMutation", "order", 2, "Mutating attribute '.qty' of parameter")]),
        ("items[0] = 1", [effect("ParamMutation", "items", 2, "Mutating subscript of parameter")]),
        ('os.environ["X"] = "1"', [effect("GlobalMutation", "os", 2, "Mutating subscript of global/external object")]),
        ("settings.DEBUG = False", [effect("GlobalMutation", "settings", 2, "Mutating attribute of global/external object")]),
        (
            "global counter\ncounter += 1\ncounter: int = 2",
            [
                effect("GlobalMutation", "counter", 3, "Augmented Assignment to global variable"),
                effect("GlobalMutation", "counter", 4, "Annotated Assignment to global variable"),
            ],
        ),
        ("counter = 1\nglobal counter", []),
        ('logger.info("x")', [effect("IO", "info", 2, "Potential I/O operation")]),
        ("catalog.fetch_all()", [effect("DB", "fetch_all", 2, "Potential Database operation")]),
        ("login()", [effect("IO", "login", 2, "Potential I/O operation")]),
        ("session.post(url)", [effect("IO", "post", 2, "Potential Network operation")]),
        ("handlers[k](x)", []),
        (
            "a, [b, c] = c, b, a",
            [
                effect("ParamMutation", "a", 2, "Reassigning parameter name 'a'"),
                effect("ParamMutation", "b", 2, "Reassigning parameter name 'b'"),
                effect("ParamMutation", "c", 2, "Reassigning parameter name 'c'"),
            ],
        ),
        ("f(); f(); print(1); print(2)", [effect("IO", "print", 2, "Potential I/O operation")]),
        ("print(1)\nprint(2)", [effect("IO", "print", 2, "Potential I/O operation"), effect("IO", "print", 3, "Potential I/O operation")]),
    ],
)
def test_side_effects_records(context, statement, effects):
    assert context(body(statement), "f")["side_effects"] == effects


def test_side_effects_parameter_set(context):
    doc = context("def f(self, p, /, a, *rest, k, **extra):\n    p.append(1)\n    a.append(1)\n"
                  "    rest.append(1)\n    k.append(1)\n    extra.clear()\n    self.items.append(1)\n", "f")
    assert [(e["name"], e["line"]) for e in doc["side_effects"]] == [("a", 3), ("rest", 4), ("extra", 6)]


# ---- variable_flow ------------------------------------------------------------------------


def edge(line, becomes, via):
    return {"line": line, "becomes": becomes, "via": via}


@pytest.mark.parametrize(
    "statements, flow",
    [
        (
            "total = order.amount\nfee = calc(total)\ntotal += fee",
            {"order": [edge(2, "total", "order.amount")], "total": [edge(3, "fee", "calc(total)"), edge(4, "total", "augassign fee")]},
        ),
        ("v = 1\nw = v", {"v": [edge(3, "w", "v")]}),
        ("items.append(x)", {}),
        ("p, q = x", {}),
        ("v = x.strip()\nw = g(1, y, x)\nz = y[0]", {"x": [edge(2, "v", "x.strip()")], "y": [edge(3, "w", "g(1, y, x)"), edge(4, "z", "y[0]")]}),
        ("v = w = a\nm: int = v", {"a": [edge(2, "v", "a"), edge(2, "w", "a")], "v": [edge(3, "m", "v")]}),
        ("if b:\n    for i in items:\n        v = i\n", {}),
        ("if b:\n    v = c\nelse:\n    def g():\n        w = v\n", {"c": [edge(3, "v", "c")], "v": [edge(6, "w", "v")]}),
        ("unknown_name += 1\nx += g(x)", {"x": [edge(3, "x", "augassign g(x)")]}),
        ("v = (yield a)", {}),
    ],
)
def test_variable_flow_edges(context, statements, flow):
    assert context(body(statements), "f")["variable_flow"] == flow


def test_variable_flow_tracks_every_parameter_kind_but_variadics(context):
    doc = context("def f(self, p, /, q, *rest, k, **extra):\n    a = p\n    b = q\n    c = k\n    d = rest\n    e = extra\n    s = self\n", "f")
    assert doc["variable_flow"] == {"p": [edge(2, "a", "p")], "q": [edge(3, "b", "q")], "k": [edge(4, "c", "k")]}


# ---- real code ----------------------------------------------------------------------------
# Well-formedness of the nine members and cross-checks against Python's own ast. The full
# sweep over the standard library (bench/method_sweep.py) uses the same checks.

OPT = object()  # marks an optional (nullable) text


def check_fields(record, fields, what):
    assert isinstance(record, dict) and list(record) == sorted(fields), (what, record)
    for key, kind in fields.items():
        value = record[key]
        if kind is OPT:
            assert value is None or isinstance(value, str), (what, key, value)
        elif kind == "uint":
            assert type(value) is int and value >= 0, (what, key, value)
        elif kind == "texts":
            assert isinstance(value, list) and all(isinstance(v, str) for v in value), (what, key, value)
        else:
            assert type(value) is kind, (what, key, value)


PARAM_SPEC = {"name": str, "position": "uint", "required": bool, "default": OPT, "annotation": OPT}
CONTROL_FLOW_ENTRY = {"line": "uint", "type": str, "condition": str, "start_line": "uint", "end_line": "uint", "depth": "uint"}
RETURN_VALUE = {"line": "uint", "type": str, "value_text": str, "inferred_type": str, "exception_type": OPT}
SIDE_EFFECT = {"type": str, "name": str, "line": "uint", "details": str}
FLOW_EDGE = {"line": "uint", "becomes": str, "via": str}
TRY_BLOCK = {"line": "uint", "exceptions_caught": "texts", "has_finally": bool, "reraises": bool, "handled_actions": "texts"}
RAISED = {"line": "uint", "exception": str, "condition": OPT}
CALL = {"line": "uint", "name": str, "target": OPT, "call_text": str, "args": "texts", "kwargs": "texts", "call_kind": str}
DEFINITION = {"name": str, "file": str, "line": "uint", "signature": str, "docstring": OPT}
CLASS_INFO = {"file": str, "line": "uint", "fields": "texts", "bases": "texts", "docstring": OPT}


def check_method_members(doc):
    """Asserts that the nine members are present, not null and shaped as their records."""
    for name in METHOD_MEMBERS:
        assert doc.get(name) is not None, name
    shapes = doc["param_shapes"]
    assert list(shapes) == ["params", "return_annotation", "shapes"]
    for p in shapes["params"]:
        check_fields(p, PARAM_SPEC, "ParamSpec")
    assert shapes["return_annotation"] is None or isinstance(shapes["return_annotation"], str)
    for values in shapes["shapes"].values():
        assert values and values == sorted(set(values), key=lambda v: v.encode())
    for info in doc["variable_types"].values():
        fields = {"type": str, "line": "uint", "confidence": float, "source": str}
        if "default" in info:
            fields["default"] = str
        check_fields(info, fields, "VariableTypeInfo")
        assert 0.0 <= info["confidence"] <= 1.0
        assert info["source"] in ("param", "annotation", "assign", "ann_assign", "for_target")
    for info in doc["type_references"].values():
        check_fields(info, CLASS_INFO, "ClassInfo")
    for call in doc["called_functions"]:
        check_fields({k: v for k, v in call.items() if k not in ("arg_bindings", "definition")}, CALL, "CalledFunctionCall")
        assert call["call_kind"] in ("io", "db", "net", "unknown")
        assert len(call["arg_bindings"]) == len(call["args"]) + len(call["kwargs"])
        for b in call["arg_bindings"]:
            check_fields(b, {"name": OPT, "expr": str, "kind": str}, "CallArgBinding")
        if call["definition"] is not None:
            check_fields(call["definition"], DEFINITION, "MethodDefinitionInfo")
    ids = []
    for entry in doc["control_flow"]:
        check_fields({k: v for k, v in entry.items() if k not in ("block_id", "parent_id")}, CONTROL_FLOW_ENTRY, "ControlFlowEntry")
        if entry["type"] == "call":
            assert entry["block_id"] is None and entry["parent_id"] is None and entry["depth"] == 0
        else:
            ids.append(entry["block_id"])
            assert entry["parent_id"] is None or entry["parent_id"] < entry["block_id"]
    assert sorted(ids) == list(range(1, len(ids) + 1))
    assert [e["line"] for e in doc["control_flow"]] == sorted(e["line"] for e in doc["control_flow"])
    handling = doc["exception_handling"]
    assert list(handling) == ["raised_exceptions", "try_blocks"]
    for t in handling["try_blocks"]:
        check_fields(t, TRY_BLOCK, "TryBlock")
        assert len(t["handled_actions"]) <= 5
    for r in handling["raised_exceptions"]:
        check_fields(r, RAISED, "RaisedException")
    for r in doc["return_values"]:
        check_fields(r, RETURN_VALUE, "ReturnValueInfo")
        assert (r["exception_type"] is not None) == (r["type"] == "raise")
    assert [r["line"] for r in doc["return_values"]] == sorted(r["line"] for r in doc["return_values"])
    effects = doc["side_effects"]
    for e in effects:
        check_fields(e, SIDE_EFFECT, "SideEffectInfo")
        assert e["type"] in ("ParamMutation", "GlobalMutation", "IO", "DB")
    assert len({json.dumps(e, sort_keys=True) for e in effects}) == len(effects)
    for edges in doc["variable_flow"].values():
        assert edges
        for e in edges:
            check_fields(e, FLOW_EDGE, "VariableFlowEdge")


FUNCTION_TYPES = (ast.FunctionDef, ast.AsyncFunctionDef)
SCOPES = (ast.ClassDef,) + FUNCTION_TYPES
BODY = ("body",)
BLOCKS = ("body", "orelse", "handlers", "finalbody")


def _find_in_blocks(node, match, keys=BLOCKS):
    if match(node):
        return node
    for key in keys:
        block = getattr(node, key, None)
        for child in block if isinstance(block, list) else ():
            found = _find_in_blocks(child, match, keys)
            if found is not None:
                return found
    return None


def _is_overload_stub(func):
    return any((isinstance(d, ast.Name) and d.id == "overload")
               or (isinstance(d, ast.Attribute) and d.attr == "overload")
               for d in func.decorator_list)


def _scope_definitions(scope, name, keys):
    """The functions named `name` of `scope`'s own scope, in source order."""
    out = []
    for key in keys:
        block = getattr(scope, key, None)
        for child in block if isinstance(block, list) else ():
            if isinstance(child, FUNCTION_TYPES) and child.name == name:
                out.append(child)
            if not isinstance(child, SCOPES):
                out += _scope_definitions(child, name, keys)
    return out


def _implementation(definitions):
    return next((d for d in definitions if not _is_overload_stub(d)), definitions[0])


def _first_with_scope(node, scope, name, keys):
    if isinstance(node, FUNCTION_TYPES) and node.name == name:
        return node, scope
    inner = node if isinstance(node, SCOPES) else scope
    for key in keys:
        block = getattr(node, key, None)
        for child in block if isinstance(block, list) else ():
            found = _first_with_scope(child, inner, name, keys)
            if found:
                return found
    return None


def _locate(module, method, class_name, searches):
    """The target as the module names it (a single class name): the class's first function of
    that name; without a class, a function of the module's own scope first, the first anywhere
    otherwise; overload stubs give way to their scope's implementation."""
    start = module
    if class_name is not None:
        start = None
        for keys in searches:
            start = _find_in_blocks(
                module, lambda n: isinstance(n, ast.ClassDef) and n.name == class_name, keys)
            if start is not None:
                break
        if start is None:
            return None
    else:
        for keys in searches:
            definitions = _scope_definitions(module, method, keys)
            if definitions:
                return _implementation(definitions)
    for keys in searches:
        found = _first_with_scope(start, start, method, keys)
        if found:
            return _implementation(_scope_definitions(found[1], method, keys))
    return None


def locate(module, method, class_name):
    """The function node the analyzers look at."""
    return _locate(module, method, class_name, (BODY,))


def locate_in_blocks(module, method, class_name):
    """The function node exception_handling looks at: when the search through bodies finds
    nothing, it also enters else, except and finally blocks."""
    return _locate(module, method, class_name, (BODY, BLOCKS))


def targets_of(module):
    """(method, class name or None) of every function reachable through bodies."""
    out = []

    def visit(node, owner):
        for child in getattr(node, "body", ()) if isinstance(getattr(node, "body", None), list) else ():
            if isinstance(child, FUNCTION_TYPES):
                out.append((child.name, owner))
                visit(child, None)
            elif isinstance(child, ast.ClassDef):
                visit(child, child.name)
            else:
                visit(child, None)

    visit(module, None)
    return out


def check_against_ast(doc, func, handling_func):
    """Counts and parameters that Python's ast gives for the same functions."""
    nodes = list(ast.walk(func))
    a = func.args
    positional = a.posonlyargs + a.args
    expected = []
    for i, arg in enumerate(positional + a.kwonlyargs):
        if arg.arg in ("self", "cls"):
            continue
        if i < len(positional):
            has_default = i >= len(positional) - len(a.defaults)
        else:
            has_default = a.kw_defaults[i - len(positional)] is not None
        expected.append((arg.arg, i, not has_default))
    got = [(p["name"], p["position"], p["required"]) for p in doc["param_shapes"]["params"]]
    assert got == expected
    calls = sum(isinstance(n, ast.Call) for n in nodes)
    assert len(doc["called_functions"]) == calls
    assert sum(e["type"] == "call" for e in doc["control_flow"]) == calls
    exits = sum(
        isinstance(n, (ast.Return, ast.Yield, ast.Raise)) or (isinstance(n, ast.YieldFrom) and n.value is not None)
        for n in nodes
    )
    assert len(doc["return_values"]) == exits
    nodes = list(ast.walk(handling_func))
    assert len(doc["exception_handling"]["try_blocks"]) == sum(isinstance(n, ast.Try) for n in nodes)
    raised = sum(isinstance(n, ast.Raise) and n.exc is not None for n in nodes)
    assert len(doc["exception_handling"]["raised_exceptions"]) == raised


SAMPLE_FILES = ("json/decoder.py", "textwrap.py", "shlex.py", "fractions.py", "contextlib.py")


@pytest.mark.parametrize("relative", SAMPLE_FILES)
def test_standard_library_sample(relative):
    path = pathlib.Path(sysconfig.get_paths()["stdlib"]) / relative
    module = ast.parse(path.read_text(encoding="utf-8"))
    targets = targets_of(module)
    assert targets
    for method, class_name in targets:
        doc = json.loads(ostrel_utils.get_context(str(path), method, class_name))
        assert len(doc) == 20
        check_method_members(doc)
        check_against_ast(doc, locate(module, method, class_name), locate_in_blocks(module, method, class_name))

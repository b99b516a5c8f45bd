"""analyze_dead_code: the four rules, their order in the document, and the failures."""

import ast
import json
import sys
import textwrap

import pytest

import ostrel_utils


def analyze(write, source, name="mod.py"):
    path = write(name, textwrap.dedent(source))
    return json.loads(ostrel_utils.analyze_dead_code(str(path)))


def findings(write, source):
    """(type, snippet, line) of every issue, in document order."""
    return [(i["type"], i["snippet"], i["line"]) for i in analyze(write, source)["issues"]]


def of_type(write, source, kind):
    return [(snippet, line) for t, snippet, line in findings(write, source) if t == kind]


def test_empty_file_gives_the_exact_document(write):
    path = write("empty.py", "")
    assert ostrel_utils.analyze_dead_code(str(path)) == '{"issues":[],"status":"success"}'


def test_issue_objects_carry_the_fixed_texts(write):
    doc = analyze(
        write,
        """\
        import os
        def f(a):
            return 1
            x = 2
        class C:
            def _refresh(self):
                pass
        """,
    )
    assert doc["status"] == "success"
    assert doc["issues"] == [
        {
            "line": 4,
            "message": "Code follows terminal statement (return, raise, etc.)",
            "snippet": "unreachable: Assign",
            "type": "unreachable_code",
        },
        {
            "line": 4,
            "message": "Variable 'x' is assigned but never used",
            "snippet": "x",
            "type": "unused_variable",
        },
        {
            "line": 1,
            "message": "Import 'os' is never used",
            "snippet": "import os",
            "type": "unused_import",
        },
        {
            "line": 6,
            "message": "Private method '_refresh' is never used within class",
            "snippet": "def _refresh(...):",
            "type": "unused_method",
        },
        {
            "line": 2,
            "message": "Parameter 'a' is never used",
            "snippet": "a",
            "type": "unused_parameter",
        },
    ]


@pytest.mark.parametrize(
    "source, expected",
    [
        # every statement after the terminal one is reported on its own, not entered
        (
            "def f():\n    return 1\n    x = 2\n    if x:\n        return 3\n        y = 4\n",
            [("unreachable: Assign", 3), ("unreachable: If", 4)],
        ),
        ("def f():\n    raise E\n    g()\n", [("unreachable: Expr", 3)]),
        ("for i in a:\n    break\n    g()\n", [("unreachable: Expr", 3)]),
        ("while a:\n    continue\n    g()\n", [("unreachable: Expr", 3)]),
        # the else block is a block of its own
        ("def f(c):\n    if c:\n        return\n    else:\n        pass\n", []),
        # statements of orelse / finalbody are examined one by one, not as one block
        ("try:\n    g()\nfinally:\n    return\n    h()\n", []),
        # but their own bodies are blocks; "orelse" is followed before "handlers"
        (
            "try:\n    g()\nexcept E:\n    raise\n    h()\nelse:\n    if a:\n        break\n        i()\n",
            [("unreachable: Expr", 9), ("unreachable: Expr", 5)],
        ),
        # an if statement whose every branch (body, each elif, the else) returns, raises, breaks
        # or continues is terminal like a return: what follows it is reported
        (
            "def f(c):\n    if c:\n        return 1\n    else:\n        return 2\n    g()\n    h()\n",
            [("unreachable: Expr", 6), ("unreachable: Expr", 7)],
        ),
        (
            "def f(c, d):\n    if c:\n        return 1\n    elif d:\n        raise E\n    else:\n"
            "        return 3\n    g()\n",
            [("unreachable: Expr", 8)],
        ),
        (
            "for x in y:\n    if x:\n        if y:\n            break\n        else:\n            continue\n"
            "    else:\n        raise E\n    g()\n",
            [("unreachable: Expr", 9)],
        ),
        # the branch's own dead statements are reported too, and the branch still exits
        (
            "def f(c):\n    if c:\n        return 1\n        x = 2\n    else:\n        raise E\n    g()\n",
            [("unreachable: Assign", 4), ("unreachable: Expr", 7)],
        ),
        # a branch that can fall through keeps what follows reachable
        ("def f(c):\n    if c:\n        return 1\n    g()\n", []),
        ("def f(c, d):\n    if c:\n        return 1\n    elif d:\n        return 2\n    g()\n", []),
        ("def f(c):\n    if c:\n        return 1\n    else:\n        pass\n    g()\n", []),
        (
            "def f(c, d):\n    if c:\n        if d:\n            return 1\n    else:\n        return 2\n    g()\n",
            [],
        ),
        # match cases are not followed (match statements parse from Python 3.10 on)
        pytest.param(
            "match a:\n    case 1:\n        return\n        g()\n", [],
            marks=pytest.mark.skipif(sys.version_info < (3, 10), reason="match needs 3.10"),
        ),
    ],
)
def test_unreachable_code(write, source, expected):
    assert of_type(write, source, "unreachable_code") == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("import os\n", [("import os", 1)]),
        ("import os\nos.getcwd()\n", []),
        # `import a.b` binds "a": a read of "a" uses it; the finding names the whole text
        ("import os.path\nos.path.join(a)\n", []),
        ("import os.path\n", [("import os.path", 1)]),
        ("import a.b.c\nimport a.d\na.x\n", []),
        ("import os.path\ndef f():\n    return os.sep\n", []),
        ("import os.path\nimport sys.path\nos.sep\n", [("import sys.path", 2)]),
        ("import os.path as p\np.join(a)\n", []),
        ("import os.path as path\n", [("import path", 1)]),
        ("import __future__\n", []),
        ("from x import y as _y\n", [("import _y", 1)]),
        # a compiler directive, not a binding
        ("from __future__ import annotations, division\n", []),
        # a relative module that happens to be named __future__ is an ordinary import
        ("from .__future__ import annotations\n", [("import annotations", 1)]),
        # a star import cannot be judged from the file alone
        ("from m import *\nimport os\n", [("import os", 2)]),
        ("from m import __all__\n", []),
        # the explicit re-export form
        ("import os as os\nfrom m import X as X\n", []),
        ("from m import X as Y\nimport os as sys\n", [("import Y", 1), ("import sys", 2)]),
        # the last import of a name gives the line
        ("import os\nimport sys\nimport os\n", [("import os", 3), ("import sys", 2)]),
        # a read in a function resolves outward to the module's import
        ("import os\ndef f():\n    return os.sep\n", []),
    ],
)
def test_unused_imports(write, source, expected):
    assert sorted(of_type(write, source, "unused_import")) == sorted(expected)


# Variables are judged in function scopes (a module's public names are its interface, below);
# every case here is the body of `def f():`, so its lines start at 2.
@pytest.mark.parametrize(
    "body, expected",
    [
        ("x = 1", [("x", 2)]),
        ("_x = 1\nself = 1\ncls = 1", []),
        ("a, *b = t", [("a", 2), ("b", 2)]),
        ("[a, (b, _c)] = t", [("a", 2), ("b", 2)]),
        ("obj.attr = 1\nd[k] = 1", []),
        # one issue, with the line of the last binding
        ("x = 1\nx = 2", [("x", 3)]),
        ("x = 1\nprint(x)", []),
        ("x: int = 1", [("x", 2)]),
        ("for i in range(3):\n    pass", [("i", 2)]),
        ("with open(p) as f, g() as (h, _k):\n    pass", [("f", 2), ("h", 2)]),
        ("try:\n    pass\nexcept ValueError as err:\n    pass", [("err", 4)]),
        ("try:\n    pass\nexcept ValueError as _err:\n    pass", []),
        # a nested function's read resolves outward to the enclosing function's binding
        ("v = 1\ndef g():\n    return v\nreturn g", []),
        # a read before the binding in the same scope does not use it
        ("print(v)\nv = 1", [("v", 3)]),
        ("x = 1\ny = x", [("y", 3)]),
        # augmented assignment and walrus bind nothing
        ("x += 1\n(y := 2)", []),
        # comprehension targets are not recorded; the comprehension reads the function's name
        ("n = 3\nz = [i for i in range(n)]", [("z", 3)]),
    ],
)
def test_unused_variables(write, body, expected):
    source = "def f():\n" + textwrap.indent(body, "    ") + "\n"
    assert sorted(of_type(write, source, "unused_variable")) == sorted(expected)


# Names bound at the top of a module without a leading "_" are the module's interface
# (constants, type aliases, re-exports that other modules import): never unused variables. The
# same binding inside a function stays reported, and so does an unused import of the module.
@pytest.mark.parametrize(
    "source, expected",
    [
        ("LIMIT = 10\n", []),
        ("def f():\n    LIMIT = 10\n", [("unused_variable", "LIMIT", 2)]),
        ("from m import Base\nAlias = Base\nPair = tuple[int, int]\n", []),
        ("def f():\n    from m import Base\n    Alias = Base\n", [("unused_variable", "Alias", 3)]),
        ("a, *b = t\nfor item in t:\n    pass\nwith open(p) as handle:\n    pass\n", []),
        ("try:\n    pass\nexcept ValueError as err:\n    pass\n", []),
        ("if flag:\n    MODE = 1\nelse:\n    MODE = 2\n", []),
        # bound through `global` from a function: still the module's name
        ("def load():\n    global cache\n    cache = {}\n", []),
        ("def load():\n    cache = {}\n", [("unused_variable", "cache", 2)]),
        ("import os\nVERSION = 1\n", [("unused_import", "import os", 1)]),
    ],
)
def test_public_module_names_are_the_interface(write, source, expected):
    found = [f for f in findings(write, source) if f[0] in ("unused_import", "unused_variable")]
    assert found == expected


# The rule: a name resolves the way Python binds it. Code that runs at once (a module's or a
# class's body, a comprehension, decorators, defaults, annotations) reads what is bound before
# it; a function body runs later, once the scope around it is complete, so it reads what that
# scope binds anywhere, even after the def; a function does not see the class scope around it;
# `global` and `nonlocal` send a binding to the module's or the enclosing function's name.
@pytest.mark.parametrize(
    "source, expected",
    [
        # `global` / `nonlocal`: the binding binds the module's (enclosing function's) name
        (
            "email_validator = None\ndef load():\n    global email_validator\n    import email_validator\n"
            "def check():\n    return email_validator.x\n",
            [],
        ),
        ("def load():\n    global json\n    import json\n", [("unused_import", "import json", 3)]),
        ("def load():\n    global os\n    import os.path\ndef f():\n    return os.sep\n", []),
        # bound through `global` by a function walked after the one that reads it
        ("def use():\n    return json.dumps(1)\ndef load():\n    global json\n    import json\n", []),
        ("counter = 0\ndef bump():\n    global counter\n    counter = 1\ndef show():\n    return counter\n", []),
        # g's own x is a local; f's is the module's (public, so the module's interface)
        (
            "def f():\n    global x\n    x = 1\ndef g():\n    x = 2\n",
            [("unused_variable", "x", 5)],
        ),
        (
            "def outer():\n    done = False\n    def mark():\n        nonlocal done\n        done = True\n"
            "    mark()\n    return done\n",
            [],
        ),
        (
            "def outer():\n    done = False\n    def mark():\n        nonlocal done\n        done = True\n"
            "    return mark\n",
            [("unused_variable", "done", 5)],
        ),
        # a function body runs later: it reads what its enclosing scope binds after the def
        ("def f():\n    return helper()\nfrom m import helper\n", []),
        ("def f():\n    return LIMIT\nLIMIT = 10\n", []),
        ("class C:\n    def m(self):\n        return CONST\nCONST = 1\n", []),
        ("f = lambda: later\nlater = 1\nprint(f)\n", []),
        (
            "def build(zip):\n    def write():\n        return ZipInfo()\n    if zip:\n"
            "        from zipfile import ZipInfo\n    return write\n",
            [],
        ),
        # code that runs at once still reads only what is bound before it (in a function, whose
        # names are judged)
        ("def f():\n    print(x)\n    x = 1\n", [("unused_variable", "x", 3)]),
        (
            "def f():\n    class C:\n        y = later\n    later = 1\n    return C\n",
            [("unused_variable", "later", 4)],
        ),
        (
            "def f():\n    z = [later for _ in range(3)]\n    later = 1\n    return z\n",
            [("unused_variable", "later", 3)],
        ),
        (
            "def f():\n    def g(a=later):\n        return a\n    later = 1\n    return g\n",
            [("unused_variable", "later", 4)],
        ),
        # decorators and annotations are read where the def stands, not in the body
        ("from m import Model\ndef f() -> Model:\n    Model = load()\n    return Model\n", []),
        ("from m import deco\n@deco\ndef f():\n    deco = 1\n    return deco\n", []),
        ("from m import T\ndef f(x: T):\n    T = 1\n    return x, T\n", []),
        ("from m import deco\n@deco\nclass C:\n    deco = 1\n", []),
        ("class C:\n    from m import cached\n    @cached\n    def m(self):\n        pass\n", []),
        # functions do not see the class scope around them
        (
            "class C:\n    import json\n    def m(self):\n        return json.dumps(1)\n",
            [("unused_import", "import json", 2)],
        ),
        (
            "import json\nclass C:\n    import json\n    def m(self):\n        return json.dumps(1)\n",
            [("unused_import", "import json", 3)],
        ),
        ("x = 1\nclass C:\n    x = 2\n    f = lambda: x\n", []),
        ("def f():\n    v = 1\n    class C:\n        def m(self):\n            return v\n    return C\n", []),
        # the class body's own code, comprehensions included, still reads the class's names
        ("class C:\n    from m import items\n    names = [i for i in items]\n", []),
        # a class still reports after its methods
        (
            "class C:\n    import json\n    def m(self):\n        v = 1\n",
            [("unused_variable", "v", 4), ("unused_import", "import json", 2)],
        ),
    ],
)
def test_names_resolve_the_way_python_binds_them(write, source, expected):
    found = [f for f in findings(write, source) if f[0] in ("unused_import", "unused_variable")]
    assert found == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ('import os\nimport sys\n__all__ = ["os"]\n', [("import sys", 2)]),
        ("import os\nimport sys\n__all__ = ('os', 'sys')\n", []),
        # listed before the binding: __all__ usually comes first
        ('__all__ = ["os", "x"]\nimport os\nimport sys\nx = 1\n', [("import sys", 3)]),
        ('__all__ = []\n__all__ += ["os"]\nimport os\nimport sys\n', [("import sys", 4)]),
        ('__all__: list[str] = ["os"]\nimport os\n', []),
        ('__all__ = ["os"] + ["sys"]\nimport os, sys\n', []),
        ('import os, sys, re\n__all__ = []\n__all__.extend(("os",))\n__all__.append("sys")\n', [("import re", 1)]),
        # a dotted import is exported through the name it binds
        ('import os.path\n__all__ = ["os"]\n', []),
        # exports are found in module-level blocks too
        ('import os\nif flag:\n    __all__ = ["os"]\n', []),
        # only string items count, and only the module's own __all__
        ('import os\n__all__ = [os.sep]\n', []),
        ('import os\nname = "os"\n__all__ = [name]\n', [("import os", 1)]),
        ('import os\ndef f():\n    __all__ = ["os"]\n    return __all__\n', [("import os", 1)]),
        ('import os\nclass C:\n    __all__ = ["os"]\n', [("import os", 1)]),
        ('import os\n__all__ = ["os"][:0]\nx.__all__ = ["os"]\n', [("import os", 1)]),
    ],
)
def test_names_listed_in_all_are_used(write, source, expected):
    found = [(s, l) for t, s, l in findings(write, source) if t in ("unused_import", "unused_variable")]
    assert sorted(found) == sorted(expected)


@pytest.mark.parametrize(
    "source, unused",
    [
        ('from m import Order\ndef f(x: "Order"):\n    return x\n', []),
        ('from m import A, B\ndef f(*a: "A", **k: "B"):\n    return a, k\n', []),
        ('from m import A, B\ndef f(a, /, b: "A" = 1, *, c: "B"):\n    return a, b, c\n', []),
        ('from m import Order\ndef f() -> "Order":\n    pass\n', []),
        ('from m import Order\nx: "Order" = None\nprint(x)\n', []),
        ('from m import Order\nclass C:\n    order: "Order"\n', []),
        ('from typing import List\nfrom m import Order\ndef f(x: List["Order"]):\n    return x\n', []),
        ('from typing import Optional\nfrom m import Order\ndef f(x: "Optional[Order]"):\n    return x\n', []),
        ('import pkg\ndef f(x: "pkg.Order | None"):\n    return x\n', []),
        # what follows a dot is an attribute, not a name
        ('import pkg\nfrom m import Order\ndef f(x: "pkg.Order"):\n    return x\n', ["import Order"]),
        # a string that is not in an annotation reads nothing
        ('from m import Order\nprint("Order")\n', ["import Order"]),
        ('from m import Order\nd = {}\nd["Order"] = 1\nprint(d["Order"])\n', ["import Order"]),
        # Literal holds values; Annotated holds a type only in its first item
        ('from typing import Literal\nfrom m import a\ndef f(x: Literal["a"]):\n    return x\n', ["import a"]),
        ('from m import a\ndef f(x: "Literal[\'a\']"):\n    return x\n', ["import a"]),
        ('from m import a, b\ndef f(x: Annotated["a", "b"]):\n    return x\n', ["import b"]),
        # annotations are read where Python evaluates them: outside the function
        ('from m import Order\ndef f() -> "Order":\n    Order = 1\n    return Order\n', []),
        # type expressions written as strings outside annotations
        ('from m import Order\ny = cast("Order", x)\nprint(y)\n', []),
        ('import typing\nfrom m import Order\ny = typing.cast("list[Order]", x)\nprint(y)\n', []),
        ('from m import Order\nAlias: TypeAlias = "Order | None"\n', []),
        ('from m import Order\nAlias = Union["Order", int]\nprint(Alias)\n', []),
        ('from m import Order\nHandler = Callable[["Order"], None]\nprint(Handler)\n', []),
        ('from m import Order\nT = dict[str, "Order"]\nprint(T)\n', []),
        ('from m import Order\nprint(cached["Order"])\n', ["import Order"]),
    ],
)
def test_names_in_string_annotations_are_read(write, source, unused):
    assert [s for s, _ in of_type(write, source, "unused_import")] == unused


@pytest.mark.parametrize(
    "source, expected",
    [
        (
            "class C:\n    attr = 1\n    name: str = ''\n    a, *b = 1, 2\n"
            "    for i in range(3):\n        pass\n    with ctx() as c:\n        pass\n"
            "    try:\n        pass\n    except E as err:\n        pass\n",
            [],
        ),
        ("class Color(Enum):\n    RED = 1\n    GREEN = 2\n", []),
        ("class C:\n    attr = 1\n    def m(self):\n        return self.attr\n", []),
        # the methods' own variables and the module's are still judged
        ("class C:\n    def m(self):\n        v = 1\n", [("v", 3)]),
        ("def f():\n    x = 1\n    class C:\n        class D:\n            y = 2\n    return C\n", [("x", 2)]),
        ("def f():\n    class C:\n        y = 2\n    w = 3\n    return C\n", [("w", 4)]),
        # a class body's read still uses what it reads
        ("x = 1\nclass C:\n    y = x\n", []),
        # whatever the value, a name bound in the class body is an attribute
        ("class C:\n    ys = [i for i in range(3) if (z := i)]\n    zs = lambda: 0\n", []),
    ],
)
def test_class_body_names_are_attributes(write, source, expected):
    assert sorted(of_type(write, source, "unused_variable")) == sorted(expected)


@pytest.mark.parametrize(
    "use, kept",
    [
        ("self._refresh()", True),
        ("cls._refresh()", True),
        ("_refresh()", True),
        ('getattr(self, "_refresh")()', True),
        ("hasattr(cls, '_refresh')", True),
        ('globals()["_refresh"]()', True),
        ("locals()['_refresh']()", True),
        ('eval("self._refresh()")', True),
        ('exec("x = 1; cls._refresh()")', True),
        ('getattr(self, "_refresh")()()', True),
        # a reference through self or cls is a use, called or not
        ("callback = self._refresh", True),
        ("return self._refresh", True),
        ("register(cls._refresh)", True),
        ("return [self._refresh][0]", True),
        # assigning the attribute replaces the method, it does not use it
        ("self._refresh = None", False),
        ("del self._refresh", False),
        ("return self.other._refresh", False),
        ("return other._refresh", False),
        # the identifier check trims, but the text added is the untrimmed one
        ("getattr(self, ' _refresh')", False),
        # only the name right after "self." counts, not later attributes
        ('exec("x = 1\\ny = self.a._refresh")', False),
        ('getattr(other, "_refresh")', False),
        ('eval("other._refresh()")', False),
    ],
)
def test_references_that_keep_a_private_method_used(write, use, kept):
    source = f"class C:\n    def _refresh(self):\n        pass\n    def run(self):\n        {use}\n"
    unused = of_type(write, source, "unused_method")
    assert unused == ([] if kept else [("def _refresh(...):", 2)])


def test_getattr_through_a_name_assigned_earlier_in_the_class(write):
    source = """\
        class C:
            def _refresh(self):
                pass
            def _reload(self):
                pass
            def run(self):
                name = '_refresh'
                getattr(self, name)()
                getattr(self, later)()
                later = '_reload'
        """
    assert of_type(write, source, "unused_method") == [("def _reload(...):", 4)]


@pytest.mark.parametrize(
    "body, expected",
    [
        # dunder and name-mangled methods are never reported
        ("    def __init__(self):\n        pass\n    def __cache(self):\n        pass\n", []),
        # a reference that is not a call counts too
        (
            "    def _on_done(self):\n        pass\n    def run(self, cb):\n        cb(self._on_done)\n",
            [],
        ),
        # a redefinition gives the line of the last definition
        (
            "    def _a(self):\n        pass\n    async def _a(self):\n        pass\n",
            [("def _a(...):", 4)],
        ),
        # calls on other objects do not count
        ("    def _a(self):\n        pass\n    def b(self, o):\n        o._a()\n", [("def _a(...):", 2)]),
    ],
)
def test_private_method_rules(write, body, expected):
    assert of_type(write, "class C:\n" + body, "unused_method") == expected


# A private method read through `self` or `cls` anywhere in the file is used, not only in its own
# class: a base class calls a helper that its subclasses define, a subclass calls its base's.
# Calls on other objects, and bare-name calls outside the method's own class, do not count.
@pytest.mark.parametrize(
    "source, expected",
    [
        (
            "class Base:\n    def run(self):\n        return self._clamp()\n"
            "class Child(Base):\n    def _clamp(self):\n        return 1\n",
            [],
        ),
        (
            "class Base:\n    def _get_proxy_map(self):\n        return {}\n"
            "class Child(Base):\n    def run(self):\n        return self._get_proxy_map()\n",
            [],
        ),
        (
            "class Base:\n    @classmethod\n    def build(cls):\n        return getattr(cls, '_make')()\n"
            "class Child(Base):\n    @classmethod\n    def _make(cls):\n        return cls()\n",
            [],
        ),
        (
            "class A:\n    def _helper(self):\n        pass\n"
            "class B:\n    def run(self, a):\n        return a._helper()\n",
            [("def _helper(...):", 2)],
        ),
        (
            "class A:\n    def _helper(self):\n        pass\n"
            "class B:\n    def run(self):\n        return _helper()\n",
            [("def _helper(...):", 2)],
        ),
        (
            "class A:\n    def _helper(self):\n        pass\n"
            "class B:\n    def run(self):\n        self._helper = None\n",
            [("def _helper(...):", 2)],
        ),
    ],
)
def test_private_methods_used_through_self_anywhere_in_the_file(write, source, expected):
    assert of_type(write, source, "unused_method") == expected


def test_classes_are_found_in_bodies_but_not_in_else_blocks(write):
    source = """\
        def factory():
            class Inner:
                def _a(self):
                    pass
            return Inner
        if flag:
            pass
        else:
            class Hidden:
                def _b(self):
                    pass
        class Outer:
            class Nested:
                def _c(self):
                    pass
            def _d(self):
                pass
        """
    assert of_type(write, source, "unused_method") == [
        ("def _a(...):", 3),
        ("def _d(...):", 16),
        ("def _c(...):", 14),
    ]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("def f(self, a, _b, *args, **kw):\n    return a\n", [("args", 1), ("kw", 1)]),
        ("def f(cls, *, k, _j, **_rest):\n    return None\n", [("k", 1)]),
        ("def f(a, /, b):\n    return b\n", [("a", 1)]),
        # *self and **cls are not exempt
        ("def f(*self, **cls):\n    return None\n", [("cls", 1), ("self", 1)]),
        # a read by a nested function or lambda counts
        ("def f(a, b):\n    def g():\n        return a\n    return lambda: b\n", []),
        # defaults and decorators are outside the body
        ("def f(a, b=a):\n    @a\n    def g():\n        pass\n", [("b", 1)]),
        ("async def f(\n    a,\n    b,\n):\n    return None\n", [("a", 2), ("b", 3)]),
        # lambdas are not functions for this rule
        ("h = lambda q: 1\n", []),
    ],
)
def test_unused_parameters(write, source, expected):
    assert of_type(write, source, "unused_parameter") == expected


# A stub's parameters are its interface, not its inputs: @overload signatures, abstract methods
# and bodies that only hold a docstring, `...`, `pass` or `raise NotImplementedError` are not
# judged. A body that does anything else is, whatever else it holds.
@pytest.mark.parametrize(
    "source, expected",
    [
        (
            "from typing import overload\n@overload\ndef f(a: int) -> int: ...\n"
            "@overload\ndef f(a: str) -> str: ...\ndef f(a, b=None):\n    return a\n",
            [("b", 6)],
        ),
        ("import typing\n@typing.overload\ndef f(a: int) -> int:\n    return 0\n", []),
        ("import abc\nclass C(abc.ABC):\n    @abc.abstractmethod\n    def f(self, a):\n        return None\n", []),
        ("from abc import abstractmethod\nclass C:\n    @abstractmethod\n    def f(self, a): pass\n", []),
        ('def f(a):\n    """Subclasses do the work."""\n', []),
        ("def f(a):\n    ...\n", []),
        ("def f(a):\n    pass\n", []),
        ("def f(a):\n    raise NotImplementedError\n", []),
        ('def f(a, *args, **kwargs):\n    """Left to subclasses."""\n    raise NotImplementedError("f")\n', []),
        # not stubs
        ("def f(a):\n    pass\n    print(1)\n", [("a", 1)]),
        ("def f(a):\n    raise ValueError\n", [("a", 1)]),
        ("def f(a):\n    return None\n", [("a", 1)]),
        ('def f(a):\n    """Docs."""\n    return 1\n', [("a", 1)]),
        ("@overloaded\ndef f(a):\n    return 0\n", [("a", 2)]),
        # a stub nested in a real function leaves the outer one judged
        ("def outer(p):\n    def inner(q):\n        ...\n    return inner\n", [("p", 1)]),
    ],
)
def test_stub_parameters_are_not_unused(write, source, expected):
    assert of_type(write, source, "unused_parameter") == expected


def test_document_order(write):
    """Unreachable code first, then each scope's variables and imports as it closes (inner scopes
    first, variables before imports, each sorted by line then name), then methods, then
    parameters function by function, outer before nested."""
    source = """\
        import zlib
        import abc
        b, a = 1, 2
        class K:
            def _m(self):
                pass
            def _l(self):
                pass
        def outer(p):
            q, z = 1, 2
            def inner(r):
                w = 1
                return
                pass
            import json
        """
    assert findings(write, source) == [
        ("unreachable_code", "unreachable: Pass", 14),
        ("unused_variable", "w", 12),
        ("unused_variable", "q", 10),
        ("unused_variable", "z", 10),
        ("unused_import", "import json", 15),
        ("unused_import", "import zlib", 1),
        ("unused_import", "import abc", 2),
        ("unused_method", "def _m(...):", 5),
        ("unused_method", "def _l(...):", 7),
        ("unused_parameter", "p", 9),
        ("unused_parameter", "r", 11),
    ]


def test_same_input_gives_the_same_text(write):
    names = "def f():\n" + "\n".join(f"    v{i} = {i}" for i in range(50)) + "\n"
    path = write("many.py", "import " + ", ".join(f"m{i}" for i in range(30)) + "\n" + names)
    first = ostrel_utils.analyze_dead_code(str(path))
    assert all(ostrel_utils.analyze_dead_code(str(path)) == first for _ in range(3))
    lines = [(i["type"], i["snippet"]) for i in json.loads(first)["issues"]]
    assert lines[:3] == [("unused_variable", "v0"), ("unused_variable", "v1"), ("unused_variable", "v2")]
    assert lines[50:53] == [("unused_import", "import m0"), ("unused_import", "import m1"), ("unused_import", "import m10")]


def test_failures_carry_both_prefixes(tmp_path, write):
    with pytest.raises(RuntimeError) as missing:
        ostrel_utils.analyze_dead_code(str(tmp_path / "missing.py"))
    assert str(missing.value).startswith("Failed to analyze code: Failed to read file: ")
    assert "os error 2" in str(missing.value)

    broken = write("broken.py", "def f(:\n")
    with pytest.raises(RuntimeError) as syntax:
        ostrel_utils.analyze_dead_code(str(broken))
    assert str(syntax.value).startswith("Failed to analyze code: Failed to parse AST: SyntaxError")

    latin = tmp_path / "latin.py"
    latin.write_bytes(b"x = '\xe9'\n")
    with pytest.raises(RuntimeError, match="^Failed to analyze code: Failed to read file: "):
        ostrel_utils.analyze_dead_code(str(latin))

    # A path with a NUL byte names no file, not the file named by the part before the NUL.
    with pytest.raises(RuntimeError) as nul:
        ostrel_utils.analyze_dead_code(str(broken) + "\0.py")
    assert str(nul.value) == (
        "Failed to analyze code: Failed to read file: file name contained an unexpected NUL byte")


def test_argument_errors():
    with pytest.raises(TypeError, match="^argument 'file_path': "):
        ostrel_utils.analyze_dead_code(1)
    with pytest.raises(TypeError):
        ostrel_utils.analyze_dead_code()


ORACLE_MODULE = '''\
"""A module in the style of a real package: every import we call unused, pyflakes must too."""
from __future__ import annotations

import json
import os.path
import re
import shutil
import xml.dom
from collections import OrderedDict
from typing import TYPE_CHECKING, Callable, List, Optional

if TYPE_CHECKING:
    from decimal import Decimal
    from fractions import Fraction
    from pathlib import Path

__all__ = ["OrderedDict", "Settings"]


def load(path: "Path", parse: Callable[[str], "Decimal"]) -> Optional["Fraction"]:
    import hashlib
    import zlib

    with open(os.path.join(path, "x")) as handle:
        return parse(hashlib.sha1(handle.read()).hexdigest())


class Settings:
    name: str = ""
    retries = 3

    def _on_change(self):
        return None

    def watch(self, register):
        register(self._on_change)

    def _unused(self):
        import string
        return None


def items(values: List[int]) -> list:
    return [v for v in values if re.match("x", str(v))]
'''


def test_every_unused_import_we_report_pyflakes_reports_too(write):
    from pyflakes import checker, messages  # the reference for unused imports

    issues = analyze(write, ORACLE_MODULE, "pkg/settings.py")["issues"]
    ours = {(i["line"], i["snippet"][len("import "):]) for i in issues if i["type"] == "unused_import"}
    found = checker.Checker(ast.parse(ORACLE_MODULE), filename="pkg/settings.py")
    theirs = {(m.lineno, m.message_args[0]) for m in found.messages if isinstance(m, messages.UnusedImport)}
    assert ours == {(4, "json"), (7, "shutil"), (8, "xml.dom"), (22, "zlib"), (39, "string")}
    assert ours <= theirs
    kinds = [(i["type"], i["snippet"]) for i in issues if i["type"] != "unused_import"]
    assert kinds == [("unused_method", "def _unused(...):")]


ORDER_MODULE = '''\
"""Names whose binding comes after the code that reads them, or elsewhere than the reader."""
import sys
from typing import Callable

email_validator = None


def handler(value):
    return helper(value) + LIMIT


def import_email_validator():
    global email_validator
    import email_validator


def validate(text):
    return email_validator.validate(text)


def registry():
    def register(fn) -> Callable:
        return registered.append(fn)

    from collections import deque
    import heapq

    registered = deque()
    return register


class Plugin:
    def render(self, key) -> Mapping:
        Mapping = dict
        return Mapping(key=key)


from helpers import helper
from typing import Mapping

LIMIT = 10
'''


def test_bindings_after_their_readers_agree_with_pyflakes(write):
    """Function bodies read what their module binds later; `global` binds the module's name;
    annotations are read at the def. pyflakes resolves names the same way."""
    from pyflakes import checker, messages

    issues = analyze(write, ORDER_MODULE, "pkg/order.py")["issues"]
    ours = {(i["line"], i["snippet"][len("import "):]) for i in issues if i["type"] == "unused_import"}
    found = checker.Checker(ast.parse(ORDER_MODULE), filename="pkg/order.py")
    theirs = {(m.lineno, m.message_args[0].rsplit(".", 1)[-1])
              for m in found.messages if isinstance(m, messages.UnusedImport)}
    assert ours == {(2, "sys"), (26, "heapq"), (39, "Mapping")}
    if sys.version_info >= (3, 14):
        # From 3.14 the interpreter evaluates annotations only when they are asked for, after
        # the module has run, and pyflakes follows it: the return annotation of Plugin.render
        # reads the Mapping imported at line 39. Our analysis reads annotations at the def on
        # every interpreter (where 3.9 to 3.13 evaluate them), so only that import differs.
        assert theirs == ours - {(39, "Mapping")}
    else:
        assert ours == theirs
    assert [i for i in issues if i["type"] == "unused_variable"] == []

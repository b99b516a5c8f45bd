"""load_fastapi_routes against real FastAPI applications written into a temporary project."""

import importlib
import os
import sys
import textwrap

import pytest

import fastapi  # noqa: F401  (loaded before the tests so that only project modules come and go)
import starlette.middleware.gzip  # noqa: F401

import ostrel_utils

ROUTE_ATTRIBUTES = [
    "__class__", "__dict__", "path", "methods", "name", "summary", "description", "endpoint",
    "tags", "app", "host", "port", "path_regex", "param_convertors", "dependencies", "responses",
    "callbacks", "redirect_slashes", "include_in_schema",
]

SHOP = """
from fastapi import FastAPI
from starlette.middleware.gzip import GZipMiddleware

app = FastAPI(title="Shop", description="Orders", version="2.1")
app.add_middleware(GZipMiddleware, minimum_size=500)

@app.get("/items/{item_id}", tags=["items"])
def read_item(item_id: int):
    return {"id": item_id}

@app.post("/items")
async def create_item():
    return {}
"""


@pytest.fixture
def write_app(tmp_path, monkeypatch):
    """A project directory as the working directory; sys.path and its modules restored after."""
    monkeypatch.chdir(tmp_path)
    saved_path = list(sys.path)

    def write(relative, source):
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(source), encoding="utf-8")
        importlib.invalidate_caches()

    yield write
    sys.path[:] = saved_path
    for name, module in list(sys.modules.items()):
        origin = getattr(module, "__file__", None) or ""
        if origin.startswith(str(tmp_path)) or name in {"main", "app", "app.main", "pkg"}:
            del sys.modules[name]


def test_success_document_holds_the_live_objects(write_app):
    write_app("main.py", SHOP)
    doc = ostrel_utils.load_fastapi_routes("main.py")
    assert list(doc) == [
        "success", "app_path", "routes", "schemas", "app_info", "middleware", "dependencies",
        "exception_handlers",
    ]
    main = sys.modules["main"]
    app = main.app
    assert doc["success"] is True and doc["app_path"] == "main.py"
    assert [info["route_index"] for info in doc["routes"]] == list(range(len(app.routes)))
    for info, route in zip(doc["routes"], app.routes):
        assert info["__class__"] is type(route)
        assert info["__dict__"] is route.__dict__
    read = next(info for info in doc["routes"] if info.get("endpoint") is main.read_item)
    route = app.routes[read["route_index"]]
    assert read["methods"] is route.methods and read["methods"] == {"GET"}
    assert read["path"] == "/items/{item_id}" and read["tags"] is route.tags
    assert any(info.get("endpoint") is main.create_item for info in doc["routes"])
    assert doc["schemas"] == {}  # openapi is a method, never called
    assert doc["app_info"] == {
        "title": "Shop", "description": "Orders", "version": "2.1", "routes_count": len(app.routes)
    }
    gzip = app.user_middleware[0]
    expected = {"name": "GZipMiddleware", "module": "starlette.middleware.gzip"}
    if hasattr(gzip, "options"):
        expected["options"] = gzip.options
    assert doc["middleware"] == [expected]
    assert doc["exception_handlers"]["handlers"] is app.exception_handlers
    assert list(doc["exception_handlers"]) == ["handlers"]


ODD_ROUTES = """
class Plain:
    path = "/plain"
    def __str__(self):
        return "plain str"
    def __repr__(self):
        return "plain repr"

class Unprintable:
    def __init__(self):
        self.methods = {"PUT"}
        self.str_repr = "from __dict__"
    def __str__(self):
        raise RuntimeError("no str")

app.routes.append(Plain())
app.routes.append(Unprintable())
"""


def converted(route):
    """The last three keys of a route's description: each conversion that does not raise."""
    keys = []
    for key, convert in (("str_repr", str), ("repr_repr", repr)):
        try:
            convert(route)
            keys.append(key)
        except Exception:
            pass
    return keys + ["type_name"]


def test_route_info_key_order_and_values(write_app):
    write_app("main.py", SHOP + "\nfrom starlette.applications import Starlette\n"
                              "app.mount('/static', Starlette(), name='static')\n"
                              "vars(app.routes[-1])[7] = 'not a text key'\n" + ODD_ROUTES)
    doc = ostrel_utils.load_fastapi_routes("main.py")
    routes = sys.modules["main"].app.routes
    assert len(doc["routes"]) == len(routes)
    for info, route in zip(doc["routes"], routes):
        attributes = [name for name in ROUTE_ATTRIBUTES if hasattr(route, name)]
        extra = [key for key in vars(route) if isinstance(key, str) and key not in attributes]
        tail = [key for key in converted(route) if key not in extra]
        assert list(info) == ["route_index", *attributes, *extra, *tail]
        assert info["type_name"] == type(route).__name__
        for key in extra:
            if key != "str_repr":
                assert info[key] is vars(route)[key]
    mount, plain, unprintable = doc["routes"][-3:]
    assert mount["type_name"] == "Mount" and mount["path"] == "/static"
    assert "methods" not in mount and 7 not in mount
    assert plain["str_repr"] == "plain str" and plain["repr_repr"] == "plain repr"
    assert "methods" not in plain and plain["path"] == "/plain"
    # str() raised: the entry copied from __dict__ stays, in its place.
    assert unprintable["str_repr"] == "from __dict__" and unprintable["methods"] == {"PUT"}
    assert unprintable["repr_repr"] == repr(routes[-1])


SECTIONS = """
from types import SimpleNamespace
from fastapi import Depends, FastAPI

def verify():
    pass

class Audit:
    pass

app = FastAPI()
app.openapi = OPENAPI
app.user_middleware = [SimpleNamespace(cls=Audit, options={"level": 2}), SimpleNamespace(),
                       SimpleNamespace(options=None)]
app.dependencies = [Depends(verify), SimpleNamespace()]
"""


@pytest.mark.parametrize(
    "openapi, schemas",
    [
        ('{"components": {"schemas": {"Item": {"type": "object"}}}}',
         {"models": {"Item": {"type": "object"}}}),
        ('{"components": {"schemas": None}}', {"models": None}),
        ('{"components": {}}', {}),
        ('{"components": None}', {}),
        ('{"components": ["schemas"]}', {}),
        ("{}", {}),
        ("['not', 'a', 'dict']", {}),
    ],
)
def test_schemas_middleware_and_dependencies(write_app, openapi, schemas):
    write_app("main.py", SECTIONS.replace("OPENAPI", openapi))
    doc = ostrel_utils.load_fastapi_routes("main.py")
    assert doc["schemas"] == schemas
    if "models" in schemas:
        assert doc["schemas"]["models"] is sys.modules["main"].app.openapi["components"]["schemas"]
    assert doc["middleware"] == [
        {"name": "Audit", "module": "main", "options": {"level": 2}}, {}, {"options": None}
    ]
    assert list(doc["middleware"][0]) == ["name", "module", "options"]
    assert doc["dependencies"] == [{"name": "verify", "module": "main"}, {}]


IMPORT = "from fastapi import FastAPI\n"

LOCATE = {
    "default attribute app": ({"main.py": IMPORT + "app = FastAPI(title='A')\n"}, "main.py", "A"),
    "first app-like value of the namespace": (
        {"main.py": "import fastapi\napi = 'no app'\nfirst = fastapi.FastAPI(title='First')\n"
                    "second = fastapi.FastAPI(title='Second')\n"},
        "main.py:api", "First"),
    "package path with slashes": (
        {"app/main.py": IMPORT + "api = FastAPI(title='Nested')\n"},
        "app/main.py:api:ignored", "Nested"),
    "package directory": (
        {"pkg/__init__.py": IMPORT + "app = FastAPI(title='Pkg')\n"}, "pkg", "Pkg"),
    "leading ./ names the same module": (
        {"main.py": IMPORT + "app = FastAPI(title='Dot')\n"}, "./main.py", "Dot"),
}


@pytest.mark.parametrize("files, app_path, title", LOCATE.values(), ids=LOCATE.keys())
def test_locating_the_application(write_app, files, app_path, title):
    for relative, source in files.items():
        write_app(relative, source)
    doc = ostrel_utils.load_fastapi_routes(app_path)
    assert doc["success"] is True and doc["app_path"] == app_path
    assert doc["app_info"]["title"] == title


def test_an_app_like_class_ahead_of_the_instance_is_returned(write_app):
    write_app("main.py", "from fastapi import FastAPI\napi = 3\nlater = FastAPI(title='Later')\n")
    doc = ostrel_utils.load_fastapi_routes("main.py:api")
    # The class FastAPI comes first in the namespace: its "routes" is a property, not a list.
    assert doc["success"] is True
    assert doc["routes"] == [] and doc["app_info"] == {} and doc["exception_handlers"] == {}


# (files, app path, the cause: what the import of the application's module raised, if it ran)
FAILURES = {
    "main:app names the path main, which does not exist": ({"main.py": SHOP}, "main:app", None),
    "missing file": ({}, "missing.py", None),
    "syntax error on import": ({"broken.py": "def oops(:\n"}, "broken.py",
                               "SyntaxError: invalid syntax (broken.py, line 1)"),
    "exception on import": ({"boom.py": "raise RuntimeError('at import')\n"}, "boom.py",
                            "RuntimeError: at import"),
    "import of a missing package": ({"needs.py": "import no_such_package_here\n"}, "needs.py",
                                    "ModuleNotFoundError: No module named 'no_such_package_here'"),
    "nothing app-like": ({"plain.py": "app = 3\nclass Half:\n    routes = []\n    openapi = {}\n"},
                         "plain.py", None),
}


@pytest.mark.parametrize("files, app_path, cause", FAILURES.values(), ids=FAILURES.keys())
def test_failure_document(write_app, files, app_path, cause):
    for relative, source in files.items():
        write_app(relative, source)
    doc = ostrel_utils.load_fastapi_routes(app_path)
    expected = {"success": False, "error": "Could not load FastAPI app from: " + app_path}
    if cause:
        expected["cause"] = cause
    assert doc == expected
    assert list(doc) == list(expected)
    assert sys.exc_info() == (None, None, None)


def test_missing_path_is_not_imported(write_app, tmp_path):
    write_app("main.py", "open('imported.marker', 'w').close()\n" + SHOP)
    assert ostrel_utils.load_fastapi_routes("main:app")["success"] is False
    assert "main" not in sys.modules and not (tmp_path / "imported.marker").exists()
    assert ostrel_utils.load_fastapi_routes("main.py")["success"] is True
    assert (tmp_path / "imported.marker").exists()


def test_sys_path_gains_the_working_directory_once(write_app):
    write_app("main.py", SHOP)
    cwd = os.getcwd()
    while cwd in sys.path:
        sys.path.remove(cwd)
    ostrel_utils.load_fastapi_routes("main.py")
    assert sys.path[-1] == cwd
    ostrel_utils.load_fastapi_routes("main.py")
    ostrel_utils.load_fastapi_routes("missing.py")
    assert sys.path.count(cwd) == 1


def test_sys_path_already_holding_the_directory_is_unchanged(write_app):
    write_app("main.py", SHOP)
    sys.path.insert(0, os.getcwd())
    before = list(sys.path)
    assert ostrel_utils.load_fastapi_routes("main.py")["success"] is True
    assert sys.path == before


def test_non_attribute_errors_while_testing_reach_the_caller(write_app):
    write_app("main.py", "class Weird:\n    def __getattr__(self, name):\n"
                       "        raise ValueError('weird ' + name)\napp = Weird()\n")
    with pytest.raises(ValueError, match="^weird routes$"):
        ostrel_utils.load_fastapi_routes("main.py")


def test_sys_path_that_is_not_a_list_is_a_type_error(write_app):
    write_app("main.py", SHOP)
    saved = sys.path
    sys.path = tuple(saved)
    try:
        with pytest.raises(TypeError):
            ostrel_utils.load_fastapi_routes("main.py")
    finally:
        sys.path = saved


def test_argument_must_be_text():
    with pytest.raises(TypeError, match="^argument 'app_path': "):
        ostrel_utils.load_fastapi_routes(5)
    with pytest.raises(TypeError):
        ostrel_utils.load_fastapi_routes()

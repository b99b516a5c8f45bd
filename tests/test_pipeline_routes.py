"""The routes of a FastAPI application in the job payload: a real application written by the
test, the conversion of live Python objects to JSON, and when no routes are sent."""

import importlib
import json
import sys
import textwrap

import pytest

import ostrel_utils as ou
# The fixtures backend, project and no_proxy_settings (autouse) come from here too.
from pipeline_support import (  # noqa: F401
    PAYLOAD_MEMBERS,
    config,
    ordered,
    project,
    ready_context,
    the_payload,
)
from backend import serve_job


# ---- routes ----------------------------------------------------------------------------------

APP = """
from fastapi import FastAPI, HTTPException, Depends

def get_db():
    return None

app = FastAPI(title="Shop API", version="1.2", dependencies=[Depends(get_db)])

@app.get("/items/{item_id}", tags=["items"])
def read_item(item_id: int):
    return {"id": item_id}

@app.api_route("/items", methods=["PUT", "POST", "DELETE"])
async def change_items():
    return {}

@app.exception_handler(HTTPException)
async def on_http_error(request, exc):
    return None
"""


@pytest.fixture
def app_project(project, write):
    saved = list(sys.path)
    write("api/main.py", textwrap.dedent(APP))
    importlib.invalidate_caches()
    yield project
    sys.path[:] = saved
    for name in [n for n in sys.modules if n == "api" or n.startswith("api.")]:
        del sys.modules[name]


def test_fastapi_routes_of_a_real_application_reach_the_payload(backend, app_project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, framework="fastapi", fastapi_app_path="api/main.py",
                            additional_context=ready_context()))
    text = the_payload(backend)
    assert [k for k, _ in ordered(text)] == [m for m in PAYLOAD_MEMBERS if m != "file_skeleton"]
    routes = json.loads(text)["fastapi_routes"]
    assert routes["success"] is True
    assert routes["app_path"] == "api/main.py"
    assert routes["app_info"] == {"title": "Shop API", "description": "", "version": "1.2",
                                  "routes_count": len(routes["routes"])}
    by_path = {r["path"]: r for r in routes["routes"] if r.get("type_name") == "APIRoute"}
    item = by_path["/items/{item_id}"]
    assert item["methods"] == ["GET"]
    assert item["endpoint"] == "api.main.read_item"
    assert item["__class__"] == "fastapi.routing.APIRoute"
    assert item["tags"] == ["items"]
    assert item["path_regex"] == "^/items/(?P<item_id>[^/]+)$"
    assert item["name"] == "read_item"
    assert item["route_index"] == routes["routes"].index(item)
    assert isinstance(item["__dict__"], dict) and item["__dict__"]["path"] == "/items/{item_id}"
    assert by_path["/items"]["methods"] == ["DELETE", "POST", "PUT"]
    assert by_path["/items"]["endpoint"] == "api.main.change_items"
    handlers = routes["exception_handlers"]["handlers"]
    # Exception classes as keys by qualified name, handlers likewise.
    assert handlers["fastapi.exceptions.HTTPException"] == "api.main.on_http_error"
    assert handlers["starlette.exceptions.HTTPException"] == (
        "fastapi.exception_handlers.http_exception_handler"
    )


def test_route_conversion_rules_on_plain_python_values(backend, project, write):
    # An application-like object whose routes hold every kind of value the converter knows.
    write("odd_app.py", textwrap.dedent("""
        import re

        class Route:
            def __init__(self):
                self.path = "/odd"
                self.methods = {"POST", "GET", "PATCH"}
                self.endpoint = Route.handle
                self.path_regex = re.compile("^/odd$")
                self.tags = ("a", "b")
                self.responses = {404: {"description": "missing"}, None: 1, 2.5: True}
                self.callbacks = [b"\\xffraw", 2 ** 70, -3, float("inf")]
                loop = []
                loop.append(loop)
                self.dependencies = loop

            def handle(self):
                pass

            def __str__(self):
                return "Route /odd"

        class App:
            routes = [Route()]
            def openapi(self):
                return {}
            def add_route(self):
                pass

        app = App()
    """))
    importlib.invalidate_caches()
    serve_job(backend, "ok")
    try:
        ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                         config(backend, framework="fastapi", fastapi_app_path="odd_app.py",
                                additional_context=ready_context()))
    finally:
        sys.modules.pop("odd_app", None)
    (route,) = json.loads(the_payload(backend))["fastapi_routes"]["routes"]
    assert route["methods"] == ["GET", "PATCH", "POST"]
    assert route["endpoint"] == "odd_app.Route.handle"
    assert route["path_regex"] == "^/odd$"
    assert route["tags"] == ["a", "b"]
    assert route["responses"] == {"404": {"description": "missing"}, "null": 1, "2.5": True}
    assert route["callbacks"] == ["\ufffdraw", "1180591620717411303424", -3, None]
    assert route["dependencies"] == ["[[...]]"]
    assert route["__class__"] == "odd_app.Route"
    assert route["str_repr"] == "Route /odd" and route["type_name"] == "Route"


@pytest.mark.parametrize(
    "members",
    [
        {"framework": None, "fastapi_app_path": "api/main.py"},  # absent framework: no loading
        {"framework": "FastAPI", "fastapi_app_path": "api/main.py"},
        {"framework": "fastapi", "fastapi_app_path": ""},
        {"framework": "fastapi"},
        {"framework": "fastapi", "fastapi_app_path": "nowhere/main.py"},  # success false: dropped
        {"framework": "fastapi", "fastapi_app_path": "shop/cart.py"},  # no application in it
    ],
)
def test_no_routes_member_unless_an_application_loads(backend, app_project, members):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context(), **members))
    payload = json.loads(the_payload(backend))
    assert "fastapi_routes" not in payload
    assert payload["config"]["framework"] == (members["framework"] or "generic")


def test_an_exception_of_the_route_loader_is_raised_unchanged(backend, project, write):
    write("weird.py", textwrap.dedent("""
        class Weird:
            @property
            def routes(self):
                raise LookupError("routes exploded")

        app = Weird()
    """))
    importlib.invalidate_caches()
    serve_job(backend, "ok")
    try:
        with pytest.raises(LookupError, match="routes exploded"):
            ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                             config(backend, framework="fastapi", fastapi_app_path="weird.py",
                                    additional_context=ready_context()))
    finally:
        sys.modules.pop("weird", None)
    assert backend.requests == []

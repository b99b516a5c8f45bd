"""The module boundary: registration, signatures, argument extraction, exception mapping."""

import inspect
import threading

import pytest

import ostrel_utils as o

SIGNATURES = [
    ("generate_test", "(file_path, method_name, class_name, test_type, config_json, callback=None)"),
    ("run_audit", "(file_path, method_name, class_name, test_type, config_json, callback=None)"),
    ("submit_job", "(base_url, api_key, payload_json)"),
    ("poll_job", "(base_url, api_key, job_id, callback=None)"),
    ("stream_job", "(base_url, api_key, job_id, callback=None)"),
    ("ping", "(base_url, api_key=None)"),
    ("get_user_stats", "(base_url, api_key)"),
    ("load_fastapi_routes", "(app_path)"),
    ("get_test_examples", "(config_json, project_root, file_path, method_name, class_name=None)"),
    ("get_context", "(file_path, method_name, class_name=None)"),
    ("get_file_outline", "(file_path)"),
    ("get_symbolic_trace", "(file_path, method_name, class_name=None)"),
    ("get_call_sites", "(file_path, method_name, class_name=None)"),
    ("get_impact_audit", "(file_path, method_name, class_name=None)"),
    ("analyze_clones", "(project_root, file_path, level='all')"),
    ("analyze_dead_code", "(file_path)"),
    ("list_deadcode_files", "(project_root)"),
    ("rg_search", "(root, pattern, file_pattern)"),
    ("rg_search_files", "(root, pattern, file_pattern)"),
    ("find_method_source", "(source_code, method_name, class_name=None)"),
]


def test_module_attributes_and_registration_order():
    assert o.__version__ == "0.4.8"
    assert len(o.__doc__.splitlines()) == 2
    functions = [name for name, value in vars(o).items() if callable(value)]
    assert functions == [name for name, _ in SIGNATURES]


@pytest.mark.parametrize("name,signature", SIGNATURES)
def test_text_signatures(name, signature):
    fn = getattr(o, name)
    assert str(inspect.signature(fn)) == signature
    params = inspect.signature(fn).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)
    assert fn.__doc__.strip()


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: o.get_file_outline(5), "argument 'file_path': "),
        (lambda: o.get_file_outline(file_path=b"x.py"), "argument 'file_path': "),
        (lambda: o.find_method_source("x = 1", 3), "argument 'method_name': "),
        (lambda: o.find_method_source("x = 1", "f", 3.5), "argument 'class_name': "),
        (lambda: o.find_method_source("\ud800", "f"), "argument 'source_code': "),
        (lambda: o.poll_job("http://127.0.0.1:9", "k", "7"), "argument 'job_id': "),
    ],
)
def test_conversion_failures_name_the_argument(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "call",
    [
        lambda: o.get_file_outline(),
        lambda: o.get_file_outline("a", "b"),
        lambda: o.get_file_outline(path="a"),
        lambda: o.find_method_source("x", "f", source_code="y"),
    ],
)
def test_argument_matching_errors(call):
    with pytest.raises(TypeError):
        call()


TARGET_ENTRIES = ["get_context", "get_call_sites", "get_symbolic_trace", "get_impact_audit"]


@pytest.mark.parametrize("name", TARGET_ENTRIES)
@pytest.mark.parametrize("arguments,message", [
    ((5, "f"), "argument 'file_path': "),
    (("m.py", 5), "argument 'method_name': "),
    (("m.py", "f", 3.5), "argument 'class_name': "),
    (("m.py", "f", None, "x"), "() takes at most 3 arguments (4 given)"),
    (("m.py",), "() missing required argument 'method_name' (pos 2)"),
])
def test_target_entries_read_their_arguments_alike(name, arguments, message):
    with pytest.raises(TypeError) as info:
        getattr(o, name)(*arguments)
    expected = name + message if message.startswith("(") else message
    assert str(info.value).startswith(expected)


@pytest.mark.parametrize("name", ["poll_job", "stream_job"])
@pytest.mark.parametrize("arguments,message", [
    ((5, "k", 7), "argument 'base_url': "),
    (("http://127.0.0.1:9", None, 7), "argument 'api_key': "),
    (("http://127.0.0.1:9", "k", 7, None, 1), "() takes at most 4 arguments (5 given)"),
])
def test_job_followers_read_their_arguments_alike(name, arguments, message):
    with pytest.raises(TypeError) as info:
        getattr(o, name)(*arguments)
    expected = name + message if message.startswith("(") else message
    assert str(info.value).startswith(expected)


@pytest.mark.parametrize("job_id", [2**63, -(2**63) - 1, 2**70])
def test_job_id_outside_64_bits_overflows_before_any_request(job_id):
    # The port is closed: a request would fail differently.
    with pytest.raises(OverflowError):
        o.poll_job("http://127.0.0.1:9", "k", job_id)
    with pytest.raises(OverflowError):
        o.stream_job("http://127.0.0.1:9", "k", job_id)


def test_str_subclasses_are_accepted(tmp_path):
    class Path(str):
        pass

    target = tmp_path / "m.py"
    target.write_text("def f():\n    pass\n")
    assert '"name":"f"' in o.get_file_outline(Path(str(target)))


def test_keyword_arguments(tmp_path):
    src = "class A:\n    def f(self):\n        return 1\n"
    assert o.find_method_source(class_name="A", method_name="f", source_code=src) == (
        "    def f(self):\n        return 1",
        2,
    )


def test_outline_runs_in_threads_while_others_hold_the_lock(tmp_path):
    target = tmp_path / "m.py"
    target.write_text("".join(f"def f{i}(x):\n    return x + {i}\n" for i in range(200)))
    expected = o.get_file_outline(str(target))
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(o.get_file_outline(str(target)))
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == [expected] * 20

"""get_test_examples: which existing test files are chosen, in which order, and what is skipped."""

import json
import os

import pytest

import ostrel_utils

BASE = 1_700_000_000
LIMIT = 512_000


@pytest.fixture
def tree(tmp_path):
    """put(relative, text_or_bytes, age=seconds after BASE) writes a file with that mtime."""

    def put(relative, content, age=0, root=None):
        path = (root or tmp_path) / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        stamp = (BASE + age) * 1_000_000_000
        os.utime(path, ns=(stamp, stamp))
        return path

    return put


def paths(root, method, file_path="app/orders.py", class_name=None, config="{}"):
    found = ostrel_utils.get_test_examples(config, str(root), file_path, method, class_name)
    return [example["path"] for example in found]


def test_method_match_returns_full_example_dicts(tmp_path, tree):
    tree("tests/test_orders.py", "def test_create_order():\n    create_order()\n", 1)
    tree("tests/test_misc.py", "def test_misc():\n    pass\n", 2)
    found = ostrel_utils.get_test_examples("{}", str(tmp_path), "shop/orders.py", "create_order")
    assert found == [
        {
            "name": "test_orders.py",
            "path": "tests/test_orders.py",
            "content": "def test_create_order():\n    create_order()\n",
        }
    ]
    assert list(found[0]) == ["name", "path", "content"]


MENTION = "def test_it():\n    create_order()\n"
OTHER = "def test_it():\n    pass\n"
CLASS = "def test_it():\n    OrderService()\n"

SCENARIOS = {
    "two newest by method, at any depth": (
        {
            "tests/test_a.py": (MENTION, 1),
            "tests/deep/er/test_b.py": (MENTION, 5),
            "tests/test_c.py": (MENTION, 3),
            "tests/test_newest_other.py": (OTHER, 9),
        },
        {},
        ["tests/deep/er/test_b.py", "tests/test_c.py"],
    ),
    "nanoseconds break a tie of seconds": (
        {
            "tests/test_a.py": (MENTION, 1),
            "tests/test_b.py": (MENTION, 1),
            "tests/test_c.py": (MENTION, 0),
        },
        {"touch_ns": {"tests/test_b.py": 5}},
        ["tests/test_b.py", "tests/test_a.py"],
    ),
    "class file <class>_test.py first even when older": (
        {
            "tests/orderservice_test.py": (CLASS, 1),
            "tests/test_service.py": (CLASS, 5),
            "tests/test_newest.py": (CLASS, 7),
            "tests/test_unrelated.py": (OTHER, 9),
        },
        {"class_name": "OrderService"},
        ["tests/orderservice_test.py", "tests/test_newest.py"],
    ),
    "class file first: the class name lower-cased beyond ASCII": (
        {
            "tests/\u00e4rger_test.py": ("\u00c4rger()\n", 1),
            "tests/\u00c4rger_test.py": ("\u00c4rger()\n", 3),
            "tests/test_newest.py": ("\u00c4rger()\n", 7),
        },
        {"class_name": "\u00c4rger"},
        ["tests/\u00e4rger_test.py", "tests/test_newest.py"],
    ),
    "by location: directories of the target, then its stem": (
        {
            "tests/shop/test_a.py": (OTHER, 1),
            "tests/orders/test_b.py": (OTHER, 3),
            "tests/orders/test_blank.py": ("\n   \n\t\n", 8),
            "tests/other/test_c.py": (OTHER, 9),
            "tests/test_top.py": (OTHER, 10),
        },
        {"file_path": "shop/orders.py"},
        ["tests/orders/test_b.py", "tests/shop/test_a.py"],
    ),
    "by location: at most two, newest first": (
        {
            "tests/service/test_a.py": (OTHER, 1),
            "tests/service/nested/test_b.py": (OTHER, 6),
            "tests/orders/test_c.py": (OTHER, 4),
        },
        {"file_path": "orders/service.py"},
        ["tests/service/nested/test_b.py", "tests/orders/test_c.py"],
    ),
    "by subdirectory: two newest of each, six in all": (
        {
            **{f"tests/{d}/test_{i}.py": (OTHER, age) for d, ages in
               {"a": (1, 20, 30), "b": (2, 25, 26), "c": (40, 3, 4)}.items()
               for i, age in enumerate(ages)},
            "tests/test_top_level.py": (OTHER, 99),
        },
        {},
        ["tests/c/test_0.py", "tests/a/test_2.py", "tests/b/test_2.py", "tests/b/test_1.py",
         "tests/a/test_1.py", "tests/c/test_2.py"],
    ),
    "most recent three, python files only": (
        {
            "tests/test_a.py": (OTHER, 1),
            "tests/test_b.py": (OTHER, 4),
            "tests/test_c.py": (OTHER, 3),
            "tests/test_d.py": (OTHER, 2),
            "tests/test_e.txt": (MENTION, 9),
            "tests/.py": (MENTION, 9),
            "tests/conftest.PY": (MENTION, 9),
        },
        {},
        ["tests/test_b.py", "tests/test_c.py", "tests/test_d.py"],
    ),
    "size limit, blank and non-UTF-8 files are skipped": (
        {
            "tests/test_big.py": ("create_order\n" + "#" * 600_000, 9),
            "tests/test_exact.py": ("create_order\n" + "#" * (LIMIT - 13), 8),
            "tests/test_blank.py": (" \n\n\t  \n", 7),
            "tests/test_latin1.py": (b"create_order # caf\xe9\n", 6),
            "tests/test_fits.py": ("create_order\n" + "#" * (LIMIT - 14), 2),
            "tests/test_small.py": ("create_order\n", 1),
        },
        {},
        ["tests/test_fits.py", "tests/test_small.py"],
    ),
    "test/ when there is no tests/": (
        {"test/test_a.py": (MENTION, 1), "spec/test_b.py": (MENTION, 2)},
        {},
        ["test/test_a.py"],
    ),
    "spec/ when there is neither tests/ nor test/": (
        {"spec/test_b.py": (MENTION, 2), "other/test_c.py": (MENTION, 3)},
        {},
        ["spec/test_b.py"],
    ),
    "configured examples when nothing else is found": (
        {
            "tests/README.md": ("docs", 1),
            "examples/ex_test.py": (OTHER, 1),
            "examples/big.py": ("#" * (LIMIT + 1), 1),
            "examples/blank.py": ("\n\n", 1),
        },
        {"config": {"test_examples": [
            {"name": "no path"},
            {"name": "Example", "path": "examples/ex_test.py", "extra": True},
            {"name": 5, "path": "examples/ex_test.py"},
            {"name": "Big", "path": "examples/big.py"},
            {"name": "Blank", "path": "examples/blank.py"},
            {"name": "Gone", "path": "examples/missing.py"},
            {"name": "Dir", "path": "examples"},
            "not an object",
            ["Listed", "examples/ex_test.py"],
        ]}},
        ["examples/ex_test.py"],
    ),
    "a configured test directory that does not exist": (
        {"tests/test_a.py": (MENTION, 1)},
        {"config": {"test_directory": "/nonexistent/ostrel-tests"}},
        [],
    ),
}


@pytest.mark.parametrize("files, options, expected", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_choice_and_order(tmp_path, tree, files, options, expected):
    for relative, (content, age) in files.items():
        tree(relative, content, age)
    for relative, extra_ns in options.get("touch_ns", {}).items():
        stamp = (BASE + files[relative][1]) * 1_000_000_000 + extra_ns
        os.utime(tmp_path / relative, ns=(stamp, stamp))
    assert paths(
        tmp_path,
        "create_order",
        file_path=options.get("file_path", "app/orders.py"),
        class_name=options.get("class_name"),
        config=json.dumps(options.get("config", {})),
    ) == expected


def test_configured_example_keeps_its_configured_name(tmp_path, tree):
    tree("tests/notes.txt", "", 1)
    tree("examples/ex_test.py", OTHER, 1)
    config = json.dumps({"test_examples": [{"name": "Chosen", "path": "examples/ex_test.py"}]})
    found = ostrel_utils.get_test_examples(config, str(tmp_path), "a.py", "m")
    assert found == [{"name": "Chosen", "path": "examples/ex_test.py", "content": OTHER}]


def test_configured_directory_outside_the_root_gives_paths_as_found(tmp_path, tree):
    outside = tmp_path / "elsewhere"
    tree("suite/test_x.py", MENTION, 1, root=outside)
    tree("project/tests/test_y.py", MENTION, 5)
    config = json.dumps({"test_directory": str(outside / "suite")})
    assert paths(tmp_path / "project", "create_order", config=config) == [
        str(outside / "suite" / "test_x.py")
    ]


def test_relative_root_and_relative_test_directory(tmp_path, tree, monkeypatch):
    tree("tests/test_a.py", MENTION, 1)
    tree("custom/test_b.py", MENTION, 1)
    monkeypatch.chdir(tmp_path)
    assert paths(".", "create_order") == ["tests/test_a.py"]
    assert paths(".", "create_order", config='{"test_directory": "custom"}') == ["custom/test_b.py"]


@pytest.mark.parametrize("config", ["not json {", "", '{"test_directory": 5}', "[1, 2]"])
def test_unusable_config_behaves_as_an_empty_object(tmp_path, tree, config):
    tree("tests/test_a.py", MENTION, 1)
    assert paths(tmp_path, "create_order", config=config) == ["tests/test_a.py"]


def test_symbolic_links_are_not_followed(tmp_path, tree):
    target = tree("outside/test_linked.py", MENTION, 9)
    tree("outside/dir/test_in_dir.py", MENTION, 9)
    tree("tests/test_plain.py", MENTION, 1)
    (tmp_path / "tests" / "test_link.py").symlink_to(target)
    (tmp_path / "tests" / "linked_dir").symlink_to(tmp_path / "outside" / "dir")
    # By method, and by subdirectory then most recent: the newer linked files never appear.
    assert paths(tmp_path, "create_order") == ["tests/test_plain.py"]
    assert paths(tmp_path, "nothing_mentions_this") == ["tests/test_plain.py"]


def test_no_test_directory_is_a_value_error(tmp_path, tree):
    tree("src/app.py", "x = 1\n", 1)
    with pytest.raises(ValueError, match="^No test directory found$"):
        ostrel_utils.get_test_examples("{}", str(tmp_path), "src/app.py", "m")


def test_argument_types(tmp_path):
    with pytest.raises(TypeError, match="^argument 'project_root': "):
        ostrel_utils.get_test_examples("{}", 5, "a.py", "m")
    with pytest.raises(TypeError):
        ostrel_utils.get_test_examples("{}", str(tmp_path), "a.py")

"""analyze_clones: the three passes, their merge, the failures, and agreement with a direct
(quadratic) reading of the matching rules on generated files."""

import ast
import inspect
import json
import random

import ast2json
import pytest

import ostrel_utils

# ---- a direct reading of the rules, used as the oracle --------------------------------------

TRIVIAL_WHOLE = {"pass", "continue", "break", "return", "...", "else:", "try:", "finally:"}
STRUCTURAL = {
    "If": 30, "For": 30, "While": 30, "FunctionDef": 50, "ClassDef": 50, "Call": 15,
    "Return": 20, "Assign": 10, "AugAssign": 10, "Raise": 15, "Try": 30, "ExceptHandler": 30,
    "With": 30, "AsyncFunctionDef": 50, "AsyncWith": 30, "AsyncFor": 30,
}
FUZZY = dict(STRUCTURAL, ListComp=25, DictComp=25, SetComp=25, GeneratorExp=25, Lambda=20)


def is_trivial(line):
    return line in TRIVIAL_WHOLE or line.startswith(("#", "def ", "class ", "@"))


def start_pairs(keys):
    """Pairs of window starts a < b with equal keys. Findings of one pass with equal lines (two
    shifted pairs whose first units share a line) are told apart by the order in which they are
    built, so pairs are built in the order of a, then b (the hash map's order would otherwise
    decide which one the de-duplication keeps)."""
    by_key = {}
    for start, key in enumerate(keys):
        if key is not None:
            by_key.setdefault(key, []).append(start)
    pairs = [(a, b) for starts in by_key.values() for i, a in enumerate(starts) for b in starts[i + 1 :]]
    return sorted(pairs)


def oracle_token(text):
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    lines = [line.strip() for line in lines]
    n = len(lines)
    out = []
    if n < 6:
        return out
    keys = []
    for s in range(n - 5):
        window = lines[s : s + 6]
        good = sum(1 for line in window if len(line.encode()) >= 3 and not is_trivial(line))
        keys.append("\n".join(window) if good >= 2 else None)
    for a, b in start_pairs(keys):
        length = 6
        while a + length < n and b + length < n and lines[a + length] == lines[b + length]:
            length += 1
        score = 0
        for line in lines[a : a + length]:
            if line:
                score += 5 if is_trivial(line) else len(line.encode()) // 2 + 10
        if score >= 50:
            out.append(["token", a + 1, a + length, b + 1, b + length, length, 0, score])
    return out


def oracle_units(text, kinds):
    tree = json.loads(json.dumps(ast2json.ast2json(ast.parse(text))))
    units = []

    def visit(value):
        if isinstance(value, list):
            for element in value:
                visit(element)
        elif isinstance(value, dict):
            line = value.get("lineno")
            if isinstance(line, int) and line >= 0 and value.get("_type") in kinds:
                end = value.get("end_lineno")
                units.append((value["_type"], line, end if isinstance(end, int) and end >= 0 else line))
            for key in sorted(value):
                visit(value[key])

    visit(tree)
    units.sort(key=lambda u: u[1])
    return units


def oracle_units_pass(units, algo, width, wildcard, weights):
    n = len(units)
    out = []
    if n < width:
        return out
    keys = [
        tuple("*" if i == wildcard else units[s + i][0] for i in range(width))
        for s in range(n - width + 1)
    ]
    for a, b in start_pairs(keys):
        count, mismatches = width, 0
        while a + count < n and b + count < n:
            if algo == "structural":
                if units[a + count][0] != units[b + count][0]:
                    break
            else:
                if mismatches >= 2:
                    break
                mismatches += units[a + count][0] != units[b + count][0]
            count += 1
        end1, end2 = units[a + count - 1][2], units[b + count - 1][2]
        if not (end1 < units[b][1] or end2 < units[a][1]):
            continue
        score = sum(weights[u[0]] for u in units[a : a + count])
        if score >= 50:
            start1 = units[a][1]
            line_count = 1 if end1 < start1 else end1 - start1 + 1
            out.append([algo, start1, end1, units[b][1], end2, line_count, count, score])
    return out


def lies_inside(inner, outer):
    """Both occurrences of `inner` within those of `outer`, at the same distance start2 - start1."""
    _, s1, e1, s2, e2 = inner[:5]
    _, t1, f1, t2, f2 = outer[:5]
    return s2 - s1 == t2 - t1 and t1 <= s1 and e1 <= f1 and t2 <= s2 and e2 <= f2


def maximal_runs(found):
    """The findings of one pass without those lying inside another finding of the pass; of two
    equal ones the first built stays."""
    by_distance = {}
    for i, f in enumerate(found):
        by_distance.setdefault(f[3] - f[1], []).append(i)
    kept = []
    for i, f in enumerate(found):
        others = (found[j] for j in by_distance[f[3] - f[1]] if j != i and (j < i or found[j][1:5] != f[1:5]))
        if not any(lies_inside(f, g) for g in others):
            kept.append(f)
    return kept


def oracle(text, level):
    found = []
    if level in ("1", "all"):
        found += maximal_runs(oracle_token(text))
    if level in ("2", "all"):
        found += maximal_runs(
            oracle_units_pass(oracle_units(text, STRUCTURAL), "structural", 10, None, STRUCTURAL))
    if level in ("3", "all"):
        found += maximal_runs(oracle_units_pass(oracle_units(text, FUZZY), "fuzzy", 5, 2, FUZZY))
    found.sort(key=lambda f: f[1:5])
    merged = [f for i, f in enumerate(found) if i == 0 or f[1:5] != found[i - 1][1:5]]
    names = ["algo", "start1", "end1", "start2", "end2", "line_count", "node_count", "complexity_score"]
    return [dict(zip(names, f)) for f in merged]


# ---- helpers ---------------------------------------------------------------------------------


def clones(write, text, level="all", name="mod.py"):
    path = write(name, text)
    return json.loads(ostrel_utils.analyze_clones(str(path.parent), str(path), level))


def spans(found, algo=None):
    return [
        (f["start1"], f["end1"], f["start2"], f["end2"], f["line_count"], f["node_count"])
        for f in found
        if algo is None or f["algo"] == algo
    ]


# Lines without any unit kind (no call, no assignment), so only the token pass sees them.
BLOCK = [f"assert value_{i} > lower_limit - {i}, message" for i in range(8)]
LONG = [f"assert value_{i} > lower_limit - {i}, message" for i in range(15)]


# ---- token pass ------------------------------------------------------------------------------


def test_small_file_yields_empty_text(write):
    path = write("small.py", "a = 1\nb = 2\n")
    assert ostrel_utils.analyze_clones(str(path.parent), str(path)) == "[]"


def separated(*blocks):
    """The blocks one after the other, each followed by a line of its own."""
    lines = []
    for n, block in enumerate(blocks):
        lines += block + [f"separator_{n} = unique_value_{n}"]
    return "\n".join(lines) + "\n"


# One finding per maximal run: every shifted window pair of a copied block lies inside the pair
# of its first lines at the same distance (second start minus first), so only that one is
# reported, with the score of the whole run.
@pytest.mark.parametrize(
    "text, expected",
    [
        # exact: lines 9 to 16 repeat lines 1 to 8
        pytest.param("\n".join(BLOCK + BLOCK) + "\n", [(1, 8, 9, 16, 8, 0)], id="exact"),
        # shifted: the copy stands three lines further down, its last line dropped
        pytest.param(separated(BLOCK, ["a = 1", "b = 2"], BLOCK[:7]), [(1, 7, 13, 19, 7, 0)], id="shifted"),
        # a copy that starts inside the original block
        pytest.param(separated(BLOCK, BLOCK[2:]), [(3, 8, 10, 15, 6, 0)], id="starts-inside"),
        # a changed line splits the copy into two runs at the same distance, neither inside the other
        pytest.param(
            separated(LONG, LONG[:7] + ["changed = line"] + LONG[8:]),
            [(1, 7, 17, 23, 7, 0), (9, 15, 25, 31, 7, 0)],
            id="interrupted",
        ),
        # overlapping: a period of 7 lines three times; the occurrences at distance 7 overlap
        pytest.param("\n".join(BLOCK[:7] * 3) + "\n", [(1, 7, 15, 21, 7, 0), (1, 14, 8, 21, 14, 0)], id="overlapping"),
        # three copies: each pair of copies once
        pytest.param(
            separated(BLOCK, BLOCK, BLOCK),
            [(1, 8, 10, 17, 8, 0), (1, 8, 19, 26, 8, 0), (10, 17, 19, 26, 8, 0)],
            id="three-copies",
        ),
    ],
)
def test_copied_blocks_give_one_finding_per_run(write, text, expected):
    found = clones(write, text, level="1")
    assert spans(found) == expected
    line_score = len(BLOCK[0]) // 2 + 10
    assert all(f["complexity_score"] >= f["line_count"] * line_score - 5 for f in found)
    assert found == oracle(text, "1")


def test_sixteen_line_repeat_scores_the_whole_run(write):
    text = "\n".join(BLOCK + BLOCK) + "\n"
    found = clones(write, text)
    assert {f["algo"] for f in found} == {"token"}  # no units at all
    line_score = len(BLOCK[0]) // 2 + 10
    assert [f["complexity_score"] for f in found] == [8 * line_score]


def test_trivial_lines_never_form_a_window(write):
    trivial = ["pass", "return", "# a comment here", "@decorator(with_args)", "def f(x):", "else:"]
    assert clones(write, "\n".join(trivial * 4) + "\n", level="1") == []
    # one substantial line per window is not enough either
    mixed = ["pass", "continue", "result = compute(x)", "pass", "break", "..."]
    assert clones(write, "\n".join(mixed * 4) + "\n", level="1") == []


def test_indentation_and_line_ends_do_not_matter(write):
    first = "\n".join(BLOCK[:6])
    second = "\r\n".join("        " + line for line in BLOCK[:6])
    found = clones(write, first + "\nother = 1\n" + second + "\r\n", level="1")
    assert spans(found) == [(1, 6, 8, 13, 6, 0)]


# ---- structural and fuzzy passes -------------------------------------------------------------

REGION = """\
def handler_{n}(request):
    data = parse(request)
    if data:
        for item in data:
            total = compute(item)
            log(total)
    return data
"""


def test_structural_repeat_of_twelve_units(write):
    # one unit per line, so each shifted pair has its own lines:
    # FunctionDef Assign If For Assign Call Assign AugAssign Call Assign Raise Return
    region = (
        "def h(a):\n    x = a + 1\n    if x:\n        for i in x:\n            y = i * 2\n"
        "            log(y)\n            z = y - 1\n            w += z\n    emit(x)\n"
        "    q = x\n    raise E\n    return x\n"
    )
    units = oracle_units(region, STRUCTURAL)
    assert len(units) == 12
    text = region + "\n" + region.replace("h(", "k(").replace("x", "v")
    found = clones(write, text, level="2")
    # the shifted pairs (node_count 11 and 10) lie inside the first: one finding for the run
    assert [(f["algo"], f["node_count"]) for f in found] == [("structural", 12)]
    assert spans(found) == [(1, 12, 14, 25, 12, 12)]
    assert found[0]["complexity_score"] == sum(STRUCTURAL[u[0]] for u in units)


def test_structural_pair_with_overlapping_lines_is_dropped(write):
    # a single statement holding 20 calls: every window lies within the same line span
    text = "result = f(" + ", ".join("f(x)" for _ in range(20)) + ")\n"
    assert clones(write, text, level="2") == []


def test_fuzzy_grouping_and_two_mismatch_growth(write):
    # one unit per line; the two functions differ at the third unit of the window starting at
    # their first statement (If / For), then at While / With and at Raise / Return
    text = (
        "def one():\n    x = 1\n    log(x)\n    if x: pass\n    y = 2\n    emit(y)\n"
        "    z = 3\n    while z: pass\n    w = 4\n    raise E\n    q = 5\n"
        "def two():\n    x = 1\n    log(x)\n    for i in x: pass\n    y = 2\n    emit(y)\n"
        "    z = 3\n    with z: pass\n    w = 4\n    return w\n    q = 5\n"
    )
    assert clones(write, text, level="2") == []  # no exact run of ten kinds
    found = [f for f in clones(write, text, level="3") if (f["start1"], f["start2"]) == (2, 13)]
    # the run passes the first mismatch after the window and ends with the second one:
    # the equal "q = 5" after it is not part of the match
    assert found == [
        {
            "algo": "fuzzy",
            "start1": 2,
            "end1": 10,
            "start2": 13,
            "end2": 21,
            "line_count": 9,
            "node_count": 9,
            "complexity_score": 10 + 15 + 30 + 10 + 15 + 10 + 30 + 10 + 15,
        }
    ]


# ---- levels, merge, failures -----------------------------------------------------------------


def test_merge_keeps_the_token_finding_for_equal_lines(write):
    lines = [f"total_{i} = combine(first_value, second_value)" for i in range(10)]
    body = "\n".join(lines) + "\n"
    text = body + "\n" + body
    token = clones(write, text, level="1")
    structural = clones(write, text, level="2")
    both = clones(write, text)
    assert (1, 10, 12, 21) in [(f["start1"], f["end1"], f["start2"], f["end2"]) for f in token]
    assert (1, 10, 12, 21) in [(f["start1"], f["end1"], f["start2"], f["end2"]) for f in structural]
    shared = [f for f in both if (f["start1"], f["end1"], f["start2"], f["end2"]) == (1, 10, 12, 21)]
    assert [f["algo"] for f in shared] == ["token"]
    keys = [(f["start1"], f["end1"], f["start2"], f["end2"]) for f in both]
    assert keys == sorted(keys) and len(set(keys)) == len(keys)


@pytest.mark.parametrize("level", ["token", "", "ALL", "4"])
def test_unknown_levels_run_no_pass(write, level):
    text = "\n".join(BLOCK + BLOCK) + "\n"
    assert clones(write, text, level=level) == []


@pytest.mark.parametrize("level", ["1", "2", "3", "all", "nothing"])
def test_missing_file_fails_at_every_level(write, tmp_path, level):
    with pytest.raises(RuntimeError, match="^Clone analysis failed: No such file or directory"):
        ostrel_utils.analyze_clones(str(tmp_path), str(tmp_path / "absent.py"), level)
    # A path with a NUL byte names no file, not the file named by the part before the NUL.
    path = write("mod.py", "\n".join(BLOCK + BLOCK) + "\n")
    with pytest.raises(RuntimeError, match="^Clone analysis failed: file name contained an unexpected NUL byte$"):
        ostrel_utils.analyze_clones(str(tmp_path), str(path) + "\0.bak", level)


def test_parse_failures_only_for_tree_passes(write):
    text = "\n".join(BLOCK + BLOCK) + "\nthis is not python(\n"
    assert len(clones(write, text, level="1")) == 1
    for level in ("2", "3", "all"):
        with pytest.raises(RuntimeError, match="^Clone analysis failed: Failed to parse AST: SyntaxError"):
            clones(write, text, level=level)


def test_level_all_parses_once(write, monkeypatch):
    calls = []
    original = ast.parse

    def counting(*args, **kwargs):
        calls.append(1)
        return original(*args, **kwargs)

    monkeypatch.setattr(ast, "parse", counting)
    text = (REGION.format(n=1) + "\n") * 3
    assert clones(write, text, level="all")
    assert len(calls) == 1


def test_arguments():
    params = inspect.signature(ostrel_utils.analyze_clones).parameters
    assert list(params) == ["project_root", "file_path", "level"]
    assert params["level"].default == "all"
    with pytest.raises(TypeError, match="^argument 'level': "):
        ostrel_utils.analyze_clones(".", "x.py", level=3)
    with pytest.raises(TypeError, match="^argument 'file_path': "):
        ostrel_utils.analyze_clones(".", None)


# ---- agreement with the direct reading on generated code -------------------------------------

STATEMENTS = [
    "value = compute(alpha, beta)",
    "total += value",
    "items = [x * 2 for x in source]",
    "log(value)",
    "return value",
    "raise ValueError(message)",
    "mapping = {k: v for k, v in pairs}",
    "callback = lambda item: item.name",
]
HEADERS = ["if value:", "for x in items:", "while total < limit:", "with lock:", "try:"]


def generated(seed, functions, repeats):
    rng = random.Random(seed)
    blocks = []
    for f in range(functions):
        lines = [f"def function_{f % 4}(alpha, beta):"]
        for _ in range(rng.randint(3, 12)):
            if rng.random() < 0.25:
                header = rng.choice(HEADERS)
                lines.append("    " + header)
                lines.append("        " + rng.choice(STATEMENTS[:4]))
                if header == "try:":
                    lines += ["    except Exception:", "        pass"]
            else:
                lines.append("    " + rng.choice(STATEMENTS))
        blocks.append("\n".join(lines))
    # whole functions repeated, some back to back, some far apart
    for _ in range(repeats):
        blocks.insert(rng.randrange(len(blocks) + 1), rng.choice(blocks))
    return "\n\n".join(blocks) + "\n"


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("level", ["1", "2", "3", "all"])
def test_agrees_with_the_direct_reading(write, seed, level):
    text = generated(seed, functions=14, repeats=4)
    assert clones(write, text, level=level) == oracle(text, level)


def test_agrees_on_a_block_repeated_back_to_back(write):
    block = [f"    step_{i} = transform(step_{i - 1}, {i})" for i in range(1, 40)]
    text = ("def run(step_0):\n" + "\n".join(block) + "\n") * 6
    found = clones(write, text)
    assert found == oracle(text, "all")
    assert len(found) > 0


def test_a_call_past_the_findings_limit_fails_with_a_hint(write):
    # 2,001 copies of a block, each followed by a line of its own: every pair of copies is a
    # finding of its own, 2,001,000 in all, one more thousand than a call may hold. The limit
    # itself is set small in the native tests; here it is the module's own.
    text = separated(*[BLOCK] * 2001)
    with pytest.raises(RuntimeError) as failed:
        clones(write, text, level="1")
    assert str(failed.value) == (
        "Clone analysis failed: more than 2000000 clone pairs; try a lower level or a smaller file")
    # a thousand copies fit: each pair of copies once
    assert len(clones(write, separated(*[BLOCK] * 1000), level="1")) == 1000 * 999 // 2

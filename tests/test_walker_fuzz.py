"""The differential fuzzer of the walker against git (tests/walker_fuzz.py): a small seeded
sample of random repositories must agree with git but for the differences kept on purpose, and
the minimiser and the replay of a stored case must work."""

import json
import pathlib

import pytest

import walker_fuzz

STORED = pathlib.Path(__file__).parent / "data" / "walker_fuzz_kept_star_star.json"
# The distinct minimised disagreements the fuzzer found (runs from seeds 1, 1000, 5000 and
# 20261213), with what each side listed alone. All are kept differences.
FOUND = json.loads((pathlib.Path(__file__).parent / "data" / "walker_fuzz_found.json")
                   .read_text(encoding="utf-8"))


@pytest.fixture
def scratch(tmp_path, isolated_git):
    work = tmp_path / "work"
    work.mkdir()
    return str(work)


@pytest.mark.parametrize("seed", [1, 20261213])
def test_seeded_sample_agrees_with_git(scratch, seed):
    tally, found = walker_fuzz.run(seed, 40, 10**6, None, scratch)
    assert tally["cases"] == 40
    assert [case for kind, case in found if kind == "new"] == []
    assert tally["git inconsistent"] == 0
    assert tally["agree"] + tally["kept"] == 40


@pytest.mark.parametrize("row", FOUND, ids=[str(row["case"]["seed"]) for row in FOUND])
def test_found_disagreements_stay_as_kept(scratch, row):
    assert walker_fuzz.outcome(row["case"], scratch) == (row["walker_only"], row["git_only"])
    assert walker_fuzz.classify(row["case"], scratch) == row["class"] == "kept"


def test_generation_is_reproducible():
    assert walker_fuzz.generate(5) == walker_fuzz.generate(5)
    assert walker_fuzz.generate(5) != walker_fuzz.generate(6)


def test_minimiser_shrinks_to_the_cause(scratch):
    case = json.loads(STORED.read_text(encoding="utf-8"))
    assert walker_fuzz.outcome(case, scratch) == (["ab"], [])
    small = walker_fuzz.minimise(case, scratch)
    assert small["files"] == ["ab"]
    assert small["ignore"] == {".gitignore": ["a**/b"]}
    assert walker_fuzz.classify(small, scratch) == "kept"


def test_new_disagreement_is_classed_new(scratch, monkeypatch):
    """A walker that lost a file must show up as a new cause, not a kept one."""
    case = {"seed": 0, "files": ["a.py", "b.py"], "ignore": {}, "links": {}, "junk": {},
            "ignorecase": False, "start": ""}
    real = walker_fuzz.walked
    monkeypatch.setattr(walker_fuzz, "walked",
                        lambda start: {p for p in real(start) if not p.endswith("b.py")})
    assert walker_fuzz.outcome(case, scratch) == ([], ["b.py"])
    small = walker_fuzz.minimise(case, scratch)
    assert small["files"] == ["b.py"]
    assert walker_fuzz.classify(small, scratch) == "new"


def test_replay_of_a_stored_case(scratch, capsys):
    assert walker_fuzz.main(["--replay", str(STORED)]) == 1
    assert "walker only: ['ab']  git only: []" in capsys.readouterr().out

"""Differential fuzzing of the walker against git.

A case is a small random repository drawn from a seed: files whose names hold dots, spaces,
brackets, "!", "#", backslashes, control bytes and non-ASCII letters; .gitignore files at random
depths (sometimes with CRLF, a NUL, trailing spaces, or as a symbolic link); info/exclude; a
global excludes file; sometimes core.ignoreCase; sometimes a ".git" that is no repository; a
sixth of the walks start in a subdirectory. git's listing (ls-files --others
--exclude-standard, cross-checked with check-ignore; HOME and XDG_CONFIG_HOME at scratch
directories, GIT_CONFIG_NOSYSTEM=1) is the reference.

A disagreement is shrunk to a smallest case that still disagrees and classed "kept" when it is
one of the two differences the walker keeps on purpose: it goes away once every "**" that is
not a whole path component is written "*", or git ignores the walk's start directory (the
walker never matches its root). Anything else is "new".

Usage:
  PYTHONPATH=build/dev python3 tests/walker_fuzz.py --seed 7 --minutes 30 --out DIR
  PYTHONPATH=build/dev python3 tests/walker_fuzz.py --replay DIR/case-....json
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

from git_oracle import GitDisagrees, git_views, walked

NAME_PARTS = ["a", "b", "c", "ab", "A", "B", "x.py", "y.txt", "Z.TXT", ".h", "d.e", "sp ace",
              "[x]", "!n", "#h", "b\\s", "é", "ü.py", "q?", "st*r", "a\x0bb", "a\x0cb", "a b",
              "foo", "bar", "z", "-", "trail "]
DIR_NAMES = ["d", "e", "sub", "D", "[x]", "a", "foo", "é", "sp ace"]
PATTERN_PIECES = ["a", "b", "ab", "A", "x", "py", "txt", "foo", "bar", "z", "é", "d", "e",
                  "sub", "*", "*", "?", "**", "[a-c]", "[!a]", "[z-a]", "[[:space:]]",
                  "[[:alpha:]]", "[[:upper:]]", "\\*", "\\[", "\\ ", ".", "[x]", "\\!", "sp ace",
                  "[A]", "[aB]", "[Z-a]", "B"]


def random_name(rng):
    return "".join(rng.choice(NAME_PARTS) for _ in range(rng.choice([1, 1, 1, 2])))


def random_pattern(rng):
    components = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        pieces = rng.choice([1, 2, 2, 3])
        components.append("".join(rng.choice(PATTERN_PIECES) for _ in range(pieces)))
    line = "/".join(components)
    if rng.random() < 0.15:
        line = "/" + line
    if rng.random() < 0.15:
        line += "/"
    if rng.random() < 0.2:
        line = "!" + line
    if rng.random() < 0.05:
        line = "#" + line
    if rng.random() < 0.05:
        line += "  "
    if rng.random() < 0.03:
        line = line[: len(line) // 2] + "\0" + line[len(line) // 2:]
    if rng.random() < 0.05:
        line += "\r"
    return line


CONFIGURED_NAMES = ["ig", "g i", "a;b", "h#x", 'q"t', "b\\s", "t\tab", "é", "x "]


def spell(rng, text):
    """`text` as a git config value, in one of the many spellings git reads as that text."""
    out = []
    i = 0
    quoted = False
    while i < len(text):
        chunk = text[i: i + rng.randint(1, 4)]
        i += len(chunk)
        if rng.random() < 0.3:
            out.append('"')
            quoted = not quoted
        for c in chunk:
            if c in '"\\':
                out.append("\\" + c)
            elif c == "\t":
                out.append(rng.choice(["\\t", '"\t"'] if not quoted else ["\\t", "\t"]))
            elif c in ";#" and not quoted:
                out.append('"' + c + '"')
            elif c == " " and not quoted:
                out.append('" "')
            else:
                out.append(c)
        if rng.random() < 0.1:
            out.append("\\\n")  # a continued line
    if quoted:
        out.append('"')
    return "".join(out)


def random_config(rng, path):
    """A config file that sets core.excludesFile to `path`, spelt at random, among decoys."""
    section = rng.choice(["core", "Core", "CORE"])
    key = rng.choice(["excludesFile", "excludesfile", "EXCLUDESFILE"])
    prefix, rest = path.split("/", 1)
    value = prefix + "/" + spell(rng, rest)
    parts = []
    if rng.random() < 0.3:
        parts.append(rng.choice(['[core "x"]\n\texcludesFile = /decoy\n',
                                 "[core.x]\nexcludesFile = /decoy\n",
                                 "[other]\n\texcludesFile = /decoy\n"]))
    if rng.random() < 0.3:
        parts.append("# comment\n; another\n")
    header = rng.choice(["[%s]\n", "[%s] ", "  [%s]  # c\n", "[%s]\r\n"]) % section
    separator = rng.choice([" = ", "=", "\t=\t", " =", "= "])
    tail = rng.choice(["\n", " # c\n", " ;c\n", "  \t\n", "\r\n", ""])
    parts.append(header + "\t" + key + separator + value + tail)
    if rng.random() < 0.2:
        parts.append("\n[include]\n")
    return "".join(parts)


def generate(seed):
    rng = random.Random(seed)
    dirs = [""]
    for _ in range(rng.randint(0, 4)):
        parent = rng.choice(dirs)
        dirs.append(os.path.join(parent, rng.choice(DIR_NAMES)).lstrip("/"))
    dirs = sorted(set(dirs))
    files = {os.path.join(rng.choice(dirs), random_name(rng)) for _ in range(rng.randint(1, 10))}
    # A name is a file or a directory, not both.
    files = sorted(f for f in files if not any(d == f or d.startswith(f + "/") for d in dirs))
    case = {"seed": seed, "files": files, "ignore": {}, "links": {}, "junk": {},
            "ignorecase": rng.random() < 0.1, "start": ""}
    for directory in dirs:
        if rng.random() < 0.5:
            lines = [random_pattern(rng) for _ in range(rng.randint(1, 5))]
            case["ignore"][os.path.join(directory, ".gitignore")] = lines
    if rng.random() < 0.3:
        lines = [random_pattern(rng) for _ in range(rng.randint(1, 3))]
        case["ignore"][".git/info/exclude"] = lines
    if rng.random() < 0.3:
        case["ignore"]["~global"] = [random_pattern(rng) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.05 and len(dirs) > 1:
        directory = rng.choice(dirs[1:])
        case["links"][os.path.join(directory, ".gitignore")] = "../" * directory.count("/") + "r"
        case["ignore"]["r"] = [random_pattern(rng)]
    if rng.random() < 0.08 and len(dirs) > 1:
        kind = rng.choice(["junk\n", "gitdir: /nonexistent\n", "/"])
        case["junk"][os.path.join(rng.choice(dirs[1:]), ".git")] = kind
    if rng.random() < 1 / 6 and len(dirs) > 1:
        case["start"] = rng.choice(dirs[1:])
    if rng.random() < 0.15:
        name = rng.choice(CONFIGURED_NAMES)
        where = rng.choice(["~/.gitconfig", "~/.config/git/config", ".git/config", "include"])
        case["config"] = {"where": where, "name": name,
                          "text": random_config(rng, "~/" + name if rng.random() < 0.5
                                                else "{home}/" + name)}
        # Names of the case's files often, so that the configured file matters.
        case["ignore"]["~configured"] = [
            os.path.basename(rng.choice(files)) if files and rng.random() < 0.5
            else random_pattern(rng) for _ in range(rng.randint(1, 3))]
    return case


def materialise(case, base, home):
    repo = os.path.join(base, "repo")
    subprocess.run(["git", "init", "-q", repo], check=True, capture_output=True)
    if case["ignorecase"]:
        with open(os.path.join(repo, ".git", "config"), "a") as config:
            config.write("[core]\n\tignorecase = true\n")
    for path in case["files"]:
        full = os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if not os.path.isdir(full):
            with open(full, "w", encoding="utf-8") as f:
                f.write("x\n")
    global_file = os.path.join(home, ".config", "git", "ignore")
    for stale in os.listdir(home):
        if stale != ".config":
            os.unlink(os.path.join(home, stale))
    for stale in ("ignore", "config"):
        if os.path.exists(os.path.join(home, ".config", "git", stale)):
            os.unlink(os.path.join(home, ".config", "git", stale))
    config = case.get("config")
    if config:
        text = config["text"].replace("{home}", home)
        where = config["where"]
        if where == "include":
            with open(os.path.join(home, ".gitconfig"), "w", encoding="utf-8") as f:
                f.write("[include]\n\tpath = more.inc\n")
            where = "~/more.inc"
        target = os.path.join(repo, where) if where == ".git/config" else home + where[1:]
        with open(target, "a", encoding="utf-8", newline="") as f:
            f.write(text)
    for path, lines in case["ignore"].items():
        if path == "~configured":
            if not config:
                continue
            full = os.path.join(home, config["name"])
        else:
            full = global_file if path == "~global" else os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if os.path.isdir(full):
            continue
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(lines) + "\n")
    for path, target in case["links"].items():
        full = os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if not os.path.lexists(full):
            os.symlink(target, full)
    for path, content in case["junk"].items():
        full = os.path.join(repo, path)
        if os.path.lexists(full):
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if content == "/":
            os.mkdir(full)
        else:
            with open(full, "w") as f:
                f.write(content)
    start = os.path.join(repo, case["start"]) if case["start"] else repo
    return repo, start


def outcome(case, scratch):
    """None when the walker and git agree; else (only the walker lists, only git lists)."""
    base = tempfile.mkdtemp(dir=scratch)
    try:
        repo, start = materialise(case, base, os.environ["HOME"])
        if not os.path.isdir(start):
            return None
        listed, not_ignored = git_views(repo, start)
        if listed != not_ignored:
            raise GitDisagrees("ls-files and check-ignore differ")
        ours = walked(start)
        if ours == listed:
            return None
        rel = lambda paths: sorted(os.path.relpath(p, repo) for p in paths)
        return rel(ours - listed), rel(listed - ours)
    finally:
        shutil.rmtree(base, ignore_errors=True)


STARS_INSIDE = re.compile(r"(?<![/\\])\*\*+|\*\*+(?![/]|$)")


def star_star_as_star(case):
    """The case with every "**" that is not a whole component written "*"."""
    def fix(line):
        parts = line.split("/")
        return "/".join(p if re.fullmatch(r"!?\*\*+", p) or "**" not in p
                        else re.sub(r"\*\*+", "*", p) for p in parts)
    out = json.loads(json.dumps(case))
    out["ignore"] = {k: [fix(line) for line in v] for k, v in case["ignore"].items()}
    return out


def units(case):
    """Every piece a minimiser may drop, as (kind, key, index)."""
    found = [("file", i, None) for i in range(len(case["files"]))]
    for key, lines in case["ignore"].items():
        found += [("line", key, i) for i in range(len(lines))]
        found.append(("ignore", key, None))
    found += [("link", k, None) for k in case["links"]]
    found += [("junk", k, None) for k in case["junk"]]
    if case.get("config"):
        found.append(("config", None, None))
    if case["start"]:
        found.append(("start", None, None))
    if case["ignorecase"]:
        found.append(("ignorecase", None, None))
    return found


def without(case, unit):
    out = json.loads(json.dumps(case))
    kind, key, index = unit
    if kind == "file":
        del out["files"][key]
    elif kind == "line":
        del out["ignore"][key][index]
    elif kind == "ignore":
        del out["ignore"][key]
    elif kind == "link":
        del out["links"][key]
    elif kind == "junk":
        del out["junk"][key]
    elif kind == "start":
        out["start"] = ""
    elif kind == "ignorecase":
        out["ignorecase"] = False
    elif kind == "config":
        out["config"] = None
    return out


def minimise(case, scratch):
    """Drops pieces one at a time while the disagreement stays, until none can go."""
    changed = True
    while changed:
        changed = False
        for unit in units(case):
            smaller = without(case, unit)
            try:
                if outcome(smaller, scratch) is not None:
                    case, changed = smaller, True
                    break
            except GitDisagrees:
                continue
    return case


def start_ignored(case, scratch):
    """Whether git ignores the walk's start directory or one between it and the top."""
    if not case["start"]:
        return False
    base = tempfile.mkdtemp(dir=scratch)
    try:
        repo, _ = materialise(case, base, os.environ["HOME"])
        parts = case["start"].split("/")
        ancestors = ["/".join(parts[: i + 1]) for i in range(len(parts))]
        done = subprocess.run(["git", "-C", repo, "check-ignore", "--no-index", "--stdin", "-z"],
                              input="\0".join(ancestors).encode() + b"\0", capture_output=True)
        return bool(done.stdout.strip(b"\0"))
    finally:
        shutil.rmtree(base, ignore_errors=True)


def classify(case, scratch):
    """ "kept" for the two differences the walker keeps on purpose (a "**" inside a component
    read as "*"; a start directory that git ignores), "new" otherwise."""
    if start_ignored(case, scratch):
        return "kept"
    return "kept" if outcome(star_star_as_star(case), scratch) is None else "new"


def scratch_environment(scratch):
    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(home, ".config", "git"), exist_ok=True)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      GIT_CONFIG_NOSYSTEM="1")
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                 "GIT_INDEX_FILE", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"):
        os.environ.pop(name, None)


def run(seed, cases, seconds, out, scratch):
    """Runs cases seed, seed+1, ... until `cases` or `seconds` run out. Returns the tally and
    the minimised disagreements."""
    began = time.monotonic()
    tally = {"cases": 0, "agree": 0, "kept": 0, "new": 0, "git inconsistent": 0}
    found = []
    n = seed
    while tally["cases"] < cases and time.monotonic() - began < seconds:
        case = generate(n)
        n += 1
        tally["cases"] += 1
        try:
            if outcome(case, scratch) is None:
                tally["agree"] += 1
                continue
            small = minimise(case, scratch)
            kind = classify(small, scratch)
        except GitDisagrees:
            tally["git inconsistent"] += 1
            continue
        tally[kind] += 1
        found.append((kind, small))
        if out:
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, f"case-{kind}-{case['seed']}.json"), "w") as f:
                json.dump(small, f, ensure_ascii=False, indent=1)
    tally["seconds"] = round(time.monotonic() - began, 1)
    return tally, found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=10**9)
    parser.add_argument("--minutes", type=float, default=1.0)
    parser.add_argument("--out", help="directory for the minimised disagreements")
    parser.add_argument("--replay", help="a stored case (JSON) to run again")
    args = parser.parse_args(argv)
    scratch = tempfile.mkdtemp(prefix="walker_fuzz_")
    try:
        scratch_environment(scratch)
        if args.replay:
            with open(args.replay, encoding="utf-8") as f:
                case = json.load(f)
            result = outcome(case, scratch)
            print(json.dumps(case, ensure_ascii=False))
            print("agree" if result is None else
                  f"walker only: {result[0]}  git only: {result[1]}")
            return 0 if result is None else 1
        tally, found = run(args.seed, args.cases, args.minutes * 60, args.out, scratch)
        for kind, case in found:
            if kind == "new":
                print("new:", json.dumps(case, ensure_ascii=False))
        print(json.dumps(tally))
        return 1 if tally["new"] else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""analyze_dead_code against pyflakes on real packages.

pyflakes is the ecosystem's reference for unused imports. For every third-party package of the
list below that is installed beside the interpreter, every .py file of the package is analysed by
both, and per package the script prints: our unused imports, pyflakes' unused imports, both, and
ours only, sorted by what causes them (worked out from the file's own tree). A second table counts
our unused variables and how many of them are names bound in a class body (there should be none:
those names are the class's attributes).

Usage:
    PYTHONPATH=build/dev python3 bench/dead_code_vs_pyflakes.py
"""

import ast
import collections
import importlib.util
import json
import pathlib
import sys

import ostrel_utils
from pyflakes import checker, messages

PACKAGES = ["starlette", "fastapi", "pydantic", "anyio", "httpx", "h11", "click", "jinja2"]

SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)


def package_files(name):
    spec = importlib.util.find_spec(name)
    if spec is None or not spec.submodule_search_locations:
        return None
    root = pathlib.Path(list(spec.submodule_search_locations)[0])
    return sorted(p for p in root.rglob("*.py") if p.is_file())


def pyflakes_unused_imports(tree, path):
    """(line, name) of pyflakes' unused imports; the name as pyflakes writes it."""
    found = checker.Checker(tree, filename=str(path), withDoctest=False)
    return {
        (m.lineno, m.message_args[0])
        for m in found.messages
        if isinstance(m, messages.UnusedImport)
    }


def bound_names(pyflakes_name):
    """The names under which we could report what pyflakes calls `pyflakes_name`: 'a.b as c'
    is 'c'; 'a.b' is 'a.b' (import a.b) or 'b' (from a import b)."""
    if " as " in pyflakes_name:
        return {pyflakes_name.rsplit(" as ", 1)[1]}
    return {pyflakes_name, pyflakes_name.rsplit(".", 1)[-1]}


class FileFacts:
    """What the file's own tree says about a name, to sort our extra findings by cause."""

    def __init__(self, tree):
        self.exported = set()
        self.loaded = set()
        self.annotation_text = []
        self.aliases = {}  # (line, bound name) -> (import node, alias, enclosing scope node)
        self.class_bindings = set()  # (line, name) bound directly in a class body
        self._walk(tree, tree)
        for node in tree.body:
            self._exports(node)

    def _exports(self, node):
        value = None
        if isinstance(node, (ast.Assign, ast.AugAssign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            if any(isinstance(t, ast.Name) and t.id == "__all__" for t in targets):
                value = node.value
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
            func = node.value.func
            if (isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name)
                    and func.value.id == "__all__" and node.value.args):
                value = node.value.args[0]
        for sub in ast.walk(value) if value is not None else ():
            if isinstance(sub, ast.Constant) and isinstance(sub.value, str):
                self.exported.add(sub.value)
        for block in ("body", "orelse", "handlers", "finalbody"):
            for child in getattr(node, block, None) or ():
                if not isinstance(child, SCOPES):
                    self._exports(child)

    def _walk(self, node, scope):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.Import, ast.ImportFrom)):
                for alias in child.names:
                    bound = alias.asname or alias.name
                    self.aliases[(child.lineno, bound)] = (child, alias, scope)
            elif isinstance(child, ast.Name):
                if isinstance(child.ctx, ast.Load):
                    self.loaded.add(child.id)
                elif isinstance(scope, ast.ClassDef):
                    self.class_bindings.add((child.lineno, child.id))
            elif isinstance(child, ast.ExceptHandler) and child.name and isinstance(scope, ast.ClassDef):
                self.class_bindings.add((child.lineno, child.name))
            annotation = None
            if isinstance(child, (ast.arg, ast.AnnAssign)):
                annotation = child.annotation
            elif isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                annotation = child.returns
            for sub in ast.walk(annotation) if annotation is not None else ():
                if isinstance(sub, ast.Constant) and isinstance(sub.value, str):
                    self.annotation_text.append(sub.value)
            self._walk(child, child if isinstance(child, SCOPES) else scope)

    def cause(self, line, name):
        """Why we report an import that pyflakes does not."""
        found = self.aliases.get((line, name))
        if found is None:
            return "not matched to an import"
        node, alias, scope = found
        head = name.split(".", 1)[0]
        if isinstance(node, ast.ImportFrom) and node.module == "__future__":
            return "__future__ directive"
        if alias.name == "*":
            return "star import"
        if alias.asname is not None and alias.asname == alias.name.rsplit(".", 1)[-1] and (
                isinstance(node, ast.ImportFrom) or alias.asname == alias.name):
            return "explicit re-export (X as X)"
        if name in self.exported:
            return "listed in __all__"
        if isinstance(scope, ast.ClassDef):
            return "import in a class body"
        if "." in name and head in self.loaded:
            return "dotted import, head read"
        if any(name in text for text in self.annotation_text) and name not in self.loaded:
            return "string annotation"
        if head in self.loaded:
            return "read elsewhere (scope or order)"
        return "other"


def analyse(path):
    text = path.read_text(encoding="utf-8")
    tree = ast.parse(text, filename=str(path))
    ours = json.loads(ostrel_utils.analyze_dead_code(str(path)))["issues"]
    our_imports = {(i["line"], i["snippet"][len("import "):]) for i in ours if i["type"] == "unused_import"}
    our_variables = {(i["line"], i["snippet"]) for i in ours if i["type"] == "unused_variable"}
    theirs = pyflakes_unused_imports(tree, path)
    their_keys = {(line, bound) for line, name in theirs for bound in bound_names(name)}
    both = {item for item in our_imports if item in their_keys}
    facts = FileFacts(tree)
    causes = collections.Counter(facts.cause(line, name) for line, name in our_imports - both)
    in_class = sum(1 for item in our_variables if item in facts.class_bindings)
    return len(our_imports), len(theirs), len(both), causes, len(our_variables), in_class


def main():
    rows = []
    missing = []
    for package in PACKAGES:
        files = package_files(package)
        if files is None:
            missing.append(package)
            continue
        totals = [0, 0, 0, collections.Counter(), 0, 0, len(files)]
        for path in files:
            try:
                result = analyse(path)
            except (SyntaxError, UnicodeDecodeError, RuntimeError) as exc:
                print(f"skipped {path}: {exc}", file=sys.stderr)
                totals[6] -= 1
                continue
            for index in (0, 1, 2, 4, 5):
                totals[index] += result[index]
            totals[3].update(result[3])
        rows.append((package, totals))

    print("unused imports: analyze_dead_code against pyflakes " + ".".join(map(str, sys.version_info[:3])))
    print(f"{'package':<11}{'files':>6}{'ours':>6}{'theirs':>8}{'both':>6}{'ours only':>11}  ours only by cause")
    grand = [0, 0, 0, collections.Counter(), 0, 0, 0]
    for package, (ours, theirs, both, causes, variables, in_class, files) in rows:
        by_cause = ", ".join(f"{cause}: {n}" for cause, n in causes.most_common()) or "-"
        print(f"{package:<11}{files:>6}{ours:>6}{theirs:>8}{both:>6}{ours - both:>11}  {by_cause}")
        for index, value in enumerate((ours, theirs, both, causes, variables, in_class, files)):
            if index == 3:
                grand[3].update(value)
            else:
                grand[index] += value
    ours, theirs, both, causes, variables, in_class, files = grand
    by_cause = ", ".join(f"{cause}: {n}" for cause, n in causes.most_common()) or "-"
    print(f"{'all':<11}{files:>6}{ours:>6}{theirs:>8}{both:>6}{ours - both:>11}  {by_cause}")
    share = both / ours * 100 if ours else 100.0
    print(f"share of our unused imports that pyflakes reports too: {share:.1f} % (goal: at least 95 %)")
    print()
    print(f"{'package':<11}{'unused variables':>18}{'in a class body':>17}")
    for package, totals in rows:
        print(f"{package:<11}{totals[4]:>18}{totals[5]:>17}")
    print(f"{'all':<11}{variables:>18}{in_class:>17}")
    if missing:
        print("not installed: " + ", ".join(missing))


if __name__ == "__main__":
    main()

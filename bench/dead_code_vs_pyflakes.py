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
    found = importlib.util.find_spec(name)
    if found is None or not found.submodule_search_locations:
        return None
    root = pathlib.Path(list(found.submodule_search_locations)[0])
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
        self.global_names = set()  # names a function declares global
        self.signature_loads = set()  # names read by decorators and return annotations
        self.function_loads = set()  # names read inside function bodies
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
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            for part in node.decorator_list + ([node.returns] if node.returns else []):
                self.signature_loads.update(
                    n.id for n in ast.walk(part) if isinstance(n, ast.Name))
        if isinstance(node, ast.Global):
            self.global_names.update(node.names)
        if isinstance(node, ast.Name) and isinstance(scope, (ast.FunctionDef, ast.AsyncFunctionDef)):
            self.function_loads.add(node.id)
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

    def is_reexport(self, line, pyflakes_name):
        """pyflakes reports `import X as X` / `from m import X as X`; for us they re-export X."""
        for bound in bound_names(pyflakes_name):
            found = self.aliases.get((line, bound))
            if found and found[1].asname is not None and found[1].asname == found[1].name:
                return True
        return False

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
        if head in self.global_names:
            return "bound through a global declaration"
        if head in self.signature_loads:
            return "read by a decorator or return annotation, walked after the body"
        if head in self.function_loads:
            return "read in a function body walked before the binding"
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
    reexports = sum(1 for line, name in theirs if facts.is_reexport(line, name))
    causes = collections.Counter(facts.cause(line, name) for line, name in our_imports - both)
    in_class = sum(1 for item in our_variables if item in facts.class_bindings)
    return len(our_imports), len(theirs), len(both), causes, len(our_variables), in_class, reexports


FIELDS = ("files", "ours", "theirs", "both", "theirs_reexports", "variables", "in_class")


def main():
    rows = []
    missing = []
    for package in PACKAGES:
        files = package_files(package)
        if files is None:
            missing.append(package)
            continue
        row = dict.fromkeys(FIELDS, 0)
        row["causes"] = collections.Counter()
        for path in files:
            try:
                ours, theirs, both, causes, variables, in_class, reexports = analyse(path)
            except (SyntaxError, UnicodeDecodeError, RuntimeError) as exc:
                print(f"skipped {path}: {exc}", file=sys.stderr)
                continue
            row["files"] += 1
            row["ours"] += ours
            row["theirs"] += theirs
            row["both"] += both
            row["theirs_reexports"] += reexports
            row["variables"] += variables
            row["in_class"] += in_class
            row["causes"].update(causes)
        rows.append((package, row))
    grand = {key: sum(row[key] for _, row in rows) for key in FIELDS}
    grand["causes"] = sum((row["causes"] for _, row in rows), collections.Counter())

    print("unused imports: analyze_dead_code against pyflakes, CPython " + ".".join(map(str, sys.version_info[:3])))
    print("(theirs X as X: pyflakes' findings of the explicit re-export form, which we count as used)")
    print(f"{'package':<11}{'files':>6}{'ours':>6}{'theirs':>8}{'theirs X as X':>15}{'both':>6}{'ours only':>11}"
          "  ours only by cause")
    for package, row in rows + [("all", grand)]:
        by_cause = ", ".join(f"{cause}: {n}" for cause, n in row["causes"].most_common()) or "-"
        print(f"{package:<11}{row['files']:>6}{row['ours']:>6}{row['theirs']:>8}{row['theirs_reexports']:>15}"
              f"{row['both']:>6}{row['ours'] - row['both']:>11}  {by_cause}")
    share = grand["both"] / grand["ours"] * 100 if grand["ours"] else 100.0
    print(f"share of our unused imports that pyflakes reports too: {share:.1f} % (goal: at least 95 %)")
    print()
    print(f"{'package':<11}{'unused variables':>18}{'in a class body':>17}")
    for package, row in rows + [("all", grand)]:
        print(f"{package:<11}{row['variables']:>18}{row['in_class']:>17}")
    if missing:
        print("not installed: " + ", ".join(missing))


if __name__ == "__main__":
    main()

"""analyze_dead_code against pyflakes and vulture on real packages.

pyflakes is the ecosystem's reference for unused imports and unused local variables; vulture
(run on one file at a time, as we are) a second reference for unused variables and the one for
unreachable code. For every third-party package of the list below that is found (in the folder
given with --packages, else beside the interpreter), every .py file of the package is analysed by
all three, and per package the script prints:

1. unused imports: ours, pyflakes', both, and ours only sorted by what causes them (worked out
   from the file's own tree);
2. unused variables and unreachable code: ours, and how many of them pyflakes or vulture confirm
   (a variable: the same name reported in the same function; unreachable code: a statement inside
   a block vulture reports as unreachable); the unconfirmed ones are listed one by one;
3. the kinds of false finding that must not occur, counted over all our findings: a private
   method reported unused although the file reads it through self or cls; a parameter of a stub
   (@overload, abstract method, a body of only a docstring, ..., pass or raise
   NotImplementedError) reported unused; a public module-level name reported as an unused
   variable; a variable reported unused although its own function reads it after the binding
   (or a function nested in it reads it), which the scope rules make a use;
4. names bound in a class body among our unused variables (there should be none).

Usage:
    pip install --target /tmp/pkgs httpx click starlette jinja2    # any folder will do
    PYTHONPATH=build/dev python3 bench/dead_code_vs_pyflakes.py [--packages /tmp/pkgs]
"""

import ast
import collections
import importlib.util
import json
import pathlib
import sys

import ostrel_utils
import vulture
from pyflakes import checker, messages

PACKAGES = ["httpx", "click", "starlette", "jinja2", "fastapi", "pydantic", "anyio", "h11"]

SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)


def package_files(name, folder=None):
    if folder is not None and (folder / name / "__init__.py").is_file():
        return sorted(p for p in (folder / name).rglob("*.py") if p.is_file())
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


FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)
STUB_DECORATORS = {"overload", "abstractmethod", "abstractproperty", "abstractclassmethod",
                   "abstractstaticmethod"}


def decorator_name(node):
    if isinstance(node, ast.Call):
        node = node.func
    return node.id if isinstance(node, ast.Name) else node.attr if isinstance(node, ast.Attribute) else ""


def is_placeholder(statement):
    if isinstance(statement, ast.Pass):
        return True
    if isinstance(statement, ast.Expr) and isinstance(statement.value, ast.Constant):
        return isinstance(statement.value.value, str) or statement.value.value is Ellipsis
    if isinstance(statement, ast.Raise):
        exc = statement.exc.func if isinstance(statement.exc, ast.Call) else statement.exc
        return isinstance(exc, ast.Name) and exc.id == "NotImplementedError"
    return False


def is_stub(function):
    if any(decorator_name(d) in STUB_DECORATORS for d in function.decorator_list):
        return True
    return bool(function.body) and all(is_placeholder(s) for s in function.body)


class ScopeFacts:
    """What the tree says about our variable, parameter and method findings."""

    def __init__(self, tree):
        self.self_reads = {
            n.attr for n in ast.walk(tree)
            if isinstance(n, ast.Attribute) and isinstance(n.value, ast.Name)
            and n.value.id in ("self", "cls")
        }
        self.functions = [n for n in ast.walk(tree) if isinstance(n, FUNCTIONS)]
        self.stub_parameter_lines = set()
        for function in self.functions:
            if isinstance(function, ast.Lambda) or not is_stub(function):
                continue
            a = function.args
            for arg in a.posonlyargs + a.args + a.kwonlyargs + [a.vararg, a.kwarg]:
                if arg is not None:
                    self.stub_parameter_lines.add((arg.lineno, arg.arg))
        self.module_bindings = set()
        for node in self._module_level(tree.body):
            for sub in ast.walk(node):
                if isinstance(sub, ast.Name) and not isinstance(sub.ctx, ast.Load):
                    self.module_bindings.add((sub.lineno, sub.id))
                elif isinstance(sub, ast.ExceptHandler) and sub.name:
                    self.module_bindings.add((sub.lineno, sub.name))

    def _module_level(self, statements):
        """The module's statements outside function and class bodies (their headers included)."""
        for statement in statements:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                continue
            yield statement

    def innermost_function(self, line):
        found = None
        for function in self.functions:
            if function.lineno <= line <= function.end_lineno:
                if found is None or function.lineno >= found.lineno:
                    found = function
        return found

    def read_after_binding(self, line, name):
        """The innermost function around the binding reads the name after it (or a function
        nested in it does, anywhere): the scope rules make that a use."""
        function = self.innermost_function(line)
        if function is None:
            return False
        for node in ast.walk(function):
            if isinstance(node, ast.Name) and node.id == name and isinstance(node.ctx, ast.Load):
                nested = self.innermost_function(node.lineno)
                if node.lineno > line or (nested is not None and nested is not function):
                    return True
        return False


def vulture_findings(path):
    v = vulture.Vulture()
    v.scavenge([str(path)])
    return v.get_unused_code(min_confidence=0)


def pyflakes_unused_variables(tree, path):
    found = checker.Checker(tree, filename=str(path), withDoctest=False)
    kinds = (messages.UnusedVariable, getattr(messages, "UnusedAnnotation", messages.UnusedVariable))
    return {(m.lineno, m.message_args[0]) for m in found.messages if isinstance(m, kinds)}


def check_variables_and_unreachable(path, tree, ours):
    """Our unused variables and unreachable statements, each confirmed or not, and the counts
    of the false-finding kinds."""
    facts = ScopeFacts(tree)
    theirs = vulture_findings(path)
    vulture_variables = {(i.first_lineno, i.name) for i in theirs if i.typ == "variable"}
    unreachable = [(i.first_lineno, i.last_lineno) for i in theirs if i.typ == "unreachable_code"]
    reference = pyflakes_unused_variables(tree, path) | vulture_variables

    def same_function(line, other):
        return facts.innermost_function(line) is facts.innermost_function(other)

    out = collections.Counter()
    unconfirmed = []
    false = collections.Counter()
    for issue in ours:
        kind, line, name = issue["type"], issue["line"], issue["snippet"]
        if kind == "unused_variable":
            out["variables"] += 1
            if any(n == name and same_function(line, l) for l, n in reference):
                out["variables confirmed"] += 1
            else:
                unconfirmed.append(f"{path}:{line}: unused variable {name}")
            if (line, name) in facts.module_bindings and not name.startswith("_"):
                false["public module name"] += 1
            if facts.read_after_binding(line, name):
                false["read in its scope"] += 1
        elif kind == "unreachable_code":
            out["unreachable"] += 1
            if any(first <= line <= last for first, last in unreachable):
                out["unreachable confirmed"] += 1
            else:
                unconfirmed.append(f"{path}:{line}: {name}")
        elif kind == "unused_method":
            method = name[len("def "):-len("(...):")]
            if method in facts.self_reads:
                false["method read through self/cls"] += 1
        elif kind == "unused_parameter":
            if (line, name) in facts.stub_parameter_lines:
                false["stub parameter"] += 1
    return out, unconfirmed, false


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
    checked = check_variables_and_unreachable(path, tree, ours)
    return (len(our_imports), len(theirs), len(both), causes, len(our_variables), in_class,
            reexports, checked)


FIELDS = ("files", "ours", "theirs", "both", "theirs_reexports", "variables", "in_class")


FALSE_KINDS = ("method read through self/cls", "stub parameter", "public module name",
               "read in its scope")


def main():
    folder = None
    if "--packages" in sys.argv:
        folder = pathlib.Path(sys.argv[sys.argv.index("--packages") + 1])
    rows = []
    missing = []
    unconfirmed = []
    for package in PACKAGES:
        files = package_files(package, folder)
        if files is None:
            missing.append(package)
            continue
        row = dict.fromkeys(FIELDS, 0)
        row["causes"] = collections.Counter()
        row["checked"] = collections.Counter()
        row["false"] = collections.Counter()
        for path in files:
            try:
                ours, theirs, both, causes, variables, in_class, reexports, checked = analyse(path)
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
            row["checked"].update(checked[0])
            row["false"].update(checked[2])
            unconfirmed += checked[1]
        rows.append((package, row))
    grand = {key: sum(row[key] for _, row in rows) for key in FIELDS}
    for key in ("causes", "checked", "false"):
        grand[key] = sum((row[key] for _, row in rows), collections.Counter())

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
    print()
    print("unused variables and unreachable code: confirmed by pyflakes or vulture "
          f"(vulture {vulture.__version__}, one file at a time)")
    print(f"{'package':<11}{'variables':>10}{'confirmed':>10}{'unreachable':>12}{'confirmed':>10}")
    for package, row in rows + [("all", grand)]:
        c = row["checked"]
        print(f"{package:<11}{c['variables']:>10}{c['variables confirmed']:>10}"
              f"{c['unreachable']:>12}{c['unreachable confirmed']:>10}")
    print(f"unconfirmed ({len(unconfirmed)}):")
    for line in unconfirmed:
        print("  " + line)
    print()
    print("false findings (goal: 0 of each)")
    print(f"{'package':<11}" + "".join(f"{kind:>30}" for kind in FALSE_KINDS))
    for package, row in rows + [("all", grand)]:
        print(f"{package:<11}" + "".join(f"{row['false'][kind]:>30}" for kind in FALSE_KINDS))
    if missing:
        print("not installed: " + ", ".join(missing))


if __name__ == "__main__":
    main()

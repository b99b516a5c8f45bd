"""Runs each portable wheel of dist/wheels on interpreters of the systems it is for.

- x86_64 manylinux: the whole test suite in a fresh virtual environment of every CPython
  3.9 to 3.13 found (scripts/wheel_matrix.py's way), and on CPython 3.14 and 3.15 when
  scripts/interpreters.sh is there (their prepared environments, the wheel's files first on
  sys.path); the smoke set on Debian 11's CPython 3.9 through its own loader (glibc 2.31).
- aarch64 manylinux: the smoke set on Debian 12 (and 11) arm64 under qemu-aarch64-static.
- x86_64 musllinux: the smoke set on a CPython built with musl-gcc from Debian's sources.

The smoke set (scripts/wheels/smoke.py) is the import, `ostrel-utils --version`, an outline,
a context, dead code, a search and an HTTPS ping of a loopback server whose authority the
client trusts through SSL_CERT_FILE. Sysroots and the musl interpreter are made once into
the cache (~/.cache/ostrel-wheels).

    python3 scripts/wheels/check.py                  # everything
    python3 scripts/wheels/check.py --smoke-only     # no full suites
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "tests"))
import deps  # noqa: E402
import toolchain  # noqa: E402
import wheel_matrix  # noqa: E402

DIST = ROOT / "dist" / "wheels"
SUITE_VERSIONS = ["3.9", "3.10", "3.11", "3.12", "3.13"]
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
MUSL_PYTHON = "3.11.2-6+deb12u9"


def archive_uri():
    """The Debian archive (not its security archive) the machine's apt reads."""
    for line in deps.deb_src_lines():
        uri = line.split("]")[-1].split()[0]
        if "security" not in uri:
            return uri
    raise SystemExit("no Debian archive in the machine's apt configuration")


def sysroot(cache, suite, arch):
    """A Debian `suite` root for `arch` with its python3, unpacked (not installed) once."""
    root = cache / "sysroot" / f"{suite}-{arch}"
    if (root / ".complete").exists():
        return root
    shutil.rmtree(root, ignore_errors=True)
    partial = root.with_name(root.name + ".tmp")
    shutil.rmtree(partial, ignore_errors=True)
    partial.parent.mkdir(parents=True, exist_ok=True)
    source = f"deb [signed-by={KEYRING}] {archive_uri()} {suite} main"
    subprocess.run(["nice", "-n", "10", "mmdebstrap", "--quiet", "--variant=extract",
                    f"--arch={arch}", "--include=python3", suite, str(partial), source],
                   check=True)
    partial.rename(root)
    (root / ".complete").touch()
    return root


def root_python(root):
    return sorted(root.glob("usr/bin/python3.[0-9]*"), key=lambda p: len(p.name))[0]


def musl_python(cache):
    """CPython from Debian's bookworm source, built with musl-gcc (run from its build tree)."""
    base = cache / "musl-python"
    build = base / "build"
    python = build / "python"
    if (base / ".complete").exists():
        return python
    base.mkdir(parents=True, exist_ok=True)
    options = deps.apt_options(cache)
    sources = list(base.glob("python3.11-3.11.*/configure"))
    if not sources:
        subprocess.run(["apt-get", *options, "source", "-qq", f"python3.11={MUSL_PYTHON}"],
                       cwd=base, check=True)
        sources = list(base.glob("python3.11-3.11.*/configure"))
    tree = sources[0].parent
    # configure compares the compiler's triplet with --print-multiarch, which musl-gcc answers
    # with the host's glibc triplet: the wrapper gives musl's.
    wrapper = base / "musl-cc"
    wrapper.write_text('#!/bin/sh\nif [ "$1" = "--print-multiarch" ]; then\n'
                       '  echo x86_64-linux-musl; exit 0\nfi\nexec musl-gcc "$@"\n')
    wrapper.chmod(0o755)
    shutil.rmtree(build, ignore_errors=True)
    build.mkdir()
    run = lambda *cmd: subprocess.run(["nice", "-n", "10", *cmd], cwd=build, check=True)  # noqa
    run(str(tree / "configure"), f"CC={wrapper}", "--without-ensurepip",
        "--disable-test-modules", "--with-pymalloc")
    run("make", "-j2")
    (base / ".complete").touch()
    return python


class Environment:
    """How to run one interpreter: the command line before the script and its variables."""

    def __init__(self, name, command, env=None, plat=None, version=None):
        self.name, self.command, self.env = name, command, env or {}
        self.plat, self.version = plat, version


def bullseye_loader(cache):
    root = sysroot(cache, "bullseye", "amd64")
    libs = ":".join(str(root / d) for d in ["lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu"])
    loader = next(root.glob("lib/x86_64-linux-gnu/ld-2.*.so"))
    python = root_python(root)
    return Environment(f"Debian 11 {python.name} glibc {loader.name[3:-3]} (own loader)",
                       [str(loader), "--library-path", libs, str(python)],
                       {"PYTHONHOME": str(root / "usr")}, "manylinux2014_x86_64", "3.9")


def qemu_arm64(cache, suite):
    root = sysroot(cache, suite, "arm64")
    python = root_python(root)
    return Environment(f"Debian {suite} arm64 {python.name} (qemu)",
                       ["qemu-aarch64-static", "-L", str(root), str(python)], {},
                       "manylinux2014_aarch64", python.name[6:])


def install_files(wheel, env_, target):
    """The wheel's files (and its console script) in `target`, for `env_`'s interpreter."""
    command = [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
               "--no-deps", "--target", str(target)]
    if env_.plat:
        command += ["--platform", env_.plat, "--only-binary=:all:", "--implementation", "cp",
                    "--python-version", env_.version]
    subprocess.run([*command, str(wheel)], check=True)


def smoke(env_, wheel, server_url, ca):
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        site = work / "site"
        install_files(wheel, env_, site)
        variables = dict(os.environ, **env_.env, PYTHONPATH=str(site), SSL_CERT_FILE=str(ca),
                         LD_LIBRARY_PATH="")
        variables.pop("SSL_CERT_DIR", None)
        results = {}
        version = subprocess.run([*env_.command, str(site / "bin" / "ostrel-utils"),
                                  "--version"], env=variables, capture_output=True, text=True,
                                 timeout=300)
        results["ostrel-utils --version"] = ("ok: " + version.stdout.strip()
                                             if version.returncode == 0
                                             else f"FAILED: {version.stderr.strip()[-300:]}")
        done = subprocess.run([*env_.command, str(HERE / "smoke.py"),
                               str(ROOT / "examples" / "shop"), str(work), server_url],
                              env=variables, capture_output=True, text=True, timeout=900)
        if done.returncode != 0:
            results["import"] = f"FAILED: {done.stderr.strip()[-400:]}"
        else:
            results.update(json.loads(done.stdout.strip().splitlines()[-1]))
            results["import"] = "ok"
        return results


def suite_on_prepared(version, python, wheel, log):
    """The whole suite on an interpreter whose environment already has the test dependencies:
    the wheel's files (installed for that interpreter) come first on sys.path."""
    row = {"version": version, "interpreter": python}
    with tempfile.TemporaryDirectory() as work:
        site = pathlib.Path(work) / "site"
        install_files(wheel, Environment(version, [python], plat="manylinux2014_x86_64",
                                         version=version), site)
        env = wheel_matrix.clean_environment()
        env["PYTHONPATH"] = str(site)
        where = wheel_matrix.run([python, "-c", "import ostrel_utils; "
                                  "print(ostrel_utils._native.__file__)"], env, log, cwd=work)
        row["loads_from_venv"] = where.returncode == 0 and where.stdout.startswith(str(site))
        script = wheel_matrix.run([python, str(site / "bin" / "ostrel-utils"), "--version"],
                                  env, log, cwd=work)
        row["console_script"] = script.returncode == 0
        tests = wheel_matrix.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                  "tests"], env, log, cwd=ROOT)
        row["counts"] = wheel_matrix.pytest_counts(tests.stdout)
        row["result"] = "passed" if tests.returncode == 0 else f"pytest exit {tests.returncode}"
    return row


def newer_interpreters():
    """(version, python) of CPython 3.14 and 3.15 from scripts/interpreters.sh, if there."""
    script = ROOT / "scripts" / "interpreters.sh"
    if not script.exists():
        print("scripts/interpreters.sh is not in this tree: CPython 3.14 and 3.15 skipped")
        return []
    done = subprocess.run(["bash", str(script)], capture_output=True, text=True)
    if done.returncode != 0:
        print(f"scripts/interpreters.sh failed: CPython 3.14 and 3.15 skipped\n{done.stderr}")
        return []
    return [tuple(line.split(maxsplit=1)) for line in done.stdout.splitlines() if line.strip()]


def full_suites(wheel, log, versions, newer):
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for version in [v for v in versions if v in SUITE_VERSIONS]:
            interpreter = wheel_matrix.find_interpreter(version)
            if interpreter is None:
                rows.append({"version": version, "result": "not installed"})
                continue
            print(f"suite on CPython {version} ...", flush=True)
            rows.append(wheel_matrix.check(version, interpreter, wheel, ["tests"],
                                           pathlib.Path(work), log))
            print(wheel_matrix.format_row(rows[-1]), flush=True)
    for version, python in newer or newer_interpreters():
        if version not in versions:
            continue
        print(f"suite on CPython {version} ...", flush=True)
        rows.append(suite_on_prepared(version, python, wheel, log))
        print(wheel_matrix.format_row(rows[-1]), flush=True)
    return rows


def smoke_environments(wheel, cache):
    name = wheel.name
    if "musllinux" in name:
        return [lambda: Environment("musl CPython 3.11 (musl-gcc build)",
                                    [str(musl_python(cache))], {}, "musllinux_1_2_x86_64",
                                    "3.11")]
    if "aarch64" in name:
        return [lambda: qemu_arm64(cache, "bookworm"), lambda: qemu_arm64(cache, "bullseye")]
    return [lambda: bullseye_loader(cache)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke-only", action="store_true", help="no full test suites")
    parser.add_argument("--only", help="wheels whose name holds this text")
    parser.add_argument("--versions", default=",".join(SUITE_VERSIONS + ["3.14", "3.15"]),
                        help="CPython versions of the full suites, comma-separated")
    parser.add_argument("--cache", default=str(toolchain.default_cache()))
    parser.add_argument("--newer", action="append", default=[], metavar="VERSION=PYTHON",
                        help="a prepared interpreter (test dependencies installed) in place of "
                        "scripts/interpreters.sh's")
    args = parser.parse_args()
    newer = [tuple(item.split("=", 1)) for item in args.newer]
    cache = pathlib.Path(args.cache)
    wheels = sorted(DIST.glob("ostrel_utils-*.whl"))
    if args.only:
        wheels = [w for w in wheels if args.only in w.name]
    if not wheels:
        sys.exit("no wheels in dist/wheels: run make wheels first")
    from backend import Backend, Reply, make_authority, server_context

    failed = False
    log_path = ROOT / "build" / f"wheels_check-{os.getpid()}.log"
    log_path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tls, open(log_path, "w", buffering=1) as log:
        ca, cert, key = make_authority(pathlib.Path(tls))
        server = Backend(tls=server_context(cert, key))
        server.route("/ping", Reply(200, "pong"))
        try:
            for wheel in wheels:
                print(f"\n== {wheel.name} ({wheel.stat().st_size / 1024:.0f} KiB)", flush=True)
                for make in smoke_environments(wheel, cache):
                    try:
                        env_ = make()
                    except (subprocess.CalledProcessError, StopIteration, IndexError) as error:
                        print(f"  environment not available: {error}")
                        failed = True
                        continue
                    results = smoke(env_, wheel, server.url, ca)
                    bad = [k for k, v in results.items() if str(v).startswith("FAILED")]
                    failed |= bool(bad)
                    print(f"  {env_.name}: {'all ok' if not bad else 'FAILED ' + ', '.join(bad)}")
                    for key, value in results.items():
                        print(f"    {key}: {value}")
                if "manylinux" in wheel.name and "x86_64" in wheel.name and not args.smoke_only:
                    rows = full_suites(wheel, log, args.versions.split(","), newer)
                    print(f"\n{wheel_matrix.HEADER}")
                    for row in rows:
                        print(wheel_matrix.format_row(row))
                    failed |= any(r["result"] not in ("passed", "not installed") for r in rows)
        finally:
            server.stop()
    print(f"log: {log_path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

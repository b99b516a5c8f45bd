"""Checks what an extension module needs from the system at run time, before it is wheeled.

For a glibc target: every undefined symbol that is not the interpreter's (Py*, _Py*) and not
weak must carry a glibc symbol version no newer than the target's. An unversioned one is a
failure too: auditwheel judges a wheel by the versions it sees, so a libc function linked
without one (as a call newer than the target's glibc can be) would pass it and fail later on
an older system. For every target the needed libraries must be the C library's own.

    python3 scripts/wheels/check_symbols.py --glibc 2.17 build/.../_native.abi3.so
    python3 scripts/wheels/check_symbols.py --musl build/.../_native.abi3.so
"""

import argparse
import re
import subprocess
import sys

GLIBC_LIBRARIES = re.compile(
    r"^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|"
    r"ld-linux-(x86-64|aarch64)\.so\.[12])$")
MUSL_LIBRARIES = re.compile(r"^(libc\.so|libc\.musl-[a-z0-9_]+\.so\.1)$")
INTERPRETER = re.compile(r"^_?Py")
SYMBOL = re.compile(r"^\s*\d+:\s+\S+\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+UND\s+(\S+)")


def needed_libraries(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True,
                         check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def undefined_symbols(path):
    """(name, version or None, binding) of every undefined dynamic symbol."""
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True,
                         check=True).stdout
    symbols = []
    for line in out.splitlines():
        match = SYMBOL.match(line)
        if not match:
            continue
        _, binding, name = match.groups()
        name, _, version = name.partition("@")
        symbols.append((name, version.lstrip("@") or None, binding))
    return symbols


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


def problems(path, glibc=None, musl=False):
    found = []
    allowed = MUSL_LIBRARIES if musl else GLIBC_LIBRARIES
    for library in needed_libraries(path):
        if not allowed.match(library):
            found.append(f"needs {library}, which is not the C library's")
    if musl:
        return found
    newest = version_tuple(glibc)
    for name, version, binding in undefined_symbols(path):
        if binding == "WEAK" or INTERPRETER.match(name):
            continue
        if version is None:
            found.append(f"{name}: undefined without a symbol version")
        elif version.startswith("GLIBC_") and version[6:][0].isdigit():
            if version_tuple(version[6:]) > newest:
                found.append(f"{name}@{version}: newer than glibc {glibc}")
        elif not version.startswith("GLIBC_"):
            found.append(f"{name}@{version}: not a glibc symbol")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--glibc", help="the newest glibc version the target allows, e.g. 2.17")
    group.add_argument("--musl", action="store_true", help="a musl target")
    parser.add_argument("extension")
    args = parser.parse_args()
    found = problems(args.extension, args.glibc, args.musl)
    for problem in found:
        print(f"{args.extension}: {problem}", file=sys.stderr)
    if found:
        return 1
    print(f"{args.extension}: system symbols and libraries fit "
          f"{'musl' if args.musl else 'glibc ' + args.glibc}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The portable wheels' check of what an extension needs from the system
(scripts/wheels/check_symbols.py), on small shared objects built here with the C compiler."""

import pathlib
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "scripts" / "wheels"))
import check_symbols  # noqa: E402

pytestmark = pytest.mark.skipif(not (shutil.which("cc") and shutil.which("readelf")),
                                reason="needs a C compiler and readelf")

SOURCES = {
    # getrandom arrived in glibc 2.25; memcpy carries 2.14 on x86-64 (2.17 on aarch64).
    "newer": "#include <sys/random.h>\nlong f(void* b) { return getrandom(b, 4, 0); }\n",
    "old": "#include <string.h>\nvoid f(char* a, const char* b, unsigned long n) "
           "{ memcpy(a, b, n); }\n",
    # A function of no library: undefined and without a version, as a libc call linked
    # without one would be.
    "unversioned": "extern int ostrel_nowhere(void);\nint f(void) { return ostrel_nowhere(); }\n",
    "interpreter": "extern int PyLong_AsLong(void*);\nint f(void* o) { return PyLong_AsLong(o); }\n",
    "libz": "#include <zlib.h>\nconst char* f(void) { return zlibVersion(); }\n",
}


def shared_object(tmp_path, name):
    source = tmp_path / f"{name}.c"
    source.write_text(SOURCES[name])
    output = tmp_path / f"{name}.so"
    libraries = ["-lz"] if name == "libz" else []
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(output), str(source), *libraries],
                   check=True)
    return str(output)


@pytest.mark.parametrize("name, glibc, expected", [
    ("old", "2.17", []),
    ("newer", "2.17", ["getrandom@GLIBC_2.25: newer than glibc 2.17"]),
    ("newer", "2.25", []),
    ("unversioned", "2.17", ["ostrel_nowhere: undefined without a symbol version"]),
    ("interpreter", "2.17", []),
])
def test_glibc_symbol_versions(tmp_path, name, glibc, expected):
    assert check_symbols.problems(shared_object(tmp_path, name), glibc=glibc) == expected


def test_a_library_other_than_the_c_library_is_refused(tmp_path):
    found = check_symbols.problems(shared_object(tmp_path, "libz"), glibc="2.17")
    assert "needs libz.so.1, which is not the C library's" in found
    # For musl only the libraries count: musl has no symbol versions.
    assert "needs libz.so.1, which is not the C library's" in check_symbols.problems(
        shared_object(tmp_path, "libz"), musl=True)

"""Static dependency prefixes for the portable wheels, built once per target with Zig.

Fetches Debian's source packages of zlib, OpenSSL, nghttp2, re2, oneTBB and libcurl (pinned
versions, Debian's patches applied) through a private apt configuration whose deb-src entries
reuse the archive this machine's apt already uses, and installs static libraries with their
pkg-config files into a prefix under the cache (default ~/.cache/ostrel-wheels). A prefix is
named after its target and a hash of the versions and build flags, so a change of either gives
a new prefix and an unchanged recipe is never rebuilt.

    python3 scripts/wheels/deps.py x86_64-manylinux2014     # prints the prefix
"""

import argparse
import glob
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import toolchain  # noqa: E402

# Debian 12's source versions, newest first: the archive's pool may lack a version for a while
# after a newer security upload replaced it, so each package lists fall-backs.
SOURCES = {
    "zlib": ["1:1.2.13.dfsg-1+deb12u1", "1:1.2.13.dfsg-1"],
    "openssl": ["3.0.17-1~deb12u2", "3.0.20-1~deb12u2", "3.0.22-1~deb12u2"],
    "nghttp2": ["1.52.0-1+deb12u3"],
    "re2": ["20220601+dfsg-1"],
    "onetbb": ["2021.8.0-2+deb12u1"],
    "curl": ["7.88.1-10+deb12u15", "7.88.1-10+deb12u5"],
}
# OpenSSL reads its configuration file from here: a directory no system has, so that a host's
# openssl.cnf, written for another OpenSSL, is never read. Certificates are chosen at run time.
OPENSSLDIR = "/nonexistent/ostrel-utils/ssl"
# Bumped whenever a build step below changes, so that the prefixes are rebuilt.
RECIPE = 3


def run(command, cwd=None, env=None, log=None):
    print(f"  $ {' '.join(map(str, command))}", file=log or sys.stderr, flush=True)
    done = subprocess.run(["nice", "-n", "10", *map(str, command)], cwd=cwd, env=env,
                          stdout=log, stderr=subprocess.STDOUT if log else None)
    if done.returncode != 0:
        raise SystemExit(f"failed ({done.returncode}): {' '.join(map(str, command))}"
                         + (f" (log: {log.name})" if log else ""))


# --- sources --------------------------------------------------------------------------------

def deb_src_lines():
    """deb-src entries for every Debian archive the machine's apt reads binary packages from."""
    lines = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for block in pathlib.Path(path).read_text().split("\n\n"):
            fields = {}
            for line in block.splitlines():
                if ":" in line and not line.startswith(("#", " ")):
                    key, value = line.split(":", 1)
                    fields[key.strip()] = value.strip()
            if "deb" not in fields.get("Types", "").split() or fields.get("Enabled") == "no":
                continue
            signed = fields.get("Signed-By", "")
            option = f"[signed-by={signed}] " if signed.startswith("/") else ""
            for uri in fields.get("URIs", "").split():
                for suite in fields.get("Suites", "").split():
                    lines.append(f"deb-src {option}{uri} {suite} {fields.get('Components', 'main')}")
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
        if os.path.exists(path):
            for line in pathlib.Path(path).read_text().splitlines():
                if line.startswith("deb ") and "debian" in line:
                    lines.append("deb-src " + line[4:])
    return [line for line in lines if "debian" in line]


def apt_options(cache):
    apt = cache / "apt"
    for sub in ["lists/partial", "cache/archives/partial", "etc"]:
        (apt / sub).mkdir(parents=True, exist_ok=True)
    sources = apt / "etc" / "sources.list"
    sources.write_text("\n".join(deb_src_lines()) + "\n")
    return ["-o", "APT::Sandbox::User=root", "-o", f"Dir::Etc::SourceList={sources}",
            "-o", "Dir::Etc::SourceParts=/nonexistent", "-o", f"Dir::State::Lists={apt}/lists",
            "-o", f"Dir::Cache={apt}/cache"]


def fetch_sources(cache):
    """Unpacked, patched source trees of every package: {name: directory}."""
    src = cache / "src"
    src.mkdir(parents=True, exist_ok=True)
    trees, options, updated = {}, None, False
    for name, versions in SOURCES.items():
        for version in versions:
            upstream = version.split(":")[-1].rsplit("-", 1)[0]
            tree = src / f"{name}-{upstream}"
            stamp = src / f"{name}_{version.split(':')[-1]}.dsc"
            if tree.is_dir() and stamp.exists():
                trees[name] = tree
                break
            if options is None:
                options = apt_options(cache)
            if not updated:
                run(["apt-get", *options, "update", "-qq"])
                updated = True
            shutil.rmtree(tree, ignore_errors=True)
            done = subprocess.run(["apt-get", *options, "source", "-qq", f"{name}={version}"],
                                  cwd=src, stdout=sys.stderr)
            if done.returncode == 0 and tree.is_dir():
                trees[name] = tree
                break
            print(f"{name} {version}: not fetched, trying the next pinned version",
                  file=sys.stderr)
        else:
            raise SystemExit(f"no pinned version of {name} could be fetched")
    return trees


# --- builds ---------------------------------------------------------------------------------

def cmake_build(tree, build, prefix, tools, env, log, options):
    run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_TOOLCHAIN_FILE={tools.cmake_toolchain}", f"-DCMAKE_INSTALL_PREFIX={prefix}",
         "-DCMAKE_INSTALL_LIBDIR=lib", "-DBUILD_SHARED_LIBS=OFF",
         "-DCMAKE_POSITION_INDEPENDENT_CODE=ON", "-DCMAKE_POLICY_VERSION_MINIMUM=3.5", *options],
        env=env, log=log)
    run(["cmake", "--build", build, "-j", "2"], env=env, log=log)
    run(["cmake", "--install", build], env=env, log=log)


def build_zlib(tree, build, prefix, tools, env, log):
    shutil.copytree(tree, build)
    env = dict(env, CC=tools.cc, AR=tools.ar, RANLIB=tools.ranlib, CFLAGS="-O2 -fPIC")
    run(["./configure", "--static", f"--prefix={prefix}", f"--libdir={prefix}/lib"], cwd=build,
        env=env, log=log)
    run(["make", "-j2", "libz.a"], cwd=build, env=env, log=log)
    run(["make", "install"], cwd=build, env=env, log=log)


def build_openssl(tree, build, prefix, tools, env, log):
    shutil.copytree(tree, build)
    system = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}[tools.arch]
    run(["perl", "./Configure", system, "no-shared", "no-tests", "no-dso",
         "no-engine", "no-module", "no-legacy", "no-afalgeng", f"--prefix={prefix}",
         "--libdir=lib", f"--openssldir={OPENSSLDIR}", f"CC={tools.cc}", f"AR={tools.ar}",
         f"RANLIB={tools.ranlib}", "-fPIC"], cwd=build, env=env, log=log)
    run(["make", "-j2", "build_libs"], cwd=build, env=env, log=log)
    run(["make", "install_dev"], cwd=build, env=env, log=log)


def build_nghttp2(tree, build, prefix, tools, env, log):
    cmake_build(tree, build, prefix, tools, env, log,
                ["-DENABLE_LIB_ONLY=ON", "-DENABLE_STATIC_LIB=ON", "-DENABLE_SHARED_LIB=OFF",
                 "-DENABLE_DOC=OFF", "-DWITH_LIBXML2=OFF", "-DWITH_JEMALLOC=OFF"])


def build_re2(tree, build, prefix, tools, env, log):
    # The +dfsg tarball lacks the generated Unicode tables: REBUILD_TABLES makes them from
    # Debian's unicode-data (Debian's own patch points the generator at /usr/share/unicode).
    if not os.path.exists("/usr/share/unicode/CaseFolding.txt"):
        raise SystemExit("re2 needs Debian's unicode-data package (scripts/setup.sh --wheels)")
    shutil.copytree(tree, build)
    variables = [f"CXX={tools.cxx}", f"AR={tools.ar}", "CXXFLAGS=-O3 -fPIC -std=c++17",
                 f"prefix={prefix}", "REBUILD_TABLES=1"]
    run(["make", "-j2", "obj/libre2.a", *variables], cwd=build, env=env, log=log)
    run(["make", "static-install", *variables], cwd=build, env=env, log=log)


def build_onetbb(tree, build, prefix, tools, env, log):
    cmake_build(tree, build, prefix, tools, env, log,
                ["-DTBB_TEST=OFF", "-DTBB_EXAMPLES=OFF", "-DTBB_STRICT=OFF",
                 "-DTBBMALLOC_BUILD=OFF", "-DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON",
                 "-DTBB_ENABLE_IPO=OFF"])


def build_curl(tree, build, prefix, tools, env, log):
    # No CA bundle or path is compiled in: the extension chooses them at run time.
    cmake_build(tree, build, prefix, tools, env, log,
                ["-DBUILD_CURL_EXE=OFF", "-DBUILD_TESTING=OFF", "-DCURL_USE_OPENSSL=ON",
                 f"-DOPENSSL_ROOT_DIR={prefix}", "-DOPENSSL_USE_STATIC_LIBS=ON",
                 f"-DZLIB_ROOT={prefix}", "-DUSE_NGHTTP2=ON", f"-DNGHTTP2_INCLUDE_DIR={prefix}/include",
                 f"-DNGHTTP2_LIBRARY={prefix}/lib/libnghttp2.a", "-DCURL_CA_BUNDLE=none",
                 "-DCURL_CA_PATH=none", "-DCURL_CA_FALLBACK=OFF", "-DCURL_DISABLE_LDAP=ON",
                 "-DCURL_DISABLE_LDAPS=ON", "-DCURL_USE_LIBSSH2=OFF", "-DCURL_USE_LIBSSH=OFF",
                 "-DCURL_BROTLI=OFF", "-DCURL_ZSTD=OFF", "-DUSE_LIBIDN2=OFF",
                 "-DCURL_USE_GSSAPI=OFF", "-DENABLE_MANUAL=OFF", "-DUSE_LIBRTMP=OFF",
                 "-DHTTP_ONLY=ON", "-DCMAKE_FIND_PACKAGE_PREFER_CONFIG=OFF"])
    fix_libcurl_pc(prefix)


def fix_libcurl_pc(prefix):
    """libcurl.pc as a static link needs it: the libraries curl links, found in the prefix.
    (curl's CMake writes the compiler's implicit libraries, paths in Zig's cache, into Libs.)"""
    pc = prefix / "lib" / "pkgconfig" / "libcurl.pc"
    lines = []
    for line in pc.read_text().splitlines():
        if line.startswith("Requires.private:") or line.startswith("Libs.private:"):
            continue
        if line.startswith("Libs:"):
            line = "Libs: -L${libdir} -lcurl"
        lines.append(line)
    lines.append("Requires.private: openssl libnghttp2 zlib")
    lines.append("Libs.private: -pthread")
    pc.write_text("\n".join(lines) + "\n")


BUILDERS = [("zlib", build_zlib), ("openssl", build_openssl), ("nghttp2", build_nghttp2),
            ("re2", build_re2), ("onetbb", build_onetbb), ("curl", build_curl)]


def install_nlohmann(prefix):
    """The header-only JSON library from the build machine's Debian package."""
    shutil.copytree("/usr/include/nlohmann", prefix / "include" / "nlohmann", dirs_exist_ok=True)
    pc = prefix / "lib" / "pkgconfig" / "nlohmann_json.pc"
    pc.write_text(f"includedir={prefix}/include\nName: nlohmann_json\nDescription: JSON\n"
                  "Version: 3.11.2\nCflags: -I${includedir}\n")


def prefix_for(cache, target, tools):
    recipe = {"sources": SOURCES, "recipe": RECIPE, "zig": tools.zig_version,
              "target": tools.zig_target, "openssldir": OPENSSLDIR}
    digest = hashlib.sha256(json.dumps(recipe, sort_keys=True).encode()).hexdigest()[:12]
    return cache / "prefix" / f"{target}-{digest}"


def build_prefix(cache, target, tools):
    prefix = prefix_for(cache, target, tools)
    if (prefix / ".complete").exists():
        return prefix
    trees = fetch_sources(cache)
    work = cache / "build" / prefix.name
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.mkdir(parents=True)
    env = tools.environment(prefix)
    logs = cache / "logs"
    logs.mkdir(exist_ok=True)
    for name, builder in BUILDERS:
        print(f"{target}: building {name}", file=sys.stderr, flush=True)
        shutil.rmtree(work / name, ignore_errors=True)
        (work).mkdir(parents=True, exist_ok=True)
        with open(logs / f"{prefix.name}-{name}.log", "w") as log:
            builder(trees[name], work / name, prefix, tools, env, log)
    install_nlohmann(prefix)
    shutil.rmtree(work, ignore_errors=True)
    (prefix / ".complete").write_text(json.dumps(SOURCES, indent=1))
    return prefix


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("target", choices=sorted(toolchain.TARGETS))
    parser.add_argument("--cache", default=str(toolchain.default_cache()))
    args = parser.parse_args()
    cache = pathlib.Path(args.cache)
    tools = toolchain.Toolchain(cache, args.target)
    print(build_prefix(cache, args.target, tools))


if __name__ == "__main__":
    main()

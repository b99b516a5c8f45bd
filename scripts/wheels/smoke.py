"""The smoke set a portable wheel passes on a system it was not built on, run by that system's
interpreter with the wheel's files first on sys.path:

    python smoke.py PROJECT_DIR WORK_DIR HTTPS_URL

PROJECT_DIR is the bundled example project; WORK_DIR a writable folder; the HTTPS server at
HTTPS_URL answers /ping with "pong" under a certificate of the authority SSL_CERT_FILE names.
Prints one JSON object: step -> "ok" or what went wrong. Only the standard library and the
module are used, so that a bare interpreter runs it.
"""

import json
import os
import sys


def main():
    project, work, url = sys.argv[1:4]
    import ostrel_utils as ou

    cart = os.path.join(project, "shop", "cart.py")
    results = {"python": "%d.%d" % sys.version_info[:2], "module": ou._native.__file__}

    def outline():
        names = [c["name"] for c in json.loads(ou.get_file_outline(cart))["classes"]]
        assert names == ["Item", "Cart"], names

    def context():
        document = json.loads(ou.get_context(cart, "total", "Cart"))
        assert any("test_total" in site["context"] for site in document["call_sites"]), document

    def dead_code():
        path = os.path.join(work, "dead.py")
        with open(path, "w") as out:
            out.write("import os\n\n\ndef f():\n    return 1\n    print(2)\n")
        kinds = sorted(i["type"] for i in json.loads(ou.analyze_dead_code(path))["issues"])
        assert kinds == ["unreachable_code", "unused_import"], kinds

    def search():
        found = ou.rg_search(project, r"def total\(", "*.py")
        assert [(os.path.basename(f["file"]), f["line"]) for f in found] == [("cart.py", 32)], found

    def https_ping():
        assert ou.ping(url) == "pong"

    for name, step in [("outline", outline), ("get_context", context), ("dead_code", dead_code),
                       ("search", search), ("https_ping", https_ping)]:
        try:
            step()
            results[name] = "ok"
        except Exception as error:  # every step is reported, none stops the others
            results[name] = f"FAILED: {type(error).__name__}: {str(error)[:300]}"
    print(json.dumps(results))


if __name__ == "__main__":
    main()

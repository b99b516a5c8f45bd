"""The command line: `ostrel-utils` and `python -m ostrel_utils`."""

import argparse
import os
import sys

from .. import __version__
from . import analysis, backend, project
from .report import show
from .paths import shown
from .source import InputError, one_line

PROG = "ostrel-utils"

EPILOG = """\
Output: one 'path:line:col: kind message' line per item, sorted, then a summary line; --json
prints the module function's JSON document instead. Paths are shown relative to the project
root (the current folder, or DIR of -C) when inside it; a name with control characters or
quotes is quoted and escaped ("a\\nb.py"). Exit status: 0 when clean (and for listings:
outline, context, callers, trace, search, files, ping, generate, audit), 1 when dead-code,
clones, trace --v2 or impact report findings, 2 on a usage or input error (one line on
standard error), 130 on Ctrl-C. Colour only on a terminal, never with NO_COLOR set.

Run `ostrel-utils COMMAND --help` for a command's arguments and an example."""


class _Parser(argparse.ArgumentParser):
    """argparse, but a usage error is one line (and status 2), like every other bad input."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see: {self.prog} --help)\n")


class _CommandParser(_Parser):
    """A subcommand's parser: options may come anywhere among its arguments
    (`search Cart --glob '*.py' shop`), as argparse's intermixed parsing allows."""

    _intermixing = False

    def parse_known_args(self, args=None, namespace=None):
        # The intermixed parse calls parse_known_args itself on older Pythons: only the outer
        # call switches to it.
        # After "--" every word is an argument (a pattern that starts with "-"): the plain
        # parse reads that, which the intermixed one does not on every Python version.
        if self._intermixing or (args is not None and "--" in args):
            return super().parse_known_args(args, namespace)
        self._intermixing = True
        try:
            return self.parse_known_intermixed_args(args, namespace)
        finally:
            self._intermixing = False


def _add(commands, name, handler, help_text, example, *arguments, details=""):
    epilog = f"{details}\n\n" if details else ""
    epilog += f"example:\n  {PROG} {example}"
    sub = commands.add_parser(name, help=help_text, description=help_text, epilog=epilog,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    for names, options in arguments:
        sub.add_argument(*names, **options)
    sub.add_argument("--json", action="store_true", help="print the JSON document instead")
    sub.set_defaults(handler=handler)
    return sub


SOURCE = (["file"], {"metavar": "SOURCE.py", "help": "the Python source file that defines it"})
TARGET = (["target"], {"metavar": "[CLASS.]METHOD",
                       "help": "a function of the file, or a method of one of its classes"})
ROOT = (["root"], {"metavar": "ROOT", "nargs": "?",
                   "help": "the folder to search (default: the current one)"})
GLOB = (["--glob"], {"metavar": "GLOB",
                     "help": "only files whose path ends like this glob (e.g. '*.py')"})
REGEX = (["pattern"], {"metavar": "REGEX", "help": "a regular expression (Perl-style syntax)"})
CONFIG = (["--config"], {"required": True, "metavar": "CONFIG.json",
                         "help": "the client configuration (api_key, api_url, ...)"})
TEST_TYPE = (["--test-type"], {"default": "unit", "metavar": "KIND",
                               "help": "the kind of test (default: unit)"})
DEAD_CODE_DETAILS = ("A project folder is audited through its listing: its Python files, ignore "
                     "files honoured and,\nunless --no-default-excludes is given, without these "
                     "default excludes:\n  "
                     + "\n  ".join(", ".join(project.DEFAULT_EXCLUDES[i:i + 4])
                                   for i in range(0, len(project.DEFAULT_EXCLUDES), 4)))


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Look at a Python project the way the Ostrel "
                     "client does: outlines, context, callers, traces, audits and search.",
                     epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    parser.add_argument("-C", dest="directory", metavar="DIR",
                        help="run as if started in DIR (the project root of every command)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND",
                                     parser_class=_CommandParser)
    commands.required = True
    _add(commands, "outline", analysis.outline, "classes and functions of a file",
         "outline shop/cart.py", SOURCE)
    _add(commands, "context", analysis.context, "the method's context from the twenty "
         "analyzers, one line each", "context shop/cart.py Cart.total", SOURCE, TARGET)
    _add(commands, "callers", analysis.callers, "where the method is called in the project",
         "callers shop/cart.py Cart.total", SOURCE, TARGET)
    _add(commands, "trace", analysis.trace, "the method's symbolic timeline (--v2: the "
         "trace_v2 analysis and its findings)", "trace shop/cart.py Cart.total --v2",
         SOURCE, TARGET,
         (["--v2"], {"action": "store_true", "help": "the trace_v2 analysis of the context"}))
    _add(commands, "impact", analysis.impact, "what the change of the method since the last "
         "commit may break (run it inside the git repository)",
         "impact shop/cart.py Cart.total", SOURCE, TARGET)
    _add(commands, "dead-code", project.dead_code, "unreachable code and unused names of files "
         "or projects", "dead-code shop/cart.py .",
         (["paths"], {"metavar": "PATH", "nargs": "+",
                      "help": "a Python source file, or a project folder"}),
         (["--no-default-excludes"], {"action": "store_true",
                                      "help": "audit the folders left out by default too"}),
         details=DEAD_CODE_DETAILS)
    _add(commands, "clones", analysis.clones, "duplicated stretches inside one file",
         "clones shop/cart.py --level 1", SOURCE,
         (["--level"], {"choices": ["1", "2", "3", "all"], "default": "all",
                        "help": "1 token, 2 structural, 3 fuzzy, or all (default)"}))
    _add(commands, "search", project.search, "the lines of the project's files that match a "
         "regular expression", "search 'total\\(' --glob '*.py' shop", REGEX, GLOB, ROOT)
    _add(commands, "files", project.files, "the project's files whose content matches a "
         "regular expression", "files Cart --glob '*.py' shop", REGEX, GLOB, ROOT)
    _add(commands, "ping", backend.ping, "check the connection with the backend",
         "ping http://127.0.0.1:8000 --api-key KEY", (["url"], {"metavar": "URL"}),
         (["--api-key"], {"metavar": "KEY", "help": "the API key, if any"}))
    _add(commands, "generate", backend.generate, "generate a test for the method (a backend "
         "job, polled)", "generate shop/cart.py Cart.total --config config.json",
         SOURCE, TARGET, CONFIG, TEST_TYPE)
    _add(commands, "audit", backend.audit, "audit the method (a backend job, its event "
         "stream followed)", "audit shop/cart.py Cart.total --config config.json",
         SOURCE, TARGET, CONFIG, TEST_TYPE)
    return parser


def _run(argv) -> int:
    args = build_parser().parse_args(argv)
    if args.directory:
        try:
            os.chdir(args.directory)
        except OSError as exc:
            reason = (exc.strerror or str(exc)).lower()
            raise InputError(f"{shown(args.directory)}: cannot run there: {reason}") from None
    return show(args.handler(args), args.json)


def main(argv=None) -> int:
    try:
        return _run(argv)
    except InputError as exc:
        _flush_quietly()
        sys.stderr.write(f"{PROG}: error: {one_line(exc)}\n")
        return 2
    except KeyboardInterrupt:
        _flush_quietly()
        sys.stderr.write("\n")
        return 130
    except BrokenPipeError:
        # The reader (head, a pager) is gone: stop quietly. Pointing stdout at /dev/null keeps
        # the interpreter's final flush from reporting the same broken pipe again.
        _silence_stdout()
        return 128 + 13


def _flush_quietly():
    try:
        sys.stdout.flush()
    except (BrokenPipeError, OSError):
        _silence_stdout()


def _silence_stdout():
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass

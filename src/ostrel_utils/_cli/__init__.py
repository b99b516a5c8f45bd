"""The command line: `ostrel-utils` and `python -m ostrel_utils`."""

import argparse
import os
import sys

from .. import __version__
from . import analysis, backend, project
from .report import show
from .source import InputError, one_line

PROG = "ostrel-utils"

EPILOG = """\
Output: one 'path:line:col: kind message' line per item, sorted, then a summary line; --json
prints the module function's own JSON document instead. Exit status: 0 when clean (and for
listings: outline, context, callers, trace, search, files, ping, generate, audit), 1 when
dead-code, clones, trace --v2 or impact report findings, 2 on a usage or input error, 130 on
Ctrl-C. Colour only on a terminal, never with NO_COLOR set."""


class _Parser(argparse.ArgumentParser):
    """argparse, but a usage error is one line (and status 2), like every other bad input."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see: {self.prog} --help)\n")


def _add(commands, name, handler, help_text, *arguments):
    sub = commands.add_parser(name, help=help_text, description=help_text)
    for names, options in arguments:
        sub.add_argument(*names, **options)
    sub.add_argument("--json", action="store_true", help="print the function's JSON document")
    sub.set_defaults(handler=handler)
    return sub


FILE = (["file"], {"metavar": "FILE", "help": "a Python source file"})
TARGET = (["target"], {"metavar": "[CLASS.]METHOD", "help": "a function, or a method of a class"})
ROOT = (["root"], {"metavar": "ROOT", "nargs": "?", "help": "the project root (default: .)"})
GLOB = (["--glob"], {"help": "search only files whose path ends like this glob (e.g. '*.py')"})
CONFIG = (["--config"], {"required": True, "metavar": "FILE",
                         "help": "the configuration JSON (api_key, api_url, ...)"})
TEST_TYPE = (["--test-type"], {"default": "unit", "help": "the kind of test (default: unit)"})


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Look at a Python project the way the Ostrel "
                     "client does: outlines, context, callers, traces, audits and search.",
                     epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    parser.add_argument("-C", dest="directory", metavar="DIR",
                        help="run as if started in DIR (the project root of most commands)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    _add(commands, "outline", analysis.outline, "classes and functions of a file", FILE)
    _add(commands, "context", analysis.context, "the method's context from the twenty "
         "analyzers", FILE, TARGET)
    _add(commands, "callers", analysis.callers, "where the method is called in the project",
         FILE, TARGET)
    _add(commands, "trace", analysis.trace, "the method's symbolic timeline (--v2: the trace_v2 "
         "analysis and its findings)", FILE, TARGET,
         (["--v2"], {"action": "store_true", "help": "the trace_v2 analysis of the context"}))
    _add(commands, "impact", analysis.impact, "what the change of the method since the last "
         "commit may break", FILE, TARGET)
    _add(commands, "dead-code", project.dead_code, "unreachable code and unused names of files "
         "or projects",
         (["paths"], {"metavar": "PATH", "nargs": "+", "help": "a Python file or a project"}))
    _add(commands, "clones", analysis.clones, "duplicated stretches inside one file", FILE,
         (["--level"], {"choices": ["1", "2", "3", "all"], "default": "all",
                        "help": "1 token, 2 structural, 3 fuzzy, or all (default)"}))
    _add(commands, "search", project.search, "lines of the project that match a regular "
         "expression", (["pattern"], {"metavar": "PATTERN"}), GLOB, ROOT)
    _add(commands, "files", project.files, "project files whose content matches a regular "
         "expression", (["pattern"], {"metavar": "PATTERN"}), GLOB, ROOT)
    _add(commands, "ping", backend.ping, "check the connection with the backend",
         (["url"], {"metavar": "URL"}), (["--api-key"], {"help": "the API key, if any"}))
    _add(commands, "generate", backend.generate, "generate a test for the method (backend job)",
         FILE, TARGET, CONFIG, TEST_TYPE)
    _add(commands, "audit", backend.audit, "audit the method (backend job, event stream)",
         FILE, TARGET, CONFIG, TEST_TYPE)
    return parser


def _run(argv) -> int:
    args = build_parser().parse_args(argv)
    if args.directory:
        try:
            os.chdir(args.directory)
        except OSError as exc:
            raise InputError(f"{args.directory}: {exc.strerror or exc}") from None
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

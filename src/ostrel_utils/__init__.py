"""ostrel_utils: utilities and native core of the Ostrel Python test generator.
Python calls the initialisation automatically when the module is imported."""

# The twenty functions live in the private native extension; they are re-exported here in
# their registration order, so that the package shows the same functions, docstrings and
# signatures as the extension. Nothing else callable is bound at the top level.
from ._native import (
    __version__,
    _bridge,
    generate_test,
    run_audit,
    submit_job,
    poll_job,
    stream_job,
    ping,
    get_user_stats,
    load_fastapi_routes,
    get_test_examples,
    get_context,
    get_file_outline,
    get_symbolic_trace,
    get_call_sites,
    get_impact_audit,
    analyze_clones,
    analyze_dead_code,
    list_deadcode_files,
    rg_search,
    rg_search_files,
    find_method_source,
)

__all__ = [
    "generate_test",
    "run_audit",
    "submit_job",
    "poll_job",
    "stream_job",
    "ping",
    "get_user_stats",
    "load_fastapi_routes",
    "get_test_examples",
    "get_context",
    "get_file_outline",
    "get_symbolic_trace",
    "get_call_sites",
    "get_impact_audit",
    "analyze_clones",
    "analyze_dead_code",
    "list_deadcode_files",
    "rg_search",
    "rg_search_files",
    "find_method_source",
]

# The functions present themselves as the package's own (help(), pydoc, tracebacks).
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name

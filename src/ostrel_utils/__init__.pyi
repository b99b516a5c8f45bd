"""Native core of the Ostrel Python test generator."""

from typing import Any, Callable, Dict, List, Optional, Tuple

__version__: str

ProgressCallback = Optional[Callable[[str, int], Any]]

def generate_test(
    file_path: str,
    method_name: str,
    class_name: Optional[str],
    test_type: str,
    config_json: str,
    callback: ProgressCallback = None,
) -> str:
    """Gathers the method's context, submits the job and polls it; returns the result's JSON.

    config_json: {"api_key", "api_url", and optionally "framework", "test_framework",
    "mock_library", "worker", "mailer", "orm", "fastapi_app_path", "test_directory",
    "additional_context", "machine_info"} (or the twelve values as an array in that order).

    With "framework" "fastapi" and a "fastapi_app_path", the payload's "fastapi_routes" member
    is load_fastapi_routes' document written as JSON, kept only when "success" is true:
    {"success": true, "app_path": str, "routes": [route...], "schemas": {"models": ...},
    "app_info": {...}, "middleware": [...], "dependencies": [...],
    "exception_handlers": {"handlers": {"module.ExceptionClass": "module.handler"}}},
    each route {"route_index": int, "path": str, "methods": sorted list of str,
    "endpoint": "module.qualname", "__class__": "module.RouteClass", "path_regex": pattern str,
    "__dict__": {...}, "str_repr": str, "repr_repr": str, "type_name": str, ...}.
    Conversion: None/bool/int/float/str as themselves (an int beyond 64 bits as its decimal
    text, a non-finite float as null); dicts as objects (a key that is not a str: a class by its
    qualified name, None/bool/int/float as JSON text, anything else by str()); lists and tuples
    as arrays; sets as sorted arrays; bytes as text; classes, functions and other callables with
    a __qualname__ as "module.qualname"; compiled patterns as their pattern; anything else by
    str(). A container inside itself, or nested deeper than 32 levels, is written by str().
    """
def run_audit(
    file_path: str,
    method_name: str,
    class_name: Optional[str],
    test_type: str,
    config_json: str,
    callback: ProgressCallback = None,
) -> str:
    """As generate_test (same configuration and payload, "audit_mode" true), but follows the
    job through its event stream."""
def submit_job(base_url: str, api_key: str, payload_json: str) -> int: ...
def poll_job(base_url: str, api_key: str, job_id: int, callback: ProgressCallback = None) -> str: ...
def stream_job(base_url: str, api_key: str, job_id: int, callback: ProgressCallback = None) -> str: ...
def ping(base_url: str, api_key: Optional[str] = None) -> str: ...
def get_user_stats(base_url: str, api_key: str) -> str: ...
def load_fastapi_routes(app_path: str) -> Dict[str, Any]: ...
def get_test_examples(
    config_json: str,
    project_root: str,
    file_path: str,
    method_name: str,
    class_name: Optional[str] = None,
) -> List[Dict[str, str]]: ...
def get_context(file_path: str, method_name: str, class_name: Optional[str] = None) -> str: ...
def get_file_outline(file_path: str) -> str: ...
def get_symbolic_trace(file_path: str, method_name: str, class_name: Optional[str] = None) -> str: ...
def get_call_sites(file_path: str, method_name: str, class_name: Optional[str] = None) -> str: ...
def get_impact_audit(file_path: str, method_name: str, class_name: Optional[str] = None) -> str: ...
def analyze_clones(project_root: str, file_path: str, level: str = "all") -> str: ...
def analyze_dead_code(file_path: str) -> str: ...
def list_deadcode_files(project_root: str) -> str: ...
def rg_search(root: str, pattern: str, file_pattern: Optional[str]) -> List[Dict[str, Any]]: ...
def rg_search_files(root: str, pattern: str, file_pattern: Optional[str]) -> List[str]:
    """The paths of the files under root whose content matches pattern; file_pattern, a glob
    such as '*.py', keeps only the files whose path ends like it."""
def find_method_source(
    source_code: str, method_name: str, class_name: Optional[str] = None
) -> Optional[Tuple[str, int]]: ...

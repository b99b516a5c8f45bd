// Module creation and the function table. Each docstring starts with the text signature, so
// inspect.signature shows every parameter and default.

#include "module/entries.h"
#include "python/source_decoder.h"

namespace {

using namespace ostrel::module;

// Each entry's function is stored in the PyCFunction slot through a detour via void (*)(). Because
// every flag set includes METH_KEYWORDS, CPython calls the stored pointer with self, the argument
// tuple and the keyword dict, so each entry must really take those three parameters. A docstring
// that opens with "name(...)" followed by a "--" line and a blank line gives the function a
// __text_signature__, which is what inspect.signature reads; the rest becomes __doc__. The final
// all-null entry marks the table's end for PyModule_AddFunctions and must stay last.
PyMethodDef kFunctions[] = {
    {"generate_test", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generate_test)),
     METH_VARARGS | METH_KEYWORDS,
     "generate_test(file_path, method_name, class_name, test_type, config_json, callback=None)\n"
     "--\n\n"
     "Generates a test for a specific method.\n"
     "Submits the analysis and polls for completion.\n\n"
     "config_json holds \"api_key\" and \"api_url\", and optionally \"framework\",\n"
     "\"test_framework\", \"mock_library\", \"worker\", \"mailer\", \"orm\",\n"
     "\"fastapi_app_path\", \"test_directory\", \"additional_context\", \"machine_info\".\n"
     "Returns the job's result as JSON text.\n\n"
     "With \"framework\" \"fastapi\" and a \"fastapi_app_path\", the job payload carries\n"
     "the application's routes (load_fastapi_routes' document) as JSON, when it loads:\n"
     "    {\"success\": true, \"app_path\": ..., \"routes\": [...], \"schemas\": {...},\n"
     "     \"app_info\": {...}, \"middleware\": [...], \"dependencies\": [...],\n"
     "     \"exception_handlers\": {\"handlers\": {\"module.ExcClass\": \"module.handler\"}}}\n"
     "    route: {\"route_index\": 0, \"path\": \"/items/{id}\", \"methods\": [\"GET\"],\n"
     "            \"endpoint\": \"app.main.read_item\",\n"
     "            \"__class__\": \"fastapi.routing.APIRoute\",\n"
     "            \"path_regex\": \"^/items/(?P<id>[^/]+)$\", \"__dict__\": {...}, ...}\n"
     "Python values become JSON as follows: None, bool, int, float and str as themselves (an\n"
     "int beyond 64 bits as its decimal text, a float that is not finite as null); dict as an\n"
     "object (a key that is not a str: a class by its qualified name, None, bool, int and float\n"
     "as JSON text, anything else by str()); list and tuple as arrays; set and frozenset as\n"
     "sorted arrays; bytes as text; classes, functions and other callables with a __qualname__\n"
     "as \"module.qualname\"; compiled patterns as their pattern; anything else by str(). A\n"
     "container inside itself, or nested deeper than 32 levels, is written by str()."},
    {"run_audit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_audit)),
     METH_VARARGS | METH_KEYWORDS,
     "run_audit(file_path, method_name, class_name, test_type, config_json, callback=None)\n"
     "--\n\n"
     "Runs a code audit for a specific method.\n"
     "Submits the analysis and streams real-time results via SSE.\n\n"
     "Configuration and job payload as for generate_test (with \"audit_mode\" true); returns\n"
     "the job's result as JSON text."},
    {"submit_job", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(submit_job)),
     METH_VARARGS | METH_KEYWORDS,
     "submit_job(base_url, api_key, payload_json)\n"
     "--\n\n"
     "Submit a job to the API and return job_id\n\n"
     "    POST {base_url}/cli/ostrel_python/contents/generate_tests\n"
     "    Authorization: Bearer <api_key>\n"
     "    Content-Encoding: deflate\n"
     "    -> {\"job_id\": 42}"},
    {"poll_job", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(poll_job)),
     METH_VARARGS | METH_KEYWORDS,
     "poll_job(base_url, api_key, job_id, callback=None)\n"
     "--\n\n"
     "Poll job status until complete or timeout, return result JSON\n\n"
     "    GET {base_url}/cli/ostrel_python/content_responses/{job_id}\n"
     "    -> {\"status\": \"completed\", \"result\": {...}}"},
    {"stream_job", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(stream_job)),
     METH_VARARGS | METH_KEYWORDS,
     "stream_job(base_url, api_key, job_id, callback=None)\n"
     "--\n\n"
     "Streams real-time results for a job using Server-Sent Events (SSE).\n\n"
     "    GET {base_url}/cli/ostrel_python/content_responses/{job_id}/stream\n"
     "    Accept: text/event-stream\n"
     "    -> data: {...}"},
    {"ping", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ping)),
     METH_VARARGS | METH_KEYWORDS,
     "ping(base_url, api_key=None)\n"
     "--\n\n"
     "Ping the API to check connectivity\n\n"
     "    GET {base_url}/ping\n"
     "    -> the response body"},
    {"get_user_stats", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_user_stats)),
     METH_VARARGS | METH_KEYWORDS,
     "get_user_stats(base_url, api_key)\n"
     "--\n\n"
     "Get user statistics from the API\n\n"
     "    GET {base_url}/cli/ostrel_python/stats\n"
     "    Authorization: Bearer <api_key>\n"
     "    -> the response body"},
    {"load_fastapi_routes",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(load_fastapi_routes)),
     METH_VARARGS | METH_KEYWORDS,
     "load_fastapi_routes(app_path)\n"
     "--\n\n"
     "Load FastAPI app and extract routes - Python callable entry point\n"
     "Returns dict with routes, schemas, middleware, dependencies, or error"},
    {"get_test_examples",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_test_examples)),
     METH_VARARGS | METH_KEYWORDS,
     "get_test_examples(config_json, project_root, file_path, method_name, class_name=None)\n"
     "--\n\n"
     "Get test examples for a method - Python callable entry point\n"
     "Returns list of dicts with name, path, content"},
    {"get_context", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_context)),
     METH_VARARGS | METH_KEYWORDS,
     "get_context(file_path, method_name, class_name=None)\n"
     "--\n\n"
     "Main entry point for context gathering"},
    {"get_file_outline",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_file_outline)),
     METH_VARARGS | METH_KEYWORDS,
     "get_file_outline(file_path)\n"
     "--\n\n"
     "Get file outline (classes and functions) for UI method selection"},
    {"get_symbolic_trace",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_symbolic_trace)),
     METH_VARARGS | METH_KEYWORDS,
     "get_symbolic_trace(file_path, method_name, class_name=None)\n"
     "--\n\n"
     "Get symbolic trace for a method (Mega-Trace)"},
    {"get_call_sites", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_call_sites)),
     METH_VARARGS | METH_KEYWORDS,
     "get_call_sites(file_path, method_name, class_name=None)\n"
     "--\n\n"
     "Find call sites for a method in the project"},
    {"get_impact_audit",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_impact_audit)),
     METH_VARARGS | METH_KEYWORDS,
     "get_impact_audit(file_path, method_name, class_name=None)\n"
     "--\n\n"
     "Regression Check (Blast Radius) for a method"},
    {"analyze_clones", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyze_clones)),
     METH_VARARGS | METH_KEYWORDS,
     "analyze_clones(project_root, file_path, level='all')\n"
     "--\n\n"
     "Analyze file for clones (duplicates)"},
    {"analyze_dead_code",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyze_dead_code)),
     METH_VARARGS | METH_KEYWORDS,
     "analyze_dead_code(file_path)\n"
     "--\n\n"
     "Analyze file for dead code"},
    {"list_deadcode_files",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(list_deadcode_files)),
     METH_VARARGS | METH_KEYWORDS,
     "list_deadcode_files(project_root)\n"
     "--\n\n"
     "List repo files for dead code analysis (gitignore-aware)."},
    {"rg_search", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rg_search)),
     METH_VARARGS | METH_KEYWORDS,
     "rg_search(root, pattern, file_pattern)\n"
     "--\n\n"
     "Python wrapper for search function"},
    {"rg_search_files",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rg_search_files)),
     METH_VARARGS | METH_KEYWORDS,
     "rg_search_files(root, pattern, file_pattern)\n"
     "--\n\n"
     "Python wrapper for search_files function\n\n"
     "The paths of the files under root (ignore files honoured) whose content matches the\n"
     "regular expression pattern, in walk order. file_pattern, a glob such as '*.py' or None,\n"
     "keeps only the files whose path ends like it."},
    {"find_method_source",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_method_source)),
     METH_VARARGS | METH_KEYWORDS,
     "find_method_source(source_code, method_name, class_name=None)\n"
     "--\n\n"
     "Helper function to extract method source code via Python's AST"},
    {nullptr, nullptr, 0, nullptr},
};

// The private native part of the ostrel_utils package, whose __init__ re-exports the functions
// (with their docstrings and signatures) and carries the module's own docstring.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "ostrel_utils._native",
    "ostrel_utils._native: the native core behind the ostrel_utils package (private).\n"
    "Import ostrel_utils, which re-exports these functions.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// CPython finds this function by the last component of the module's dotted name, so the "_native"
// suffix here and the name in kModule must agree. The source decoder is installed first, so that
// it is in place before any entry can parse a file.
PyMODINIT_FUNC PyInit__native(void) {
  // Source files that declare another encoding are decoded by the interpreter's codecs.
  ostrel::set_source_decoder(ostrel::py::decode_declared_source);
  // kModule has no method table (its m_methods is null), so creating the module adds no functions
  // yet; m_size -1 makes it a single-phase module that keeps no per-module state and cannot be
  // reloaded per interpreter.
  PyObject* module = PyModule_Create(&kModule);
  // A null result already carries the Python exception, and returning null lets import raise it.
  if (module == nullptr) return nullptr;
  // A non-zero result means the constant could not be added and an exception is set.
  if (PyModule_AddStringConstant(module, "__version__", "0.4.8") != 0) {
    // Dropping the only reference destroys the partly built module, so a failed import leaves
    // nothing behind.
    Py_DECREF(module);
    return nullptr;
  }
  // The table is added here rather than through kModule's m_methods; each function is bound to
  // this module object and keeps the docstring and text signature from its entry.
  if (PyModule_AddFunctions(module, kFunctions) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  // The bridge submodule is built only after every public function is in place, and it is exposed
  // as the _bridge attribute rather than imported under a dotted name.
  PyObject* bridge = make_bridge_module();
  // PyModule_AddObject takes over the reference only when it succeeds; on failure the caller still
  // owns it, so a null bridge and a failed add share one cleanup path.
  if (bridge == nullptr || PyModule_AddObject(module, "_bridge", bridge) != 0) {
    // Py_XDECREF tolerates the null bridge and releases it after a failed add, where it was not
    // stolen.
    Py_XDECREF(bridge);
    Py_DECREF(module);
    return nullptr;
  }
  // The single reference from PyModule_Create passes to the import machinery.
  return module;
}

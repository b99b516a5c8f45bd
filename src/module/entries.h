#pragma once
// The twenty functions of the module, grouped by the file that implements them.

#include <Python.h>

namespace ostrel::module {

// entries_pipeline.cpp
PyObject* generate_test(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* run_audit(PyObject*, PyObject* args, PyObject* kwargs);
// entries_http.cpp
PyObject* submit_job(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* poll_job(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* stream_job(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* ping(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* get_user_stats(PyObject*, PyObject* args, PyObject* kwargs);
// entries_examples.cpp
PyObject* load_fastapi_routes(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* get_test_examples(PyObject*, PyObject* args, PyObject* kwargs);
// entries_context.cpp
PyObject* get_context(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* get_call_sites(PyObject*, PyObject* args, PyObject* kwargs);
// entries_source.cpp
PyObject* get_file_outline(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* find_method_source(PyObject*, PyObject* args, PyObject* kwargs);
// entries_trace.cpp
PyObject* get_symbolic_trace(PyObject*, PyObject* args, PyObject* kwargs);
// entries_impact.cpp
PyObject* get_impact_audit(PyObject*, PyObject* args, PyObject* kwargs);
// entries_audits.cpp
PyObject* analyze_clones(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* analyze_dead_code(PyObject*, PyObject* args, PyObject* kwargs);
// entries_search.cpp
PyObject* list_deadcode_files(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* rg_search(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* rg_search_files(PyObject*, PyObject* args, PyObject* kwargs);
// entries_profile.cpp: _bridge.context_profile (private)
PyObject* context_profile(PyObject*, PyObject* args, PyObject* kwargs);
// entries_bridge.cpp: the private submodule _bridge (a new reference, or null with an error)
PyObject* make_bridge_module();

} // namespace ostrel::module

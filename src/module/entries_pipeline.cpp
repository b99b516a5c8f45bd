// generate_test and run_audit: the pipeline of src/pipeline, bound to the interpreter by the
// same host as the backend exchanges.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/python_host.h"
#include "pipeline/orchestrator.h"

namespace ostrel::module {
namespace {

using PipelineRun = Result<std::string> (*)(pipeline::PipelineRequest, pipeline::PipelineHost&,
                                            const http::ClientSettings&);

// Shared by generate_test and run_audit. It converts the same six arguments into a PipelineRequest
// and passes it to the given pipeline function, together with a PythonHost built on the optional
// callback.
PyObject* run(const char* function, PipelineRun pipeline_run, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path",   "method_name", "class_name",
                                           "test_type",   "config_json", "callback"};
  PyObject* argv[6];
  // Five names are required; only callback may be omitted.
  if (!match_arguments({function, kNames, 5}, args, kwargs, argv)) return nullptr;
  pipeline::PipelineRequest request;
  // The fields are filled in argument order, and the first failed conversion ends the call with
  // its Python error set.
  if (!to_path("file_path", argv[0], request.file_path) ||
      !to_text("method_name", argv[1], request.method_name) ||
      !to_optional_text("class_name", argv[2], request.class_name) ||
      !to_text("test_type", argv[3], request.test_type) ||
      !to_text("config_json", argv[4], request.config_json))
    return nullptr;
  // callback keeps the reference for the whole run, since the host is given only its raw pointer.
  const py::PyRef callback = to_callback(argv[5]);

  PythonHost host(callback.get());
  // request is moved into the pipeline and not read afterwards.
  auto result = pipeline_run(std::move(request), host, exchange_settings());
  if (!result) return raise(result.error());
  return text_result(*result);
}

} // namespace

PyObject* generate_test(PyObject*, PyObject* args, PyObject* kwargs) {
  return run("generate_test", pipeline::generate_test, args, kwargs);
}

PyObject* run_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  return run("run_audit", pipeline::run_audit, args, kwargs);
}

} // namespace ostrel::module

// Local audits of one file: dead code and clones.

#include "audits/clones/clones.h"
#include "audits/dead_code/dead_code.h"
#include "common/project_root.h"
#include "context/background_release.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "python/bridge.h"

namespace ostrel::module {

PyObject* analyze_clones(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"project_root", "file_path", "level"};
  PyObject* argv[3];
  // Required count 2 makes `level` optional, and it then keeps its default "all".
  if (!match_arguments({"analyze_clones", kNames, 2}, args, kwargs, argv)) return nullptr;
  std::string project_root, file_path, level = "all";
  if (!to_path("project_root", argv[0], project_root) || !to_path("file_path", argv[1], file_path))
    return nullptr;
  if (argv[2] != nullptr && !to_text("level", argv[2], level)) return nullptr;

  // The project root is accepted for the caller's convenience; clones are found within the file.
  auto text = interruptible([&](const StopToken& stop) -> Result<std::string> {
    // The stop token goes to the bridge parser as well as to the context, so parsing can be
    // stopped too.
    CallContext ctx(project_root, py::bridge_parser(stop), stop);
    auto pairs = audits::find_clones(ctx, file_path, level);
    if (!pairs) return fail_runtime("Clone analysis failed: " + pairs.error().message);
    auto written = audits::clone_pairs_text(*pairs, stop);
    // Millions of findings take a noticeable time to free: not on the caller's time.
    release_in_background(std::make_shared<audits::ClonePairs>(std::move(*pairs)));
    if (!written) return fail(Error::value("Serialization error: " + written.error()));
    return std::move(*written);
  });
  // interruptible returns an empty outer result only with an exception already pending, so null is
  // returned as is; an inner error is the analysis's own and is raised through its mapping.
  if (!text) return nullptr;
  if (!*text) return raise(text->error());
  return text_result(**text);
}

PyObject* analyze_dead_code(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path"};
  PyObject* argv[1];
  if (!match_arguments({"analyze_dead_code", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string file_path;
  if (!to_path("file_path", argv[0], file_path)) return nullptr;

  auto document = interruptible([&](const StopToken& stop) {
    // Unlike analyze_clones, the project root is not an argument here but comes from
    // current_project_root.
    CallContext ctx(current_project_root(), py::bridge_parser(stop), stop);
    return audits::analyze_dead_code(ctx, file_path);
  });
  if (!document) return nullptr;
  if (!*document)
    return raise(Error::runtime("Failed to analyze code: " + document->error().message));
  // Serialization of the document happens after interruptible returns, and its failure becomes a
  // ValueError "Serialization error: ...".
  return json_text_result(**document);
}

} // namespace ostrel::module

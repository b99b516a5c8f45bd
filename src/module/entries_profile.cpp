// ostrel_utils._bridge.context_profile: where the time of one get_context goes, for the
// benchmarks (private). The call runs with parsers that note each parse (its kind, the wait for
// the interpreter lock, its length and its text), either as get_context runs it (the analyses
// in parallel) or one stage after the other, so that each stage's time is its own: the plan of
// the project searches, the one pass that answers them, then each analysis in table order (what
// an analysis reuses from an earlier one costs it nothing).

#include "analysis/analysis_result.h"
#include "analysis/runner.h"
#include "analyzers/search_plan.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "python/bridge.h"
#include "python/gil_scope.h"
#include "search/project_search.h"

#include <chrono>
#include <mutex>

namespace ostrel::module {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The parses of one call, noted from whatever thread makes them.
class ParseLog {
public:
  SourceParser parser() {
    return [this](std::string_view source) {
      return noted("tree", source, [&] { return py::parse_source_tree(source); });
    };
  }

  CallTreeParser call_tree_parser() {
    return [this](std::string_view source, std::string_view name) {
      return noted("calls", source, [&] { return py::parse_call_tree(source, name); });
    };
  }

  json::Value take() {
    std::lock_guard lock(mutex_);
    return std::move(entries_);
  }

private:
  template <class Parse>
  Result<json::Value> noted(const char* kind, std::string_view source, Parse&& parse) {
    const auto asked = Clock::now();
    double wait = 0;
    double spent = 0;
    Result<json::Value> tree;
    {
      py::GilScope gil; // the wait for the lock, apart from the parse that holds it
      wait = seconds_since(asked);
      const auto start = Clock::now();
      tree = parse();
      spent = seconds_since(start);
    }
    json::Value entry = json::Value::object();
    entry["kind"] = kind;
    entry["wait"] = wait;
    entry["seconds"] = spent;
    entry["text"] = std::string(source);
    entry["ok"] = tree.has_value();
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return tree;
  }

  std::mutex mutex_;
  json::Value entries_ = json::Value::array();
};

/// The stages one after the other, each timed.
json::Value sequential_stages(CallContext& ctx, const analyzers::Target& target) {
  json::Value stages = json::Value::array();
  auto note = [&](std::string name, Clock::time_point start) {
    stages.push_back(json::Value::array({std::move(name), seconds_since(start)}));
  };
  auto start = Clock::now();
  analyzers::plan_context_searches(ctx, target);
  note("search plan", start);
  start = Clock::now();
  const auto planned = ctx.planned_searches();
  json::Value& searches = stages.emplace_back(json::Value::array({"planned searches", 0.0}));
  for (const auto& search : planned)
    searches.push_back(search.pattern + (search.file_pattern ? " in " + *search.file_pattern : ""));
  if (!planned.empty()) {
    const auto& first = planned.front();
    const search::FilePattern pattern = first.file_pattern
                                            ? search::FilePattern(*first.file_pattern)
                                            : search::FilePattern();
    if (first.whole_file) (void)search::search_files(ctx, first.root, first.pattern, pattern);
    else (void)search::search(ctx, first.root, first.pattern, pattern);
  }
  note("search pass", start);
  for (size_t index = 0; index < analyzers::kAnalysisCount; ++index) {
    const analyzers::AnalysisId id = analyzers::analysis_at(index);
    start = Clock::now();
    (void)analysis::analysis_result(ctx, id, target);
    note(std::string(analyzers::analysis_name(id)), start);
  }
  return stages;
}

} // namespace

PyObject* context_profile(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name", "parallel"};
  PyObject* argv[4];
  if (!match_arguments({"context_profile", kNames, 2}, args, kwargs, argv)) return nullptr;
  analyzers::Target target;
  if (!to_path("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return nullptr;
  const int parallel = argv[3] == nullptr ? 0 : PyObject_IsTrue(argv[3]);
  if (parallel < 0) return nullptr;
  target.project_root = current_project_root();
  json::Value result = json::Value::object();
  without_gil([&] {
    ParseLog log;
    const auto start = Clock::now();
    {
      CallContext ctx(target.project_root, log.parser(), log.call_tree_parser(), {});
      if (parallel) (void)analysis::write_context(ctx, target);
      else result["stages"] = sequential_stages(ctx, target);
    }
    result["total"] = seconds_since(start);
    result["parses"] = log.take();
    return 0;
  });
  return json_text_result(result);
}

} // namespace ostrel::module

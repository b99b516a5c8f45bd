#pragma once
// The analyzer interface of the context runner: a name and a run over one target method.
// Analyzers are stateless functions; the runner calls them on pool threads, concurrently.

#include "common/error.h"
#include "context/call_context.h"
#include "json/value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::analyzers {

/// The target of one context run.
struct Target {
  std::string project_root;               // directory of project-wide searches
  std::string file_path;                  // used unchanged (relative to the current directory)
  std::string method_name;
  std::optional<std::string> class_name;  // the method is inside this class when present
};

/// An analyzer's run: its JSON result (null means nothing to report) or an error whose message
/// becomes the runner's "Analyzer <name> failed: <message>" line.
using AnalyzerRun = Result<json::Value> (*)(CallContext& ctx, const Target& target);

struct Analyzer {
  std::string_view name;
  AnalyzerRun run;
};

/// The twenty analyzers in table order (construction and execution order).
std::span<const Analyzer> analyzer_table();

/// The named analyzer's result on the target, run at most once per call: the runner and the
/// analyses that consume other analyses (the traces) share it. An exception thrown inside the
/// analyzer becomes its failure. An unknown name fails with "unknown analyzer <name>".
const Result<json::Value>& analyzer_result(CallContext& ctx, std::string_view name,
                                           const Target& target);

/// Moves a computed successful result out of the call's memo (a null value when there is none),
/// so that the runner's document takes it without a copy. Only for the last reader: a later
/// analyzer_result of the same analyzer and target finds an empty value.
json::Value take_analyzer_result(CallContext& ctx, std::string_view name, const Target& target);

} // namespace ostrel::analyzers

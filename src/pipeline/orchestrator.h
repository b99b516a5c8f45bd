#pragma once
// The main road of the module: gather everything the backend needs about one method, submit the
// job, and follow it to its result (polling for generate_test, the event stream for run_audit).

#include "common/error.h"
#include "common/host.h"
#include "common/stop.h"
#include "context/source_parser.h"
#include "http/client.h"
#include "json/value.h"
#include "pipeline/config.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

/// What the pipeline needs from the interpreter beyond a backend exchange's needs. The Python
/// entries supply one bound to the calling thread, which holds the interpreter lock except
/// between release() and reacquire().
class PipelineHost : public Host {
public:
  /// The AST bridge; once `stop` is requested, parses not begun give up.
  virtual SourceParser source_parser(StopToken stop) = 0;
  /// The bridge's parse for call scans (CallTreeParser); none: those scans read whole trees.
  virtual CallTreeParser call_tree_parser(StopToken) { return {}; }
  /// The route document of a FastAPI application as JSON, or none when the loader did not
  /// succeed. An exception of the loader is the error, to be raised unchanged.
  virtual Result<std::optional<json::Value>> load_routes(std::string_view app_path) = 0;
  /// The running interpreter's "major.minor".
  virtual Result<std::string> python_version() = 0;
  /// Runs long native work with the lock released. A host that can see an interruption
  /// (Ctrl-C) meanwhile requests `stop`, waits for the work to end and returns the
  /// interruption as the failure; by default the work just runs.
  virtual Result<void> run_stoppable(std::stop_source& /*stop*/,
                                     const std::function<void()>& work) {
    Unlocked released(*this);
    work();
    return {};
  }
};

struct PipelineRequest {
  std::string file_path; // used unchanged (relative to the current directory)
  std::string method_name;
  std::optional<std::string> class_name;
  std::string test_type;
  std::string config_json;
  bool audit_mode = false; // false for generate_test, true for run_audit
};

struct SubmittedJob {
  Config config;
  int64_t job_id = 0;
};

/// The progress reports of the run, in order.
inline constexpr std::string_view kReportStart = "Gathering project context...";
inline constexpr std::string_view kReportRead = "Reading source code...";
inline constexpr std::string_view kReportParse = "Analyzing source code AST...";
inline constexpr std::string_view kReportContext = "Gathering structural context...";
inline constexpr std::string_view kReportSubmit = "Submitting job to API...";

/// Everything up to and including the submission. The first failure ends the run; nothing is
/// submitted when a step before the submission fails. `settings` are the backend exchanges'.
Result<SubmittedJob> run_pipeline(const PipelineRequest& request, PipelineHost& host,
                                  const http::ClientSettings& settings = {});

/// The pipeline, then polling: the job's result as compact JSON text.
Result<std::string> generate_test(PipelineRequest request, PipelineHost& host,
                                  const http::ClientSettings& settings = {});

/// The pipeline, then the event stream: the job's result as compact JSON text.
Result<std::string> run_audit(PipelineRequest request, PipelineHost& host,
                              const http::ClientSettings& settings = {});

} // namespace ostrel::pipeline

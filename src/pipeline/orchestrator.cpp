#include "pipeline/orchestrator.h"

#include "analysis/runner.h"
#include "analyzers/search_plan.h"
#include "ast/locate.h"
#include "common/guarded.h"
#include "common/project_root.h"
#include "context/call_context.h"
#include "http/compress.h"
#include "http/jobs.h"
#include "json/writer.h"
#include "pipeline/machine_info.h"
#include "pipeline/payload.h"
#include "pipeline/test_examples.h"
#include "pipeline/trace_record.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <array>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace ostrel::pipeline {
namespace {

/// The context runner never fails as a whole; only what escapes it (memory exhaustion, the
/// work pool failing) ends up here, and the job goes on without a context document.
Result<json::Value> run_context_runner(CallContext& ctx, const analyzers::Target& target) {
  return guarded([&]() -> Result<json::Value> { return analysis::gather_context(ctx, target); });
}

/// One write, so the line never interleaves with an analyzer's failure line.
void report_context_failure(std::string_view error) {
  std::string line = "ostrel_utils: Context Gathering failed: ";
  line.append(error).push_back('\n');
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

/// The analyzers that search the project's text rather than walk the target's tree.
constexpr std::array<analyzers::AnalysisId, 4> kTextAnalyzers = {
    analyzers::AnalysisId::call_sites, analyzers::AnalysisId::inheritors,
    analyzers::AnalysisId::existing_tests, analyzers::AnalysisId::related_files};

/// The text-based analyzers start as soon as the file is parsed, on the work pool, while the
/// calling thread goes on to the runner: their one pass over the project starts that much
/// earlier. Their results are memoised in the call's context, where the runner collects
/// them (and reports their failures) in its turn; nothing of theirs shows before that, so a
/// call that stops earlier (a syntax error) shows only its own failure.
class EarlySearches {
public:
  EarlySearches(Host& host, std::stop_source& stop) : host_(host), stop_(stop) {}
  EarlySearches(const EarlySearches&) = delete;
  EarlySearches& operator=(const EarlySearches&) = delete;

  /// Waits for them (with the lock released: they may need the interpreter). By then the run
  /// has either used their results or given up (a syntax error, Ctrl-C during the parse), so
  /// whatever they still do is of no use: they are asked to stop first.
  ~EarlySearches() {
    if (!started_) return;
    stop_.request_stop();
    Unlocked released(host_);
    group_.wait();
  }

  void start(CallContext& ctx, const analyzers::Target& target) {
    started_ = true;
    for (const auto id : kTextAnalyzers) {
      group_.run([&ctx, &target, id] {
        // Isolated, as in the runner: a thread waiting inside must not pick up a task that
        // waits for a memo this thread is computing.
        tbb::this_task_arena::isolate([&] { (void)analyzers::analyzer_result(ctx, id, target); });
      });
    }
  }

private:
  Host& host_;
  std::stop_source& stop_;
  tbb::task_group group_;
  bool started_ = false;
};

/// A stretch of the payload written and deflated on a thread of its own while the call goes on,
/// then joined into the submission's zlib stream. Two of them: the members that come from the
/// file alone, made while the interpreter parses it (a core left idle otherwise), and the tree,
/// most of the payload and of the deflating, made while the context runner and the steps after
/// it run. One thread each, its pieces one after another: it takes up what the call leaves
/// idle, not the runner's own workers. Nothing of it shows: a stretch that cannot be written
/// here is written again with the payload, where the failure is reported in its turn.
class RunAhead {
public:
  explicit RunAhead(Host& host) : host_(host) {}
  RunAhead(const RunAhead&) = delete;
  RunAhead& operator=(const RunAhead&) = delete;

  ~RunAhead() {
    if (!worker_.joinable()) return;
    Unlocked released(host_);
    worker_.join();
  }

  /// `write` gives the stretch's text (a Result or an std::expected of it); what it refers to
  /// must outlive this object's thread.
  template <class Write> void start(Write write) {
    try {
      worker_ = std::thread([this, write = std::move(write)] {
        try {
          auto text = write();
          if (!text || text->empty()) return;
          tbb::task_arena one(1);
          auto deflated = one.execute([&] { return http::deflate_run({}, *text); });
          if (!deflated) return;
          deflated_ = std::move(*deflated);
          text_ = std::move(*text);
        } catch (const std::exception&) {
          deflated_.clear(); // out of memory: the payload step does it all, as without this
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the payload step does it all.
    }
  }

  /// Waits for the thread; call with the lock released.
  void finish() {
    if (worker_.joinable()) worker_.join();
  }

  /// The stretch's text and its deflated run; empty when they could not be made.
  const std::string& text() const { return text_; }
  const std::string& deflated() const { return deflated_; }

private:
  Host& host_;
  std::thread worker_;
  std::string text_;
  std::string deflated_;
};

/// Runs `work` with the interpreter lock released.
template <class Work> auto unlocked(Host& host, Work&& work) {
  Unlocked released(host);
  return std::forward<Work>(work)();
}

} // namespace

Result<SubmittedJob> run_pipeline(const PipelineRequest& request, PipelineHost& host,
                                  const http::ClientSettings& settings) {
  host.progress(kReportStart, 5);
  auto config = read_config(request.config_json);
  if (!config) return fail(config.error());

  // One read and one parse of the target for the whole call: the runner, the locator and the
  // payload's tree all take them from this context.
  const std::string project_root = current_project_root();
  std::stop_source stop; // the call's work gives up once it is requested (Ctrl-C)
  CallContext ctx(project_root, host.source_parser(stop.get_token()),
                  host.call_tree_parser(stop.get_token()), stop.get_token());

  host.progress(kReportRead, 10);
  const auto& text = ctx.file_text(request.file_path);
  if (!text) {
    // An interrupt while the interpreter decoded the file is raised as it came.
    if (text.error().kind == ErrorKind::python) return fail(text.error());
    return fail(Error::os("Failed to read file: " + text.error().message));
  }
  const std::string& source = **text;

  const analyzers::Target target{project_root, request.file_path, request.method_name,
                                 request.class_name};
  EarlySearches early(host, stop);

  // The payload's members that come from the file alone.
  JobPayload payload;
  payload.method_name = request.method_name;
  payload.class_name = request.class_name;
  payload.file_path = request.file_path;
  payload.source_code = source;
  RunAhead head_ahead(host);
  head_ahead.start([&payload] {
    JobPayload head = payload;
    head.full_source_with_lines = number_lines(head.source_code, 1);
    return write_payload_head(head);
  });

  host.progress(kReportParse, 25);
  const auto& tree = ctx.file_tree(request.file_path);
  if (!tree) return fail(tree.error()); // the bridge's exception, raised unchanged
  RunAhead tree_ahead(host);
  tree_ahead.start([&tree]() -> std::expected<std::string, std::string> {
    std::string text;
    if (auto written = json::write(**tree, text); !written) return std::unexpected(written.error());
    return text;
  });

  // The searches start once the tree is there: their plan names the classes and functions the
  // target mentions, and a pool thread must not wait for a parse that this thread, holding the
  // interpreter, is making.
  if (!config->additional_context) {
    analyzers::plan_context_searches(ctx, target);
    early.start(ctx, target);
  }

  std::optional<json::Value> gathered;
  const json::Value* context = nullptr;
  if (config->additional_context) {
    context = &*config->additional_context;
  } else {
    host.progress(kReportContext, 45);
    Result<json::Value> document = fail_runtime("the context runner did not run");
    auto run = host.run_stoppable(stop, [&] { document = run_context_runner(ctx, target); });
    if (!run) return fail(run.error());
    if (auto signals = host.check_signals(); !signals) return fail(signals.error());
    if (document) {
      gathered = std::move(*document);
      context = &*gathered;
    } else {
      report_context_failure(document.error().message);
    }
  }

  json::Value example_options = json::Value::object();
  example_options["test_directory"] = test_directory(*config);
  auto examples = unlocked(host, [&] {
    return find_test_examples(example_options, project_root, request.file_path,
                              request.method_name, request.class_name);
  });
  if (!examples) return fail(examples.error());

  std::optional<json::Value> routes;
  if (wants_routes(*config) && !config->fastapi_app_path->empty()) {
    auto loaded = host.load_routes(*config->fastapi_app_path);
    if (!loaded) return fail(loaded.error());
    routes = std::move(*loaded);
  }

  auto python_version = host.python_version();
  if (!python_version) return fail(python_version.error());

  auto trace = trace_record_text(context);
  if (!trace) return fail(trace.error());

  PayloadLayout layout;
  auto payload_text = unlocked(host, [&]() -> Result<std::string> {
    const json::Value computed_machine = json::to_value(machine_info());
    const auto located =
        ast::locate_method_in_tree(**tree, source, request.method_name, request.class_name);

    head_ahead.finish();
    payload.head_text = head_ahead.text();
    if (payload.head_text.empty()) payload.full_source_with_lines = number_lines(source, 1);
    payload.file_skeleton = file_skeleton(context);
    payload.method_source_code = located ? std::string_view(located->text) : source;
    payload.method_start_line = located ? located->start_line : 1;
    payload.method_source_with_lines =
        number_lines(payload.method_source_code, payload.method_start_line);
    payload.ast = tree->get();
    tree_ahead.finish();
    payload.ast_text = tree_ahead.text();
    payload.test_examples = json::to_value(*examples);
    payload.fastapi_routes = std::move(routes);
    payload.test_type = request.test_type;
    payload.audit_mode = request.audit_mode;
    payload.trace_v2 = std::move(*trace);
    payload.additional_context = context;
    payload.machine_info = config->machine_info ? &*config->machine_info : &computed_machine;
    payload.metadata.python_version = std::move(*python_version);
    payload.config = config_summary(*config);
    return write_payload(payload, &layout);
  });
  if (!payload_text) return fail(payload_text.error());

  host.progress(kReportSubmit, 60);
  auto job_id = http::submit_deflated(
      config->api_url, config->api_key,
      [&] {
        std::vector<http::ReadyRun> ready;
        if (!payload.head_text.empty())
          ready.push_back({0, layout.head_size, head_ahead.deflated()});
        if (!payload.ast_text.empty())
          ready.push_back({layout.ast_begin, layout.ast_size, tree_ahead.deflated()});
        if (ready.empty()) return http::zlib_compress(*payload_text);
        return http::zlib_compress_around(*payload_text, ready);
      },
      host, settings);
  if (!job_id) return fail(job_id.error());
  return SubmittedJob{std::move(*config), *job_id};
}

Result<std::string> generate_test(PipelineRequest request, PipelineHost& host,
                                  const http::ClientSettings& settings) {
  request.audit_mode = false;
  auto job = run_pipeline(request, host, settings);
  if (!job) return fail(job.error());
  return http::poll_job(job->config.api_url, job->config.api_key, job->job_id, host, settings);
}

Result<std::string> run_audit(PipelineRequest request, PipelineHost& host,
                              const http::ClientSettings& settings) {
  request.audit_mode = true;
  auto job = run_pipeline(request, host, settings);
  if (!job) return fail(job.error());
  return http::stream_job(job->config.api_url, job->config.api_key, job->job_id, host,
                          settings);
}

} // namespace ostrel::pipeline

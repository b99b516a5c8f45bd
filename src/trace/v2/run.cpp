#include "trace/v2/run.h"

#include "common/project_root.h"
#include "trace/v2/analysis_inputs.h"
#include "trace/v2/caller_invocations.h"
#include "trace/v2/events.h"
#include "trace/v2/stages_after_events.h"
#include "trace/v2/symbols.h"

#include <filesystem>
#include <system_error>

namespace ostrel::trace {

std::string canonical_file(const std::string& path) {
  // A path holding a NUL byte names nothing; the file system calls would read a shorter one.
  if (path.empty() || path.find('\0') != path.npos) return path;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return path;
  const auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal().string();
  // Names that are not UTF-8 stay bytes: the document writes them as \udcXX escapes.
  return resolved.string();
}

namespace {

/// The target's calls confirmed in its calling files, read before the trace waits for anything
/// else: parsing holds the interpreter lock, and started here it overlaps the analyses that
/// search the project instead of following them. The target is parsed first, into the call's
/// memo, so that a calling file that is the target itself is not parsed twice.
std::vector<TargetInvocation> early_caller_invocations(CallContext& ctx,
                                                      const analyzers::Target& target) {
  const auto& sites = analyzers::analyzer_result(ctx, analyzers::AnalysisId::call_sites, target);
  if (!sites) return {};
  (void)ctx.file_tree(target.file_path);
  return collect_caller_invocations(ctx, read_call_sites(*sites), target.method_name,
                                    target.class_name);
}

} // namespace

TraceV2Output build_trace_v2(CallContext& ctx, const analyzers::Target& target) {
  const auto invocations = early_caller_invocations(ctx, target);
  const TraceInputs in = gather_inputs(ctx, target);
  TraceV2Output out;
  if (ctx.stop_requested()) return out; // dropped by the caller: the later stages are of no use
  out.events = build_events(in);
  out.symbols = build_symbols(in);
  out.method = {target.method_name, target.class_name.value_or(""),
                canonical_file(target.file_path)};
  out.diagnostics = {"strict", in.errors};
  build_later_stages(ctx, target, in, invocations, out);
  return out;
}

Result<json::Value> trace_v2(CallContext& ctx, const analyzers::Target& target) {
  return trace_v2_to_value(build_trace_v2(ctx, target));
}

} // namespace ostrel::trace

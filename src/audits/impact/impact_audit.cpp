#include "audits/impact/impact_audit.h"

#include "audits/impact/baseline_source.h"
#include "audits/impact/caller_verdicts.h"
#include "audits/impact/change_rules.h"
#include "audits/impact/defined_functions.h"
#include "audits/impact/impact_report.h"
#include "audits/impact/method_lookup.h"
#include "audits/impact/package_successor.h"
#include "audits/impact/signature_summary.h"
#include "audits/impact/temp_file.h"
#include "common/project_root.h"
#include "trace/symbolic_trace.h"
#include "trace/v2/run.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ostrel::audits::impact {
namespace {

using json::Value;

/// Components of an absolute path with "." dropped and ".." applied.
std::vector<std::string_view> normal_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string absolute(std::string_view path, std::string_view current_dir) {
  if (path.starts_with('/')) return std::string(path);
  return std::string(current_dir) + "/" + std::string(path);
}

/// The tree of a file already parsed in this call, or null when it did not parse.
const Value* parsed_tree(CallContext& ctx, const std::string& path) {
  const auto& tree = ctx.file_tree(path);
  return tree ? tree->get() : nullptr;
}

Value call_sites_of(CallContext& ctx, const analyzers::Target& target) {
  const auto& sites = analyzers::analyzer_result(ctx, analyzers::AnalysisId::call_sites, target);
  return sites ? *sites : Value::array();
}

} // namespace

std::optional<std::string> path_below_root(std::string_view project_root,
                                           std::string_view file_path,
                                           std::string_view current_dir) {
  const std::string root_text = absolute(project_root, current_dir);
  const std::string file_text = absolute(file_path, current_dir);
  const auto root = normal_components(root_text);
  const auto file = normal_components(file_text);
  if (file.size() < root.size() || !std::equal(root.begin(), root.end(), file.begin()))
    return std::nullopt;
  std::string relative;
  for (size_t i = root.size(); i < file.size(); ++i) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(file[i]);
  }
  return relative;
}

namespace {

/// The working copy of the file is gone (deleted, or turned into a package directory).
bool working_file_gone(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return status.type() == std::filesystem::file_type::not_found ||
         status.type() == std::filesystem::file_type::directory;
}

/// One version of the file as the audit reads it: text, tree and the target's definition.
struct Version {
  std::string path;
  std::string_view text;
  const Value* tree = nullptr;
  MethodDefinition definition;

  bool found() const { return definition.function != nullptr; }
};

Version read_version(CallContext& ctx, const std::string& path, const analyzers::Target& target) {
  Version v;
  v.path = path;
  const auto& text = ctx.file_text(path);
  // Text that Python would not read (bytes that do not decode) does not parse either.
  if (!text) return v;
  v.text = **text;
  v.tree = parsed_tree(ctx, path);
  v.definition = find_method_definition(v.tree, target.method_name, target.class_name);
  return v;
}

/// The target as the trace of one version names it: the class that defines the method there.
analyzers::Target version_target(const analyzers::Target& target, const Version& version) {
  analyzers::Target t = target;
  t.file_path = version.path;
  if (version.found()) t.class_name = version.definition.class_name;
  return t;
}

/// The module-level name that holds the target: the outer class, or the function itself.
std::string top_name(const analyzers::Target& target) {
  if (!target.class_name) return target.method_name;
  return target.class_name->substr(0, target.class_name->find('.'));
}

CallerJudgement always(Verdict verdict, std::string reason) {
  return {verdict, std::move(reason)};
}

std::string in_quotes(std::string_view name) { return "'" + std::string(name) + "'"; }

/// The call sites of the target and their calls, read on another thread while the audit reads
/// both versions and traces them: parsing the calling files holds the interpreter lock, the
/// traces' walks do not. Cancelled (between files) when no caller needs its call read; always
/// ended before the audit returns.
class CallPrefetch {
public:
  CallPrefetch(CallContext& ctx, const analyzers::Target& target)
      : ctx_(ctx), target_(target) {
    task_ = std::async(std::launch::async, [this] {
      sites_ = call_sites_of(ctx_, target_);
      read_calls(ctx_, sites_, target_, reading_, true, &cancel_);
    });
  }
  ~CallPrefetch() { cancel(); }
  CallPrefetch(const CallPrefetch&) = delete;
  CallPrefetch& operator=(const CallPrefetch&) = delete;

  void cancel() {
    cancel_ = true;
    if (task_.valid()) task_.wait();
  }
  /// The call sites and what was read of their calls, once the reading has ended.
  Value take_sites() {
    if (task_.valid()) task_.get();
    return std::move(sites_);
  }
  CallReading take_reading() {
    if (task_.valid()) task_.get();
    return std::move(reading_);
  }

private:
  CallContext& ctx_;
  const analyzers::Target& target_;
  std::atomic<bool> cancel_ = false;
  Value sites_;
  CallReading reading_;
  std::future<void> task_;
};

/// Some parameter of both versions whose default text changed.
bool default_changed(const SignatureSummary& s0, const SignatureSummary& s1) {
  for (const auto& p0 : s0.params)
    for (const auto& p1 : s1.params)
      if (p0.name == p1.name && p0.default_text && p1.default_text &&
          *p0.default_text != *p1.default_text)
        return true;
  return false;
}

/// Both versions define the method: the changes, and each caller against them.
Result<void> compare_versions(CallContext& ctx, const analyzers::Target& target,
                              const Version& old_version, const Version& new_version,
                              CallPrefetch& prefetch, ImpactReport& report) {
  const SignatureSummary old_summary =
      summarize_signature(old_version.definition, old_version.text);
  const SignatureSummary new_summary =
      summarize_signature(new_version.definition, new_version.text);
  // Only the binding and the defaults make one caller differ from another; a changed return
  // alone concerns every caller alike.
  const bool binding = binding_changed(old_summary, new_summary);
  if (!binding && !default_changed(old_summary, new_summary)) prefetch.cancel();
  const Value old_trace =
      json::to_value(trace::symbolic_trace(ctx, version_target(target, old_version)));
  const Value new_trace =
      json::to_value(trace::symbolic_trace(ctx, version_target(target, new_version)));
  DetectedChanges changes = detect_changes(old_summary, new_summary, old_trace, new_trace);
  Value call_sites = prefetch.take_sites();
  std::vector<CallerVerdict> callers;
  // A change no caller can feel needs no call read; a kind that changed (positional-only) has
  // no record of its own but may still break a keyword caller.
  if (affects_callers(changes) || binding) {
    callers = judge_call_sites(
        ctx, call_sites, target,
        [&](const CallShape& call) { return judge_call(old_summary, new_summary, changes, call); },
        prefetch.take_reading());
  } else {
    callers = judge_call_sites(ctx, call_sites, target, nullptr);
  }
  comparison_verdict(report, std::move(changes), std::move(call_sites), std::move(callers));
  return {};
}

} // namespace

Result<Value> run_impact_audit(CallContext& ctx, const analyzers::Target& target,
                               const InterruptCheck& interrupted) {
  // A relative path names a file below the current directory, as reading it would.
  const auto relative =
      path_below_root(target.project_root, target.file_path, current_project_root());
  if (!relative) return fail_runtime("File path must be within project root");
  CallPrefetch prefetch(ctx, target);
  auto old_source = fetch_baseline_source(target.project_root, *relative, interrupted);
  if (!old_source) return fail(old_source.error());
  const auto& new_source = ctx.file_text(target.file_path);
  const bool gone = !new_source && working_file_gone(target.file_path);
  if (!new_source && !gone) return fail(new_source.error().prefixed("Failed to read file: "));

  ImpactReport report;
  report.method_name = target.method_name;
  report.file = target.file_path;
  // The trace reads files: the committed bytes go to a private file for the time of the audit,
  // and are read from it as any source file is. The call's memo keeps text and tree.
  auto temp = TempSourceFile::create(*old_source);
  if (!temp) return fail(temp.error());
  const Version old_version = read_version(ctx, temp->path(), target);
  Version new_version;
  if (!gone) {
    new_version = read_version(ctx, target.file_path, target);
  } else if (const auto successor = package_successor(ctx, target.file_path, top_name(target))) {
    // The module became a package that still defines (or re-exports) the target's class or
    // function: the method is compared with its definition there.
    new_version = read_version(ctx, *successor, target);
  }

  if (!old_version.found() && !new_version.found()) {
    return fail_runtime("Method " + target.method_name +
                        " not found in the working tree or the last commit");
  }
  if (old_version.found() && new_version.found()) {
    if (auto compared =
            compare_versions(ctx, target, old_version, new_version, prefetch, report);
        !compared)
      return fail(compared.error());
    return json::to_value(report);
  }
  temp->remove();

  if (old_version.found()) {
    Value call_sites = prefetch.take_sites();
    auto callers = judge_call_sites(
        ctx, call_sites, target,
        [&](const CallShape&) {
          return always(Verdict::breaks,
                        "Calls " + in_quotes(target.method_name) + ", which was removed.");
        },
        prefetch.take_reading());
    removed_verdict(report, std::move(call_sites), std::move(callers));
    return json::to_value(report);
  }
  prefetch.cancel();
  const auto old_names = collect_defined_functions(old_version.tree, target.class_name);
  const auto new_names = collect_defined_functions(new_version.tree, target.class_name);
  std::vector<std::string> removed;
  std::set_difference(old_names.begin(), old_names.end(), new_names.begin(), new_names.end(),
                      std::back_inserter(removed));
  std::optional<std::string> source;
  if (!old_names.contains(target.method_name) && new_names.contains(target.method_name))
    source = rename_source(removed, target.method_name);
  if (!source) {
    new_method_verdict(report, call_sites_of(ctx, target));
    return json::to_value(report);
  }
  analyzers::Target old_name_target = target;
  old_name_target.method_name = *source;
  Value old_sites = call_sites_of(ctx, old_name_target);
  auto callers = judge_call_sites(ctx, old_sites, old_name_target, [&](const CallShape&) {
    return always(Verdict::breaks, "Calls " + in_quotes(*source) + ", which was renamed to " +
                                       in_quotes(target.method_name) + ".");
  });
  renamed_verdict(report, *source, std::move(old_sites), std::move(callers));
  return json::to_value(report);
}

} // namespace ostrel::audits::impact

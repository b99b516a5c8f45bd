#include "audits/impact/impact_audit.h"

#include "audits/impact/baseline_source.h"
#include "audits/impact/change_rules.h"
#include "audits/impact/defined_functions.h"
#include "audits/impact/impact_report.h"
#include "audits/impact/signature_summary.h"
#include "audits/impact/temp_file.h"
#include "common/project_root.h"
#include "trace/symbolic_trace.h"

#include <algorithm>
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
  const auto& sites = analyzers::analyzer_result(ctx, "call_sites", target);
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

Result<Value> run_impact_audit(CallContext& ctx, const analyzers::Target& target,
                               const InterruptCheck& interrupted) {
  // A relative path names a file below the current directory, as reading it would.
  const auto relative =
      path_below_root(target.project_root, target.file_path, current_project_root());
  if (!relative) return fail_runtime("File path must be within project root");
  auto old_source = fetch_baseline_source(target.project_root, *relative, interrupted);
  if (!old_source) return fail(old_source.error());
  const auto& new_source = ctx.file_text(target.file_path);
  if (!new_source) return fail(new_source.error().prefixed("Failed to read file: "));

  analyzers::Target old_target = target;
  Value old_trace, new_trace;
  {
    // The trace reads files: the committed text goes to a private file for the time of its
    // trace. The call's memo keeps its text and tree after the file is gone.
    auto temp = TempSourceFile::create(*old_source);
    if (!temp) return fail(temp.error());
    old_target.file_path = temp->path();
    old_trace = json::to_value(trace::symbolic_trace(ctx, old_target));
    new_trace = json::to_value(trace::symbolic_trace(ctx, target));
  }

  const SignatureSummary old_summary = summarize_signature(
      parsed_tree(ctx, old_target.file_path), *old_source, target.method_name, target.class_name);
  const SignatureSummary new_summary = summarize_signature(
      parsed_tree(ctx, target.file_path), **new_source, target.method_name, target.class_name);
  DetectedChanges changes = detect_changes(old_summary, new_summary, old_trace, new_trace);
  Value call_sites = call_sites_of(ctx, target);

  ImpactReport report;
  report.method_name = target.method_name;
  report.file = target.file_path;
  if (old_summary.found && !new_summary.found) {
    removed_verdict(report, std::move(call_sites));
  } else if (!old_summary.found && new_summary.found) {
    const auto old_names =
        collect_defined_functions(parsed_tree(ctx, old_target.file_path), target.class_name);
    const auto new_names =
        collect_defined_functions(parsed_tree(ctx, target.file_path), target.class_name);
    std::vector<std::string> removed;
    std::set_difference(old_names.begin(), old_names.end(), new_names.begin(), new_names.end(),
                        std::back_inserter(removed));
    std::optional<std::string> source;
    if (!old_names.contains(target.method_name) && new_names.contains(target.method_name))
      source = rename_source(removed, target.method_name);
    if (source) {
      analyzers::Target old_name_target = target;
      old_name_target.method_name = *source;
      renamed_verdict(report, *source, call_sites_of(ctx, old_name_target));
    } else {
      new_method_verdict(report, std::move(call_sites));
    }
  } else {
    comparison_verdict(report, std::move(changes), std::move(call_sites));
  }
  return json::to_value(report);
}

} // namespace ostrel::audits::impact

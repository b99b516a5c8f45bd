#include "trace/v2/caller_invocations.h"

#include "context/background_release.h"

#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace ostrel::trace {
namespace {

constexpr size_t kMaxCallSites = 40;
constexpr size_t kMaxFiles = 30;
constexpr size_t kMaxInvocations = 40;
constexpr uint64_t kNearbyLines = 2;

using json::Value;

/// The target as the calls name it: the method, or for a constructor its class.
struct CalledTarget {
  std::string_view method_name;
  const std::optional<std::string>& class_name;
};

/// A call of the target; `attribute` tells whether the call form binds the receiver itself.
bool names_method(const Value& call, const CalledTarget& target, bool& attribute) {
  using analyzers::CallForm;
  const CallForm form = analyzers::call_form(call, target.method_name, target.class_name);
  switch (form) {
  case CallForm::other:
    return false;
  case CallForm::bare:
    attribute = false;
    return true;
  case CallForm::through_class:
    // `C.__init__(obj, x)` passes its receiver; another method named through its class is
    // most often a class method, whose `cls` the call binds.
    attribute = target.method_name != "__init__";
    return true;
  case CallForm::through_object:
  case CallForm::constructor:
    attribute = true;
    return true;
  }
  return false;
}

std::string source_of(const std::vector<std::string_view>& lines, const Value* node) {
  return node == nullptr ? std::string() : ast::node_span_text(lines, *node);
}

std::vector<analyzers::CallArgBinding> bindings_of(const std::vector<std::string_view>& lines,
                                                   const Value& call) {
  std::vector<analyzers::CallArgBinding> bindings;
  if (const auto* args = json::array_member(call, "args")) {
    for (const auto& arg : *args) {
      // `*items` spreads over an unknown number of parameters: it is kept apart from the
      // arguments that bind by position.
      if (ast::node_type(arg) == "Starred") {
        bindings.push_back({std::nullopt, source_of(lines, json::member(arg, "value")),
                            "args_unpack"});
      } else {
        bindings.push_back({std::nullopt, source_of(lines, &arg), "positional"});
      }
    }
  }
  if (const auto* keywords = json::array_member(call, "keywords")) {
    for (const auto& keyword : *keywords) {
      const auto name = json::text_member(keyword, "arg");
      const std::string expr = source_of(lines, json::member(keyword, "value"));
      if (name) bindings.push_back({std::string(*name), expr, "keyword"});
      else bindings.push_back({std::nullopt, expr, "kwargs_unpack"});
    }
  }
  return bindings;
}

/// "strong" on a call-site line, "medium" within two lines of one (or for a file without
/// call-site lines), nothing further away.
std::optional<std::string> resolution(const std::set<uint64_t>& site_lines, uint64_t line) {
  if (site_lines.empty()) return "medium";
  if (site_lines.contains(line)) return "strong";
  const uint64_t low = line > kNearbyLines ? line - kNearbyLines : 0;
  const auto near = site_lines.lower_bound(low);
  if (near != site_lines.end() && *near <= line + kNearbyLines) return "medium";
  return std::nullopt;
}

void scan_file(const std::string& path, const std::vector<std::string_view>& lines,
               const Value& tree, const std::set<uint64_t>& site_lines,
               const CalledTarget& method_name, std::vector<TargetInvocation>& out) {
  std::unordered_map<const Value*, std::string> assigned; // call node -> assignment target
  ast::walk_preorder(tree, [&](const Value& node) {
    const auto type = ast::node_type(node);
    bool attribute = false;
    if (type == "Assign" || type == "AnnAssign") {
      const Value* value = json::member(node, "value");
      if (value == nullptr || !names_method(*value, method_name, attribute)) return;
      const Value* target = nullptr;
      if (type == "AnnAssign") {
        target = json::member(node, "target");
      } else if (const auto* targets = json::array_member(node, "targets");
                 targets != nullptr && !targets->empty()) {
        target = &targets->front();
      }
      if (target != nullptr) assigned[value] = source_of(lines, target);
      return;
    }
    if (!names_method(node, method_name, attribute)) return;
    const uint64_t line = json::uint_member(node, "lineno").value_or(0);
    auto strength = resolution(site_lines, line);
    if (!strength) return;
    TargetInvocation found;
    found.through_attribute = attribute;
    found.invocation.caller_file = path;
    found.invocation.caller_line = line;
    found.invocation.arg_bindings = bindings_of(lines, node);
    if (const auto it = assigned.find(&node); it != assigned.end())
      found.invocation.assignment_target = it->second;
    found.invocation.resolution_strength = std::move(*strength);
    out.push_back(std::move(found));
  });
}

auto order_key(const TargetInvocation& t) {
  const auto& i = t.invocation;
  return std::tie(i.caller_file, i.caller_line, i.assignment_target, i.resolution_strength,
                  t.through_attribute);
}

auto binding_key(const analyzers::CallArgBinding& b) { return std::tie(b.kind, b.name, b.expr); }

bool less_bindings(const std::vector<analyzers::CallArgBinding>& a,
                   const std::vector<analyzers::CallArgBinding>& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const auto& x, const auto& y) { return binding_key(x) < binding_key(y); });
}

bool same_bindings(const std::vector<analyzers::CallArgBinding>& a,
                   const std::vector<analyzers::CallArgBinding>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return binding_key(x) == binding_key(y); });
}

/// The lines of the first sites, grouped by file, for the first files in ascending path order.
std::map<std::string, std::set<uint64_t>> site_lines_by_file(
    const std::vector<analyzers::CallSite>& call_sites) {
  std::map<std::string, std::set<uint64_t>> lines_by_file;
  for (size_t i = 0; i < call_sites.size() && i < kMaxCallSites; ++i)
    lines_by_file[call_sites[i].file].insert(call_sites[i].line);
  while (lines_by_file.size() > kMaxFiles) lines_by_file.erase(std::prev(lines_by_file.end()));
  return lines_by_file;
}

} // namespace

std::vector<TargetInvocation> collect_caller_invocations(
    CallContext& ctx, const std::vector<analyzers::CallSite>& call_sites,
    std::string_view method_name, const std::optional<std::string>& class_name) {
  std::vector<TargetInvocation> found;
  const CalledTarget target{method_name, class_name};
  const auto constructed = analyzers::constructed_class(method_name, class_name);
  // A constructor's calls name its class; `C.__init__(...)` names `__init__` as well.
  std::vector<std::string> names = {constructed ? *constructed : std::string(method_name)};
  if (constructed) names.emplace_back(method_name);
  for (const auto& [path, site_lines] : site_lines_by_file(call_sites)) {
    const auto& text = ctx.file_text(path);
    if (!text) continue;
    // Parsing takes the interpreter lock inside the bridge; the walk below runs without it.
    // A calling file's tree is read once here and dropped: only the target's stays with the
    // call. Of a calling file, only the calls of the method and their assignments are read.
    const auto lines = ast::split_lines(**text);
    for (size_t k = 0; k < names.size(); ++k) {
      // The second name is parsed for only where a call-site line shows it.
      if (k > 0 && std::none_of(site_lines.begin(), site_lines.end(), [&](uint64_t line) {
            return line >= 1 && line <= lines.size() &&
                   lines[line - 1].find(names[k]) != std::string_view::npos;
          }))
        continue;
      auto tree = ctx.call_tree(path, names[k]);
      if (!tree) break;
      scan_file(path, lines, **tree, site_lines, target, found);
      release_in_background(std::move(*tree));
    }
  }

  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (order_key(a) != order_key(b)) return order_key(a) < order_key(b);
    return less_bindings(a.invocation.arg_bindings, b.invocation.arg_bindings);
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) {
                            return order_key(a) == order_key(b) &&
                                   same_bindings(a.invocation.arg_bindings,
                                                 b.invocation.arg_bindings);
                          }),
              found.end());
  if (found.size() > kMaxInvocations) found.resize(kMaxInvocations);
  return found;
}

} // namespace ostrel::trace

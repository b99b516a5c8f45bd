/*
 * Finds what the target function changes beyond its return value by walking its tree once, each
 * node before its children. side_effects gathers the parameter names and hands them to an
 * EffectWalk. The walk checks each assignment target and each call against those parameters,
 * against names met so far in Global or Nonlocal statements, and against a fixed list of
 * external-looking roots; calls are also matched by name against I/O, database and network word
 * lists. Every record passes through one deduplicating key, so the output keeps discovery order
 * without repeats.
 */
#include "analyzers/side_effects.h"

#include "analyzers/parameter_list.h"
#include "analyzers/target_tree.h"
#include "analyzers/word_match.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;
using NameSet = std::set<std::string, std::less<>>;

// These roots count as external only for attribute and subscript targets; a bare assignment such
// as `os = x` is checked against declared globals and parameters alone, so it records nothing.
constexpr std::array<std::string_view, 7> kExternalNames = {"sys",      "os", "environ", "conf",
                                                            "settings", "db", "app"};
// Compared exactly against the called attribute, and only when the receiver chain roots in a
// parameter: `items.append(x)` with parameter items records a ParamMutation.
constexpr std::array<std::string_view, 12> kMutatingMethods = {
    "append", "extend", "update", "add",  "remove",  "pop",
    "clear",  "insert", "sort",   "reverse", "setdefault", "discard"};

// A word list plus the record type and details emitted when contains_any matches the lowercased
// called name; the network category reports under type IO, and only its details tell it apart.
struct OperationCategory {
  std::span<const std::string_view> words;
  std::string_view type;
  std::string_view details;
};

constexpr std::array<std::string_view, 14> kIoWords = {
    "print", "write", "save", "open",  "read",    "load",  "close",
    "flush", "log",   "debug", "info", "warning", "error", "critical"};
constexpr std::array<std::string_view, 8> kDbWords = {"execute", "commit", "rollback", "insert",
                                                      "update",  "delete", "query",    "fetch"};
constexpr std::array<std::string_view, 8> kNetworkWords = {"request", "get",  "post",    "put",
                                                           "patch",   "delete", "send", "connect"};

// Tried in this order and the first match wins, so a `delete` call, listed for both databases and
// networks, is always reported as DB.
const std::array<OperationCategory, 3> kCategories = {{
    {kIoWords, "IO", "Potential I/O operation"},
    {kDbWords, "DB", "Potential Database operation"},
    {kNetworkWords, "IO", "Potential Network operation"},
}};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

/// The name an expression hangs from: through attributes, subscripts and calls to a Name.
std::optional<std::string_view> root_name(const Value* node) {
  // Example: for `a.b[0].c()` the loop steps from Call to Attribute to Subscript to Attribute and
  // returns a; `"x".join` ends at a Constant and gives nothing.
  while (node != nullptr) {
    const auto type = ast::node_type(*node);
    if (type == "Name") return json::text_member(*node, "id");
    if (type == "Attribute" || type == "Subscript") node = json::member(*node, "value");
    else if (type == "Call") node = json::member(*node, "func");
    else return std::nullopt;
  }
  return std::nullopt;
}

class EffectWalk {
public:
  explicit EffectWalk(NameSet parameters) : parameters_(std::move(parameters)) {}

  void visit(const Value& node);
  std::vector<SideEffectInfo> take_effects() { return std::move(effects_); }

private:
  void record(std::string_view type, std::string_view name, uint64_t line, std::string details) {
    std::string key;
    key.append(type).append("|").append(name).append("|").append(std::to_string(line));
    key.append("|").append(details);
    // The key joins all four fields, so the same change on the same line is kept once, while the
    // same change on another line is a new record.
    if (!seen_.insert(std::move(key)).second) return;
    effects_.push_back({std::string(type), std::string(name), line, std::move(details)});
  }

  bool is_global_or_external(std::string_view name) const {
    return globals_.contains(name) || is_one_of(kExternalNames, name);
  }

  void examine_target(const Value* target, std::string_view label, uint64_t line);
  void examine_call(const Value& call);

  NameSet parameters_;
  NameSet globals_;
  std::set<std::string> seen_;
  std::vector<SideEffectInfo> effects_;
};

void EffectWalk::examine_target(const Value* target, std::string_view label, uint64_t line) {
  if (target == nullptr) return;
  const auto type = ast::node_type(*target);
  // Bare names are checked against declared globals first, then parameters; any other name,
  // including an external root, records nothing.
  if (type == "Name") {
    const auto id = json::text_member(*target, "id");
    if (!id) return;
    if (globals_.contains(*id)) {
      std::string details(label);
      details.append(" to global variable");
      record("GlobalMutation", *id, line, std::move(details));
    } else if (parameters_.contains(*id)) {
      std::string details = "Reassigning parameter name '";
      details.append(*id).append("'");
      record("ParamMutation", *id, line, std::move(details));
    }
  } else if (type == "Attribute") {
    const auto root = root_name(json::member(*target, "value"));
    if (!root) return;
    const auto attr = json::text_member(*target, "attr");
    // A parameter root takes precedence over the global/external check; when the attribute name is
    // missing, the root still falls through to that check.
    if (parameters_.contains(*root) && attr) {
      std::string details = "Mutating attribute '.";
      details.append(*attr).append("' of parameter");
      record("ParamMutation", *root, line, std::move(details));
    } else if (is_global_or_external(*root)) {
      record("GlobalMutation", *root, line, "Mutating attribute of global/external object");
    }
  } else if (type == "Subscript") {
    const auto root = root_name(json::member(*target, "value"));
    if (!root) return;
    if (parameters_.contains(*root)) {
      record("ParamMutation", *root, line, "Mutating subscript of parameter");
    } else if (is_global_or_external(*root)) {
      record("GlobalMutation", *root, line, "Mutating subscript of global/external object");
    }
  } else if (type == "Tuple" || type == "List") {
    if (const auto* elts = json::array_member(*target, "elts")) {
      for (const auto& element : *elts) examine_target(&element, label, line);
    }
  }
}

void EffectWalk::examine_call(const Value& call) {
  const uint64_t line = json::uint_member(call, "lineno").value_or(0);
  const Value* func = json::member(call, "func");
  if (func == nullptr) return;
  // Only a plain name or an attribute's last segment becomes the called name; a call of any other
  // expression, such as `f()()`, returns at the check below.
  std::optional<std::string_view> called;
  const auto func_type = ast::node_type(*func);
  if (func_type == "Name") {
    called = json::text_member(*func, "id");
  } else if (func_type == "Attribute") {
    called = json::text_member(*func, "attr");
    const auto root = root_name(json::member(*func, "value"));
    if (root && parameters_.contains(*root) && called && is_one_of(kMutatingMethods, *called)) {
      std::string details = "Calling .";
      details.append(*called).append("() on parameter");
      record("ParamMutation", *root, line, std::move(details));
    }
  }
  if (!called) return;
  // Lowercasing lets `Print` or `LOG` match; for `logger.info(...)` only `info` is tested, never
  // the receiver.
  const std::string lowered = lower_ascii(*called);
  for (const auto& category : kCategories) {
    if (!contains_any(lowered, category.words)) continue;
    // A parameter method such as `p.update()` can thus yield both a ParamMutation above and a
    // category record here, since update is also a database word.
    record(category.type, *called, line, std::string(category.details));
    return;
  }
}

void EffectWalk::visit(const Value& node) {
  const auto type = ast::node_type(node);
  const uint64_t line = json::uint_member(node, "lineno").value_or(0);
  // Nonlocal names are treated as globals. The set only grows during the walk, so an assignment
  // visited before its declaration is not a global mutation.
  if (type == "Global" || type == "Nonlocal") {
    if (const auto* names = json::array_member(node, "names")) {
      for (const auto& name : *names) {
        if (name.is_string()) globals_.insert(name.get<std::string>());
      }
    }
  } else if (type == "Assign") {
    if (const auto* targets = json::array_member(node, "targets")) {
      for (const auto& target : *targets) examine_target(&target, "Assignment", line);
    }
  } else if (type == "AnnAssign") {
    examine_target(json::member(node, "target"), "Annotated Assignment", line);
  } else if (type == "AugAssign") {
    examine_target(json::member(node, "target"), "Augmented Assignment", line);
  } else if (type == "Call") {
    examine_call(node);
  }
  // Children follow the node itself, so calls inside an assignment's value or inside another
  // call's arguments are examined too.
  ast::for_each_child(node, [&](const Value& child) { visit(child); });
}

} // namespace

// Read and parse failures are returned (the parse one prefixed), and a missing class or method is
// an error rather than an empty result.
Result<Value> side_effects(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return fail_runtime("Method " + target.method_name + " not found");

  NameSet parameters;
  // Only ordinary arguments (receiver excluded), *args and **kwargs become parameters;
  // positional-only and keyword-only names are not tracked, so changes to them go unreported.
  if (const Value* arguments = json::member(*method, "args")) {
    if (const auto* args = json::array_member(*arguments, "args")) {
      for (const auto& arg : *args) {
        if (auto name = json::text_member(arg, "arg"); name && !is_receiver_name(*name))
          parameters.emplace(*name);
      }
    }
    for (const char* key : {"vararg", "kwarg"}) {
      if (const Value* extra = json::member(*arguments, key)) {
        if (auto name = json::text_member(*extra, "arg")) parameters.emplace(*name);
      }
    }
  }
  EffectWalk walk(std::move(parameters));
  walk.visit(*method);
  return json::to_value(walk.take_effects());
}

} // namespace ostrel::analyzers

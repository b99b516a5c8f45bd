/*
 * Lists each return, yield, yield from and raise found in the target method, with its source text
 * and a rough type. A preorder walk over the method node passes every node to exit_of, which
 * builds a record for those four kinds and ignores all others. The records are then stably sorted
 * by line. The two-argument overload runs the same search with an empty known-type map, so every
 * name is typed "Variable".
 */
#include "analyzers/return_values.h"

#include "analyzers/target_tree.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;

bool is_absent(const Value* node) { return node == nullptr || node->is_null(); }

/// The raised exception's name: the called class of a call, the name of a name.
std::string exception_name(const Value& exc) {
  const auto type = ast::node_type(exc);
  if (type == "Call") {
    if (const Value* func = json::member(exc, "func")) {
      const auto func_type = ast::node_type(*func);
      std::optional<std::string_view> name;
      if (func_type == "Name") name = json::text_member(*func, "id");
      else if (func_type == "Attribute") name = json::text_member(*func, "attr");
      if (name) return std::string(*name);
    }
  } else if (type == "Name") {
    if (auto id = json::text_member(exc, "id")) return std::string(*id);
  }
  return "Exception";
}

std::optional<ReturnValueInfo> exit_of(const std::vector<std::string_view>& lines,
                                       const Value& node, const TypeMap& known) {
  const auto type = ast::node_type(node);
  ReturnValueInfo info;
  info.line = json::uint_member(node, "lineno").value_or(0);
  if (type == "Return" || type == "Yield") {
    const Value* value = json::member(node, "value");
    info.type = type == "Return" ? "return" : "yield";
    // A bare `return` or `yield` gets value_text "None", and infer_value_type types it "None".
    info.value_text = is_absent(value) ? "None" : node_source_text(lines, *value);
    info.inferred_type = infer_value_type(value, known);
    return info;
  }
  if (type == "YieldFrom") {
    const Value* value = json::member(node, "value");
    // A yield from without a value produces no record.
    if (is_absent(value)) return std::nullopt;
    info.type = "yield_from";
    info.value_text = node_source_text(lines, *value);
    info.inferred_type = "Iterable";
    return info;
  }
  if (type == "Raise") {
    const Value* exc = json::member(node, "exc");
    info.type = "raise";
    // A bare `raise` re-raises the active exception. It is recorded as "Exception" with
    // exception_type "reraise".
    if (is_absent(exc)) {
      info.value_text = "Exception";
      info.inferred_type = "Exception";
      info.exception_type = "reraise";
    } else {
      info.value_text = node_source_text(lines, *exc);
      // `raise ValueError("x")` gives "ValueError", `raise errors.NotFound()` gives "NotFound",
      // and any other form gives "Exception".
      info.inferred_type = exception_name(*exc);
      info.exception_type = info.inferred_type;
    }
    return info;
  }
  return std::nullopt;
}

} // namespace

Result<Value> return_values(CallContext& ctx, const Target& target, const TypeMap& known) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return fail_runtime("Method " + target.method_name + " not found");
  std::vector<ReturnValueInfo> exits;
  ast::walk_preorder(*method, [&](const Value& node) {
    if (auto info = exit_of(file->lines, node, known)) exits.push_back(std::move(*info));
  });
  // A stable sort keeps exits on the same line in walk order.
  std::stable_sort(exits.begin(), exits.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  return json::to_value(exits);
}

Result<Value> return_values(CallContext& ctx, const Target& target) {
  static const TypeMap kNoKnownTypes;
  return return_values(ctx, target, kNoKnownTypes);
}

} // namespace ostrel::analyzers

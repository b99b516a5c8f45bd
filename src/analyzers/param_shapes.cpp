/*
 * Reports the target method's parameters with their defaults and annotations, plus the attributes
 * and string keys the body reads from each one. Parameter names from combined_parameters, minus
 * self and cls and plus the *args and **kwargs names, form the set that collect_shape checks. A
 * preorder walk visits every node of the method and fills per-parameter sets. Those sets dedupe
 * and sort the shapes before they are copied into the output record.
 */
#include "analyzers/param_shapes.h"

#include "analyzers/parameter_list.h"
#include "analyzers/target_tree.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <set>

namespace ostrel::analyzers {
namespace {

using json::Value;
using ShapeSets = std::map<std::string, std::set<std::string>, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

/// The parameter a node reads from: its "value" is a Name of the name set.
std::optional<std::string_view> parameter_of(const Value& node, const NameSet& names) {
  // Only a bare Name counts as the value. For `p.a.b` the outer Attribute is skipped, and the
  // inner one, also visited by the walk, records ".a".
  const Value* value = json::member(node, "value");
  if (value == nullptr || ast::node_type(*value) != "Name") return std::nullopt;
  const auto id = json::text_member(*value, "id");
  if (!id || !names.contains(*id)) return std::nullopt;
  return id;
}

/// The text of a string constant ("value" of a Constant, "s" of a Str).
std::optional<std::string_view> string_constant(const Value* node) {
  if (node == nullptr) return std::nullopt;
  const auto type = ast::node_type(*node);
  if (type == "Constant") return json::text_member(*node, "value");
  // The older Str node keeps its text under "s".
  if (type == "Str") return json::text_member(*node, "s");
  return std::nullopt;
}

// The key "id" gives "['id']", the same shape for a subscript and for a get call.
std::string key_shape(std::string_view key) {
  std::string shape = "['";
  shape.append(key).append("']");
  return shape;
}

void collect_shape(const Value& node, const NameSet& names, ShapeSets& shapes) {
  const auto type = ast::node_type(node);
  if (type == "Subscript") {
    if (auto param = parameter_of(node, names)) {
      if (auto key = string_constant(json::member(node, "slice")))
        shapes[std::string(*param)].insert(key_shape(*key));
    }
  } else if (type == "Attribute") {
    if (auto param = parameter_of(node, names)) {
      if (auto attr = json::text_member(node, "attr")) {
        std::string shape = ".";
        shape.append(*attr);
        shapes[std::string(*param)].insert(std::move(shape));
      }
    }
  } else if (type == "Call") {
    // Only `p.get("k", ...)` counts. The callee must be an Attribute named get on a parameter, and
    // the first positional argument must be a string constant.
    const Value* func = json::member(node, "func");
    if (func == nullptr || ast::node_type(*func) != "Attribute" ||
        json::text_member(*func, "attr") != "get")
      return;
    auto param = parameter_of(*func, names);
    const auto* args = json::array_member(node, "args");
    if (!param || args == nullptr || args->empty()) return;
    if (auto key = string_constant(&args->front()))
      shapes[std::string(*param)].insert(key_shape(*key));
  }
}

std::optional<std::string> optional_source(const std::vector<std::string_view>& lines,
                                           const Value* node) {
  if (node == nullptr || node->is_null()) return std::nullopt;
  return node_source_text(lines, *node);
}

} // namespace

Result<Value> param_shapes(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  // The method is located by find_method_node. When it is not found, the call fails instead of
  // returning an empty record.
  if (method == nullptr) return fail_runtime("Method " + target.method_name + " not found");
  const Value* arguments = json::member(*method, "args");
  if (arguments == nullptr || !arguments->is_object())
    return fail_runtime("Malformed AST: no args");

  const auto parameters = combined_parameters(*arguments);
  NameSet names;
  for (const auto& p : parameters) {
    // A parameter without "arg" text is left out of the name set, though it still appears in
    // params as "unknown".
    if (const auto arg = json::text_member(*p.node, "arg"); arg && !is_receiver_name(*arg))
      names.emplace(*arg);
  }
  // *args and **kwargs are not in the combined list, so they are added here. Their shapes are
  // collected, but they never appear in params.
  for (const char* key : {"vararg", "kwarg"}) {
    if (const Value* extra = json::member(*arguments, key)) {
      if (auto arg = json::text_member(*extra, "arg")) names.emplace(*arg);
    }
  }

  ShapeSets shapes;
  ast::walk_preorder(*method, [&](const Value& node) { collect_shape(node, names, shapes); });

  ParamShapesOutput out;
  // The sets are copied in ascending order, so each shape list is sorted and distinct.
  for (auto& [name, set] : shapes)
    out.shapes[name] = std::vector<std::string>(set.begin(), set.end());
  for (const auto& p : parameters) {
    if (is_receiver_name(p.name)) continue;
    ParamSpec param;
    param.name = p.name;
    param.position = p.position;
    // Required exactly when no default was matched. A keyword-only parameter whose kw_default is
    // null also counts as required.
    param.required = p.default_value == nullptr;
    if (p.default_value != nullptr)
      param.default_text = node_source_text(file->lines, *p.default_value);
    param.annotation = optional_source(file->lines, json::member(*p.node, "annotation"));
    out.params.push_back(std::move(param));
  }
  // An absent annotation becomes null through the record's null_when_absent fields.
  out.return_annotation = optional_source(file->lines, json::member(*method, "returns"));
  return json::to_value(out);
}

} // namespace ostrel::analyzers

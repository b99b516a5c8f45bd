#include "analyzers/docstrings.h"

#include "analyzers/common.h"
#include "ast/node.h"

namespace ostrel::analyzers {
namespace {

json::Value docstring_of(const json::Value* node) {
  if (node == nullptr) return nullptr;
  if (auto text = ast::docstring_text(*node)) return std::string(*text);
  return nullptr;
}

/// Without a class, a plain function wins over an async one of the same name wherever each
/// sits in the file.
const json::Value* find_module_function(const json::Value& module, std::string_view name) {
  if (const auto* found = ast::find_typed_node(module, "FunctionDef", name)) return found;
  return ast::find_typed_node(module, "AsyncFunctionDef", name);
}

} // namespace

Result<json::Value> docstrings(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const json::Value& module = *file->tree;

  const json::Value* class_node = nullptr;
  const json::Value* method = nullptr;
  if (target.class_name) {
    class_node = ast::find_typed_node(module, "ClassDef", *target.class_name);
    if (class_node != nullptr) method = ast::find_function(*class_node, target.method_name);
  } else {
    method = find_module_function(module, target.method_name);
  }

  json::Value out = json::Value::object();
  out["method"] = docstring_of(method);
  out["class"] = docstring_of(class_node);
  out["module"] = docstring_of(&module);
  return out;
}

} // namespace ostrel::analyzers

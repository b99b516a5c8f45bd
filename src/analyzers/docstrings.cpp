/*
 * Finds the target class and method with ast::locate_target and puts their docstrings, plus the
 * module's, into one object of strings or nulls.
 */
#include "analyzers/docstrings.h"

#include "analyzers/target_tree.h"
#include "ast/locate.h"
#include "ast/node.h"

namespace ostrel::analyzers {
namespace {

json::Value docstring_of(const json::Value* node) {
  // A missing node and a node without a docstring both give JSON null, so the two cases look the
  // same in the output.
  if (node == nullptr) return nullptr;
  if (auto text = ast::docstring_text(*node)) return std::string(*text);
  return nullptr;
}

} // namespace

Result<json::Value> docstrings(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const json::Value& module = *file->tree;

  const auto nodes = ast::locate_target(module, target.method_name, target.class_name);
  const json::Value* class_node = nodes.class_node;
  const json::Value* method = nodes.function;

  json::Value out = json::Value::object();
  out["method"] = docstring_of(method);
  out["class"] = docstring_of(class_node);
  out["module"] = docstring_of(&module);
  return out;
}

} // namespace ostrel::analyzers

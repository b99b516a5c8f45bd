/*
 * Maps each annotated ordinary parameter of the target method to its annotation's source text, and
 * the return annotation to "_return".
 */
#include "analyzers/type_hints.h"

#include "analyzers/target_tree.h"

namespace ostrel::analyzers {

Result<json::Value> type_hints(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const json::Value* method = find_method_node(*file->tree, target);
  // A missing class or method yields JSON null, not an error; read and parse failures still fail.
  if (method == nullptr) return nullptr;

  json::Value hints = json::Value::object();
  const json::Value* arguments = json::member(*method, "args");
  const auto* params = arguments == nullptr ? nullptr : json::array_member(*arguments, "args");
  if (params != nullptr) {
    for (const auto& param : *params) {
      const auto name = json::text_member(param, "arg");
      const json::Value* annotation = json::member(param, "annotation");
      // Unannotated parameters come through with a null or missing annotation and are skipped.
      if (!name || annotation == nullptr || annotation->is_null()) continue;
      hints[std::string(*name)] = node_source_text(file->lines, *annotation);
    }
  }
  if (const json::Value* returns = json::member(*method, "returns"); returns && !returns->is_null())
    hints["_return"] = node_source_text(file->lines, *returns);
  // Null rather than an empty object when nothing is annotated.
  if (hints.empty()) return nullptr;
  return hints;
}

} // namespace ostrel::analyzers

/*
 * Returns the target method's decorators as "@"-prefixed source text, searching for the method
 * with Descent::blocks.
 */
#include "analyzers/decorators.h"

#include "analyzers/target_tree.h"

namespace ostrel::analyzers {

Result<json::Value> decorators(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const json::Value* function = find_method_node(*file->tree, target, nullptr, ast::Descent::blocks);
  if (function == nullptr) return fail_runtime("Method " + target.method_name + " not found");

  json::Value out = json::Value::array();
  if (const auto* list = json::array_member(*function, "decorator_list")) {
    for (const auto& decorator : *list) {
      std::string text = node_source_text(file->lines, decorator);
      // A decorator whose source text is empty is dropped rather than output as a lone "@".
      if (!text.empty()) out.push_back("@" + text);
    }
  }
  return out;
}

} // namespace ostrel::analyzers

#include "audits/impact/signature_summary.h"

#include "ast/lines.h"
#include "ast/node.h"

namespace ostrel::audits::impact {
namespace {

using json::Value;

bool is_present(const Value* v) { return v != nullptr && !v->is_null(); }

void collect_mutations(const Value& node, const std::set<std::string, std::less<>>& names,
                       std::set<std::string>& out) {
  auto add_if_param = [&](const Value* target) {
    if (target == nullptr || ast::node_type(*target) != "Name") return;
    if (auto id = json::text_member(*target, "id"); id && names.contains(*id))
      out.emplace(*id);
  };
  const auto type = ast::node_type(node);
  if (type == "Assign") {
    if (const auto* targets = json::array_member(node, "targets"))
      for (const Value& target : *targets) add_if_param(&target);
  } else if (type == "AnnAssign") {
    add_if_param(json::member(node, "target"));
  }
  for (const char* key : {"body", "finalbody", "handlers", "orelse"}) {
    const Value* block = json::member(node, key);
    if (block == nullptr) continue;
    if (block->is_object()) collect_mutations(*block, names, out);
    else if (block->is_array())
      for (const Value& child : *block) collect_mutations(child, names, out);
  }
}

} // namespace

std::string source_segment(const Value& node, std::string_view source) {
  const auto lines = ast::split_lines(source);
  return std::string(ast::trim(ast::node_span_text(lines, node)));
}

std::set<std::string> find_mutated_params(const Value& node,
                                          const std::set<std::string, std::less<>>& names) {
  std::set<std::string> out;
  collect_mutations(node, names, out);
  return out;
}

SignatureSummary summarize_signature(const MethodDefinition& definition, std::string_view source) {
  SignatureSummary summary;
  const Value* method = definition.function;
  if (method == nullptr) return summary;

  static const Value kNoArguments = Value::object();
  const Value* arguments = json::member(*method, "args");
  if (arguments == nullptr) arguments = &kNoArguments;
  static const Value::array_t kNone;
  auto list = [&](const char* key) {
    const auto* found = json::array_member(*arguments, key);
    return found == nullptr ? &kNone : found;
  };
  const auto* positional_only = list("posonlyargs");
  const auto* positional = list("args");
  const auto* defaults = list("defaults");
  const auto* keyword_only = list("kwonlyargs");
  const auto* keyword_defaults = list("kw_defaults");
  const size_t positional_count = positional_only->size() + positional->size();
  // Defaults belong to the last positional parameters, positional-only ones included.
  const size_t first_default =
      positional_count > defaults->size() ? positional_count - defaults->size() : 0;

  std::set<std::string, std::less<>> names;
  auto add = [&](const Value& arg, size_t position, std::string_view kind,
                 const Value* default_node) {
    SummaryParam param;
    param.name = std::string(json::text_member(arg, "arg").value_or("unknown"));
    param.position = position;
    param.kind = std::string(kind);
    param.required = !is_present(default_node);
    if (!param.required) param.default_text = source_segment(*default_node, source);
    if (const Value* annotation = json::member(arg, "annotation"); is_present(annotation))
      param.annotation = source_segment(*annotation, source);
    (param.required ? summary.required_params : summary.optional_params).push_back(param.name);
    names.insert(param.name);
    summary.params.push_back(std::move(param));
  };

  for (size_t i = 0; i < positional_count; ++i) {
    const bool only = i < positional_only->size();
    const Value& arg = only ? (*positional_only)[i] : (*positional)[i - positional_only->size()];
    if (i == 0 && definition.is_method && !has_decorator(*method, "staticmethod")) {
      // Only a method's first parameter receives the object it is called on.
      const auto name = json::text_member(arg, "arg").value_or("");
      if (name == "self" || name == "cls") {
        summary.receiver = name == "cls" || has_decorator(*method, "classmethod")
                               ? Receiver::klass
                               : Receiver::instance;
        continue;
      }
    }
    const Value* default_node = nullptr;
    if (i >= first_default && i - first_default < defaults->size())
      default_node = &(*defaults)[i - first_default];
    add(arg, i, only ? kPositionalOnly : kPositionalOrKeyword, default_node);
  }
  for (size_t k = 0; k < keyword_only->size(); ++k) {
    const Value* default_node = k < keyword_defaults->size() ? &(*keyword_defaults)[k] : nullptr;
    add((*keyword_only)[k], positional_count + k, kKeywordOnly, default_node);
  }
  if (const Value* vararg = json::member(*arguments, "vararg"); is_present(vararg)) {
    if (auto name = json::text_member(*vararg, "arg")) {
      summary.vararg = std::string(*name);
      summary.optional_params.push_back("*" + *summary.vararg);
    }
  }
  if (const Value* kwarg = json::member(*arguments, "kwarg"); is_present(kwarg)) {
    if (auto name = json::text_member(*kwarg, "arg")) {
      summary.kwarg = std::string(*name);
      summary.optional_params.push_back("**" + *summary.kwarg);
    }
  }
  if (const Value* returns = json::member(*method, "returns"); is_present(returns))
    summary.return_annotation = source_segment(*returns, source);
  const auto mutated = find_mutated_params(*method, names);
  summary.mutated_params.assign(mutated.begin(), mutated.end());
  summary.inherited = definition.inherited;
  summary.found = true;
  return summary;
}

} // namespace ostrel::audits::impact

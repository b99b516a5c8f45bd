/*
 * Reads one function's signature out of a parsed module tree held as JSON. summarize_signature
 * finds the definition, matches its positional parameters against the trailing defaults, adds the
 * variadic names and the return annotation, and cuts default and annotation text back out of the
 * source with source_segment. find_mutated_params then walks the body's statements for assignments
 * to those parameter names. The summary is marked found only after all of this is filled in.
 */
#include "audits/impact/signature_summary.h"

#include "ast/lines.h"
#include "ast/locate.h"
#include "ast/node.h"

namespace ostrel::audits::impact {
namespace {

using json::Value;

// A member that is missing and one that holds JSON null are both treated as absent.
bool is_present(const Value* v) { return v != nullptr && !v->is_null(); }

// Recursive walk that adds to `out` each name from `names` assigned at this node, then descends
// only through the four block keys, so augmented assignments and `for` or `with` targets are not
// seen.
void collect_mutations(const Value& node, const std::set<std::string, std::less<>>& names,
                       std::set<std::string>& out) {
  // Only a bare Name target counts: `x.a = 1`, `x[0] = 1` and tuple targets such as `a, b = ...`
  // leave the parameter unrecorded.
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
  // A block key may hold one node or a list of statements; `handlers` holds handler nodes whose
  // own `body` the recursion reaches.
  for (const char* key : {"body", "finalbody", "handlers", "orelse"}) {
    const Value* block = json::member(node, key);
    if (block == nullptr) continue;
    if (block->is_object()) collect_mutations(*block, names, out);
    else if (block->is_array())
      for (const Value& child : *block) collect_mutations(child, names, out);
  }
}

} // namespace

// The whole source is split into lines on every call, so cutting many segments from one source
// repeats that work.
std::string source_segment(const Value& node, std::string_view source) {
  const auto lines = ast::split_lines(source);
  return std::string(ast::trim(ast::node_span_text(lines, node)));
}

// The std::set result is sorted and holds each name once, however often it is reassigned.
std::set<std::string> find_mutated_params(const Value& node,
                                          const std::set<std::string, std::less<>>& names) {
  std::set<std::string> out;
  collect_mutations(node, names, out);
  return out;
}

SignatureSummary summarize_signature(const Value* module, std::string_view source,
                                     std::string_view method_name,
                                     const std::optional<std::string>& class_name) {
  SignatureSummary summary;
  // With no tree or no matching definition the default summary comes back: found false, all lists
  // empty.
  if (module == nullptr) return summary;
  const Value* method = ast::find_target_function(*module, method_name, class_name);
  if (method == nullptr) return summary;

  // A definition without `args` is read as having no parameters through this shared empty object;
  // the static empty array does the same for missing `args` and `defaults` lists.
  static const Value kNoArguments = Value::object();
  const Value* arguments = json::member(*method, "args");
  if (arguments == nullptr) arguments = &kNoArguments;
  static const Value::array_t kNone;
  const auto* positional = json::array_member(*arguments, "args");
  const auto* defaults = json::array_member(*arguments, "defaults");
  if (positional == nullptr) positional = &kNone;
  if (defaults == nullptr) defaults = &kNone;
  // Defaults belong to the last positional parameters. Example: (self, a, b, c) with two defaults
  // gives first_default 2, so self and a are required and b, c take defaults[0] and defaults[1].
  // With more defaults than parameters the result is clamped to 0 and the unsigned subtraction
  // cannot wrap.
  const size_t first_default =
      positional->size() > defaults->size() ? positional->size() - defaults->size() : 0;

  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < positional->size(); ++i) {
    const Value& arg = (*positional)[i];
    // A parameter node without `arg` text is given the name "unknown".
    const std::string name(json::text_member(arg, "arg").value_or("unknown"));
    // self and cls are skipped at any position, but `i` still counts them, so positions stay those
    // of the full definition.
    if (name == "self" || name == "cls") continue;
    analyzers::ParamSpec param;
    param.name = name;
    param.position = i;
    param.required = i < first_default;
    // The bound check keeps the defaults index inside the list.
    if (!param.required && i - first_default < defaults->size())
      param.default_text = source_segment((*defaults)[i - first_default], source);
    if (const Value* annotation = json::member(arg, "annotation"); is_present(annotation))
      param.annotation = source_segment(*annotation, source);
    (param.required ? summary.required_params : summary.optional_params).push_back(name);
    names.insert(name);
    summary.params.push_back(std::move(param));
  }
  // The variadic names go only into optional_params, with their star prefixes, and not into
  // `params` or the names searched for rebinding.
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
  summary.found = true;
  return summary;
}

} // namespace ostrel::audits::impact

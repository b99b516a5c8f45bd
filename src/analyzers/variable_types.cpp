/*
 * Guesses a type and a confidence for the target's parameters and its locally assigned names.
 * variable_types builds an Inference over the whole module's import aliases, records annotated or
 * defaulted parameters, then walks the body statement by statement. Two maps are kept: state_
 * holds what is known at the current point and feeds inference of name references, while result_
 * keeps the latest record per name and is never rolled back. If statements merge their branch
 * states, while For and With bodies are dropped from the state once they end.
 */
#include "analyzers/variable_types.h"

#include "analyzers/parameter_list.h"
#include "analyzers/target_tree.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;
using VariableMap = std::map<std::string, VariableTypeInfo, std::less<>>;

struct TypeGuess {
  std::string type;
  double confidence;
};

// Compared exactly with the import-resolved dotted call name: after `import json as j`,
// `j.loads(s)` resolves to json.loads and gives dict at 0.9.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kKnownCalls = {{
    {"json.loads", "dict"},
    {"ujson.loads", "dict"},
    {"yaml.safe_load", "dict"},
    {"yaml.load", "dict"},
    {"datetime.datetime.now", "datetime"},
    {"datetime.now", "datetime"},
    {"pathlib.Path", "Path"},
    {"Path", "Path"},
    {"Path.resolve", "Path"},
    {"Path.absolute", "Path"},
    {"os.path.join", "str"},
    {"str", "str"},
    {"int", "int"},
    {"float", "float"},
    {"bool", "bool"},
    {"list", "list"},
    {"dict", "dict"},
    {"set", "set"},
    {"tuple", "tuple"},
}};

// Only the first five elements of a list, or five keys and five values of a dict, are inferred, so
// uniformity is judged on those alone.
constexpr size_t kElementsInspected = 5;

// Clamps to [0, 1] and rounds to two decimals: 0.95 * 0.95 = 0.9025 becomes 0.9, and 1.2 becomes
// 1.
double rounded(double confidence) {
  return std::round(std::clamp(confidence, 0.0, 1.0) * 100.0) / 100.0;
}

/// Alias name to dotted module path, from every import of the module.
std::map<std::string, std::string, std::less<>> import_map(const Value& module) {
  std::map<std::string, std::string, std::less<>> out;
  // Every import anywhere in the module counts, in preorder, and a later binding of the same alias
  // overwrites an earlier one.
  ast::walk_preorder(module, [&](const Value& node) {
    const auto type = ast::node_type(node);
    if (type != "Import" && type != "ImportFrom") return;
    const auto* names = json::array_member(node, "names");
    if (names == nullptr) return;
    const auto from = json::text_member(node, "module").value_or("");
    for (const auto& alias : *names) {
      const auto name = json::text_member(alias, "name").value_or("");
      const auto asname = json::text_member(alias, "asname");
      if (type == "Import") {
        // `import a.b` binds the package `a`: it stands for itself, not for `a.b` (which would
        // turn `a.b.f` into `a.b.b.f`). `import a.b as c` binds `a.b` itself.
        const std::string bound(asname ? name : name.substr(0, name.find('.')));
        out[std::string(asname ? *asname : bound)] = bound;
      } else {
        // `from pathlib import Path` maps Path to pathlib.Path; a relative import with no module
        // maps the name to itself, its level ignored.
        std::string path;
        if (!from.empty()) path.append(from).push_back('.');
        path.append(name);
        out[std::string(asname ? *asname : name)] = std::move(path);
      }
    }
  });
  return out;
}

/// "a.b.c" for a Name or a chain of Attributes over a Name.
std::optional<std::string> dotted_name(const Value* node) {
  if (node == nullptr) return std::nullopt;
  const auto type = ast::node_type(*node);
  if (type == "Name") {
    if (auto id = json::text_member(*node, "id")) return std::string(*id);
    return std::nullopt;
  }
  // Anything other than a Name or an Attribute breaks the chain, so `a().b` has no dotted name.
  if (type != "Attribute") return std::nullopt;
  auto base = dotted_name(json::member(*node, "value"));
  const auto attr = json::text_member(*node, "attr");
  if (!base || !attr) return std::nullopt;
  base->push_back('.');
  base->append(*attr);
  return base;
}

// Call run_parameters, then walk, then take_result once; lines_ is a reference and must outlive
// the object.
class Inference {
public:
  Inference(const std::vector<std::string_view>& lines, const Value& module)
      : lines_(lines), imports_(import_map(module)) {}

  void run_parameters(const Value& arguments);
  void walk(const Value* statements);
  VariableMap take_result() { return std::move(result_); }

private:
  std::optional<TypeGuess> infer(const Value* expr) const;
  std::optional<TypeGuess> infer_constant(const Value& node) const;
  std::optional<TypeGuess> infer_list(const Value& node) const;
  std::optional<TypeGuess> infer_dict(const Value& node) const;
  std::optional<TypeGuess> infer_call(const Value& node) const;
  void walk_statement(const Value& statement);
  void record(std::string_view name, std::string type, double confidence, uint64_t line,
              std::string_view source);
  static VariableMap merge(VariableMap a, const VariableMap& b);
  std::string source_text(const Value& node) const {
    return node_source_text(lines_, node, "unknown");
  }

  const std::vector<std::string_view>& lines_;
  std::map<std::string, std::string, std::less<>> imports_;
  VariableMap state_;
  VariableMap result_;
};

std::optional<TypeGuess> Inference::infer_constant(const Value& node) const {
  const Value* value = json::member(node, "value");
  // A missing value counts as None; any other JSON kind gives no guess.
  if (value == nullptr || value->is_null()) return TypeGuess{"None", 0.99};
  if (value->is_boolean()) return TypeGuess{"bool", 0.99};
  if (value->is_number_integer()) return TypeGuess{"int", 0.99};
  if (value->is_number_float()) return TypeGuess{"float", 0.99};
  if (value->is_string()) return TypeGuess{"str", 0.99};
  return std::nullopt;
}

std::optional<TypeGuess> Inference::infer_list(const Value& node) const {
  std::optional<std::string> first;
  bool uniform = true;
  if (const auto* elts = json::array_member(node, "elts")) {
    for (size_t i = 0; i < elts->size() && i < kElementsInspected; ++i) {
      auto guess = infer(&(*elts)[i]);
      // Elements without a guess are skipped without breaking uniformity: `[1, x]` with x unknown
      // is list[int] at 0.85, `[1, "a"]` is list at 0.8, and an empty list is list.
      if (!guess) continue;
      if (!first) first = guess->type;
      else if (guess->type != *first) uniform = false;
    }
  }
  if (first && uniform) return TypeGuess{"list[" + *first + "]", 0.85};
  return TypeGuess{"list", 0.8};
}

/// The one type shared by every guess, when there is at least one guess and they agree.
std::optional<std::string> common_type(const std::vector<TypeGuess>& guesses) {
  if (guesses.empty()) return std::nullopt;
  for (const auto& g : guesses) {
    if (g.type != guesses.front().type) return std::nullopt;
  }
  return guesses.front().type;
}

std::optional<TypeGuess> Inference::infer_dict(const Value& node) const {
  std::vector<TypeGuess> keys;
  std::vector<TypeGuess> values;
  if (const auto* items = json::array_member(node, "keys")) {
    size_t taken = 0;
    for (const auto& key : *items) {
      if (key.is_null()) continue; // a ** unpacking has no key
      // Unpacked entries do not count toward the five keys, but the values loop counts every
      // position, so the two samples can come from different entries. Example: `{"a": 1, "b": 2}`
      // gives dict[str,int] at 0.82.
      if (taken++ == kElementsInspected) break;
      if (auto guess = infer(&key)) keys.push_back(std::move(*guess));
    }
  }
  if (const auto* items = json::array_member(node, "values")) {
    for (size_t i = 0; i < items->size() && i < kElementsInspected; ++i) {
      if (auto guess = infer(&(*items)[i])) values.push_back(std::move(*guess));
    }
  }
  const auto key_type = common_type(keys);
  const auto value_type = common_type(values);
  if (key_type && value_type) return TypeGuess{"dict[" + *key_type + "," + *value_type + "]", 0.82};
  return TypeGuess{"dict", 0.8};
}

std::optional<TypeGuess> Inference::infer_call(const Value& node) const {
  const auto written = dotted_name(json::member(node, "func"));
  if (!written) return std::nullopt;
  std::string resolved = *written;
  // Only the first segment goes through the alias map: with `from datetime import datetime`,
  // `datetime.now` becomes datetime.datetime.now.
  const std::string_view first_segment = std::string_view(resolved).substr(0, resolved.find('.'));
  if (auto it = imports_.find(first_segment); it != imports_.end())
    resolved.replace(0, first_segment.size(), it->second);
  for (const auto& [call, type] : kKnownCalls) {
    if (resolved == call) return TypeGuess{std::string(type), 0.9};
  }
  // Suffix rules apply only after no known call matched exactly; `p.resolve()` on a name p gives
  // Path, and any `.get` call gives unknown at 0.9.
  if (resolved.ends_with(".strftime")) return TypeGuess{"str", 0.9};
  if (resolved.ends_with(".get")) return TypeGuess{"unknown", 0.9};
  if (resolved.ends_with(".resolve") || resolved.ends_with(".absolute"))
    return TypeGuess{"Path", 0.9};
  // The fallback uses the written, not the resolved, name's last segment at 0.55: `models.User()`
  // guesses User.
  const size_t dot = written->rfind('.');
  return TypeGuess{dot == std::string::npos ? *written : written->substr(dot + 1), 0.55};
}

std::optional<TypeGuess> Inference::infer(const Value* expr) const {
  if (expr == nullptr) return std::nullopt;
  const auto type = ast::node_type(*expr);
  if (type == "Constant") return infer_constant(*expr);
  if (type == "List") return infer_list(*expr);
  if (type == "Dict") return infer_dict(*expr);
  if (type == "Set") return TypeGuess{"set", 0.8};
  if (type == "Tuple") return TypeGuess{"tuple", 0.8};
  if (type == "Name") {
    const auto id = json::text_member(*expr, "id");
    if (!id) return std::nullopt;
    const auto it = state_.find(*id);
    if (it == state_.end()) return std::nullopt;
    // A name is only as certain as its current state entry, less five percent, and names absent
    // from state_ give no guess.
    return TypeGuess{it->second.type, it->second.confidence * 0.95};
  }
  // The operand's guess is taken unchanged.
  if (type == "UnaryOp") return infer(json::member(*expr, "operand"));
  if (type == "BinOp") {
    const auto left = infer(json::member(*expr, "left"));
    const auto right = infer(json::member(*expr, "right"));
    // Both sides must agree on int, float or str, so `1 + 2.0` gives no guess while `"a" + "b"`
    // gives str at 0.75.
    if (!left || !right || left->type != right->type) return std::nullopt;
    if (left->type != "int" && left->type != "float" && left->type != "str") return std::nullopt;
    return TypeGuess{left->type, 0.75};
  }
  if (type == "Call") return infer_call(*expr);
  return std::nullopt;
}

void Inference::record(std::string_view name, std::string type, double confidence, uint64_t line,
                       std::string_view source) {
  // Non-parameter records carry no default text; both maps are overwritten, so the latest
  // assignment of a name replaces earlier ones.
  VariableTypeInfo info{std::move(type), line, rounded(confidence), std::string(source),
                        std::nullopt};
  state_.insert_or_assign(std::string(name), info);
  result_.insert_or_assign(std::string(name), std::move(info));
}

void Inference::run_parameters(const Value& arguments) {
  // Annotated parameters take the annotation text at 1.0, otherwise the default's guess, if any; a
  // parameter with neither is left out, and its default text is dropped with it.
  for (const auto& p : combined_parameters(arguments)) {
    if (is_receiver_name(p.name)) continue;
    VariableTypeInfo info;
    info.line = json::uint_member(*p.node, "lineno").value_or(0);
    info.source = "param";
    bool typed = false;
    const Value* annotation = json::member(*p.node, "annotation");
    if (annotation != nullptr && !annotation->is_null()) {
      info.type = source_text(*annotation);
      info.confidence = 1.0;
      typed = true;
    } else if (p.default_value != nullptr) {
      if (auto guess = infer(p.default_value)) {
        info.type = std::move(guess->type);
        info.confidence = guess->confidence; // parameters keep the unrounded confidence
        typed = true;
      }
    }
    if (p.default_value != nullptr) info.default_text = source_text(*p.default_value);
    if (!typed) continue;
    state_.insert_or_assign(p.name, info);
    result_.insert_or_assign(p.name, std::move(info));
  }
}

// a is the body branch and b the else branch. Names in only one branch keep their record as is;
// names in both get source merged, the later line and no default text, with the lower confidence
// for equal types or Union[body,else] at 0.55 otherwise. Every name known before the if is in
// both, so it is rewritten as merged even when neither branch touched it.
VariableMap Inference::merge(VariableMap a, const VariableMap& b) {
  for (const auto& [name, theirs] : b) {
    auto it = a.find(name);
    if (it == a.end()) {
      a.emplace(name, theirs);
      continue;
    }
    VariableTypeInfo& ours = it->second;
    VariableTypeInfo merged;
    merged.line = std::max(ours.line, theirs.line);
    merged.source = "merged";
    if (ours.type != theirs.type) {
      merged.type = "Union[" + ours.type + "," + theirs.type + "]";
      merged.confidence = 0.55;
    } else {
      merged.type = ours.type;
      merged.confidence = rounded(std::min(ours.confidence, theirs.confidence));
    }
    ours = std::move(merged);
  }
  return a;
}

void Inference::walk(const Value* statements) {
  if (statements == nullptr || !statements->is_array()) return;
  for (const auto& statement : *statements) walk_statement(statement);
}

void Inference::walk_statement(const Value& statement) {
  const auto type = ast::node_type(statement);
  const uint64_t line = json::uint_member(statement, "lineno").value_or(0);
  if (type == "Assign") {
    const auto* targets = json::array_member(statement, "targets");
    const Value* value = json::member(statement, "value");
    if (targets == nullptr || value == nullptr) return;
    // The value is inferred before any target is recorded, so `x = x` uses x's previous entry;
    // tuple and attribute targets are skipped.
    const auto guess = infer(value);
    if (!guess) return;
    for (const auto& target : *targets) {
      if (ast::node_type(target) != "Name") continue;
      if (auto id = json::text_member(target, "id"))
        record(*id, guess->type, guess->confidence, line, "assign");
    }
  } else if (type == "AnnAssign") {
    const Value* target = json::member(statement, "target");
    if (target == nullptr || ast::node_type(*target) != "Name") return;
    const auto id = json::text_member(*target, "id");
    if (!id) return;
    const Value* annotation = json::member(statement, "annotation");
    const Value* value = json::member(statement, "value");
    // An annotation wins over the value and is taken at 1.0.
    if (annotation != nullptr && !annotation->is_null()) {
      record(*id, source_text(*annotation), 1.0, line, "annotation");
    } else if (value != nullptr && !value->is_null()) {
      if (auto guess = infer(value))
        record(*id, guess->type, guess->confidence, line, "ann_assign");
    }
  } else if (type == "If") {
    // Both branches start from the state before the if; result_ keeps records from both, the else
    // branch's overwriting the body's for a shared name.
    const VariableMap before = state_;
    walk(json::member(statement, "body"));
    VariableMap body_state = std::exchange(state_, before);
    walk(json::member(statement, "orelse"));
    state_ = merge(std::move(body_state), state_);
  } else if (type == "For") {
    // The loop may not run: neither its target nor its body outlives it in the state.
    const VariableMap before = state_;
    const auto guess = infer(json::member(statement, "iter"));
    const Value* target = json::member(statement, "target");
    if (guess && target != nullptr && ast::node_type(*target) == "Name") {
      const std::string& t = guess->type;
      // Only a list[...] iterable gives the target a type: `for n in [1, 2]` gives n int at 0.7.
      // The size test rejects "list[]", whose inner text would be empty.
      if (t.starts_with("list[") && t.ends_with("]") && t.size() > 6) {
        if (auto id = json::text_member(*target, "id"))
          record(*id, t.substr(5, t.size() - 6), 0.7, line, "for_target");
      }
    }
    walk(json::member(statement, "body"));
    // The body's records stay in result_ even though the state is rolled back.
    state_ = before;
  } else if (type == "With") {
    // With `as` targets are not recorded; other statement kinds, such as While or Try, are not
    // walked at all.
    const VariableMap before = state_;
    walk(json::member(statement, "body"));
    state_ = before;
  }
}

} // namespace

Result<Value> variable_types(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return Value::object();
  const Value* arguments = json::member(*method, "args");
  // Unlike a missing method, which yields an empty object, missing args is a runtime error.
  if (arguments == nullptr || !arguments->is_object())
    return fail_runtime("Malformed AST: no args");
  Inference inference(file->lines, *file->tree);
  inference.run_parameters(*arguments);
  inference.walk(json::member(*method, "body"));
  return json::to_value(inference.take_result());
}

} // namespace ostrel::analyzers

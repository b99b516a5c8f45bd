#include "ast/locate.h"

#include "ast/lines.h"
#include "ast/node.h"

#include <array>
#include <span>

namespace ostrel::ast {
namespace {

using Keys = std::span<const char* const>;

/// The blocks a search descends into: "body"; with Descent::blocks, when that found nothing,
/// the other blocks of compound statements as well.
constexpr std::array<const char*, 1> kBody = {"body"};
constexpr std::array<const char*, 4> kBlocks = {"body", "orelse", "handlers", "finalbody"};

std::span<const Keys> searches(Descent descent) {
  static constexpr std::array<Keys, 2> kSearches = {Keys(kBody), Keys(kBlocks)};
  return std::span(kSearches).first(descent == Descent::blocks ? 2 : 1);
}

bool opens_scope(const Value& node) { return is_function_node(node) || is_class_node(node); }

struct Found {
  const Value* function = nullptr;
  const Value* scope = nullptr; // the module, class or function whose scope defines it
};

/// The first function named `name` at or below `node`, depth-first pre-order through `keys`.
Found find_first(const Value& node, const Value& scope, std::string_view name, Keys keys) {
  if (is_function_node(node) && is_named(node, name)) return {&node, &scope};
  const Value& inner = opens_scope(node) ? node : scope;
  for (const char* key : keys) {
    const auto* block = json::array_member(node, key);
    if (block == nullptr) continue;
    for (const auto& child : *block) {
      if (Found found = find_first(child, inner, name, keys); found.function) return found;
    }
  }
  return {};
}

/// The functions named `name` that `scope` itself defines (inside its compound statements too,
/// not inside its classes and functions), in source order.
void scope_definitions(const Value& scope, std::string_view name, Keys keys,
                       std::vector<const Value*>& out) {
  for (const char* key : keys) {
    const auto* block = json::array_member(scope, key);
    if (block == nullptr) continue;
    for (const auto& child : *block) {
      if (is_function_node(child) && is_named(child, name)) out.push_back(&child);
      if (!opens_scope(child)) scope_definitions(child, name, keys, out);
    }
  }
}

/// The implementation among same-scope definitions: the first that is not an overload stub,
/// else the first stub.
const Value* implementation(const std::vector<const Value*>& definitions) {
  for (const Value* definition : definitions) {
    if (!is_overload_stub(*definition)) return definition;
  }
  return definitions.empty() ? nullptr : definitions.front();
}

const Value* find_class_in_blocks(const Value& node, std::string_view name) {
  if (is_class_node(node) && is_named(node, name)) return &node;
  for (const char* key : kBlocks) {
    const auto* block = json::array_member(node, key);
    if (block == nullptr) continue;
    for (const auto& child : *block) {
      if (const Value* found = find_class_in_blocks(child, name)) return found;
    }
  }
  return nullptr;
}

const Value* target_class(const Value& module, std::string_view class_name, Descent descent) {
  const auto names = class_path_names(class_name);
  if (const Value* found = find_class_path(module, names)) return found;
  if (descent != Descent::blocks || names.size() != 1) return nullptr;
  return find_class_in_blocks(module, names.front());
}

} // namespace

std::vector<std::string> class_path_names(std::string_view class_name) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t dot = class_name.find('.', start);
    names.emplace_back(class_name.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return names;
}

bool is_overload_stub(const Value& function) {
  return has_decorator(function, {"overload"}, DecoratorForm::name_or_attribute);
}

TargetNodes locate_target(const Value& module, std::string_view method_name,
                          const std::optional<std::string>& class_name, Descent descent) {
  TargetNodes out;
  const Value* start = &module;
  if (class_name) {
    out.class_node = target_class(module, *class_name, descent);
    out.class_found = out.class_node != nullptr;
    if (out.class_node == nullptr) return out;
    start = out.class_node;
  } else {
    // A function of the module's own scope wins over methods of the same name.
    for (const Keys keys : searches(descent)) {
      std::vector<const Value*> definitions;
      scope_definitions(module, method_name, keys, definitions);
      if (!definitions.empty()) {
        out.function = implementation(definitions);
        return out;
      }
    }
  }
  for (const Keys keys : searches(descent)) {
    const Found found = find_first(*start, *start, method_name, keys);
    if (found.function == nullptr) continue;
    std::vector<const Value*> definitions;
    scope_definitions(*found.scope, method_name, keys, definitions);
    out.function = definitions.empty() ? found.function : implementation(definitions);
    return out;
  }
  return out;
}

const Value* find_target_function(const Value& module, std::string_view method_name,
                                  const std::optional<std::string>& class_name) {
  return locate_target(module, method_name, class_name).function;
}

std::optional<LocatedMethod> locate_method_in_tree(const json::Value& module,
                                                   std::string_view source,
                                                   std::string_view method_name,
                                                   const std::optional<std::string>& class_name) {
  const json::Value* fn = find_target_function(module, method_name, class_name);
  if (fn == nullptr) return std::nullopt;
  const uint64_t start = json::uint_member(*fn, "lineno").value_or(1);
  const uint64_t end = json::uint_member(*fn, "end_lineno").value_or(start);
  const auto lines = split_lines(source);
  if (lines.size() < start) return std::nullopt;
  std::string text;
  // Only existing lines are collected (line 0 and lines past the end are skipped).
  bool first = true;
  for (uint64_t n = start == 0 ? 1 : start; n <= end && n <= lines.size(); ++n) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(lines[n - 1]);
  }
  return LocatedMethod{std::move(text), start};
}

} // namespace ostrel::ast

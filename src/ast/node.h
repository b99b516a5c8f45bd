#pragma once
// Reading the syntax tree: node types and the locators. Every search tolerates absent or
// malformed members; the first match in the documented order wins.

#include "json/value.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::ast {

using json::Value;

/// The node's "_type" text, or "" when absent or not a string.
std::string_view node_type(const Value& node);
bool is_function_node(const Value& node); // FunctionDef or AsyncFunctionDef
bool is_class_node(const Value& node);    // ClassDef
/// The node's "name" equals `name` (an absent name equals only "").
bool is_named(const Value& node, std::string_view name);

/// First class node named `name`, depth-first pre-order through "body" only.
const Value* find_class(const Value& node, std::string_view name);
/// First function node named `name`, depth-first pre-order through "body" only.
const Value* find_function(const Value& node, std::string_view name);
/// As find_function, descending into "body", "orelse", "handlers" and "finalbody" in that order.
const Value* find_function_in_blocks(const Value& node, std::string_view name);
/// First node of `type` named `name`, descending into "body", "finalbody", "handlers" and
/// "orelse" (key order), objects and array elements alike.
const Value* find_typed_node(const Value& node, std::string_view type, std::string_view name);
/// The class reached by a dotted path of class names (outer first); the outer class may sit
/// anywhere in the module.
const Value* find_class_path(const Value& node, std::span<const std::string> names);
/// The whole docstring of a node with a "body" (first statement an Expr of a Constant or Str).
/// A body that starts with `...` has no docstring.
std::optional<std::string_view> docstring_text(const Value& node);

/// Which decorator expressions have a last name: `name_or_attribute` reads `@name` and
/// `@anything.name`; `called_too` also reads the call of one, `@a.name(...)`; `dotted_path` reads
/// `@name` and `@a.b.name` only when every part is a name (not `@f().name`).
enum class DecoratorForm { name_or_attribute, called_too, dotted_path };

/// The last name of a decorator: "overload" for @overload and @typing.overload; "" for a form
/// that has none.
std::string_view decorator_last_name(const Value& decorator, DecoratorForm form);

/// Whether a decorator of the definition has one of `names` as its last name.
bool has_decorator(const Value& definition, std::initializer_list<std::string_view> names,
                   DecoratorForm form);

/// The tree converter writes the Ellipsis constant as the text "..."; the literal spans exactly
/// three characters on one line, which no string literal "..." can (it needs its quotes).
bool is_ellipsis_constant(const Value& constant);

} // namespace ostrel::ast

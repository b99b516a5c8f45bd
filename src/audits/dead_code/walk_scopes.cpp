#include "audits/dead_code/walk_scopes.h"

#include "ast/child_visit.h"
#include "ast/node.h"
#include "audits/dead_code/type_expression_names.h"

#include <algorithm>
#include <vector>

namespace ostrel::audits {
namespace {

bool is_function_type(std::string_view type) {
  return type == "FunctionDef" || type == "AsyncFunctionDef" || type == "Lambda";
}

bool is_comprehension_type(std::string_view type) {
  return type == "ListComp" || type == "SetComp" || type == "DictComp" || type == "GeneratorExp";
}

bool binds(const Scope& scope, std::string_view id) {
  return scope.assigned.contains(id) || scope.imports.contains(id) ||
         scope.import_heads.contains(id);
}

/// The scope a read of `id` resolves to by now, if any. Searched from the innermost scope
/// outward; a class scope is seen only by the code of its own body (and the comprehensions in
/// it), never by the functions defined in it; `global` goes straight to the module and
/// `nonlocal` past the declaring scope.
Scope* find_binding(std::string_view id, ScopeStack& stack) {
  bool crossed_function = false;
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope) {
    const bool hidden_class = scope->kind == ScopeKind::class_body && crossed_function;
    if (scope->kind == ScopeKind::function) crossed_function = true;
    if (hidden_class || scope->nonlocals.contains(id)) continue;
    if (scope->globals.contains(id)) return binds(stack.front(), id) ? &stack.front() : nullptr;
    if (binds(*scope, id)) return &*scope;
  }
  return nullptr;
}

/// The scope a binding of `id` in the innermost scope binds: that scope, the module for a name
/// declared `global`, or for a `nonlocal` name the nearest enclosing function scope binding it
/// (none when there is none: Python refuses such code).
Scope* binding_scope(std::string_view id, ScopeStack& stack) {
  Scope& inner = stack.back();
  if (inner.globals.contains(id)) return &stack.front();
  if (!inner.nonlocals.contains(id)) return &inner;
  for (auto scope = stack.rbegin() + 1; scope != stack.rend(); ++scope) {
    if (scope->kind == ScopeKind::module) break;
    if (scope->kind != ScopeKind::class_body && binds(*scope, id)) return &*scope;
  }
  return nullptr;
}

/// The scope that walks the bodies of functions defined at the top of the stack: the innermost
/// scope that is not a class body.
Scope& owner_of_deferred(ScopeStack& stack) {
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope) {
    if (scope->kind != ScopeKind::class_body) return *scope;
  }
  return stack.front();
}

void declare(const json::Value& statement, std::unordered_set<std::string_view>& names) {
  const auto* list = json::array_member(statement, "names");
  if (list == nullptr) return;
  for (const auto& name : *list) {
    if (name.is_string()) names.insert(*name.get_ptr<const json::Value::string_t*>());
  }
}

/// The name an import binds and through which it is read: "a" for `import a.b`.
std::string_view import_head(std::string_view name) { return name.substr(0, name.find('.')); }

bool is_future_import(const json::Value& statement) {
  return ast::node_type(statement) == "ImportFrom" &&
         json::text_member(statement, "module") == "__future__" &&
         json::int_member(statement, "level").value_or(0) == 0;
}

void record_imports(const json::Value& statement, ScopeStack& stack) {
  // `from __future__ import x` is a compiler directive, not a binding anyone reads.
  if (is_future_import(statement)) return;
  const auto* names = json::array_member(statement, "names");
  if (names == nullptr) return;
  const uint64_t line = node_line(statement);
  for (const auto& alias : *names) {
    const auto imported = json::text_member(alias, "name");
    auto name = json::text_member(alias, "asname");
    // `import X as X` and `from m import X as X` are the explicit way to re-export X.
    const bool reexported = name && !name->empty() && name == imported;
    if (!name || name->empty()) name = imported;
    // Dunder names (import __future__) are tooling, not bindings anyone reads; a star import
    // binds names that cannot be known from this file alone.
    if (!name || name->empty() || name->starts_with("__") || *name == "*") continue;
    const auto head = import_head(*name);
    Scope* scope = binding_scope(head, stack);
    if (scope == nullptr) continue;
    scope->imports.insert_or_assign(*name, line);
    if (head.size() != name->size()) scope->import_heads.insert(head);
    if (reexported) scope->used.insert(head);
  }
}

void record_member_target(const json::Value& node, std::string_view key, ScopeStack& stack) {
  if (const auto* target = json::member(node, key)) record_target(*target, stack);
}

void record_with_items(const json::Value& node, ScopeStack& stack) {
  const auto* items = json::array_member(node, "items");
  if (items == nullptr) return;
  for (const auto& item : *items) {
    const auto* vars = json::member(item, "optional_vars");
    if (vars != nullptr && !vars->is_null()) record_target(*vars, stack);
  }
}

void record_except_name(const json::Value& handler, ScopeStack& stack) {
  const auto name = json::text_member(handler, "name");
  if (!name || name->empty() || name->starts_with("_")) return;
  if (Scope* scope = binding_scope(*name, stack))
    scope->assigned.insert_or_assign(*name, node_line(handler));
}

/// A read resolves to the scope that binds the name by now. An unbound read inside a function
/// is kept for the module: a `global` binding walked later may still provide the name.
void resolve_read(std::string_view id, ScopeStack& stack) {
  if (Scope* scope = find_binding(id, stack)) {
    scope->used.insert(id);
    return;
  }
  const auto in_function = [](const Scope& scope) { return scope.kind == ScopeKind::function; };
  if (std::ranges::any_of(stack, in_function)) stack.front().late_reads.insert(id);
}

void record_read(const json::Value& name_node, ScopeStack& stack) {
  const auto* ctx = json::member(name_node, "ctx");
  if (ctx == nullptr || !ctx->is_object() || ast::node_type(*ctx) != "Load") return;
  const auto id = json::text_member(name_node, "id");
  if (!id || id->empty()) return;
  resolve_read(*id, stack);
}

bool is_name(const json::Value& node, std::string_view id) {
  return ast::node_type(node) == "Name" && json::text_member(node, "id") == id;
}

/// A type written as a string is a forward reference: its identifiers are reads.
void read_type_expression(const json::Value& expression, ScopeStack& stack) {
  std::vector<std::string_view> names;
  type_expression_names(expression, names);
  for (const auto name : names) resolve_read(name, stack);
}

void read_member_annotation(const json::Value& node, std::string_view key, ScopeStack& stack) {
  if (const auto* annotation = json::member(node, key)) read_type_expression(*annotation, stack);
}

/// The string annotations of a function's parameters and its return annotation, read where the
/// definition stands.
void read_signature_annotations(const json::Value& function, ScopeStack& stack) {
  if (const auto* arguments = json::member(function, "args")) {
    for (const std::string_view key : {"posonlyargs", "args", "kwonlyargs"}) {
      if (const auto* list = json::array_member(*arguments, key)) {
        for (const auto& arg : *list) read_member_annotation(arg, "annotation", stack);
      }
    }
    for (const std::string_view key : {"vararg", "kwarg"}) {
      if (const auto* arg = json::member(*arguments, key))
        read_member_annotation(*arg, "annotation", stack);
    }
  }
  read_member_annotation(function, "returns", stack);
}

/// Adds the strings of a list or tuple display (or a sum of them) to the module's reads.
void add_exported_names(const json::Value* value, Scope& module) {
  if (value == nullptr) return;
  const auto type = ast::node_type(*value);
  if (type == "List" || type == "Tuple") {
    if (const auto* items = json::array_member(*value, "elts")) {
      for (const auto& item : *items) {
        if (const auto text = string_text(item)) module.used.insert(*text);
      }
    }
  } else if (type == "BinOp") {
    const auto* op = json::member(*value, "op");
    if (op == nullptr || ast::node_type(*op) != "Add") return;
    add_exported_names(json::member(*value, "left"), module);
    add_exported_names(json::member(*value, "right"), module);
  }
}

/// The names a module exports through `__all__` are used, wherever they are bound:
/// `__all__ = [...]`, `__all__ += (...)`, `__all__.extend([...])`, `__all__.append("x")`.
void record_exports(const json::Value& node, std::string_view type, Scope& module) {
  if (type == "Assign") {
    const auto* targets = json::array_member(node, "targets");
    if (targets == nullptr) return;
    const auto exports = [](const json::Value& target) { return is_name(target, "__all__"); };
    if (std::ranges::any_of(*targets, exports))
      add_exported_names(json::member(node, "value"), module);
  } else if (type == "AugAssign" || type == "AnnAssign") {
    const auto* target = json::member(node, "target");
    if (target != nullptr && is_name(*target, "__all__"))
      add_exported_names(json::member(node, "value"), module);
  } else if (type == "Call") {
    const auto* func = json::member(node, "func");
    const auto* args = json::array_member(node, "args");
    if (func == nullptr || args == nullptr || args->empty()) return;
    if (ast::node_type(*func) != "Attribute") return;
    const auto* owner = json::member(*func, "value");
    if (owner == nullptr || !is_name(*owner, "__all__")) return;
    const auto method = json::text_member(*func, "attr");
    if (method == "extend") add_exported_names(&args->front(), module);
    if (method == "append") {
      if (const auto text = string_text(args->front())) module.used.insert(*text);
    }
  }
}

void record_node(const json::Value& node, std::string_view type, ScopeStack& stack) {
  if (type == "Import" || type == "ImportFrom") {
    record_imports(node, stack);
  } else if (type == "Assign") {
    if (const auto* targets = json::array_member(node, "targets")) {
      for (const auto& target : *targets) record_target(target, stack);
    }
  } else if (type == "AnnAssign") {
    read_member_annotation(node, "annotation", stack);
    record_member_target(node, "target", stack);
  } else if (type == "For" || type == "AsyncFor") {
    record_member_target(node, "target", stack);
  } else if (type == "With" || type == "AsyncWith") {
    record_with_items(node, stack);
  } else if (type == "ExceptHandler") {
    record_except_name(node, stack);
  } else if (type == "Name") {
    record_read(node, stack);
  } else if (type == "Global") {
    declare(node, stack.back().globals);
  } else if (type == "Nonlocal") {
    declare(node, stack.back().nonlocals);
  }
  if (const auto* expression = embedded_type_expression(node, type))
    read_type_expression(*expression, stack);
  if (stack.size() == 1) record_exports(node, type, stack.front());
}

} // namespace

void record_target(const json::Value& target, ScopeStack& stack) {
  const json::Value* node = &target;
  for (;;) {
    const auto type = ast::node_type(*node);
    if (type == "Name") break;
    if (type == "Tuple" || type == "List") {
      if (const auto* elements = json::array_member(*node, "elts")) {
        for (const auto& element : *elements) record_target(element, stack);
      }
      return;
    }
    if (type != "Starred") return;
    node = json::member(*node, "value");
    if (node == nullptr) return;
  }
  const auto id = json::text_member(*node, "id").value_or(std::string_view());
  if (id.empty() || id.starts_with("_") || id == "self" || id == "cls") return;
  if (Scope* scope = binding_scope(id, stack))
    scope->assigned.insert_or_assign(id, node_line(*node));
}

void report_scope(const Scope& scope, DeadCodeIssues& issues) {
  const auto is_used = [&](std::string_view name) {
    return scope.used.contains(name) || scope.late_reads.contains(name);
  };
  // A class body's names are the class's attributes, read through the class or its instances;
  // a module's public names (constants, type aliases, re-exports) are its interface, read by
  // the modules that import it.
  const auto is_interface = [&](std::string_view name) {
    return scope.kind == ScopeKind::class_body ||
           (scope.kind == ScopeKind::module && !name.starts_with("_"));
  };
  for (const auto& [name, line] : unused_entries(scope.assigned, is_used)) {
    if (!is_interface(name)) issues.push_back(unused_variable_issue(name, line));
  }
  const auto is_import_used = [&](std::string_view name) { return is_used(import_head(name)); };
  for (const auto& [name, line] : unused_entries(scope.imports, is_import_used))
    issues.push_back(unused_import_issue(name, line));
}

namespace {

void walk_node(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues);

/// Walks every child of a definition except its body: decorators, defaults, annotations, class
/// bases and keywords, which Python evaluates where the definition stands.
void walk_header(const json::Value& definition, ScopeStack& stack, DeadCodeIssues& issues) {
  for (const auto& [key, value] : *definition.get_ptr<const json::Object*>()) {
    if (key == "body" || ast::is_skipped_member(definition, key)) continue;
    if (value.is_object()) {
      walk_node(value, stack, issues);
    } else if (value.is_array()) {
      for (const auto& item : value) {
        if (item.is_object()) walk_node(item, stack, issues);
      }
    }
  }
}

/// Walks the statements of a "body" array, or the expression of a lambda's body.
void walk_body(const json::Value& definition, ScopeStack& stack, DeadCodeIssues& issues) {
  const auto* body = json::member(definition, "body");
  if (body == nullptr) return;
  if (body->is_object()) {
    walk_node(*body, stack, issues);
  } else if (body->is_array()) {
    for (const auto& item : *body) {
      if (item.is_object()) walk_node(item, stack, issues);
    }
  }
}

void close_scope(ScopeStack& stack, DeadCodeIssues& issues);

void walk_function_body(const json::Value& function, ScopeStack& stack, DeadCodeIssues& issues) {
  stack.emplace_back().kind = ScopeKind::function;
  walk_body(function, stack, issues);
  close_scope(stack, issues);
}

/// Walks the bodies deferred to the innermost scope, in the order of their definitions, and
/// reports the classes kept for after their methods. Nothing defers to this scope meanwhile:
/// the bodies walked here defer to their own scopes.
void complete_scope(ScopeStack& stack, DeadCodeIssues& issues) {
  const size_t depth = stack.size() - 1;
  for (size_t i = 0; i < stack[depth].deferred.size(); ++i) {
    const DeferredWork work = std::move(stack[depth].deferred[i]);
    if (work.closed_class) {
      report_scope(*work.closed_class, issues);
    } else {
      walk_function_body(*work.function, stack, issues);
    }
  }
  stack[depth].deferred.clear();
}

void close_scope(ScopeStack& stack, DeadCodeIssues& issues) {
  complete_scope(stack, issues);
  report_scope(stack.back(), issues);
  stack.pop_back();
}

/// A function's body runs when it is called, after the scope around it is complete.
void walk_function(const json::Value& function, ScopeStack& stack, DeadCodeIssues& issues) {
  read_signature_annotations(function, stack);
  walk_header(function, stack, issues);
  owner_of_deferred(stack).deferred.push_back({&function, nullptr});
}

/// A class body runs at once; its methods' bodies wait for the scope around the class.
void walk_class(const json::Value& class_def, ScopeStack& stack, DeadCodeIssues& issues) {
  walk_header(class_def, stack, issues);
  stack.emplace_back().kind = ScopeKind::class_body;
  walk_body(class_def, stack, issues);
  auto closed = std::make_unique<Scope>(std::move(stack.back()));
  stack.pop_back();
  owner_of_deferred(stack).deferred.push_back({nullptr, std::move(closed)});
}

void walk_node(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues) {
  const auto type = ast::node_type(node);
  if (is_function_type(type)) return walk_function(node, stack, issues);
  if (type == "ClassDef") return walk_class(node, stack, issues);
  const bool comprehension = is_comprehension_type(type);
  if (comprehension) stack.emplace_back().kind = ScopeKind::comprehension;
  record_node(node, type, stack);
  ast::for_each_child(node, [&](const json::Value& child) { walk_node(child, stack, issues); });
  if (comprehension) close_scope(stack, issues);
}

} // namespace

void walk_scopes(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues) {
  walk_node(node, stack, issues);
  complete_scope(stack, issues);
}

} // namespace ostrel::audits

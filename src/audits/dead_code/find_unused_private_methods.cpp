/*
 * Reports the private methods of each class that no code appears to use. Two sets of used names
 * are built. The file-wide set comes from collect_self_references over the whole module and counts
 * self/cls attribute reads and calls, plus getattr, hasattr, eval, exec and locals()/globals()
 * lookups. The per-class set comes from collect_class_uses over the class body; it also counts
 * bare-name calls and records string aliases, which are used only for lookups reached after them
 * in the walk. A method is reported when its name is in neither set, and report_classes descends
 * through "body" arrays so that nested classes are judged too.
 */
#include "audits/dead_code/find_unused_private_methods.h"

#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

namespace ostrel::audits {
namespace {

bool is_name(const json::Value& node, std::string_view id) {
  return ast::node_type(node) == "Name" && json::text_member(node, "id") == id;
}

bool is_self_or_cls(const json::Value& node) {
  return is_name(node, "self") || is_name(node, "cls");
}

bool is_ascii_word_char(char c) {
  // Only ASCII letters, digits and underscore count, so a name with other characters ends at the
  // first of them.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Private methods defined directly in the class body, with the line of their last definition.
/// Dunder and name-mangled methods are never reported.
NameLines private_methods(const json::Value& class_node) {
  NameLines methods;
  const auto* body = json::array_member(class_node, "body");
  if (body == nullptr) return methods;
  for (const auto& statement : *body) {
    if (!ast::is_function_node(statement)) continue;
    const auto name = json::text_member(statement, "name").value_or(std::string_view());
    // Example: "_helper" is kept, while "__init__" and "__secret" are skipped. A redefined method
    // keeps the line of its last definition.
    if (name.starts_with("_") && !name.starts_with("__"))
      methods.insert_or_assign(name, node_line(statement));
  }
  return methods;
}

void record_called_name(const json::Value& call, ClassUses& uses, bool bare_names = true) {
  const auto* func = json::member(call, "func");
  if (func == nullptr) return;
  const auto type = ast::node_type(*func);
  // The file-wide pass sets bare_names to false, so a plain `_helper()` call counts only inside
  // its own class.
  if (type == "Name" && bare_names) {
    const auto id = json::text_member(*func, "id");
    if (id && !id->empty()) uses.used.insert(*id);
  } else if (type == "Attribute") {
    const auto* value = json::member(*func, "value");
    const auto attr = json::text_member(*func, "attr");
    if (value != nullptr && is_self_or_cls(*value) && attr && !attr->empty())
      uses.used.insert(*attr);
  }
}

/// `self._m` or `cls._m` read anywhere, called or not: a bound method handed on as a callback
/// (`callback = self._refresh`, `return self._refresh`) is a use.
void record_self_reference(const json::Value& attribute, ClassUses& uses) {
  const auto* value = json::member(attribute, "value");
  const auto* ctx = json::member(attribute, "ctx");
  const auto attr = json::text_member(attribute, "attr");
  if (value == nullptr || !is_self_or_cls(*value) || !attr || attr->empty()) return;
  // Store and Del contexts are rejected; only reads count.
  if (ctx == nullptr || ast::node_type(*ctx) != "Load") return; // assigning self._m is no use
  uses.used.insert(*attr);
}

void record_alias(const json::Value& target, const json::Value* value, ClassUses& uses) {
  if (ast::node_type(target) != "Name" || value == nullptr) return;
  const auto text = string_constant_text(*value);
  const auto id = json::text_member(target, "id");
  // Example: `name = "_m"` lets a later getattr(self, name) resolve to "_m"; a later assignment to
  // the same name replaces the text.
  if (text && id) uses.aliases.insert_or_assign(*id, *text);
}

/// getattr(self, "_m") / hasattr(cls, name)
void record_attribute_lookup(const json::Value& call, ClassUses& uses) {
  const auto* args = json::array_member(call, "args");
  // The first argument must be self or cls; the second may be a literal, an Index wrapper or an
  // aliased name.
  if (args == nullptr || args->size() < 2 || !is_self_or_cls((*args)[0])) return;
  if (const auto text = resolve_name_text((*args)[1], uses)) uses.used.insert(*text);
}

/// eval("self._m()") / exec("x = cls._m; y = 1")
void record_evaluated_text(const json::Value& call, ClassUses& uses) {
  const auto* args = json::array_member(call, "args");
  if (args == nullptr || args->empty()) return;
  const auto text = string_constant_text(args->front());
  if (!text) return;
  size_t start = 0;
  // Example: "x = cls._m; y = 1" is split into "x = cls._m" and " y = 1". Once start passes the
  // end of the text, the loop stops.
  while (start <= text->size()) {
    size_t end = text->find_first_of("\n;", start);
    if (end == std::string_view::npos) end = text->size();
    const auto piece = text->substr(start, end - start);
    for (const auto name : scan_attribute_names(piece, "self.")) uses.used.insert(name);
    for (const auto name : scan_attribute_names(piece, "cls.")) uses.used.insert(name);
    start = end + 1;
  }
}

/// locals()["_m"](...) / globals()[name](...)
void record_namespace_lookup(const json::Value& subscript, ClassUses& uses) {
  const auto* value = json::member(subscript, "value");
  const auto* slice = json::member(subscript, "slice");
  if (value == nullptr || slice == nullptr || ast::node_type(*value) != "Call") return;
  const auto* func = json::member(*value, "func");
  // Only a subscript of a locals() or globals() call is a lookup; any other subscripted call is
  // ignored.
  if (func == nullptr || !(is_name(*func, "locals") || is_name(*func, "globals"))) return;
  if (const auto text = resolve_name_text(*slice, uses)) uses.used.insert(*text);
}

} // namespace

std::optional<std::string_view> string_constant_text(const json::Value& node) {
  const auto type = ast::node_type(node);
  if (type == "Constant") return json::text_member(node, "value");
  if (type == "Str") return json::text_member(node, "s");
  return std::nullopt;
}

std::optional<std::string_view> resolve_name_text(const json::Value& node, const ClassUses& uses) {
  const json::Value* current = &node;
  for (;;) {
    // A literal that is an identifier resolves at once; other literals fall through to the type
    // checks and give nullopt.
    if (const auto text = string_constant_text(*current); text && is_identifier(*text)) return text;
    const auto type = ast::node_type(*current);
    // An Index wrapper is unwrapped to its value, and the loop tries again.
    if (type == "Index") {
      current = json::member(*current, "value");
      if (current == nullptr) return std::nullopt;
      continue;
    }
    if (type != "Name") return std::nullopt;
    const auto id = json::text_member(*current, "id").value_or(std::string_view());
    const auto alias = uses.aliases.find(id);
    // A name resolves only through an alias recorded earlier; any other name gives nothing.
    if (alias == uses.aliases.end()) return std::nullopt;
    return alias->second;
  }
}

bool is_identifier(std::string_view text) {
  // Surrounding whitespace is ignored by the check.
  const auto trimmed = ast::trim(text);
  if (trimmed.empty()) return false;
  const char first = trimmed.front();
  if (!(first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
    return false;
  for (const char c : trimmed) {
    if (!is_ascii_word_char(c)) return false;
  }
  return true;
}

std::vector<std::string_view> scan_attribute_names(std::string_view text, std::string_view prefix) {
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t found = text.find(prefix, pos);
    if (found == std::string_view::npos) break;
    const size_t start = found + prefix.size();
    size_t end = start;
    while (end < text.size() && is_ascii_word_char(text[end])) ++end;
    const auto run = text.substr(start, end - start);
    if (is_identifier(run)) names.push_back(run);
    // An empty run moves the search one byte past the match, so the same occurrence is not found
    // again; otherwise the search resumes after the run.
    pos = run.empty() ? found + 1 : end;
  }
  return names;
}

// Example: for getattr(self, "_m")(), the outer func is a Call, so the loop moves to the inner
// call and reads its getattr arguments.
void dynamic_references(const json::Value& call, ClassUses& uses) {
  const json::Value* current = &call;
  for (;;) {
    const auto* func = json::member(*current, "func");
    if (func == nullptr) return;
    const auto type = ast::node_type(*func);
    if (type == "Call") { // a call of what a call returned: look at the inner call
      current = func;
      continue;
    }
    // Example: locals()["_m"]() has a Subscript as its func.
    if (type == "Subscript") return record_namespace_lookup(*func, uses);
    if (type != "Name") return;
    const auto id = json::text_member(*func, "id").value_or(std::string_view());
    if (id == "getattr" || id == "hasattr") return record_attribute_lookup(*current, uses);
    if (id == "eval" || id == "exec") return record_evaluated_text(*current, uses);
    return;
  }
}

// Walks every node below, including nested functions and classes, so the uses of an enclosing
// class include those in its nested classes.
void collect_class_uses(const json::Value& node, ClassUses& uses) {
  const auto type = ast::node_type(node);
  if (type == "Call") {
    record_called_name(node, uses);
    dynamic_references(node, uses);
  } else if (type == "Attribute") {
    record_self_reference(node, uses);
  } else if (type == "Assign") {
    if (const auto* targets = json::array_member(node, "targets")) {
      const auto* value = json::member(node, "value");
      for (const auto& target : *targets) record_alias(target, value, uses);
    }
  } else if (type == "AnnAssign") {
    if (const auto* target = json::member(node, "target"))
      record_alias(*target, json::member(node, "value"), uses);
  }
  // Children are visited after the node's own record, so an alias assigned earlier in the walk is
  // known to lookups that come later.
  ast::for_each_child(node, [&](const json::Value& child) { collect_class_uses(child, uses); });
}

namespace {

/// The names read through `self`/`cls` anywhere below `node` (`self._m`, getattr(self, "_m"),
/// eval("self._m()")): a base class calls a helper its subclass defines, a subclass calls its
/// base's helper, and a class may live apart from the code that calls into it.
void collect_self_references(const json::Value& node, ClassUses& uses) {
  const auto type = ast::node_type(node);
  if (type == "Attribute") {
    record_self_reference(node, uses);
  } else if (type == "Call") {
    record_called_name(node, uses, /*bare_names=*/false);
    dynamic_references(node, uses);
  }
  ast::for_each_child(node,
                      [&](const json::Value& child) { collect_self_references(child, uses); });
}

void report_classes(const json::Value& node, const ClassUses& file_uses,
                    DeadCodeIssues& issues) {
  const auto* body = json::array_member(node, "body");
  if (ast::is_class_node(node)) {
    const NameLines methods = private_methods(node);
    ClassUses uses;
    if (body != nullptr) {
      for (const auto& statement : *body) collect_class_uses(statement, uses);
    }
    const auto is_used = [&](std::string_view name) {
      // A name used anywhere through self or cls in the file also counts, which covers helpers
      // that a base class or subclass calls.
      return uses.used.contains(name) || file_uses.used.contains(name);
    };
    for (const auto& [name, line] : unused_entries(methods, is_used))
      issues.push_back(unused_method_issue(name, line));
  }
  if (body != nullptr) {
    for (const auto& statement : *body) report_classes(statement, file_uses, issues);
  }
}

} // namespace

void find_unused_private_methods(const json::Value& node, DeadCodeIssues& issues) {
  ClassUses file_uses; // no aliases: a variable's text is resolved within its class only
  // The whole module is scanned once, before any class is judged.
  collect_self_references(node, file_uses);
  report_classes(node, file_uses, issues);
}

} // namespace ostrel::audits

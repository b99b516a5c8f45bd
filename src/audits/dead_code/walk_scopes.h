#pragma once
// Rule 2: variables and imports bound in a scope and never read. Scopes open at functions,
// classes, lambdas and comprehensions; a read resolves, at the moment it is seen, to the
// innermost open scope that already binds the name. Names read only inside string annotations
// count as reads, and so do the names a module lists in its `__all__`. Names bound in a class
// body are the class's attributes and are never reported as unused variables.

#include "audits/dead_code/issue.h"

#include <unordered_set>
#include <vector>

namespace ostrel::audits {

struct Scope {
  NameLines assigned;
  /// Keyed by the imported text: `import a.b` is "a.b", which binds (and is used through) "a".
  NameLines imports;
  std::unordered_set<std::string_view> used;
  /// The first part of each dotted import ("a" for `import a.b`), so a read of it finds them.
  std::unordered_set<std::string_view> import_heads;
  bool is_class = false;
};

using ScopeStack = std::vector<Scope>;

/// Records the bindings and reads of `node` and everything below it; each scope that opens
/// below it is reported when it closes. The stack must hold at least the module scope.
void walk_scopes(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues);

/// Binds the names of an assignment target (names, tuples and lists of them, starred names) in
/// the innermost scope. Names starting with "_", "self" and "cls" are not recorded, nor are
/// attribute and subscript targets.
void record_target(const json::Value& target, ScopeStack& stack);

/// Appends the scope's unused variables (none for a class body), then its unused imports, each
/// sorted by line, then name.
void report_scope(const Scope& scope, DeadCodeIssues& issues);

} // namespace ostrel::audits

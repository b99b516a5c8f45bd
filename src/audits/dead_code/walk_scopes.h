#pragma once
// The dead-code audit's unused names: variables and imports bound in a scope and never read. Names resolve the way Python
// binds them: a scope's own reads see its bindings made so far; function and lambda bodies run
// later, so they are walked once the scope around them is complete and resolve against it as a
// whole; decorators, defaults, annotations and class bases are read where the definition
// stands; class scopes are invisible to the functions inside them; `global` and `nonlocal`
// bindings bind the module's or the enclosing function's name. Names read only inside string
// annotations count as reads, and so do the names a module lists in its `__all__`. Names bound
// in a class body are the class's attributes, and the public names of a module (not starting
// with "_") its interface: neither is reported as an unused variable.

#include "audits/dead_code/issue.h"

#include <memory>
#include <unordered_set>
#include <vector>

namespace ostrel::audits {

enum class ScopeKind { module, function, class_body, comprehension };

struct Scope;

/// Work a scope keeps for the moment its own code is walked: the body of a function or lambda
/// defined in it (or in a class inside it), or a closed class scope that is reported after the
/// bodies of its methods, so inner scopes still report before the scopes around them.
struct DeferredWork {
  const json::Value* function = nullptr;
  std::unique_ptr<Scope> closed_class;
};

struct Scope {
  NameLines assigned;
  /// Keyed by the imported text: `import a.b` is "a.b", which binds (and is used through) "a".
  NameLines imports;
  std::unordered_set<std::string_view> used;
  /// The first part of each dotted import ("a" for `import a.b`), so a read of it finds them.
  std::unordered_set<std::string_view> import_heads;
  /// Names declared `global` / `nonlocal` here: binding them binds the outer name.
  std::unordered_set<std::string_view> globals;
  std::unordered_set<std::string_view> nonlocals;
  /// Module only: names that function bodies read while no scope bound them. A function walked
  /// later may still bind them through `global`; functions run after the module is complete.
  std::unordered_set<std::string_view> late_reads;
  std::vector<DeferredWork> deferred;
  ScopeKind kind = ScopeKind::module;
};

using ScopeStack = std::vector<Scope>;

/// Records the bindings and reads of `node` and everything below it; each scope that opens
/// below it is reported when it closes. Then walks the bodies deferred to the innermost scope
/// of the stack, which is thereby complete and ready to report. The stack must hold at least
/// the module scope.
void walk_scopes(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues);

/// Binds the names of an assignment target (names, tuples and lists of them, starred names) in
/// the innermost scope, or where its `global`/`nonlocal` declaration sends them. Names starting
/// with "_", "self" and "cls" are not recorded, nor are attribute and subscript targets.
void record_target(const json::Value& target, ScopeStack& stack);

/// Appends the scope's unused variables (none for a class body, none with a public name for the
/// module), then its unused imports, each sorted by line, then name.
void report_scope(const Scope& scope, DeadCodeIssues& issues);

} // namespace ostrel::audits

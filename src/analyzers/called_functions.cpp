/*
 * Lists each call the target method makes and attaches, where one is found, the definition of the
 * function called. method_calls walks the method in preorder and turns each Call node into a
 * record through call_record, which also gives it a rough kind. candidate_names picks up to ten
 * distinct names to resolve. find_definitions looks for each one first in the target file, then in
 * project files found by a definition search, parsing each candidate file.
 * called_functions_searches derives the same searches ahead of time for the call's plan, so its
 * choice of names must stay in step with called_functions.
 */
#include "analyzers/called_functions.h"

#include "analyzers/definition_search.h"
#include "analyzers/target_tree.h"
#include "analyzers/word_match.h"
#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

#include <algorithm>
#include <array>
#include <map>

namespace ostrel::analyzers {
namespace {

using json::Value;

// Caps the names resolved per method, and with it the definition searches one call can cause.
constexpr size_t kMaxLookups = 10;

// call_kind tests these lists in the order io, db, net, and the first list that matches decides.
constexpr std::array<std::string_view, 5> kIoWords = {"open", "read", "write", "save", "load"};
constexpr std::array<std::string_view, 7> kDbWords = {"insert", "update", "delete",  "commit",
                                                      "rollback", "query", "execute"};
constexpr std::array<std::string_view, 7> kNetWords = {"request", "get",  "post", "put",
                                                       "patch",   "send", "fetch"};

// Names candidate_names skips, builtins and common container and string methods, so they never
// cause a definition search.
constexpr std::array<std::string_view, 42> kNeverLookedUp = {
    "print",   "len",        "str",      "int",     "float",   "bool",    "list",
    "dict",    "set",        "range",    "enumerate", "zip",   "map",     "filter",
    "sorted",  "reversed",   "open",     "isinstance", "hasattr", "getattr", "setattr",
    "type",    "super",      "format",   "get",     "items",   "keys",    "values",
    "append",  "extend",     "update",   "add",     "remove",  "pop",     "strip",
    "split",   "join",       "replace",  "startswith", "endswith", "lower", "upper"};

// The subject is the name, a space and the target, lowercased: `self.db.Execute(q)` gives "execute
// self.db.execute", which the db list matches.
std::string call_kind(const CalledFunctionCall& call) {
  std::string subject = call.name;
  subject.push_back(' ');
  if (call.target) subject.append(*call.target);
  subject = lower_ascii(subject);
  if (contains_any(subject, kIoWords)) return "io";
  if (contains_any(subject, kDbWords)) return "db";
  if (contains_any(subject, kNetWords)) return "net";
  return "unknown";
}

// A bare call `f(x)` gets name and target `f`; `a.b.c(x)` gets name `c` and target `a.b.c`; any
// other callee, as in `f()(x)`, keeps the name "unknown" and has its source as the target.
CalledFunctionCall call_record(const std::vector<std::string_view>& lines, const Value& call) {
  CalledFunctionCall out;
  out.line = json::uint_member(call, "lineno").value_or(0);
  out.name = "unknown";
  const Value* func = json::member(call, "func");
  // A call without a func node gets an empty type, so it falls to the last branch and gets an
  // empty target.
  const auto func_type = func == nullptr ? std::string_view() : ast::node_type(*func);
  if (func_type == "Name") {
    if (auto id = json::text_member(*func, "id")) {
      out.name = std::string(*id);
      out.target = out.name;
    }
  } else if (func_type == "Attribute") {
    if (auto attr = json::text_member(*func, "attr")) {
      out.name = std::string(*attr);
      out.target = node_source_text(lines, *func);
    }
  } else {
    out.target = func == nullptr ? std::string() : node_source_text(lines, *func);
  }
  out.call_text = node_source_text(lines, call);
  // Each positional argument is kept twice: as text in args and as a binding with no name.
  if (const auto* args = json::array_member(call, "args")) {
    for (const auto& arg : *args) {
      std::string text = node_source_text(lines, arg);
      out.arg_bindings.push_back({std::nullopt, text, "positional"});
      out.args.push_back(std::move(text));
    }
  }
  // A keyword without arg is a `**mapping` unpacking; `f(a, k=1, **o)` gives args ["a"], kwargs
  // ["k=1", "**o"], and bindings of kinds positional, keyword and kwargs_unpack.
  if (const auto* keywords = json::array_member(call, "keywords")) {
    for (const auto& keyword : *keywords) {
      const Value* value = json::member(keyword, "value");
      const std::string text = value == nullptr ? std::string() : node_source_text(lines, *value);
      if (auto arg = json::text_member(keyword, "arg")) {
        out.kwargs.push_back(std::string(*arg) + "=" + text);
        out.arg_bindings.push_back({std::string(*arg), text, "keyword"});
      } else {
        out.kwargs.push_back("**" + text);
        out.arg_bindings.push_back({std::nullopt, text, "kwargs_unpack"});
      }
    }
  }
  out.call_kind = call_kind(out);
  return out;
}

/// The first ten names worth looking up, in the order the method first calls them.
std::vector<std::string> candidate_names(const std::vector<CalledFunctionCall>& calls,
                                         std::string_view method_name) {
  // In a method `run` that calls helper, print, helper, run, only "helper" is kept: print is never
  // looked up, the second helper is a duplicate, and run is the method itself.
  std::vector<std::string> names;
  for (const auto& call : calls) {
    if (names.size() == kMaxLookups) break;
    const std::string& name = call.name;
    if (name == "unknown" || name == method_name) continue;
    if (std::find(kNeverLookedUp.begin(), kNeverLookedUp.end(), name) != kNeverLookedUp.end())
      continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
  }
  return names;
}

// The signature is the header cut from the def line, or the placeholder `def name(...)` when
// definition_header finds no colon on that line, as for a header spread over several lines.
std::optional<MethodDefinitionInfo> definition_in(const ParsedFile& file, const std::string& path,
                                                  const std::string& name) {
  const Value* node = ast::find_function_in_blocks(*file.tree, name);
  if (node == nullptr) return std::nullopt;
  MethodDefinitionInfo info;
  info.name = std::string(json::text_member(*node, "name").value_or("unknown"));
  info.file = path;
  info.line = json::uint_member(*node, "lineno").value_or(0);
  std::optional<std::string> header;
  // A line number of zero or beyond the file's lines leaves the placeholder signature in place.
  if (info.line >= 1 && info.line <= file.lines.size())
    header = definition_header(file.lines[info.line - 1]);
  info.signature = header ? std::move(*header) : "def " + name + "(...)";
  if (auto doc = ast::docstring_text(*node)) info.docstring = std::string(*doc);
  return info;
}

// Both called_functions_searches and find_definitions pass this pair around each name, so the
// searches they make match.
constexpr std::string_view kDefPrefix = "def\\s+";
constexpr std::string_view kDefSuffix = "\\s*\\(";

/// The names the target file does not define itself, to be looked for in the project.
std::vector<std::string> names_elsewhere(const Target& target, const ParsedFile& target_file,
                                         const std::vector<std::string>& names) {
  // It has to pick the same names that find_definitions sends to the search, so that the planned
  // searches are the ones made.
  std::vector<std::string> elsewhere;
  for (const auto& name : names) {
    if (!definition_in(target_file, target.file_path, name)) elsewhere.push_back(name);
  }
  return elsewhere;
}

/// The calls the method makes, in walk order.
std::vector<CalledFunctionCall> method_calls(const ParsedFile& file, const Value& method) {
  std::vector<CalledFunctionCall> calls;
  // Preorder puts an outer call before the calls in its arguments: `f(g(x))` gives f, then g.
  ast::walk_preorder(method, [&](const Value& node) {
    if (ast::node_type(node) == "Call") calls.push_back(call_record(file.lines, node));
  });
  return calls;
}

/// The definitions of the names: in the target file first, else in the first searched file
/// (in search order) that holds one.
std::map<std::string, MethodDefinitionInfo, std::less<>>
find_definitions(CallContext& ctx, const Target& target, const ParsedFile& target_file,
                 const std::vector<std::string>& names) {
  std::map<std::string, MethodDefinitionInfo, std::less<>> found;
  std::vector<std::string> elsewhere;
  for (const auto& name : names) {
    if (auto info = definition_in(target_file, target.file_path, name))
      found.emplace(name, std::move(*info));
    else
      elsewhere.push_back(name);
  }
  // files[i] holds the paths found for elsewhere[i].
  const auto files = files_with_definition_lines(ctx, target, elsewhere, kDefPrefix, kDefSuffix);
  for (size_t i = 0; i < elsewhere.size(); ++i) {
    for (const auto& path : files[i]) {
      // A file that fails to parse is skipped, and the next path is tried.
      const auto file = parse_searched_file(ctx, path, target);
      if (!file) continue;
      if (auto info = definition_in(*file, path, elsewhere[i])) {
        found.emplace(elsewhere[i], std::move(*info));
        break;
      }
    }
  }
  return found;
}

} // namespace

std::optional<std::string> definition_header(std::string_view line) {
  // Scans byte by byte, tracking bracket depth and open quotes: `def f(a: int = {1: 2}) -> str:  #
  // x` skips the colons at depth 1 and 2 and returns `def f(a: int = {1: 2}) -> str`.
  int depth = 0;
  char quote = 0;
  bool triple = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      // A backslash inside a string skips the character after it, so an escaped quote does not
      // close the string.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        if (!triple) quote = 0;
        else if (line.substr(i, 3) == std::string(3, quote)) {
          quote = 0;
          i += 2;
        }
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      triple = line.substr(i, 3) == std::string(3, c);
      if (triple) i += 2;
    } else if (c == '#') {
      return std::nullopt;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ':' && depth == 0) {
      return std::string(ast::trim(line.substr(0, i)));
    }
  }
  // No colon at depth zero outside strings, so the header is not complete on this line.
  return std::nullopt;
}

// Plans no searches when the file does not parse or the method is missing; called_functions then
// fails without searching.
std::vector<PlannedSearch> called_functions_searches(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path, /*prefix_parse_error=*/false);
  if (!file) return {};
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return {};
  const auto names = candidate_names(method_calls(*file, *method), target.method_name);
  std::vector<PlannedSearch> searches;
  for (auto& pattern :
       definition_patterns(names_elsewhere(target, *file, names), kDefPrefix, kDefSuffix))
    searches.push_back({target.project_root, "*.py", std::move(pattern)});
  return searches;
}

Result<Value> called_functions(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path, /*prefix_parse_error=*/false);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return fail_runtime("Method not found");

  std::vector<CalledFunctionCall> calls = method_calls(*file, *method);
  const auto definitions =
      find_definitions(ctx, target, *file, candidate_names(calls, target.method_name));
  // Definitions are matched by name alone, so every call of that name gets one, through any
  // receiver.
  for (auto& call : calls) {
    const auto it = definitions.find(call.name);
    if (it != definitions.end()) call.definition = it->second;
  }
  return json::to_value(calls);
}

} // namespace ostrel::analyzers

/*
 * Walks the target method in pre-order and reports two lists. Each Try node gives a TryBlock with
 * its caught types, a finally flag and up to five handler actions. Each raise that names an
 * exception gives a RaisedException with a condition. Scan holds a reference to the file's lines
 * and turns nodes back into source text. For every raise it walks the method again from the top to
 * find that condition.
 */
#include "analyzers/exception_handling.h"

#include "analyzers/target_tree.h"
#include "analyzers/word_match.h"
#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

#include <algorithm>
#include <array>

namespace ostrel::analyzers {
namespace {

using json::Value;

// Applied after all handlers of one try are scanned, so the first five actions in handler order
// are kept.
constexpr size_t kMaxActions = 5;
// Counted in UTF-8 characters, not bytes.
constexpr size_t kActionChars = 50;
// A call becomes a handler action only when contains_any finds one of these in its lower_ascii
// text.
constexpr std::array<std::string_view, 4> kReportingWords = {"log", "error", "warn", "info"};

uint64_t line_of(const Value& node) { return json::uint_member(node, "lineno").value_or(0); }

// Both ends are inclusive; with no "end_lineno" a node spans just its start line.
bool spans_line(const Value& node, uint64_t line) {
  const uint64_t start = line_of(node);
  const uint64_t end = json::uint_member(node, "end_lineno").value_or(start);
  return start <= line && line <= end;
}

/// The first `count` characters (not bytes) of a UTF-8 text, and whether text was cut off.
std::string first_characters(std::string_view text, size_t count, bool& cut) {
  // Continuation bytes (10xxxxxx) are skipped without being counted. Trace with "héllo" and count
  // 2: 'h' moves i to 1, 'é' moves i past its two bytes to 3, and the result is "hé" with cut set
  // to true.
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  // Text of exactly `count` characters is not cut, so no "..." is appended.
  cut = i < text.size();
  return std::string(text.substr(0, i));
}

class Scan {
public:
  explicit Scan(const std::vector<std::string_view>& lines) : lines_(lines) {}

  TryBlock try_block(const Value& node) const;
  std::optional<RaisedException> raised(const Value& method, const Value& node) const;

private:
  std::string text(const Value& node) const { return node_source_text(lines_, node); }
  std::optional<std::string> condition_of(const Value& method, uint64_t line) const;

  const std::vector<std::string_view>& lines_;
};

TryBlock Scan::try_block(const Value& node) const {
  TryBlock block;
  block.line = line_of(node);
  const auto* finalbody = json::array_member(node, "finalbody");
  block.has_finally = finalbody != nullptr && !finalbody->empty();
  const auto* handlers = json::array_member(node, "handlers");
  if (handlers == nullptr) return block;
  for (const auto& handler : *handlers) {
    const Value* type = json::member(handler, "type");
    // A handler with no type, or a null type, is recorded as "bare except".
    block.exceptions_caught.push_back(type == nullptr || type->is_null() ? "bare except"
                                                                          : text(*type));
    // The walk covers the whole handler, so any raise under it sets reraises, including `raise
    // NewError()`. The flag means the handler raises at all, not only that it re-raises.
    ast::walk_preorder(handler, [&](const Value& inner) {
      const auto inner_type = ast::node_type(inner);
      if (inner_type == "Raise") {
        block.reraises = true;
        const Value* exc = json::member(inner, "exc");
        block.handled_actions.push_back(exc == nullptr || exc->is_null() ? "reraise"
                                                                         : "raise " + text(*exc));
      } else if (inner_type == "Call") {
        // A reporting call nested inside another reporting call is matched on its own as well, so
        // it adds a second action.
        const std::string call = text(inner);
        if (!contains_any(lower_ascii(call), kReportingWords)) return;
        bool cut = false;
        std::string action = first_characters(call, kActionChars, cut);
        if (cut) action.append("...");
        block.handled_actions.push_back(std::move(action));
      }
    });
  }
  if (block.handled_actions.size() > kMaxActions) block.handled_actions.resize(kMaxActions);
  return block;
}

/// The first if statement or except handler, in pre-order from the method, whose span holds
/// the line.
std::optional<std::string> Scan::condition_of(const Value& method, uint64_t line) const {
  std::optional<std::string> condition;
  ast::walk_preorder(method, [&](const Value& node) {
    // The walk cannot be stopped, so once a condition is found every later node returns at once.
    if (condition) return;
    const auto type = ast::node_type(node);
    if (type == "If" && spans_line(node, line)) {
      const Value* test = json::member(node, "test");
      condition = "if " + (test == nullptr ? std::string() : text(*test));
    } else if (type == "ExceptHandler" && spans_line(node, line)) {
      const Value* caught = json::member(node, "type");
      // A handler with no type gives "on exception".
      condition = caught == nullptr || caught->is_null() ? "on exception" : "on " + text(*caught);
    }
  });
  return condition;
}

std::optional<RaisedException> Scan::raised(const Value& method, const Value& node) const {
  const Value* exc = json::member(node, "exc");
  // A bare `raise` has no "exc", so plain re-raises are not listed.
  if (exc == nullptr || exc->is_null()) return std::nullopt;
  const std::string written = text(*exc);
  RaisedException out;
  out.line = line_of(node);
  // The name is the text before the first '(', trimmed: `raise ValueError("x")` gives "ValueError"
  // and `raise err` gives "err".
  out.exception = std::string(ast::trim(std::string_view(written).substr(0, written.find('('))));
  out.condition = condition_of(method, out.line);
  return out;
}

} // namespace

Result<Value> exception_handling(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target, nullptr, ast::Descent::blocks);
  if (method == nullptr) return fail_runtime("Method " + target.method_name + " not found");

  const Scan scan(file->lines);
  ExceptionHandlingOutput out;
  ast::walk_preorder(*method, [&](const Value& node) {
    const auto type = ast::node_type(node);
    // Only nodes typed "Try" are collected here.
    if (type == "Try") out.try_blocks.push_back(scan.try_block(node));
    else if (type == "Raise") {
      if (auto raised = scan.raised(*method, node))
        out.raised_exceptions.push_back(std::move(*raised));
    }
  });
  return json::to_value(out);
}

} // namespace ostrel::analyzers

/*
 * Walks the target method's parsed tree and turns it into flat ControlFlowEntry records. BlockPass
 * recurses through the statements and records each if, while, for, try and with block with an id,
 * a depth and a parent id. A second pre-order walk then adds one "call" entry per Call node. Block
 * ids come from one counter on the pass, so they follow the order in which blocks are added,
 * starting at 1. All blocks are appended before any call, and the stable sort by line keeps that
 * order among entries on the same line.
 */
#include "analyzers/control_flow.h"

#include "analyzers/target_tree.h"
#include "analyzers/word_match.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;

uint64_t line_of(const Value& node) { return json::uint_member(node, "lineno").value_or(0); }

// With no "end_lineno" the block ends on its start line, so a node with neither number spans 0 to
// 0.
uint64_t end_line_of(const Value& node) {
  return json::uint_member(node, "end_lineno").value_or(line_of(node));
}

// Keeps only a reference to the file's lines, so that vector must outlive the pass; take_entries
// moves the list out and is meant to be called once, after visit.
class BlockPass {
public:
  explicit BlockPass(const std::vector<std::string_view>& lines) : lines_(lines) {}

  void visit(const Value& node, uint64_t depth, std::optional<uint64_t> parent);
  std::vector<ControlFlowEntry> take_entries() { return std::move(entries_); }

private:
  // The counter is pre-incremented from 0, so the first block gets id 1; the entry's line and
  // start_line are the same value.
  uint64_t add_block(std::string type, std::string condition, uint64_t line, uint64_t end_line,
                     uint64_t depth, std::optional<uint64_t> parent) {
    const uint64_t id = ++counter_;
    entries_.push_back(
        {line, std::move(type), std::move(condition), line, end_line, depth, id, parent});
    return id;
  }

  /// An else or finally block: the span of its statements.
  void add_statement_block(std::string type, const Value::array_t& statements, uint64_t depth,
                           uint64_t parent) {
    // Reads front() and back(), so the list must not be empty, and both callers check this first.
    // The span runs from the first statement's line to the last statement's end line, not from the
    // else or finally keyword.
    add_block(std::move(type), "", line_of(statements.front()), end_line_of(statements.back()),
              depth, parent);
  }

  // A missing list is skipped, so a node without "body" or "orelse" adds nothing.
  void visit_all(const Value::array_t* statements, uint64_t depth, std::optional<uint64_t> parent) {
    if (statements == nullptr) return;
    for (const auto& statement : *statements) visit(statement, depth, parent);
  }

  // A null node gives an empty text, for example the type of a bare except.
  std::string text(const Value* node) const {
    return node == nullptr ? std::string() : node_source_text(lines_, *node);
  }

  void visit_branching(const Value& node, std::string type, std::string condition, uint64_t depth,
                       std::optional<uint64_t> parent);
  void visit_try(const Value& node, uint64_t depth, std::optional<uint64_t> parent);
  void visit_with(const Value& node, uint64_t depth, std::optional<uint64_t> parent);

  const std::vector<std::string_view>& lines_;
  uint64_t counter_ = 0;
  std::vector<ControlFlowEntry> entries_;
};

/// if, while, for and async for: the block, its body one level deeper, then an else block
/// whose statements hang under the branching statement itself (so an elif nests).
void BlockPass::visit_branching(const Value& node, std::string type, std::string condition,
                                uint64_t depth, std::optional<uint64_t> parent) {
  // The block spans the whole statement, including its else part.
  const uint64_t id = add_block(std::move(type), std::move(condition), line_of(node),
                                end_line_of(node), depth, parent);
  visit_all(json::array_member(node, "body"), depth + 1, id);
  const auto* orelse = json::array_member(node, "orelse");
  if (orelse == nullptr || orelse->empty()) return;
  // The else statements are visited with the branching block's id as parent, not the else block's.
  // Trace for `if a:` with one plain statement, then `elif b:`: if gets id 1 at depth 0, else gets
  // id 2 at depth 1 under 1, and the inner if gets id 3, also at depth 1 under 1.
  add_statement_block("else", *orelse, depth + 1, id);
  visit_all(orelse, depth + 1, id);
}

void BlockPass::visit_try(const Value& node, uint64_t depth, std::optional<uint64_t> parent) {
  // The except, else and finally blocks are all added before any nested statement is visited, so
  // their ids come before those of blocks inside the try body.
  const uint64_t id = add_block("try", "", line_of(node), end_line_of(node), depth, parent);
  const auto* handlers = json::array_member(node, "handlers");
  if (handlers != nullptr) {
    for (const auto& handler : *handlers) {
      add_block("except", text(json::member(handler, "type")), line_of(handler),
                end_line_of(handler), depth + 1, id);
    }
  }
  const auto* orelse = json::array_member(node, "orelse");
  if (orelse != nullptr && !orelse->empty()) add_statement_block("else", *orelse, depth + 1, id);
  const auto* finalbody = json::array_member(node, "finalbody");
  if (finalbody != nullptr && !finalbody->empty())
    add_statement_block("finally", *finalbody, depth + 1, id);
  visit_all(json::array_member(node, "body"), depth + 1, id);
  // Handler nodes fall through to the generic branch of visit, so blocks inside an except hang
  // under the try block at depth + 1, not under their except block.
  visit_all(handlers, depth + 1, id);
  visit_all(orelse, depth + 1, id);
  visit_all(finalbody, depth + 1, id);
}

void BlockPass::visit_with(const Value& node, uint64_t depth, std::optional<uint64_t> parent) {
  std::string condition;
  // Only the first item's context expression becomes the condition; any further items of `with a,
  // b:` are left out.
  if (const auto* items = json::array_member(node, "items"); items != nullptr && !items->empty())
    condition = text(json::member(items->front(), "context_expr"));
  // The block type is the AST node type ("With" or "AsyncWith") passed through lower_ascii.
  const uint64_t id = add_block(lower_ascii(ast::node_type(node)), std::move(condition),
                                line_of(node), end_line_of(node), depth, parent);
  visit_all(json::array_member(node, "body"), depth + 1, id);
}

void BlockPass::visit(const Value& node, uint64_t depth, std::optional<uint64_t> parent) {
  const auto type = ast::node_type(node);
  if (type == "If" || type == "While") {
    visit_branching(node, type == "If" ? "if" : "while", text(json::member(node, "test")), depth,
                    parent);
  } else if (type == "For" || type == "AsyncFor") {
    // The loop target is left out: `for x in items:` gives the condition "in items".
    visit_branching(node, type == "For" ? "for" : "asyncfor",
                    "in " + text(json::member(node, "iter")), depth, parent);
  } else if (type == "Try" || type == "TryFinally" || type == "TryExcept") {
    visit_try(node, depth, parent);
  } else if (type == "With" || type == "AsyncWith") {
    visit_with(node, depth, parent);
  } else {
    // Any other node adds no block and passes on the same depth and parent. This is how the method
    // node itself puts its top-level statements at depth 0 with no parent, and how blocks inside
    // nested functions are still reached.
    ast::for_each_child(node, [&](const Value& child) { visit(child, depth, parent); });
  }
}

/// The name a call entry shows: the called name, else the callee's text.
std::string called_name(const std::vector<std::string_view>& lines, const Value& call) {
  const Value* func = json::member(call, "func");
  if (func == nullptr) return "unknown";
  const auto type = ast::node_type(*func);
  if (type == "Name") {
    if (auto id = json::text_member(*func, "id")) return std::string(*id);
  } else if (type == "Attribute") {
    if (auto attr = json::text_member(*func, "attr")) return std::string(*attr);
  }
  return node_source_text(lines, *func);
}

} // namespace

Result<Value> control_flow(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path, /*prefix_parse_error=*/false);
  if (!file) return fail(file.error());
  // This is called without the Descent::blocks argument that the decorators and exception_handling
  // analyzers pass.
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return fail_runtime("Method not found");

  BlockPass blocks(file->lines);
  blocks.visit(*method, 0, std::nullopt);
  std::vector<ControlFlowEntry> entries = blocks.take_entries();
  // Every call gets depth 0 and no ids, whatever block holds it; a call written over several lines
  // is placed at its first line.
  ast::walk_preorder(*method, [&](const Value& node) {
    if (ast::node_type(node) != "Call") return;
    const uint64_t line = line_of(node);
    entries.push_back({line, "call", called_name(file->lines, node), line, line, 0, std::nullopt,
                       std::nullopt});
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  return json::to_value(entries);
}

} // namespace ostrel::analyzers

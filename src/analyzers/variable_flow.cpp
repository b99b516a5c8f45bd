/*
 * Traces how the target's parameter values spread through local assignments. variable_flow tracks
 * the ordinary, positional-only and keyword-only parameters (receiver excluded), then Flow visits
 * the body statements in order. An assignment whose value derives from a tracked name adds an edge
 * under that name and makes its target tracked, so chains follow statement order. The edge map
 * doubles as the tracked set, and names that never served as a source are dropped at the end.
 */
#include "analyzers/variable_flow.h"

#include "analyzers/parameter_list.h"
#include "analyzers/target_tree.h"
#include "ast/child_visit.h"
#include "ast/node.h"

#include <map>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;
using EdgeMap = std::map<std::string, std::vector<VariableFlowEdge>, std::less<>>;

class Flow {
public:
  explicit Flow(const std::vector<std::string_view>& lines) : lines_(lines) {}

  // try_emplace keeps existing edges when a name is tracked again.
  void track(std::string_view name) { edges_.try_emplace(std::string(name)); }
  void visit(const Value& node);
  EdgeMap take_edges();

private:
  bool tracked_name(const Value* node, std::string_view& id) const {
    if (node == nullptr || ast::node_type(*node) != "Name") return false;
    const auto text = json::text_member(*node, "id");
    if (!text || !edges_.contains(*text)) return false;
    id = *text;
    return true;
  }

  std::optional<std::string> source_of(const Value& expr) const;
  void assign(const Value& target, const std::optional<std::string>& source,
              const std::string& text, uint64_t line);

  const std::vector<std::string_view>& lines_;
  EdgeMap edges_; // holds exactly the tracked names
};

/// The tracked name an expression's value derives from.
std::optional<std::string> Flow::source_of(const Value& expr) const {
  const auto type = ast::node_type(expr);
  std::string_view id;
  // For a call, a method on a tracked name wins, then the first tracked positional argument;
  // keyword arguments are not looked at. Example: with x tracked, `f(a, x)` gives x.
  if (type == "Call") {
    const Value* func = json::member(expr, "func");
    if (func != nullptr && ast::node_type(*func) == "Attribute" &&
        tracked_name(json::member(*func, "value"), id))
      return std::string(id);
    if (const auto* args = json::array_member(expr, "args")) {
      for (const auto& arg : *args) {
        if (tracked_name(&arg, id)) return std::string(id);
      }
    }
    return std::nullopt;
  }
  // Only a tracked Name directly under the subscript or attribute counts, so `x.a.b` gives nothing
  // while `x.a` gives x.
  if (type == "Subscript" || type == "Attribute") {
    if (tracked_name(json::member(expr, "value"), id)) return std::string(id);
    return std::nullopt;
  }
  if (tracked_name(&expr, id)) return std::string(id);
  return std::nullopt;
}

void Flow::assign(const Value& target, const std::optional<std::string>& source,
                  const std::string& text, uint64_t line) {
  if (ast::node_type(target) != "Name") return;
  const auto id = json::text_member(target, "id");
  if (!id) return;
  if (source) edges_[*source].push_back({line, std::string(*id), text});
  // The target is tracked even without a source, so after `y = 1`, a later `z = y` records an edge
  // from y to z; tuple targets are ignored.
  track(*id);
}

void Flow::visit(const Value& node) {
  const auto type = ast::node_type(node);
  const uint64_t line = json::uint_member(node, "lineno").value_or(0);
  if (type == "Assign") {
    const Value* value = json::member(node, "value");
    const auto* targets = json::array_member(node, "targets");
    if (value == nullptr || targets == nullptr) return;
    // The source is taken before the targets become tracked.
    const auto source = source_of(*value);
    const std::string text = node_source_text(lines_, *value, "unknown");
    for (const auto& target : *targets) assign(target, source, text, line);
  } else if (type == "AnnAssign") {
    const Value* value = json::member(node, "value");
    const Value* target = json::member(node, "target");
    // An annotation without a value, such as `y: int`, is ignored.
    if (target == nullptr || value == nullptr || value->is_null()) return;
    assign(*target, source_of(*value), node_source_text(lines_, *value, "unknown"), line);
  } else if (type == "AugAssign") {
    std::string_view id;
    if (!tracked_name(json::member(node, "target"), id)) return;
    const Value* value = json::member(node, "value");
    std::string via = "augassign ";
    via.append(value == nullptr ? "unknown" : node_source_text(lines_, *value, "unknown"));
    // The edge points from the name to itself: `x += 1` on tracked x records becomes x via
    // "augassign 1".
    edges_[std::string(id)].push_back({line, std::string(id), std::move(via)});
  } else {
    // Other statements are descended into, so assignments inside if, for or with bodies are
    // reached; assignment statements themselves are not descended into.
    ast::for_each_child(node, [&](const Value& child) { visit(child); });
  }
}

EdgeMap Flow::take_edges() {
  std::erase_if(edges_, [](const auto& entry) { return entry.second.empty(); });
  return std::move(edges_);
}

} // namespace

Result<Value> variable_flow(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  // A missing class or method yields an empty object; read and parse failures fail.
  if (method == nullptr) return Value::object();

  Flow flow(file->lines);
  if (const Value* arguments = json::member(*method, "args")) {
    for (const char* key : {"posonlyargs", "args", "kwonlyargs"}) {
      if (const auto* items = json::array_member(*arguments, key)) {
        for (const auto& item : *items) {
          if (auto name = json::text_member(item, "arg"); name && !is_receiver_name(*name))
            flow.track(*name);
        }
      }
    }
  }
  if (const auto* body = json::array_member(*method, "body")) {
    for (const auto& statement : *body) flow.visit(statement);
  }
  return json::to_value(flow.take_edges());
}

} // namespace ostrel::analyzers

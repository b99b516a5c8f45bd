// The five event sources of the symbolic trace turned into timeline events, and their order.

#include "json/writer.h"
#include "trace/symbolic_trace.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel::trace {
namespace {

using json::Value;

/// The member's text, or `fallback` when it is missing or not text.
std::string text_or(const Value& record, std::string_view key, std::string_view fallback) {
  // A missing member and one that is not text both give the fallback, so a record with "type": 3
  // renders as "unknown block".
  return std::string(json::text_member(record, key).value_or(fallback));
}

/// The member's value, or null when it is missing.
Value copy_of(const Value& record, std::string_view key) {
  // A member present as JSON null copies as null too, so insides cannot tell it from a missing
  // key.
  const Value* m = json::member(record, key);
  return m == nullptr ? Value(nullptr) : *m;
}

TimelineEvent make_event(const Value& record, std::string code, std::string action,
                         std::string_view source, Value insides) {
  // Every event carries the block keys, so that consumers can read them without checking.
  for (const char* key : {"block_id", "parent_id", "depth", "start_line", "end_line"})
    if (!insides.contains(key)) insides[key] = nullptr;
  return {json::int_member(record, "line").value_or(0), std::move(code), std::move(action),
          std::string(source), std::move(insides)};
}

// The rendered step and its action name; action_rank later orders events by that name.
struct CodeAndAction {
  std::string code;
  std::string action;
};

// Example: kind "elif" with condition "x" falls through to "elif block" with FLOW, so the
// condition appears only in insides, not in the code.
CodeAndAction control_step(const std::string& kind, const std::string& condition) {
  if (kind == "if") return {"if " + condition, "FLOW"};
  if (kind == "for") return {"for " + condition, "LOOP"};
  if (kind == "while") return {"while " + condition, "LOOP"};
  if (kind == "try") return {"try:", "RECOVERY"};
  if (kind == "with") return {"with " + condition, "FLOW"};
  // Example: condition "ValueError" renders as "except ValueError:".
  if (kind == "except") return {"except " + condition + ":", "RECOVERY"};
  if (kind == "finally") return {"finally:", "RECOVERY"};
  return {kind + " block", "FLOW"};
}

// Anything but an array adds no events; otherwise each record gives exactly one event, in record
// order.
void add_control_flow(const Value& records, std::vector<TimelineEvent>& out) {
  if (!records.is_array()) return;
  for (const Value& record : records) {
    const std::string kind = text_or(record, "type", "unknown");
    const std::string condition = text_or(record, "condition", "");
    auto [code, action] = control_step(kind, condition);
    Value insides = {{"condition", condition}, {"node_type", kind}};
    // Absent block keys are copied as null, so make_event finds all five already present for these
    // events.
    for (const char* key : {"block_id", "parent_id", "depth", "start_line", "end_line"})
      insides[key] = copy_of(record, key);
    out.push_back(make_event(record, std::move(code), std::move(action), "control_flow",
                             std::move(insides)));
  }
}

// The result maps each variable name to its records; events follow the object's iteration order,
// then record order. A name whose value is not an array is skipped, and the name itself does not
// reach the event.
void add_variable_flow(const Value& flows, std::vector<TimelineEvent>& out) {
  if (!flows.is_object()) return;
  for (const auto& [name, records] : flows.items()) {
    if (!records.is_array()) continue;
    for (const Value& record : records) {
      // "var" takes the record's "becomes" and "snapshot" its "via"; code and action are both the
      // fixed text ASSIGNMENT.
      Value insides = {{"var", copy_of(record, "becomes")}, {"snapshot", copy_of(record, "via")}};
      out.push_back(
          make_event(record, "ASSIGNMENT", "ASSIGNMENT", "variable_flow", std::move(insides)));
    }
  }
}

void add_return_values(const Value& records, std::vector<TimelineEvent>& out) {
  if (!records.is_array()) return;
  for (const Value& record : records) {
    // Only raise, yield and yield_from are told apart below, so a missing type and any other type
    // render as "return ..." with EXIT.
    const std::string kind = text_or(record, "type", "return");
    // The value is shown as JSON: a text in quotes, a missing one as null.
    std::string shown;
    // The value is written as JSON, so value_text "x + 1" shows as "\"x + 1\""; if write reports
    // failure the text becomes "null".
    if (!json::write(copy_of(record, "value_text"), shown)) shown = "null";
    CodeAndAction step{"return " + shown, "EXIT"};
    if (kind == "raise") step = {"raise " + shown, "RAISE"};
    else if (kind == "yield") step = {"yield " + shown, "YIELD"};
    else if (kind == "yield_from") step = {"yield from " + shown, "YIELD"};
    Value insides = {{"return_value", copy_of(record, "value_text")},
                     {"type", copy_of(record, "inferred_type")},
                     {"exit_type", kind},
                     {"exception_type", copy_of(record, "exception_type")}};
    out.push_back(make_event(record, std::move(step.code), std::move(step.action),
                             "return_values", std::move(insides)));
  }
}

// args and kwargs are copied whole and default to empty arrays, while every other member defaults
// to null; "target" holds the call's name and "call_target" its "target" member.
void add_called_functions(const Value& records, std::vector<TimelineEvent>& out) {
  if (!records.is_array()) return;
  for (const Value& record : records) {
    const Value* args = json::member(record, "args");
    const Value* kwargs = json::member(record, "kwargs");
    Value insides = {{"target", copy_of(record, "name")},
                     {"call_target", copy_of(record, "target")},
                     {"args", args == nullptr ? Value::array() : *args},
                     {"kwargs", kwargs == nullptr ? Value::array() : *kwargs},
                     {"definition", copy_of(record, "definition")},
                     {"call_kind", copy_of(record, "call_kind")}};
    // A call without a text name renders as "call unknown".
    out.push_back(make_event(record, "call " + text_or(record, "name", "unknown"), "CALL",
                             "called_functions", std::move(insides)));
  }
}

void add_side_effects(const Value& records, std::vector<TimelineEvent>& out) {
  if (!records.is_array()) return;
  // Example: {"type": "write", "name": "log"} renders as "write (log)"; missing members give
  // "unknown (unknown)", while insides keep the raw values.
  for (const Value& record : records) {
    std::string code = text_or(record, "type", "unknown") + " (" +
                       text_or(record, "name", "unknown") + ")";
    Value insides = {{"type", copy_of(record, "type")},
                     {"name", copy_of(record, "name")},
                     {"details", copy_of(record, "details")}};
    out.push_back(make_event(record, std::move(code), "SIDE_EFFECT", "side_effects",
                             std::move(insides)));
  }
}

/// Within one line: decisions first, then what happens inside them, exits last.
int action_rank(std::string_view action) {
  static constexpr std::array<std::string_view, 9> kOrder = {
      "FLOW", "LOOP", "RECOVERY", "ASSIGNMENT", "CALL", "SIDE_EFFECT", "YIELD", "RAISE", "EXIT"};
  for (size_t i = 0; i < kOrder.size(); ++i)
    if (kOrder[i] == action) return static_cast<int>(i);
  // None of the builders above produce an action outside this list, so 99 is reached only by
  // foreign actions, which go after EXIT on their line.
  return 99;
}

} // namespace

std::vector<TimelineEvent> build_timeline(const TimelineInputs& inputs) {
  std::vector<TimelineEvent> events;
  add_control_flow(inputs.control_flow, events);
  add_variable_flow(inputs.variable_flow, events);
  add_return_values(inputs.return_values, events);
  add_called_functions(inputs.called_functions, events);
  add_side_effects(inputs.side_effects, events);
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.line != b.line) return a.line < b.line;
    const int ra = action_rank(a.action), rb = action_rank(b.action);
    if (ra != rb) return ra < rb;
    // Each action comes from exactly one builder, so two events that tie on line and rank always
    // share a source. The stable sort then keeps their record order.
    return a.source < b.source;
  });
  return events;
}

} // namespace ostrel::trace

/*
 * Turns analyzer results into trace events: one per assignment edge, called function, control-flow
 * block (entries of type "call" are left out) and returned or raised value. Each event carries its
 * code text, lines, the identifiers it reads, its source tags and a fixed confidence. Call events
 * also get a callee description and effects from classify_call, based on the receiver's inferred
 * type. build_events gathers all four kinds unsorted and then calls order_events, which sorts them
 * and assigns ids last, so an id reflects sorted position.
 */
#include "trace/v2/events.h"

#include "analyzers/word_match.h"
#include "common/unicode_alnum.h"
#include "common/utf8.h"
#include "trace/v2/effects.h"
#include "trace/v2/text_scan.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace ostrel::trace {
namespace {

using analyzers::lower_ascii;

// Clamps to the largest int64_t, so a huge unsigned line cannot become negative; it always returns
// a value.
std::optional<int64_t> signed_line(uint64_t line) {
  return static_cast<int64_t>(
      std::min<uint64_t>(line, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

// line_end starts equal to line_start; block_event replaces it with the block's end line.
TraceV2Event event_at(uint64_t line, std::string kind, std::string code, double confidence) {
  TraceV2Event e;
  e.kind = std::move(kind);
  e.code = std::move(code);
  e.line_start = line;
  e.line_end = signed_line(line);
  e.confidence = confidence;
  return e;
}

/// Only alphanumerics, "." and "_" (the callee expression of a plain dotted call).
bool is_dotted_name(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t n = decode_utf8_at(text, i, cp);
    if (n == 0) n = 1;
    if (cp != U'.' && cp != U'_' && !is_unicode_alphanumeric(cp)) return false;
    i += n;
  }
  return true;
}

// Counts parentheses only: ")(" fails when depth goes negative, and "((" fails because the final
// depth is not zero.
bool parentheses_balance(std::string_view text) {
  int64_t depth = 0;
  for (const char c : text) {
    if (c == '(') ++depth;
    else if (c == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

// "obj.run(a, f(b))" with name "run" passes: it ends in ')', balances, has the dotted callee
// "obj.run" and contains "run". "x = run()" fails the dotted-name test on the space and '='. The
// name "unknown" skips the containment check.
bool well_formed(std::string_view text, std::string_view name) {
  if (text.empty() || text.front() == '(' || text.back() != ')') return false;
  const size_t open = text.find('(');
  if (open == text.npos || text.find(')') == text.npos) return false;
  if (!parentheses_balance(text) || !is_dotted_name(text.substr(0, open))) return false;
  return name == "unknown" || text.find(name) != text.npos;
}

// A keyword binding without a name falls through and is written as its bare expression.
std::string binding_text(const analyzers::CallArgBinding& b) {
  if (b.kind == "keyword" && b.name) return *b.name + "=" + b.expr;
  if (b.kind == "kwargs_unpack") return "**" + b.expr;
  if (b.kind == "args_unpack") return "*" + b.expr;
  return b.expr;
}

// The edge says the variable's value flows into e.becomes, so the variable text is read and
// e.becomes is written.
TraceV2Event assignment_event(const std::string& variable, const analyzers::VariableFlowEdge& e) {
  auto event = event_at(e.line, "ASSIGN", variable + " -> " + e.becomes, 0.95);
  event.lhs = e.becomes;
  event.rhs = variable;
  event.reads = identifiers(variable);
  event.writes = {e.becomes};
  event.sources = {"ast_assignment"};
  return event;
}

/// The receiver's inferred type, lower-cased; empty when none is known.
std::string receiver_type(const std::optional<std::string>& receiver,
                          const std::map<std::string, analyzers::VariableTypeInfo>& types) {
  // self and cls get no type. For "self.client", the full key is looked up first and then
  // "client".
  if (!receiver || *receiver == "self" || *receiver == "cls") return {};
  auto it = types.find(*receiver);
  if (it == types.end() && receiver->starts_with("self."))
    it = types.find(receiver->substr(5));
  return it == types.end() ? std::string() : lower_ascii(it->second.type);
}

TraceV2Event call_event(const analyzers::CalledFunctionCall& call,
                        const std::map<std::string, analyzers::VariableTypeInfo>& types) {
  const std::string code = call_text(call);
  auto event = event_at(call.line, "CALL", code, 0.92);
  // lhs takes the first argument binding's expression and stays empty when the call has no
  // bindings; findings read an empty lhs as an unchecked return.
  if (!call.arg_bindings.empty()) event.lhs = call.arg_bindings.front().expr;

  const auto receiver = call_receiver(call);
  std::set<std::string> reads;
  if (receiver && *receiver != "self") add_identifiers(*receiver, reads);
  for (const auto& arg : call.args) add_identifiers(arg, reads);
  // The called name is removed even if an argument mentions it, so "run(run)" reads nothing named
  // run.
  reads.erase(call.name);
  event.reads.assign(reads.begin(), reads.end());
  event.sources = {"ast_call"};

  TraceV2EventCallee callee;
  // A call of a bare name is recorded with "self" as its receiver.
  callee.receiver_expr = receiver.value_or("self");
  callee.method = call.name;
  callee.args = call.args;
  callee.positional_args = call.args;
  // A keyword argument that split_keyword cannot split is dropped from keyword_args but still
  // appears in args.
  for (const auto& kwarg : call.kwargs)
    if (auto pair = split_keyword(kwarg)) callee.keyword_args.insert(std::move(*pair));
  callee.full_call_expr = code;
  event.callee = std::move(callee);

  const std::string type = receiver_type(receiver, types);
  event.effects = classify_call(type, call.name, code);

  event.confidence_meta = {"ast_call"};
  // starts_with("__") already covers "__call__", so every dunder name is tagged as dynamic
  // dispatch.
  if (call.name == "__call__" || call.name.starts_with("__"))
    event.confidence_meta.emplace_back("dynamic_dispatch");
  if (!receiver || *receiver == "self") event.confidence_meta.emplace_back("implicit_receiver");
  event.confidence_meta.emplace_back(type.empty() ? "receiver_type_unknown"
                                                  : "receiver_type_known");
  return event;
}

TraceV2Event block_event(const analyzers::ControlFlowEntry& entry) {
  const std::string type = lower_ascii(entry.type);
  // Only these three types become LOOP events with control branch "loop"; every other type is a
  // BRANCH event whose branch is "else" or "then".
  const bool loop = type == "for" || type == "asyncfor" || type == "while";
  auto event = event_at(entry.line, loop ? "LOOP" : "BRANCH",
                        entry.condition.empty() ? entry.type : entry.type + " " + entry.condition,
                        0.9);
  event.line_end = signed_line(entry.end_line);
  event.reads = identifiers(entry.condition);
  event.sources = {"control_flow"};
  event.control = TraceV2EventControl{entry.condition,
                                      loop ? "loop" : type == "else" ? "else" : "then", {}};
  return event;
}

TraceV2Event value_event(const analyzers::ReturnValueInfo& value) {
  // The type test ignores case, so "Raise" also yields a THROW event with the code "raise ...".
  const bool raise = lower_ascii(value.type) == "raise";
  auto event = event_at(value.line, raise ? "THROW" : "RETURN",
                        (raise ? "raise " : "return ") + value.value_text, 0.88);
  event.reads = identifiers(value.value_text);
  event.sources = {"return_values"};
  event.confidence_meta = {"return_values_analyzer"};
  return event;
}

// Orders events that share a line: BRANCH, ASSIGN, CALL, RETURN, THROW. LOOP is not listed and
// gets 99, so a loop header sorts after every other event on its line.
int kind_rank(std::string_view kind) {
  if (kind == "BRANCH") return 0;
  if (kind == "ASSIGN") return 1;
  if (kind == "CALL") return 2;
  if (kind == "RETURN") return 3;
  if (kind == "THROW") return 4;
  return 99;
}

} // namespace

std::string call_text(const analyzers::CalledFunctionCall& call) {
  // When the text is not well formed, the call is rebuilt from its bindings in order; name "save"
  // with bindings obj and force=True gives "save(obj, force=True)".
  if (well_formed(call.call_text, call.name)) return call.call_text;
  // Without a usable name there is nothing to rebuild the call from.
  if (call.name.empty() || call.name == "unknown") return "unknown_call()";
  std::string text = call.name + "(";
  for (size_t i = 0; i < call.arg_bindings.size(); ++i) {
    if (i > 0) text.append(", ");
    text.append(binding_text(call.arg_bindings[i]));
  }
  text.push_back(')');
  return text;
}

// Target "self.db.save" with name "save" gives "self.db". A bare "save" leaves nothing before the
// name, and "resave" leaves "re" with no '.', so both give none.
std::optional<std::string> call_receiver(const analyzers::CalledFunctionCall& call) {
  if (!call.target || call.name.empty()) return std::nullopt;
  std::string_view target = *call.target;
  if (!target.ends_with(call.name)) return std::nullopt;
  target = trim(target.substr(0, target.size() - call.name.size()));
  if (!target.ends_with('.')) return std::nullopt;
  const auto receiver = trim(target.substr(0, target.size() - 1));
  if (receiver.empty()) return std::nullopt;
  return std::string(receiver);
}

void order_events(std::vector<TraceV2Event>& events) {
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.line_start != b.line_start) return a.line_start < b.line_start;
    const int ra = kind_rank(a.kind), rb = kind_rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.code < b.code; // std::string compares bytes as unsigned char
  });
  // Holds 'e' followed by the decimal index; 23 bytes of digits are more than any size_t needs.
  // Ids start at "e1".
  char id[24] = {'e'};
  for (size_t i = 0; i < events.size(); ++i) {
    const auto end = std::to_chars(id + 1, id + sizeof id, i + 1).ptr;
    events[i].id.assign(id, end);
  }
}

std::vector<TraceV2Event> build_events(const TraceInputs& in) {
  std::vector<TraceV2Event> events;
  for (const auto& [variable, edges] : in.variable_flow)
    for (const auto& edge : edges) events.push_back(assignment_event(variable, edge));
  for (const auto& call : in.called_functions)
    events.push_back(call_event(call, in.variable_types));
  for (const auto& entry : in.control_flow)
    if (lower_ascii(entry.type) != "call") events.push_back(block_event(entry));
  for (const auto& value : in.return_values) events.push_back(value_event(value));
  order_events(events);
  return events;
}

} // namespace ostrel::trace

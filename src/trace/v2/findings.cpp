/*
 * Derives defect findings from the trace events, symbols, nilability risks, guard clauses and the
 * method's AST node. Seven independent detectors each append to one shared vector. Most of them
 * look only at event kinds, lines and texts, while unreachable_code also walks the AST to find
 * statements after a return or raise. build_findings then stable-sorts by line and kind and keeps
 * only the first finding of each (line, kind), so the order of the detectors and of events within
 * one detector decides which duplicate survives.
 */
#include "trace/v2/findings.h"

#include "analyzers/word_match.h"
#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ostrel::trace {

using analyzers::contains_any;
using analyzers::lower_ascii;

namespace {

// Both ends are inclusive: {10, 12} contains 10, 11 and 12.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  bool contains(uint64_t line) const { return line >= first && line <= last; }
};

// "not " is searched as plain text, so a guard such as "if not user" counts as a None test.
constexpr std::array<std::string_view, 5> kNoneTests = {"is none", "is not none", "!= none",
                                                       "== none", "not "};

TraceV2Finding finding(std::string kind, uint64_t line, std::string severity,
                       std::string message, double confidence) {
  return {std::move(kind), line, std::move(severity), std::move(message), confidence, {}};
}

// Reports a CALL event with a callee but no lhs whose lower-cased method name matches one of the
// words. For example, a bare `items.pop()` statement is reported at its line with medium severity.
void unchecked_returns(const std::vector<TraceV2Event>& events,
                       std::vector<TraceV2Finding>& out) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "save", "update", "create", "delete", "remove", "execute", "commit", "connect",
      "authenticate", "open", "read", "write", "send", "recv", "pop", "get"};
  for (const auto& e : events) {
    if (e.kind != "CALL" || !e.callee || e.lhs) continue;
    if (!contains_any(lower_ascii(e.callee->method), kWords)) continue;
    out.push_back(finding("unchecked_return", e.line_start, "medium",
                          "Return value of `" + e.callee->method +
                              "()` is not checked — failures may be silently ignored",
                          0.82));
  }
}

void n_plus_one(const std::vector<TraceV2Event>& events, std::vector<TraceV2Finding>& out) {
  std::vector<Range> loops;
  for (const auto& e : events) {
    if ((e.kind != "BRANCH" && e.kind != "LOOP") || !e.control) continue;
    const auto& branch = e.control->branch;
    if (branch != "loop" && branch != "for" && branch != "while" && branch != "asyncfor") continue;
    const uint64_t last = e.line_end && *e.line_end >= 0 ? static_cast<uint64_t>(*e.line_end)
                                                          : e.line_start + 20;
    loops.push_back({e.line_start, last});
  }
  for (const auto& e : events) {
    if (e.kind != "CALL" || !e.effects || !e.effects->external_call) continue;
    if (std::none_of(loops.begin(), loops.end(),
                     [&](const Range& r) { return r.contains(e.line_start); }))
      continue;
    const std::string method = e.callee ? e.callee->method : "unknown";
    // external_call implies at least one of the three flags, so the last choice is always
    // filesystem; database wins over network when both are set.
    const char* what = e.effects->db ? "database" : e.effects->network ? "network" : "filesystem";
    out.push_back(finding("n_plus_one", e.line_start, "high",
                          "`" + method + "()` is a " + what +
                              " call inside a loop — potential N+1 performance issue",
                          0.84));
  }
}

/// An exception handler: its block says "except" (the handler's own type, "except", leads the
/// event's code; the caught type is the guard).
bool is_handler(const TraceV2Event& e) {
  // Dereferences control without a check; the caller tests it first.
  const auto branch = lower_ascii(e.control->branch);
  const auto guard = lower_ascii(e.control->guard_expr);
  return branch.find("except") != branch.npos || guard.find("except") != guard.npos ||
         lower_ascii(e.code).starts_with("except");
}

void exception_swallowing(const std::vector<TraceV2Event>& events,
                          std::vector<TraceV2Finding>& out) {
  for (const auto& e : events) {
    if (e.kind != "BRANCH" || !e.control || !is_handler(e)) continue;
    const uint64_t last = e.line_end && *e.line_end >= 0 ? static_cast<uint64_t>(*e.line_end)
                                                          : e.line_start + 5;
    const bool acts = std::any_of(events.begin(), events.end(), [&](const TraceV2Event& o) {
      return (o.kind == "CALL" || o.kind == "RETURN" || o.kind == "THROW") &&
             o.line_start > e.line_start && o.line_start <= last;
    });
    if (acts) continue;
    out.push_back(finding("exception_swallowing", e.line_start, "high",
                          "Exception is caught but no action is taken — error may be silently "
                          "ignored",
                          0.85));
  }
}

// THROW events are ignored. A finding needs at least two distinct types, one of them "None", and
// it is placed at the first RETURN's line. For "return None" and "return 5", the message lists
// "None, int".
void inconsistent_return_types(const std::vector<TraceV2Event>& events,
                               std::vector<TraceV2Finding>& out) {
  std::vector<std::string> types; // distinct, in order of appearance
  std::optional<uint64_t> line;
  for (const auto& e : events) {
    if (e.kind != "RETURN") continue;
    if (!line) line = e.line_start;
    std::string_view value = e.code;
    if (value.starts_with("return ")) value.remove_prefix(7);
    else if (value == "return") value = {};
    auto type = returned_type(value);
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  if (types.size() < 2 || std::find(types.begin(), types.end(), "None") == types.end()) return;
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : ", ") + t;
  out.push_back(finding("return_type_inconsistency", *line, "low",
                        "Method returns inconsistent types: " + joined +
                            " — callers may not handle all cases",
                        0.78));
}

/// For each `return` or `raise` statement followed by further statements of the same block,
/// the lines those statements span: code there can never run.
std::map<uint64_t, Range> dead_ranges(const json::Value* method) {
  std::map<uint64_t, Range> dead;
  if (method == nullptr) return dead;
  ast::walk_preorder(*method, [&](const json::Value& node) {
    if (!node.is_object()) return;
    for (const auto& [key, value] : *node.get_ptr<const json::Object*>()) {
      if (!value.is_array()) continue;
      for (size_t i = 0; i + 1 < value.size(); ++i) {
        const auto type = ast::node_type(value[i]);
        if (type != "Return" && type != "Raise") continue;
        const uint64_t line = json::uint_member(value[i], "lineno").value_or(0);
        const uint64_t first = json::uint_member(value[i + 1], "lineno").value_or(0);
        const auto& tail = value[value.size() - 1];
        const uint64_t last = json::uint_member(tail, "end_lineno")
                                  .value_or(json::uint_member(tail, "lineno").value_or(first));
        if (line != 0 && first != 0 && !dead.contains(line)) dead[line] = {first, last};
        // Statements after the first return or raise are already in its dead range, so a later
        // Return in the same array is not examined.
        break;
      }
    }
  });
  return dead;
}

// Each RETURN or THROW that heads a dead range yields at most one finding, at the first later
// CALL, ASSIGN or RETURN event inside that range; events come sorted by line.
void unreachable_code(const std::vector<TraceV2Event>& events, const json::Value* method,
                      std::vector<TraceV2Finding>& out) {
  const auto dead = dead_ranges(method);
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.kind != "RETURN" && e.kind != "THROW") continue;
    const auto range = dead.find(e.line_start);
    if (range == dead.end()) continue;
    for (size_t k = i + 1; k < events.size(); ++k) {
      const auto& later = events[k];
      if (later.kind != "CALL" && later.kind != "ASSIGN" && later.kind != "RETURN") continue;
      if (later.line_start <= e.line_start || !range->second.contains(later.line_start)) continue;
      out.push_back(finding("unreachable_code", later.line_start, "medium",
                            "Code at line " + std::to_string(later.line_start) +
                                " is unreachable — it follows a " + lower_ascii(e.kind) +
                                " at line " + std::to_string(e.line_start),
                            0.88));
      break;
    }
  }
}

// Names are views into the events' strings, which outlive this call. A name is reported at its
// earliest definition line unless it is self, cls or a self.* attribute, or it has uses in the
// symbols, or some event reads it.
void unused_variables(const TraceV2Symbols& symbols, const std::vector<TraceV2Event>& events,
                      std::vector<TraceV2Finding>& out) {
  // The symbols count a name used where it is passed or returned; an event also reads the
  // receiver of a call (`value.strip()`), which is a use as well.
  std::set<std::string_view> read;
  for (const auto& e : events)
    for (const auto& name : e.reads) read.insert(name);
  for (const auto& [name, lines] : symbols.definitions) {
    if (name == "self" || name == "cls" || name.starts_with("self.") || lines.empty()) continue;
    const auto uses = symbols.uses.find(name);
    if (uses != symbols.uses.end() && !uses->second.empty()) continue;
    if (read.contains(name)) continue;
    out.push_back(finding("unused_variable", *std::min_element(lines.begin(), lines.end()), "low",
                          "`" + name + "` is assigned but never used in this method", 0.9));
  }
}

// Risks that already carry a guard proof line are skipped. Any other risk counts as protected when
// a guard at or before its line contains the lower-cased variable (with "self." removed) as plain
// text, together with a None test. Reports are deduplicated on the original variable name and
// line.
void incomplete_nil_guards(const std::vector<TraceV2NilabilityRisk>& risks,
                           const std::vector<TraceV2GuardClause>& guards,
                           std::vector<TraceV2Finding>& out) {
  std::vector<std::pair<std::string, uint64_t>> reported;
  for (const auto& risk : risks) {
    if (risk.guard_proof_line) continue;
    std::string variable = lower_ascii(risk.variable);
    if (variable.starts_with("self.")) variable.erase(0, 5);
    const bool protected_ = std::any_of(guards.begin(), guards.end(), [&](const auto& g) {
      const auto guard = lower_ascii(g.guard);
      return g.line <= risk.line && guard.find(variable) != guard.npos &&
             contains_any(guard, kNoneTests);
    });
    if (protected_) continue;
    std::pair<std::string, uint64_t> key{risk.variable, risk.line};
    if (std::find(reported.begin(), reported.end(), key) != reported.end()) continue;
    reported.push_back(key);
    out.push_back(finding("nil_guard_incomplete", risk.line, "medium",
                          "`" + risk.variable + "` may be None (type: " + risk.type +
                              "), but no preceding guard clause proves protection",
                          0.84));
  }
}

// An empty text is not all digits, so a lone sign cannot pass as an int.
bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs a leading digit or '.', at least one of '.', 'e' or 'E', and a from_chars parse that
// consumes the whole text: "1.5" and "1e5" pass, while "inf" fails the first test.
bool is_float_text(std::string_view t) {
  if (t.empty() || !((t.front() >= '0' && t.front() <= '9') || t.front() == '.')) return false;
  if (t.find_first_of(".eE") == t.npos) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size();
}

} // namespace

// Applies the tests in order, so the earliest match wins. "-3" is int and "+2.5" is float after
// the sign is dropped, and "f'x'" is str. A text containing both '[' and '{' is list, and any
// other text containing '(' (including a call such as "foo(x)") is tuple.
std::string returned_type(std::string_view value) {
  const auto v = ast::trim(value);
  if (v.empty() || v == "None") return "None";
  if (v == "True" || v == "False") return "bool";
  auto unsigned_part = v;
  if (unsigned_part.front() == '-' || unsigned_part.front() == '+') unsigned_part.remove_prefix(1);
  if (all_digits(unsigned_part)) return "int";
  if (is_float_text(unsigned_part)) return "float";
  const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
                      v.back() == v.front();
  if (quoted || (v.size() >= 2 && v[0] == 'f' && (v[1] == '"' || v[1] == '\''))) return "str";
  if (v.find('[') != v.npos) return "list";
  if (v.find('{') != v.npos) return "dict";
  if (v.find('(') != v.npos) return "tuple";
  return "unknown";
}

// The detectors run in a fixed order; unreachable_code receives a null method_node when none is
// given, and then reports nothing.
std::vector<TraceV2Finding> build_findings(const FindingInputs& in) {
  std::vector<TraceV2Finding> out;
  unchecked_returns(in.events, out);
  n_plus_one(in.events, out);
  exception_swallowing(in.events, out);
  inconsistent_return_types(in.events, out);
  unreachable_code(in.events, in.method_node, out);
  unused_variables(in.symbols, in.events, out);
  incomplete_nil_guards(in.nilability, in.guard_clauses, out);
  // On a shared line, kinds sort by their string order, e.g. "exception_swallowing" before
  // "n_plus_one".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.kind < b.kind;
  });
  // unique keeps the first of each adjacent equal (line, kind) run, so two unchecked returns on
  // one line produce one finding.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const auto& a, const auto& b) {
                          return a.line == b.line && a.kind == b.kind;
                        }),
            out.end());
  return out;
}

} // namespace ostrel::trace

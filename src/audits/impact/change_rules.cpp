/*
 * Turns two signature summaries and two symbolic traces of a method into lists of breaking and
 * informational change records. detect_changes first reduces each trace to sets with
 * extract_trace_sets, then runs three rule groups in a fixed order: signature rules from the
 * summaries, which also fill the renamed map and default_changes, the return-type rule, and
 * behaviour rules on the trace sets. Most rules compare an old and a new set with difference and
 * emit a record only when something differs, so the order of push_back calls is the order of the
 * output lists. Parameter comparisons walk name-keyed maps, so their entries come out sorted by
 * name.
 */
#include "audits/impact/change_rules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

namespace ostrel::audits::impact {
namespace {

using ParamSpec = SummaryParam;

// Both vectors come from std::set_difference, which needs each input in ascending order; the
// sorted results rely on TextSet iterating that way.
struct Difference {
  std::vector<std::string> added;   // in the new set only, sorted
  std::vector<std::string> removed; // in the old set only, sorted
  bool empty() const { return added.empty() && removed.empty(); }
};

// Example: old {a, b} and new {b, c} give added [c] and removed [a]; equal sets give an empty
// Difference.
Difference difference(const TextSet& old_set, const TextSet& new_set) {
  Difference d;
  std::set_difference(new_set.begin(), new_set.end(), old_set.begin(), old_set.end(),
                      std::back_inserter(d.added));
  std::set_difference(old_set.begin(), old_set.end(), new_set.begin(), new_set.end(),
                      std::back_inserter(d.removed));
  return d;
}

// Duplicate names collapse to one.
TextSet set_of(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// a is taken by value, so the caller's set is untouched; names of b missing from a are ignored.
TextSet minus(TextSet a, const TextSet& b) {
  for (const auto& name : b) a.erase(name);
  return a;
}

// Joins in set order with a comma and a space, e.g. {x, y} gives "x, y"; an empty set gives an
// empty string.
std::string joined(const TextSet& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Payload members stay unset, so a record built here carries only type, severity and message until
// a caller adds a payload.
ChangeRecord change(std::string type, std::string severity, std::string message) {
  ChangeRecord r;
  r.type = std::move(type);
  r.severity = std::move(severity);
  r.message = std::move(message);
  return r;
}

// Both lists are assigned even when one is empty, so the record shows both, one possibly as an
// empty list.
ChangeRecord with_difference(ChangeRecord r, const Difference& d) {
  r.added = d.added;
  r.removed = d.removed;
  return r;
}

// The entries are converted to JSON here, which lets ChangeRecord hold any entry type in one
// member.
template <class Entry>
ChangeRecord with_changes(ChangeRecord r, const std::vector<Entry>& entries) {
  r.changes = json::to_value(entries);
  return r;
}

/// Names of the summary's positional parameters ordered by position: a keyword-only
/// parameter has no position a caller could use.
std::vector<std::string> parameter_list(const SignatureSummary& summary) {
  // Keyword-only parameters are dropped before sorting, so indices count only parameters a caller
  // can pass by position.
  std::vector<ParamSpec> params;
  for (const auto& p : summary.params)
    if (p.kind != kKeywordOnly) params.push_back(p);
  // stable_sort keeps the summary's order among parameters with equal position.
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p.name);
  return names;
}

/// A parameter of both versions that a positional caller reached at one index and now reaches
/// at another, or no longer reaches at all (it became keyword-only): every positional caller
/// from that index on binds differently.
bool positions_moved(const std::vector<std::string>& old_list,
                     const std::vector<std::string>& new_list, const TextSet& new_names) {
  for (size_t i = 0; i < old_list.size(); ++i) {
    // A name the new version lacks entirely is skipped: removals and renames have their own rules.
    // Example: old [a, b, c], new [b, c]: a is skipped, b was at 1 and is now at 0, so the result
    // is true.
    if (!new_names.contains(old_list[i])) continue;
    const auto at = std::find(new_list.begin(), new_list.end(), old_list[i]);
    if (at == new_list.end() || static_cast<size_t>(at - new_list.begin()) != i) return true;
  }
  return false;
}

// The values point into summary.params, so the map is valid only while that summary lives; on a
// repeated name the last parameter wins.
std::map<std::string, const ParamSpec*> parameter_map(const SignatureSummary& summary) {
  std::map<std::string, const ParamSpec*> map;
  for (const auto& p : summary.params) map[p.name] = &p;
  return map;
}

enum class Category { branch, loop, exception };

bool in_category(std::string_view code, Category category) {
  // Lowercasing first makes every match case-insensitive, e.g. "While x" becomes "while x" and
  // counts as a loop.
  std::string lowered(code);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view c = lowered;
  switch (category) {
  case Category::branch:
    // The if, case, for and while prefixes carry a trailing space, so the bare word alone does not
    // match; the second test accepts any code containing both block and if anywhere.
    return c.starts_with("if ") || c.starts_with("case ") ||
           (c.find("block") != std::string_view::npos && c.find("if") != std::string_view::npos);
  case Category::loop:
    return c.starts_with("for ") || c.starts_with("while ");
  case Category::exception:
    return c.starts_with("try") || c.starts_with("except") || c.starts_with("finally");
  }
  // Reached only with a value outside the three enumerators.
  return false;
}

// Keeps the codes of one category; a code that meets several tests lands in more than one
// category.
TextSet filtered(const TextSet& codes, Category category) {
  TextSet out;
  for (const auto& code : codes)
    if (in_category(code, category)) out.insert(code);
  return out;
}

struct ParamEntries {
  std::vector<DefaultEntry> defaults_added;
  std::vector<DefaultChange> defaults_changed;
  std::vector<DefaultEntry> defaults_removed;
  std::vector<AnnotationChange> annotations;
};

// Only names present in both versions are compared, so renamed, added and removed parameters give
// no entries here. A default that appears goes to defaults_added, one whose text differs to
// defaults_changed (1 to 2 on x gives {x, 1, 2}), one that disappears to defaults_removed; equal
// or absent defaults give nothing.
ParamEntries compare_parameters(const SignatureSummary& s0, const SignatureSummary& s1) {
  ParamEntries entries;
  const auto new_map = parameter_map(s1);
  for (const auto& [name, old_param] : parameter_map(s0)) {
    auto it = new_map.find(name);
    if (it == new_map.end()) continue;
    const auto& before = old_param->default_text;
    const auto& after = it->second->default_text;
    if (!before && after) entries.defaults_added.push_back({name, *after});
    else if (before && after && *before != *after)
      entries.defaults_changed.push_back({name, *before, *after});
    else if (before && !after) entries.defaults_removed.push_back({name, *before});
    // The optionals compare equal when both are absent, so only an added, removed or different
    // annotation is recorded, independently of the default check.
    if (old_param->annotation != it->second->annotation)
      entries.annotations.push_back({name, old_param->annotation, it->second->annotation});
  }
  return entries;
}

void add_signature_changes(const SignatureSummary& s0, const SignatureSummary& s1,
                           DetectedChanges& out) {
  auto& breaking = out.breaking;
  auto& info = out.info;
  const TextSet r0 = set_of(s0.required_params), o0 = set_of(s0.optional_params);
  const TextSet r1 = set_of(s1.required_params), o1 = set_of(s1.optional_params);
  // Example: r0 {a}, o0 {b}, r1 {a, b, c}: new_required is {c}, while b, optional before and
  // required now, goes to now_required instead.
  TextSet new_required = minus(minus(r1, r0), o0);
  TextSet now_required;
  for (const auto& name : r1)
    if (o0.contains(name)) now_required.insert(name);
  TextSet old_all = r0, new_all = r1;
  old_all.insert(o0.begin(), o0.end());
  new_all.insert(o1.begin(), o1.end());
  // Names of either kind in the old version that are of neither kind in the new one.
  TextSet removed = minus(old_all, new_all);
  // Optional in the new version, of neither kind in the old one, and not also required in the new
  // one.
  TextSet new_optional = minus(minus(minus(o1, r0), o0), r1);

  // A name that left one position while an unknown name took it is a rename, not an addition
  // and a removal.
  const auto old_list = parameter_list(s0), new_list = parameter_list(s1);
  std::vector<ParamRename> renames;
  // Only indices present in both lists are paired. Example: old [x, y], new [x, z] with y gone and
  // z new gives the rename y to z at position 1; if y were still required or optional in the new
  // version, nothing is recorded there.
  for (size_t i = 0; i < std::min(old_list.size(), new_list.size()); ++i) {
    const auto &a = old_list[i], &b = new_list[i];
    if (a != b && !r1.contains(a) && !o1.contains(a) && !r0.contains(b) && !o0.contains(b))
      renames.push_back({a, b, i});
  }
  // A renamed name leaves removed and the added sets, so it is reported once, as a rename.
  for (const auto& rename : renames) {
    removed.erase(rename.from);
    new_required.erase(rename.to);
    new_optional.erase(rename.to);
  }
  TextSet new_names;
  // new_names includes keyword-only parameters, so one that became keyword-only counts as moved:
  // it exists but is missing from new_list.
  for (const auto& p : s1.params) new_names.insert(p.name);
  const bool reordered = positions_moved(old_list, new_list, new_names);
  const ParamEntries entries = compare_parameters(s0, s1);
  for (const auto& rename : renames) out.renamed[rename.from] = rename.to;
  // Only changed defaults are exported here; added and removed defaults appear only as records.
  out.default_changes = entries.defaults_changed;

  // Breaking records are pushed in this fixed sequence, which is their order in out.breaking
  // before the return-type rule appends its own.
  if (!new_required.empty())
    breaking.push_back(
        change("param_added", "breaking", "New required params: " + joined(new_required)));
  if (!removed.empty())
    breaking.push_back(change("param_removed", "breaking", "Removed params: " + joined(removed)));
  if (!renames.empty()) {
    auto r = change("param_renamed", "breaking", "Parameter names changed.");
    r.renames = renames;
    breaking.push_back(std::move(r));
  }
  if (reordered) {
    auto r = change("param_reordered", "breaking", "Parameter order changed.");
    r.old_order = old_list;
    r.new_order = new_list;
    breaking.push_back(std::move(r));
  }
  if (!entries.defaults_removed.empty())
    breaking.push_back(with_changes(
        change("param_default_removed", "breaking", "Parameter defaults removed."),
        entries.defaults_removed));
  if (!entries.defaults_changed.empty())
    breaking.push_back(with_changes(
        change("param_default_changed", "breaking", "Parameter defaults changed."),
        entries.defaults_changed));
  if (!entries.annotations.empty())
    breaking.push_back(with_changes(
        change("param_annotation_changed", "breaking", "Parameter annotations changed."),
        entries.annotations));
  if (s0.vararg && !s1.vararg)
    breaking.push_back(change("varargs_removed", "breaking", "Varargs removed: *" + *s0.vararg));
  if (s0.kwarg && !s1.kwarg)
    breaking.push_back(change("kwargs_removed", "breaking", "Kwargs removed: **" + *s0.kwarg));
  if (!now_required.empty())
    breaking.push_back(change("param_now_required", "breaking",
                              "Previously optional params are now required: " +
                                  joined(now_required)));
  // An absent annotation and an empty one both become empty text and count as the same; equal
  // non-empty texts, or two empty ones, give no record.
  const std::string old_returns = s0.return_annotation.value_or("");
  const std::string new_returns = s1.return_annotation.value_or("");
  if (old_returns.empty() && !new_returns.empty())
    breaking.push_back(change("return_annotation_added", "breaking",
                              "Return annotation added: '" + new_returns + "'."));
  else if (!old_returns.empty() && new_returns.empty())
    breaking.push_back(change("return_annotation_removed", "breaking",
                              "Return annotation removed (was '" + old_returns + "')."));
  else if (!old_returns.empty() && old_returns != new_returns)
    breaking.push_back(change("return_annotation_changed", "breaking",
                              "Return annotation changed from '" + old_returns + "' to '" +
                                  new_returns + "'."));

  // The informational signature records come first in the info list.
  if (!new_optional.empty())
    info.push_back(
        change("param_added_optional", "info", "New optional params: " + joined(new_optional)));
  // Added defaults are informational, unlike the removed or changed ones above.
  if (!entries.defaults_added.empty())
    info.push_back(with_changes(change("param_default_added", "info", "Parameter defaults added."),
                                entries.defaults_added));
  if (!s0.vararg && s1.vararg)
    info.push_back(change("varargs_added", "info", "Varargs added: *" + *s1.vararg));
  if (!s0.kwarg && s1.kwarg)
    info.push_back(change("kwargs_added", "info", "Kwargs added: **" + *s1.kwarg));
}

void add_return_type_change(const TraceSets& t0, const TraceSets& t1,
                            std::vector<ChangeRecord>& breaking) {
  // Only added gives return_type_widened, only removed gives return_type_narrowed, both give
  // return_type_changed with both lists; equal sets give nothing.
  const Difference d = difference(t0.return_types, t1.return_types);
  if (!d.added.empty() && d.removed.empty()) {
    auto r = change("return_type_widened", "breaking", "Return type set widened.");
    r.added = d.added;
    breaking.push_back(std::move(r));
  } else if (d.added.empty() && !d.removed.empty()) {
    auto r = change("return_type_narrowed", "breaking", "Return type set narrowed.");
    r.removed = d.removed;
    breaking.push_back(std::move(r));
  } else if (!d.empty()) {
    breaking.push_back(with_difference(
        change("return_type_changed", "breaking", "Return type set changed."), d));
  }
}

void add_behaviour_changes(const SignatureSummary& s0, const SignatureSummary& s1,
                           const TraceSets& t0, const TraceSets& t1,
                           std::vector<ChangeRecord>& info) {
  std::vector<ShapeChange> shapes;
  // Used as the new shape set when the new trace has no entry for the parameter, so all its old
  // shapes count as removed; parameters only in the new trace are not visited.
  static const TextSet kNoAccess;
  for (const auto& [param, before] : t0.param_shapes) {
    auto it = t1.param_shapes.find(param);
    const Difference d = difference(before, it == t1.param_shapes.end() ? kNoAccess : it->second);
    if (!d.empty()) shapes.push_back({param, d.added, d.removed});
  }
  if (!shapes.empty())
    info.push_back(with_changes(
        change("param_shapes_changed", "info", "Param shape access patterns changed."), shapes));

  std::vector<VariableTypeChange> types;
  for (const auto& [var, before] : t0.variable_types) {
    auto it = t1.variable_types.find(var);
    // A variable typed in both versions is recorded only when its type differs; one typed only in
    // the old trace gives no entry.
    if (it != t1.variable_types.end() && it->second != before)
      types.push_back({var, before, it->second});
  }
  // Variables first typed in the new trace get a null from and follow the changed ones, each group
  // in map order.
  for (const auto& [var, after] : t1.variable_types)
    if (!t0.variable_types.contains(var)) types.push_back({var, std::nullopt, after});
  if (!types.empty())
    info.push_back(with_changes(
        change("variable_types_changed", "info", "Inferred variable types changed."), types));

  auto add_if_changed = [&](const char* type, const char* message, const Difference& d) {
    if (!d.empty()) info.push_back(with_difference(change(type, "info", message), d));
  };
  // Mutated parameters come from the summaries, not the traces.
  add_if_changed("mutated_param_detected", "Parameter mutation behavior changed.",
                 difference(set_of(s0.mutated_params), set_of(s1.mutated_params)));
  add_if_changed("control_flow_changed", "Control flow structure changed.",
                 difference(t0.control_codes, t1.control_codes));
  add_if_changed("return_value_structure_changed", "Return value expressions changed.",
                 difference(t0.return_values, t1.return_values));
  // Branch, loop and exception codes are subsets of control_codes, so a change in them also shows
  // in control_flow_changed above.
  add_if_changed("branch_changed", "Conditional branches changed.",
                 difference(filtered(t0.control_codes, Category::branch),
                            filtered(t1.control_codes, Category::branch)));
  add_if_changed("loop_changed", "Loops changed.",
                 difference(filtered(t0.control_codes, Category::loop),
                            filtered(t1.control_codes, Category::loop)));
  add_if_changed("exception_path_changed", "Exception paths changed.",
                 difference(filtered(t0.control_codes, Category::exception),
                            filtered(t1.control_codes, Category::exception)));
  // Example: 2 exits before and 3 now gives early_return_added with from 2 and to 3; equal counts
  // give no record.
  if (t1.exit_count != t0.exit_count) {
    const bool more = t1.exit_count > t0.exit_count;
    auto r = more ? change("early_return_added", "info", "Additional return paths detected.")
                  : change("early_return_removed", "info", "Return paths removed.");
    r.from = t0.exit_count;
    r.to = t1.exit_count;
    info.push_back(std::move(r));
  }
  add_if_changed("dependency_call_changed", "Called functions changed.",
                 difference(t0.call_targets, t1.call_targets));
  add_if_changed("side_effect_changed", "Behavioral side effects changed.",
                 difference(t0.side_effects, t1.side_effects));
  add_if_changed("side_effect_call_changed", "Potential side-effect calls changed.",
                 difference(t0.side_effect_calls, t1.side_effect_calls));
}

} // namespace

DetectedChanges detect_changes(const SignatureSummary& old_summary,
                               const SignatureSummary& new_summary, const json::Value& old_trace,
                               const json::Value& new_trace) {
  // Both traces are reduced before any rule runs; the signature rules run first and alone fill
  // out.renamed and out.default_changes.
  const TraceSets t0 = extract_trace_sets(old_trace), t1 = extract_trace_sets(new_trace);
  DetectedChanges out;
  add_signature_changes(old_summary, new_summary, out);
  add_return_type_change(t0, t1, out.breaking);
  add_behaviour_changes(old_summary, new_summary, t0, t1, out.info);
  // Each version's facts come from its own summary and trace sets, apart from the change records.
  out.old_facts = trace_facts(old_summary, t0);
  out.new_facts = trace_facts(new_summary, t1);
  return out;
}

} // namespace ostrel::audits::impact

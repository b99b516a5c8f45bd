/*
 * Turns the detected changes and the per-caller verdicts into the fields of an ImpactReport, with
 * one function for each case: an ordinary comparison, a removed method, a renamed method and a new
 * one. Two reason tables map change types to explanation sentences. add_reason collects the
 * sentences for one type without duplicates, and affects_callers uses the same tables to decide
 * whether any breaking change is worth reading calls for. rename_source picks the removed name
 * that scores highest above a threshold, and the audit uses that result to choose between the
 * renamed and the new-method verdicts.
 */
#include "audits/impact/impact_report.h"

#include "audits/impact/name_similarity.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace ostrel::audits::impact {
namespace {

// A change type and the sentence that explains it; both views point at string literals in the
// tables below, so they stay valid for the life of the program.
struct Reason {
  std::string_view type;
  std::string_view text;
};

// Sentences for a report where some caller breaks; the default and return-type changes have no row
// here, so they only ever add "may break" sentences.
constexpr Reason kWillBreak[] = {
    {"param_added", "Required parameters changed and in-repo call sites exist."},
    {"param_removed", "Parameters were removed and in-repo call sites exist."},
    {"param_now_required", "Optional parameters became required and in-repo call sites exist."},
    {"param_reordered",
     "Parameter order changed and in-repo call sites may use positional arguments."},
    {"param_renamed", "Parameter rename may break keyword-based in-repo call sites."},
    {"varargs_removed", "Varargs were removed and in-repo call sites may pass extra args."},
    {"kwargs_removed", "Kwargs were removed and in-repo call sites may pass extra keyword args."},
};

// Also used when a caller breaks, since comparison_verdict then keeps both lists; the two
// return-type rows share one sentence, which add_reason keeps only once.
constexpr Reason kMaybeBreak[] = {
    {"param_added", "New required params; positional call sites may be missing arguments."},
    {"param_removed", "Removed params; positional call sites may pass too many arguments."},
    {"param_renamed", "Parameter renamed; positional call sites may be mismatched."},
    {"param_reordered", "Parameter order changed; positional call sites may be mismatched."},
    {"param_default_removed", "Defaults removed; positional call sites may omit required args."},
    {"param_default_changed", "Defaults changed; call sites may rely on old defaults."},
    {"param_now_required",
     "Previously optional params are now required; call sites may omit them."},
    {"varargs_removed", "Varargs removed; call sites may pass extra args."},
    {"kwargs_removed", "Kwargs removed; call sites may pass extra keyword args."},
    {"return_type_narrowed",
     "Return type set narrowed/changed; call sites may rely on old return values."},
    {"return_type_changed",
     "Return type set narrowed/changed; call sites may rely on old return values."},
};

template <size_t N>
void add_reason(const Reason (&table)[N], std::string_view type, std::vector<std::string>& out) {
  for (const Reason& reason : table) {
    // Every row with a matching type is scanned, not just the first one.
    if (reason.type != type) continue;
    // A sentence already collected is skipped, so return_type_narrowed and return_type_changed
    // together yield a single line.
    if (std::find(out.begin(), out.end(), reason.text) == out.end())
      out.emplace_back(reason.text);
  }
}

// The record for the whole-method cases; the removed and renamed verdicts also copy its severity
// ("breaking" or "info") into the report status.
ChangeRecord special(std::string type, bool breaking, std::string message) {
  ChangeRecord r;
  r.type = std::move(type);
  r.severity = breaking ? "breaking" : "info";
  r.message = std::move(message);
  return r;
}

} // namespace

// Only breaking changes are examined, and one whose type has no row in either table does not
// count; informational changes never make callers worth reading.
bool affects_callers(const DetectedChanges& changes) {
  std::vector<std::string> reasons;
  for (const auto& change : changes.breaking) {
    add_reason(kWillBreak, change.type, reasons);
    add_reason(kMaybeBreak, change.type, reasons);
  }
  return !reasons.empty();
}

// Anything but an array, such as a null result from the analyzer, counts as zero sites.
size_t call_site_count(const json::Value& call_sites) {
  return call_sites.is_array() ? call_sites.size() : 0;
}

void comparison_verdict(ImpactReport& report, DetectedChanges changes, json::Value call_sites,
                        std::vector<CallerVerdict> callers) {
  const size_t sites = call_site_count(call_sites);
  auto some = [&](std::string_view verdict) {
    return std::any_of(callers.begin(), callers.end(),
                       [&](const CallerVerdict& c) { return c.verdict == verdict; });
  };
  const bool breaks = some("breaks");
  // Breaking outranks may-break: when one caller breaks and another only may break, the report is
  // "breaking".
  const bool may_break = !breaks && some("may_break");
  std::vector<std::string> will, maybe;
  // With no call sites no sentences are collected, so a report can list breaking changes while its
  // reason lists stay empty.
  if (sites > 0) {
    for (const auto& change : changes.breaking) {
      add_reason(kWillBreak, change.type, will);
      add_reason(kMaybeBreak, change.type, maybe);
    }
  }
  // diffs lists the breaking changes first, then the informational ones; they are copied here
  // before the moves below empty the sources.
  report.diffs = changes.breaking;
  report.diffs.insert(report.diffs.end(), changes.info.begin(), changes.info.end());
  // Read before changes.breaking is moved out on the next line.
  const bool any_breaking = !changes.breaking.empty();
  report.breaking_changes = std::move(changes.breaking);
  report.informational_changes = std::move(changes.info);
  report.old_facts = std::move(changes.old_facts);
  report.new_facts = std::move(changes.new_facts);
  report.impacted_files = std::move(call_sites);
  report.caller_verdicts = std::move(callers);
  // The callers decide: the reason tables explain the changes behind their verdicts.
  if (breaks) {
    report.status = "breaking";
    report.will_break = true;
    report.will_break_reasons = std::move(will);
    report.maybe_break_reasons = std::move(maybe);
  } else if (may_break) {
    report.status = "warning";
    report.maybe_break = true;
    report.maybe_break_reasons = std::move(maybe);
  } else {
    // No caller is known to depend on what changed (always so without call sites).
    report.status = any_breaking ? "warning" : "safe";
  }
}

void removed_verdict(ImpactReport& report, json::Value call_sites,
                     std::vector<CallerVerdict> callers) {
  report.caller_verdicts = std::move(callers);
  // With sites the record is "breaking", without them "info", and the status follows it.
  const bool used = call_site_count(call_sites) > 0;
  ChangeRecord record = special("method_removed", used, "Method removed.");
  report.status = record.severity;
  report.diffs = {record};
  report.breaking_changes = {std::move(record)}; // whatever its severity
  report.impacted_files = std::move(call_sites);
  report.will_break = used;
  if (used) report.will_break_reasons = {"Method removed and in-repo call sites exist."};
}

void renamed_verdict(ImpactReport& report, const std::string& old_name, json::Value old_sites,
                     std::vector<CallerVerdict> callers) {
  report.caller_verdicts = std::move(callers);
  const bool used = call_site_count(old_sites) > 0;
  ChangeRecord record = special("method_renamed", used,
                                "Method renamed from '" + old_name + "' to '" +
                                    report.method_name + "'.");
  report.status = record.severity;
  report.diffs = {record};
  (used ? report.breaking_changes : report.informational_changes) = {std::move(record)};
  report.impacted_files = std::move(old_sites);
  report.will_break = used;
  if (used)
    report.will_break_reasons = {"Method renamed and in-repo call sites still use old name."};
}

// Leaves will_break and caller_verdicts untouched; the call sites found for the new name are
// reported only as impacted files.
void new_method_verdict(ImpactReport& report, json::Value call_sites) {
  ChangeRecord record =
      special("new_method", false,
              "New method detected. [v2] If you renamed this method, please run the regression "
              "check on the original method name to see breaking changes for call sites.");
  report.status = "info";
  report.diffs = {record};
  report.informational_changes = {std::move(record)};
  report.impacted_files = std::move(call_sites);
}

std::optional<std::string> rename_source(const std::vector<std::string>& removed_names,
                                         const std::string& method_name) {
  // Compared in single precision, as computed: exactly 0.6 (3 of 5 characters) is not above.
  constexpr float kThreshold = 0.6f;
  std::optional<std::string> best;
  // Starting from the threshold means a name has to beat it strictly, and a later name equal to
  // the current best never replaces it, because the comparison is strict.
  float best_score = kThreshold;
  for (const auto& name : removed_names) {
    const float score = name_similarity(name, method_name);
    if (score > best_score) {
      best = name;
      best_score = score;
    }
  }
  return best;
}

} // namespace ostrel::audits::impact

#pragma once
// The impact report and its verdicts: the ordinary comparison, and the removed, renamed and
// new-method cases.

#include "audits/impact/caller_verdicts.h"
#include "audits/impact/change_rules.h"
#include "json/record.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

struct ImpactReport {
  std::string status; // "safe", "warning", "breaking"; the special record's severity otherwise
  std::string method_name;
  std::string file;
  std::vector<ChangeRecord> diffs;
  std::vector<ChangeRecord> breaking_changes;
  std::vector<ChangeRecord> informational_changes;
  std::optional<TraceFacts> old_facts;
  std::optional<TraceFacts> new_facts;
  json::Value impacted_files; // the call sites, as found
  bool will_break = false;
  std::vector<std::string> will_break_reasons;
  bool maybe_break = false;
  std::vector<std::string> maybe_break_reasons;
  std::vector<CallerVerdict> caller_verdicts; // one per call site, by file then line
};

} // namespace ostrel::audits::impact

template <> struct ostrel::json::RecordTraits<ostrel::audits::impact::ImpactReport> {
  using R = ostrel::audits::impact::ImpactReport;
  static constexpr std::string_view name = "ImpactReport";
  static constexpr auto fields = std::make_tuple(
      field("status", &R::status), field("method_name", &R::method_name), field("file", &R::file),
      field("diffs", &R::diffs), field("breaking_changes", &R::breaking_changes),
      field("informational_changes", &R::informational_changes),
      field("old", &R::old_facts, Presence::null_when_absent),
      field("new", &R::new_facts, Presence::null_when_absent),
      field("impacted_files", &R::impacted_files), field("will_break", &R::will_break),
      field("will_break_reasons", &R::will_break_reasons), field("maybe_break", &R::maybe_break),
      field("maybe_break_reasons", &R::maybe_break_reasons),
      field("caller_verdicts", &R::caller_verdicts));
};

namespace ostrel::audits::impact {

/// True when some breaking change is one a caller can feel (it has a reason in the tables);
/// otherwise every caller is fine without reading its call.
bool affects_callers(const DetectedChanges& changes);

/// The number of call sites: the length of the call_sites result when it is an array.
size_t call_site_count(const json::Value& call_sites);

/// Both versions have the method: the changes and the verdict on the callers, counted from the
/// verdict of each call site. `report` carries method_name and file.
void comparison_verdict(ImpactReport& report, DetectedChanges changes, json::Value call_sites,
                        std::vector<CallerVerdict> callers);

/// The method is gone from the working version.
void removed_verdict(ImpactReport& report, json::Value call_sites,
                     std::vector<CallerVerdict> callers);

/// The method is new and `old_name`, removed, looks like its former name; `old_sites` are the
/// call sites of the old name.
void renamed_verdict(ImpactReport& report, const std::string& old_name, json::Value old_sites,
                     std::vector<CallerVerdict> callers);

/// The method is new and no removed method looks like it.
void new_method_verdict(ImpactReport& report, json::Value call_sites);

/// The removed name most like `method_name`: similarity strictly above 0.6, the first of equals
/// in the given (sorted) order.
std::optional<std::string> rename_source(const std::vector<std::string>& removed_names,
                                         const std::string& method_name);

} // namespace ostrel::audits::impact

#pragma once
// The change rules: what differs between the committed (old) and the working (new) version of
// a method, read from the two signature summaries and the two symbolic traces.

#include "audits/impact/change_record.h"
#include "audits/impact/signature_summary.h"
#include "audits/impact/trace_facts.h"

#include <map>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

struct DetectedChanges {
  std::vector<ChangeRecord> breaking; // in rule order
  std::vector<ChangeRecord> info;     // in rule order
  TraceFacts old_facts;
  TraceFacts new_facts;
  std::map<std::string, std::string> renamed;   // positional renames: old name to new name
  std::vector<DefaultChange> default_changes; // parameters of both versions whose default changed
};

/// Signature changes from the summaries, behaviour changes from the traces' sets. Where the
/// rules visit a map, they go by name, so equal inputs give equal output.
DetectedChanges detect_changes(const SignatureSummary& old_summary,
                               const SignatureSummary& new_summary, const json::Value& old_trace,
                               const json::Value& new_trace);

} // namespace ostrel::audits::impact

#pragma once
// Clone detection in one file: the token, structural and fuzzy passes, each reporting every
// maximal repeated run once, merged into one list ordered by the lines of both occurrences,
// each pair of occurrences reported once.

#include "audits/clones/clone_pair.h"
#include "common/error.h"
#include "common/stop.h"
#include "context/call_context.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::audits {

/// Sorts stably by (start1, end1, start2, end2) and keeps the first of each run of equal line
/// quadruples, so an earlier pass wins over a later one. A requested stop ends it early and
/// leaves `pairs` in no useful order.
void merge_clone_pairs(ClonePairs& pairs, const StopToken& stop = {});

/// The findings of the passes `level` selects ("1", "2", "3" or "all"; anything else runs
/// none, after reading the file). The tree is taken from the context, so the two tree passes
/// share one parse. Fails with the read error, "Failed to parse AST: " + the bridge's error, or,
/// as soon as the passes have found more than `max_pairs` findings, with "more than N clone
/// pairs; " and a hint (what was found is freed first).
Result<ClonePairs> find_clones(CallContext& ctx, const std::string& file_path,
                               std::string_view level, size_t max_pairs = kDefaultMaxClonePairs);

/// The compact JSON array text of the findings, written straight from the records (the same
/// text as writing their JSON values). Fails only with the writer's message. A requested stop
/// ends the writing early with an empty text: the caller drops it.
std::expected<std::string, std::string> clone_pairs_text(const ClonePairs& pairs,
                                                         const StopToken& stop = {});

} // namespace ostrel::audits

#pragma once
// The verdict on each call site of the target: its call read from the calling file's tree, its
// arguments judged against the change. Reading the calls does not depend on the change, so it
// can run ahead, beside the traces.

#include "analyzers/analyzer.h"
#include "audits/impact/caller_binding.h"
#include "json/record.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

struct CallerVerdict {
  std::string file;
  uint64_t line = 0;
  std::string verdict; // "breaks", "may_break" or "fine"
  std::string reason;
};

/// The calls of the target in the calling files, by the line their callee ends on.
struct CallReading {
  struct File {
    std::optional<std::string> failure; // why the file's calls cannot be read
    std::multimap<uint64_t, CallShape> calls;
  };
  std::map<std::string, File> files;
};

/// Reads the calls of the files that `call_sites` name, except those already in `reading`:
/// each call from the statement that starts on its line where that parses alone, else from the
/// file's tree. The target's own file, whose whole tree the call keeps, is read from that tree,
/// or left for later with `skip_target`. Stops between files once `cancel` is set.
void read_calls(CallContext& ctx, const json::Value& call_sites, const analyzers::Target& target,
                CallReading& reading, bool skip_target, const std::atomic<bool>* cancel = nullptr);

using CallJudge = std::function<CallerJudgement(const CallShape&)>;

/// One verdict per call site (a call_sites result), sorted by file, then line. The calls of the
/// target whose callee ends on the site's line are judged; several on one line give the worst
/// verdict. A site whose file does not parse, or whose line holds no such call (text in a
/// string, a name that is not called), may break: the call cannot be read. Files missing from
/// `reading` are read first. Without a judge, nothing a caller depends on changed: every site is
/// fine and no file is read.
std::vector<CallerVerdict> judge_call_sites(CallContext& ctx, const json::Value& call_sites,
                                            const analyzers::Target& target,
                                            const CallJudge& judge, CallReading reading = {});

} // namespace ostrel::audits::impact

template <> struct ostrel::json::RecordTraits<ostrel::audits::impact::CallerVerdict> {
  using R = ostrel::audits::impact::CallerVerdict;
  static constexpr std::string_view name = "CallerVerdict";
  static constexpr auto fields =
      std::make_tuple(field("file", &R::file), field("line", &R::line),
                      field("verdict", &R::verdict), field("reason", &R::reason));
};

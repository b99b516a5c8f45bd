#include "analyzers/runner.h"

#include "analyzers/search_plan.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <memory>
#include <unistd.h>
#include <vector>

namespace ostrel::analyzers {
namespace {

/// One write per line, so that lines of concurrent failures never interleave.
void report_failure(std::string_view name, std::string_view error) {
  std::string line = "Analyzer ";
  line.append(name).append(" failed: ").append(error).push_back('\n');
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

} // namespace

json::Value gather_context(CallContext& ctx, const Target& target) {
  const auto table = analyzer_table();
  // The analyzers' project searches are answered together by one pass on the first of them.
  plan_context_searches(ctx, target);
  // Whether each analyzer succeeded; its result stays in the call's memo, where the traces read
  // it, until the document takes it at the end.
  std::vector<char> succeeded(table.size(), 0);
  // One analyzer per task: the tree-based analyzers queue on the interpreter lock while they
  // parse, so the text-based ones must be free to be stolen by idle workers meanwhile.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, table.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          // Isolated: while an analyzer waits inside (for a memo another analyzer is
          // computing), this thread must not pick up a sibling task that waits on a memo
          // this thread is computing further up its stack.
          // A stopped call's document is dropped: the analyzers not started yet are skipped,
          // and the failures of those cut short are no failures to report.
          if (ctx.stop_requested()) continue;
          tbb::this_task_arena::isolate([&] {
            const auto& result = analyzer_result(ctx, table[i].name, target);
            if (result) {
              succeeded[i] = 1;
            } else if (!ctx.stop_requested()) {
              report_failure(table[i].name, result.error().message);
            }
          });
        }
      },
      tbb::simple_partitioner());
  // A stopped call's document is dropped by the caller; the call's memo goes with its context.
  if (ctx.stop_requested()) return json::Value();
  // Every analysis has ended: the document takes the results, the memo keeps none (no copy of
  // documents that run to megabytes on a large project).
  json::Value document = json::Value::object();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string name(table[i].name);
    document[name] = succeeded[i] ? take_analyzer_result(ctx, name, target) : json::Value();
  }
  return document;
}

} // namespace ostrel::analyzers

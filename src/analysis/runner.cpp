#include "analysis/runner.h"

#include "analysis/analysis_result.h"
#include "analyzers/search_plan.h"
#include "json/writer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace ostrel::analysis {
namespace {

using analyzers::analysis_at;
using analyzers::analysis_name;
using analyzers::AnalysisId;
using analyzers::kAnalysisCount;
using analyzers::kAnalysisNames;
using analyzers::Target;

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

/// Runs the twenty analyses in parallel; whether each succeeded, or nothing once the call was
/// stopped. The results stay in the call's memo, where the traces read them.
std::optional<std::vector<char>> run_analyses(CallContext& ctx, const Target& target) {
  // The analyzers' project searches are answered together by one pass on the first of them.
  analyzers::plan_context_searches(ctx, target);
  std::vector<char> succeeded(kAnalysisCount, 0);
  // One analyzer per task: the tree-based analyzers queue on the interpreter lock while they
  // parse, so the text-based ones must be free to be stolen by idle workers meanwhile.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, kAnalysisCount, 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          // Isolated: while an analyzer waits inside (for a memo another analyzer is
          // computing), this thread must not pick up a sibling task that waits on a memo
          // this thread is computing further up its stack.
          // A stopped call's document is dropped: the analyzers not started yet are skipped,
          // and the failures of those cut short are no failures to report.
          if (ctx.stop_requested()) continue;
          tbb::this_task_arena::isolate([&] {
            const auto& result = analysis_result(ctx, analysis_at(i), target);
            if (result) {
              succeeded[i] = 1;
            } else if (!ctx.stop_requested()) {
              report_failure(kAnalysisNames[i], result.error().message);
            }
          });
        }
      },
      tbb::simple_partitioner());
  // A stopped call's document is dropped by the caller; the call's memo goes with its context.
  if (ctx.stop_requested()) return std::nullopt;
  return succeeded;
}

} // namespace

json::Value gather_context(CallContext& ctx, const Target& target) {
  const auto succeeded = run_analyses(ctx, target);
  if (!succeeded) return json::Value();
  // Every analysis has ended: the document takes the results, the memo keeps none (no copy of
  // documents that run to megabytes on a large project).
  json::Value document = json::Value::object();
  for (size_t i = 0; i < kAnalysisCount; ++i) {
    const AnalysisId id = analysis_at(i);
    document[std::string(analysis_name(id))] =
        (*succeeded)[i] ? analyzers::take_analysis_result(ctx, id, target) : json::Value();
  }
  return document;
}

std::expected<std::string, std::string> write_context(CallContext& ctx, const Target& target) {
  const auto succeeded = run_analyses(ctx, target);
  if (!succeeded) return std::string();
  // The pass and the parses leave megabytes free in the allocator's arenas on a large project:
  // they go back to the system before the text, which grows to megabytes too, is made.
  ::malloc_trim(0);
  // Members in byte order of their names, as the document's object holds them.
  std::vector<size_t> order(kAnalysisCount);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](size_t a, size_t b) { return kAnalysisNames[a] < kAnalysisNames[b]; });
  // Each member is written on its own and its value freed right after, so that the values and
  // their text are never all held at once; the pieces are joined in one exact allocation.
  std::vector<std::string> pieces;
  pieces.reserve(order.size());
  size_t size = 2;
  for (const size_t i : order) {
    std::string piece;
    json::write_string(kAnalysisNames[i], piece);
    piece.push_back(':');
    if ((*succeeded)[i]) {
      // Freed here, not in the background: the next pieces must find its memory free.
      const json::Value value = analyzers::take_analysis_result(ctx, analysis_at(i), target);
      const auto written = json::write(value, piece);
      if (!written) return std::unexpected(written.error());
    } else {
      piece.append("null");
    }
    size += piece.size() + 1;
    pieces.push_back(std::move(piece));
  }
  std::string out;
  out.reserve(size);
  out.push_back('{');
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k != 0) out.push_back(',');
    out.append(pieces[k]);
    std::string().swap(pieces[k]);
  }
  out.push_back('}');
  return out;
}

} // namespace ostrel::analysis

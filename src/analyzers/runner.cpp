#include "analyzers/runner.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <exception>
#include <new>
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

/// One analyzer's run with nothing escaping it: an exception thrown inside (a malformed tree
/// that trips a JSON accessor, memory exhaustion) becomes that analyzer's failure instead of
/// cancelling its siblings on the pool and unwinding into the interpreter.
Result<json::Value> run_guarded(const Analyzer& analyzer, CallContext& ctx, const Target& target) {
  try {
    return analyzer.run(ctx, target);
  } catch (const std::bad_alloc&) {
    return fail_runtime("out of memory");
  } catch (const std::exception& e) {
    return fail_runtime(e.what());
  } catch (...) {
    return fail_runtime("unknown error");
  }
}

} // namespace

json::Value gather_context(CallContext& ctx, const Target& target) {
  const auto table = analyzer_table();
  std::vector<json::Value> slots(table.size());
  // One analyzer per task: the tree-based analyzers queue on the interpreter lock while they
  // parse, so the text-based ones must be free to be stolen by idle workers meanwhile.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, table.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          auto result = run_guarded(table[i], ctx, target);
          if (result) {
            slots[i] = std::move(*result);
          } else {
            report_failure(table[i].name, result.error().message);
          }
        }
      },
      tbb::simple_partitioner());
  json::Value document = json::Value::object();
  for (size_t i = 0; i < table.size(); ++i)
    document[std::string(table[i].name)] = std::move(slots[i]);
  return document;
}

} // namespace ostrel::analyzers

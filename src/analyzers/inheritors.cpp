/*
 * Finds the classes that name the target class among their bases by a regex search over the
 * project's Python files. inheritors_searches describes the same search so it can be planned
 * before the run.
 */
#include "analyzers/inheritors.h"

#include "search/project_search.h"

#include <re2/re2.h>

namespace ostrel::analyzers {

namespace {

std::string inheritor_pattern(const std::string& class_name) {
  // QuoteMeta makes the class name match literally. The `.*` on both sides lets it stand anywhere
  // among the bases.
  return "(?m)class\\s+\\w+\\s*\\(.*" + RE2::QuoteMeta(class_name) + ".*\\)\\s*:";
}

} // namespace

std::vector<PlannedSearch> inheritors_searches(const Target& target) {
  if (!target.class_name) return {};
  return {{target.project_root, "*.py", inheritor_pattern(*target.class_name)}};
}

Result<json::Value> inheritors(CallContext& ctx, const Target& target) {
  json::Value out = json::Value::array();
  if (!target.class_name) return out;
  const std::string pattern = inheritor_pattern(*target.class_name);
  auto matches = search::search(ctx, target.project_root, pattern, "*.py");
  // A failed search gives the empty array, not an error.
  if (!matches) return out;
  for (const auto& match : *matches) out.push_back(json::to_value(match));
  return out;
}

} // namespace ostrel::analyzers

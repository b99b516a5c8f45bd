/*
 * Picks the project's test directory and searches its Python files for the method name.
 * existing_tests_searches reports that same single search, so the call's plan matches what
 * existing_tests runs.
 */
#include "analyzers/existing_tests.h"

#include "search/project_search.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace ostrel::analyzers {
namespace {

std::optional<std::string> test_directory(const std::string& project_root) {
  // The names are tried in this order and the first directory found wins; a filesystem error
  // counts as not a directory.
  for (const char* name : {"tests", "test", "spec"}) {
    const std::string dir = (std::filesystem::path(project_root) / name).string();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return std::nullopt;
}

} // namespace

std::vector<PlannedSearch> existing_tests_searches(const Target& target) {
  const auto dir = test_directory(target.project_root);
  // No test directory means no planned search, matching the empty array existing_tests returns in
  // that case.
  if (!dir) return {};
  return {{*dir, "*.py", target.method_name}};
}

Result<json::Value> existing_tests(CallContext& ctx, const Target& target) {
  json::Value out = json::Value::array();
  const auto dir = test_directory(target.project_root);
  if (!dir) return out;
  // The name is used as written, as a pattern: the users' test names are searched loosely.
  auto matches = search::search(ctx, *dir, target.method_name, "*.py");
  if (!matches) return out;
  // The set only filters duplicates, while `out` keeps each file at its first match in search
  // order.
  std::set<std::string, std::less<>> seen;
  for (const auto& match : *matches) {
    if (seen.insert(match.file).second) out.push_back(match.file);
  }
  return out;
}

} // namespace ostrel::analyzers

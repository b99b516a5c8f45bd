#include "analyzers/inheritors.h"

#include "search/project_search.h"

#include <re2/re2.h>

namespace ostrel::analyzers {

Result<json::Value> inheritors(CallContext& ctx, const Target& target) {
  json::Value out = json::Value::array();
  if (!target.class_name) return out;
  const std::string pattern =
      "(?m)class\\s+\\w+\\s*\\(.*" + RE2::QuoteMeta(*target.class_name) + ".*\\)\\s*:";
  auto matches = search::search(ctx, target.project_root, pattern, "*.py");
  if (!matches) return out;
  for (const auto& match : *matches) out.push_back(json::to_value(match));
  return out;
}

} // namespace ostrel::analyzers

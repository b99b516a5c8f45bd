#include "analyzers/search_plan.h"

#include "analyzers/call_sites.h"
#include "analyzers/called_functions.h"
#include "analyzers/class_definitions.h"
#include "analyzers/existing_tests.h"
#include "analyzers/inheritors.h"
#include "analyzers/related_files.h"
#include "analyzers/type_references.h"

namespace ostrel::analyzers {

std::vector<PlannedSearch> context_searches(CallContext& ctx, const Target& target) {
  std::vector<PlannedSearch> plan;
  auto add = [&](std::vector<PlannedSearch> searches) {
    for (auto& search : searches) plan.push_back(std::move(search));
  };
  add(call_sites_searches(target));
  add(inheritors_searches(target));
  add(existing_tests_searches(target));
  add(related_files_searches(target));
  // A tree the plan cannot read (an exception from a malformed tree) only costs the searches
  // their shared pass: the analyzers then search on their own and fail in their own way.
  try {
    add(class_definitions_searches(ctx, target));
    add(type_references_searches(ctx, target));
    add(called_functions_searches(ctx, target));
  } catch (...) {
  }
  return plan;
}

void plan_context_searches(CallContext& ctx, const Target& target) {
  if (ctx.has_search_plan()) return;
  ctx.set_search_plan([&ctx, target] { return context_searches(ctx, target); });
}

} // namespace ostrel::analyzers

#pragma once
// Calls of the target confirmed in the calling files: each file that the call sites name is
// parsed (the target's tree is the call's own; the others are parsed for this and dropped) and
// its calls of the target are read with their argument bindings and the name their result is
// assigned to.

#include "analyzers/call_sites.h"
#include "context/call_context.h"
#include "trace/v2/output.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::trace {

/// One confirmed call, with how it was written: `obj.m(x)` (through an attribute) and `C(x)`
/// (a constructor) bind their first argument past a `self` or `cls` parameter, `m(x)` and
/// `C.__init__(obj, x)` do not.
struct TargetInvocation {
  CallerInvocation invocation;
  bool through_attribute = false; // the receiver is bound by the call form
};

/// The invocations of the target near the call sites: the first 40 sites, grouped by file, at
/// most 30 files in ascending path order; sorted, without duplicates, at most 40. A file that
/// cannot be read or parsed contributes nothing. A call of the method's name, or for
/// `C.__init__` a call of `C` or `C.__init__`, is an invocation.
std::vector<TargetInvocation> collect_caller_invocations(
    CallContext& ctx, const std::vector<analyzers::CallSite>& call_sites,
    std::string_view method_name, const std::optional<std::string>& class_name = std::nullopt);

} // namespace ostrel::trace

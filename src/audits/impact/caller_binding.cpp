/*
 * Binds one call's written arguments to a signature summary the way Python would, and judges the
 * call against the committed and the working signature. bind_call goes through the receiver, the
 * plain positionals, the keywords and then the required parameters. It stops at the first misfit
 * and returns the partial binding with a one-sentence reason. judge_call binds the call to both
 * signatures and tries its checks in a fixed order; the first that applies gives the verdict.
 * binding_changed compares only names, kinds, order, requiredness, the catch-alls and the
 * receiver, so a default or type change alone leaves it false.
 */
#include "audits/impact/caller_binding.h"

#include <algorithm>
#include <tuple>

namespace ostrel::audits::impact {
namespace {

// The first parameter of that name, of any kind, including keyword-only; null when none matches.
const SummaryParam* param_named(const SignatureSummary& signature, std::string_view name) {
  for (const auto& p : signature.params)
    if (p.name == name) return &p;
  return nullptr;
}

std::string in_quotes(std::string_view name) { return "'" + std::string(name) + "'"; }

/// What decides how any call binds: the parameters' names, kinds, order and whether they are
/// required, the catch-alls and the receiver.
auto binding_shape(const SignatureSummary& s) {
  // The tuples compare element by element, so two signatures that differ only in defaults or
  // annotations give equal shapes.
  std::vector<std::tuple<std::string, std::string, bool>> params;
  for (const auto& p : s.params) params.emplace_back(p.name, p.kind, p.required);
  return std::make_tuple(params, s.vararg.has_value(), s.kwarg.has_value(), s.receiver);
}

// Only these two breaking change types count as a changed return; all others are ignored here.
bool return_changed(const DetectedChanges& changes) {
  return std::any_of(changes.breaking.begin(), changes.breaking.end(), [](const auto& c) {
    return c.type == "return_type_narrowed" || c.type == "return_type_changed";
  });
}

// Keeps whatever was bound before the misfit; judge_call reads only the failure text of a failed
// binding.
Binding failed(Binding b, std::string why) {
  b.failure = std::move(why);
  return b;
}

} // namespace

bool binding_changed(const SignatureSummary& old_signature, const SignatureSummary& new_signature) {
  return binding_shape(old_signature) != binding_shape(new_signature);
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
  case Verdict::breaks:
    return "breaks";
  case Verdict::may_break:
    return "may_break";
  case Verdict::fine:
    // Falling out of the switch means any value other than the two above also reads as "fine".
    break;
  }
  return "fine";
}

Binding bind_call(const SignatureSummary& signature, const CallShape& call) {
  Binding b;
  b.open = call.star.has_value() || call.double_star.has_value();
  // Positional-only and ordinary parameters in declared order, so index i is the slot the i-th
  // plain positional argument fills.
  std::vector<const SummaryParam*> positional;
  for (const auto& p : signature.params)
    if (p.kind != kKeywordOnly) positional.push_back(&p);

  // Counts only plain arguments before the first `*xs`; whatever the unpacking supplies is
  // unknown.
  size_t given = call.positional;
  using analyzers::CallForm;
  // `obj.m(x)`, `C(x)` and a class method through its class bind the receiver themselves;
  // `C.m(obj, x)` and a bare `m(obj, x)` pass it as the first argument.
  const bool receiver_given =
      call.form == CallForm::through_object || call.form == CallForm::constructor ||
      (call.form == CallForm::through_class && signature.receiver == Receiver::klass);
  // Example: `C.m(obj, 1)` through the class for an instance method gives 2, and 1 remains after
  // the receiver. With no plain argument, a `*xs` is assumed to supply the receiver.
  if (signature.receiver != Receiver::none && !receiver_given) {
    // `C.m(obj, x)`: the first argument is the receiver.
    if (given > 0) --given;
    else if (!call.star) return failed(std::move(b), "Passes no object for the method to run on.");
  }
  // Example: with params (a, b), 3 arguments bind a, b, "*args" if there is a vararg. Without one
  // the call fails with "at most 2".
  for (size_t i = 0; i < given; ++i) {
    if (i < positional.size()) {
      b.positional.push_back(positional[i]->name);
      b.passed.insert(positional[i]->name);
    } else if (signature.vararg) {
      b.positional.push_back("*" + *signature.vararg);
    } else {
      return failed(std::move(b), "Passes " + std::to_string(given) +
                                      " positional arguments; the method takes at most " +
                                      std::to_string(positional.size()) + ".");
    }
  }
  for (const auto& keyword : call.keywords) {
    const SummaryParam* p = param_named(signature, keyword);
    const bool positional_only = p != nullptr && p->kind == kPositionalOnly;
    if (positional_only) p = nullptr; // its name is no keyword: only **kwargs can take it
    if (p == nullptr) {
      if (!signature.kwarg)
        return failed(std::move(b), "Keyword " + in_quotes(keyword) +
                                        (positional_only ? " names a positional-only parameter."
                                                         : " names no parameter."));
      b.to_kwargs.push_back(keyword);
      continue;
    }
    // Also catches a keyword written twice, with the same message.
    if (b.passed.contains(keyword))
      return failed(std::move(b), "Parameter " + in_quotes(keyword) +
                                      " gets a value by position and by keyword.");
    b.passed.insert(keyword);
  }
  // Runs only after every argument is placed, so `passed` is complete.
  for (size_t i = 0; i < signature.params.size(); ++i) {
    const auto& p = signature.params[i];
    if (!p.required || b.passed.contains(p.name)) continue;
    // An unpacking may supply it: `*xs` the positional ones after those written, `**kw` any
    // that can be named.
    if (call.star && p.kind != kKeywordOnly) continue;
    if (call.double_star && p.kind != kPositionalOnly) continue;
    return failed(std::move(b), "Required parameter " + in_quotes(p.name) + " is not passed.");
  }
  return b;
}

CallerJudgement judge_call(const SignatureSummary& old_signature,
                           const SignatureSummary& new_signature, const DetectedChanges& changes,
                           const CallShape& call) {
  const Binding before = bind_call(old_signature, call);
  const Binding after = bind_call(new_signature, call);
  // A call that fits neither version may not be a call of this function at all, so it gets
  // may_break, not breaks.
  if (after.failure) {
    if (!before.failure) return {Verdict::breaks, *after.failure};
    return {Verdict::may_break, "Does not fit the committed signature either (" +
                                    *before.failure +
                                    "): it may call another function of that name."};
  }
  if (!before.failure) {
    // Compares only the common prefix. Example: renamed {"y": "z"}, before [x, y], after [x, z]
    // matches; after [z, x] breaks at argument 1.
    const size_t n = std::min(before.positional.size(), after.positional.size());
    for (size_t i = 0; i < n; ++i) {
      const auto renamed = changes.renamed.find(before.positional[i]);
      const std::string& was =
          renamed == changes.renamed.end() ? before.positional[i] : renamed->second;
      if (was != after.positional[i])
        return {Verdict::breaks, "Positional argument " + std::to_string(i + 1) +
                                     " now goes to " + in_quotes(after.positional[i]) +
                                     " instead of " + in_quotes(before.positional[i]) + "."};
    }
  }
  // An unpacking matters only when the shape changed; otherwise it binds as before.
  if (after.open && binding_changed(old_signature, new_signature)) {
    const std::string unpacked = call.star ? "*" + *call.star : "**" + *call.double_star;
    return {Verdict::may_break,
            "Unpacks " + unpacked + ": whether it binds the changed parameters cannot be decided."};
  }
  if (!before.failure) {
    // A keyword that newly falls into **kwargs used to name a parameter, or the old binding
    // differed.
    for (const auto& keyword : after.to_kwargs) {
      if (std::find(before.to_kwargs.begin(), before.to_kwargs.end(), keyword) ==
          before.to_kwargs.end())
        return {Verdict::may_break,
                "Keyword " + in_quotes(keyword) + " no longer names a parameter; **" +
                    new_signature.kwarg.value_or("kwargs") + " takes it."};
    }
  }
  for (const auto& change : changes.default_changes) {
    // Parameters filled only through an unpacking are not in `passed`, so they count as left out.
    if (!after.passed.contains(change.param))
      return {Verdict::may_break, "Leaves out " + in_quotes(change.param) +
                                      ", whose default changed from " + change.from + " to " +
                                      change.to + "."};
  }
  if (return_changed(changes))
    return {Verdict::may_break, "The return values changed; the caller may rely on the old ones."};
  return {Verdict::fine, "Binds to the new signature as before."};
}

} // namespace ostrel::audits::impact

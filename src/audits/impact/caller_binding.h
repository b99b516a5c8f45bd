#pragma once
// One call's arguments bound to a signature the way Python binds them, and the verdict on that
// caller when the signature changes from the committed to the working version.

#include "analyzers/call_sites.h"
#include "audits/impact/change_rules.h"
#include "audits/impact/signature_summary.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

/// The arguments of one call as written.
struct CallShape {
  size_t positional = 0;                  // plain positional arguments before any `*xs`
  std::optional<std::string> star;        // text of the first `*xs`
  std::vector<std::string> keywords;      // names of `name=value` arguments, in order
  std::optional<std::string> double_star; // text of the first `**kw`
  analyzers::CallForm form = analyzers::CallForm::through_object; // decides the receiver
};

struct Binding {
  std::optional<std::string> failure;     // why the call cannot bind (a short sentence)
  bool open = false;                      // `*xs` or `**kw` leave part of the binding unknown
  std::vector<std::string> positional;    // the parameter each plain positional argument reaches
                                          // ("*name" for the variadic one)
  std::set<std::string> passed;           // parameters the call passes by name or position
  std::vector<std::string> to_kwargs;     // keywords that only the variadic keyword takes
};

/// Binds the call to the signature: a receiver the call form does not supply takes the first
/// positional argument; then positional arguments, keywords and the variadic catch-alls as the
/// interpreter does. A required parameter that an unpacking may supply is not reported missing.
Binding bind_call(const SignatureSummary& signature, const CallShape& call);

enum class Verdict { fine, may_break, breaks };

struct CallerJudgement {
  Verdict verdict = Verdict::fine;
  std::string reason;
};

/// True when some call could bind differently: a parameter's name, kind, order or need of a
/// value, a catch-all or the receiver changed.
bool binding_changed(const SignatureSummary& old_signature, const SignatureSummary& new_signature);

/// The text of a verdict: "fine", "may_break" or "breaks".
std::string_view verdict_name(Verdict verdict);

/// The caller against both versions: it breaks when it bound the committed signature and
/// cannot bind the new one, or a positional argument now reaches another parameter (a renamed
/// one counts as the same); it may break when unpacking leaves a changed binding undecided, a
/// keyword falls into `**kwargs`, it leaves out a parameter whose default changed, or the
/// return changed; it is fine otherwise.
CallerJudgement judge_call(const SignatureSummary& old_signature,
                           const SignatureSummary& new_signature, const DetectedChanges& changes,
                           const CallShape& call);

} // namespace ostrel::audits::impact

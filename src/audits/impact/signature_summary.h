#pragma once
// The signature of the target method in one version of its file, as the change rules compare
// it: positional parameters with their defaults and annotations, the variadic names, the return
// annotation and the parameters the body rebinds.

#include "analyzers/param_shapes.h"
#include "json/record.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::audits::impact {

struct SignatureSummary {
  bool found = false;
  std::vector<std::string> required_params; // positional without a default, in order
  std::vector<std::string> optional_params; // with a default, then "*name" and "**name"
  std::optional<std::string> return_annotation;
  std::vector<analyzers::ParamSpec> params; // positional parameters but self and cls
  std::optional<std::string> vararg;
  std::optional<std::string> kwarg;
  std::vector<std::string> mutated_params; // sorted
};

} // namespace ostrel::audits::impact

template <> struct ostrel::json::RecordTraits<ostrel::audits::impact::SignatureSummary> {
  using R = ostrel::audits::impact::SignatureSummary;
  static constexpr std::string_view name = "SignatureSummary";
  static constexpr auto fields = std::make_tuple(
      field("found", &R::found), field("required_params", &R::required_params),
      field("optional_params", &R::optional_params),
      field("return_annotation", &R::return_annotation, Presence::null_when_absent),
      field("params", &R::params), field("vararg", &R::vararg, Presence::null_when_absent),
      field("kwarg", &R::kwarg, Presence::null_when_absent),
      field("mutated_params", &R::mutated_params));
};

namespace ostrel::audits::impact {

/// The summary of the method in `module` (the tree of `source`; null when the source did not
/// parse, which gives the not-found summary). With a class name, the method is looked up in
/// the first class of exactly that name.
SignatureSummary summarize_signature(const json::Value* module, std::string_view source,
                                     std::string_view method_name,
                                     const std::optional<std::string>& class_name);

/// Source text of a node cut from `source` by its position attributes (byte columns), trimmed.
std::string source_segment(const json::Value& node, std::string_view source);

/// The names among `names` that the node rebinds with a plain or annotated assignment to a bare
/// name, looking through nested statement blocks (body, finalbody, handlers, orelse) only.
std::set<std::string> find_mutated_params(const json::Value& node,
                                          const std::set<std::string, std::less<>>& names);

} // namespace ostrel::audits::impact

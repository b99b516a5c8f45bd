#pragma once
// The signature of the target method in one version of its file, as the change rules compare
// it: its parameters (positional-only, positional, keyword-only) with their defaults and
// annotations, the variadic names, the return annotation and the parameters the body rebinds.

#include "audits/impact/method_lookup.h"
#include "json/record.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::audits::impact {

/// How a caller passes a parameter: by position only, by position or keyword, by keyword only.
inline constexpr std::string_view kPositionalOnly = "positional_only";
inline constexpr std::string_view kPositionalOrKeyword = "positional_or_keyword";
inline constexpr std::string_view kKeywordOnly = "keyword_only";

struct SummaryParam {
  std::string name;
  uint64_t position = 0; // index in the definition: positional ones first, counting a receiver
  bool required = true;
  std::optional<std::string> default_text;
  std::optional<std::string> annotation;
  std::string kind; // one of the three kinds above
};

/// What receives the object a method is called on.
enum class Receiver {
  none,     // a function, a static method, or a method without a parameter to receive it
  instance, // `self` (or another first parameter) of an ordinary method
  klass,    // `cls` of a class method
};

struct SignatureSummary {
  bool found = false;
  std::vector<std::string> required_params; // without a default, in parameter order
  std::vector<std::string> optional_params; // with a default, then "*name" and "**name"
  std::optional<std::string> return_annotation;
  std::vector<SummaryParam> params; // every named parameter but a method's receiver
  std::optional<std::string> vararg;
  std::optional<std::string> kwarg;
  std::vector<std::string> mutated_params; // sorted
  // Not part of the document: how calls bind the receiver, and what defines the method.
  Receiver receiver = Receiver::none;
  bool inherited = false;
};

} // namespace ostrel::audits::impact

template <> struct ostrel::json::RecordTraits<ostrel::audits::impact::SummaryParam> {
  using R = ostrel::audits::impact::SummaryParam;
  static constexpr std::string_view name = "SummaryParam";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("position", &R::position), field("required", &R::required),
      field("default", &R::default_text, Presence::null_when_absent),
      field("annotation", &R::annotation, Presence::null_when_absent), field("kind", &R::kind));
};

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

/// The summary of a definition found in the tree of `source` (not found: the not-found
/// summary). A method's first parameter named `self` or `cls` receives the object and is left
/// out; any other parameter of that name is an ordinary one.
SignatureSummary summarize_signature(const MethodDefinition& definition, std::string_view source);

/// Source text of a node cut from `source` by its position attributes (byte columns), trimmed.
std::string source_segment(const json::Value& node, std::string_view source);

/// The names among `names` that the node rebinds with a plain or annotated assignment to a bare
/// name, looking through nested statement blocks (body, finalbody, handlers, orelse) only.
std::set<std::string> find_mutated_params(const json::Value& node,
                                          const std::set<std::string, std::less<>>& names);

} // namespace ostrel::audits::impact

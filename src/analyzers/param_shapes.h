#pragma once
// The target's signature parameter by parameter, and the shape each parameter must have for the
// body: the attributes it reads and the string keys it looks up.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::analyzers {

/// One reported parameter; `default_text` is the "default" member.
struct ParamSpec {
  std::string name;
  uint64_t position = 0;
  bool required = true;
  std::optional<std::string> default_text;
  std::optional<std::string> annotation;
};

struct ParamShapesOutput {
  std::map<std::string, std::vector<std::string>> shapes;
  std::vector<ParamSpec> params;
  std::optional<std::string> return_annotation;
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ParamSpec> {
  using R = ostrel::analyzers::ParamSpec;
  static constexpr std::string_view name = "ParamSpec";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("position", &R::position), field("required", &R::required),
      field("default", &R::default_text, Presence::null_when_absent),
      field("annotation", &R::annotation, Presence::null_when_absent));
};

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ParamShapesOutput> {
  using R = ostrel::analyzers::ParamShapesOutput;
  static constexpr std::string_view name = "ParamShapesOutput";
  static constexpr auto fields = std::make_tuple(
      field("shapes", &R::shapes), field("params", &R::params),
      field("return_annotation", &R::return_annotation, Presence::null_when_absent));
};

namespace ostrel::analyzers {

/// Fails with "Method <name> not found" or "Malformed AST: no args".
Result<json::Value> param_shapes(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers

#pragma once
// The parameters of a function node as the signature analyzers see them: positional-only,
// ordinary, then keyword-only, each with its default value.

#include "json/value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::analyzers {

struct Parameter {
  const json::Value* node = nullptr;          // the "arg" node
  std::string name;                           // its "arg" text, or "unknown"
  size_t position = 0;                        // index in the combined list, self and cls counted
  const json::Value* default_value = nullptr; // nullptr when the parameter has no default
};

/// The combined list of an "arguments" node. Positional defaults are aligned to the end of the
/// positional parameters; keyword-only defaults go by index, a null meaning none.
std::vector<Parameter> combined_parameters(const json::Value& arguments);

/// `self` and `cls` are never reported as parameters.
bool is_receiver_name(std::string_view name);

} // namespace ostrel::analyzers

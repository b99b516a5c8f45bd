/*
 * Flattens a function's arguments node into one ordered list of positional-only, ordinary and
 * keyword-only parameters. Defaults are then matched to the entries by index. The returned
 * pointers refer into `arguments`, which must outlive the list.
 */
#include "analyzers/parameter_list.h"

namespace ostrel::analyzers {
namespace {

size_t array_size(const json::Value& node, std::string_view key) {
  const auto* items = json::array_member(node, key);
  return items == nullptr ? 0 : items->size();
}

} // namespace

std::vector<Parameter> combined_parameters(const json::Value& arguments) {
  std::vector<Parameter> out;
  for (const char* key : {"posonlyargs", "args", "kwonlyargs"}) {
    if (const auto* items = json::array_member(arguments, key)) {
      for (const auto& item : *items) {
        Parameter p;
        p.node = &item;
        // An entry without "arg" text is still listed, so the positions stay consecutive.
        p.name = std::string(json::text_member(item, "arg").value_or("unknown"));
        p.position = out.size();
        out.push_back(std::move(p));
      }
    }
  }
  const size_t positional = array_size(arguments, "posonlyargs") + array_size(arguments, "args");
  const auto* defaults = json::array_member(arguments, "defaults");
  const auto* kw_defaults = json::array_member(arguments, "kw_defaults");
  const size_t default_count = defaults == nullptr ? 0 : defaults->size();
  // This guards the subtraction when there are more defaults than positional parameters, which
  // would otherwise underflow.
  const size_t first_default = positional > default_count ? positional - default_count : 0;
  for (auto& p : out) {
    const size_t i = p.position;
    // Defaults fill the tail. With posonlyargs [a], args [b, c] and defaults [1], positional is 3
    // and first_default is 2, so only c gets defaults[0].
    if (i < positional) {
      if (i >= first_default && i - first_default < default_count)
        p.default_value = &(*defaults)[i - first_default];
    } else if (kw_defaults != nullptr && i - positional < kw_defaults->size()) {
      const json::Value& value = (*kw_defaults)[i - positional];
      if (!value.is_null()) p.default_value = &value;
    }
  }
  return out;
}

bool is_receiver_name(std::string_view name) { return name == "self" || name == "cls"; }

} // namespace ostrel::analyzers

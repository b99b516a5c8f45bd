/*
 * Collects the identifiers inside type expressions written as strings, so that the scope walk can
 * count them as reads. Strings are scanned byte by byte by names_in_text. Subscripts are walked
 * into, except where their form, found through last_name, says that the contents are values.
 * embedded_type_expression finds such expressions outside annotations: typing-form subscripts, the
 * first argument of cast, and TypeAlias values.
 */
#include "audits/dead_code/type_expression_names.h"

#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>
#include <array>

namespace ostrel::audits {
namespace {

// Counting high bytes keeps a non-ASCII name whole rather than splitting it into pieces.
bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80; // UTF-8 bytes of non-ASCII identifiers
}

// Example: "Dict[str, 'x.Y']" yields Dict and str, and the quoted part is jumped over whole.
void names_in_text(std::string_view text, std::vector<std::string_view>& names) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') { // Literal['a'] inside the string: a value, not a name
      const size_t close = text.find(c, i + 1);
      // An unclosed quote ends the scan, so nothing after it is reported.
      if (close == std::string_view::npos) return;
      i = close + 1;
      continue;
    }
    if (!is_identifier_byte(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_identifier_byte(text[end])) ++end;
    // In "typing.List" only typing is a read in this scope, and List is skipped as an attribute.
    const bool attribute = i > 0 && text[i - 1] == '.';
    // A run that starts with a digit, such as "3", is consumed but never reported.
    if (!attribute && !(c >= '0' && c <= '9')) names.push_back(text.substr(i, end - i));
    i = end;
  }
}

/// The last part of a name or dotted name: "Literal" for `Literal` and `typing.Literal`.
std::string_view last_name(const json::Value* node) {
  if (node == nullptr) return {};
  const auto type = ast::node_type(*node);
  if (type == "Name") return json::text_member(*node, "id").value_or(std::string_view());
  if (type == "Attribute") return json::text_member(*node, "attr").value_or(std::string_view());
  return {};
}

/// Generic forms of `typing`, `collections.abc` and the builtins whose subscripts are types.
/// Sorted, for a binary search.
constexpr std::array<std::string_view, 55> typing_forms = {
    "AbstractAsyncContextManager", "AbstractContextManager", "AbstractSet", "Annotated",
    "AsyncContextManager", "AsyncGenerator", "AsyncIterable", "AsyncIterator", "Awaitable",
    "Callable", "ChainMap", "ClassVar", "Collection", "Concatenate", "Container",
    "ContextManager", "Coroutine", "Counter", "DefaultDict", "Deque", "Dict", "Final",
    "FrozenSet", "Generator", "Generic", "ItemsView", "Iterable", "Iterator", "KeysView", "List",
    "Mapping", "MutableMapping", "MutableSequence", "MutableSet", "NotRequired", "Optional",
    "OrderedDict", "Protocol", "ReadOnly", "Required", "Sequence", "Set", "Tuple", "Type",
    "TypeGuard", "TypeIs", "Union", "Unpack", "ValuesView", "dict", "frozenset", "list", "set",
    "tuple", "type",
};

// This works only while typing_forms stays in ascending byte order, uppercase before lowercase; an
// entry added out of order can make lookups miss.
bool is_typing_form(std::string_view name) {
  return std::binary_search(typing_forms.begin(), typing_forms.end(), name);
}

} // namespace

std::optional<std::string_view> string_text(const json::Value& node) {
  const auto type = ast::node_type(node);
  if (type == "Constant") return json::text_member(node, "value");
  if (type == "Str") return json::text_member(node, "s");
  return std::nullopt;
}

void type_expression_names(const json::Value& node, std::vector<std::string_view>& names) {
  // A string node is scanned and not walked further.
  if (const auto text = string_text(node)) return names_in_text(*text, names);
  if (ast::node_type(node) == "Subscript") {
    const auto form = last_name(json::member(node, "value"));
    if (form == "Literal") return;
    const auto* slice = json::member(node, "slice");
    if (form == "Annotated" && slice != nullptr) {
      const auto* items = json::array_member(*slice, "elts");
      // For Annotated["Order", meta] only "Order" is scanned; a slice that is not a tuple yields
      // nothing.
      if (ast::node_type(*slice) != "Tuple" || items == nullptr) return;
      if (!items->empty()) type_expression_names(items->front(), names);
      return;
    }
  }
  // Every other node passes each child through the same rules, so List[Literal["x"]] still skips
  // the literal.
  ast::for_each_child(node, [&](const json::Value& child) { type_expression_names(child, names); });
}

const json::Value* embedded_type_expression(const json::Value& node, std::string_view type) {
  if (type == "Subscript") {
    // The whole subscript is returned, so type_expression_names walks both its value and its
    // slice.
    return is_typing_form(last_name(json::member(node, "value"))) ? &node : nullptr;
  }
  if (type == "Call") {
    const auto* args = json::array_member(node, "args");
    // cast is matched by its last name, so both typing.cast and a bare cast count; a call without
    // positional arguments yields nothing.
    if (last_name(json::member(node, "func")) != "cast" || args == nullptr || args->empty())
      return nullptr;
    return &args->front();
  }
  if (type == "AnnAssign" && last_name(json::member(node, "annotation")) == "TypeAlias")
    return json::member(node, "value");
  return nullptr;
}

} // namespace ostrel::audits

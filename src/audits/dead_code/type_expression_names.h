#pragma once
// Names read by type expressions written as strings (forward references): `def f(x: "Order")`,
// `List["Order"]`, `cast("Order", x)`, `Orders: TypeAlias = "list[Order]"`. Python never reads
// these names as Name nodes, yet the code does depend on them.

#include "json/value.h"

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::audits {

/// The text of a string constant ("Constant" with a string value, or the older "Str").
std::optional<std::string_view> string_text(const json::Value& node);

/// Appends the identifiers of every string constant inside the type expression `node` (the
/// expression itself may be the string). Identifiers right after a dot are attributes and are
/// skipped, as is anything inside a nested string literal; `Literal[...]` holds values, not
/// types, and `Annotated[T, ...]` holds a type only in its first item.
void type_expression_names(const json::Value& node, std::vector<std::string_view>& names);

/// The type expression that a node outside an annotation carries, if any: the subscript of a
/// typing form (`Union[...]`, `List[...]`, `Callable[...]`, `dict[...]`, ...), the first argument
/// of `cast(...)`, or the value of an assignment annotated `TypeAlias`.
const json::Value* embedded_type_expression(const json::Value& node, std::string_view type);

} // namespace ostrel::audits

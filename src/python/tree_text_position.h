#pragma once
// Where the JSON text of a syntax tree, as json.dumps wrote ast2json's dictionaries, opens its
// first container nested too deep. The text is never made: its length is counted, so a tree too
// deep for the reader fails at the very column the reader named when it read that text.

#include "python/py_ref.h"

#include <cstddef>
#include <optional>

namespace ostrel::py {

/// The 1-based column (the text is one line) at which the text of `tree` opens its first array
/// or object nested deeper than `limit` levels. The text is json.dumps's default form: ", " and
/// ": " separators, members in ast2json's order ("_type", then dir() order), every character
/// outside printable ASCII escaped. Nullopt with a Python error set when the tree cannot be read
/// or nests no deeper than `limit`. The interpreter lock must be held.
std::optional<size_t> deep_container_column(PyObject* tree, int limit);

} // namespace ostrel::py

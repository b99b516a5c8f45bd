#pragma once
// Text of Python str objects as the tree holds it.

#include "python/py_ref.h"

#include <string>

namespace ostrel::py {

/// Replaces `out` with the UTF-8 text of the str `s`. Surrogate code points cannot be held in
/// UTF-8: a high surrogate followed by a low one joins into the character the pair encodes, and
/// any other surrogate reads as U+FFFD (how a JSON reader reads the "\udXXX" escapes that
/// json.dumps writes for them). False with a Python error set when the text cannot be read.
bool str_to_tree_text(PyObject* s, std::string& out);

} // namespace ostrel::py

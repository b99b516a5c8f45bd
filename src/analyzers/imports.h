#pragma once
// The "imports" analyzer: the modules the target file imports.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// The distinct module texts of every import statement of the file (nested ones included), in
/// ascending byte order: `import a.b` gives "a.b", `from ..x import y` gives "..x", `from .
/// import y` gives ".". Fails only when the file cannot be read or parsed.
Result<json::Value> imports(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers

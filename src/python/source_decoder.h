#pragma once
// The interpreter's reading of a source file that is not UTF-8: its encoding declaration, found
// by the interpreter's own rule (tokenize.detect_encoding), and that codec.

#include "common/source_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::py {

/// The SourceDecoder of common/source_text.h (given a byte-order mark too: the codec is then
/// "utf-8-sig", and a declaration of anything else makes the bytes unreadable). Callable from any thread: takes the interpreter
/// lock for its work. Nullopt when the bytes declare no encoding, or declare one that is
/// unknown or does not decode them (Python would not compile such a file); the exception, as an
/// error, for anything else (KeyboardInterrupt, MemoryError).
Result<std::optional<std::string>> decode_declared_source(std::string_view bytes);

} // namespace ostrel::py

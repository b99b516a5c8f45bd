#pragma once
// Python source text as the interpreter reads it from a file's bytes: a leading UTF-8
// byte-order mark is dropped, UTF-8 is taken as it is, and a file that is not UTF-8 but
// declares its encoding in its first two lines is decoded with that codec. The codecs are the
// interpreter's: the Python layer installs the decoder; without one (a native test) such a file
// fails as any other file that is not UTF-8.

#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

/// Decodes source bytes that are not UTF-8 by the encoding they declare. Nullopt when they
/// declare none, or the codec is unknown or rejects them; an error for anything else the
/// interpreter raised on the way (an interrupt, a MemoryError), to be raised unchanged.
using SourceDecoder = Result<std::optional<std::string>> (*)(std::string_view bytes);

/// Installs the decoder (once, when the module is loaded, before any call).
void set_source_decoder(SourceDecoder decoder);

/// The source text of a file's bytes. Fails with "stream did not contain valid UTF-8" when
/// the bytes are neither UTF-8 (after a byte-order mark) nor decodable by their declaration,
/// or with the decoder's error. `rewritten`, when given, tells whether the text differs from
/// the bytes (a mark dropped, a codec applied).
Result<std::string> source_text(std::string bytes, bool* rewritten = nullptr);

/// read_file_bytes then source_text.
Result<std::string> read_source_file(const std::string& path, bool* rewritten = nullptr);

} // namespace ostrel

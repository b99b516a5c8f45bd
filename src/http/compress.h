#pragma once
// The submission body: zlib format (RFC 1950: header, deflate data, Adler-32 trailer).

#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::http {

inline constexpr int kSubmissionLevel = 6;

/// Compresses `bytes` at `level`. Failures: "Compression error: ..." while compressing,
/// "Compression finish error: ..." while finishing the stream.
Result<std::string> zlib_compress(std::string_view bytes, int level = kSubmissionLevel);
/// The same, with zlib's input and output handed over in windows of at most `window` bytes (the
/// first form uses zlib's 32-bit limit); a small window lets tests cross window edges cheaply.
Result<std::string> zlib_compress(std::string_view bytes, int level, size_t window);

} // namespace ostrel::http

#pragma once
// The submission body: zlib format (RFC 1950: header, deflate data, Adler-32 trailer).

#include "common/error.h"

#include <string>
#include <string_view>

namespace ostrel::http {

inline constexpr int kSubmissionLevel = 6;

/// Compresses `bytes` at `level`. Failures: "Compression error: ..." while compressing,
/// "Compression finish error: ..." while finishing the stream.
Result<std::string> zlib_compress(std::string_view bytes, int level = kSubmissionLevel);

} // namespace ostrel::http

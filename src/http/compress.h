#pragma once
// The submission body: zlib format (RFC 1950: header, deflate data, Adler-32 trailer).

#include "common/error.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::http {

inline constexpr int kSubmissionLevel = 6;

/// Compresses `bytes` at `level`. Failures: "Compression error: ..." while compressing,
/// "Compression finish error: ..." while finishing the stream. From 1 MiB on, the input is
/// deflated in fixed pieces side by side (see deflate_run); below, as one piece, so that small
/// payloads give the very bytes of any level-6 zlib stream.
Result<std::string> zlib_compress(std::string_view bytes, int level = kSubmissionLevel);
/// The same, with zlib's input and output handed over in windows of at most `window` bytes (the
/// first form uses zlib's 32-bit limit); a small window lets tests cross window edges cheaply.
Result<std::string> zlib_compress(std::string_view bytes, int level, size_t window);

/// Raw deflate data of `text` that ends on a byte boundary without ending the stream (each
/// piece closes with a sync flush), deflated in pieces side by side. `before` is what precedes
/// `text` in the stream (its last 32 KiB prime the first piece); pass nothing when the run is
/// deflated ahead of what precedes it: the run then refers only to its own bytes.
Result<std::string> deflate_run(std::string_view before, std::string_view text,
                                int level = kSubmissionLevel);

/// A stretch of the input, [begin, begin + length), deflated ahead as `deflated` (a deflate_run
/// with nothing before it).
struct ReadyRun {
  size_t begin = 0;
  size_t length = 0;
  std::string_view deflated;
};

/// The zlib stream of `whole`, whose stretches `ready` (in order, apart) were deflated ahead;
/// the rest is deflated here, every piece of it side by side. Large inputs come out of
/// zlib_compress this way too, with nothing ready.
Result<std::string> zlib_compress_around(std::string_view whole, std::span<const ReadyRun> ready,
                                         int level = kSubmissionLevel);

} // namespace ostrel::http

#include "common/source_text.h"

#include "common/file_text.h"

#include <atomic>

namespace ostrel {
namespace {

std::atomic<SourceDecoder> g_decoder{nullptr};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

} // namespace

void set_source_decoder(SourceDecoder decoder) { g_decoder.store(decoder); }

Result<std::string> source_text(std::string bytes, bool* rewritten) {
  if (rewritten != nullptr) *rewritten = true;
  if (std::string_view(bytes).starts_with(kByteOrderMark)) {
    // The mark says UTF-8: the interpreter reads nothing else after it.
    bytes.erase(0, kByteOrderMark.size());
    if (!is_valid_utf8(bytes)) return fail_runtime(std::string(kNotUtf8));
    return bytes;
  }
  if (is_valid_utf8(bytes)) {
    if (rewritten != nullptr) *rewritten = false;
    return bytes;
  }
  const SourceDecoder decoder = g_decoder.load();
  if (decoder == nullptr) return fail_runtime(std::string(kNotUtf8));
  auto decoded = decoder(bytes);
  if (!decoded) return fail(decoded.error());
  if (!*decoded) return fail_runtime(std::string(kNotUtf8));
  return std::move(**decoded);
}

Result<std::string> read_source_file(const std::string& path, bool* rewritten) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  return source_text(std::move(*bytes), rewritten);
}

} // namespace ostrel

#include "common/source_text.h"

#include "common/file_text.h"

#include <atomic>

namespace ostrel {
namespace {

std::atomic<SourceDecoder> g_decoder{nullptr};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string_view first_two_lines(std::string_view bytes) {
  size_t end = bytes.find('\n');
  if (end != std::string_view::npos) end = bytes.find('\n', end + 1);
  return bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
}

} // namespace

void set_source_decoder(SourceDecoder decoder) { g_decoder.store(decoder); }

Result<std::string> source_text(std::string bytes, bool* rewritten) {
  if (rewritten != nullptr) *rewritten = true;
  if (std::string_view(bytes).starts_with(kByteOrderMark)) {
    // The mark says UTF-8: the interpreter reads nothing else after it.
    if (!is_valid_utf8(std::string_view(bytes).substr(kByteOrderMark.size())))
      return fail_runtime(std::string(kNotUtf8));
    const SourceDecoder decoder = g_decoder.load();
    if (decoder != nullptr && first_two_lines(bytes).find("coding") != std::string_view::npos) {
      // A declaration beside the mark must name UTF-8 ("utf-8", "utf_8"), or the interpreter
      // rejects the file: then it is read as before, mark and all, and fails to parse.
      auto decoded = decoder(bytes);
      if (!decoded) return fail(decoded.error());
      if (!*decoded) {
        if (rewritten != nullptr) *rewritten = false;
        return bytes;
      }
      return std::move(**decoded);
    }
    bytes.erase(0, kByteOrderMark.size());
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

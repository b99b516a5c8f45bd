#include "http/replies.h"

#include "json/reader.h"
#include "json/writer.h"

namespace ostrel::http {
namespace {

/// Unicode white space (the characters of the White_Space property: tab to carriage return,
/// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
/// the start of `s`: its length in bytes, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
  if (s.size() < 3) return 0;
  const std::string_view three = s.substr(0, 3);
  if (three == "\xE1\x9A\x80" || three == "\xE2\x80\xA8" || three == "\xE2\x80\xA9" ||
      three == "\xE2\x80\xAF" || three == "\xE2\x81\x9F" || three == "\xE3\x80\x80")
    return 3;
  if (three[0] == '\xE2' && three[1] == '\x80' && static_cast<unsigned char>(three[2]) >= 0x80 &&
      static_cast<unsigned char>(three[2]) <= 0x8A)
    return 3; // U+2000 to U+200A
  return 0;
}

size_t white_space_before(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    // Only a whole character counts: the tail must start at a character boundary.
    if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    if (white_space_at(tail) == n) return n;
    return 0;
  }
  return 0;
}

} // namespace

std::expected<StatusReply, std::string> read_status(std::string_view body) {
  constexpr std::string_view kFree[3] = {"result", "info", "agent_info"};
  auto document =
      json::parse_split(body, &json::detail::repeat_is_error<JobStatusResponse>, kFree);
  if (!document) return std::unexpected(std::move(document.error()));
  auto status = json::read_value<JobStatusResponse>(document->rest);
  if (!status) return std::unexpected(status.error() + json::end_position_suffix(body));
  StatusReply reply{std::move(*status), {}, {}, {}};
  std::optional<json::Value>* values[3] = {&reply.status.result, &reply.status.info,
                                           &reply.status.agent_info};
  std::optional<std::string>* texts[3] = {&reply.result, &reply.info, &reply.agent_info};
  for (size_t i = 0; i < 3; ++i) {
    const auto it = document->texts.find(kFree[i]);
    if (it != document->texts.end() && it->second != "null") *texts[i] = std::move(it->second);
    // A status written as the array of its members carries them as values.
    if (*values[i]) *texts[i] = json::to_text(**values[i]).value_or("null");
    values[i]->reset();
  }
  return reply;
}

std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_at(s)) s.remove_prefix(n);
  while (size_t n = white_space_before(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::string_view> event_data(std::string_view line) {
  const std::string_view text = trim_white_space(line);
  if (!text.starts_with("data: ")) return std::nullopt;
  return text.substr(6);
}

} // namespace ostrel::http

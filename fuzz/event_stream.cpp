// A job's event stream on any bytes: the body is cut into lines at LF, CR or CR LF as the
// client hands them out, and every line goes through what the stream reader does with it
// (UTF-8 check, trimming, "data: " lines read as JSON events, their status, error and result).
// The error bodies the client quotes are made from the same bytes.

#include "common/file_text.h"
#include "http/client.h"
#include "http/replies.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void read_line(std::string_view line) {
  using namespace ostrel;
  if (!is_valid_utf8(line)) return;
  const auto data = http::event_data(line);
  if (!data) return;
  require(line.find(*data) != std::string_view::npos);
  const auto event = json::parse(*data);
  if (!event) return;
  (void)json::text_member(*event, "status");
  (void)json::text_member(*event, "error");
  if (const json::Value* result = json::member(*event, "result")) {
    // Values read from JSON text always write back.
    require(json::to_text(*result).has_value());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size() - 1;
    else if (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') ++end;
    read_line(body.substr(start, end + 1 - start));
    start = end + 1;
  }

  const std::string lossy = http::lossy_text(body);
  require(is_valid_utf8(lossy));
  const std::string quoted = http::quoted_body(body, size % 2 == 1);
  require(is_valid_utf8(quoted));
  require(quoted.find_first_of("\r\x1b") == std::string::npos);
  return 0;
}

// The JSON reader on any bytes: plain, strict and rule-checked reads, the typed reads of the
// configuration and of the backend's replies, and the writer. Besides not crashing, what reads
// must read back the same through the writer, and what the strict read accepts the plain read
// reads alike.

#include "http/jobs.h"
#include "http/replies.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "pipeline/config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto plain = json::parse(text);
  const auto strict = json::parse_strict(text);
  if (strict) require(plain && *plain == *strict);
  if (!plain) require(!strict);

  if (plain) {
    // The writer's text of a read value reads back as that value.
    const auto written = json::to_text(*plain);
    if (written) {
      const auto again = json::parse(*written);
      require(again && *again == *plain);
    }
  } else {
    require(plain.error().find(" at line ") != std::string::npos);
  }

  (void)json::end_position_suffix(text);
  (void)pipeline::read_config(text);
  (void)json::read_text<http::JobResponse>(text);
  (void)http::read_status(text);
  return 0;
}

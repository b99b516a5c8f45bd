// Checks trace_v2 members the way the pipeline does, for the standard-library sweep: reads one
// compact JSON text per line on standard input (a trace_v2 member as get_context wrote it) and
// answers one line per input: "ok" when the member passes validate_trace_v2, reads back as the
// record, and the record written again gives the same bytes; otherwise "fail: <reason>".

#include "json/reader.h"
#include "json/writer.h"
#include "trace/v2/output.h"
#include "trace/v2/validate.h"

#include <iostream>
#include <string>

namespace {

std::string check(const std::string& text) {
  auto member = ostrel::json::parse(text);
  if (!member) return "fail: unreadable text: " + member.error();
  ostrel::json::Value document = ostrel::json::Value::object();
  document["trace_v2"] = *member;
  if (auto valid = ostrel::trace::validate_trace_v2(document); !valid)
    return "fail: " + valid.error().message;
  auto record = ostrel::trace::read_trace_v2(*member);
  if (!record) return "fail: read back: " + record.error();
  auto again = ostrel::json::to_text(ostrel::trace::trace_v2_to_value(*record));
  if (!again) return "fail: write: " + again.error();
  if (*again != text) return "fail: written again differs";
  return "ok";
}

} // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << check(line) << std::endl;
  return 0;
}

#include "search/regex.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ostrel::search {

Result<Regex> compile_regex(std::string_view pattern, RE2::Options options) {
  options.set_log_errors(false);
  // Generated alternations (many names at once) outgrow RE2's default 8 MiB budget; the
  // memory is only taken as the automaton needs it.
  options.set_max_mem(std::max<int64_t>(options.max_mem(), int64_t{64} << 20));
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                           options);
  if (!regex->ok()) return fail_runtime(regex->error());
  return regex;
}

} // namespace ostrel::search

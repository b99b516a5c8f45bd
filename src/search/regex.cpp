#include "search/regex.h"

#include <string>

namespace ostrel::search {

Result<Regex> compile_regex(std::string_view pattern, RE2::Options options) {
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                           options);
  if (!regex->ok()) return fail_runtime(regex->error());
  return regex;
}

} // namespace ostrel::search

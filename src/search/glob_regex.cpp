/*
 * Turns the search's globs into RE2 expression text ending in "$". The file-pattern form rewrites
 * only "." and "*", while the path form also escapes metacharacters and maps "?".
 * file_pattern_regex compiles its text and, when that fails, compiles it once more in glob_problem
 * to word the error.
 */
#include "search/glob_regex.h"

namespace ostrel::search {

std::string file_pattern_regex_text(std::string_view glob) {
  std::string out;
  out.reserve(glob.size() + 8);
  // Example: "*.py" becomes ".*\.py$".
  for (const char c : glob) {
    if (c == '.') out += "\\.";
    else if (c == '*') out += ".*";
    else out.push_back(c);
  }
  out.push_back('$');
  return out;
}

namespace {

/// What is wrong with a translated glob, in the glob's own terms: RE2's description without the
/// piece of the translation it quotes ("missing ]" rather than "missing ]: [$").
std::string glob_problem(const std::string& translated) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 failed(translated, options);
  std::string problem = failed.error();
  const std::string quoted = ": " + failed.error_arg();
  // The quoted fragment is cut only when the message really ends with ": " and that fragment, so
  // any other wording stays whole.
  if (!failed.error_arg().empty() && problem.ends_with(quoted))
    problem.resize(problem.size() - quoted.size());
  return problem;
}

} // namespace

Result<Regex> file_pattern_regex(std::string_view glob) {
  const std::string translated = file_pattern_regex_text(glob);
  auto regex = compile_regex(translated);
  if (!regex)
    return fail_runtime("invalid glob '" + std::string(glob) + "': " + glob_problem(translated));
  return regex;
}

std::string path_glob_regex_text(std::string_view glob) {
  static constexpr std::string_view kEscaped = "$()+.[\\]^{|}";
  std::string out;
  out.reserve(glob.size() + 8);
  for (const char c : glob) {
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out.push_back('.');
    } else {
      // "*" and "?" are handled above and need no entry in kEscaped: "a+b?" becomes "a\+b.$".
      if (kEscaped.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
  }
  out.push_back('$');
  return out;
}

Result<Regex> path_glob_regex(std::string_view glob) {
  return compile_regex(path_glob_regex_text(glob));
}

} // namespace ostrel::search

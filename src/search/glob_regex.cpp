#include "search/glob_regex.h"

namespace ostrel::search {

std::string file_pattern_regex_text(std::string_view glob) {
  std::string out;
  out.reserve(glob.size() + 8);
  for (const char c : glob) {
    if (c == '.') out += "\\.";
    else if (c == '*') out += ".*";
    else out.push_back(c);
  }
  out.push_back('$');
  return out;
}

Result<Regex> file_pattern_regex(std::string_view glob) {
  return compile_regex(file_pattern_regex_text(glob));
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

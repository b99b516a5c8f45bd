// Ignore files and glob translations on any bytes. The input is an ignore file, then after the
// first \x01 byte the paths to match, one a line; the first byte's low bit asks for case folding
// and its next bit treats the paths as directories.
//
// Oracles: a glob compared directly (literal, suffix, prefix) matches what its regular
// expression matches; the rules matched in one regex set decide as the same rules matched one
// by one, last match winning; the simple glob translations of the project search compile or
// fail without a fault.

#include "search/glob_regex.h"
#include "search/ignore_glob.h"
#include "search/ignore_rules.h"

#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ostrel::search;

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(at, start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void check_glob(std::string_view glob, bool fold, const std::vector<std::string_view>& paths) {
  const auto compiled = IgnoreGlob::compile(glob, fold);
  const auto regex_text = ignore_glob_regex_text(glob, fold);
  require(compiled.has_value() == regex_text.has_value());
  if (!compiled) return;
  const RE2 regex(*regex_text, ignore_glob_options());
  if (!regex.ok()) return; // beyond RE2's limits: the rule is dropped by the caller
  for (const std::string_view path : paths)
    require(compiled->matches(path) ==
            RE2::FullMatch(re2::StringPiece(path.data(), path.size()), regex));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fold = (data[0] & 1) != 0;
  const bool is_dir = (data[0] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t mark = rest.find('\x01');
  const std::string_view text = rest.substr(0, mark);
  std::vector<std::string_view> paths;
  if (mark != std::string_view::npos)
    for (const std::string_view path : split(rest.substr(mark + 1), '\n'))
      if (!path.empty() && path.front() != '/') paths.push_back(path);

  const std::vector<std::string_view> lines = split(text, '\n');
  // Every line compiles a few expressions here: longer files only slow the search down.
  if (lines.size() > 24) return 0;
  for (std::string_view line : lines) {
    check_glob(line, fold, paths);
    (void)file_pattern_regex(line);
    (void)path_glob_regex(line);
  }

  // Each line parsed alone holds at most that line's rule; the last of them that matches
  // decides, as the whole file's rules must.
  const IgnoreRules rules = IgnoreRules::parse(text, fold);
  // The parser drops a byte order mark at the start of the file only: a later line is given
  // one in front, so that what it drops is that one and not the line's own.
  std::vector<IgnoreRules> single;
  for (size_t i = 0; i < lines.size(); ++i)
    single.push_back(
        IgnoreRules::parse((i == 0 ? "" : "\xEF\xBB\xBF") + std::string(lines[i]), fold));
  for (const std::string_view path : paths) {
    IgnoreMatch expected = IgnoreMatch::none;
    for (size_t i = single.size(); i-- > 0;) {
      const IgnoreMatch m = single[i].match(path, is_dir);
      if (m != IgnoreMatch::none) {
        expected = m;
        break;
      }
    }
    require(rules.match(path, is_dir) == expected);
  }
  return 0;
}

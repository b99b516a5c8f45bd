#include "search/ignore_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::search {

namespace {

/// git's rule: trailing spaces go, unless the last one is escaped by a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t keep = line.size();
  bool in_spaces = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
      continue;
    }
    if (c == '\\') {
      if (++i >= line.size()) return line; // a lone final backslash: git keeps the line as is
    }
    in_spaces = false;
    keep = line.size();
  }
  return in_spaces ? line.substr(0, keep) : line;
}

bool read_whole_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[16384];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

} // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Rule rule{IgnoreGlob(), false, false, false};
    if (!line.empty() && line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    rule.anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    auto glob = IgnoreGlob::compile(line);
    if (!glob) continue;
    rule.glob = std::move(*glob);
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

std::shared_ptr<const IgnoreRules> IgnoreRules::load(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) return nullptr;
  auto rules = std::make_shared<IgnoreRules>(parse(text));
  if (rules->empty()) return nullptr;
  return rules;
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->glob.matches(it->anchored ? path : name))
      return it->negated ? IgnoreMatch::allow : IgnoreMatch::ignore;
  }
  return IgnoreMatch::none;
}

} // namespace ostrel::search

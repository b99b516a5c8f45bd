#include "search/git_files.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ostrel::search {

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

/// A git config value: quotes removed, backslash escapes resolved, a comment cut off.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    } else if ((c == '#' || c == ';') && !quoted) {
      break;
    } else {
      out.push_back(c);
    }
  }
  return std::string(trim(out));
}

/// core.excludesFile of one config file text, the last setting winning as in git.
std::optional<std::string> excludes_file_setting(std::string_view text) {
  std::optional<std::string> found;
  bool in_core = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      in_core = equals_ignoring_case(trim(line.substr(1, close - 1)), "core");
      line = trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equals_ignoring_case(trim(line.substr(0, eq)), "excludesfile")) continue;
    found = config_value(line.substr(eq + 1));
  }
  return found;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string expand_home(std::string path, const std::optional<std::string>& home) {
  if (home && path.starts_with("~/")) return *home + path.substr(1);
  return path;
}

} // namespace

std::optional<std::string> global_excludes_path() {
  const auto home = env("HOME");
  const auto xdg = env("XDG_CONFIG_HOME");
  std::optional<std::string> config_dir;
  if (xdg) config_dir = *xdg;
  else if (home) config_dir = *home + "/.config";

  // ~/.gitconfig is read after the XDG file, so its setting wins.
  if (home)
    if (auto text = read_file(*home + "/.gitconfig"))
      if (auto setting = excludes_file_setting(*text); setting && !setting->empty())
        return expand_home(*setting, home);
  if (config_dir)
    if (auto text = read_file(*config_dir + "/git/config"))
      if (auto setting = excludes_file_setting(*text); setting && !setting->empty())
        return expand_home(*setting, home);
  if (!config_dir) return std::nullopt;
  return *config_dir + "/git/ignore";
}

std::string repository_exclude_path(const std::string& dir) {
  const std::string dot_git = dir + "/.git";
  auto link = read_file(dot_git);
  if (!link || !link->starts_with("gitdir:")) return dot_git + "/info/exclude";
  std::string git_dir(trim(std::string_view(*link).substr(7)));
  if (!git_dir.starts_with("/")) git_dir = dir + "/" + git_dir;
  if (auto common = read_file(git_dir + "/commondir")) {
    std::string common_dir(trim(*common));
    if (!common_dir.starts_with("/")) common_dir = git_dir + "/" + common_dir;
    return common_dir + "/info/exclude";
  }
  return git_dir + "/info/exclude";
}

} // namespace ostrel::search

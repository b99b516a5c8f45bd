/*
 * Reads git's configuration in git's order: the system file, the global or XDG file, the
 * repository's config, then GIT_CONFIG_* environment settings. Each source can override the ones
 * before it. ConfigReader lexes each file with git's grammar and builds lowercased "section.name"
 * keys. It follows include.path and includeIf entries up to a depth limit, and keeps only
 * core.excludesfile and core.ignorecase. read_git_ignore_settings then turns these into the
 * excludes file path, falling back to the XDG "ignore" file only when the setting never appeared.
 */
#include "search/git_config.h"

#include "common/file_text.h"
#include "search/git_files.h"
#include "search/ignore_glob.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace ostrel::search {

namespace {

// git refuses to nest includes deeper than this.
constexpr int kMaxIncludeDepth = 10;

// Returns nullopt only for an unset variable. Callers treat a variable set to the empty string
// differently from an unset one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

/// git's character classes (ASCII only; no vertical tab or form feed in "space").
bool git_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool git_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool git_alnum(int c) { return git_alpha(c) || (c >= '0' && c <= '9'); }
bool key_char(int c) { return git_alnum(c) || c == '-'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only `a` is folded, so the second argument must already be lowercase.
bool equal_lower(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower_b[i]) return false;
  return true;
}

/// git's boolean: true/yes/on, false/no/off/"" (any case), or an integer; nullopt otherwise.
std::optional<bool> parse_bool(const std::optional<std::string>& value) {
  if (!value) return true; // a name alone
  const std::string& v = *value;
  if (v.empty()) return false;
  if (equal_lower(v, "true") || equal_lower(v, "yes") || equal_lower(v, "on")) return true;
  if (equal_lower(v, "false") || equal_lower(v, "no") || equal_lower(v, "off")) return false;
  char* end = nullptr;
  // Base 0 also accepts hex and octal prefixes. "0x10" is true and "0" is false, while "1x" leaves
  // `end` short of the terminator and yields nullopt.
  const long number = std::strtol(v.c_str(), &end, 0);
  if (end == v.c_str() || *end != '\0') return std::nullopt;
  return number != 0;
}

/// git's "~/" and "~user/" expansion; nullopt when it cannot be done.
std::optional<std::string> interpolate_path(const std::string& path) {
  if (!path.starts_with("~")) return path;
  const size_t slash = path.find('/');
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  // Handles "~" alone and "~/...": "~/a" becomes HOME + "/a". Without HOME the path cannot be
  // expanded.
  if (slash == 1 || path.size() == 1) {
    auto home = env("HOME");
    if (!home) return std::nullopt;
    return *home + rest;
  }
  // The user name lies between "~" and the first slash. "~user" with no slash takes the whole rest
  // and appends nothing.
  const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
  const struct passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
  return std::string(entry->pw_dir) + rest;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/a/b.cfg" gives "/a/". A name without a slash gives the empty
  // string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  // Falls back to the given path when realpath fails, for example on a missing file.
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

/// Reads config files and gathers the settings.
class ConfigReader {
public:
  // `git_dir` is used only to evaluate includeIf conditions.
  explicit ConfigReader(std::string git_dir) : git_dir_(std::move(git_dir)) {}

  /// The settings of GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>.
  void read_environment() {
    const auto count = env("GIT_CONFIG_COUNT");
    if (!count || count->empty()) return;
    char* end = nullptr;
    const long n = std::strtol(count->c_str(), &end, 10);
    // An empty count, trailing characters, zero or a negative count cause the environment settings
    // to be ignored.
    if (*end != '\0' || n <= 0) return;
    for (long i = 0; i < n; ++i) {
      const auto key = env(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
      const auto value = env(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
      if (!key || !value) return; // git stops with an error here
      // Section and name are case-insensitive, a subsection is not.
      std::string var = *key;
      // Only the text before the first dot and after the last dot is lowercased.
      // "includeIf.GitDir:/X/.Path" becomes "includeif.GitDir:/X/.path". A key without a dot is
      // skipped.
      const size_t first = var.find('.'), last = var.rfind('.');
      if (first == std::string::npos) continue;
      for (size_t j = 0; j < var.size(); ++j)
        if (j < first || j > last) var[j] = lower(static_cast<unsigned char>(var[j]));
      // An empty origin path makes a relative include.path from the environment refused, and depth
      // 0 starts the include count.
      setting(var, value, "", 0);
    }
  }

  // An unreadable or missing file is skipped silently.
  void read_file_at(const std::string& path, int depth) {
    auto text = read_file_bytes(path);
    if (!text) return;
    parse(*text, path, depth);
  }

  // An empty outer optional means the key never appeared. An empty inner optional means it
  // appeared but "~" expansion failed.
  std::optional<std::optional<std::string>> excludes_file; // set at all / its value
  bool ignore_case = false;

private:
  /// One config file, in git's grammar.
  class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}
    bool eof = false;

    /// The next character, "\r\n" read as "\n", the end as "\n" (with `eof` set).
    int next() {
      if (pos_ >= text_.size()) {
        eof = true;
        return '\n';
      }
      int c = static_cast<unsigned char>(text_[pos_++]);
      // Folds "\r\n" into the '\n'. A lone '\r' is returned as is.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
      return c;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
  };

  void parse(std::string_view text, const std::string& path, int depth) {
    // A leading UTF-8 byte order mark is skipped.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Lexer in(text);
    std::string var;
    // `base` is the length of the "section." prefix. Each entry truncates `var` back to it before
    // appending its own name.
    size_t base = 0;
    bool comment = false;
    for (;;) {
      const int c = in.next();
      if (c == '\n') {
        // End of text also arrives as '\n', and only `eof` tells the two apart.
        if (in.eof) return;
        comment = false;
        continue;
      }
      if (comment || git_space(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        var.clear();
        // A malformed or empty "[]" header stops reading the rest of this file. Settings applied
        // earlier stay in effect.
        if (!section_header(in, var) || var.empty()) return;
        var.push_back('.');
        base = var.size();
        continue;
      }
      // A name must start with a letter. Any other character ends the file's parse.
      if (!git_alpha(c)) return;
      var.resize(base);
      var.push_back(lower(c));
      std::optional<std::string> value;
      if (!entry(in, var, value)) return;
      setting(var, value, path, depth);
    }
  }

  static bool section_header(Lexer& in, std::string& var) {
    for (;;) {
      int c = in.next();
      // Checked before the ']' test, so an unterminated header at end of text fails.
      if (in.eof) return false;
      if (c == ']') return true;
      if (git_space(c)) {
        // [section "subsection"]: the subsection keeps its case; "\x" is x.
        do {
          if (c == '\n') return false;
          c = in.next();
        } while (git_space(c));
        if (c != '"') return false;
        var.push_back('.');
        for (;;) {
          c = in.next();
          if (c == '\n') return false;
          if (c == '"') break;
          if (c == '\\') {
            c = in.next();
            if (c == '\n') return false;
          }
          var.push_back(static_cast<char>(c));
        }
        // The closing quote must be followed directly by ']'.
        return in.next() == ']';
      }
      // Dots are allowed, so "[a.B]" gives the prefix "a.b.".
      if (!key_char(c) && c != '.') return false;
      var.push_back(lower(c));
    }
  }

  /// The rest of a name, then "= value" or nothing (a name alone).
  static bool entry(Lexer& in, std::string& var, std::optional<std::string>& value) {
    int c;
    for (;;) {
      c = in.next();
      if (in.eof || !key_char(c)) break;
      var.push_back(lower(c));
    }
    while (c == ' ' || c == '\t') c = in.next();
    // A name alone leaves `value` empty, which parse_bool reads as true.
    if (c == '\n') return true;
    if (c != '=') return false;
    value.emplace();
    return parse_value(in, *value);
  }

  static bool parse_value(Lexer& in, std::string& out) {
    bool quote = false, comment = false;
    size_t spaces = 0;
    for (;;) {
      int c = in.next();
      // A line ending inside an open quote makes the entry invalid.
      if (c == '\n') return !quote;
      if (comment) continue;
      if (git_space(c) && !quote) {
        // For example, "a \t b  " yields "a   b": the tab counts as one blank and the trailing
        // blanks are dropped. Leading white space is dropped because `out` is still empty.
        if (!out.empty()) ++spaces; // inner white space becomes blanks, trailing goes
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      // Pending blanks are written before any non-space character, including a quote or an escape.
      out.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = in.next();
        switch (c) {
        case '\n':
          continue; // a continued line
        case 't':
          c = '\t';
          break;
        case 'b':
          c = '\b';
          break;
        case 'n':
          c = '\n';
          break;
        case '\\':
        case '"':
          break;
        default:
          return false; // git rejects other escapes
        }
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      out.push_back(static_cast<char>(c));
    }
  }

  void setting(const std::string& var, const std::optional<std::string>& value,
               const std::string& path, int depth) {
    // A later setting replaces an earlier one, so reading order decides precedence.
    if (var == "core.excludesfile") {
      // git insists on a value here; a name alone leaves the setting as it was.
      if (value) excludes_file = interpolate_path(*value);
      return;
    }
    if (var == "core.ignorecase") {
      if (auto flag = parse_bool(value)) ignore_case = *flag;
      return;
    }
    if (var == "include.path") {
      include(value, path, depth);
      return;
    }
    // The key must be longer than "includeif." (10 characters) plus ".path" (5). For example,
    // "includeif.gitdir:~/w/.path" gives the condition "gitdir:~/w/".
    if (var.starts_with("includeif.") && var.ends_with(".path") && var.size() > 15) {
      const std::string condition = var.substr(10, var.size() - 15);
      if (condition_holds(condition, path)) include(value, path, depth);
    }
  }

  void include(const std::optional<std::string>& value, const std::string& from, int depth) {
    // Top-level files are read at depth 0. An include found at depth 9 is read at depth 10, and
    // any include inside it is ignored.
    if (!value || depth >= kMaxIncludeDepth) return;
    auto path = interpolate_path(*value);
    if (!path) return;
    if (!path->starts_with("/")) {
      if (from.empty()) return; // git refuses a relative include from the environment
      *path = directory_of(from) + *path;
    }
    read_file_at(*path, depth + 1);
  }

  /// includeIf "gitdir:<pattern>" (or "gitdir/i:", either case): the pattern, "~/" expanded,
  /// "./" taken from the including file's directory, "**/" put before a relative one and "**"
  /// after a trailing "/", matched against the git directory (its real path, then as given).
  bool condition_holds(const std::string& condition, const std::string& from) const {
    bool fold = false;
    std::string pattern;
    if (condition.starts_with("gitdir:")) {
      pattern = condition.substr(7);
    } else if (condition.starts_with("gitdir/i:")) {
      pattern = condition.substr(9);
      fold = true;
    } else if (condition.starts_with("onbranch:")) {
      return on_branch(condition.substr(9));
    } else {
      return false;
    }
    if (auto expanded = interpolate_path(pattern)) pattern = *expanded;
    if (pattern.starts_with("./")) {
      const std::string dir = directory_of(real_path(from));
      // "./" is replaced by the including file's real directory without its trailing slash. "./x"
      // from "/h/.gitconfig" becomes "/h/x".
      pattern = dir.substr(0, dir.empty() ? 0 : dir.size() - 1) + pattern.substr(1);
    } else if (!pattern.starts_with("/")) {
      pattern.insert(0, "**/");
    }
    if (pattern.ends_with("/")) pattern += "**";
    auto glob = IgnoreGlob::compile(pattern, fold);
    if (!glob) return false;
    // The real path of the git directory is tried first, then the path as given.
    return glob->matches(real_path(git_dir_)) || glob->matches(git_dir_);
  }

  /// includeIf "onbranch:<pattern>": HEAD names a branch that the pattern matches ("**"
  /// put after a trailing "/").
  bool on_branch(std::string pattern) const {
    auto head = read_file_bytes(git_dir_ + "/HEAD");
    if (!head || !head->starts_with("ref: refs/heads/")) return false;
    // 16 is the length of "ref: refs/heads/". A HEAD that holds a bare commit id fails the prefix
    // test above.
    std::string branch = head->substr(16);
    while (!branch.empty() && git_space(branch.back())) branch.pop_back();
    if (pattern.ends_with("/")) pattern += "**";
    auto glob = IgnoreGlob::compile(pattern);
    return glob && glob->matches(branch);
  }

  std::string git_dir_;
};

bool env_true(const char* name) {
  auto value = env(name);
  if (!value) return false;
  // A value that is not a git boolean counts as false.
  return parse_bool(value).value_or(false);
}

} // namespace

GitIgnoreSettings read_git_ignore_settings(const std::string& top, const std::string& git_dir) {
  ConfigReader reader(git_dir);
  // The system file is read first, so every later source can override it.
  if (!env_true("GIT_CONFIG_NOSYSTEM"))
    reader.read_file_at(env("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"), 0);

  const auto home = env("HOME");
  std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME is treated as unset, so HOME's .config is used instead.
  if (xdg && xdg->empty()) xdg.reset();
  std::optional<std::string> xdg_git;
  if (xdg) xdg_git = *xdg + "/git";
  else if (home) xdg_git = *home + "/.config/git";

  // GIT_CONFIG_GLOBAL replaces both the XDG config and ~/.gitconfig.
  if (auto global = env("GIT_CONFIG_GLOBAL")) {
    reader.read_file_at(*global, 0);
  } else {
    if (xdg_git) reader.read_file_at(*xdg_git + "/config", 0);
    if (home) reader.read_file_at(*home + "/.gitconfig", 0);
  }
  reader.read_file_at(common_git_dir(git_dir) + "/config", 0);
  // Environment settings come last and override every file.
  reader.read_environment();

  GitIgnoreSettings settings;
  settings.ignore_case = reader.ignore_case;
  if (reader.excludes_file) {
    // An empty setting names no file (and does not fall back to the default).
    if (*reader.excludes_file && !(*reader.excludes_file)->empty()) {
      std::string path = **reader.excludes_file;
      // A relative excludes file is taken from `top`.
      if (!path.starts_with("/")) path = top + "/" + path;
      settings.excludes_file = std::move(path);
    }
  } else if (xdg_git) {
    // The XDG default applies only when core.excludesfile never appeared.
    settings.excludes_file = *xdg_git + "/ignore";
  }
  return settings;
}

} // namespace ostrel::search

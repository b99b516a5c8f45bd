#pragma once
// One glob of the gitignore language, matched against a whole path byte by byte, the way
// git's wildmatch does with path-name semantics:
//   - "*" matches any run of bytes except "/", "?" any one byte except "/";
//   - "[...]" is a class of bytes with ranges, "!" or "^" negation and the POSIX names
//     ("[[:digit:]]", ASCII only, "space" without vertical tab and form feed, as in git); a
//     reversed range "[z-a]" holds its first end; a class never matches "/";
//   - a backslash makes the next byte literal;
//   - two or more stars form a recursive wildcard only as a whole path component: "**/x"
//     (zero or more leading directories), "x/**" (everything inside x), "x/**/y" (zero or more
//     directories between); anywhere else they act as a single "*".
// A glob that can never match (an unclosed class, a trailing backslash, an empty class) does
// not compile, so callers drop it, as git and ripgrep effectively do.

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::search {

class IgnoreGlob {
public:
  /// `fold`: ASCII letters match either case (git's core.ignoreCase).
  static std::optional<IgnoreGlob> compile(std::string_view glob, bool fold = false);

  /// True when the glob matches all of `path`.
  bool matches(std::string_view path) const;

  /// The regular expression (Latin-1, to be matched whole) when the glob needs one; empty for
  /// globs that are compared directly. Lets a rule list match many globs in one pass.
  const std::string& regex_text() const { return regex_text_; }

private:
  // Most ignore globs are a name or "*.ext"; those are compared directly instead of running a
  // regular expression for every entry of the walk.
  enum class Strategy { literal, suffix, prefix, regex };

  Strategy strategy_ = Strategy::regex;
  bool fold_ = false;
  std::string literal_;
  std::string regex_text_;
  std::shared_ptr<const RE2> regex_;
};

/// The regular expression (Latin-1, bytes) equivalent to a gitignore glob, without anchors;
/// nullopt when the glob can never match.
std::optional<std::string> ignore_glob_regex_text(std::string_view glob, bool fold = false);

/// The options ignore-glob expressions are compiled with: Latin-1 (paths are bytes),
/// case-sensitive, silent.
RE2::Options ignore_glob_options();

} // namespace ostrel::search

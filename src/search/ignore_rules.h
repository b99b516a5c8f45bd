#pragma once
// The rules of one ignore file (.gitignore, .ignore, info/exclude, the global excludes file),
// in git's pattern language:
//   - a NUL byte ends its line; blank lines and lines starting with "#" are skipped; trailing
//     spaces are dropped unless escaped with a backslash; "\#" and "\!" start a pattern with a
//     literal "#" or "!";
//   - "!" negates: a path matched by it is re-included;
//   - a trailing "/" restricts the pattern to directories;
//   - a pattern with a "/" at its start or in its middle is anchored: it is matched against the
//     whole path relative to the ignore file's directory (a leading "/" is dropped first);
//     otherwise it is matched against the last path component at any depth;
//   - the last pattern that matches decides.
// Re-including a file inside an ignored directory is impossible because the walker never
// enters ignored directories; nothing here needs to know about that.

#include "search/ignore_glob.h"

#include <re2/set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

enum class IgnoreMatch {
  none,   // no pattern matched
  ignore, // the last matching pattern excludes the path
  allow,  // the last matching pattern is a negation ("!pattern")
};

class IgnoreRules {
public:
  /// `fold`: patterns match either case of ASCII letters (git's core.ignoreCase).
  static IgnoreRules parse(std::string_view text, bool fold = false);

  /// The rules of the file at `path`; null when it cannot be read or holds no usable pattern.
  /// With `follow_links` false a file that is a symbolic link is not read (git's rule for the
  /// ".gitignore" files of a working tree).
  static std::shared_ptr<const IgnoreRules> load(const std::string& path, bool fold = false,
                                                 bool follow_links = true);

  /// Matches `path`, relative to the ignore file's directory ("a/b.py", no leading "/").
  IgnoreMatch match(std::string_view path, bool is_dir) const;

  bool empty() const { return rules_.empty(); }

private:
  struct Rule {
    IgnoreGlob glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;
    bool in_set = false; // matched through one of the sets below
  };

  /// The rules that need a regular expression, matched in one pass: one set for anchored
  /// rules (against the path) and one for the others (against the last component).
  struct RegexSet {
    std::shared_ptr<RE2::Set> set;
    std::vector<size_t> rules; // set index -> rule index
  };

  void build_sets();
  /// Raises `best` (a rule index, or npos for none) to the newest rule of `regexes` that
  /// matches `subject`.
  void match_set(const RegexSet& regexes, std::string_view subject, bool is_dir,
                 size_t& best) const;

  std::vector<Rule> rules_;
  RegexSet anchored_;
  RegexSet unanchored_;
};

} // namespace ostrel::search

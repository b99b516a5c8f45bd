#pragma once
// The part of git's configuration that decides what a repository ignores: core.excludesFile
// (the user's global excludes file) and core.ignoreCase.
//
// The files are read the way git reads them, in its order, the last setting winning:
//   - the system file ($GIT_CONFIG_SYSTEM, else /etc/gitconfig), unless GIT_CONFIG_NOSYSTEM
//     is true;
//   - the global files: $GIT_CONFIG_GLOBAL alone when it is set, else
//     $XDG_CONFIG_HOME/git/config (~/.config/git/config) and then ~/.gitconfig;
//   - the repository's own config (in its common git directory);
//   - the environment's GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>.
// Each file may pull in others with include.path and includeIf "gitdir:...", "gitdir/i:..."
// or "onbranch:..." (other conditions never hold here), read at the place of the include, a
// relative path being relative to the including file. The syntax is git's: sections, "[section
// "subsection"]", case-insensitive names, a name alone meaning true, values with quotes,
// the escapes \n \t \b \\ \", a backslash at the end of a line continuing it, comments
// after "#" or ";". git stops with an error on a malformed file (or a setting it cannot
// expand); here the settings read before the fault stand and the rest of that file is dropped.
// Not read: the settings `git -c` passes down (GIT_CONFIG_PARAMETERS) and a worktree's own
// config.worktree; neither is met when the module runs outside git.

#include <optional>
#include <string>

namespace ostrel::search {

struct GitIgnoreSettings {
  /// The global excludes file to read: core.excludesFile with "~/" and "~user/" expanded and
  /// a relative path taken from the working tree's top; by default
  /// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. nullopt for none (an empty
  /// setting, or nowhere to look).
  std::optional<std::string> excludes_file;
  /// core.ignoreCase: patterns match either case of ASCII letters.
  bool ignore_case = false;
};

/// The settings for the repository whose working tree's top is `top` and whose git
/// directory is `git_dir`.
GitIgnoreSettings read_git_ignore_settings(const std::string& top, const std::string& git_dir);

} // namespace ostrel::search

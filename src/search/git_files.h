#pragma once
// Where git keeps the ignore files that do not live in the working tree: the user's global
// excludes file and a repository's info/exclude.

#include <optional>
#include <string>

namespace ostrel::search {

/// The user's global excludes file: core.excludesFile from ~/.gitconfig or, failing that, from
/// $XDG_CONFIG_HOME/git/config (~/.config/git/config); by default
/// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. A leading "~/" is expanded.
/// nullopt when neither HOME nor XDG_CONFIG_HOME tells where to look.
std::optional<std::string> global_excludes_path();

/// The info/exclude file of the repository whose working tree is `dir` (which holds `.git`).
/// `.git` may be the git directory itself or a file "gitdir: <path>" (worktrees, submodules);
/// a worktree's excludes live in the common directory named by its "commondir" file.
std::string repository_exclude_path(const std::string& dir);

} // namespace ostrel::search

#pragma once
// Where git keeps what a working tree needs besides its own files: whether a ".git" really
// makes a repository, and where its git directory and info/exclude live.

#include <optional>
#include <string>

namespace ostrel::search {

/// The git directory of the working tree whose top is `dir`, when `dir/.git` is a repository
/// the way git judges one: a directory, or a file "gitdir: <path>" (worktrees, submodules;
/// relative to `dir`) naming one, that holds a valid HEAD and (in its common directory)
/// "objects" and "refs". nullopt for a junk file, an empty directory, a dangling link, ...
std::optional<std::string> repository_git_dir(const std::string& dir);

/// The common directory of a git directory: the one its "commondir" file names (a worktree's
/// main repository), else the git directory itself.
std::string common_git_dir(const std::string& git_dir);

/// The info/exclude file of the repository whose git directory is `git_dir`.
std::string repository_exclude_path(const std::string& git_dir);

} // namespace ostrel::search

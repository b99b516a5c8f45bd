#pragma once
// The project walker: lists a directory tree the way a developer's search tool does, with the
// project's ignore files honoured.
//
//   - Hidden files and directories are visited, except a directory named ".git" (anywhere
//     below the root), which is never walked.
//   - ".ignore" files apply anywhere. ".gitignore" files, the repository's info/exclude and the
//     user's global excludes file apply only inside a git repository (a directory whose ".git"
//     git takes for a repository, at or above the entry; a junk ".git" file or an empty ".git"
//     directory makes none). A ".gitignore" above the nearest repository root does not apply.
//     A ".gitignore" that is a symbolic link is not read, as in git.
//   - The global excludes file and core.ignoreCase come from git's configuration as git reads
//     it for that repository (see git_config.h); with core.ignoreCase the git ignore files
//     match ASCII letters in either case.
//   - The ignore files of the root's parent directories apply too, matched against the path
//     from each parent (the root's real path joined with the entry's relative path).
//   - Precedence: the nearest ".ignore" with a matching pattern decides; failing that the
//     nearest ".gitignore", then info/exclude, then the global file. Matching is case-sensitive
//     unless the repository sets core.ignoreCase.
//   - An ignored directory is not entered, so nothing under it can be re-included.
//   - Symbolic links are reported but never followed (except a root that is one); no depth
//     limit; depth-first, a directory before its contents, entries in the order the file system
//     returns them; one thread. Unreadable directories and ignore files are skipped silently.
//
// Two differences from git are kept on purpose:
//   - The root itself is never matched against the rules: walking a directory that a
//     parent's rules ignore lists its contents (git lists nothing). Asking for a directory by
//     name is taken as wanting its files.
//   - "**" that is not a whole path component ("a**/b") is an ordinary "*", as git's own
//     documentation and ripgrep describe it; git's matcher lets it reach through directories.

#include "common/stop.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

enum class EntryKind { file, directory, symlink, other };

struct WalkEntry {
  /// The root, unchanged, joined with the entry's relative path ("proj/src/a.py").
  std::string_view path;
  /// The entry's own type (a symbolic link is a symlink, whatever it points to).
  EntryKind kind;
};

/// Called for every entry the walk keeps. For a directory, returning false skips its contents;
/// the result is ignored for other entries.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

/// Walks `root`. A root that is a file is visited as the only entry; a missing root visits
/// nothing. A requested stop ends the walk before the next entry.
void walk(std::string_view root, const WalkVisitor& visit, const StopToken& stop = {});

/// The regular files of the walk, in walk order.
std::vector<std::string> walk_files(std::string_view root);

} // namespace ostrel::search

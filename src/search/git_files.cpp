/*
 * Decides whether a working tree's ".git" makes a real repository and where that repository's
 * files live. repository_git_dir stats dir/.git, follows a "gitdir: " file when it is not a
 * directory, and accepts the result only when is_git_directory finds a valid HEAD plus searchable
 * objects and refs under the directory common_git_dir resolves.
 */
#include "search/git_files.h"

#include "common/file_text.h"

#include <cctype>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::search {

namespace {

/// git's white space: no vertical tab or form feed.
bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && git_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_hex(std::string_view s) {
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

/// git's test of HEAD: a symbolic link into refs/, a symbolic ref "ref: refs/...", or an
/// object name (a detached HEAD).
bool valid_head(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink leaves the buffer unterminated; only five bytes are compared, so a failed call (n
    // == -1) or a target shorter than "refs/" fails.
    return n >= 5 && std::string_view(target, 5) == "refs/";
  }
  auto text = read_file_bytes(path);
  if (!text) return false;
  std::string_view head(*text);
  if (head.size() > 255) head = head.substr(0, 255); // git reads no more
  if (head.starts_with("ref:")) {
    head.remove_prefix(4);
    while (!head.empty() && git_space(head.front())) head.remove_prefix(1);
    if (head.starts_with("refs/")) return true;
  }
  // SHA-1 or SHA-256; git reads the hexadecimal digits and ignores what follows.
  return (head.size() >= 40 && is_hex(head.substr(0, 40)));
}

// X_OK asks that the directory be searchable, not merely present.
bool accessible_dir(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

/// git's test of a git directory.
bool is_git_directory(const std::string& git_dir) {
  if (!valid_head(git_dir + "/HEAD")) return false;
  const std::string common = common_git_dir(git_dir);
  return accessible_dir(common + "/objects") && accessible_dir(common + "/refs");
}

} // namespace

std::string common_git_dir(const std::string& git_dir) {
  auto common = read_file_bytes(git_dir + "/commondir");
  if (!common) return git_dir;
  // trim_end drops the newline after the path; a relative commondir such as "../.." is joined to
  // git_dir, not to the working tree.
  std::string common_dir(trim_end(*common));
  if (common_dir.empty()) return git_dir;
  if (!common_dir.starts_with("/")) common_dir = git_dir + "/" + common_dir;
  return common_dir;
}

std::optional<std::string> repository_git_dir(const std::string& dir) {
  const std::string dot_git = dir + "/.git";
  struct stat st{};
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    if (is_git_directory(dot_git)) return dot_git;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto link = read_file_bytes(dot_git);
  if (!link || !link->starts_with("gitdir: ")) return std::nullopt;
  std::string_view named = std::string_view(*link).substr(8);
  while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.remove_suffix(1);
  std::string git_dir(named);
  if (git_dir.empty()) return std::nullopt;
  // A relative gitdir is taken from the working tree's top: "gitdir: ../.git/modules/sub" in
  // /r/sub gives /r/sub/../.git/modules/sub.
  if (!git_dir.starts_with("/")) git_dir = dir + "/" + git_dir;
  if (!is_git_directory(git_dir)) return std::nullopt;
  return git_dir;
}

std::string repository_exclude_path(const std::string& git_dir) {
  return common_git_dir(git_dir) + "/info/exclude";
}

} // namespace ostrel::search

#include "search/walker.h"

#include "search/git_config.h"
#include "search/git_files.h"
#include "search/ignore_rules.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::search {

namespace {

struct Item {
  std::string name;
  EntryKind kind;
};

/// The ignore files of one directory, and whether it is the top of a git working tree.
struct Level {
  std::shared_ptr<const IgnoreRules> ignore;
  std::shared_ptr<const IgnoreRules> gitignore;
  std::shared_ptr<const IgnoreRules> exclude;
  std::shared_ptr<const IgnoreRules> global; // the repository's global excludes file
  bool has_git = false;
  bool fold = false; // the repository's core.ignoreCase
  /// Where paths relative to this directory start inside the match path.
  size_t offset = 0;

  bool matters() const { return ignore || gitignore || exclude || has_git; }
};

/// A directory being listed.
struct Frame {
  std::vector<Item> items;
  size_t next = 0;
  size_t walk_length = 0;  // length of the directory's own walk path
  size_t match_length = 0; // length of the directory's own match path
  bool any_git = false;    // a repository at or above this directory
  bool fold = false;       // the nearest repository's core.ignoreCase
  bool pushed_level = false;
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

EntryKind kind_of_dirent(int dir_fd, const struct dirent* d) {
  switch (d->d_type) {
  case DT_REG:
    return EntryKind::file;
  case DT_DIR:
    return EntryKind::directory;
  case DT_LNK:
    return EntryKind::symlink;
  case DT_UNKNOWN: {
    struct stat st{};
    if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
    return kind_of_mode(st.st_mode);
  }
  default:
    return EntryKind::other;
  }
}

/// The entries of a directory in the order the file system returns them; false when it cannot
/// be opened.
bool list_directory(const std::string& path, std::vector<Item>& items) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (const struct dirent* d = ::readdir(dir)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    items.push_back({n, kind_of_dirent(fd, d)});
  }
  ::closedir(dir);
  return true;
}

void append_component(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

/// The level of directory `dir` whose entries are known to include (or not) each ignore file.
/// `git_dir` is set when `dir` is the top of a repository; `fold` is the case rule of the
/// repository around `dir` otherwise.
Level read_level(const std::string& dir, bool has_ignore, bool has_gitignore,
                 const std::optional<std::string>& git_dir, bool fold) {
  Level level;
  level.fold = fold;
  if (git_dir) {
    const GitIgnoreSettings settings = read_git_ignore_settings(dir, *git_dir);
    level.has_git = true;
    level.fold = settings.ignore_case;
    level.exclude = IgnoreRules::load(repository_exclude_path(*git_dir), level.fold);
    if (settings.excludes_file)
      level.global = IgnoreRules::load(*settings.excludes_file, level.fold);
  }
  std::string path = dir;
  const size_t base = path.size();
  if (has_ignore) {
    append_component(path, ".ignore");
    level.ignore = IgnoreRules::load(path);
    path.resize(base);
  }
  if (has_gitignore) {
    // git does not follow a ".gitignore" that is a symbolic link.
    append_component(path, ".gitignore");
    level.gitignore = IgnoreRules::load(path, level.fold, false);
    path.resize(base);
  }
  return level;
}

class Walk {
public:
  Walk(const WalkVisitor& visit, const StopToken& stop) : visit_(visit), stop_(stop) {}

  void run(std::string_view root) {
    walk_path_.assign(root);
    struct stat st{};
    if (::lstat(walk_path_.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      struct stat target{};
      if (::stat(walk_path_.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        visit_({walk_path_, EntryKind::symlink});
        return;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      visit_({walk_path_, kind_of_mode(st.st_mode)});
      return;
    }
    bool fold = false;
    const bool ancestors_have_git = read_ancestors(fold);
    enter(ancestors_have_git, fold);
    loop();
  }

private:
  /// Reads the ignore files of the directories above the root; true when one of them is the top
  /// of a git working tree. `fold` becomes the case rule of the nearest repository.
  bool read_ancestors(bool& fold) {
    char* real = ::realpath(walk_path_.c_str(), nullptr);
    if (real == nullptr) {
      match_path_ = walk_path_; // vanished meanwhile: its listing will fail anyway
      return false;
    }
    match_path_ = real;
    std::free(real);
    std::vector<std::string> dirs;
    for (std::string dir = match_path_; dir != "/";) {
      const size_t slash = dir.rfind('/');
      dir.resize(slash == 0 ? 1 : slash);
      dirs.push_back(dir);
    }
    bool any_git = false;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      std::string probe = *it;
      const size_t base = probe.size();
      auto has = [&](std::string_view name) {
        probe.resize(base);
        append_component(probe, name);
        return exists(probe);
      };
      const auto git_dir = has(".git") ? repository_git_dir(*it) : std::nullopt;
      Level level = read_level(*it, has(".ignore"), has(".gitignore"), git_dir, fold);
      level.offset = *it == "/" ? 1 : it->size() + 1;
      any_git = any_git || level.has_git;
      fold = level.fold;
      if (level.matters()) levels_.push_back(std::move(level));
    }
    return any_git;
  }

  /// Lists the directory at walk_path_ / match_path_ and makes it the current frame.
  void enter(bool parent_any_git, bool parent_fold) {
    Frame frame;
    if (!list_directory(walk_path_, frame.items)) return;
    bool has_ignore = false, has_gitignore = false, has_dot_git = false;
    for (const Item& item : frame.items) {
      if (item.name == ".ignore") has_ignore = true;
      else if (item.name == ".gitignore") has_gitignore = true;
      else if (item.name == ".git") has_dot_git = true;
    }
    // A ".git" that git would not take for a repository (a junk file, an empty directory, a
    // dangling "gitdir:") leaves the directory inside the repository around it.
    const auto git_dir = has_dot_git ? repository_git_dir(walk_path_) : std::nullopt;
    frame.walk_length = walk_path_.size();
    frame.match_length = match_path_.size();
    frame.any_git = parent_any_git || git_dir;
    frame.fold = parent_fold;
    if (has_ignore || has_gitignore || git_dir) {
      Level level = read_level(walk_path_, has_ignore, has_gitignore, git_dir, parent_fold);
      frame.fold = level.fold;
      level.offset = match_path_.size() + (match_path_.ends_with('/') ? 0 : 1);
      if (level.matters()) {
        levels_.push_back(std::move(level));
        frame.pushed_level = true;
      }
    }
    frames_.push_back(std::move(frame));
  }

  void loop() {
    while (!frames_.empty()) {
      if (stop_.stop_requested()) return;
      Frame& frame = frames_.back();
      if (frame.next == frame.items.size()) {
        if (frame.pushed_level) levels_.pop_back();
        frames_.pop_back();
        continue;
      }
      const Item& item = frame.items[frame.next++];
      // A repository's own store is never project content (git and search tools skip it too).
      if (item.kind == EntryKind::directory && item.name == ".git") continue;
      walk_path_.resize(frame.walk_length);
      append_component(walk_path_, item.name);
      match_path_.resize(frame.match_length);
      append_component(match_path_, item.name);
      const bool is_dir = item.kind == EntryKind::directory;
      if (is_ignored(frame.any_git, is_dir)) continue;
      const bool any_git = frame.any_git; // `frame` dies when a child frame is pushed
      const bool fold = frame.fold;
      if (visit_({walk_path_, item.kind}) && is_dir) enter(any_git, fold);
    }
  }

  /// The decision for the entry at match_path_.
  bool is_ignored(bool any_git, bool is_dir) const {
    if (levels_.empty()) return false;
    const IgnoreRules* global = nullptr;
    IgnoreMatch from_git = IgnoreMatch::none;
    IgnoreMatch from_exclude = IgnoreMatch::none;
    bool saw_git = false;
    size_t repository_offset = 0;
    const std::string_view path = match_path_;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      const std::string_view relative = path.substr(std::min(it->offset, path.size()));
      if (it->ignore) {
        const IgnoreMatch m = it->ignore->match(relative, is_dir);
        if (m != IgnoreMatch::none) return m == IgnoreMatch::ignore;
      }
      if (any_git && !saw_git) {
        if (from_git == IgnoreMatch::none && it->gitignore)
          from_git = it->gitignore->match(relative, is_dir);
        if (from_exclude == IgnoreMatch::none && it->exclude)
          from_exclude = it->exclude->match(relative, is_dir);
      }
      if (it->has_git && !saw_git) {
        saw_git = true;
        repository_offset = it->offset;
        global = it->global.get();
      }
    }
    if (from_git != IgnoreMatch::none) return from_git == IgnoreMatch::ignore;
    if (from_exclude != IgnoreMatch::none) return from_exclude == IgnoreMatch::ignore;
    if (global != nullptr)
      return global->match(path.substr(std::min(repository_offset, path.size())), is_dir) ==
             IgnoreMatch::ignore;
    return false;
  }

  const WalkVisitor& visit_;
  const StopToken& stop_;
  std::vector<Level> levels_; // the root's ancestors first, then the open directories
  std::vector<Frame> frames_;
  std::string walk_path_;  // the path reported to the visitor
  std::string match_path_; // the real path of the root joined with the relative path
};

} // namespace

void walk(std::string_view root, const WalkVisitor& visit, const StopToken& stop) {
  // A path with a NUL byte names nothing; the system calls would see only the part before it
  // (and every directory below would list that part again, without end).
  if (root.find('\0') != std::string_view::npos) return;
  Walk(visit, stop).run(root);
}

std::vector<std::string> walk_files(std::string_view root) {
  std::vector<std::string> files;
  walk(root, [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) files.emplace_back(entry.path);
    return true;
  });
  return files;
}

} // namespace ostrel::search

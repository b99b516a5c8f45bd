#include "audits/impact/child_process.h"

#include "common/os_error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ostrel::audits::impact {
namespace {

/// How long one wait for output lasts before the interruption check runs again.
constexpr int kPollMillis = 50;

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<void> make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec: only the duplicates on 1 and 2 reach the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_runtime(os_error_text(errno));
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return {};
}

/// The spawn's file actions and attributes, released on every path.
class SpawnSetup {
public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const std::string& cwd, int out_fd, int err_fd) {
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
      return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2)) return rc;
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str())) return rc;
    // The interpreter ignores SIGPIPE and threads may block signals; the child starts clean.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGINT);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

/// Waits for the child without blocking the check: it may outlive its closed outputs.
/// Fails with a start failure when the child cannot be waited for (nothing is killed then: it is
/// no longer ours), or with the check's failure.
std::expected<int, ChildError> wait_for(pid_t pid, const InterruptCheck& interrupted) {
  constexpr int kSliceMillis = 5;
  for (int waited = 0;; waited += kSliceMillis) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR)
      return std::unexpected(ChildError{ChildFailure::start, Error::runtime(os_error_text(errno))});
    if (done == 0) ::poll(nullptr, 0, kSliceMillis);
    if (!interrupted || waited % kPollMillis != 0) continue;
    if (auto check = interrupted(); !check) {
      kill_and_reap(pid);
      return std::unexpected(ChildError{ChildFailure::interrupted, std::move(check.error())});
    }
  }
}

} // namespace

std::expected<ChildOutput, ChildError> run_child(std::span<const std::string> argv,
                                                 const std::string& working_directory,
                                                 const InterruptCheck& interrupted) {
  auto start_failure = [](std::string message) {
    return std::unexpected(ChildError{ChildFailure::start, Error::runtime(std::move(message))});
  };
  if (argv.empty()) return start_failure("no program");
  Pipe out, err;
  if (auto r = make_pipe(out); !r) return start_failure(r.error().message);
  if (auto r = make_pipe(err); !r) return start_failure(r.error().message);

  SpawnSetup setup;
  if (int rc = setup.prepare(working_directory, out.write.get(), err.write.get()))
    return start_failure(os_error_text(rc));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ))
    return start_failure(os_error_text(rc));
  out.write.reset();
  err.write.reset();

  ChildOutput result;
  Fd* sources[2] = {&out.read, &err.read};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {true, true};
  char buffer[65536];
  while (open[0] || open[1]) {
    pollfd fds[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      fds[count] = {sources[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    const int ready = ::poll(fds, count, kPollMillis);
    if (ready < 0 && errno != EINTR) break; // nothing more can be read; reap what ran
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) sinks[which[k]]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) open[which[k]] = false;
    }
    // The check takes the interpreter lock: run it when the child has been quiet for a while,
    // not on every read of a busy output.
    if (ready > 0 || !interrupted) continue;
    if (auto check = interrupted(); !check) {
      kill_and_reap(pid);
      return std::unexpected(ChildError{ChildFailure::interrupted, std::move(check.error())});
    }
  }
  auto waited = wait_for(pid, interrupted);
  if (!waited) return std::unexpected(std::move(waited.error()));
  const int status = *waited;
  result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

} // namespace ostrel::audits::impact

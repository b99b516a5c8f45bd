#include "audits/impact/child_process.h"

#include "common/os_error.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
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

/// Where `program` is found: as given when it names a path, else the first executable regular
/// file of that name in PATH's directories (the shell's default path when PATH is unset).
std::expected<std::string, int> find_program(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), F_OK) != 0) return std::unexpected(errno);
    return program;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/bin:/usr/bin";
  int failure = ENOENT;
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (executable(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) failure = EACCES;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(failure);
}

/// In the forked child: only async-signal-safe calls. Standard input from /dev/null, the pipes
/// on 1 and 2, the directory, a clean signal state (the interpreter ignores SIGPIPE and threads
/// may block signals), then the program. On failure the errno goes to `report` and the child
/// exits.
[[noreturn]] void exec_child(const char* path, char* const* argv, int dir_fd, int out_fd,
                             int err_fd, int report) {
  int failure = 0;
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
      ::fchdir(dir_fd) != 0) {
    failure = errno;
  } else {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXFSZ, SIGINT}) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    failure = errno;
  }
  while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

/// Starts `argv` in `working_directory` with its outputs on `out_fd` and `err_fd`: the child's
/// pid, or the errno of what failed (the directory, the program's lookup, the fork, the exec).
std::expected<pid_t, int> start_child(std::span<const std::string> argv,
                                      const std::string& working_directory, int out_fd,
                                      int err_fd) {
  auto path = find_program(argv[0]);
  if (!path) return std::unexpected(path.error());
  Fd dir(::open(working_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);
  Pipe report;
  if (auto r = make_pipe(report); !r) return std::unexpected(errno);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) exec_child(path->c_str(), args.data(), dir.get(), out_fd, err_fd,
                           report.write.get());
  report.write.reset();
  // The report pipe closes on a successful exec; an errno on it means the child never started.
  int failure = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(failure);
  }
  return pid;
}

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

  auto started = start_child(argv, working_directory, out.write.get(), err.write.get());
  if (!started) return start_failure(os_error_text(started.error()));
  const pid_t pid = *started;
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

/*
 * Writes a source text to a new temporary file and deletes it again. create makes the file under a
 * random name, writes all of the text and closes it. The returned object owns the path until
 * remove or its destructor unlinks it.
 */
#include "audits/impact/temp_file.h"

#include "common/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::audits::impact {
namespace {

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

} // namespace

Result<TempSourceFile> TempSourceFile::create(std::string_view text) {
  std::string pattern = temp_directory();
  if (!pattern.ends_with('/')) pattern.push_back('/');
  // mkostemps replaces the six X's in front of the three-byte ".py" suffix.
  pattern.append("ostrel_impact_XXXXXX.py");
  // mkostemps creates the file with O_EXCL and mode 0600 under a fresh random name.
  const int fd = ::mkostemps(pattern.data(), 3, O_CLOEXEC);
  if (fd < 0) return fail_runtime("Failed to write temp file: " + os_error_text(errno));
  // The object owns the path from here on, so every early return below deletes the partly written
  // file through the destructor.
  TempSourceFile file(std::move(pattern));
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried, and a short write loops on for the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail_runtime("Failed to write temp file: " + os_error_text(error));
    }
    written += static_cast<size_t>(n);
  }
  // A close interrupted by a signal is not treated as a failure.
  if (::close(fd) != 0 && errno != EINTR)
    return fail_runtime("Failed to write temp file: " + os_error_text(errno));
  return file;
}

void TempSourceFile::remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

} // namespace ostrel::audits::impact

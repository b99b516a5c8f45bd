/*
 * Reads files whole with plain system calls and checks UTF-8. read_file_bytes opens the file with
 * the caller's link and blocking choices, sizes the buffer from fstat and reads 64 KiB chunks
 * until end of file. read_text_file runs the strict is_valid_utf8 check on the result.
 */
#include "common/file_text.h"

#include "common/os_error.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

Result<std::string> read_file_bytes(const std::string& path, FileOpening opening) {
  // A C path ends at the first NUL: reading "a.py\0x" must not read "a.py".
  if (path.find('\0') != std::string::npos) return fail_runtime(os_error_text(EINVAL));
  // O_CLOEXEC keeps the descriptor out of any child process.
  const int flags = O_RDONLY | O_CLOEXEC | (opening.follow_links ? 0 : O_NOFOLLOW) |
                    (opening.nonblocking ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail_runtime(os_error_text(errno));
  std::string data;
  struct stat st{};
  // The size is only a capacity hint for regular files; pipes and files that grow are still read
  // to the end by the loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried; errno is saved before close can change it.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail_runtime(os_error_text(err));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> read_text_file(const std::string& path) {
  auto data = read_file_bytes(path);
  // A read failure passes through unchanged, and only bytes that were read are checked.
  if (data && !is_valid_utf8(*data)) return fail_runtime("stream did not contain valid UTF-8");
  return data;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Fast path over ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t chunk;
      __builtin_memcpy(&chunk, p, 8);
      // A set high bit in any of the eight bytes ends the fast path and leaves those bytes to the
      // byte-by-byte check.
      if (chunk & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    uint32_t cp;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused at once: the first two can only start
    // overlong forms, the others only values above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of input is invalid.
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong and rejected; ED A0 80
    // decodes to 0xD800, a surrogate.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += len;
  }
  return true;
}

} // namespace ostrel

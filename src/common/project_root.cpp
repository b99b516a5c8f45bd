/*
 * Turns the working directory into text, growing the getcwd buffer as needed and replacing bytes
 * that are not UTF-8.
 */
#include "common/project_root.h"

#include "common/file_text.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace ostrel {

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    // Take the longest valid sequence starting here (1 to 4 bytes); otherwise one U+FFFD.
    bool taken = false;
    // Each candidate length is checked on its own, so a lead byte followed by a broken
    // continuation becomes one U+FFFD and decoding resumes at the next byte.
    for (size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      const std::string_view piece = bytes.substr(i, len);
      if (is_valid_utf8(piece)) {
        out.append(piece);
        i += len;
        taken = true;
        break;
      }
    }
    if (!taken) {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string current_project_root() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return utf8_lossy(buf.data());
    // Only a buffer that is too small is retried, doubling up to just over 1 MiB; any other
    // failure gives ".".
    if (errno != ERANGE || buf.size() > (1u << 20)) return ".";
    buf.resize(buf.size() * 2);
  }
}

} // namespace ostrel

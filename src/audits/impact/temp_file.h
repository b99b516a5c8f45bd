#pragma once
// The one file the impact audit writes: the committed text of the target, so that the trace
// can read it like any source file. Created exclusively with mode 0600 under a generated name
// in the temporary directory (no argument takes part in the name), removed when the owner goes.

#include "common/error.h"

#include <string>
#include <string_view>

namespace ostrel::audits::impact {

class TempSourceFile {
public:
  /// Creates "ostrel_impact_XXXXXX.py" in $TMPDIR (when set and not empty) or /tmp and writes
  /// `text` to it. Fails with "Failed to write temp file: " + the system's error text.
  static Result<TempSourceFile> create(std::string_view text);

  TempSourceFile(TempSourceFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempSourceFile& operator=(TempSourceFile&&) = delete;
  TempSourceFile(const TempSourceFile&) = delete;
  ~TempSourceFile() { remove(); }

  const std::string& path() const { return path_; }
  /// Deletes the file now; a failure to delete is ignored.
  void remove();

private:
  explicit TempSourceFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

} // namespace ostrel::audits::impact

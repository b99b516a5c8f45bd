#pragma once
#include "common/error.h"

#include <string>
#include <string_view>

namespace ostrel {

/// How a file is opened to be read whole: `follow_links` false refuses a symbolic link;
/// `nonblocking` keeps a FIFO without a writer from holding the read up (it reads as empty).
struct FileOpening {
  bool follow_links = true;
  bool nonblocking = false;
};

/// Reads a whole file's bytes. Fails with the operating system's message; a path holding a
/// NUL byte names no file.
Result<std::string> read_file_bytes(const std::string& path, FileOpening opening = {});

/// Reads a whole file as UTF-8 text. Fails with the operating system's message
/// ("No such file or directory (os error 2)") or, for bytes that are not UTF-8, with the
/// decoder's message ("stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::string& path);

/// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

} // namespace ostrel

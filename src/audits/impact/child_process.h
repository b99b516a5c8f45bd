#pragma once
// Runs a program as a child process: an argument vector (no shell), standard input empty,
// standard output and standard error captured. The wait can be interrupted: the caller's check
// runs every few milliseconds while the child works, and a failed check kills and reaps it.

#include "common/error.h"

#include <functional>
#include <span>
#include <string>

namespace ostrel::audits::impact {

struct ChildOutput {
  bool succeeded = false; // exited normally with status 0
  std::string out;
  std::string err;
};

/// Called while waiting (without the interpreter lock held by the caller's thread); a failure
/// ends the wait with that failure.
using InterruptCheck = std::function<Result<void>()>;

enum class ChildFailure {
  start,       // the program could not be started (not found, not executable, no pipes)
  interrupted, // the check failed; the error is the check's own
};

struct ChildError {
  ChildFailure failure;
  Error error;
};

/// Runs `argv[0]` (looked up through PATH) with the arguments `argv` in `working_directory`.
std::expected<ChildOutput, ChildError> run_child(std::span<const std::string> argv,
                                                 const std::string& working_directory,
                                                 const InterruptCheck& interrupted);

} // namespace ostrel::audits::impact

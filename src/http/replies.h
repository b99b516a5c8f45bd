#pragma once
// Readers of what the backend sends: the job status body and the lines of a job's event stream.
// Both read bytes from the network, so any input yields a value or an error, never a fault.

#include "http/jobs.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

/// A job status as read: the record's own members, and its free JSON members as compact text
/// (null counts as absent), never as a tree, so that a large result is held once.
struct StatusReply {
  JobStatusResponse status; // result, info and agent_info stay empty: they are below
  std::optional<std::string> result;
  std::optional<std::string> info;
  std::optional<std::string> agent_info;
};

/// Reads a job status as json::read_text does (same checks, same messages), with its free
/// members kept as text.
std::expected<StatusReply, std::string> read_status(std::string_view body);

/// The line without Unicode white space (the White_Space property's characters) at either end.
std::string_view trim_white_space(std::string_view s);

/// The data of an event-stream line: what follows "data: " once the line is trimmed; nullopt
/// for every other line (event names, comments, keep-alives).
std::optional<std::string_view> event_data(std::string_view line);

} // namespace ostrel::http

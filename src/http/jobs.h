#pragma once
// The five exchanges with the backend: submit a job, follow it by polling or by its event
// stream, ping, and user statistics. Every failure is a value whose message is the text the
// caller shows; an exception of a signal handler travels as the host gave it.

#include "common/error.h"
#include "common/host.h"
#include "http/client.h"
#include "json/record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

/// Body of a successful submission.
struct JobResponse {
  int64_t job_id = 0;
  std::string status;
};

/// Body of the job status endpoint.
struct JobStatusResponse {
  std::string status;
  std::optional<json::Value> result;
  std::optional<std::string> error;
  std::optional<json::Value> info;
  std::optional<json::Value> agent_info;
};

/// Paths under the base URL.
inline constexpr std::string_view kPingPath = "/ping";
inline constexpr std::string_view kStatsPath = "/cli/ostrel_python/stats";
inline constexpr std::string_view kSubmitPath = "/cli/ostrel_python/contents/generate_tests";
std::string job_status_path(int64_t job_id);
std::string job_stream_path(int64_t job_id);

/// How long polling and streaming go on. Tests fake the host's clock; the stream's deadline is
/// the default of `ClientSettings::stream_deadline`.
/// The 20 seconds between two polls are slept in short slices, so that Ctrl-C is seen soon.
inline constexpr int kPollAttempts = 30;
inline constexpr int kPollSlices = 400;
inline constexpr auto kPollSlice = std::chrono::milliseconds(50);
inline constexpr auto kStreamDeadline = std::chrono::seconds(600);

/// The progress percent of a poll attempt: attempt / 30 × 95, truncated.
int poll_percent(int attempt);

/// The operations. `settings` changes the transport's time-outs, slice and limits (the body cap
/// and the total deadlines of a body and of the stream); callers other than tests keep the
/// defaults.
Result<int64_t> submit_job(std::string_view base_url, std::string_view api_key,
                           std::string_view payload_json, Host& host,
                           const ClientSettings& settings = {});
/// As submit_job, with the body made by `compress` (the payload's zlib stream, part of which
/// the caller may have deflated ahead); it runs outside the host (Unlocked).
Result<int64_t> submit_deflated(std::string_view base_url, std::string_view api_key,
                                const std::function<Result<std::string>()>& compress, Host& host,
                                const ClientSettings& settings = {});
/// Returns the compact JSON text of the job's result.
Result<std::string> poll_job(std::string_view base_url, std::string_view api_key, int64_t job_id,
                             Host& host, const ClientSettings& settings = {});
/// Returns the compact JSON text of the job's result.
Result<std::string> stream_job(std::string_view base_url, std::string_view api_key,
                               int64_t job_id, Host& host, const ClientSettings& settings = {});
Result<std::string> ping(std::string_view base_url, std::optional<std::string_view> api_key,
                         Host& host, const ClientSettings& settings = {});
Result<std::string> get_user_stats(std::string_view base_url, std::string_view api_key,
                                   Host& host, const ClientSettings& settings = {});

} // namespace ostrel::http

template <> struct ostrel::json::RecordTraits<ostrel::http::JobResponse> {
  using R = ostrel::http::JobResponse;
  static constexpr std::string_view name = "JobResponse";
  static constexpr auto fields = std::make_tuple(field("job_id", &R::job_id),
                                                 field("status", &R::status));
};

template <> struct ostrel::json::RecordTraits<ostrel::http::JobStatusResponse> {
  using R = ostrel::http::JobStatusResponse;
  static constexpr std::string_view name = "JobStatusResponse";
  static constexpr auto fields = std::make_tuple(
      field("status", &R::status), field("result", &R::result, Presence::omit_when_absent),
      field("error", &R::error, Presence::omit_when_absent),
      field("info", &R::info, Presence::omit_when_absent),
      field("agent_info", &R::agent_info, Presence::omit_when_absent));
};

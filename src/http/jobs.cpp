#include "http/jobs.h"

#include "common/file_text.h"
#include "http/compress.h"
#include "http/replies.h"
#include "json/reader.h"
#include "json/writer.h"

namespace ostrel::http {
namespace {

static_assert(ClientSettings{}.stream_deadline == kStreamDeadline);

constexpr std::string_view kContentResponses = "/cli/ostrel_python/content_responses/";

Result<Client> make_client(const ClientSettings& settings) {
  auto client = Client::create(settings);
  if (!client) return fail(client.error().prefixed("Failed to create HTTP client: "));
  return client;
}

Request get(std::string_view base_url, std::string_view path,
            std::optional<std::string_view> api_key) {
  Request r;
  r.url = join_url(base_url, path);
  if (api_key) r.api_key = std::string(*api_key);
  return r;
}

/// Enough bytes of an error body to quote its first characters (at most four bytes each).
constexpr size_t kQuotedBodyBytes = kQuotedBodyChars * 4 + 4;

/// The start of an error body, quoted for a message; an unreadable body counts as empty. Only a
/// pending-signal exception fails.
Result<std::string> quoted_error_body(Transfer& transfer, Host& host) {
  auto prefix = transfer.read_body_prefix(host, kQuotedBodyBytes);
  if (!prefix && prefix.error().kind == ErrorKind::python) return fail(prefix.error());
  return prefix ? quoted_body(prefix->bytes, prefix->cut) : std::string();
}

/// Sends a request whose status is judged and returns its body bytes. A body that cannot be
/// read fails with `read_failure` before the transport's text: "Read error: " where the body is
/// read as text, "Parse error: " where it is read as JSON.
Result<std::string> fetch_judged(Client& client, const Request& request, Host& host,
                                 std::string_view read_failure = "Read error: ") {
  auto transfer = client.start(request, host);
  if (!transfer) return fail(transfer.error().prefixed("Request failed: "));
  if (!(*transfer)->success()) {
    auto quoted = quoted_error_body(**transfer, host);
    if (!quoted) return fail(quoted.error());
    return fail_runtime("HTTP " + status_text((*transfer)->status()) + ": " + *quoted);
  }
  auto body = (*transfer)->read_body(host);
  if (!body) return fail(body.error().prefixed(read_failure));
  return body;
}

/// How many characters of an error page a failed poll quotes: enough to recognise the page.
constexpr size_t kErrorPageChars = 200;

/// What a status body that did not parse came with, when its status was an error: the reader's
/// position alone does not tell a 404 page from a broken reply. Empty for a success status.
std::string error_page(long code, std::string_view body) {
  if (code >= 200 && code <= 299) return {};
  const bool cut = body.size() > kErrorPageChars * 4;
  return " (HTTP " + std::to_string(code) + ": " +
         quoted_body(body.substr(0, kErrorPageChars * 4), cut, kErrorPageChars) + ")";
}

/// The compact text of a value read from JSON text: it cannot fail, the reader only produces
/// valid UTF-8 strings.
std::string compact(const json::Value& v) { return json::to_text(v).value_or("null"); }

std::string progress_message(const StatusReply& s) {
  if (s.agent_info) return *s.agent_info;
  if (s.info) return *s.info;
  return "Status: " + s.status.status;
}

/// The text the callback gets when a stream completes: {"result":...,"status":"completed"}.
std::string completion_record(std::string_view result_text) {
  std::string record = "{\"result\":";
  record.append(result_text).append(",\"status\":\"completed\"}");
  return record;
}

/// The fat completion: the stream said "completed" without the result, so fetch it.
Result<std::string> pull_completion(Client& client, std::string_view base_url,
                                    std::string_view api_key, int64_t job_id, Host& host) {
  auto transfer = client.start(get(base_url, job_status_path(job_id), api_key), host);
  if (!transfer)
    return fail(transfer.error().prefixed("Failed to pull results after stream completion: "));
  if (!(*transfer)->success())
    return fail_runtime("Failed to pull fat completion (HTTP " +
                        status_text((*transfer)->status()) + ")");
  // Reading the body is part of parsing it; only sending and the head are the pull.
  auto body = (*transfer)->read_body(host);
  if (!body) return fail(body.error().prefixed("Failed to parse fat completion JSON: "));
  auto status = [&] {
    Unlocked unlocked(host);
    return read_status(*body);
  }();
  if (!status) return fail_runtime("Failed to parse fat completion JSON: " + status.error());
  if (!status->result)
    return fail_runtime("Audit reported complete but results are missing in database");
  if (host.wants_progress()) host.progress(completion_record(*status->result), 100);
  return std::move(*status->result);
}

} // namespace

std::string job_status_path(int64_t job_id) {
  return std::string(kContentResponses) + std::to_string(job_id);
}

std::string job_stream_path(int64_t job_id) { return job_status_path(job_id) + "/stream"; }

int poll_percent(int attempt) {
  return static_cast<int>(static_cast<double>(attempt) / static_cast<double>(kPollAttempts) * 95.0);
}

Result<int64_t> submit_job(std::string_view base_url, std::string_view api_key,
                           std::string_view payload_json, Host& host,
                           const ClientSettings& settings) {
  return submit_deflated(base_url, api_key, [&] { return zlib_compress(payload_json); }, host,
                         settings);
}

Result<int64_t> submit_deflated(std::string_view base_url, std::string_view api_key,
                                const std::function<Result<std::string>()>& compress, Host& host,
                                const ClientSettings& settings) {
  auto client = make_client(settings);
  if (!client) return fail(client.error());
  // Deflating a large payload is long native work: the host's other work may run meanwhile.
  auto compressed = [&] {
    Unlocked unlocked(host);
    return compress();
  }();
  if (!compressed) return fail(compressed.error());

  Request request = get(base_url, kSubmitPath, api_key);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/gzip"}, {"Content-Encoding", "deflate"}};
  request.body = std::move(*compressed);
  auto body = fetch_judged(*client, request, host, "Parse error: ");
  if (!body) return fail(body.error());
  auto job = json::read_text<JobResponse>(*body);
  if (!job) return fail_runtime("Parse error: " + job.error());
  return job->job_id;
}

Result<std::string> poll_job(std::string_view base_url, std::string_view api_key, int64_t job_id,
                             Host& host, const ClientSettings& settings) {
  auto client = make_client(settings);
  if (!client) return fail(client.error());
  const Request request = get(base_url, job_status_path(job_id), api_key);

  for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
    if (auto signals = host.check_signals(); !signals) return fail(signals.error());
    const int percent = poll_percent(attempt);

    auto transfer = client->start(request, host);
    if (!transfer) return fail(transfer.error().prefixed("Request failed: "));
    if (auto signals = host.check_signals(); !signals) return fail(signals.error());
    // The status code is not judged: an error page fails as a body that is not a status.
    auto body = (*transfer)->read_body(host);
    if (!body) return fail(body.error().prefixed("Parse error: "));
    const long code = (*transfer)->status();
    transfer->reset(); // the connection goes back to the client for the next attempt
    auto status = [&] {
      Unlocked unlocked(host); // a large result takes a while to read
      return read_status(*body);
    }();
    if (!status) return fail_runtime("Parse error: " + status.error() + error_page(code, *body));
    std::string().swap(*body); // the reply goes as soon as its text is out

    host.progress(progress_message(*status), percent);
    if (status->status.status == "completed") {
      if (!status->result) return fail_runtime("No result in response");
      return std::move(*status->result);
    }
    if (status->status.status == "failed")
      return fail_runtime("Job failed: " + status->status.error.value_or("Unknown error"));

    for (int slice = 0; slice < kPollSlices; ++slice) {
      if (auto signals = host.check_signals(); !signals) return fail(signals.error());
      Unlocked unlocked(host);
      host.sleep(kPollSlice);
    }
  }
  return fail_runtime("Job timed out");
}

Result<std::string> stream_job(std::string_view base_url, std::string_view api_key,
                               int64_t job_id, Host& host, const ClientSettings& settings) {
  auto client = make_client(settings);
  if (!client) return fail(client.error());
  Request request = get(base_url, job_stream_path(job_id), api_key);
  request.headers = {{"Accept", "text/event-stream"}};

  auto transfer = client->start(request, host);
  if (!transfer) return fail(transfer.error().prefixed("Request failed: "));
  if (auto signals = host.check_signals(); !signals) return fail(signals.error());
  if (!(*transfer)->success()) {
    auto quoted = quoted_error_body(**transfer, host);
    if (!quoted) return fail(quoted.error());
    return fail_runtime("Streaming error (HTTP " + status_text((*transfer)->status()) +
                        "): " + *quoted);
  }

  // The deadline holds inside a line too: a line that trickles in never ends it otherwise.
  const auto started = host.now();
  const auto deadline = started + settings.stream_deadline;
  for (;;) {
    if (auto signals = host.check_signals(); !signals) return fail(signals.error());
    if (host.now() - started > settings.stream_deadline)
      return fail_runtime("Streaming timed out before completion");
    auto line = (*transfer)->read_line(host, deadline);
    if (!line && (*transfer)->deadline_passed())
      return fail_runtime("Streaming timed out before completion");
    if (!line) return fail(line.error().prefixed("Stream connection lost: "));
    if (!*line) return fail_runtime("Stream disconnected before job completion");
    if (!is_valid_utf8(**line))
      return fail_runtime("Stream connection lost: stream did not contain valid UTF-8");

    const auto data = event_data(**line);
    if (!data) continue; // event names, comments, keep-alives
    auto event = json::parse(*data);
    if (!event) return fail_runtime("Failed to parse stream data: " + event.error());
    host.progress(*data, 50);
    std::string().swap(**line); // parsed: a long line is not held beside its event

    const auto status = json::text_member(*event, "status");
    if (status == "failed") {
      const auto error = json::text_member(*event, "error");
      return fail_runtime("Job failed: " +
                          std::string(error.value_or("Unknown server-side failure")));
    }
    if (status != "completed") continue;

    const json::Value* result = json::member(*event, "result");
    const bool empty = result == nullptr || result->is_null() ||
                       (result->is_string() && result->get_ref<const std::string&>().empty());
    if (!empty) {
      std::string text = compact(*result);
      if (host.wants_progress()) host.progress(completion_record(text), 100);
      return text;
    }
    transfer->reset(); // the stream is done with; its connection is not reused
    return pull_completion(*client, base_url, api_key, job_id, host);
  }
}

Result<std::string> ping(std::string_view base_url, std::optional<std::string_view> api_key,
                         Host& host, const ClientSettings& settings) {
  auto client = make_client(settings);
  if (!client) return fail(client.error());
  auto body = fetch_judged(*client, get(base_url, kPingPath, api_key), host);
  if (!body) return fail(body.error());
  return lossy_text(*body);
}

Result<std::string> get_user_stats(std::string_view base_url, std::string_view api_key,
                                   Host& host, const ClientSettings& settings) {
  auto client = make_client(settings);
  if (!client) return fail(client.error());
  auto body = fetch_judged(*client, get(base_url, kStatsPath, api_key), host);
  if (!body) return fail(body.error());
  return lossy_text(*body);
}

} // namespace ostrel::http

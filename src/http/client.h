#pragma once
// The HTTP client of the backend exchanges, on libcurl. One Client per operation; each request
// is a Transfer driven on the calling thread in short slices, so that the host can step out
// (common/host.h) while the network is awaited and pending signals are seen between slices.
//
// Safety rules kept here for every request: certificates and host names are always verified
// (against the system store, or SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL clients do);
// only https is spoken, or plain http to this machine's loopback addresses, so the bearer key never
// crosses a network in clear; redirects are not followed, so the key never travels to a host the
// caller did not name; libcurl's verbose output stays off; the API key goes only into the
// Authorization header and is never part of an error text.
//
// A hostile server cannot exhaust memory or time: a body read whole, and each line of a body read
// by lines, is capped at `max_body_bytes`; a body has one total deadline besides the wait for each
// read.

#include "common/error.h"
#include "common/host.h"
#include "http/url_rules.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {

/// The largest response body read whole, and the longest line of a body read by lines.
inline constexpr size_t kMaxResponseBytes = size_t{256} << 20;

struct ClientSettings {
  /// Sending a request and receiving its response head, connection included.
  std::chrono::milliseconds head_timeout{600'000};
  /// Each wait for more of a response body.
  std::chrono::milliseconds read_timeout{600'000};
  /// How long the lock stays released before signals are checked again (short, so that Ctrl-C
  /// is seen soon).
  std::chrono::milliseconds slice{50};
  // Added last, so that settings written as {head, read, slice} keep their meaning.
  /// The whole body of one response, from its head to its end, however steadily it trickles.
  std::chrono::milliseconds body_timeout{600'000};
  /// How long an event stream is followed (on the host's clock), within a line read too.
  std::chrono::milliseconds stream_deadline{600'000};
  /// Bytes of a body read whole, or of one line of a body read by lines.
  size_t max_body_bytes = kMaxResponseBytes;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET"; // GET or POST
  std::string url;
  std::vector<Header> headers;
  /// Sent as "Authorization: Bearer <key>" when present.
  std::optional<std::string> api_key;
  std::string body; // POST only
};

class Transfer;

class Client {
public:
  /// A fresh client; fails with the library's text (callers add "Failed to create HTTP client: ").
  static Result<Client> create(ClientSettings settings = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  /// Sends the request and waits for the response head. A failure carries the transport's text
  /// (callers add their prefix); a pending-signal exception passes through as it is.
  Result<std::unique_ptr<Transfer>> start(const Request& request, Host& host);

private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// One request whose head has arrived; its body is read on demand.
class Transfer {
public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  long status() const { return status_; }
  bool success() const { return status_ >= 200 && status_ <= 299; }

  /// The next line of the body, its end included; nullopt at the end of the body. A line ends
  /// at a line feed, a carriage return, or both in that order, as in an event stream; the last
  /// line may lack its end. Bounded by the body's total time-out.
  Result<std::optional<std::string>> read_line(Host& host);
  /// As above, but bounded by `deadline` on the host's clock instead; when it passes,
  /// `deadline_passed()` holds and the read fails.
  Result<std::optional<std::string>> read_line(Host& host, Clock::time_point deadline);
  /// The rest of the body, as bytes.
  Result<std::string> read_body(Host& host);
  /// At most `limit` bytes of the rest of the body, for quoting it; the rest is not read (the
  /// transfer ends there). `cut` tells whether bytes were left unread.
  struct Prefix {
    std::string bytes;
    bool cut = false;
  };
  Result<Prefix> read_body_prefix(Host& host, size_t limit);

  /// The last read stopped because the caller's deadline passed.
  bool deadline_passed() const;

private:
  friend class Client;
  struct Impl;
  explicit Transfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  long status_ = 0;
};

/// The base URL without its trailing slashes, followed by `path`.
std::string join_url(std::string_view base_url, std::string_view path);

/// A response body as quoted in an error message: at most `max_chars` characters (marked when
/// cut), control characters other than tab and line feed replaced.
inline constexpr size_t kQuotedBodyChars = 1000;
std::string quoted_body(std::string_view bytes, bool cut = false,
                        size_t max_chars = kQuotedBodyChars);

/// The standard reason phrase of a status code; "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);
/// "404 Not Found".
std::string status_text(long status);

/// Bytes as UTF-8 text; each maximal invalid sequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

} // namespace ostrel::http

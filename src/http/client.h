#pragma once
// The HTTP client of the backend exchanges, on libcurl. One Client per operation; each request
// is a Transfer driven on the calling thread in short slices, so that the interpreter lock can be
// given up while the network is awaited and pending signals are seen between slices.
//
// Safety rules kept here for every request: certificates and host names are always verified
// (against the system store, or SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL clients do);
// only http and https are spoken; redirects are not followed, so the bearer key never travels to
// a host the caller did not name; libcurl's verbose output stays off; the API key goes only into
// the Authorization header and is never part of an error text.

#include "common/error.h"
#include "http/host.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {

struct ClientSettings {
  /// Sending a request and receiving its response head, connection included.
  std::chrono::milliseconds head_timeout{600'000};
  /// Each wait for more of a response body.
  std::chrono::milliseconds read_timeout{600'000};
  /// How long the lock stays released before signals are checked again.
  std::chrono::milliseconds slice{250};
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

  /// The next line of the body, line feed included; nullopt at the end of the body. The last
  /// line may lack its line feed.
  Result<std::optional<std::string>> read_line(Host& host);
  /// The rest of the body, as bytes.
  Result<std::string> read_body(Host& host);

private:
  friend class Client;
  struct Impl;
  explicit Transfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  long status_ = 0;
};

/// The base URL without its trailing slashes, followed by `path`.
std::string join_url(std::string_view base_url, std::string_view path);

/// The standard reason phrase of a status code; "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);
/// "404 Not Found".
std::string status_text(long status);

/// Bytes as UTF-8 text; each maximal invalid sequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

} // namespace ostrel::http

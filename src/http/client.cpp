#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace ostrel::http {
namespace {

Error transport(std::string message) { return Error::runtime(std::move(message)); }

/// libcurl's global set-up, once per process.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

/// Header values travel on one line: a CR, LF or NUL would end the header early or smuggle
/// another one in.
bool header_safe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string millis_text(std::chrono::milliseconds d) { return std::to_string(d.count()); }

} // namespace

// ---- Transfer ------------------------------------------------------------------------------

struct Transfer::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ClientSettings settings;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::string buffer; // received body bytes not handed out yet, from `offset`
  size_t offset = 0;
  long head_status = 0; // status of the last status line seen
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  Clock::time_point last_data = Clock::now();

  ~Impl() {
    if (easy != nullptr) {
      if (multi != nullptr) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }

  std::string_view pending() const { return std::string_view(buffer).substr(offset); }

  std::string failure_text() const {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(result);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t n = size * count;
    impl->buffer.append(data, n);
    impl->head_done = true;
    impl->last_data = Clock::now();
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t n = size * count;
    const std::string_view line(data, n);
    impl->last_data = Clock::now();
    if (impl->head_done) return n; // trailers
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK" or "HTTP/2 200": the code is the second word.
      const auto space = line.find(' ');
      impl->head_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    } else if (line == "\r\n" || line == "\n") {
      // Informational heads (100 Continue) are followed by the real one.
      if (impl->head_status >= 200) impl->head_done = true;
    }
    return n;
  }

  void collect_done() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  /// Drives the transfer until `ready()` holds or it ends, giving up the lock for each slice
  /// and checking signals after it. `deadline_of` gives the time-out instant for the wait.
  template <class Ready, class Deadline>
  Result<void> drive(Host& host, Ready ready, Deadline deadline_of, std::string_view waiting_for,
                     std::chrono::milliseconds limit) {
    for (;;) {
      if (ready() || done) return {};
      const auto now = Clock::now();
      const auto deadline = deadline_of();
      if (now >= deadline)
        return fail(transport("Operation timed out after " + millis_text(limit) +
                              " milliseconds waiting for " + std::string(waiting_for)));
      const auto wait = std::min<Clock::duration>(settings.slice, deadline - now);
      {
        Unlocked unlocked(host);
        int running = 0;
        curl_multi_perform(multi, &running);
        collect_done();
        if (!ready() && !done) {
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
          curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(ms, 1)), nullptr);
          curl_multi_perform(multi, &running);
          collect_done();
        }
      }
      if (auto signals = host.check_signals(); !signals) return signals;
    }
  }

  /// Waits for more body bytes (or the end) with the per-read time-out.
  Result<void> drive_body(Host& host, auto ready) {
    const auto wait_start = Clock::now();
    return drive(
        host, ready,
        [&] { return std::max(wait_start, last_data) + settings.read_timeout; },
        "response data", settings.read_timeout);
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transfer::~Transfer() = default;

Result<std::optional<std::string>> Transfer::read_line(Host& host) {
  Impl& t = *impl_;
  auto has_line = [&] { return t.pending().find('\n') != std::string_view::npos; };
  if (auto driven = t.drive_body(host, has_line); !driven) return fail(driven.error());
  const std::string_view pending = t.pending();
  const auto newline = pending.find('\n');
  if (newline == std::string_view::npos) {
    if (t.result != CURLE_OK) return fail(transport(t.failure_text()));
    if (pending.empty()) return std::optional<std::string>();
  }
  const size_t length = newline == std::string_view::npos ? pending.size() : newline + 1;
  std::string line(pending.substr(0, length));
  t.offset += length;
  if (t.offset > 8192 && t.offset * 2 > t.buffer.size()) {
    t.buffer.erase(0, t.offset);
    t.offset = 0;
  }
  return std::optional<std::string>(std::move(line));
}

Result<std::string> Transfer::read_body(Host& host) {
  Impl& t = *impl_;
  if (auto driven = t.drive_body(host, [] { return false; }); !driven) return fail(driven.error());
  if (t.result != CURLE_OK) return fail(transport(t.failure_text()));
  std::string body(t.pending());
  t.buffer.clear();
  t.offset = 0;
  return body;
}

// ---- Client --------------------------------------------------------------------------------

struct Client::State {
  CURLM* multi = nullptr;
  ClientSettings settings;
  ~State() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientSettings settings) {
  if (const CURLcode code = global_init(); code != CURLE_OK)
    return fail(transport(curl_easy_strerror(code)));
  auto state = std::make_unique<State>();
  state->settings = settings;
  state->multi = curl_multi_init();
  if (state->multi == nullptr) return fail(transport("could not create the transfer engine"));
  return Client(std::move(state));
}

namespace {

/// Sets the options every request shares. Returns the first option libcurl refused.
CURLcode configure(CURL* easy, const Request& request, const ClientSettings& settings,
                   curl_slist* headers, char* error_buffer) {
  const auto connect_ms = static_cast<long>(settings.head_timeout.count());
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // OpenSSL's own clients read these two variables; libcurl does not, so do it here. Unset,
  // libcurl's built-in paths are the system store.
  if (auto file = env_text("SSL_CERT_FILE")) {
    // As in OpenSSL, a file that is not there adds nothing (the directory may still serve).
    const char* path = ::access(file->c_str(), R_OK) == 0 ? file->c_str() : nullptr;
    set(CURLOPT_CAINFO, path);
    set(CURLOPT_PROXY_CAINFO, path);
  }
  if (auto dir = env_text("SSL_CERT_DIR")) {
    set(CURLOPT_CAPATH, dir->c_str());
    set(CURLOPT_PROXY_CAPATH, dir->c_str());
  }
  // Proxies come from http_proxy, https_proxy, all_proxy and no_proxy (libcurl reads them when
  // no proxy is set here). Our headers go to the server only, never to the proxy.
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_COPYPOSTFIELDS, request.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  return rc;
}

} // namespace

Result<std::unique_ptr<Transfer>> Client::start(const Request& request, Host& host) {
  auto t = std::make_unique<Transfer::Impl>();
  t->multi = state_->multi;
  t->settings = state_->settings;

  std::vector<std::string> lines;
  if (request.api_key) {
    // Never echo the key: the message only says what is wrong with it.
    if (!header_safe(*request.api_key))
      return fail(transport("the API key contains a line break or NUL character"));
    lines.push_back("Authorization: Bearer " + *request.api_key);
  }
  for (const auto& h : request.headers) {
    if (!header_safe(h.name) || !header_safe(h.value))
      return fail(transport("header " + h.name + " contains a line break or NUL character"));
    lines.push_back(h.name + ": " + h.value);
  }
  // A large POST would otherwise wait for "100 Continue" first.
  if (request.method == "POST") lines.push_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(t->headers, line.c_str());
    if (next == nullptr) return fail(transport("out of memory"));
    t->headers = next;
  }

  t->easy = curl_easy_init();
  if (t->easy == nullptr) return fail(transport("could not create a request handle"));
  const CURLcode rc = configure(t->easy, request, state_->settings, t->headers, t->error_buffer);
  if (rc != CURLE_OK)
    return fail(transport(curl_easy_strerror(rc)));
  curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &Transfer::Impl::on_body);
  curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &Transfer::Impl::on_header);
  curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
  if (const CURLMcode mc = curl_multi_add_handle(t->multi, t->easy); mc != CURLM_OK) {
    curl_easy_cleanup(std::exchange(t->easy, nullptr));
    return fail(transport(curl_multi_strerror(mc)));
  }

  const auto started = Clock::now();
  Transfer::Impl& impl = *t;
  auto head = impl.drive(
      host, [&] { return impl.head_done; },
      [&] { return started + impl.settings.head_timeout; }, "the response",
      impl.settings.head_timeout);
  if (!head) return fail(head.error());
  if (!impl.head_done) {
    if (impl.result != CURLE_OK) return fail(transport(impl.failure_text()));
    return fail(transport("the server closed the connection without a response"));
  }
  long status = 0;
  curl_easy_getinfo(impl.easy, CURLINFO_RESPONSE_CODE, &status);
  auto transfer = std::unique_ptr<Transfer>(new Transfer(std::move(t)));
  transfer->status_ = status;
  return transfer;
}

// ---- Text helpers --------------------------------------------------------------------------

std::string join_url(std::string_view base_url, std::string_view path) {
  const auto end = base_url.find_last_not_of('/');
  std::string url(end == std::string_view::npos ? std::string_view() : base_url.substr(0, end + 1));
  url.append(path);
  return url;
}

std::string_view reason_phrase(long status) {
  switch (status) {
  case 100: return "Continue";
  case 101: return "Switching Protocols";
  case 102: return "Processing";
  case 103: return "Early Hints";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 203: return "Non-Authoritative Information";
  case 204: return "No Content";
  case 205: return "Reset Content";
  case 206: return "Partial Content";
  case 207: return "Multi-Status";
  case 208: return "Already Reported";
  case 226: return "IM Used";
  case 300: return "Multiple Choices";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 305: return "Use Proxy";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Payload Too Large";
  case 414: return "URI Too Long";
  case 415: return "Unsupported Media Type";
  case 416: return "Range Not Satisfiable";
  case 417: return "Expectation Failed";
  case 418: return "I'm a teapot";
  case 421: return "Misdirected Request";
  case 422: return "Unprocessable Entity";
  case 423: return "Locked";
  case 424: return "Failed Dependency";
  case 425: return "Too Early";
  case 426: return "Upgrade Required";
  case 428: return "Precondition Required";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 451: return "Unavailable For Legal Reasons";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  case 505: return "HTTP Version Not Supported";
  case 506: return "Variant Also Negotiates";
  case 507: return "Insufficient Storage";
  case 508: return "Loop Detected";
  case 510: return "Not Extended";
  case 511: return "Network Authentication Required";
  default: return "<unknown status code>";
  }
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, low = 0xA0;
    else if (lead == 0xED) need = 2, high = 0x9F; // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, low = 0x90;
    else if (lead == 0xF4) need = 3, high = 0x8F; // nothing past U+10FFFF
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    size_t j = i + 1;
    int have = 0;
    while (need > 0 && have < need && j < bytes.size()) {
      const unsigned char c = at(j);
      const bool ok = have == 0 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++j;
      ++have;
    }
    if (need > 0 && have == need) out.append(bytes.substr(i, j - i));
    else out.append("\xEF\xBF\xBD");
    i = j;
  }
  return out;
}

} // namespace ostrel::http

#include "http/client.h"

#include "http/ca_locations.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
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

/// Header values travel on one line: a CR, LF or NUL would end the header early or smuggle
/// another one in.
bool header_safe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string millis_text(std::chrono::milliseconds d) { return std::to_string(d.count()); }

} // namespace

// ---- Transfer ------------------------------------------------------------------------------

/// The transfer engine of a client. Shared by the client and every transfer it started, so the
/// engine outlives each request handle added to it, whatever order they are dropped in.
struct Multi {
  CURLM* handle = nullptr;
  ~Multi() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
};

struct Transfer::Impl {
  std::shared_ptr<Multi> multi; // first member: released after the request handle below
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ClientSettings settings;
  char error_buffer[CURL_ERROR_SIZE] = {};

  /// What the body bytes are collected for; it sets what the cap counts.
  enum class Mode {
    head,   // before any read: what arrives with the head is kept (one step of the engine)
    body,   // the whole body: every byte not handed out counts
    lines,  // lines: only the line still open counts, complete ones wait to be handed out
    prefix, // the start of the body: bytes past the cap end the transfer without an error
  };

  std::string buffer; // received body bytes not handed out yet, from `offset`
  size_t offset = 0;
  size_t scanned = 0;     // no line end in [offset, scanned): the line scan resumes there
  size_t open_line = 0;   // where the line still being received starts (lines mode)
  bool after_cr = false;  // the last line handed out ended at a CR: a LF next belongs to it
  Mode mode = Mode::head;
  size_t cap = kMaxResponseBytes;
  bool over_cap = false;      // a read was refused because it would pass the cap
  bool deadline_hit = false;  // the last read stopped at the caller's deadline
  long head_status = 0; // status of the last status line seen
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  Clock::time_point last_data = Clock::now();
  Clock::time_point body_start = Clock::now();

  ~Impl() {
    if (easy != nullptr) {
      if (multi != nullptr) curl_multi_remove_handle(multi->handle, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }

  std::string_view pending() const { return std::string_view(buffer).substr(offset); }

  std::string failure_text() const {
    if (error_buffer[0] != '\0') return error_buffer;
    // libcurl holds one header line in a buffer of at most CURL_MAX_HTTP_HEADER bytes and
    // reports a longer line as a failed allocation, with no text of its own. Said as "Out of
    // memory" it would send the user after the wrong cause.
    if (result == CURLE_OUT_OF_MEMORY && !head_done)
      return "response header line too long (the limit is " +
             std::to_string(CURL_MAX_HTTP_HEADER) + " bytes)";
    return curl_easy_strerror(result);
  }

  /// The index of the last CR or LF in `data`, or npos.
  static size_t last_line_end(std::string_view data) {
    const void* lf = ::memrchr(data.data(), '\n', data.size());
    const size_t after_lf = lf == nullptr ? 0 : static_cast<const char*>(lf) - data.data() + 1;
    const void* cr = ::memrchr(data.data() + after_lf, '\r', data.size() - after_lf);
    if (cr != nullptr) return static_cast<const char*>(cr) - data.data();
    return lf == nullptr ? std::string_view::npos : after_lf - 1;
  }

  /// Switches what the cap counts, and applies it to what is already held.
  void collect_as(Mode m, size_t limit) {
    if (m == Mode::lines && mode != Mode::lines) {
      const auto end = last_line_end(pending());
      open_line = end == std::string_view::npos ? offset : offset + end + 1;
    }
    mode = m;
    cap = limit;
    if (m == Mode::body && pending().size() > cap) over_cap = true;
    if (m == Mode::lines && buffer.size() - open_line > cap) over_cap = true;
  }

  /// Takes the bytes of one read unless they would pass the cap. Refused bytes are never
  /// stored, so memory holds at most the cap and the read in hand.
  bool accept(std::string_view data) {
    switch (mode) {
    case Mode::head:
      break; // bounded by what one step of the engine reads
    case Mode::body:
      if (data.size() > cap - std::min(cap, pending().size())) return over_cap = true, false;
      break;
    case Mode::prefix: {
      const size_t room = cap - std::min(cap, pending().size());
      if (data.size() > room) {
        buffer.append(data.substr(0, room));
        return over_cap = true, false;
      }
      break;
    }
    case Mode::lines: {
      const auto end = last_line_end(data);
      const size_t open = end == std::string_view::npos
                              ? buffer.size() - open_line + data.size()
                              : data.size() - end - 1;
      if (open > cap) {
        // The complete lines before the open one are still handed out.
        if (end != std::string_view::npos) buffer.append(data.substr(0, end + 1));
        return over_cap = true, false;
      }
      if (end != std::string_view::npos) open_line = buffer.size() + end + 1;
      break;
    }
    }
    buffer.append(data);
    return true;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t n = size * count;
    impl->head_done = true;
    impl->last_data = Clock::now();
    // Taking fewer bytes than offered makes libcurl end the transfer.
    return impl->accept(std::string_view(data, n)) ? n : 0;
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

  /// The index of the end of the next line (its CR or LF), or npos. Each byte is looked at
  /// once however many reads a line takes: the scan resumes where the last one stopped.
  size_t line_end() {
    if (after_cr && offset < buffer.size()) {
      after_cr = false;
      if (buffer[offset] == '\n') ++offset; // the second half of a CR LF
    }
    const size_t from = std::max(scanned, offset);
    const char* begin = buffer.data() + from;
    const size_t length = buffer.size() - from;
    const void* lf = std::memchr(begin, '\n', length);
    const size_t before_lf = lf == nullptr ? length : static_cast<const char*>(lf) - begin;
    const void* cr = std::memchr(begin, '\r', before_lf);
    const void* end = cr != nullptr ? cr : lf;
    if (end == nullptr) {
      scanned = buffer.size();
      return std::string::npos;
    }
    return static_cast<const char*>(end) - buffer.data();
  }

  /// Hands out `length` bytes from `offset`, and drops what was handed out once that is the
  /// larger part of the buffer (amortised: each byte moves at most once more). A line that is
  /// the whole buffer is handed over without a copy.
  std::string take(size_t length) {
    std::string out;
    size_t shift = 0; // bytes removed from the front of the buffer
    if (offset == 0 && length == buffer.size()) {
      out.swap(buffer);
      shift = length;
    } else {
      out.assign(buffer, offset, length);
      offset += length;
      if (offset == buffer.size() || (offset > 8192 && offset * 2 > buffer.size())) {
        buffer.erase(0, offset);
        shift = offset;
      }
    }
    offset -= std::min(offset, shift);
    scanned -= std::min(scanned, shift);
    open_line -= std::min(open_line, shift);
    scanned = std::max(scanned, offset);
    return out;
  }

  void collect_done() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi->handle, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  /// One step of the engine: runs what is ready, waits up to `wait` for more if `ready()`
  /// does not hold yet. An engine failure is returned, not retried: it would recur.
  CURLMcode step(auto ready, Clock::duration wait) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi->handle, &running);
    collect_done();
    if (mc != CURLM_OK || ready() || done) return mc;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    mc = curl_multi_poll(multi->handle, nullptr, 0, static_cast<int>(std::max<int64_t>(ms, 1)),
                         nullptr);
    if (mc != CURLM_OK) return mc;
    mc = curl_multi_perform(multi->handle, &running);
    collect_done();
    return mc;
  }

  /// Drives the transfer until `ready()` holds or it ends, giving up the lock for each slice
  /// and checking signals after it. `deadline_of` gives the time-out instant for the wait and
  /// `timed_out` the failure text when it passes; `host_deadline`, on the host's clock, ends the
  /// wait with `deadline_hit` set.
  template <class Ready, class Deadline, class Text>
  Result<void> drive(Host& host, Ready ready, Deadline deadline_of, Text timed_out,
                     std::optional<Clock::time_point> host_deadline = std::nullopt) {
    for (;;) {
      if (ready() || done) return {};
      if (host_deadline && host.now() >= *host_deadline) {
        deadline_hit = true;
        return fail(transport("the deadline passed while reading"));
      }
      const auto now = Clock::now();
      const auto deadline = deadline_of();
      if (now >= deadline) return fail(transport(timed_out()));
      CURLMcode mc = CURLM_OK;
      {
        Unlocked unlocked(host);
        mc = step(ready, std::min<Clock::duration>(settings.slice, deadline - now));
      }
      if (mc != CURLM_OK) return fail(transport(curl_multi_strerror(mc)));
      if (auto signals = host.check_signals(); !signals) return signals;
    }
  }

  /// Waits for more body bytes (or the end) with the per-read time-out, and with the body's
  /// total time-out unless the caller gives its own deadline.
  Result<void> drive_body(Host& host, auto ready,
                          std::optional<Clock::time_point> host_deadline = std::nullopt) {
    const auto wait_start = Clock::now();
    const auto read_deadline = [&] {
      return std::max(wait_start, last_data) + settings.read_timeout;
    };
    const auto total_deadline = host_deadline ? Clock::time_point::max()
                                              : body_start + settings.body_timeout;
    deadline_hit = false;
    return drive(
        host, ready, [&] { return std::min(read_deadline(), total_deadline); },
        [&] {
          if (Clock::now() >= total_deadline)
            return "Operation timed out after " + millis_text(settings.body_timeout) +
                   " milliseconds reading the response body";
          return "Operation timed out after " + millis_text(settings.read_timeout) +
                 " milliseconds waiting for response data";
        },
        host_deadline);
  }

  Result<std::optional<std::string>> next_line(Host& host,
                                               std::optional<Clock::time_point> deadline) {
    collect_as(Mode::lines, settings.max_body_bytes);
    size_t end = std::string::npos;
    auto has_line = [&] { return (end = line_end()) != std::string::npos || over_cap; };
    if (auto driven = drive_body(host, has_line, deadline); !driven) return fail(driven.error());
    end = line_end(); // the transfer may have ended meanwhile
    if (end == std::string::npos) {
      if (over_cap)
        return fail(transport("response line larger than " + std::to_string(cap) + " bytes"));
      if (result != CURLE_OK) return fail(transport(failure_text()));
      if (pending().empty()) return std::optional<std::string>();
      return std::optional<std::string>(take(pending().size()));
    }
    if (buffer[end] == '\r') {
      if (end + 1 < buffer.size()) {
        if (buffer[end + 1] == '\n') ++end;
      } else {
        after_cr = true; // the LF may still be on its way
      }
    }
    return std::optional<std::string>(take(end + 1 - offset));
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transfer::~Transfer() = default;

Result<std::optional<std::string>> Transfer::read_line(Host& host) {
  return impl_->next_line(host, std::nullopt);
}

Result<std::optional<std::string>> Transfer::read_line(Host& host, Clock::time_point deadline) {
  return impl_->next_line(host, deadline);
}

bool Transfer::deadline_passed() const { return impl_->deadline_hit; }

Result<std::string> Transfer::read_body(Host& host) {
  Impl& t = *impl_;
  t.collect_as(Impl::Mode::body, t.settings.max_body_bytes);
  // A declared length past the cap fails before the body is read; one within it is made room
  // for once, instead of by doubling.
  curl_off_t declared = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
      declared > 0) {
    if (static_cast<uint64_t>(declared) > t.cap) t.over_cap = true;
    else t.buffer.reserve(t.offset + static_cast<size_t>(declared));
  }
  if (auto driven = t.drive_body(host, [&] { return t.over_cap; }); !driven)
    return fail(driven.error());
  if (t.over_cap)
    return fail(transport("response larger than " + std::to_string(t.cap) + " bytes"));
  if (t.result != CURLE_OK) return fail(transport(t.failure_text()));
  return t.take(t.pending().size());
}

Result<Transfer::Prefix> Transfer::read_body_prefix(Host& host, size_t limit) {
  Impl& t = *impl_;
  Prefix prefix;
  if (t.pending().size() > limit || t.over_cap) {
    prefix.cut = true;
  } else {
    t.collect_as(Impl::Mode::prefix, limit);
    if (auto driven = t.drive_body(host, [] { return false; }); !driven)
      return fail(driven.error());
    prefix.cut = t.over_cap;
    if (!t.over_cap && t.result != CURLE_OK) return fail(transport(t.failure_text()));
  }
  const std::string_view pending = t.pending();
  prefix.bytes.assign(pending.substr(0, std::min(limit, pending.size())));
  t.take(pending.size());
  return prefix;
}

// ---- Client --------------------------------------------------------------------------------

struct Client::State {
  std::shared_ptr<Multi> multi;
  ClientSettings settings;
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
  state->multi = std::make_shared<Multi>();
  state->multi->handle = curl_multi_init();
  if (state->multi->handle == nullptr)
    return fail(transport("could not create the transfer engine"));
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
  // The trusted authorities: SSL_CERT_FILE / SSL_CERT_DIR as OpenSSL's own clients read them,
  // else the system's bundle and directory (libcurl is told both, it may know neither).
  const CaLocations ca = system_ca_locations();
  const char* ca_file = ca.file ? ca.file->c_str() : nullptr;
  const char* ca_dir = ca.directory ? ca.directory->c_str() : nullptr;
  set(CURLOPT_CAINFO, ca_file);
  set(CURLOPT_PROXY_CAINFO, ca_file);
  set(CURLOPT_CAPATH, ca_dir);
  set(CURLOPT_PROXY_CAPATH, ca_dir);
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

  t->cap = state_->settings.max_body_bytes;

  // Both checks come before any connection: a key must never leave in clear or malformed.
  auto plain_http = service_url_is_plain_http(request.url);
  if (!plain_http) return fail(plain_http.error());
  std::vector<std::string> lines;
  if (request.api_key) {
    if (auto key = check_api_key(*request.api_key); !key) return fail(key.error());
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
  CURLcode rc = configure(t->easy, request, state_->settings, t->headers, t->error_buffer);
  // Plain http only reaches this machine: no proxy may stand in between to read the key.
  if (rc == CURLE_OK && *plain_http) rc = curl_easy_setopt(t->easy, CURLOPT_NOPROXY, "*");
  if (rc != CURLE_OK) return fail(transport(curl_easy_strerror(rc)));
  curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &Transfer::Impl::on_body);
  curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &Transfer::Impl::on_header);
  curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
  if (const CURLMcode mc = curl_multi_add_handle(t->multi->handle, t->easy); mc != CURLM_OK) {
    curl_easy_cleanup(std::exchange(t->easy, nullptr));
    return fail(transport(curl_multi_strerror(mc)));
  }

  const auto started = Clock::now();
  Transfer::Impl& impl = *t;
  auto head = impl.drive(
      host, [&] { return impl.head_done; },
      [&] { return started + impl.settings.head_timeout; },
      [&] {
        return "Operation timed out after " + millis_text(impl.settings.head_timeout) +
               " milliseconds waiting for the response";
      });
  if (!head) return fail(head.error());
  if (!impl.head_done) {
    if (impl.result != CURLE_OK) return fail(transport(impl.failure_text()));
    return fail(transport("the server closed the connection without a response"));
  }
  impl.body_start = Clock::now();
  long status = 0;
  curl_easy_getinfo(impl.easy, CURLINFO_RESPONSE_CODE, &status);
  auto transfer = std::unique_ptr<Transfer>(new Transfer(std::move(t)));
  transfer->status_ = status;
  return transfer;
}

} // namespace ostrel::http

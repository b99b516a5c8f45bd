#include "http/url_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ostrel::http {
namespace {

constexpr std::string_view kSchemeRule =
    "the base URL must start with https://, or with http:// for a loopback host (127.0.0.0/8, "
    "::1, localhost), so that the API key never travels in clear";

Error refused(std::string_view rule) { return Error::runtime(std::string(rule)); }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

/// A host name as libcurl's URL parser gives it: "localhost", an IPv4 address in dotted form,
/// or an IPv6 address in brackets.
bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr v6{};
    const std::string inner = name.substr(1, name.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

} // namespace

Result<bool> service_url_is_plain_http(std::string_view url) {
  // Checked on the text itself: a NUL would cut the URL short where libcurl reads it, and a
  // query or fragment would swallow the path appended after the base.
  if (url.find('\0') != std::string_view::npos)
    return fail(refused("the base URL must not contain a NUL character"));
  if (url.find_first_of("?#") != std::string_view::npos)
    return fail(refused("the base URL must not contain a query (?) or a fragment (#)"));

  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail(refused(kSchemeRule));
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return fail(refused(kSchemeRule));

  // The host is judged as libcurl itself will read it, so the check and the connection agree.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail(refused("out of memory"));
  const std::string text(url);
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK)
    return fail(refused("the base URL is not a valid URL (" +
                        std::string(curl_url_strerror(rc)) + ")"));
  if (scheme == "https") return false;

  char* raw_host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK)
    return fail(refused(kSchemeRule));
  const std::unique_ptr<char, TextDeleter> host(raw_host);
  if (!is_loopback_host(host.get())) return fail(refused(kSchemeRule));
  return true;
}

Result<void> check_service_url(std::string_view url) {
  auto plain = service_url_is_plain_http(url);
  if (!plain) return fail(plain.error());
  return {};
}

Result<void> check_api_key(std::string_view key) {
  // The message says what is wrong, never what the key is.
  const bool visible =
      std::ranges::all_of(key, [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
  if (!visible)
    return fail(refused("the API key may hold only visible ASCII characters (no spaces, tabs, "
                        "line breaks, other control characters or non-ASCII letters)"));
  return {};
}

} // namespace ostrel::http

// The texts of the client: URLs, status lines, and bodies turned into text for results and for
// error messages.

#include "http/client.h"

#include <cstdint>

namespace ostrel::http {
namespace {

/// The code point of the UTF-8 sequence at the start of valid text `s`, and its length.
std::pair<uint32_t, size_t> decode_one(std::string_view s) {
  // Only the lead byte picks the length, so the text must already be valid UTF-8, as quoted_body
  // ensures by passing lossy_text output. For example, bytes C3 A9 give ((0xC3 & 0x1F) << 6) |
  // (0xA9 & 0x3F) = 0xE9, with length 2.
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  const uint32_t lead = b(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {((lead & 0x1F) << 6) | (b(1) & 0x3F), 2};
  if (lead < 0xF0) return {((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
  return {((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
}

/// Control characters (C0, DEL, C1) other than tab and line feed: in a message they could move
/// the cursor, clear a terminal or hide what precedes them.
bool unsafe_in_message(uint32_t c) {
  if (c == '\t' || c == '\n') return false;
  // The test is on code points, not bytes, so U+0085 (bytes C2 85) is replaced while U+00E9
  // passes. Carriage return is caught too, so a body cannot overwrite its own line.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::string join_url(std::string_view base_url, std::string_view path) {
  const auto end = base_url.find_last_not_of('/');
  std::string url(end == std::string_view::npos ? std::string_view() : base_url.substr(0, end + 1));
  url.append(path);
  return url;
}

// Any code not listed, including zero or a negative value, gets the placeholder instead of
// failing.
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
  // For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

// Well-formed sequences are copied unchanged. Each bad run becomes one U+FFFD: a lead byte plus
// however many fitting continuation bytes followed it.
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
    // Narrowing the second byte refuses overlong forms (E0 80..9F, F0 80..8F), surrogates (ED
    // A0..BF) and anything above U+10FFFF (F4 90 and up).
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, low = 0xA0;
    else if (lead == 0xED) need = 2, high = 0x9F; // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, low = 0x90;
    else if (lead == 0xF4) need = 3, high = 0x8F; // nothing past U+10FFFF
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    // A stray continuation byte, C0, C1 or F5..FF leaves need at 0, so the loop is skipped and
    // that single byte becomes one replacement.
    size_t j = i + 1;
    int have = 0;
    while (need > 0 && have < need && j < bytes.size()) {
      const unsigned char c = at(j);
      const bool ok = have == 0 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      // A byte that does not fit ends the run without being consumed, so it is read again as a
      // lead. For example, E2 82 41 gives U+FFFD then "A".
      if (!ok) break;
      ++j;
      ++have;
    }
    if (need > 0 && have == need) out.append(bytes.substr(i, j - i));
    else out.append("\xEF\xBF\xBD");
    // j is always at least i + 1, so every pass moves forward, even at the end of the input.
    i = j;
  }
  return out;
}


std::string quoted_body(std::string_view bytes, bool cut, size_t max_chars) {
  // Making the text valid first lets decode_one trust it. max_chars counts code points, and a
  // replaced control character still counts as one.
  const std::string text = lossy_text(bytes);
  std::string out;
  std::string_view rest = text;
  size_t chars = 0;
  while (!rest.empty() && chars < max_chars) {
    const auto [code, length] = decode_one(rest);
    if (unsafe_in_message(code)) out.append("\xEF\xBF\xBD");
    else out.append(rest.substr(0, length));
    rest.remove_prefix(length);
    ++chars;
  }
  // The marker appears when the caller already cut the bytes or when max_chars stopped early. For
  // example, 300 ASCII bytes with max_chars 200 give 200 characters plus "... [cut]".
  if (cut || !rest.empty()) out.append("... [cut]");
  return out;
}

} // namespace ostrel::http

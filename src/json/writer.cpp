#include "json/writer.h"

#include "common/file_text.h"

#include <charconv>
#include <cmath>

namespace ostrel::json {

void write_string(std::string_view s, std::string& out) {
  // Room for the text and both quotes up front: a long string is then copied once, not again
  // when the closing quote outgrows the buffer.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  write_string_body(s, out);
  out.push_back('"');
}

namespace {

/// The length of the well-formed UTF-8 sequence that starts with the byte at `i` (0x80 or
/// above), or 0 when the bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF; // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;      // no overlongs
    else if (c == 0xED) high = 0x9F; // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;       // no overlongs
    else if (c == 0xF4) high = 0x8F; // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

} // namespace

void write_string_body(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (const size_t length = utf8_sequence_length(s, i)) {
        i += length - 1;
        continue;
      }
      // A byte that is not UTF-8 (a file name's, say) is written as Python's surrogateescape
      // names it, so that json.loads and os.fsencode give the byte back.
      out.append(s.data() + run, i - run);
      run = i + 1;
      out.append("\\udc");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    default:
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

namespace {

bool write_value(const Value& v, std::string& out, std::string& error) {
  switch (v.type()) {
  case Value::value_t::null:
  case Value::value_t::discarded:
    out.append("null");
    return true;
  case Value::value_t::boolean:
    out.append(v.get<bool>() ? "true" : "false");
    return true;
  case Value::value_t::number_integer: {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    out.append(buf, end);
    return true;
  }
  case Value::value_t::number_unsigned: {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
    out.append(buf, end);
    return true;
  }
  case Value::value_t::number_float:
    write_double(v.get<double>(), out);
    return true;
  case Value::value_t::string: {
    write_string(*v.get_ptr<const Value::string_t*>(), out);
    return true;
  }
  case Value::value_t::binary:
    error = "binary values cannot be written as JSON";
    return false;
  case Value::value_t::array: {
    out.push_back('[');
    bool first = true;
    for (const auto& item : *v.get_ptr<const Array*>()) {
      if (!first) out.push_back(',');
      first = false;
      if (!write_value(item, out, error)) return false;
    }
    out.push_back(']');
    return true;
  }
  case Value::value_t::object: {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : *v.get_ptr<const Object*>()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(key, out);
      out.push_back(':');
      if (!write_value(item, out, error)) return false;
    }
    out.push_back('}');
    return true;
  }
  }
  return true;
}

} // namespace

std::expected<void, std::string> write(const Value& v, std::string& out) {
  std::string error;
  if (!write_value(v, out, error)) return std::unexpected(std::move(error));
  return {};
}

std::expected<std::string, std::string> to_text(const Value& v) {
  std::string out;
  out.reserve(128);
  if (auto r = write(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

} // namespace ostrel::json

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

void write_string_body(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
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
    const auto& s = *v.get_ptr<const Value::string_t*>();
    if (!ostrel::is_valid_utf8(s)) {
      error = "invalid UTF-8 in string";
      return false;
    }
    write_string(s, out);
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
      if (!ostrel::is_valid_utf8(key)) {
        error = "invalid UTF-8 in key";
        return false;
      }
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

#include "json/reader.h"

#include "common/utf8.h"

#include "common/file_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::json {
namespace {

// Characters that end a plain run inside a string: the quote, the backslash, control characters.
constexpr auto kStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

struct Failure {
  const char* code;
  size_t index; // byte index of the character where the problem was seen
};

class Reader {
public:
  Reader(std::string_view text, const DuplicateRule* rule) : text_(text), p_(0), rule_(rule) {}

  std::expected<Value, std::string> run() {
    Value v = parse_value(0);
    if (!failed_) {
      skip_ws();
      if (p_ < text_.size()) fail_at("trailing characters", p_);
    }
    if (failed_) return std::unexpected(describe());
    return v;
  }

private:
  std::string_view text_;
  size_t p_;
  const DuplicateRule* rule_; // null: a repeated key keeps its last value
  std::vector<PathStep> path_; // kept only while a rule needs it
  bool failed_ = false;
  std::string message_; // a composed message, when the code alone does not say it
  Failure failure_{nullptr, 0};

  // Position rule of the common strict readers: the 1-based column of the offending character,
  // or the end of the text when the problem is that the text ended.
  std::string describe() const {
    const size_t pos = std::min(text_.size(), failure_.index + 1);
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < pos; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return (message_.empty() ? std::string(failure_.code) : message_) + " at line " + std::to_string(line) + " column " +
           std::to_string(pos - line_start);
  }

  void fail_at(const char* code, size_t index) {
    if (failed_) return;
    failed_ = true;
    failure_ = {code, index};
  }
  void fail_eof(const char* code) { fail_at(code, text_.size()); }

  bool at_end() const { return p_ >= text_.size(); }

  void skip_ws() {
    while (p_ < text_.size()) {
      const char c = text_[p_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }

  Value parse_value(int depth) {
    skip_ws();
    if (at_end()) {
      fail_eof("EOF while parsing a value");
      return {};
    }
    switch (text_[p_]) {
    case '"': {
      Value v(Value::value_t::string);
      parse_string(*v.get_ptr<Value::string_t*>());
      return v;
    }
    case '{':
      return parse_object(depth + 1);
    case '[':
      return parse_array(depth + 1);
    case 't':
      return parse_ident("true") ? Value(true) : Value();
    case 'f':
      return parse_ident("false") ? Value(false) : Value();
    case 'n':
      parse_ident("null");
      return {};
    default:
      if (text_[p_] == '-' || (text_[p_] >= '0' && text_[p_] <= '9')) return parse_number();
      fail_at("expected value", p_);
      return {};
    }
  }

  bool parse_ident(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (p_ + i >= text_.size()) {
        fail_eof("EOF while parsing a value");
        return false;
      }
      if (text_[p_ + i] != word[i]) {
        fail_at(i == 0 ? "expected value" : "expected ident", p_ + i);
        return false;
      }
    }
    p_ += word.size();
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Value parse_number() {
    const size_t start = p_;
    bool negative = false;
    if (text_[p_] == '-') {
      negative = true;
      ++p_;
      if (at_end()) {
        fail_eof("EOF while parsing a value");
        return {};
      }
    }
    if (!is_digit(text_[p_])) {
      fail_at("invalid number", p_);
      return {};
    }
    if (text_[p_] == '0') {
      ++p_;
      if (!at_end() && is_digit(text_[p_])) {
        fail_at("invalid number", p_);
        return {};
      }
    } else {
      while (!at_end() && is_digit(text_[p_])) ++p_;
    }
    bool is_float = false;
    if (!at_end() && text_[p_] == '.') {
      is_float = true;
      ++p_;
      if (at_end()) {
        fail_eof("EOF while parsing a value");
        return {};
      }
      if (!is_digit(text_[p_])) {
        fail_at("invalid number", p_);
        return {};
      }
      while (!at_end() && is_digit(text_[p_])) ++p_;
    }
    if (!at_end() && (text_[p_] == 'e' || text_[p_] == 'E')) {
      is_float = true;
      ++p_;
      if (!at_end() && (text_[p_] == '+' || text_[p_] == '-')) ++p_;
      if (at_end()) {
        fail_eof("EOF while parsing a value");
        return {};
      }
      if (!is_digit(text_[p_])) {
        fail_at("invalid number", p_);
        return {};
      }
      while (!at_end() && is_digit(text_[p_])) ++p_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + p_;
    if (!is_float) {
      if (negative) {
        int64_t v = 0;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && ptr == last) return Value(v);
      } else {
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && ptr == last) return Value(v);
      }
      // Integers beyond 64 bits are read as floats, as the common readers do.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is an error.
      const double approx = std::strtod(std::string(first, last).c_str(), nullptr);
      if (std::isinf(approx)) {
        fail_at("number out of range", p_ == 0 ? 0 : p_ - 1);
        return {};
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      fail_at("invalid number", start);
      return {};
    }
    return Value(d);
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u"; p_ points at the first digit.
  int read_hex4() {
    int cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        fail_eof("EOF while parsing a string");
        return -1;
      }
      const int h = hex_value(text_[p_]);
      if (h < 0) {
        fail_at("invalid escape", p_);
        return -1;
      }
      cp = cp * 16 + h;
      ++p_;
    }
    return cp;
  }

  // p_ points at the opening quote.
  void parse_string(std::string& out) {
    ++p_;
    bool valid_utf8 = true;
    for (;;) {
      // Copy the plain run in one go. A run ends at an ASCII byte, never inside a character, so
      // each run is checked for UTF-8 on its own (only when it holds a byte above ASCII).
      const size_t run_start = p_;
      const char* data = text_.data();
      const size_t size = text_.size();
      unsigned char high = 0;
      while (p_ < size && !kStops[static_cast<unsigned char>(data[p_])])
        high |= static_cast<unsigned char>(data[p_++]);
      const std::string_view run = text_.substr(run_start, p_ - run_start);
      if (high >= 0x80 && !is_valid_utf8(run)) valid_utf8 = false;
      out.append(run);
      if (at_end()) {
        fail_eof("EOF while parsing a string");
        return;
      }
      const char c = text_[p_];
      if (c == '"') {
        // Text taken as bytes (a response body) may hold what no JSON string can.
        if (!valid_utf8) {
          fail_at("invalid unicode code point", p_);
          return;
        }
        ++p_;
        return;
      }
      if (c != '\\') {
        fail_at("control character (\\u0000-\\u001F) found while parsing a string", p_);
        return;
      }
      ++p_;
      if (at_end()) {
        fail_eof("EOF while parsing a string");
        return;
      }
      const char e = text_[p_++];
      switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const int cp = read_hex4();
        if (cp < 0) return;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate pairs with a following "\uDC00".."\uDFFF"; an unpaired surrogate
          // cannot be held in UTF-8 text and reads as U+FFFD.
          if (p_ + 1 < text_.size() && text_[p_] == '\\' && text_[p_ + 1] == 'u') {
            const size_t save = p_;
            p_ += 2;
            const int low = read_hex4();
            if (low < 0) return;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            p_ = save;
          }
          append_utf8(out, 0xFFFD);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          append_utf8(out, 0xFFFD);
        } else {
          append_utf8(out, static_cast<char32_t>(cp));
        }
        break;
      }
      default:
        fail_at("invalid escape", p_ - 1);
        return;
      }
    }
  }

  Value parse_array(int depth) {
    if (depth > kMaxNesting) {
      fail_at("recursion limit exceeded", p_);
      return {};
    }
    ++p_;
    Value v(Value::value_t::array);
    auto& arr = *v.get_ptr<Array*>();
    skip_ws();
    if (at_end()) {
      fail_eof("EOF while parsing a list");
      return {};
    }
    if (text_[p_] == ']') {
      ++p_;
      return v;
    }
    for (;;) {
      if (rule_ != nullptr) path_.push_back({std::string(), arr.size(), true});
      arr.push_back(parse_value(depth));
      if (rule_ != nullptr) path_.pop_back();
      if (failed_) return {};
      skip_ws();
      if (at_end()) {
        fail_eof("EOF while parsing a list");
        return {};
      }
      const char c = text_[p_];
      if (c == ']') {
        ++p_;
        return v;
      }
      if (c != ',') {
        fail_at("expected `,` or `]`", p_);
        return {};
      }
      ++p_;
      skip_ws();
      if (!at_end() && text_[p_] == ']') {
        fail_at("trailing comma", p_);
        return {};
      }
    }
  }

  Value parse_object(int depth) {
    if (depth > kMaxNesting) {
      fail_at("recursion limit exceeded", p_);
      return {};
    }
    ++p_;
    Value v(Value::value_t::object);
    auto& obj = *v.get_ptr<Object*>();
    skip_ws();
    if (at_end()) {
      fail_eof("EOF while parsing an object");
      return {};
    }
    if (text_[p_] == '}') {
      ++p_;
      return v;
    }
    std::string key;
    for (;;) {
      if (text_[p_] != '"') {
        fail_at("key must be a string", p_);
        return {};
      }
      key.clear();
      parse_string(key);
      if (failed_) return {};
      skip_ws();
      if (at_end()) {
        fail_eof("EOF while parsing an object");
        return {};
      }
      if (text_[p_] != ':') {
        fail_at("expected `:`", p_);
        return {};
      }
      ++p_;
      if (rule_ != nullptr) path_.push_back({key, 0, false});
      Value child = parse_value(depth);
      if (rule_ != nullptr) path_.pop_back();
      if (failed_) return {};
      // try_emplace leaves key and child untouched when the key is already there.
      auto [it, inserted] = obj.try_emplace(std::move(key), std::move(child));
      if (!inserted) {
        if (rule_ != nullptr && (*rule_)(path_, key)) {
          message_ = "duplicate field `" + key + "`";
          fail_at("duplicate field", p_ == 0 ? 0 : p_ - 1);
          return {};
        }
        it->second = std::move(child);
      }
      skip_ws();
      if (at_end()) {
        fail_eof("EOF while parsing an object");
        return {};
      }
      const char c = text_[p_];
      if (c == '}') {
        ++p_;
        return v;
      }
      if (c != ',') {
        fail_at("expected `,` or `}`", p_);
        return {};
      }
      ++p_;
      skip_ws();
      if (at_end()) {
        fail_eof("EOF while parsing an object");
        return {};
      }
      if (text_[p_] == '}') {
        fail_at("trailing comma", p_);
        return {};
      }
    }
  }
};

} // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  return Reader(text, nullptr).run();
}

std::expected<Value, std::string> parse_strict(std::string_view text) {
  const DuplicateRule always = [](std::span<const PathStep>, std::string_view) { return true; };
  return Reader(text, &always).run();
}

std::expected<Value, std::string> parse_checked(std::string_view text, const DuplicateRule& rule) {
  return Reader(text, &rule).run();
}

std::string end_position_suffix(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\t' ||
                     text[end - 1] == '\r'))
    --end;
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

} // namespace ostrel::json

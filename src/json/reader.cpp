#include "json/reader.h"

#include "common/utf8.h"

#include "common/file_text.h"
#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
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
  Reader(std::string_view text, const DuplicateRule* rule,
         std::span<const std::string_view> text_members = {}, MemberTexts* texts = nullptr)
      : text_(text), p_(0), rule_(rule), text_members_(text_members), texts_(texts) {}

  std::expected<Value, std::string> run() {
    Value v = parse_value(0);
    if (!failed_) {
      skip_ws();
      if (p_ < text_.size()) fail_at("trailing characters", p_);
    }
    if (failed_) return std::unexpected(describe());
    // The members kept as text stood in the tree as nulls, only so that repeats are judged alike.
    if (texts_ != nullptr && v.is_object())
      for (const auto& [name, member] : *texts_) v.erase(name);
    return v;
  }

private:
  std::string_view text_;
  size_t p_;
  const DuplicateRule* rule_; // null: a repeated key keeps its last value
  std::vector<PathStep> path_; // kept only while a rule needs it
  std::span<const std::string_view> text_members_; // root members read as compact text
  MemberTexts* texts_;
  bool failed_ = false;
  std::string message_; // a composed message, when the code alone does not say it
  Failure failure_{nullptr, 0};

  // The position of a message: the 1-based line and column of the offending character, or of
  // the end of the text when the problem is that the text ended.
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
      parse_string<false>(*v.get_ptr<Value::string_t*>());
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

  // p_ points at the opening quote. Appends the string's characters to `out`; with `kEscaped`,
  // as the writer escapes them (quotes not included), else decoded.
  template <bool kEscaped> void parse_string(std::string& out) {
    ++p_;
    bool valid_utf8 = true;
    std::string scratch; // an escape's character, before the writer escapes it again
    std::string& decoded = kEscaped ? scratch : out;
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
      case '"': decoded.push_back('"'); break;
      case '\\': decoded.push_back('\\'); break;
      case '/': decoded.push_back('/'); break;
      case 'b': decoded.push_back('\b'); break;
      case 'f': decoded.push_back('\f'); break;
      case 'n': decoded.push_back('\n'); break;
      case 'r': decoded.push_back('\r'); break;
      case 't': decoded.push_back('\t'); break;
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
              append_utf8(decoded, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            p_ = save;
          }
          append_utf8(decoded, 0xFFFD);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          append_utf8(decoded, 0xFFFD);
        } else {
          append_utf8(decoded, static_cast<char32_t>(cp));
        }
        break;
      }
      default:
        fail_at("invalid escape", p_ - 1);
        return;
      }
      if constexpr (kEscaped) {
        write_string_body(scratch, out);
        scratch.clear();
      }
    }
  }

  enum class Next { item, close, fail };

  // The opening bracket at p_: the nesting limit, then either the empty container or an item.
  Next open(int depth, char close, const char* eof_code) {
    if (depth > kMaxNesting) {
      fail_at("recursion limit exceeded", p_);
      return Next::fail;
    }
    ++p_;
    skip_ws();
    if (at_end()) {
      fail_eof(eof_code);
      return Next::fail;
    }
    if (text_[p_] != close) return Next::item;
    ++p_;
    return Next::close;
  }

  // After an element or a member: a comma and the next item, or the closing bracket. An object
  // may not end its text right after the comma; an array finds that out reading the value.
  Next after_item(char close, const char* eof_code, const char* expected) {
    skip_ws();
    if (at_end()) {
      fail_eof(eof_code);
      return Next::fail;
    }
    const char c = text_[p_];
    if (c == close) {
      ++p_;
      return Next::close;
    }
    if (c != ',') {
      fail_at(expected, p_);
      return Next::fail;
    }
    ++p_;
    skip_ws();
    if (at_end()) {
      if (close != '}') return Next::item;
      fail_eof(eof_code);
      return Next::fail;
    }
    if (text_[p_] != close) return Next::item;
    fail_at("trailing comma", p_);
    return Next::fail;
  }

  // A member's key and its colon; p_ is then at the value.
  bool read_key(std::string& key) {
    if (text_[p_] != '"') {
      fail_at("key must be a string", p_);
      return false;
    }
    key.clear();
    parse_string<false>(key);
    if (failed_) return false;
    skip_ws();
    if (at_end()) {
      fail_eof("EOF while parsing an object");
      return false;
    }
    if (text_[p_] != ':') {
      fail_at("expected `:`", p_);
      return false;
    }
    ++p_;
    return true;
  }

  Value parse_array(int depth) {
    Next next = open(depth, ']', "EOF while parsing a list");
    if (next == Next::fail) return {};
    Value v(Value::value_t::array);
    auto& arr = *v.get_ptr<Array*>();
    while (next == Next::item) {
      if (rule_ != nullptr) path_.push_back({std::string(), arr.size(), true});
      arr.push_back(parse_value(depth));
      if (rule_ != nullptr) path_.pop_back();
      if (failed_) return {};
      next = after_item(']', "EOF while parsing a list", "expected `,` or `]`");
    }
    if (next == Next::fail) return {};
    return v;
  }

  bool is_text_member(int depth, std::string_view key) const {
    return depth == 1 && texts_ != nullptr &&
           std::find(text_members_.begin(), text_members_.end(), key) != text_members_.end();
  }

  Value parse_object(int depth) {
    Next next = open(depth, '}', "EOF while parsing an object");
    if (next == Next::fail) return {};
    Value v(Value::value_t::object);
    auto& obj = *v.get_ptr<Object*>();
    std::string key;
    while (next == Next::item) {
      if (!read_key(key)) return {};
      if (rule_ != nullptr) path_.push_back({key, 0, false});
      std::optional<std::string> text;
      Value child;
      if (is_text_member(depth, key)) {
        // Room for the rest of the document: untouched, it costs no memory, and a large
        // member is then written once, not copied again each time its buffer grows.
        text.emplace().reserve(text_.size() - p_);
        write_value(depth, *text);
        if (text->capacity() > 2 * text->size() + 4096) text->shrink_to_fit();
      } else {
        child = parse_value(depth);
      }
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
      if (text) (*texts_)[it->first] = std::move(*text);
      next = after_item('}', "EOF while parsing an object", "expected `,` or `}`");
    }
    if (next == Next::fail) return {};
    return v;
  }

  // ---- Compact text: what the writer gives for the value read here, without building it ----

  void write_value(int depth, std::string& out) {
    skip_ws();
    if (at_end()) {
      fail_eof("EOF while parsing a value");
      return;
    }
    switch (text_[p_]) {
    case '"':
      out.push_back('"');
      parse_string<true>(out);
      out.push_back('"');
      return;
    case '{':
      write_object(depth + 1, out);
      return;
    case '[':
      write_array(depth + 1, out);
      return;
    default:
      // Scalars are small: read them as values and write them as the writer does.
      if (Value scalar = parse_value(depth); !failed_) (void)json::write(scalar, out);
    }
  }

  void write_array(int depth, std::string& out) {
    Next next = open(depth, ']', "EOF while parsing a list");
    out.push_back('[');
    for (bool first = true; next == Next::item; first = false) {
      if (!first) out.push_back(',');
      write_value(depth, out);
      if (failed_) return;
      next = after_item(']', "EOF while parsing a list", "expected `,` or `]`");
    }
    out.push_back(']');
  }

  /// Where one member's `"key":value` text lies in the output.
  struct Written {
    std::string key;
    size_t begin;
    size_t end;
  };

  void write_object(int depth, std::string& out) {
    Next next = open(depth, '}', "EOF while parsing an object");
    const size_t start = out.size() + 1;
    out.push_back('{');
    std::vector<Written> members;
    bool in_order = true; // keys strictly ascending: the text is already the map's own order
    std::string key;
    while (next == Next::item) {
      if (!read_key(key)) return;
      if (!members.empty()) {
        in_order = in_order && members.back().key < key;
        out.push_back(',');
      }
      const size_t begin = out.size();
      write_string(key, out);
      out.push_back(':');
      write_value(depth, out);
      if (failed_) return;
      members.push_back({std::move(key), begin, out.size()});
      next = after_item('}', "EOF while parsing an object", "expected `,` or `}`");
    }
    if (next == Next::fail) return;
    if (!in_order) reorder(out, start, members);
    out.push_back('}');
  }

  /// Rewrites the members written from `start` in ascending byte order of their keys; of a
  /// repeated key only the last member stays, as in the tree.
  static void reorder(std::string& out, size_t start, const std::vector<Written>& members) {
    const std::string written = out.substr(start);
    out.resize(start);
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].key < members[b].key; });
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      const Written& m = members[order[i]];
      if (i + 1 < order.size() && members[order[i + 1]].key == m.key) continue;
      if (!first) out.push_back(',');
      first = false;
      out.append(written, m.begin - start, m.end - m.begin);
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

std::expected<SplitDocument, std::string> parse_split(std::string_view text,
                                                      const DuplicateRule& rule,
                                                      std::span<const std::string_view> names) {
  SplitDocument document;
  auto rest = Reader(text, &rule, names, &document.texts).run();
  if (!rest) return std::unexpected(std::move(rest.error()));
  document.rest = std::move(*rest);
  return document;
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

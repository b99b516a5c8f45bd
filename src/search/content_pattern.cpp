#include "search/content_pattern.h"

#include "search/byte_scan.h"
#include "search/required_literal.h"

#include <cstring>
#include <string>

namespace ostrel::search {

namespace {

/// False for patterns whose meaning could change when searched across a whole text: the text
/// anchors \A and \z, the any-byte escape \C, and flag groups that clear a flag (perhaps "m").
/// Errs on the safe side: a false answer only costs speed.
bool searchable_as_whole_text(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char c = p[++i];
      if (c == 'A' || c == 'z' || c == 'C') return false;
      continue;
    }
    if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      for (size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':'; ++j)
        if (p[j] == '-') return false;
    }
  }
  return true;
}

/// Shorter required literals are too common to be worth a search of their own.
constexpr size_t kMinRequiredLiteral = 3;

/// A candidate line costs about as much as this many bytes of one engine pass over the text.
constexpr size_t kCandidateCost = 256;

/// True when every character of the pattern stands for itself.
bool is_plain_literal(std::string_view p) {
  return !p.empty() && p.find_first_of("\\.+*?()|[]{}^$\n") == std::string_view::npos;
}

/// The line holding text[at], which lies at or after `pos`, a line start: its content (no
/// terminator) and where its line feed is (the text's size for the last line).
struct LineAround {
  std::string_view content;
  size_t line_end;
};

LineAround line_around(std::string_view text, size_t pos, size_t at) {
  size_t start = at;
  while (start > pos && text[start - 1] != '\n') --start;
  const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
  const size_t line_end =
      nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
  size_t content_end = line_end;
  if (line_end < text.size() && content_end > start && text[content_end - 1] == '\r')
    --content_end;
  return {text.substr(start, content_end - start), line_end};
}

} // namespace

std::string_view first_chars(std::string_view text, size_t count) {
  if (text.size() <= count) return text;
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

Result<ContentPattern> ContentPattern::compile(std::string_view pattern) {
  auto regex = compile_regex(pattern);
  if (!regex) return fail(regex.error());
  ContentPattern compiled;
  compiled.regex_ = std::move(*regex);
  compiled.has_dollar_ = pattern.find('$') != std::string_view::npos;
  if (is_plain_literal(pattern)) {
    compiled.literal_ = pattern;
  } else if (auto required = required_literal(pattern); required.size() >= kMinRequiredLiteral) {
    compiled.required_ = std::move(required);
  }
  if (searchable_as_whole_text(pattern)) {
    RE2::Options options;
    options.set_never_nl(true);
    std::string text = "(?m)";
    text.append(pattern);
    if (auto whole = compile_regex(text, options)) compiled.whole_text_ = std::move(*whole);
  }
  return compiled;
}

void ContentPattern::for_each_matching_line(std::string_view text,
                                            const LineVisitor& on_line) const {
  if (!required_.empty()) scan_candidates(text, on_line);
  else scan_rest(text, 0, 1, on_line);
}

bool ContentPattern::matches_text(std::string_view text) const {
  if (!literal_.empty()) return find_literal(text, literal_, 0) != std::string_view::npos;
  if (!required_.empty() && find_literal(text, required_, 0) == std::string_view::npos)
    return false;
  return matches_anywhere(*regex_, text);
}

void ContentPattern::scan_rest(std::string_view text, size_t pos, uint64_t number,
                               const LineVisitor& on_line) const {
  // "$" does not match before "\r\n" in the whole-text form.
  if (!whole_text_ || (has_dollar_ && std::memchr(text.data(), '\r', text.size()) != nullptr))
    scan_lines(text, pos, number, on_line);
  else
    scan_text(text, pos, number, on_line);
}

void ContentPattern::scan_lines(std::string_view text, size_t pos, uint64_t number,
                                const LineVisitor& on_line) const {
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (matches_anywhere(*regex_, line) && !on_line(number, line)) return;
    if (last) return;
    pos = end + 1;
    ++number;
  }
}

bool ContentPattern::find(std::string_view text, size_t from, size_t& start, size_t& end) const {
  if (!literal_.empty()) {
    start = find_literal(text, literal_, from);
    end = start + literal_.size();
    return start != std::string_view::npos;
  }
  re2::StringPiece found;
  if (!whole_text_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                          RE2::UNANCHORED, &found, 1))
    return false;
  start = static_cast<size_t>(found.data() - text.data());
  end = start + found.size();
  return true;
}

void ContentPattern::scan_text(std::string_view text, size_t pos, uint64_t number,
                              const LineVisitor& on_line) const {
  const size_t size = text.size();
  while (pos < size) {
    size_t start = 0, end = 0;
    if (!find(text, pos, start, end)) return;
    // An empty match after a final line feed lies on no line.
    if (start == size && text[size - 1] == '\n') return;
    number += count_newlines(text.substr(pos, start - pos));
    const auto [line, line_end] = line_around(text, pos, start);
    // A match that reaches past the line's content (its carriage return) proves nothing.
    const bool certain = end <= static_cast<size_t>(line.data() + line.size() - text.data());
    if ((certain || matches_anywhere(*regex_, line)) && !on_line(number, line)) return;
    if (line_end >= size) return;
    pos = line_end + 1;
    ++number;
  }
}

void ContentPattern::scan_candidates(std::string_view text, const LineVisitor& on_line) const {
  const size_t size = text.size();
  uint64_t number = 1; // the number of the line starting at `pos`
  size_t pos = 0;
  size_t candidates = 0;
  while (pos < size) {
    // Once candidates turn out common, one engine pass over the rest is cheaper.
    if (candidates * kCandidateCost > pos + 64 * kCandidateCost)
      return scan_rest(text, pos, number, on_line);
    const size_t at = find_literal(text, required_, pos);
    if (at == std::string_view::npos) return;
    ++candidates;
    number += count_newlines(text.substr(pos, at - pos));
    const auto [line, line_end] = line_around(text, pos, at);
    if (matches_anywhere(*regex_, line) && !on_line(number, line)) return;
    if (line_end >= size) return;
    pos = line_end + 1;
    ++number;
  }
}

} // namespace ostrel::search

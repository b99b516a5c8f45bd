#include "search/content_pattern.h"

#include "search/byte_scan.h"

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

/// True when every character of the pattern stands for itself.
bool is_plain_literal(std::string_view p) {
  return !p.empty() && p.find_first_of("\\.+*?()|[]{}^$\n") == std::string_view::npos;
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
  if (is_plain_literal(pattern)) compiled.literal_ = pattern;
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
  // "$" does not match before "\r\n" in the whole-text form.
  if (!whole_text_ || (has_dollar_ && std::memchr(text.data(), '\r', text.size()) != nullptr))
    scan_lines(text, on_line);
  else
    scan_text(text, on_line);
}

void ContentPattern::scan_lines(std::string_view text, const LineVisitor& on_line) const {
  uint64_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (matches_anywhere(*regex_, line) && !on_line(number, line)) return;
    if (last) return;
    start = end + 1;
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

void ContentPattern::scan_text(std::string_view text, const LineVisitor& on_line) const {
  const size_t size = text.size();
  if (size == 0) return; // no lines
  uint64_t number = 1; // the number of the line starting at `pos`
  size_t pos = 0;
  while (pos < size) {
    size_t start = 0, end = 0;
    if (!find(text, pos, start, end)) return;
    // An empty match after a final line feed lies on no line.
    if (start == size && text[size - 1] == '\n') return;
    number += count_newlines(text.substr(pos, start - pos));
    size_t line_start = start;
    while (line_start > pos && text[line_start - 1] != '\n') --line_start;
    const void* nl = std::memchr(text.data() + start, '\n', size - start);
    const size_t line_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data())
                               : size;
    size_t content_end = line_end;
    if (line_end < size && content_end > line_start && text[content_end - 1] == '\r')
      --content_end;
    const std::string_view line = text.substr(line_start, content_end - line_start);
    // A match that reaches past the line's content (its carriage return) proves nothing.
    const bool certain = end <= content_end;
    if ((certain || matches_anywhere(*regex_, line)) && !on_line(number, line)) return;
    if (line_end >= size) return;
    pos = line_end + 1;
    ++number;
  }
}

} // namespace ostrel::search

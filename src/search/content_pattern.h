#pragma once
// A content pattern: a user's regular expression tested against each line of a text, or once
// against the whole text.
//
// Lines follow the search convention: the text is split at each line feed, one carriage
// return before a line feed is dropped, and a final line feed starts no empty last line (an
// empty text has no lines). Inside a line, "^" and "$" (and \A, \z) refer to the line's start
// and end whatever the flags, because the pattern only ever sees that line.
//
// Testing lines one by one costs a regex call per line. Instead the whole text is searched
// once with an equivalent expression that cannot cross a line feed ("(?m)" plus RE2's never_nl
// option), and only the lines holding a match are looked at. Where that equivalence is not
// certain (patterns with \A, \z, \C or a flag group that may clear "m"; a "$" in a text with
// carriage returns; a match that runs into the carriage return ending a line) the affected
// text or line is tested the plain way. A pattern without any regex syntax is a literal and
// is found with a vectorised byte search instead of the regex engine. A pattern with a
// required literal (required_literal.h) is tested only on the lines holding that literal, for
// as long as such lines are rare enough to beat one pass of the engine over the text.

#include "common/error.h"
#include "search/regex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::search {

/// Receives a line number (1-based) and the line without its terminator; returning false stops
/// the scan of this text.
using LineVisitor = std::function<bool(uint64_t number, std::string_view line)>;

class ContentPattern {
public:
  /// Fails with RE2's message when `pattern` does not compile.
  static Result<ContentPattern> compile(std::string_view pattern);

  /// The pattern as written.
  const RE2& regex() const { return *regex_; }

  /// Calls `on_line` for every line of `text` in which the pattern matches, in order.
  void for_each_matching_line(std::string_view text, const LineVisitor& on_line) const;

  /// A literal that every match contains (the pattern itself when it is a plain literal), or
  /// empty: a text without it cannot match.
  std::string_view prefilter_literal() const { return literal_.empty() ? required_ : literal_; }

  /// True when the pattern matches anywhere in the whole text (no line splitting, so "^" and
  /// "$" without the "m" flag mean the start and end of the text).
  bool matches_text(std::string_view text) const;

private:
  // Each scan starts at `pos`, the start of line `number`, and goes to the end of the text.
  void scan_rest(std::string_view text, size_t pos, uint64_t number,
                 const LineVisitor& on_line) const;
  void scan_lines(std::string_view text, size_t pos, uint64_t number,
                  const LineVisitor& on_line) const;
  void scan_text(std::string_view text, size_t pos, uint64_t number,
                 const LineVisitor& on_line) const;
  void scan_candidates(std::string_view text, const LineVisitor& on_line) const;

  /// The [start, end) of the first match at or after `from`, if any.
  bool find(std::string_view text, size_t from, size_t& start, size_t& end) const;

  Regex regex_;
  Regex whole_text_; // null when the pattern must be tested line by line
  bool has_dollar_ = false;
  std::string literal_;  // the pattern itself when it is a plain literal, else empty
  std::string required_; // a literal in every match (see required_literal.h), or empty
};

/// The first `count` characters (Unicode scalar values) of UTF-8 `text`.
std::string_view first_chars(std::string_view text, size_t count);

} // namespace ostrel::search

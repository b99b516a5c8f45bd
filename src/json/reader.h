#pragma once
// Strict JSON text reader. Its messages are a fixed vocabulary of codes with the place where the
// problem was seen ("expected value at line 1 column 5", "recursion limit exceeded at ..."),
// because callers pass them on to users verbatim.

#include "json/value.h"

#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::json {

inline constexpr int kMaxNesting = 128;

/// Parses one JSON document. Arrays and objects may nest at most `kMaxNesting` levels.
/// Non-negative integers that fit become unsigned, negative ones signed, others floats.
/// A duplicate key keeps its last value. A string holding bytes that are not UTF-8 is an
/// error ("invalid unicode code point"), as the text may come straight from the network.
std::expected<Value, std::string> parse(std::string_view text);

/// As parse, but a key repeated within one object is an error ("duplicate field `k`").
std::expected<Value, std::string> parse_strict(std::string_view text);

/// One step from the document's root to a nested value: an object member or an array element.
struct PathStep {
  std::string key; // the member's key, when !is_index
  size_t index = 0;
  bool is_index = false;
};

/// Decides whether `key` repeated in the object reached by `path` is an error; otherwise the
/// last value wins.
using DuplicateRule = std::function<bool(std::span<const PathStep> path, std::string_view key)>;

/// As parse, with repeated keys judged by `rule` (typed record reads: only a record's own
/// fields may not repeat).
std::expected<Value, std::string> parse_checked(std::string_view text, const DuplicateRule& rule);

/// Compact text of members, by key.
using MemberTexts = std::map<std::string, std::string, std::less<>>;

/// A document whose root members of the names asked for are held as text, the rest as a value.
struct SplitDocument {
  Value rest;        // the document without those members
  MemberTexts texts; // each such member's value as the writer's compact text
};

/// As parse_checked, but the root object's members named in `names` are never built as values:
/// their compact text (what `to_text` of the value would give) is kept instead, so a large
/// member is held once, as text. Same checks and messages as parse_checked; inside such a
/// member a repeated key keeps its last value (the rule is not asked: name only members that
/// hold free JSON).
std::expected<SplitDocument, std::string> parse_split(std::string_view text,
                                                      const DuplicateRule& rule,
                                                      std::span<const std::string_view> names);

/// " at line L column C" for the end of the document (trailing white space ignored).
std::string end_position_suffix(std::string_view text);

} // namespace ostrel::json

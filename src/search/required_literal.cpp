#include "search/required_literal.h"

#include <cctype>
#include <utility>

namespace ostrel::search {

namespace {

constexpr size_t kNone = std::string_view::npos;

/// The position after the class that starts at p[i] == '[', or kNone.
size_t skip_class(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j; // a leading "]" is a member
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t close = p.find(":]", j + 2);
      if (close == kNone) return kNone;
      j = close + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return kNone;
}

/// The position after the group that starts at p[i] == '(', or kNone.
size_t skip_group(std::string_view p, size_t i) {
  int depth = 0;
  for (size_t j = i; j < p.size();) {
    const char c = p[j];
    if (c == '\\') {
      if (j + 1 < p.size() && p[j + 1] == 'Q') return kNone;
      j += 2;
    } else if (c == '[') {
      j = skip_class(p, j);
      if (j == kNone) return kNone;
    } else {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j + 1;
      ++j;
    }
  }
  return kNone;
}

/// The length of the escape at p[i] == '\\' (\x{...}, \p{...}, \pN, or two characters).
size_t escape_length(std::string_view p, size_t i) {
  if (i + 1 >= p.size()) return 1;
  const char c = p[i + 1];
  if ((c == 'x' || c == 'p' || c == 'P') && i + 2 < p.size()) {
    if (p[i + 2] == '{') {
      const size_t close = p.find('}', i + 3);
      return close == kNone ? p.size() - i : close + 1 - i;
    }
    return c == 'x' ? 4 : 3;
  }
  return 2;
}

enum class Quantifier { none, optional, repeated };

/// The quantifier at p[i] (if any) and the position after it, a lazy "?" included.
Quantifier read_quantifier(std::string_view p, size_t& i) {
  if (i >= p.size()) return Quantifier::none;
  const char c = p[i];
  if (c != '*' && c != '+' && c != '?') return Quantifier::none;
  ++i;
  if (i < p.size() && p[i] == '?') ++i;
  return c == '+' ? Quantifier::repeated : Quantifier::optional;
}

size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

/// False for a top-level flag group that turns on case folding or extended syntax.
bool harmless_flags(std::string_view flags) {
  return flags.find_first_of("ix") == std::string_view::npos;
}

/// Words found in nearly every Python file: a search looking for one of them first would test
/// the whole pattern on nearly every file, while any other literal of the pattern (a name) picks
/// out the few that can match.
bool common_word(std::string_view run) {
  static constexpr std::string_view kCommon[] = {"import", "class", "from", "def", "return",
                                                 "self", "async", "await", "lambda"};
  for (const auto word : kCommon)
    if (run == word) return true;
  return false;
}

/// The order of preference between the literals of a pattern: any but a common word long enough
/// to look for, then the longer.
std::pair<bool, size_t> preference(std::string_view run) {
  return {run.size() >= 3 && !common_word(run), run.size()};
}

} // namespace

std::string required_literal(std::string_view p) {
  if (p.find('{') != kNone) return {}; // "{" may be a count or a literal: not worth guessing
  std::string best, run;
  auto end_run = [&] {
    if (preference(run) > preference(best)) best = run;
    run.clear();
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '|') return {};
    if (c == '(') {
      const size_t close = skip_group(p, i);
      if (close == kNone) return {};
      if (p.substr(i, 2) == "(?") {
        const size_t flags_end = p.find_first_of(":)", i + 2);
        if (flags_end != kNone && p[flags_end] == ')' &&
            !harmless_flags(p.substr(i + 2, flags_end - i - 2)))
          return {};
      }
      i = close;
      end_run();
      read_quantifier(p, i);
      continue;
    }
    if (c == '[') {
      i = skip_class(p, i);
      if (i == kNone) return {};
      end_run();
      read_quantifier(p, i);
      continue;
    }
    std::string literal;
    if (c == '\\') {
      if (i + 1 < p.size() && (p[i + 1] == 'Q' || std::isdigit(static_cast<unsigned char>(p[i + 1]))))
        return {}; // quoting, or an octal code whose length this reader does not track
      const size_t length = escape_length(p, i);
      const auto escaped = static_cast<unsigned char>(i + 1 < p.size() ? p[i + 1] : 'a');
      const bool punctuation = length == 2 && escaped < 0x80 && !std::isalnum(escaped);
      if (punctuation) literal.assign(1, p[i + 1]);
      i += length;
    } else if (c == '.' || c == '^' || c == '$') {
      ++i;
    } else if (c == '*' || c == '+' || c == '?') {
      return {}; // a quantifier this reader did not attach to anything
    } else {
      const size_t length = utf8_length(static_cast<unsigned char>(c));
      literal.assign(p.substr(i, length));
      i += length;
    }
    if (literal.empty() || literal == "\n") {
      end_run();
      read_quantifier(p, i);
      continue;
    }
    switch (read_quantifier(p, i)) {
    case Quantifier::none:
      run += literal;
      break;
    case Quantifier::repeated: // at least once: it ends the run
      run += literal;
      end_run();
      break;
    case Quantifier::optional:
      end_run();
      break;
    }
  }
  end_run();
  return best;
}

} // namespace ostrel::search

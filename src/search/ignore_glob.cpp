#include "search/ignore_glob.h"

#include <bitset>
#include <cctype>

namespace ostrel::search {

namespace {

using ByteSet = std::bitset<256>;

void append_byte(std::string& out, unsigned char b, bool fold = false) {
  if (fold && b < 128 && std::isalpha(b)) {
    out.push_back('[');
    out.push_back(static_cast<char>(std::tolower(b)));
    out.push_back(static_cast<char>(std::toupper(b)));
    out.push_back(']');
    return;
  }
  if (std::isalnum(b)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

/// git's own "space": vertical tab and form feed are not white space there.
int git_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Adds the other case of every ASCII letter in `set` (git folds ASCII only).
void fold_case(ByteSet& set) {
  for (unsigned c = 'a'; c <= 'z'; ++c) {
    const unsigned upper = c - 'a' + 'A';
    if (set.test(c) || set.test(upper)) {
      set.set(c);
      set.set(upper);
    }
  }
}

/// The bytes of a POSIX class name ("alpha", ...) in the C locale; false for unknown names.
bool add_posix_class(std::string_view name, ByteSet& set) {
  int (*test)(int) = nullptr;
  if (name == "alnum") test = ::isalnum;
  else if (name == "alpha") test = ::isalpha;
  else if (name == "blank") test = ::isblank;
  else if (name == "cntrl") test = ::iscntrl;
  else if (name == "digit") test = ::isdigit;
  else if (name == "graph") test = ::isgraph;
  else if (name == "lower") test = ::islower;
  else if (name == "print") test = ::isprint;
  else if (name == "punct") test = ::ispunct;
  else if (name == "space") test = git_space;
  else if (name == "upper") test = ::isupper;
  else if (name == "xdigit") test = ::isxdigit;
  if (test == nullptr) return false;
  for (int c = 0; c < 128; ++c)
    if (test(c)) set.set(static_cast<size_t>(c));
  return true;
}

/// Parses the class that starts at glob[i] == '['. On success returns the byte set (already
/// without "/") and moves `i` past the closing bracket.
std::optional<ByteSet> parse_class(std::string_view glob, size_t& i, bool fold) {
  size_t j = i + 1;
  bool negated = false;
  if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
    negated = true;
    ++j;
  }
  ByteSet set;     // ranges and named classes
  ByteSet members; // single members
  bool first = true;
  for (;;) {
    if (j >= glob.size()) return std::nullopt; // unclosed
    unsigned char c = static_cast<unsigned char>(glob[j]);
    if (c == ']' && !first) {
      ++j;
      break;
    }
    first = false;
    if (c == '[' && j + 1 < glob.size() && glob[j + 1] == ':') {
      const size_t close = glob.find(']', j + 2);
      if (close == std::string_view::npos) return std::nullopt;
      if (glob[close - 1] == ':' && close - 1 >= j + 2) {
        if (!add_posix_class(glob.substr(j + 2, close - 1 - (j + 2)), set)) return std::nullopt;
        j = close + 1;
        continue;
      }
      // No ":]" before the next "]": the "[" is an ordinary member.
    }
    if (c == '\\') {
      if (++j >= glob.size()) return std::nullopt;
      c = static_cast<unsigned char>(glob[j]);
    }
    ++j;
    if (j + 1 < glob.size() && glob[j] == '-' && glob[j + 1] != ']') {
      ++j;
      unsigned char hi = static_cast<unsigned char>(glob[j]);
      if (hi == '\\') {
        if (++j >= glob.size()) return std::nullopt;
        hi = static_cast<unsigned char>(glob[j]);
      }
      ++j;
      // git tests the first end as a member of its own before the range, so a reversed range
      // ("z-a") still holds its first end.
      members.set(c);
      for (unsigned b = c; b <= hi; ++b) set.set(b);
      continue;
    }
    members.set(c);
  }
  if (fold) {
    // git lowers the path's byte but compares it with a single member as written, so an
    // upper-case single member matches nothing; ranges and named classes take either case.
    fold_case(set);
    for (unsigned c = 'A'; c <= 'Z'; ++c) members.reset(c);
    fold_case(members);
  }
  set |= members;
  if (negated) set.flip();
  set.reset('/');
  i = j;
  if (set.none()) return std::nullopt;
  return set;
}

void append_class(std::string& out, const ByteSet& set) {
  out.push_back('[');
  for (unsigned b = 0; b < 256;) {
    if (!set.test(b)) {
      ++b;
      continue;
    }
    unsigned end = b;
    while (end + 1 < 256 && set.test(end + 1)) ++end;
    append_byte(out, static_cast<unsigned char>(b));
    if (end > b) {
      out.push_back('-');
      append_byte(out, static_cast<unsigned char>(end));
    }
    b = end + 1;
  }
  out.push_back(']');
}

/// The glob without escapes when it holds no wildcard at all.
std::optional<std::string> plain_text(std::string_view glob) {
  std::string out;
  for (size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '*' || c == '?' || c == '[') return std::nullopt;
    if (c == '\\') {
      if (++i >= glob.size()) return std::nullopt;
    }
    out.push_back(glob[i]);
  }
  return out;
}

bool equal_folding_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y && (x >= 128 || y >= 128 || std::tolower(x) != std::tolower(y))) return false;
  }
  return true;
}

} // namespace

std::optional<std::string> ignore_glob_regex_text(std::string_view glob, bool fold) {
  std::string out;
  const size_t n = glob.size();
  size_t i = 0;
  while (i < n) {
    const char c = glob[i];
    if (c == '*') {
      size_t run = 1;
      while (i + run < n && glob[i + run] == '*') ++run;
      const bool starts_component = i == 0 || glob[i - 1] == '/';
      const bool ends_component = i + run == n || glob[i + run] == '/';
      if (run >= 2 && starts_component && ends_component) {
        if (i + run == n) {
          out += "(?s:.*)";
          i += run;
        } else {
          out += "(?s:.*/)?"; // zero or more directories, the "/" included
          i += run + 1;
        }
      } else {
        out += "[^/]*";
        i += run;
      }
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      auto set = parse_class(glob, i, fold);
      if (!set) return std::nullopt;
      append_class(out, *set);
    } else if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      append_byte(out, static_cast<unsigned char>(glob[i + 1]), fold);
      i += 2;
    } else {
      append_byte(out, static_cast<unsigned char>(c), fold);
      ++i;
    }
  }
  return out;
}

RE2::Options ignore_glob_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  return options;
}

std::optional<IgnoreGlob> IgnoreGlob::compile(std::string_view glob, bool fold) {
  IgnoreGlob compiled;
  compiled.fold_ = fold;
  if (auto text = plain_text(glob)) {
    compiled.strategy_ = Strategy::literal;
    compiled.literal_ = std::move(*text);
    return compiled;
  }
  // "*rest" and "rest*" with a single star and nothing else special.
  if (glob.size() >= 1 && glob.front() == '*' && (glob.size() == 1 || glob[1] != '*')) {
    if (auto rest = plain_text(glob.substr(1))) {
      compiled.strategy_ = Strategy::suffix;
      compiled.literal_ = std::move(*rest);
      return compiled;
    }
  }
  if (glob.size() >= 2 && glob.back() == '*' && glob[glob.size() - 2] != '*' &&
      glob[glob.size() - 2] != '\\') {
    if (auto rest = plain_text(glob.substr(0, glob.size() - 1))) {
      compiled.strategy_ = Strategy::prefix;
      compiled.literal_ = std::move(*rest);
      return compiled;
    }
  }
  auto text = ignore_glob_regex_text(glob, fold);
  if (!text) return std::nullopt;
  auto regex = std::make_shared<const RE2>(*text, ignore_glob_options());
  if (!regex->ok()) return std::nullopt;
  compiled.strategy_ = Strategy::regex;
  compiled.regex_ = std::move(regex);
  compiled.regex_text_ = std::move(*text);
  return compiled;
}

bool IgnoreGlob::matches(std::string_view path) const {
  auto same = [this](std::string_view a, std::string_view b) {
    return fold_ ? equal_folding_ascii(a, b) : a == b;
  };
  switch (strategy_) {
  case Strategy::literal:
    return same(path, literal_);
  case Strategy::suffix:
    return path.size() >= literal_.size() &&
           same(path.substr(path.size() - literal_.size()), literal_) &&
           path.substr(0, path.size() - literal_.size()).find('/') == std::string_view::npos;
  case Strategy::prefix:
    return path.size() >= literal_.size() && same(path.substr(0, literal_.size()), literal_) &&
           path.substr(literal_.size()).find('/') == std::string_view::npos;
  case Strategy::regex:
    return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *regex_);
  }
  return false;
}

} // namespace ostrel::search

/*
 * Parses gitignore text into rules kept in file order and tells, for a path, which rule decides
 * it: the last matching rule wins, and a negated winner allows. Rules whose globs need a regular
 * expression are gathered, four or more per kind, into one RE2::Set; anchored rules test the whole
 * path, the others only its last component. match scans the remaining rules newest first, then
 * match_set lets any later set hit take over.
 */
#include "search/ignore_rules.h"

#include "common/file_text.h"

namespace ostrel::search {

namespace {

/// git's rule: trailing spaces go, unless the last one is escaped by a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t keep = line.size();
  bool in_spaces = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
      continue;
    }
    if (c == '\\') {
      if (++i >= line.size()) return line; // a lone final backslash: git keeps the line as is
    }
    in_spaces = false;
    keep = line.size();
  }
  return in_spaces ? line.substr(0, keep) : line;
}

} // namespace

IgnoreRules IgnoreRules::parse(std::string_view text, bool fold) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t start = 0;
  // "<=" reads a last line that has no newline; text ending in "\n" yields a final empty line,
  // which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // git holds each line as a C string: a NUL byte ends it.
    if (const size_t nul = line.find('\0'); nul != std::string_view::npos)
      line = line.substr(0, nul);
    // Comments are recognised before "!" is taken off, so "!#x" is a negated pattern for "#x".
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Rule rule{IgnoreGlob(), false, false, false};
    if (!line.empty() && line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // A slash anywhere but the end (removed above) makes the rule test the whole path: "/build"
    // and "doc/html" are anchored, "build" matches any last component.
    rule.anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    auto glob = IgnoreGlob::compile(line, fold);
    if (!glob) continue;
    rule.glob = std::move(*glob);
    rules.rules_.push_back(std::move(rule));
  }
  rules.build_sets();
  return rules;
}

void IgnoreRules::build_sets() {
  // A handful of expressions are cheaper one by one than a set's pass.
  constexpr size_t kWorthASet = 4;
  for (const bool anchored : {true, false}) {
    RegexSet& regexes = anchored ? anchored_ : unanchored_;
    std::vector<size_t> members;
    for (size_t i = 0; i < rules_.size(); ++i)
      if (rules_[i].anchored == anchored && !rules_[i].glob.regex_text().empty())
        members.push_back(i);
    if (members.size() < kWorthASet) continue;
    auto set = std::make_shared<RE2::Set>(ignore_glob_options(), RE2::ANCHOR_BOTH);
    bool complete = true;
    for (const size_t i : members)
      complete = complete && set->Add(rules_[i].glob.regex_text(), nullptr) >= 0;
    // If any expression fails to add or the set fails to compile, that kind stays out of the set
    // and match tests its rules one by one.
    if (!complete || !set->Compile()) continue;
    regexes.set = std::move(set);
    regexes.rules = members;
    for (const size_t i : members) rules_[i].in_set = true;
  }
}

void IgnoreRules::match_set(const RegexSet& regexes, std::string_view subject, bool is_dir,
                            size_t& best) const {
  if (!regexes.set) return;
  // rules holds ascending indices, so a winner newer than the set's last member cannot be
  // replaced.
  if (best != std::string_view::npos && best > regexes.rules.back()) return; // a newer rule won
  std::vector<int> hits;
  RE2::Set::ErrorInfo error{};
  if (regexes.set->Match(re2::StringPiece(subject.data(), subject.size()), &hits, &error)) {
    for (const int hit : hits) {
      const size_t rule = regexes.rules[static_cast<size_t>(hit)];
      // Every hit is compared, and only a later index replaces best; dir_only hits count only for
      // directories.
      if ((best == std::string_view::npos || rule > best) && (!rules_[rule].dir_only || is_dir))
        best = rule;
    }
    return;
  }
  if (error.kind == RE2::Set::kNoError) return;
  // The set's automaton ran out of memory: ask each expression alone.
  for (const size_t rule : regexes.rules)
    if ((best == std::string_view::npos || rule > best) && (!rules_[rule].dir_only || is_dir) &&
        rules_[rule].glob.matches(subject))
      best = rule;
}

std::shared_ptr<const IgnoreRules> IgnoreRules::load(const std::string& path, bool fold,
                                                     bool follow_links) {
  // Non-blocking: an ignore file that is a FIFO must not hold the walk up.
  const auto text = read_file_bytes(path, {.follow_links = follow_links, .nonblocking = true});
  if (!text) return nullptr;
  auto rules = std::make_shared<IgnoreRules>(parse(*text, fold));
  if (rules->empty()) return nullptr;
  return rules;
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t best = std::string_view::npos;
  // Newest first, so the first hit wins among rules outside the sets and the loop stops.
  for (size_t i = rules_.size(); i-- > 0;) {
    const Rule& rule = rules_[i];
    if (rule.in_set || (rule.dir_only && !is_dir)) continue;
    if (rule.glob.matches(rule.anchored ? path : name)) {
      best = i;
      break;
    }
  }
  match_set(anchored_, path, is_dir, best);
  match_set(unanchored_, name, is_dir, best);
  // Example: with "*.log" then "!keep.log", keep.log is decided by rule 1, so the result is allow.
  if (best == std::string_view::npos) return IgnoreMatch::none;
  return rules_[best].negated ? IgnoreMatch::allow : IgnoreMatch::ignore;
}

} // namespace ostrel::search

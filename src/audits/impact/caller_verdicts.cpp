#include "audits/impact/caller_verdicts.h"

#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"
#include "trace/v2/run.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace ostrel::audits::impact {
namespace {

using json::Value;

struct Site {
  std::string file;
  uint64_t line = 0;
  std::string content;
};

std::vector<Site> read_sites(const Value& call_sites) {
  std::vector<Site> sites;
  if (!call_sites.is_array()) return sites;
  for (const Value& site : call_sites) {
    const auto file = json::text_member(site, "file");
    const auto line = json::uint_member(site, "line");
    if (!file || !line) continue;
    sites.push_back({std::string(*file), *line,
                     std::string(json::text_member(site, "content").value_or(""))});
  }
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return sites;
}

/// The line on which the callee's name ends: where the text search found `name(`.
uint64_t callee_line(const Value& call) {
  const Value* func = json::member(call, "func");
  if (func == nullptr) return 0;
  return json::uint_member(*func, "end_lineno")
      .value_or(json::uint_member(*func, "lineno").value_or(0));
}

CallShape shape_of(const Value& call, analyzers::CallForm form,
                   const std::vector<std::string_view>& lines) {
  CallShape shape;
  shape.form = form;
  auto text = [&](const Value& node) {
    const Value* value = json::member(node, "value");
    return value == nullptr ? std::string() : ast::node_span_text(lines, *value);
  };
  if (const auto* args = json::array_member(call, "args")) {
    for (const Value& arg : *args) {
      if (ast::node_type(arg) == "Starred") {
        if (!shape.star) shape.star = text(arg);
      } else if (!shape.star) {
        ++shape.positional;
      }
    }
  }
  if (const auto* keywords = json::array_member(call, "keywords")) {
    for (const Value& keyword : *keywords) {
      if (auto name = json::text_member(keyword, "arg")) shape.keywords.emplace_back(*name);
      else if (!shape.double_star) shape.double_star = text(keyword);
    }
  }
  return shape;
}

/// The calls of the target in one tree, by the line their callee ends on.
void collect_calls(const Value& tree, const analyzers::Target& target,
                   const std::vector<std::string_view>& lines,
                   std::multimap<uint64_t, CallShape>& out) {
  ast::walk_preorder(tree, [&](const Value& node) {
    const auto form = analyzers::call_form(node, target.method_name, target.class_name);
    if (form == analyzers::CallForm::other) return;
    out.emplace(callee_line(node), shape_of(node, form, lines));
  });
}

/// The names whose calls the trees must keep for the sites of one file.
std::vector<std::string> called_names(const analyzers::Target& target,
                                      const std::vector<const Site*>& sites) {
  const auto constructed = analyzers::constructed_class(target.method_name, target.class_name);
  if (!constructed) return {target.method_name};
  std::vector<std::string> names = {*constructed};
  // `C.__init__(...)` is a call of `__init__`, which a tree of the calls of `C` leaves out.
  if (std::any_of(sites.begin(), sites.end(), [](const Site* s) {
        return s->content.find("__init__") != std::string::npos;
      }))
    names.emplace_back("__init__");
  return names;
}

constexpr size_t kMaxStatementLines = 40;
constexpr size_t kMaxLinesUp = 10;

size_t indentation(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

bool is_blank(std::string_view line) { return ast::trim(line).empty(); }

/// The calls of a statement cut from the file: the lines from `start` (1-based) on, less that
/// line's indentation, up to the first length that parses alone and reaches `line` (never
/// through a line indented less, at most 40 lines). The calls go to `out` by file line, and
/// the lines read to `read`; false when no such length parses.
bool read_statement(CallContext& ctx, const std::vector<std::string_view>& lines, size_t start,
                    size_t line, const analyzers::Target& target,
                    std::multimap<uint64_t, CallShape>& out, std::set<uint64_t>& read) {
  const std::string_view first = lines[start - 1];
  const size_t indent = indentation(first);
  // A clause continues the statement above it: it never parses alone.
  const std::string_view head = first.substr(indent);
  for (const std::string_view clause : {"elif ", "else", "except", "finally", "case "})
    if (head.starts_with(clause)) return false;
  std::string text;
  std::vector<std::string_view> cut;
  for (size_t i = start - 1; i < lines.size() && i < start - 1 + kMaxStatementLines; ++i) {
    const std::string_view next = lines[i];
    const bool blank = is_blank(next);
    if (i >= start && !blank && indentation(next) < indent) return false;
    const std::string_view kept = blank ? std::string_view() : next.substr(indent);
    cut.push_back(kept);
    text.append(kept).push_back('\n');
    if (blank || i + 1 < line) continue;
    auto tree = ctx.parse_text(text);
    if (!tree) continue;
    std::multimap<uint64_t, CallShape> calls;
    collect_calls(*tree, target, cut, calls);
    for (auto& [at, shape] : calls) out.emplace(at + start - 1, std::move(shape));
    for (size_t n = start; n <= i + 1; ++n) read.insert(n);
    return true;
  }
  return false;
}

/// The calls on a site's line from the statement that holds it, cut from the file: the
/// statement starting on the line, else one starting on a line above it that is indented less
/// (the line continues it, or is its block's body). False when neither parses alone or holds a
/// call on that line (text in a string): then the whole file's tree decides.
bool statement_calls(CallContext& ctx, const std::vector<std::string_view>& lines, size_t line,
                     const analyzers::Target& target, std::multimap<uint64_t, CallShape>& out,
                     std::set<uint64_t>& read) {
  if (line == 0 || line > lines.size()) return false;
  auto holds_call = [&] { return out.count(line) > 0; };
  if (read.contains(line)) return holds_call();
  if (read_statement(ctx, lines, line, line, target, out, read) && holds_call()) return true;
  const size_t indent = indentation(lines[line - 1]);
  for (size_t up = line - 1; up >= 1 && line - up <= kMaxLinesUp; --up) {
    if (is_blank(lines[up - 1]) || indentation(lines[up - 1]) >= indent) continue;
    return read_statement(ctx, lines, up, line, target, out, read) && holds_call();
  }
  return false;
}

/// The whole file's calls of the target, from the tree that keeps only them.
void read_whole_file(CallContext& ctx, const std::string& path,
                     const std::vector<const Site*>& sites, const analyzers::Target& target,
                     const std::vector<std::string_view>& lines, CallReading::File& file) {
  for (const auto& name : called_names(target, sites)) {
    auto tree = ctx.call_tree(path, name);
    if (!tree) {
      file.failure = "The calling file does not parse, so the call is not checked.";
      file.calls.clear();
      return;
    }
    collect_calls(**tree, target, lines, file.calls);
  }
}

/// Each site's call read from its own statement where that parses alone (a few lines instead
/// of a whole file that may be large); the whole file's tree for the sites where it does not.
CallReading::File read_file(CallContext& ctx, const std::string& path,
                            const std::vector<const Site*>& sites,
                            const analyzers::Target& target, bool whole) {
  CallReading::File file;
  const auto text = ctx.passing_text(path);
  if (!text) {
    file.failure = "The calling file cannot be read, so the call is not checked.";
    return file;
  }
  const auto lines = ast::split_lines(**text);
  if (!whole) {
    std::multimap<uint64_t, CallShape> calls;
    std::set<uint64_t> read;
    whole = !std::all_of(sites.begin(), sites.end(), [&](const Site* site) {
      return statement_calls(ctx, lines, site->line, target, calls, read);
    });
    if (!whole) {
      file.calls = std::move(calls);
      return file;
    }
  }
  read_whole_file(ctx, path, sites, target, lines, file);
  return file;
}

/// The sites grouped by file, in file order.
std::vector<std::vector<const Site*>> by_file(const std::vector<Site>& sites) {
  std::vector<std::vector<const Site*>> groups;
  for (const Site& site : sites) {
    if (groups.empty() || groups.back().front()->file != site.file) groups.emplace_back();
    groups.back().push_back(&site);
  }
  return groups;
}

CallerJudgement judge_site(const Site& site, const CallReading::File& file,
                           const CallJudge& judge) {
  if (file.failure) return {Verdict::may_break, *file.failure};
  CallerJudgement worst;
  bool any = false;
  const auto [first, last] = file.calls.equal_range(site.line);
  for (auto it = first; it != last; ++it) {
    CallerJudgement judged = judge(it->second);
    if (!any || judged.verdict > worst.verdict) worst = std::move(judged);
    any = true;
  }
  if (!any) return {Verdict::may_break, "The matched text is not a call that can be read."};
  return worst;
}

} // namespace

void read_calls(CallContext& ctx, const Value& call_sites, const analyzers::Target& target,
                CallReading& reading, bool skip_target, const std::atomic<bool>* cancel) {
  const auto sites = read_sites(call_sites);
  const std::string target_file = trace::canonical_file(target.file_path);
  for (const auto& group : by_file(sites)) {
    if (cancel != nullptr && cancel->load()) return;
    const std::string& path = group.front()->file;
    if (reading.files.contains(path)) continue;
    // The target's own file is read from the whole tree the call keeps of it.
    const bool is_target = trace::canonical_file(path) == target_file;
    if (is_target && skip_target) continue;
    reading.files.emplace(path, read_file(ctx, path, group, target, is_target));
  }
}

std::vector<CallerVerdict> judge_call_sites(CallContext& ctx, const Value& call_sites,
                                            const analyzers::Target& target,
                                            const CallJudge& judge, CallReading reading) {
  const auto sites = read_sites(call_sites);
  std::vector<CallerVerdict> out;
  out.reserve(sites.size());
  if (!judge) {
    for (const auto& site : sites)
      out.push_back({site.file, site.line, "fine", "Nothing a caller depends on changed."});
    return out;
  }
  read_calls(ctx, call_sites, target, reading, false);
  for (const Site& site : sites) {
    CallerJudgement judged = judge_site(site, reading.files.at(site.file), judge);
    out.push_back({site.file, site.line, std::string(verdict_name(judged.verdict)),
                   std::move(judged.reason)});
  }
  return out;
}

} // namespace ostrel::audits::impact

#include "audits/impact/caller_verdicts.h"

#include "ast/child_visit.h"
#include "ast/lines.h"
#include "ast/node.h"

#include <algorithm>
#include <map>
#include <tuple>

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

CallerJudgement unreadable(std::string reason) {
  return {Verdict::may_break, std::move(reason)};
}

void judge_file(CallContext& ctx, const std::string& path, const std::vector<const Site*>& sites,
                const analyzers::Target& target, const CallJudge& judge,
                std::vector<CallerVerdict>& out) {
  std::multimap<uint64_t, CallShape> calls;
  std::optional<std::string> failure;
  const auto& text = ctx.file_text(path);
  if (!text) {
    failure = "The calling file cannot be read, so the call is not checked.";
  } else {
    const auto lines = ast::split_lines(**text);
    for (const auto& name : called_names(target, sites)) {
      auto tree = ctx.call_tree(path, name);
      if (!tree) {
        failure = "The calling file does not parse, so the call is not checked.";
        break;
      }
      collect_calls(**tree, target, lines, calls);
    }
  }
  for (const Site* site : sites) {
    CallerJudgement worst;
    bool any = false;
    if (failure) {
      worst = unreadable(*failure);
    } else {
      const auto [first, last] = calls.equal_range(site->line);
      for (auto it = first; it != last; ++it) {
        CallerJudgement judged = judge(it->second);
        if (!any || judged.verdict > worst.verdict) worst = std::move(judged);
        any = true;
      }
      if (!any) worst = unreadable("The matched text is not a call that can be read.");
    }
    out.push_back({site->file, site->line, std::string(verdict_name(worst.verdict)),
                   std::move(worst.reason)});
  }
}

} // namespace

std::vector<CallerVerdict> judge_call_sites(CallContext& ctx, const Value& call_sites,
                                            const analyzers::Target& target,
                                            const CallJudge& judge) {
  const auto sites = read_sites(call_sites);
  std::vector<CallerVerdict> out;
  out.reserve(sites.size());
  if (!judge) {
    for (const auto& site : sites)
      out.push_back({site.file, site.line, "fine", "Nothing a caller depends on changed."});
    return out;
  }
  for (size_t i = 0; i < sites.size();) {
    std::vector<const Site*> group;
    size_t j = i;
    for (; j < sites.size() && sites[j].file == sites[i].file; ++j) group.push_back(&sites[j]);
    judge_file(ctx, sites[i].file, group, target, judge, out);
    i = j;
  }
  return out;
}

} // namespace ostrel::audits::impact

#include "trace/v2/sources.h"

#include "ast/lines.h"
#include "search/project_search.h"
#include "trace/v2/arg_text.h"
#include "trace/v2/source_block.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace ostrel::trace {
namespace {

/// The file's lines through the call's memo; empty when it cannot be read.
std::vector<std::string_view> lines_of(CallContext& ctx, const std::string& path) {
  const auto& text = ctx.file_text(path);
  if (!text) return {};
  return ast::split_lines(**text);
}

constexpr size_t kMaxDepth2Names = 8;

} // namespace

std::vector<TraceV2CalleeSource>
build_callee_sources(CallContext& ctx,
                     const std::vector<analyzers::CalledFunctionCall>& called_functions) {
  std::map<std::pair<std::string, uint64_t>, TraceV2CalleeSource> by_definition;
  for (const auto& call : called_functions) {
    if (!call.definition || call.definition->file.empty() || call.definition->line == 0)
      continue;
    const auto key = std::pair(call.definition->file, call.definition->line);
    auto [it, fresh] = by_definition.try_emplace(key);
    if (fresh) it->second.name = call.name;
    it->second.called_at_lines.push_back(call.line);
  }
  std::vector<TraceV2CalleeSource> sources;
  for (auto& [key, source] : by_definition) {
    const auto block = source_block(lines_of(ctx, key.first), key.second);
    if (!block) continue;
    source.file = key.first;
    source.start_line = block->start_line;
    source.end_line = block->end_line;
    source.source = block->text;
    std::sort(source.called_at_lines.begin(), source.called_at_lines.end());
    source.called_at_lines.erase(
        std::unique(source.called_at_lines.begin(), source.called_at_lines.end()),
        source.called_at_lines.end());
    sources.push_back(std::move(source));
  }
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return std::tie(a.start_line, a.name, a.file) < std::tie(b.start_line, b.name, b.file);
  });
  if (sources.size() > kMaxCalleeSources) sources.resize(kMaxCalleeSources);
  return sources;
}

std::vector<TraceV2CallerDepth2Source>
build_caller_depth2_sources(CallContext& ctx, const std::vector<TraceV2CallerChain>& chains) {
  std::set<std::string> names;
  for (const auto& chain : chains) {
    if (chain.nodes.empty()) continue;
    const auto& symbol = chain.nodes.front().symbol;
    if (symbol != "caller_site" && is_plain_identifier(symbol)) names.insert(symbol);
  }
  std::vector<std::string> searched;
  for (const auto& name : names) {
    if (searched.size() == kMaxDepth2Names) break;
    searched.push_back(name);
  }
  // The callers' names are known only now: their searches share one pass of their own, over
  // the files that the call's first pass saw calling one of them.
  const auto found = search::search_calls(ctx, ctx.project_root(), searched, "*.py");
  // The blocks are placed first and cut out only for those kept: a common name has thousands
  // of callers, and the first by name, file and line are few.
  std::vector<TraceV2CallerDepth2Source> sources;
  std::string path;
  SharedText text;
  std::vector<std::string_view> lines;
  std::optional<EnclosingDefinitions> definitions;
  for (size_t i = 0; i < searched.size(); ++i) {
    const auto& name = searched[i];
    const auto& matches = found[i];
    if (!matches) continue;
    for (const auto& match : *matches) {
      // A stopped call's trace is dropped, so it stops here.
      if (ctx.stop_requested()) return {};
      const auto content = ast::trim(match.content);
      if (content.starts_with("def ") || content.starts_with("async def ") ||
          content.starts_with("class ") || content.starts_with("#"))
        continue;
      // One file's lines at a time, not kept in the call: a common name is called widely.
      if (match.file != path || !text) {
        path = match.file;
        auto read = ctx.passing_text(path);
        text = read ? *read : std::make_shared<const std::string>();
        lines = ast::split_lines(*text);
        definitions.emplace(lines);
      }
      const SourceBlock* block = definitions->enclosing(match.line);
      if (block == nullptr) continue;
      sources.push_back({name, match.file, block->start_line, block->end_line, match.line, {}});
    }
  }
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return std::tie(a.via_caller, a.file, a.call_line) <
           std::tie(b.via_caller, b.file, b.call_line);
  });
  if (sources.size() > kMaxCallerDepth2Sources) sources.resize(kMaxCallerDepth2Sources);
  for (auto& source : sources) {
    if (source.file != path || !text) {
      path = source.file;
      auto read = ctx.passing_text(path);
      text = read ? *read : std::make_shared<const std::string>();
      lines = ast::split_lines(*text);
    }
    if (auto block = source_block(lines, source.start_line)) source.source = std::move(block->text);
  }
  return sources;
}

} // namespace ostrel::trace

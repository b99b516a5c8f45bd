#include "search/project_search.h"

#include "common/file_text.h"
#include "common/project_root.h"
#include "search/glob_regex.h"
#include "search/search_pass.h"
#include "search/walker.h"

#include <algorithm>
#include <functional>
#include <tbb/task_group.h>

#include <map>
#include <memory>
#include <mutex>

namespace ostrel::search {

namespace {

/// The compiled file pattern, or null when there is none.
Result<Regex> compile_file_pattern(FilePattern file_pattern) {
  if (!file_pattern) return Regex();
  return file_pattern_regex(*file_pattern);
}

bool fits(const Regex& file_pattern, std::string_view path) {
  if (!file_pattern) return true;
  if (is_valid_utf8(path)) return matches_anywhere(*file_pattern, path);
  return matches_anywhere(*file_pattern, utf8_lossy(path));
}

/// The regular files of the walk that fit the file pattern, in walk order. A walk cut short by
/// a stop is no answer.
Result<std::vector<std::string>> fitting_files(std::string_view root, FilePattern file_pattern,
                                               const StopToken& stop) {
  auto filter = compile_file_pattern(file_pattern);
  if (!filter) return fail(filter.error());
  std::vector<std::string> files;
  walk(
      root,
      [&](const WalkEntry& entry) {
        if (entry.kind == EntryKind::file && fits(*filter, entry.path))
          files.emplace_back(entry.path);
        return true;
      },
      stop);
  if (stop.stop_requested()) return fail(stopped_error());
  return files;
}

/// Runs one compiled query over the fresh walk of `root`, without a call.
Result<PassFindings> search_once(std::string_view root, std::string_view pattern,
                                 FilePattern file_pattern, bool whole_file,
                                 const StopToken& stop) {
  auto compiled = ContentPattern::compile(pattern);
  if (!compiled) return fail(compiled.error());
  auto files = fitting_files(root, file_pattern, stop);
  if (!files) return fail(files.error());
  const PassQuery query{&*compiled, whole_file};
  auto found = std::move(run_pass(*files, std::span(&query, 1), nullptr, nullptr, stop).front());
  if (stop.stop_requested()) return fail(stopped_error());
  return found;
}

// ---- The searches planned for a call ------------------------------------------------------

std::string search_key(std::string_view root, FilePattern file_pattern, std::string_view pattern,
                       bool whole_file) {
  // NUL cannot occur in a path; the pattern comes last, so any text of it is unambiguous.
  std::string key(root);
  key.push_back('\0');
  if (file_pattern) key.append("=").append(*file_pattern);
  key.push_back('\0');
  key.push_back(whole_file ? 'f' : 'l');
  key.append(pattern);
  return key;
}

using FindingsByKey = std::map<std::string, Result<PassFindings>, std::less<>>;

std::string walk_key(std::string_view root, FilePattern file_pattern) {
  std::string key(root);
  key.push_back('\0');
  if (file_pattern) key.append("=").append(*file_pattern);
  return key;
}

/// What the planned passes found: each search's findings (by search_key) and the words each
/// file calls (by walk_key).
struct PlanAnswers {
  FindingsByKey found;
  std::map<std::string, std::vector<CallWords>, std::less<>> call_words;
};

/// The findings of every search the call planned, and of the searches made since: a search
/// repeated within a call gives what it gave the first time.
struct PlannedResults {
  explicit PlannedResults(PlanAnswers answers)
      : found(std::move(answers.found)), call_words(std::move(answers.call_words)) {}

  const FindingsByKey found;
  /// The words each file of a planned pass calls, per walk_key.
  const std::map<std::string, std::vector<CallWords>, std::less<>> call_words;
  std::mutex later_mutex;
  std::map<std::string, std::shared_ptr<const Result<PassFindings>>, std::less<>> later;
};

/// Answers the planned searches with one pass per (root, file pattern).
PlanAnswers answer_plan(CallContext& ctx) {
  PlanAnswers answers;
  FindingsByKey& found = answers.found;
  // Naming the searches may wait for the target's parse: the project's walk goes on meanwhile
  // (the analyzers search Python files under the call's root).
  tbb::task_group walking;
  walking.run([&] { (void)project_files(ctx, ctx.project_root(), "*.py"); });
  auto planned = ctx.planned_searches();
  walking.wait();
  std::map<std::pair<std::string, std::optional<std::string>>, std::vector<PlannedSearch>> groups;
  for (auto& search : planned) {
    auto& group = groups[{search.root, search.file_pattern}];
    group.push_back(std::move(search));
  }
  for (const auto& [where, searches] : groups) {
    const FilePattern file_pattern =
        where.second ? FilePattern(*where.second) : FilePattern(std::nullopt);
    std::vector<ContentPattern> compiled;
    compiled.reserve(searches.size());
    std::vector<std::string> keys;
    std::vector<PassQuery> queries;
    for (const auto& search : searches) {
      std::string key = search_key(where.first, file_pattern, search.pattern, search.whole_file);
      if (found.contains(key)) continue;
      auto pattern = ContentPattern::compile(search.pattern);
      if (!pattern) {
        found.emplace(std::move(key), fail(pattern.error()));
        continue;
      }
      compiled.push_back(std::move(*pattern));
      queries.push_back({nullptr, search.whole_file});
      keys.push_back(std::move(key));
      found.emplace(keys.back(), PassFindings{});
    }
    if (queries.empty()) continue;
    for (size_t i = 0; i < queries.size(); ++i) queries[i].pattern = &compiled[i];
    const auto& files = project_files(ctx, where.first, file_pattern);
    if (!files) {
      for (const auto& key : keys) found[key] = fail(files.error());
      continue;
    }
    auto& words = answers.call_words[walk_key(where.first, file_pattern)];
    auto findings = run_pass(**files, queries, &ctx, &words, ctx.stop());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (ctx.stop_requested()) found[keys[i]] = fail(stopped_error()); // cut short
      else found[keys[i]] = std::move(findings[i]);
    }
  }
  return answers;
}

PlannedResults& call_results(CallContext& ctx) {
  return ctx.search_state<PlannedResults>([&] { return answer_plan(ctx); });
}

/// The findings of a search this call planned or made before, else null.
std::shared_ptr<const Result<PassFindings>> known(CallContext& ctx, const std::string& key) {
  auto& results = call_results(ctx);
  if (const auto it = results.found.find(key); it != results.found.end())
    return std::shared_ptr<const Result<PassFindings>>(&it->second, [](auto*) {});
  std::lock_guard lock(results.later_mutex);
  const auto it = results.later.find(key);
  return it == results.later.end() ? nullptr : it->second;
}

/// Keeps the findings of a search made after the plan; the first kept for a key stays.
std::shared_ptr<const Result<PassFindings>> remember(CallContext& ctx, const std::string& key,
                                                     Result<PassFindings> found) {
  auto& results = call_results(ctx);
  std::lock_guard lock(results.later_mutex);
  auto [it, fresh] = results.later.try_emplace(key);
  if (fresh) it->second = std::make_shared<const Result<PassFindings>>(std::move(found));
  return it->second;
}

/// Which of the walked files a pass needs to read (by index); null: all of them.
using FileFilter = std::function<bool(size_t)>;

/// The findings of each search, planned ones looked up, the others answered by one pass over
/// the files that `only` keeps.
std::vector<Result<PassFindings>> find_all(CallContext& ctx, std::string_view root,
                                           std::span<const std::string> patterns,
                                           FilePattern file_pattern, bool whole_file,
                                           const FileFilter& only = nullptr) {
  std::vector<Result<PassFindings>> results(patterns.size());
  std::vector<ContentPattern> compiled;
  compiled.reserve(patterns.size());
  std::vector<size_t> asked;
  std::vector<std::string> keys;
  for (size_t i = 0; i < patterns.size(); ++i) {
    keys.push_back(search_key(root, file_pattern, patterns[i], whole_file));
    if (const auto found = known(ctx, keys.back())) {
      results[i] = *found;
      continue;
    }
    auto pattern = ContentPattern::compile(patterns[i]);
    if (!pattern) {
      results[i] = fail(pattern.error());
      continue;
    }
    compiled.push_back(std::move(*pattern));
    asked.push_back(i);
  }
  if (asked.empty()) return results;
  const auto& files = project_files(ctx, root, file_pattern);
  if (!files) {
    for (const size_t i : asked) results[i] = fail(files.error());
    return results;
  }
  std::vector<PassQuery> queries;
  for (const auto& pattern : compiled) queries.push_back({&pattern, whole_file});
  std::vector<std::string> kept;
  if (only) {
    for (size_t i = 0; i < (*files)->size(); ++i)
      if (only(i)) kept.push_back((**files)[i]);
  }
  auto findings =
      run_pass(only ? std::span<const std::string>(kept) : **files, queries, &ctx, nullptr,
               ctx.stop());
  if (ctx.stop_requested()) {
    for (const size_t i : asked) results[i] = fail(stopped_error());
    return results;
  }
  for (size_t k = 0; k < asked.size(); ++k)
    results[asked[k]] = *remember(ctx, keys[asked[k]], std::move(findings[k]));
  return results;
}

} // namespace

Result<std::vector<SearchMatch>> search(std::string_view root, std::string_view pattern,
                                        FilePattern file_pattern, const StopToken& stop) {
  auto found = search_once(root, pattern, file_pattern, false, stop);
  if (!found) return fail(found.error());
  return std::move(found->matches);
}

Result<std::vector<std::string>> search_files(std::string_view root, std::string_view pattern,
                                              FilePattern file_pattern, const StopToken& stop) {
  auto found = search_once(root, pattern, file_pattern, true, stop);
  if (!found) return fail(found.error());
  return std::move(found->files);
}

const Result<SharedPaths>& project_files(CallContext& ctx, std::string_view root,
                                         FilePattern file_pattern) {
  return ctx.walked_files(root, file_pattern, [&]() -> Result<SharedPaths> {
    auto files = fitting_files(root, file_pattern, ctx.stop());
    if (!files) return fail(files.error());
    return std::make_shared<const std::vector<std::string>>(std::move(*files));
  });
}

std::vector<Result<std::vector<SearchMatch>>> search_each(CallContext& ctx, std::string_view root,
                                                          std::span<const std::string> patterns,
                                                          FilePattern file_pattern) {
  std::vector<Result<std::vector<SearchMatch>>> out;
  out.reserve(patterns.size());
  for (auto& found : find_all(ctx, root, patterns, file_pattern, false)) {
    if (found) out.emplace_back(std::move(found->matches));
    else out.emplace_back(fail(found.error()));
  }
  return out;
}

Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        std::string_view pattern, FilePattern file_pattern) {
  const std::string one(pattern);
  return std::move(search_each(ctx, root, std::span(&one, 1), file_pattern).front());
}

std::vector<Result<std::vector<SearchMatch>>> search_calls(CallContext& ctx, std::string_view root,
                                                           std::span<const std::string> names,
                                                           FilePattern file_pattern) {
  std::vector<std::string> patterns;
  for (const auto& name : names) patterns.push_back("(?m)\\b" + name + "\\s*\\(");
  FileFilter only;
  auto& results = call_results(ctx);
  const auto words = results.call_words.find(walk_key(root, file_pattern));
  const bool all_words = std::ranges::all_of(names, [](const std::string& name) {
    return CallWords::is_word(name);
  });
  if (words != results.call_words.end() && all_words) {
    const std::vector<CallWords>& index = words->second;
    only = [&index, names](size_t i) {
      return i < index.size() && std::ranges::any_of(names, [&](const std::string& name) {
               return index[i].may_call(name);
             });
    };
  }
  std::vector<Result<std::vector<SearchMatch>>> out;
  out.reserve(names.size());
  for (auto& found : find_all(ctx, root, patterns, file_pattern, false, only)) {
    if (found) out.emplace_back(std::move(found->matches));
    else out.emplace_back(fail(found.error()));
  }
  return out;
}

Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              std::string_view pattern,
                                              FilePattern file_pattern) {
  const std::string one(pattern);
  auto found = std::move(find_all(ctx, root, std::span(&one, 1), file_pattern, true).front());
  if (!found) return fail(found.error());
  return std::move(found->files);
}

} // namespace ostrel::search

#include "analyzers/call_sites.h"

#include "ast/lines.h"
#include "ast/node.h"
#include "search/project_search.h"

#include <re2/re2.h>

#include <algorithm>

namespace ostrel::analyzers {
namespace {

constexpr size_t kContextLines = 10;

std::string call_pattern(const Target& target) {
  std::string pattern = "(?m)";
  // A constructor is called through its class: `C(...)`, or `C.__init__(...)` explicitly.
  // Any other `__init__(` (every `super().__init__(`) calls some other class's.
  if (const auto cls = constructed_class(target.method_name, target.class_name))
    return pattern + "\\b" + RE2::QuoteMeta(*cls) + "(\\s*\\.\\s*__init__)?\\s*\\(";
  if (target.class_name)
    pattern += "(\\b" + RE2::QuoteMeta(*target.class_name) + "\\b\\s*\\.\\s*)?";
  pattern += "\\b" + RE2::QuoteMeta(target.method_name) + "\\s*\\(";
  return pattern;
}

/// Comments and definitions mention the name without calling it.
bool is_declaration(std::string_view trimmed) {
  return trimmed.starts_with('#') || trimmed.starts_with("def ") ||
         trimmed.starts_with("async def ") || trimmed.starts_with("class ");
}

/// The lines of a file that holds matches and their triple-quote flags; both empty when the
/// file cannot be read (then nothing is skipped and no context is shown).
struct MatchedFile {
  SharedText text;
  std::vector<std::string_view> lines; // views into `text`
  std::vector<bool> in_string;
};

/// The lines as the search numbers them: unlike split_lines, a carriage return is dropped only
/// before a line feed, so a last line ending in a bare one keeps it.
std::vector<std::string_view> search_lines(std::string_view text) {
  auto lines = ast::split_lines(text);
  if (!lines.empty() && text.ends_with('\r'))
    lines.back() = std::string_view(lines.back().data(), lines.back().size() + 1);
  return lines;
}

/// Read without keeping it in the call: a common name is called from a large share of a big
/// project, and only one file's lines are needed at a time.
MatchedFile read_matched_file(CallContext& ctx, const std::string& path) {
  auto text = ctx.passing_text(path);
  if (!text) return {};
  MatchedFile file{*text, search_lines(**text), {}};
  file.in_string = triple_quote_flags(file.lines);
  return file;
}

void add_context(CallSite& site, const std::vector<std::string_view>& lines) {
  const size_t start = site.line > kContextLines ? site.line - kContextLines - 1 : 0;
  const size_t end = std::min<size_t>(lines.size(), site.line + kContextLines);
  if (start >= end) return;
  std::string window;
  for (size_t i = start; i < end; ++i) {
    if (i > start) window.push_back('\n');
    window.append(lines[i]);
  }
  site.context = std::move(window);
  site.context_start_line = start + 1;
}

} // namespace

std::optional<std::string> constructed_class(std::string_view method_name,
                                             const std::optional<std::string>& class_name) {
  if (method_name != "__init__" || !class_name || class_name->empty()) return std::nullopt;
  const size_t dot = class_name->rfind('.');
  std::string last = dot == std::string::npos ? *class_name : class_name->substr(dot + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

CallForm call_form(const json::Value& call, std::string_view method_name,
                   const std::optional<std::string>& class_name) {
  if (ast::node_type(call) != "Call") return CallForm::other;
  const json::Value* func = json::member(call, "func");
  if (func == nullptr) return CallForm::other;
  const auto constructed = constructed_class(method_name, class_name);
  const auto type = ast::node_type(*func);
  if (type == "Name") {
    const auto id = json::text_member(*func, "id");
    if (constructed) return id == *constructed ? CallForm::constructor : CallForm::other;
    return id == method_name ? CallForm::bare : CallForm::other;
  }
  if (type != "Attribute") return CallForm::other;
  const auto attr = json::text_member(*func, "attr");
  if (constructed && attr == *constructed) return CallForm::constructor;
  if (attr != method_name) return CallForm::other;
  // The receiver written as the class's own name calls the function unbound.
  std::optional<std::string_view> receiver;
  if (const json::Value* value = json::member(*func, "value");
      value != nullptr && ast::node_type(*value) == "Name")
    receiver = json::text_member(*value, "id");
  if (class_name && receiver) {
    const size_t dot = class_name->rfind('.');
    const std::string_view last =
        dot == std::string::npos ? std::string_view(*class_name)
                                 : std::string_view(*class_name).substr(dot + 1);
    if (*receiver == last) return CallForm::through_class;
  }
  // `other.__init__(...)` initialises some other object (`super().__init__` of a subclass).
  return constructed ? CallForm::other : CallForm::through_object;
}

std::vector<bool> triple_quote_flags(const std::vector<std::string_view>& lines) {
  // Delimiters are matched by bytes: quotes and the backslash are ASCII, which never occurs
  // inside a multi-byte character, so this equals a scan by characters.
  static constexpr std::string_view kDouble = R"(""")";
  static constexpr std::string_view kSingle = "'''";
  std::vector<bool> flags;
  flags.reserve(lines.size());
  std::string_view open; // the delimiter of the open string, empty outside strings
  for (const std::string_view line : lines) {
    if (open.empty() && ast::trim(line).starts_with('#')) {
      flags.push_back(false);
      continue;
    }
    bool flag = !open.empty();
    size_t pos = 0;
    for (;;) {
      size_t found;
      std::string_view delimiter = open;
      if (!open.empty()) {
        found = line.find(open, pos);
      } else {
        const size_t d = line.find(kDouble, pos);
        const size_t s = line.find(kSingle, pos);
        found = std::min(d, s);
        delimiter = d <= s ? kDouble : kSingle;
      }
      if (found == std::string_view::npos) break;
      if (found > 0 && line[found - 1] == '\\') {
        pos = found + 1; // an escaped quote neither opens nor closes
        continue;
      }
      open = open.empty() ? delimiter : std::string_view();
      flag = true;
      pos = found + delimiter.size();
    }
    flags.push_back(flag);
  }
  return flags;
}

std::vector<PlannedSearch> call_sites_searches(const Target& target) {
  return {{target.project_root, "*.py", call_pattern(target)}};
}

Result<json::Value> call_sites(CallContext& ctx, const Target& target) {
  json::Value out = json::Value::array();
  auto matches = search::search(ctx, target.project_root, call_pattern(target), "*.py");
  if (!matches) return out;

  // Matches come grouped by file: one file's lines are held at a time.
  std::string path;
  MatchedFile file;
  bool loaded = false;
  for (const auto& match : *matches) {
    const std::string_view trimmed = ast::trim(match.content);
    if (is_declaration(trimmed)) continue;
    if (!loaded || match.file != path) {
      // Thousands of files may hold a common name: a stopped call does not read them all.
      if (ctx.stop_requested()) return fail(stopped_error());
      path = match.file;
      file = read_matched_file(ctx, match.file);
      loaded = true;
    }
    if (match.line >= 1 && match.line <= file.in_string.size() && file.in_string[match.line - 1])
      continue;

    // The search already cut the content to 200 characters, so the long and the short case
    // both come down to the trimmed content.
    CallSite site{match.file, match.line, std::string(trimmed), std::nullopt, std::nullopt};
    add_context(site, file.lines);
    out.push_back(json::to_value(site));
  }
  return out;
}

} // namespace ostrel::analyzers

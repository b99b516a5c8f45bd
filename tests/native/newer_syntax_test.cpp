// What CPython 3.14 and 3.15 add to the tree, given as JSON (ast2json's tree of the source
// below under 3.15), through the dead-code rules and the context runner: interpreters without
// the syntax run these paths too. A template string is read like an f-string (the names and
// calls of its interpolations and of the formats after their colons count), a lazy import is
// an import, and a dict comprehension without a value or a starred comprehension element
// breaks no analyzer.

#include "analysis/runner.h"
#include "audits/clones/clones.h"
#include "audits/dead_code/dead_code.h"
#include "context/call_context.h"
#include "json/reader.h"
#include "trace/symbolic_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ostrel::json::Value;

// Written to disk by SourceFile so the runner has a real file and its text. The tree itself comes
// from the parse callback, not from this text.
constexpr const char* kSource =
    "lazy import json\n"
    "lazy from os import path, sep\n"
    "import re\n"
    "\n"
    "\n"
    "class Shop:\n"
    "    def render(self, items, width):\n"
    "        merged = {**item for item in items}\n"
    "        flat = [*row for row in items]\n"
    "        return t\"{json.dumps(merged)!r:>{width}} {self._count(flat)}\"\n"
    "\n"
    "    def _count(self, rows):\n"
    "        return len(path.join(*rows))\n";

constexpr const char* kTree =
    R"json({"_type":"Module","body":[{"_type":"Import","col_offset":0,"end_col_offset":16,"en)json"
    R"json(d_lineno":1,"is_lazy":1,"lineno":1,"names":[{"_type":"alias","asname":null,"col_of)json"
    R"json(fset":12,"end_col_offset":16,"end_lineno":1,"lineno":1,"name":"json"}]},{"_type":")json"
    R"json(ImportFrom","col_offset":0,"end_col_offset":29,"end_lineno":2,"is_lazy":1,"level":)json"
    R"json(0,"lineno":2,"module":"os","names":[{"_type":"alias","asname":null,"col_offset":20)json"
    R"json(,"end_col_offset":24,"end_lineno":2,"lineno":2,"name":"path"},{"_type":"alias","as)json"
    R"json(name":null,"col_offset":26,"end_col_offset":29,"end_lineno":2,"lineno":2,"name":"s)json"
    R"json(ep"}]},{"_type":"Import","col_offset":0,"end_col_offset":9,"end_lineno":3,"is_lazy)json"
    R"json(":0,"lineno":3,"names":[{"_type":"alias","asname":null,"col_offset":7,"end_col_off)json"
    R"json(set":9,"end_lineno":3,"lineno":3,"name":"re"}]},{"_type":"ClassDef","bases":[],"bo)json"
    R"json(dy":[{"_type":"FunctionDef","args":{"_type":"arguments","args":[{"_type":"arg","an)json"
    R"json(notation":null,"arg":"self","col_offset":15,"end_col_offset":19,"end_lineno":7,"li)json"
    R"json(neno":7,"type_comment":null},{"_type":"arg","annotation":null,"arg":"items","col_o)json"
    R"json(ffset":21,"end_col_offset":26,"end_lineno":7,"lineno":7,"type_comment":null},{"_ty)json"
    R"json(pe":"arg","annotation":null,"arg":"width","col_offset":28,"end_col_offset":33,"end)json"
    R"json(_lineno":7,"lineno":7,"type_comment":null}],"defaults":[],"kw_defaults":[],"kwarg")json"
    R"json(:null,"kwonlyargs":[],"posonlyargs":[],"vararg":null},"body":[{"_type":"Assign","c)json"
    R"json(ol_offset":8,"end_col_offset":43,"end_lineno":8,"lineno":8,"targets":[{"_type":"Na)json"
    R"json(me","col_offset":8,"ctx":{"_type":"Store"},"end_col_offset":14,"end_lineno":8,"id")json"
    R"json(:"merged","lineno":8}],"type_comment":null,"value":{"_type":"DictComp","col_offset)json"
    R"json(":17,"end_col_offset":43,"end_lineno":8,"generators":[{"_type":"comprehension","if)json"
    R"json(s":[],"is_async":0,"iter":{"_type":"Name","col_offset":37,"ctx":{"_type":"Load"},")json"
    R"json(end_col_offset":42,"end_lineno":8,"id":"items","lineno":8},"target":{"_type":"Name)json"
    R"json(","col_offset":29,"ctx":{"_type":"Store"},"end_col_offset":33,"end_lineno":8,"id":)json"
    R"json("item","lineno":8}}],"key":{"_type":"Name","col_offset":20,"ctx":{"_type":"Load"},)json"
    R"json("end_col_offset":24,"end_lineno":8,"id":"item","lineno":8},"lineno":8,"value":null)json"
    R"json(}},{"_type":"Assign","col_offset":8,"end_col_offset":38,"end_lineno":9,"lineno":9,)json"
    R"json("targets":[{"_type":"Name","col_offset":8,"ctx":{"_type":"Store"},"end_col_offset")json"
    R"json(:12,"end_lineno":9,"id":"flat","lineno":9}],"type_comment":null,"value":{"_type":")json"
    R"json(ListComp","col_offset":15,"elt":{"_type":"Starred","col_offset":16,"ctx":{"_type":)json"
    R"json("Load"},"end_col_offset":20,"end_lineno":9,"lineno":9,"value":{"_type":"Name","col)json"
    R"json(_offset":17,"ctx":{"_type":"Load"},"end_col_offset":20,"end_lineno":9,"id":"row",")json"
    R"json(lineno":9}},"end_col_offset":38,"end_lineno":9,"generators":[{"_type":"comprehensi)json"
    R"json(on","ifs":[],"is_async":0,"iter":{"_type":"Name","col_offset":32,"ctx":{"_type":"L)json"
    R"json(oad"},"end_col_offset":37,"end_lineno":9,"id":"items","lineno":9},"target":{"_type)json"
    R"json(":"Name","col_offset":25,"ctx":{"_type":"Store"},"end_col_offset":28,"end_lineno":)json"
    R"json(9,"id":"row","lineno":9}}],"lineno":9}},{"_type":"Return","col_offset":8,"end_col_)json"
    R"json(offset":69,"end_lineno":10,"lineno":10,"value":{"_type":"TemplateStr","col_offset")json"
    R"json(:15,"end_col_offset":69,"end_lineno":10,"lineno":10,"values":[{"_type":"Interpolat)json"
    R"json(ion","col_offset":17,"conversion":114,"end_col_offset":48,"end_lineno":10,"format_)json"
    R"json(spec":{"_type":"JoinedStr","col_offset":38,"end_col_offset":47,"end_lineno":10,"li)json"
    R"json(neno":10,"values":[{"_type":"Constant","col_offset":39,"end_col_offset":40,"end_li)json"
    R"json(neno":10,"kind":null,"lineno":10,"value":">"},{"_type":"FormattedValue","col_offse)json"
    R"json(t":40,"conversion":-1,"end_col_offset":47,"end_lineno":10,"format_spec":null,"line)json"
    R"json(no":10,"value":{"_type":"Name","col_offset":41,"ctx":{"_type":"Load"},"end_col_off)json"
    R"json(set":46,"end_lineno":10,"id":"width","lineno":10}}]},"lineno":10,"str":"json.dumps)json"
    R"json((merged)","value":{"_type":"Call","args":[{"_type":"Name","col_offset":29,"ctx":{")json"
    R"json(_type":"Load"},"end_col_offset":35,"end_lineno":10,"id":"merged","lineno":10}],"co)json"
    R"json(l_offset":18,"end_col_offset":36,"end_lineno":10,"func":{"_type":"Attribute","attr)json"
    R"json(":"dumps","col_offset":18,"ctx":{"_type":"Load"},"end_col_offset":28,"end_lineno":)json"
    R"json(10,"lineno":10,"value":{"_type":"Name","col_offset":18,"ctx":{"_type":"Load"},"end)json"
    R"json(_col_offset":22,"end_lineno":10,"id":"json","lineno":10}},"keywords":[],"lineno":1)json"
    R"json(0}},{"_type":"Constant","col_offset":48,"end_col_offset":49,"end_lineno":10,"kind")json"
    R"json(:null,"lineno":10,"value":" "},{"_type":"Interpolation","col_offset":49,"conversio)json"
    R"json(n":-1,"end_col_offset":68,"end_lineno":10,"format_spec":null,"lineno":10,"str":"se)json"
    R"json(lf._count(flat)","value":{"_type":"Call","args":[{"_type":"Name","col_offset":62,")json"
    R"json(ctx":{"_type":"Load"},"end_col_offset":66,"end_lineno":10,"id":"flat","lineno":10})json"
    R"json(],"col_offset":50,"end_col_offset":67,"end_lineno":10,"func":{"_type":"Attribute",)json"
    R"json("attr":"_count","col_offset":50,"ctx":{"_type":"Load"},"end_col_offset":61,"end_li)json"
    R"json(neno":10,"lineno":10,"value":{"_type":"Name","col_offset":50,"ctx":{"_type":"Load")json"
    R"json(},"end_col_offset":54,"end_lineno":10,"id":"self","lineno":10}},"keywords":[],"lin)json"
    R"json(eno":10}}]}}],"col_offset":4,"decorator_list":[],"end_col_offset":69,"end_lineno":)json"
    R"json(10,"lineno":7,"name":"render","returns":null,"type_comment":null,"type_params":[]})json"
    R"json(,{"_type":"FunctionDef","args":{"_type":"arguments","args":[{"_type":"arg","annota)json"
    R"json(tion":null,"arg":"self","col_offset":15,"end_col_offset":19,"end_lineno":12,"linen)json"
    R"json(o":12,"type_comment":null},{"_type":"arg","annotation":null,"arg":"rows","col_offs)json"
    R"json(et":21,"end_col_offset":25,"end_lineno":12,"lineno":12,"type_comment":null}],"defa)json"
    R"json(ults":[],"kw_defaults":[],"kwarg":null,"kwonlyargs":[],"posonlyargs":[],"vararg":n)json"
    R"json(ull},"body":[{"_type":"Return","col_offset":8,"end_col_offset":36,"end_lineno":13,)json"
    R"json("lineno":13,"value":{"_type":"Call","args":[{"_type":"Call","args":[{"_type":"Star)json"
    R"json(red","col_offset":29,"ctx":{"_type":"Load"},"end_col_offset":34,"end_lineno":13,"l)json"
    R"json(ineno":13,"value":{"_type":"Name","col_offset":30,"ctx":{"_type":"Load"},"end_col_)json"
    R"json(offset":34,"end_lineno":13,"id":"rows","lineno":13}}],"col_offset":19,"end_col_off)json"
    R"json(set":35,"end_lineno":13,"func":{"_type":"Attribute","attr":"join","col_offset":19,)json"
    R"json("ctx":{"_type":"Load"},"end_col_offset":28,"end_lineno":13,"lineno":13,"value":{"_)json"
    R"json(type":"Name","col_offset":19,"ctx":{"_type":"Load"},"end_col_offset":23,"end_linen)json"
    R"json(o":13,"id":"path","lineno":13}},"keywords":[],"lineno":13}],"col_offset":15,"end_c)json"
    R"json(ol_offset":36,"end_lineno":13,"func":{"_type":"Name","col_offset":15,"ctx":{"_type)json"
    R"json(":"Load"},"end_col_offset":18,"end_lineno":13,"id":"len","lineno":13},"keywords":[)json"
    R"json(],"lineno":13}}],"col_offset":4,"decorator_list":[],"end_col_offset":36,"end_linen)json"
    R"json(o":13,"lineno":12,"name":"_count","returns":null,"type_comment":null,"type_params")json"
    R"json(:[]}],"col_offset":0,"decorator_list":[],"end_col_offset":36,"end_lineno":13,"keyw)json"
    R"json(ords":[],"lineno":6,"name":"Shop","type_params":[]}],"type_ignores":[]})json";

// Each call parses kTree again, so every caller gets its own Value.
Value shop_tree() { return ostrel::json::parse(kTree).value(); }

// Trace: json is read in the first interpolation, path in _count, and items, merged and flat in
// render. So only sep and re, never read, are reported, each with the line of its import
// statement.
TEST(NewerSyntax, DeadCodeReadsTemplateStringsAndLazyImports) {
  const Value tree = shop_tree();
  // Pairs of issue type plus snippet and the issue's line, compared in the order dead_code_issues
  // returns them.
  std::vector<std::pair<std::string, uint64_t>> found;
  for (const auto& issue : ostrel::audits::dead_code_issues(tree))
    found.emplace_back(issue.type + " " + issue.snippet, issue.line);
  // json and path are read only inside the template string; width only in the format after a colon.
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"unused_import import sep", 2}, {"unused_import import re", 3}};
  EXPECT_EQ(found, expected);
}

// Creates a unique temporary directory holding shop.py with kSource, and removes the whole
// directory on destruction.
class SourceFile {
public:
  SourceFile() {
    std::string pattern = (fs::temp_directory_path() / "newer_syntax_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the mutable buffer of pattern is
    // passed.
    root_ = ::mkdtemp(pattern.data());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any test reads it. Binary mode keeps the bytes as written.
    std::ofstream(root_ / "shop.py", std::ios::binary) << kSource;
  }
  ~SourceFile() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }
  std::string path() const { return (root_ / "shop.py").string(); }

private:
  fs::path root_;
};

/// The texts of a list: its strings, or the `key` member of its objects ("?" where absent).
std::vector<std::string> texts(const Value* list, std::string_view key = {}) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (key.empty()) {
      out.push_back(item.is_string() ? item.get<std::string>() : "?");
    } else {
      out.emplace_back(ostrel::json::text_member(item, key).value_or("?"));
    }
  }
  return out;
}

// The CallContext's parse callback ignores the path it gets and returns the canned tree, so no
// interpreter is needed.
TEST(NewerSyntax, EveryAnalyzerOfTheContextRunsOnTheTree) {
  const SourceFile file;
  ostrel::CallContext ctx(file.root(), [](std::string_view) -> ostrel::Result<Value> {
    return shop_tree();
  });
  const ostrel::analyzers::Target target{file.root(), file.path(), "render", "Shop"};
  // The runner reports a failing analyzer on stderr, so an empty capture means every analyzer
  // completed.
  testing::internal::CaptureStderr();
  const Value doc = ostrel::analysis::gather_context(ctx, target);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no "Analyzer <name> failed" line
  ASSERT_TRUE(doc.is_object());
  // The modules of all three imports are listed, lazy ones included, with "os" standing for the
  // from-import.
  EXPECT_EQ(texts(ostrel::json::member(doc, "imports")),
            (std::vector<std::string>{"json", "os", "re"}));
  // Both calls listed sit inside the template string. len and path.join belong to _count and do
  // not appear for render.
  EXPECT_EQ(texts(ostrel::json::member(doc, "called_functions"), "target"),
            (std::vector<std::string>{"json.dumps", "self._count"}));
  EXPECT_EQ(texts(ostrel::json::member(doc, "return_values"), "value_text"),
            (std::vector<std::string>{
                R"(t"{json.dumps(merged)!r:>{width}} {self._count(flat)}")"}));
}

TEST(NewerSyntax, CallSitesInsideTemplateStringsAreFound) {
  const SourceFile file;
  ostrel::CallContext ctx(file.root(), [](std::string_view) -> ostrel::Result<Value> {
    return shop_tree();
  });
  const ostrel::analyzers::Target target{file.root(), file.path(), "_count", "Shop"};
  testing::internal::CaptureStderr();
  const Value doc = ostrel::analysis::gather_context(ctx, target);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // member gives a pointer that is null when the key is absent, hence the checks before indexing.
  const Value* sites = ostrel::json::member(doc, "call_sites");
  ASSERT_NE(sites, nullptr);
  ASSERT_TRUE(sites->is_array());
  ASSERT_EQ(sites->size(), 1u);
  EXPECT_EQ(ostrel::json::uint_member(sites->front(), "line"), 10u);
}

// Timeline codes use the callee's last attribute name: "dumps" comes from json.dumps inside the
// template, "_count" from self._count.
TEST(NewerSyntax, TraceAndClonePassesRunOnTheTree) {
  const SourceFile file;
  ostrel::CallContext ctx(file.root(), [](std::string_view) -> ostrel::Result<Value> {
    return shop_tree();
  });
  const ostrel::analyzers::Target target{file.root(), file.path(), "render", "Shop"};
  const auto trace = ostrel::trace::symbolic_trace(ctx, target);
  // An empty errors list means no trace pass stopped on the newer node kinds.
  EXPECT_TRUE(trace.errors.empty());
  std::vector<std::string> codes;
  for (const auto& event : trace.timeline) codes.push_back(event.code);
  EXPECT_NE(std::ranges::find(codes, "call dumps"), codes.end()); // inside the template
  EXPECT_NE(std::ranges::find(codes, "call _count"), codes.end());
  // On failure the error message is printed. The file is expected to yield an empty list of
  // clones.
  const auto clones = ostrel::audits::find_clones(ctx, file.path(), "all");
  ASSERT_TRUE(clones.has_value()) << clones.error().message;
  EXPECT_TRUE(clones->empty());
}

} // namespace

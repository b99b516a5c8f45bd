// Pure pieces of the method analyzers: value-type inference with a type map, the definition
// header of a signature, and the child visit.

#include "analyzers/called_functions.h"
#include "analyzers/infer_value_type.h"
#include "ast/child_visit.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::json::Value;

Value node(std::string_view text) { return ostrel::json::parse(text).value(); }

TEST(InferValueType, UsesTheTypeMapForNames) {
  const ostrel::analyzers::TypeMap known = {{"order", "Order"}, {"count", "int"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"_type":"Name","id":"order"})", "Order"},
      {R"({"_type":"Name","id":"count"})", "int"},
      {R"({"_type":"Name","id":"other"})", "Variable"},
      {R"({"_type":"Name"})", "Variable"},
      {R"({"_type":"Constant","value":null})", "None"},
      {R"({"_type":"Constant","value":true})", "bool"},
      {R"({"_type":"Constant","value":-3})", "int"},
      {R"({"_type":"Constant","value":18446744073709551615})", "int"},
      {R"({"_type":"Constant","value":1.5})", "float"},
      {R"({"_type":"Constant","value":"s"})", "str"},
      {R"({"_type":"Tuple","elts":[]})", "tuple"},
      {R"({"_type":"Call","func":{"_type":"Name","id":"Order"}})", "Order"},
      {R"({"_type":"Call","func":{"_type":"Name","id":3}})", "Dynamic"},
      {R"({"_type":"Call","func":{"_type":"Attribute","attr":"build"}})", "build"},
      {R"({"_type":"Call","func":{"_type":"Attribute"}})", "Dynamic"},
      {R"({"_type":"Call","func":{"_type":"Subscript"}})", "Dynamic"},
      {R"({"_type":"Attribute","attr":"x"})", "Dynamic"},
      {R"(null)", "None"},
  };
  for (const auto& [text, type] : cases) {
    const Value value = node(text);
    EXPECT_EQ(ostrel::analyzers::infer_value_type(&value, known), type) << text;
  }
  EXPECT_EQ(ostrel::analyzers::infer_value_type(nullptr, known), "None");
}

TEST(DefinitionHeader, EndsAtTheColonOfTheHeader) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"def charge(self, amount: int) -> bool:", "def charge(self, amount: int) -> bool"},
      {"    async def f(x: dict[str, int] = {'a': 1}) -> None:  # note",
       "async def f(x: dict[str, int] = {'a': 1}) -> None"},
      {"def f(sep=':', fn=lambda v: v): return sep", "def f(sep=':', fn=lambda v: v)"},
      {R"(def f(s="a\":b"):)", R"(def f(s="a\":b"))"},
      {R"(def f(s='''x:y'''):)", R"(def f(s='''x:y'''))"},
      {"def f(a,", std::nullopt},
      {"def f(a,  # why: because", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, header] : cases)
    EXPECT_EQ(ostrel::analyzers::definition_header(line), header) << line;
}

TEST(ChildVisit, SkipsPositionsScalarsAndTheTupleAlias) {
  const Value tuple = node(R"({"_type":"Tuple","lineno":1,"ctx":{"_type":"Load"},
      "dims":[{"_type":"Name","id":"a"}],"elts":[{"_type":"Name","id":"a"},7,null]})");
  std::vector<std::string> seen;
  ostrel::ast::for_each_child(tuple, [&](const Value& child) {
    seen.emplace_back(ostrel::json::text_member(child, "_type").value_or("?"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Load", "Name"}));
  // Elsewhere "dims" is an ordinary field (the extended slice of older interpreters).
  const Value slice = node(R"({"_type":"ExtSlice","dims":[{"_type":"Index"}]})");
  size_t count = 0;
  ostrel::ast::walk_preorder(slice, [&](const Value&) { ++count; });
  EXPECT_EQ(count, 2u);
}

} // namespace

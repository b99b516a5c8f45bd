// Pure pieces of the method analyzers: value-type inference with a type map, the definition
// header of a signature, the child visit, and the last name of a decorator.

#include "analyzers/called_functions.h"
#include "analyzers/infer_value_type.h"
#include "ast/child_visit.h"
#include "ast/node.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::json::Value;

// Parses a test text into a Value. Every text in this file is expected to parse.
Value node(std::string_view text) { return ostrel::json::parse(text).value(); }

// Names are looked up by id in the type map, and an unknown or missing id gives "Variable".
// Constants map by JSON kind, and integers above the signed range still give "int". A Call takes
// its func's Name id or Attribute attr, and gives "Dynamic" when that is not text or the func is
// another kind. A bare Attribute gives "Dynamic".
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
  // A null pointer is treated like a JSON null node.
  EXPECT_EQ(ostrel::analyzers::infer_value_type(nullptr, known), "None");
}

// Leading indentation and a trailing comment are dropped. Colons inside brackets, inside quoted or
// triple-quoted strings (escaped quotes included), or after a lambda inside the parentheses do not
// end the header.
TEST(DefinitionHeader, EndsAtTheColonOfTheHeader) {
  // A line with no header colon gives nullopt, even when a comment on it contains one. So does an
  // empty line.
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

// For the Tuple: lineno is a position and is skipped, the ctx object is visited, and dims is
// skipped. In elts, 7 and null are scalars and are skipped. That leaves one Load and one Name,
// though both dims and elts hold a Name.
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

// name_or_attribute reads a Name id or an Attribute attr, even when the Attribute sits on a Call.
// called_too also unwraps a Call's func. dotted_path gives "" when a Call appears anywhere in the
// chain. A Subscript yields "" in every form.
TEST(DecoratorLastName, EachFormReadsItsOwnShapes) {
  using ostrel::ast::DecoratorForm;
  constexpr std::string_view plain = R"({"_type":"Name","id":"overload"})";
  constexpr std::string_view dotted =
      R"({"_type":"Attribute","attr":"overload","value":{"_type":"Name","id":"typing"}})";
  constexpr std::string_view called =
      R"({"_type":"Call","func":{"_type":"Attribute","attr":"overload",)"
      R"("value":{"_type":"Name","id":"t"}}})";
  constexpr std::string_view after_call =
      R"({"_type":"Attribute","attr":"overload","value":{"_type":"Call",)"
      R"("func":{"_type":"Name","id":"f"}}})";
  constexpr std::string_view subscript = R"({"_type":"Subscript"})";
  struct Case {
    std::string_view decorator;
    std::string_view name_or_attribute, called_too, dotted_path;
  };
  const Case cases[] = {
      {plain, "overload", "overload", "overload"},
      {dotted, "overload", "overload", "overload"},
      {called, "", "overload", ""},
      {after_call, "overload", "overload", ""},
      {subscript, "", "", ""},
  };
  for (const auto& c : cases) {
    const Value decorator = node(c.decorator);
    EXPECT_EQ(decorator_last_name(decorator, DecoratorForm::name_or_attribute),
              c.name_or_attribute)
        << c.decorator;
    EXPECT_EQ(decorator_last_name(decorator, DecoratorForm::called_too), c.called_too)
        << c.decorator;
    EXPECT_EQ(decorator_last_name(decorator, DecoratorForm::dotted_path), c.dotted_path)
        << c.decorator;
  }
  // The decorator list holds the subscript first, then the called Attribute.
  const Value function = node(std::string(R"({"_type":"FunctionDef","decorator_list":[)") +
                              std::string(subscript) + "," + std::string(called) + "]}");
  // With called_too, "overload" is found through the Call. With name_or_attribute neither
  // decorator yields a name, so nothing matches.
  EXPECT_TRUE(has_decorator(function, {"abstractmethod", "overload"}, DecoratorForm::called_too));
  EXPECT_FALSE(has_decorator(function, {"overload"}, DecoratorForm::name_or_attribute));
}

} // namespace

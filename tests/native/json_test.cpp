// The JSON platform: reader messages, writer rules and the record facility.

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ostrel::json::Value;

// Tests the JSON layer through its public calls: parse and its error text, to_text for compact
// output, and the record facility. The record facility maps plain structs to JSON through
// RecordTraits specialisations that list each field with its Presence rule. text_of and error_of
// unwrap results so each case is a single comparison. error_of records a failure and returns an
// empty string when parsing unexpectedly succeeds. The traits sit outside the anonymous namespace
// because a specialisation must be declared in a namespace enclosing ostrel::json.
std::string text_of(const Value& v) { return ostrel::json::to_text(v).value(); }

std::string error_of(std::string_view text) {
  auto r = ostrel::json::parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

TEST(JsonReader, ErrorVocabularyWithPositions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"Infinity", "expected value at line 1 column 1"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(JsonReader, NestingLimitIs128Levels) {
  // 128 nested arrays parse, and the 129th "[" trips the limit at column 129.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(ostrel::json::parse(ok).has_value());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // A prefix match leaves room for any text after the position.
  EXPECT_EQ(error_of(deep).rfind("recursion limit exceeded at line 1 column 129", 0), 0u);
}

TEST(JsonReader, NumbersKeepTheirKinds) {
  // Non-negative integers read as unsigned, and 2^64 no longer fits, so it becomes a float. 1e-999
  // underflows quietly to 0.0, whereas 1e999 is an error.
  const Value v = ostrel::json::parse("[5,-5,18446744073709551615,18446744073709551616,1.5,1e-999]").value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_EQ(v[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_DOUBLE_EQ(v[4].get<double>(), 1.5);
  EXPECT_EQ(v[5].get<double>(), 0.0);
}

TEST(JsonReader, EscapesAndSurrogates) {
  const Value v = ostrel::json::parse(R"(["\u00e9\ud83d\ude00\n", "\ud800x"])").value();
  EXPECT_EQ(v[0].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v[1].get<std::string>(), "\xEF\xBF\xBDx"); // a lone surrogate reads as U+FFFD
}

TEST(JsonWriter, CompactSortedEscapedFloatsAsFloats) {
  const Value v = ostrel::json::parse(
                      R"({"b":[0.0,100.0,1e300,-2.5e-7,3],"a":"q\"\\\u0001\t\u00e9","c":null})")
                      .value();
  EXPECT_EQ(text_of(v),
            "{\"a\":\"q\\\"\\\\\\u0001\\t\xC3\xA9\",\"b\":[0.0,100.0,1e+300,-2.5e-07,3],\"c\":null}");
  // Neither NaN nor infinity has a JSON form, so both are written as null.
  EXPECT_EQ(text_of(Value(std::nan(""))), "null");
  EXPECT_EQ(text_of(Value(std::numeric_limits<double>::infinity())), "null");
  // Shortest round trip.
  EXPECT_EQ(text_of(Value(0.1)), "0.1");
  // 1/3 survives text and back without losing a bit.
  EXPECT_EQ(ostrel::json::parse(text_of(Value(1.0 / 3.0))).value().get<double>(), 1.0 / 3.0);
}

TEST(JsonWriter, WritesBytesThatAreNotUtf8AsSurrogateEscapes) {
  // Python's json.loads reads \udcXX back into the str that os.fsencode turns into the byte.
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF", R"("\udcff")"},
      {"caf\xE9/x", R"("caf\udce9/x")"},
      {"\xC3", R"("\udcc3")"},                       // a sequence cut short
      {"\xC3\xA9\xE2\x82", "\"\xC3\xA9\\udce2\\udc82\""}, // kept, then cut short
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},   // an encoded surrogate is not UTF-8
      {"\xC0\xAF", R"("\udcc0\udcaf")"},             // nor is an overlong
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // four bytes, kept
  };
  for (const auto& [bytes, text] : cases) {
    auto written = ostrel::json::to_text(Value(bytes));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, text);
  }
  Value object = Value::object();
  // Object keys get the same surrogate escapes as string values.
  object["\xFF"] = 1;
  EXPECT_EQ(ostrel::json::to_text(object).value(), R"({"\udcff":1})");
}

struct Inner {
  std::string label;
  int64_t count = 0;
};

struct Outer {
  std::string zeta;
  std::optional<std::string> alpha;
  std::optional<int64_t> maybe;
  std::vector<Inner> items;
  std::vector<std::string> tags;
  bool flag = false;
};

} // namespace

// Each specialisation gives the name used in error messages and lists the fields in order. That
// order drives write_ordered and the array form checked in the messages test.
template <> struct ostrel::json::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(field("label", &Inner::label), field("count", &Inner::count));
};

template <> struct ostrel::json::RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  // When absent, alpha is dropped and maybe is written as null, and tags is dropped when empty.
  // Fields with no Presence rule are required on reading.
  static constexpr auto fields = std::make_tuple(
      field("zeta", &Outer::zeta), field("alpha", &Outer::alpha, Presence::omit_when_absent),
      field("maybe", &Outer::maybe, Presence::null_when_absent), field("items", &Outer::items),
      field("tags", &Outer::tags, Presence::omit_when_empty), field("flag", &Outer::flag));
};

namespace {

TEST(Records, ValueIsSortedWritingKeepsDeclarationOrder) {
  Outer o{"z", std::nullopt, std::nullopt, {{"x", 2}}, {}, true};
  // to_value yields a key-sorted object, so the text comes out alphabetical, with alpha and tags
  // gone and maybe as null.
  EXPECT_EQ(text_of(ostrel::json::to_value(o)),
            R"({"flag":true,"items":[{"count":2,"label":"x"}],"maybe":null,"zeta":"z"})");
  std::string ordered;
  ASSERT_TRUE(ostrel::json::write_ordered(o, ordered));
  // write_ordered keeps the order in which the fields are declared.
  EXPECT_EQ(ordered, R"({"zeta":"z","maybe":null,"items":[{"label":"x","count":2}],"flag":true})");
}

TEST(Records, RoundTripThroughText) {
  const auto o = ostrel::json::read_text<Outer>(
                     R"({"zeta":"z","alpha":"a","items":[{"label":"x","count":-1}],"flag":false,"tags":["t"]})")
                     .value();
  EXPECT_EQ(o.alpha, "a");
  // An optional field left out of the text reads as nullopt.
  EXPECT_FALSE(o.maybe.has_value());
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].count, -1);
  EXPECT_EQ(o.tags, std::vector<std::string>{"t"});
  // A member that is not a field is ignored, however often it comes.
  const auto ignored =
      ostrel::json::read_text<Outer>(R"({"zeta":"z","x":1,"x":{"y":1,"y":2},"items":[],"flag":true})");
  ASSERT_TRUE(ignored.has_value()) << ignored.error();
}

TEST(Records, TypedReadMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing field `zeta` at line 1 column 2"},
      {R"({"zeta":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"zeta":"z","items":[],"flag":null})",
       "invalid type: null, expected a boolean at line 1 column 35"},
      {R"({"zeta":"a","zeta":"b"})", "duplicate field `zeta` at line 1 column 22"},
      {R"({"zeta":"z","items":[{"label":"a","count":1,"label":"b"}],"flag":true})",
       "duplicate field `label` at line 1 column 55"},
      {R"(["z", null, null, [], [], true, 1])",
       "invalid length 7, expected struct Outer with 6 elements at line 1 column 34"},
      {R"({"zeta":"z",)", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& [text, message] : cases) {
    auto r = ostrel::json::read_text<Outer>(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Reads from a value carry no position.
  auto r = ostrel::json::read_value<Outer>(Value::object());
  EXPECT_EQ(r.error(), "missing field `zeta`");
}

} // namespace

// The job payload's own pieces: the numbering rule, the skeleton's caps, the writer's member
// order and its failure, and the configuration's defaults.

#include "json/reader.h"
#include "pipeline/config.h"
#include "pipeline/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ostrel;

// One case: input text, the number given to its first line, and the expected numbered text.
struct NumberingCase {
  std::string text;
  uint64_t first;
  std::string expected;
};

class Numbering : public testing::TestWithParam<NumberingCase> {};

// Worked cases: "a\r\nb\r\n" from 9 gives "9: a\n10: b", since CRLF ends a line and the final
// terminator adds no empty line. "a\n\n" keeps one empty second line. Empty text gives empty
// output, not "1: ". Output lines are joined with "\n" and have no trailing newline.
TEST_P(Numbering, FollowsTheLineRule) {
  EXPECT_EQ(pipeline::number_lines(GetParam().text, GetParam().first), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Numbering,
    testing::Values(NumberingCase{"", 1, ""}, NumberingCase{"a", 1, "1: a"},
                    NumberingCase{"a\n", 1, "1: a"}, NumberingCase{"a\n\n", 1, "1: a\n2: "},
                    NumberingCase{"a\r\nb\r\n", 9, "9: a\n10: b"},
                    NumberingCase{"a\rb\nc", 1, "1: a\rb\n2: c"}, // a lone CR splits nothing
                    NumberingCase{"\n", 3, "3: "}));

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(Skeleton, NoneWithoutAnOutlineObject) {
  EXPECT_FALSE(pipeline::file_skeleton(nullptr));
  // The cast binds the temporary to a const reference so its address can be taken. It lives until
  // the end of the full expression.
  EXPECT_FALSE(pipeline::file_skeleton(&static_cast<const json::Value&>(parsed("{}"))));
  // A file_outline that is present but null also gives no skeleton.
  const auto document = parsed(R"({"file_outline":null})");
  EXPECT_FALSE(pipeline::file_skeleton(&document));
}

// Builds 22 classes of 21 methods each and 41 functions. The skeleton keeps 20 classes, 20 methods
// per class and 40 functions.
TEST(Skeleton, CapsAndCopiesOnlyTheListedMembers) {
  json::Value classes = json::Value::array();
  for (int i = 0; i < 22; ++i) {
    json::Value methods = json::Value::array();
    for (int j = 0; j < 21; ++j) methods.push_back({{"name", "m"}, {"docstring", "d"}});
    classes.push_back({{"name", "C"}, {"methods", methods}, {"docstring", "x"}});
  }
  json::Value functions = json::Value::array();
  for (int i = 0; i < 41; ++i) functions.push_back({{"name", "f"}, {"line", i}});
  json::Value document = {{"file_outline", {{"classes", classes}, {"functions", functions}}}};

  const auto skeleton = pipeline::file_skeleton(&document);
  ASSERT_TRUE(skeleton);
  ASSERT_EQ((*skeleton)["classes"].size(), 20u);
  ASSERT_EQ((*skeleton)["functions"].size(), 40u);
  const auto& first = (*skeleton)["classes"][0];
  EXPECT_EQ(first["methods"].size(), 20u);
  // Copied classes hold exactly name, line, end_line, bases, decorators and methods, with absent
  // members written as null. docstring is dropped.
  EXPECT_EQ(first, parsed(R"({"name":"C","line":null,"end_line":null,"bases":null,
      "decorators":null,"methods":)" + first["methods"].dump() + "}"));
  EXPECT_EQ(first["methods"][0], parsed(R"({"name":"m","line":null,"end_line":null,
      "is_async":null,"decorators":null})"));
  EXPECT_EQ((*skeleton)["functions"][39]["line"], 39);
}

// ast and machine_info are stored as pointers, so tree and machine must outlive the returned
// payload. config is the summary of a default Config.
pipeline::JobPayload minimal_payload(const json::Value& tree, const json::Value& machine) {
  pipeline::JobPayload p;
  p.method_name = "f";
  p.file_path = "a.py";
  p.source_code = "x";
  p.ast = &tree;
  p.test_type = "unit";
  p.trace_v2 = "{}";
  p.machine_info = &machine;
  p.metadata.python_version = "3.12";
  p.config = pipeline::config_summary(pipeline::Config{});
  return p;
}

TEST(Payload, MembersInOrderAndOptionalOnesLeftOut) {
  const json::Value tree = parsed(R"({"_type":"Module","body":[]})");
  const json::Value machine = parsed(R"({"b":1,"a":2})");
  auto text = pipeline::write_payload(minimal_payload(tree, machine));
  ASSERT_TRUE(text) << text.error().message;
  // Members come in a fixed order, not sorted, with class_name written as null. full_source_code
  // repeats source_code. The trace_v2 text "{}" is embedded as an object, and machine_info's keys
  // come out sorted, a before b, though they were given b then a.
  EXPECT_EQ(*text,
            R"({"method_name":"f","class_name":null,"file_path":"a.py","source_code":"x",)"
            R"("full_source_code":"x","full_source_with_lines":"","method_source_code":"",)"
            R"("method_start_line":1,"method_source_with_lines":"",)"
            R"("ast":{"_type":"Module","body":[]},"test_examples":[],"test_type":"unit",)"
            R"("audit_mode":false,"trace_v2":{},"machine_info":{"a":2,"b":1},)"
            R"("metadata":{"ostrel_version":"0.4.8","python_version":"3.12"},)"
            R"("config":{"framework":"generic","test_framework":"pytest",)"
            R"("mock_library":"pytest-mock","worker":"none","mailer":"none","orm":"none"}})");
}

TEST(Payload, BytesThatAreNotUtf8AreWrittenAsSurrogateEscapes) {
  const json::Value tree = json::Value::object();
  const json::Value machine = json::Value::object();
  auto payload = minimal_payload(tree, machine);
  payload.file_path = "caf\xe9/\xff.py";
  auto text = pipeline::write_payload(payload);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("file_path":"caf\udce9/\udcff.py")"), std::string::npos);
}

TEST(Config, DefaultsAndRouteLoading) {
  // Only api_key, api_url and framework are given; the rest take defaults.
  auto config = pipeline::read_config(R"({"api_key":"k","api_url":"u","framework":"fastapi"})");
  ASSERT_TRUE(config);
  // Framework fastapi with no fastapi_app_path set does not ask for routes. Setting the path, even
  // to an empty string, does.
  EXPECT_FALSE(pipeline::wants_routes(*config)); // no application path
  config->fastapi_app_path = "";
  EXPECT_TRUE(pipeline::wants_routes(*config)); // asked for; the empty path loads nothing
  EXPECT_EQ(pipeline::test_directory(*config), "tests");
  // With no framework at all, routes are not wanted and the summary falls back to "generic".
  config->framework.reset();
  EXPECT_FALSE(pipeline::wants_routes(*config));
  EXPECT_EQ(pipeline::config_summary(*config).framework, "generic");
}

} // namespace

// The timeline builder on records the analyzers never produce (missing or odd members), where
// the defaults of each event source show.

#include "json/reader.h"
#include "trace/symbolic_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using ostrel::json::Value;
using ostrel::trace::build_timeline;
using ostrel::trace::TimelineInputs;

Value parse(std::string_view text) { return ostrel::json::parse(text).value(); }

using Row = std::tuple<int64_t, std::string, std::string, std::string>;

// rows keeps only the line, code, action and source of each event, the fields the tables below
// compare.
std::vector<Row> rows(const TimelineInputs& inputs) {
  std::vector<Row> out;
  for (const auto& e : build_timeline(inputs)) out.emplace_back(e.line, e.code, e.action, e.source);
  return out;
}

TEST(Timeline, ReturnRecordsRenderTheirValueAsJson) {
  TimelineInputs in;
  // Records show the defaults: a missing type acts as return and a missing value as null, while
  // value_text is rendered as JSON, so strings come back quoted and escaped and 7 stays a number.
  in.return_values = parse(R"([{"line":1,"type":"return","value_text":"x"},
                               {"line":2},
                               {"line":3,"type":"yield_from","value_text":"a\"b"},
                               {"line":4,"type":"raise","value_text":null},
                               {"line":5,"type":"other","value_text":7}])");
  // Types map return to EXIT, yield_from to YIELD and raise to RAISE, and an unknown type such as
  // other falls back to return and EXIT.
  EXPECT_EQ(rows(in), (std::vector<Row>{{1, "return \"x\"", "EXIT", "return_values"},
                                        {2, "return null", "EXIT", "return_values"},
                                        {3, "yield from \"a\\\"b\"", "YIELD", "return_values"},
                                        {4, "raise null", "RAISE", "return_values"},
                                        {5, "return 7", "EXIT", "return_values"}}));
  const auto events = build_timeline(in);
  EXPECT_EQ(events[1].insides["exit_type"], "return");
  EXPECT_TRUE(events[1].insides["return_value"].is_null());
}

TEST(Timeline, MissingMembersTakeDefaults) {
  TimelineInputs in;
  // A line given as the string "3" counts as missing and becomes 0, as does an absent line; a
  // missing type becomes "unknown block", and a non-string condition renders as empty text after
  // "while ".
  in.control_flow =
      parse(R"([{"line":"3"},{"line":-2,"type":"except"},{"type":"while","condition":5}])");
  in.called_functions = parse(R"([{"line":9}])");
  in.side_effects = parse(R"([{"line":9,"name":"x"}])");
  // Events sort by line, so -2 comes before the two line-0 events, which keep their input order.
  EXPECT_EQ(rows(in), (std::vector<Row>{{-2, "except :", "RECOVERY", "control_flow"},
                                        {0, "unknown block", "FLOW", "control_flow"},
                                        {0, "while ", "LOOP", "control_flow"},
                                        {9, "call unknown", "CALL", "called_functions"},
                                        {9, "unknown (x)", "SIDE_EFFECT", "side_effects"}}));
  const auto events = build_timeline(in);
  EXPECT_EQ(events[3].insides["args"], Value::array());
  EXPECT_TRUE(events[3].insides["target"].is_null());
  // Every event carries these five keys in insides, whatever its source.
  for (const auto& e : events)
    for (const char* key : {"block_id", "parent_id", "depth", "start_line", "end_line"})
      EXPECT_TRUE(e.insides.contains(key)) << e.code << " " << key;
}

TEST(Timeline, SourcesOfTheWrongShapeAddNothing) {
  TimelineInputs in;
  // Only arrays are read as sources, except variable_flow, an object whose members must be lists;
  // here just "a" adds an event.
  in.control_flow = parse(R"({"line":1})");
  in.variable_flow = parse(R"({"a":[{"line":2,"becomes":"b","via":"a"}],"c":"not a list"})");
  in.return_values = parse(R"("text")");
  EXPECT_EQ(rows(in), (std::vector<Row>{{2, "ASSIGNMENT", "ASSIGNMENT", "variable_flow"}}));
}

TEST(Timeline, OneLineSortsByRankThenSourceKeepingOrderOtherwise) {
  TimelineInputs in;
  in.control_flow = parse(R"([{"line":4,"type":"call","condition":"g"},{"line":4,"type":"if"}])");
  in.variable_flow = parse(R"({"a":[{"line":4}]})");
  in.return_values = parse(R"([{"line":4,"value_text":"v"}])");
  in.called_functions = parse(R"([{"line":4,"name":"second"},{"line":4,"name":"first"}])");
  in.side_effects = parse(R"([{"line":3,"type":"IO","name":"p"}])");
  EXPECT_EQ(rows(in), (std::vector<Row>{{3, "IO (p)", "SIDE_EFFECT", "side_effects"},
                                        {4, "call block", "FLOW", "control_flow"},
                                        {4, "if ", "FLOW", "control_flow"},
                                        {4, "ASSIGNMENT", "ASSIGNMENT", "variable_flow"},
                                        {4, "call second", "CALL", "called_functions"},
                                        {4, "call first", "CALL", "called_functions"},
                                        {4, "return \"v\"", "EXIT", "return_values"}}));
}

} // namespace

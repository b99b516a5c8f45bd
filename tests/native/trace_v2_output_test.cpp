// The trace_v2 document without the interpreter: every record written and read back, the
// optional-field rules, non-finite numbers, and the pipeline's validation rule.

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "trace/v2/output.h"
#include "trace/v2/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using ostrel::json::Value;
namespace trace = ostrel::trace;

// Serializes a Value to text, so comparing texts compares whole documents at once.
std::string text_of(const Value& v) { return ostrel::json::to_text(v).value(); }

/// A document with every record and every optional field filled.
trace::TraceV2Output full_document() {
  trace::TraceV2Output out;
  out.method = {"charge", "Billing", "/p/billing.py"};
  trace::TraceV2Event call;
  call.id = "e1";
  call.kind = "CALL";
  call.line_start = 4;
  call.line_end = 4;
  call.code = "self.session.query(x)";
  call.confidence = 0.92;
  call.lhs = "x";
  call.rhs = "y";
  call.reads = {"x"};
  call.writes = {"y"};
  call.callee = trace::TraceV2EventCallee{
      "self.session", "query", {"x"}, {"x"}, {{"k", "1"}}, "blk", true, "self.session.query(x)", 2};
  call.effects = trace::TraceV2EventEffects{
      true, false, false, false, true, "certain", {"receiver_type_inferred"}, 0.85};
  call.control = trace::TraceV2EventControl{"x > 0", "then", {1, 2}};
  call.sources = {"ast_call"};
  call.path_condition = "x > 0";
  call.confidence_meta = {"ast_call"};
  out.events = {call};
  // These records are built with positional braces, so each value fills fields in declaration
  // order.
  out.callers = {{"a.py", 3, "charge(1)", "ctx", 1, "direct", "token", "strong"}};
  out.symbols.definitions = {{"y", {4}}};
  out.symbols.uses = {{"x", {4, 5}}};
  out.symbols.live_ranges = {{"x", {4, 5}}};
  out.symbols.type_states = {{"x", {{4, "int", "param"}}}};
  out.summary = {{"x > 0"}, {"return"}, {"db"}};
  out.diagnostics = {"strict", {"control_flow: Method not found"}};
  out.parameter_contract = {1, 2, {{"x", "positional", 1}}};
  out.guard_clauses = {{5, "x is None", "return"}};
  out.nilability = {{"x", "Optional", 6, 5}};
  out.claimability = {true, {"ok"}};
  out.caller_chains = {{1, "strong", {{"a.py", 3, "main"}}}};
  out.cross_boundary_dataflow = {{{"a.py", 3, "x", "1", "positional"}},
                                 {{"a.py", 3, "r", "charge(1)"}}};
  out.loop_analysis = {{{7, "for", "in xs", true, false, {"boundary_operator_detected"}}}};
  out.concurrency_facts = {true, {"async"}, {8}, {9}, {"self.count"}};
  out.external_contracts = {
      {"load", 10, "dict_keys", {"dict", {"id"}}, {{11, {"['id']"}}}, "observed", {"e"}}};
  out.callee_sources = {{"load", "b.py", 1, 3, "def load(): ...", {10}}};
  out.caller_depth2_sources = {{"main", "c.py", 1, 4, 2, "def top(): main()"}};
  out.propagation_facts = {{{"x",
                             "positional",
                             "forwarded",
                             {{"call", "a.py", 3, "charge(x)"}},
                             {{"drop", "a.py", 3, "main", "charge", "x", "literal"}}}}};
  out.findings = {{"unused_variable", 12, "low", "y is never read", 0.5, {12, 13}}};
  return out;
}

TEST(TraceV2Output, EveryRecordReadsBackToTheSameText) {
  const auto doc = full_document();
  // Round trip: write to text, parse, read back and write again; equal texts mean no field was
  // lost or changed on the way.
  const std::string text = text_of(trace::trace_v2_to_value(doc));
  const auto parsed = ostrel::json::parse(text).value();
  const auto back = trace::read_trace_v2(parsed);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(text_of(trace::trace_v2_to_value(*back)), text);
  // Through the ordered writer the same document reads back as well.
  std::string ordered;
  // write_ordered writes the struct directly and read_text reads it back; the result must give the
  // same text as the Value path.
  ASSERT_TRUE(ostrel::json::write_ordered(doc, ordered).has_value());
  const auto from_ordered = ostrel::json::read_text<trace::TraceV2Output>(ordered);
  ASSERT_TRUE(from_ordered.has_value()) << from_ordered.error();
  EXPECT_EQ(text_of(trace::trace_v2_to_value(*from_ordered)), text);
}

TEST(TraceV2Output, DeclarationOrderOfTheTopLevelFields) {
  std::string ordered;
  ASSERT_TRUE(ostrel::json::write_ordered(trace::TraceV2Output{}, ordered).has_value());
  const char* names[] = {"method",
                         "events",
                         "callers",
                         "symbols",
                         "summary",
                         "diagnostics",
                         "parameter_contract",
                         "guard_clauses",
                         "nilability",
                         "claimability",
                         "caller_chains",
                         "cross_boundary_dataflow",
                         "loop_analysis",
                         "concurrency_facts",
                         "external_contracts",
                         "callee_sources",
                         "caller_depth2_sources",
                         "propagation_facts",
                         "findings"};
  // at moves just past each key found, so each name must appear after the one before it; matching
  // on a leading { or , keeps a name inside a value from counting.
  size_t at = 0;
  for (const char* name : names) {
    const auto found = ordered.find("{\"" + std::string(name) + "\":", at) != std::string::npos
                           ? ordered.find("{\"" + std::string(name) + "\":", at)
                           : ordered.find(",\"" + std::string(name) + "\":", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  // The empty document still has all 19 top-level members, so every top-level field is written
  // even when empty.
  EXPECT_EQ(trace::trace_v2_to_value(trace::TraceV2Output{}).size(), 19u);
}

TEST(TraceV2Output, OptionalFieldsOfAnEvent) {
  trace::TraceV2Event bare;
  // A bare event sets only id, kind and code; the rest keep their defaults.
  bare.id = "e1";
  bare.kind = "RETURN";
  bare.code = "return x";
  const Value v = ostrel::json::to_value(bare);
  // The text lists keys in alphabetical order; empty optional members are left out, while line_end
  // is written as null and confidence as 0.0.
  EXPECT_EQ(text_of(v), R"({"code":"return x","confidence":0.0,"id":"e1","kind":"RETURN",)"
                        R"("line_end":null,"line_start":0})");
  // What may be left out reads back as absent or empty.
  const auto back = ostrel::json::read_value<trace::TraceV2Event>(v);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->line_end.has_value());
  EXPECT_FALSE(back->callee || back->effects || back->control || back->lhs);
  EXPECT_TRUE(back->reads.empty() && back->confidence_meta.empty());
  // line_end is always written, null or not.
  bare.line_end = -3;
  // line_end takes a negative number here and writes it unchanged.
  EXPECT_EQ(ostrel::json::to_value(bare)["line_end"], Value(-3));
}

TEST(TraceV2Output, OptionalFieldsOfACallerAndNullableFields) {
  const trace::TraceV2Caller caller{"a.py", 3, "f()", {}, {}, "direct", "token", {}};
  // Empty members of a caller are left out of the text entirely.
  EXPECT_EQ(text_of(ostrel::json::to_value(caller)),
            R"x({"content":"f()","file":"a.py","line":3,"proof":"token","proof_kind":"direct"})x");
  const trace::TraceV2NilabilityRisk risk{"x", "None", 4, {}};
  // guard_proof_line is one of the nullable fields: when empty it is written as null, not left
  // out.
  EXPECT_EQ(ostrel::json::to_value(risk)["guard_proof_line"], Value(nullptr));
  const trace::TraceV2ContractGuarantees guarantees{};
  // An empty list of required keys is still written as [].
  EXPECT_EQ(text_of(ostrel::json::to_value(guarantees)), R"({"required_keys":[]})");
  trace::TraceV2EventCallee callee;
  EXPECT_EQ(ostrel::json::to_value(callee)["block_arg"], Value(nullptr));
}

TEST(TraceV2Output, NonFiniteNumbersAreWrittenAsNullAndReadBack) {
  trace::TraceV2Finding finding{"k", 1, "low", "m", std::numeric_limits<double>::infinity(), {}};
  const Value v = ostrel::json::to_value(finding);
  // Infinity is written as null, null reads back as NaN, and NaN writes as null again, so the
  // texts match.
  EXPECT_TRUE(v["confidence"].is_null());
  const auto back = ostrel::json::read_value<trace::TraceV2Finding>(v);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->confidence.value));
  EXPECT_EQ(text_of(ostrel::json::to_value(*back)), text_of(v));
  // Integers are numbers too; text is not.
  Value with_int = v;
  with_int["confidence"] = 1;
  // An integer is accepted where a double is expected; a string is rejected with a type error.
  EXPECT_EQ(ostrel::json::read_value<trace::TraceV2Finding>(with_int)->confidence.value, 1.0);
  with_int["confidence"] = "high";
  EXPECT_EQ(ostrel::json::read_value<trace::TraceV2Finding>(with_int).error(),
            "invalid type: string \"high\", expected f64");
}

// Wraps a member under the trace_v2 key, the shape that validate_trace_v2 checks.
Value document_with(const Value& member) {
  Value doc = Value::object();
  doc["trace_v2"] = member;
  return doc;
}

// Returns empty text when validation passes; any failure must be a runtime error, and its message
// is returned.
std::string validation_error(const Value& doc) {
  const auto r = trace::validate_trace_v2(doc);
  if (r) return "";
  EXPECT_EQ(r.error().kind, ostrel::ErrorKind::runtime);
  return r.error().message;
}

TEST(TraceV2Validation, TheFourSteps) {
  const Value valid = trace::trace_v2_to_value(full_document());
  EXPECT_EQ(validation_error(document_with(valid)), "");
  // An empty document passes because every top-level field is written.
  EXPECT_EQ(validation_error(document_with(trace::trace_v2_to_value({}))), "");

  // An object with no trace_v2 member fails the key check, naming all four required keys.
  EXPECT_EQ(validation_error(Value::object()),
            "trace_v2_invalid: reason=missing_required_keys keys=events,callers,symbols,summary");
  // A trace_v2 member that is an array or null fails before any key is checked.
  EXPECT_EQ(validation_error(document_with(Value::array())),
            "trace_v2_invalid: reason=missing_or_not_object");
  EXPECT_EQ(validation_error(document_with(Value(nullptr))),
            "trace_v2_invalid: reason=missing_or_not_object");

  Value partial = valid;
  partial.erase("callers");
  partial.erase("summary");
  // Only the missing keys are named, in the fixed order events, callers, symbols, summary.
  EXPECT_EQ(validation_error(document_with(partial)),
            "trace_v2_invalid: reason=missing_required_keys keys=callers,summary");

  // The four keys are only the first test: the rest of the record is read by field name.
  Value four = Value::object();
  for (const char* key : {"events", "callers", "symbols", "summary"}) four[key] = valid[key];
  // With the four keys present the whole record is read, and the first missing field, method, is
  // reported.
  EXPECT_EQ(validation_error(document_with(four)),
            "trace_v2_invalid: reason=invalid_shape error=missing field `method`");

  Value wrong = valid;
  wrong["events"][0]["kind"] = 5;
  // A kind of the wrong type is reported with the reader's type message after invalid_shape.
  EXPECT_EQ(validation_error(document_with(wrong)),
            "trace_v2_invalid: reason=invalid_shape error=invalid type: integer `5`, expected a "
            "string");
  Value negative = valid;
  negative["events"][0]["line_start"] = -1;
  // line_start is read as u64, so -1 is an invalid value rather than a type error.
  EXPECT_EQ(validation_error(document_with(negative)),
            "trace_v2_invalid: reason=invalid_shape error=invalid value: integer `-1`, expected "
            "u64");
  // Omittable members may be missing; a member that must be present may not.
  Value lean = valid;
  lean["events"][0].erase("callee");
  lean["events"][0].erase("reads");
  lean["callers"][0].erase("context");
  // Removing omittable members, here callee, reads and context, still passes.
  EXPECT_EQ(validation_error(document_with(lean)), "");
  lean["events"][0].erase("line_end");
  // line_end may also be missing, although the writer always writes it.
  EXPECT_EQ(validation_error(document_with(lean)), "");
  lean["events"][0].erase("confidence");
  // confidence is required, so its absence fails with a missing-field error.
  EXPECT_EQ(validation_error(document_with(lean)),
            "trace_v2_invalid: reason=invalid_shape error=missing field `confidence`");
}

} // namespace

// The trace's event helpers on records that real source cannot produce: call texts that are
// not well-formed, identifier scans, keyword splitting, the effect table and the event order.

#include "trace/v2/effects.h"
#include "trace/v2/events.h"
#include "trace/v2/source_block.h"
#include "trace/v2/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace trace = ostrel::trace;
using ostrel::analyzers::CallArgBinding;
using ostrel::analyzers::CalledFunctionCall;

CalledFunctionCall call_of(std::string name, std::string text,
                           std::vector<CallArgBinding> bindings = {},
                           std::optional<std::string> target = std::nullopt) {
  CalledFunctionCall c;
  c.name = std::move(name);
  c.call_text = std::move(text);
  c.arg_bindings = std::move(bindings);
  c.target = std::move(target);
  return c;
}

TEST(TraceV2CallText, WellFormedOrRebuilt) {
  const std::vector<CallArgBinding> ab = {{std::nullopt, "a", "positional"},
                                          {"b", "1", "keyword"}};
  const std::vector<CallArgBinding> all = {{std::nullopt, "a", "positional"},
                                           {"b", "1", "keyword"},
                                           {std::nullopt, "k", "kwargs_unpack"},
                                           {std::nullopt, "r", "args_unpack"},
                                           {std::nullopt, "z", "other"}};
  const struct {
    CalledFunctionCall call;
    std::string expected;
  } cases[] = {
      {call_of("f", "f(a, b=1)", ab), "f(a, b=1)"},
      {call_of("f", "f(a, b=1,", ab), "f(a, b=1)"}, // ends in a comma
      {call_of("f", "f(a,", ab), "f(a, b=1)"},
      {call_of("f", "(f)(a)", ab), "f(a, b=1)"},      // starts with "("
      {call_of("f", "f(a))(", ab), "f(a, b=1)"},      // does not end with ")"
      {call_of("f", "f((a)", ab), "f(a, b=1)"},       // unbalanced
      {call_of("f", "f(a))(b)", ab), "f(a, b=1)"},    // closes before it opens
      {call_of("f", "x[0].f(a)", ab), "f(a, b=1)"},   // not a dotted name before "("
      {call_of("f", "g(a)", ab), "f(a, b=1)"},        // does not contain the name
      {call_of("f", "", {}), "f()"},
      {call_of("f", "f a", all), "f(a, b=1, **k, *r, z)"},
      {call_of("unknown", "g(a)(b)", ab), "g(a)(b)"}, // the name test is skipped
      {call_of("unknown", "x[0](a)", ab), "unknown_call()"},
      {call_of("", "", ab), "unknown_call()"},
      {call_of("größe", "mod.größe(a)", ab), "mod.größe(a)"},
  };
  for (const auto& c : cases) EXPECT_EQ(trace::call_text(c.call), c.expected) << c.call.call_text;
}

TEST(TraceV2CallText, ReceiverIsTheTargetWithoutItsLastName) {
  const struct {
    std::string name;
    std::optional<std::string> target;
    std::optional<std::string> receiver;
  } cases[] = {
      {"query", "self.session.query", "self.session"},
      {"append", "data.append", "data"},
      {"m", "a[0] .\n    m", "a[0]"},
      {"f", "f", std::nullopt},
      {"f", std::nullopt, std::nullopt},
      {"unknown", "fns[0]", std::nullopt},
      {"x", ".x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto call = call_of(c.name, "", {}, c.target);
    EXPECT_EQ(trace::call_receiver(call), c.receiver) << c.target.value_or("<none>");
  }
}

TEST(TraceV2Text, IdentifierScan) {
  const struct {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"x1 + 2y", {"x1"}},
      {"b a b _ __x", {"_", "__x", "a", "b"}},
      {"größe+名前", {"größe", "名前"}},
      {"٣x ①y", {"٣x", "①y"}}, // only ASCII digits are decimal digits that bar a start
      {"a-b.c(d)", {"a", "b", "c", "d"}},
      {"", {}},
      {"123 4.5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(trace::identifiers(c.text), c.expected) << c.text;
}

TEST(TraceV2Text, KeywordSplitting) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(trace::split_keyword("commit=True"), (Pair{{"commit", "True"}}));
  EXPECT_EQ(trace::split_keyword(" a = b == c "), (Pair{{"a", "b == c"}}));
  EXPECT_EQ(trace::split_keyword("**options"), Pair{});
  EXPECT_EQ(trace::split_keyword("**dict(a=1)"), Pair{});
  EXPECT_EQ(trace::split_keyword("'k=v'"), Pair{});
  EXPECT_EQ(trace::split_keyword("\"a\\\"=\"=1"), (Pair{{"\"a\\\"=\"", "1"}}));
  EXPECT_EQ(trace::split_keyword("a="), Pair{});
  EXPECT_EQ(trace::split_keyword("=1"), Pair{});
}

TEST(TraceV2Effects, TypeTestsBeforeCallText) {
  // A built-in type sets no effect, whatever the call text says.
  auto e = trace::classify_call("dict", "get", "d.get(url)");
  EXPECT_FALSE(e.network || e.db || e.filesystem || e.external_call);
  EXPECT_EQ(e.tier, "possible");
  EXPECT_EQ(e.confidence.value, 0.65);
  // An unknown type leaves the call text.
  e = trace::classify_call("", "post", "requests.post(u)");
  EXPECT_TRUE(e.network && e.external_call);
  EXPECT_EQ(e.tier, "likely");
  EXPECT_EQ(e.confidence.value, 0.74);
  EXPECT_EQ(e.evidence, (std::vector<std::string>{"network_pattern_match"}));
  // Upper-case call text is lower-cased before the word tests.
  e = trace::classify_call("", "EXECUTE", "DB.EXECUTE(Q)");
  EXPECT_TRUE(e.db);
  // Names that mutate state.
  for (const char* name : {"set_x", "x_set", "setdefault", "pop"})
    EXPECT_TRUE(trace::classify_call("", name, "o.m()").state_mutation) << name;
  for (const char* name : {"settle", "reset", "popular"})
    EXPECT_FALSE(trace::classify_call("", name, "o.m()").state_mutation) << name;
}

trace::TraceV2Event event(uint64_t line, std::string kind, std::string code) {
  trace::TraceV2Event e;
  e.line_start = line;
  e.kind = std::move(kind);
  e.code = std::move(code);
  return e;
}

TEST(TraceV2Events, OrderAndIdentifiers) {
  std::vector<trace::TraceV2Event> events = {
      event(10, "LOOP", "for in a"), event(10, "THROW", "raise E"), event(10, "CALL", "g()"),
      event(10, "ASSIGN", "a -> b"),  event(10, "BRANCH", "if a"),   event(9, "RETURN", "return"),
      event(10, "CALL", "f()"),      event(10, "OTHER", "a"),        event(10, "CALL", "f()"),
      event(10, "CALL", "\xc3\xa9()")};
  events[6].confidence = 1.0; // marks the first of two equal events
  trace::order_events(events);
  std::vector<std::string> order;
  for (const auto& e : events) order.push_back(e.id + " " + e.kind + " " + e.code);
  EXPECT_EQ(order, (std::vector<std::string>{"e1 RETURN return", "e2 BRANCH if a",
                                             "e3 ASSIGN a -> b", "e4 CALL f()", "e5 CALL f()",
                                             "e6 CALL g()", "e7 CALL \xc3\xa9()",
                                             "e8 THROW raise E", "e9 OTHER a",
                                             "e10 LOOP for in a"}));
  EXPECT_EQ(events[3].confidence.value, 1.0); // stable: equal keys keep their order
  EXPECT_EQ(events[4].confidence.value, 0.0);
}

} // namespace

namespace {

// The per-file lookup of enclosing definitions answers, for every line, what a scan up from
// that line answers: module code, class bodies, nested and async definitions, a header over
// several lines, blank lines, tabs, and code after a function's end.
TEST(TraceV2Sources, EnclosingDefinitionsAgreeWithTheScanForEveryLine) {
  const std::vector<std::string_view> lines = {
      "import os",
      "def top(a,",
      "        b):",
      "    x = run(a)",
      "",
      "    def inner():",
      "        return run(b)",
      "    return x",
      "run(1)",
      "class K:",
      "    attr = run(2)",
      "    async def method(self):",
      "\tawait run(3)",
      "        if True:",
      "            run(4)",
      "    ",
      "    other = run(5)",
      "  # def commented(x):",
      "def last(): return run(6)",
      "    run(7)",
  };
  trace::EnclosingDefinitions definitions(lines);
  for (uint64_t line = 0; line <= lines.size() + 1; ++line) {
    std::optional<uint64_t> expected_start, expected_end;
    if (const auto def = trace::enclosing_definition_line(lines, line)) {
      const auto block = trace::source_block(lines, *def);
      ASSERT_TRUE(block.has_value());
      if (block->end_line >= line) expected_start = block->start_line, expected_end = block->end_line;
    }
    const auto* found = definitions.enclosing(line);
    ASSERT_EQ(found != nullptr, expected_start.has_value()) << "line " << line;
    if (found != nullptr) {
      EXPECT_EQ(found->start_line, *expected_start) << "line " << line;
      EXPECT_EQ(found->end_line, *expected_end) << "line " << line;
      EXPECT_EQ(found->text, trace::source_block(lines, found->start_line)->text);
    }
  }
  // Spot checks of the scan itself: the inner function, a header over two lines, module code,
  // and a tab counted as one column of indentation, which ends the method's block early.
  const auto start_of = [&](uint64_t line) -> uint64_t {
    const auto* found = definitions.enclosing(line);
    return found != nullptr ? found->start_line : 0;
  };
  EXPECT_EQ(start_of(7), 6u);
  EXPECT_EQ(start_of(4), 2u);
  EXPECT_EQ(start_of(9), 0u);
  EXPECT_EQ(start_of(15), 0u);
}

} // namespace

// The backend client without the interpreter: text helpers, compression, and the waits of
// polling and streaming under a host whose clock is fake, so ten-minute limits take no time.

#include "http/client.h"
#include "http/compress.h"
#include "http/jobs.h"

#include "http_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using namespace http_fixtures;

// Checks the backend client in pieces. URL and status text builders, lossy UTF-8 repair and zlib
// packing are called directly. Polling, streaming and transport calls run against a TinyServer
// from the fixtures and a FakeHost that counts sleeps, clock reads, lock releases and signal
// checks. The host is passed into every call, so a test can read back how long the client believed
// it slept, or inject an interrupt at a chosen sleep or check. kShort holds short client limits,
// and its 200 ms values are the ones named in the time-out messages further down.
const http::ClientSettings kShort{200ms, 200ms, 20ms};

// ---- text helpers and compression ----------------------------------------------------------

TEST(HttpText, JoinUrlDropsEveryTrailingSlash) {
  // join_url strips every trailing slash from the base before appending the path. A base made only
  // of slashes, or an empty base, therefore leaves just the path.
  EXPECT_EQ(http::join_url("https://api.example", "/ping"), "https://api.example/ping");
  EXPECT_EQ(http::join_url("https://api.example/", "/ping"), "https://api.example/ping");
  EXPECT_EQ(http::join_url("https://api.example/v1///", "/ping"), "https://api.example/v1/ping");
  EXPECT_EQ(http::join_url("///", "/ping"), "/ping");
  EXPECT_EQ(http::join_url("", "/ping"), "/ping");
  // The job id is embedded as printed, sign included, so a negative id still yields a path here.
  EXPECT_EQ(http::job_status_path(-12), "/cli/ostrel_python/content_responses/-12");
  EXPECT_EQ(http::job_stream_path(7), "/cli/ostrel_python/content_responses/7/stream");
}

TEST(HttpText, StatusTexts) {
  // Known codes get their reason phrase. Any other code, even one inside the 2xx range such as
  // 299, gets the fixed placeholder.
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
  EXPECT_EQ(http::status_text(999), "999 <unknown status code>");
}

TEST(HttpText, LossyTextReplacesEachBadSequenceOnce) {
  // Valid two- and four-byte sequences pass through unchanged, while a lone invalid byte becomes a
  // single U+FFFD (EF BF BD).
  EXPECT_EQ(http::lossy_text("plain \xC3\xA9 \xF0\x9F\x98\x80"), "plain \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(http::lossy_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement; a surrogate is three.
  EXPECT_EQ(http::lossy_text("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(http::lossy_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(http::lossy_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong
}

TEST(HttpText, PollPercentTable) {
  // Expected progress for each attempt rises strictly from 0 and stays below 100, so even the last
  // attempt never reports completion.
  const int expected[] = {0,  3,  6,  9,  12, 15, 19, 22, 25, 28, 31, 34, 38, 41, 44,
                          47, 50, 53, 57, 60, 63, 66, 69, 72, 76, 79, 82, 85, 88, 91};
  // The loop runs to kPollAttempts, so the table needs at least that many entries.
  for (int attempt = 0; attempt < http::kPollAttempts; ++attempt)
    EXPECT_EQ(http::poll_percent(attempt), expected[attempt]) << attempt;
}

TEST(HttpCompress, ZlibFormatAtLevelSixRoundTrips) {
  std::string payload;
  for (int i = 0; i < 20000; ++i) payload += "{\"line\":" + std::to_string(i) + "}\n";
  // The empty case still packs to at least 6 bytes: a 2-byte zlib header plus a 4-byte Adler-32
  // trailer.
  for (const std::string& input : {std::string(), std::string("x"), payload}) {
    const std::string packed = http::zlib_compress(input).value();
    ASSERT_GE(packed.size(), 6u);
    // RFC 1950 header: deflate, 32 KiB window, level 6 is the "default" flag.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x9C);
    // The spare byte gives the empty case a non-empty buffer. It also means a longer result shows
    // up as a length mismatch instead of fitting exactly.
    std::string out(input.size() + 1, '\0');
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK);
    EXPECT_EQ(out.substr(0, out_len), input);
  }
  // The repetitive lines must shrink below a quarter of their size, which shows real compression
  // took place.
  EXPECT_LT(http::zlib_compress(payload)->size(), payload.size() / 4);
}

// ---- polling --------------------------------------------------------------------------------

// Stretches deflated ahead (the payload's head and its tree) join the pieces deflated around
// them into one stream, wherever they lie: at the start, apart, side by side, at the end.
TEST(HttpCompress, RunsDeflatedAheadJoinIntoOneStream) {
  // The numbers and padding vary from record to record, so the 1.3 MB text compresses but is not
  // uniform.
  std::string whole;
  for (int i = 0; whole.size() < 1'300'000; ++i)
    whole += "{\"n\":" + std::to_string(i * 7919 % 100003) + ",\"s\":\"" + std::string(i % 13, 'q') + "\"}";
  struct Stretch {
    size_t begin, length;
  };
  // The layouts are: no runs, one run at the start, two runs apart, two runs side by side, one run
  // reaching the end, and a 1-byte run before a later one. Runs are ascending and never overlap.
  const std::vector<std::vector<Stretch>> layouts = {
      {},
      {{0, 700'000}},
      {{0, 300'000}, {450'000, 600'000}},
      {{0, 5}, {5, 262'144}},
      {{1'000'000, whole.size() - 1'000'000}},
      {{12, 1}, {262'144, 262'144 * 2}},
  };
  for (const auto& layout : layouts) {
    std::vector<std::string> deflated;
    for (const Stretch& s : layout)
      deflated.push_back(http::deflate_run({}, std::string_view(whole).substr(s.begin, s.length)).value());
    std::vector<http::ReadyRun> ready;
    for (size_t i = 0; i < layout.size(); ++i)
      ready.push_back({layout[i].begin, layout[i].length, deflated[i]});
    // The packed result must decode, as one zlib stream, back to the whole text.
    const std::string packed = http::zlib_compress_around(whole, ready).value();
    std::string out(whole.size() + 1, '\0');
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK)
        << layout.size() << " runs";
    // Using EXPECT_TRUE on == keeps a failure from printing two 1.3 MB strings.
    EXPECT_TRUE(out.substr(0, out_len) == whole) << layout.size() << " runs";
    // With no ready runs, the output must equal plain zlib_compress byte for byte.
    if (layout.empty()) EXPECT_EQ(packed, http::zlib_compress(whole).value());
  }
}

TEST(HttpPoll, TimesOutAfterThirtyAttemptsOfTwentySeconds) {
  // The server always answers running, so poll_job uses up every attempt.
  TinyServer server(reply_json(R"({"status":"running"})"));
  FakeHost host;
  auto r = http::poll_job(server.url(), "key", 3, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Job timed out");
  EXPECT_EQ(server.requests(), 30);
  // Each attempt's wait is cut into kPollSlices fake sleeps. The total is 30 attempts of 20 s,
  // which is 600 s of fake time and no real waiting.
  EXPECT_EQ(host.sleeps, 30 * http::kPollSlices);
  EXPECT_EQ(host.slept, 600s);
  ASSERT_EQ(host.calls.size(), 30u);
  for (int attempt = 0; attempt < 30; ++attempt) {
    // With no info member, the report is "Status: " plus the status, paired with that attempt's
    // table percent.
    EXPECT_EQ(host.calls[attempt].first, "Status: running");
    EXPECT_EQ(host.calls[attempt].second, http::poll_percent(attempt));
  }
  EXPECT_TRUE(host.held);
}

TEST(HttpPoll, APendingSignalStopsTheWaitBeforeTheNextSlice) {
  TinyServer server(reply_json(R"({"status":"running","info":{"step":2}})"));
  FakeHost host;
  // The first attempt reports, then the wait stops at the fifth slice, so no second request is
  // ever sent.
  host.interrupt_at_sleeps = 5;
  auto r = http::poll_job(server.url(), "key", 3, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ostrel::ErrorKind::python);
  EXPECT_EQ(host.sleeps, 5);
  EXPECT_EQ(server.requests(), 1);
  // When info is present, its compact JSON is reported in place of the status line, at 0 percent
  // for attempt 0.
  EXPECT_EQ(host.calls, (std::vector<std::pair<std::string, int>>{{"{\"step\":2}", 0}}));
  EXPECT_TRUE(host.held);
}

// ---- streaming ------------------------------------------------------------------------------

TEST(HttpStream, GivesUpSixHundredSecondsAfterItStarted) {
  // The server sends headers and 50 keep-alive comment lines, then holds the connection open
  // without finishing.
  TinyServer server([](int fd, const std::atomic<bool>& stopping) {
    TinyServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 50; ++i) TinyServer::send_all(fd, ": keep-alive\n");
    TinyServer::hold(stopping);
  });
  FakeHost host;
  // Because every clock read advances 100 s, the 600-second limit passes after a few reads instead
  // of ten real minutes.
  host.step = 100s; // every look at the clock is 100 seconds later
  auto r = http::stream_job(server.url(), "key", 1, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Streaming timed out before completion");
  // Comment lines alone produce no progress reports.
  EXPECT_TRUE(host.calls.empty());
}

// ---- transport time-outs and interruption ---------------------------------------------------

TEST(HttpTransport, ASilentServerTimesOutWaitingForTheHead) {
  // The server accepts the connection and never writes a byte.
  TinyServer server([](int, const std::atomic<bool>& stopping) { TinyServer::hold(stopping); });
  FakeHost host;
  auto r = http::ping(server.url(), std::nullopt, host, kShort);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Request failed: Operation timed out after 200 milliseconds waiting for the response");
  // The wait happened in slices with the lock released, signals checked after each.
  EXPECT_GT(host.releases, 1);
  // Every release is followed by a signal check, so checks can never be fewer than releases.
  EXPECT_GE(host.checks, host.releases);
  EXPECT_TRUE(host.held);
}

TEST(HttpTransport, AStalledBodyTimesOutPerRead) {
  // The reply promises 10 body bytes, sends 2, then stalls.
  const auto stall = [](int fd, const std::atomic<bool>& stopping) {
    TinyServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    TinyServer::hold(stopping);
  };
  // Two servers are used because each one serves a single connection.
  TinyServer server(stall), stream_server(stall); // each holds its one connection
  FakeHost host;
  auto r = http::get_user_stats(server.url(), "key", host, kShort);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Read error: Operation timed out after 200 milliseconds waiting for response data");

  // The same stall on the streaming path is reported under a different message prefix.
  auto s = http::stream_job(stream_server.url(), "key", 1, host, kShort);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "Stream connection lost: Operation timed out after 200 "
                               "milliseconds waiting for response data");
}

TEST(HttpTransport, APendingSignalEndsARequestThatGetsNoAnswer) {
  TinyServer server([](int, const std::atomic<bool>& stopping) { TinyServer::hold(stopping); });
  FakeHost host;
  host.interrupt_at_checks = 3;
  // No kShort is passed here, so the ping-style short limits do not apply. The pending signal ends
  // the request at the third check.
  auto r = http::submit_job(server.url(), "key", "{}", host); // the 600-second time-out
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ostrel::ErrorKind::python);
  // Checking stops at the very check that saw the interrupt.
  EXPECT_EQ(host.checks, 3);
}

} // namespace

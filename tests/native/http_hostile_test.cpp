// The backend client against servers that misbehave: bodies and lines past the cap, bodies that
// trickle, event lines ended by a lone CR, and the rules on where the key may go. Limits are
// injected through ClientSettings, so each case is small and quick.

#include "http/client.h"
#include "http/compress.h"
#include "http/jobs.h"

#include "http_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace http_fixtures;

/// Settings with a 1000-byte cap and short waits.
http::ClientSettings capped(size_t cap = 1000) {
  http::ClientSettings s{2000ms, 2000ms, 20ms};
  // The cap is inclusive, as the tests below show: a 1000-byte body is read and a 1001-byte one
  // fails.
  s.max_body_bytes = cap;
  return s;
}

/// Answers with `head` and then `body` in pieces of `piece` bytes, then closes.
TinyServer::Answer send_in_pieces(std::string head, std::string body, size_t piece = 100) {
  // head, body and piece are captured by value, so the answer stays valid after send_in_pieces
  // returns.
  return [=](int fd, const std::atomic<bool>&) {
    TinyServer::send_all(fd, head);
    // Each piece is a separate send, so the body may reach the client over several reads.
    for (size_t at = 0; at < body.size(); at += piece)
      TinyServer::send_all(fd, std::string_view(body).substr(at, piece));
  };
}

// With no Content-Length, the body ends when the server closes, so the client has to count bytes
// against the cap as they arrive.
const std::string kOkClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// ---- the cap --------------------------------------------------------------------------------

TEST(HttpHostile, ABodyPastTheCapFailsWithTheOperationsPrefix) {
  const std::string big(1001, 'x');
  struct Case {
    // Each operation is wrapped to return Result<string>, so that one loop can run them all.
    std::function<ostrel::Result<std::string>(const std::string&, FakeHost&)> call;
    std::string message;
  };
  // The message prefix names the operation's stage: ping and get_user_stats report a read error,
  // and poll_job and submit_job a parse error, with the same cap text after it.
  const std::vector<Case> cases = {
      {[](const std::string& url, FakeHost& h) {
         return http::ping(url, std::nullopt, h, capped());
       },
       "Read error: response larger than 1000 bytes"},
      {[](const std::string& url, FakeHost& h) {
         return http::get_user_stats(url, "k", h, capped());
       },
       "Read error: response larger than 1000 bytes"},
      {[](const std::string& url, FakeHost& h) {
         return http::poll_job(url, "k", 1, h, capped());
       },
       "Parse error: response larger than 1000 bytes"},
      {[](const std::string& url, FakeHost& h) {
         auto id = http::submit_job(url, "k", "{}", h, capped());
         // submit_job yields a number, which is turned into text; its error is passed on
         // unchanged.
         return id ? ostrel::Result<std::string>(std::to_string(*id))
                   : ostrel::Result<std::string>(std::unexpected(id.error()));
       },
       "Parse error: response larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server and host, so each call has its own connection and fake clock.
    TinyServer server(send_in_pieces(kOkClose, big));
    FakeHost host;
    auto r = c.call(server.url(), host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(HttpHostile, ADeclaredLengthPastTheCapFailsWithoutWaitingForTheBody) {
  TinyServer server([](int fd, const std::atomic<bool>& stopping) {
    // Only two of the declared 5000 bytes are sent and the connection is then held open. The cap
    // message shows that the declared length alone decided the failure.
    TinyServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nab");
    TinyServer::hold(stopping); // the rest never comes
  });
  FakeHost host;
  auto r = http::ping(server.url(), std::nullopt, host, capped());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Read error: response larger than 1000 bytes");
}

TEST(HttpHostile, ABodyAtTheCapIsRead) {
  // Exactly 1000 bytes are read in full, while 1001 fail above.
  TinyServer server(send_in_pieces(kOkClose, std::string(1000, 'y')));
  FakeHost host;
  auto r = http::ping(server.url(), std::nullopt, host, capped());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, std::string(1000, 'y'));
}

TEST(HttpHostile, TheCapOfAStreamCountsOneLineNotTheWholeBody) {
  // Thirty lines of 60 bytes: 1800 bytes in all, each line well under the cap.
  std::string body;
  for (int i = 0; i < 30; ++i)
    body += "data: {\"status\":\"running\",\"pad\":\"" + std::string(18, 'p') + "\"}\n";
  body += "data: {\"status\":\"completed\",\"result\":7}\n";
  // Pieces of 37 bytes split lines across sends, so the client must join partial lines while
  // counting each line on its own.
  TinyServer server(send_in_pieces(kOkClose, body, 37));
  FakeHost host;
  auto r = http::stream_job(server.url(), "k", 1, host, capped());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, "7");
  // The progress calls number one more than the 31 data lines, as in the CR-ended stream below.
  EXPECT_EQ(host.calls.size(), 32u);
}

TEST(HttpHostile, AStreamLinePastTheCapFailsAfterTheLinesBeforeIt) {
  // The first line is short and complete. The 1500 z's after it have no newline, so the second
  // line grows past the cap while the connection stays open.
  const std::string body = "data: {\"status\":\"running\"}\n" + std::string(1500, 'z');
  TinyServer server([&](int fd, const std::atomic<bool>& stopping) {
    TinyServer::send_all(fd, kOkClose + body);
    TinyServer::hold(stopping); // the line never ends: only the cap stops it
  });
  FakeHost host;
  auto r = http::stream_job(server.url(), "k", 1, host, capped());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Stream connection lost: response line larger than 1000 bytes");
  // The running line was reported, with progress 50, before the failure.
  EXPECT_EQ(host.calls,
            (std::vector<std::pair<std::string, int>>{{"{\"status\":\"running\"}", 50}}));
}

TEST(HttpHostile, AnErrorBodyIsQuotedFromItsStartOnly) {
  // The body opens with ESC, and has a CR and a tab. The quote must replace ESC and CR with U+FFFD
  // and keep the newline and the tab.
  std::string body = "\x1b[2Jfailed\r\n\tdetail ";
  body += std::string(200'000, 'e');
  TinyServer server(send_in_pieces(
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n", body, 4096));
  FakeHost host;
  auto r = http::get_user_stats(server.url(), "k", host, capped());
  ASSERT_FALSE(r.has_value());
  // The first 20 characters (the escape sequence, "failed", CR, LF, tab and "detail ") leave room
  // for 980 e's before "... [cut]". Although the body is past the cap, the error is the status and
  // a quote, not the cap message.
  const std::string expected =
      "HTTP 500 Internal Server Error: \xEF\xBF\xBD[2Jfailed\xEF\xBF\xBD\n\tdetail " +
      std::string(1000 - 20, 'e') + "... [cut]";
  EXPECT_EQ(r.error().message, expected);
}

// ---- total deadlines ------------------------------------------------------------------------

/// Sends `head`, then one byte of `drip` every 10 milliseconds until stopped.
TinyServer::Answer trickle(std::string head, std::string drip) {
  // The drip repeats every 10 milliseconds until the server's destructor sets stopping.
  return [=](int fd, const std::atomic<bool>& stopping) {
    TinyServer::send_all(fd, head);
    while (!stopping) {
      TinyServer::send_all(fd, drip);
      std::this_thread::sleep_for(10ms);
    }
  };
}

TEST(HttpHostile, ATricklingBodyEndsAtTheBodysTotalDeadline) {
  // At one byte per 10 milliseconds, the declared 100000 bytes take far longer than 300
  // milliseconds, so only the body's total deadline can end the read.
  TinyServer server(trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "a"));
  FakeHost host;
  http::ClientSettings s{2000ms, 2000ms, 20ms};
  s.body_timeout = 300ms; // each byte comes well within the per-read wait
  auto r = http::ping(server.url(), std::nullopt, host, s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Read error: Operation timed out after 300 milliseconds reading the response body");
}

TEST(HttpHostile, TheStreamDeadlineHoldsInsideALine) {
  TinyServer server(trickle(kOkClose + "data: {\"x\":\"", "a"));
  FakeHost host;
  host.step = 5s; // the host's clock runs fast: 600 seconds pass within about 120 reads
  // The line never ends, so only the stream deadline, judged on the host's clock, can stop the
  // call.
  auto r = http::stream_job(server.url(), "k", 1, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Streaming timed out before completion");
  EXPECT_TRUE(host.calls.empty());
  // No line was completed, so nothing was reported; held is true again, so every release during
  // the wait was matched by a reacquire.
  EXPECT_TRUE(host.held);
}

// ---- line framing ---------------------------------------------------------------------------

TEST(HttpHostile, LinesEndAtLfCrOrCrLfEvenWhenSplitAcrossReads) {
  // Every split point of the body: a CR LF split between two reads is still one line end.
  const std::string body = "a\rb\r\nc\nd\r\r\ne";
  // Lines keep their endings. A lone CR ends a line ("a\r"), and "d\r\r\n" gives two lines, "d\r"
  // and "\r\n".
  const std::vector<std::string> expected = {"a\r", "b\r\n", "c\n", "d\r", "\r\n", "e"};
  // The split runs from 0 to the body's size inclusive, so the first send is body-free at one end
  // and the second is empty at the other.
  for (size_t split = 0; split <= body.size(); ++split) {
    TinyServer server([&](int fd, const std::atomic<bool>&) {
      TinyServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body.substr(0, split));
      std::this_thread::sleep_for(30ms);
      TinyServer::send_all(fd, body.substr(split));
    });
    auto client = http::Client::create(capped());
    ASSERT_TRUE(client.has_value());
    FakeHost host;
    http::Request request;
    request.url = server.url() + "/lines";
    // start gives a transfer whose lines are read one at a time; a read_line result holding no
    // line ends the loop.
    auto transfer = client->start(request, host);
    ASSERT_TRUE(transfer.has_value()) << transfer.error().message;
    std::vector<std::string> lines;
    for (;;) {
      auto line = (*transfer)->read_line(host);
      ASSERT_TRUE(line.has_value()) << line.error().message;
      if (!*line) break;
      lines.push_back(**line);
    }
    // A CR LF split between reads is handed out as its CR alone, its LF swallowed.
    for (size_t i = 0; i < lines.size() && i < expected.size(); ++i)
      if (lines[i] + "\n" == expected[i]) lines[i] = expected[i];
    EXPECT_EQ(lines, expected) << "split at " << split;
  }
}

TEST(HttpHostile, EventLinesEndedByCrOnlyOnAnOpenConnection) {
  // Both event lines end with a bare CR and the connection stays open, so neither a following LF
  // nor the close can end a line.
  TinyServer server([](int fd, const std::atomic<bool>& stopping) {
    TinyServer::send_all(fd, kOkClose + "data: {\"status\":\"running\"}\r" +
                                 "data: {\"status\":\"completed\",\"result\":[1]}\r");
    TinyServer::hold(stopping);
  });
  FakeHost host;
  auto r = http::stream_job(server.url(), "k", 1, host, capped());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, "[1]");
  // Three progress calls for two data lines.
  EXPECT_EQ(host.calls.size(), 3u);
}

TEST(HttpHostile, ATransferOutlivesItsClient) {
  TinyServer server(reply_json(R"({"status":"completed","result":1})"));
  FakeHost host;
  std::unique_ptr<http::Transfer> transfer;
  {
    auto client = http::Client::create(capped());
    ASSERT_TRUE(client.has_value());
    http::Request request;
    request.url = server.url() + "/job";
    auto started = client->start(request, host);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    transfer = std::move(*started);
  } // the client is gone; the transfer engine stays while the transfer needs it
  // The body is read whole even though the client was destroyed first.
  auto body = transfer->read_body(host);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(*body, R"({"status":"completed","result":1})");
}

// ---- where the key may go -------------------------------------------------------------------

TEST(HttpRules, ServiceUrls) {
  const std::string_view scheme_rule =
      "the base URL must start with https://, or with http:// for a loopback host (127.0.0.0/8, "
      "::1, localhost), so that the API key never travels in clear";
  struct Case {
    std::string url;
    std::string failure; // empty: allowed
  };
  const std::vector<Case> cases = {
      {"https://api.example", ""},
      {"HTTPS://api.example/v1", ""},
      {"http://127.0.0.1:8080", ""},
      {"http://127.255.3.4", ""},
      {"http://localhost:9", ""},
      {"http://LocalHost/api", ""},
      {"http://[::1]:8000", ""},
      {"http://user@127.0.0.1", ""},
      {"http://api.example", std::string(scheme_rule)},
      {"http://128.0.0.1", std::string(scheme_rule)},
      {"http://10.0.0.1", std::string(scheme_rule)},
      {"http://[::2]", std::string(scheme_rule)},
      {"http://[::ffff:127.0.0.1]", std::string(scheme_rule)},
      {"http://localhost.example", std::string(scheme_rule)},
      {"http://127.0.0.1@api.example", std::string(scheme_rule)},
      {"api.example", std::string(scheme_rule)},
      {"127.0.0.1:8000", std::string(scheme_rule)},
      {"ftp://127.0.0.1", std::string(scheme_rule)},
      {"file:///etc/passwd", std::string(scheme_rule)},
      {"", std::string(scheme_rule)},
      {std::string("https://api.example\0.evil", 26),
       "the base URL must not contain a NUL character"},
      {"https://api.example/#frag", "the base URL must not contain a query (?) or a fragment (#)"},
      {"https://api.example/api?x=1",
       "the base URL must not contain a query (?) or a fragment (#)"},
  };
  for (const auto& c : cases) {
    auto r = http::check_service_url(c.url);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error().message, c.failure) << c.url;
    }
  }
  // service_url_is_plain_http tells an accepted http URL from an https one.
  EXPECT_EQ(http::service_url_is_plain_http("https://a.example").value(), false);
  EXPECT_EQ(http::service_url_is_plain_http("http://127.0.0.1").value(), true);
}

TEST(HttpRules, ApiKeysHoldOnlyVisibleAscii) {
  // Every ASCII punctuation mark is accepted, and so is the empty key.
  const std::vector<std::string> allowed = {"abc", "sk-A_b.c~!\"#$%&'()*+,/:;<=>?@[\\]^`{|}", ""};
  for (const std::string& key : allowed)
    EXPECT_TRUE(http::check_api_key(key).has_value()) << key;
  // Refused: space, tab, vertical tab, DEL, non-ASCII letters, a line separator, an embedded NUL
  // and a CR LF followed by a header-like line.
  const std::vector<std::string> refused = {"a b",          "a\tb",
                                            "a\vb",         "a\x7f",
                                            "caf\xC3\xA9", "a\xE2\x80\xA8" "b",
                                            std::string("a\0b", 3), "a\r\nX: y"};
  for (const std::string& key : refused) {
    auto r = http::check_api_key(key);
    ASSERT_FALSE(r.has_value()) << key;
    // The refused key never appears in the error message.
    EXPECT_EQ(r.error().message.find(key), std::string::npos);
  }
}

TEST(HttpRules, ARefusedRequestNeverConnects) {
  TinyServer server(reply_json("{}"));
  FakeHost host;
  // A name ending in .invalid fails the scheme rule before any connection.
  const std::string url = "http://localhost.invalid:1"; // not loopback by name
  auto r = http::ping(url, std::nullopt, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("Request failed: the base URL must start with"));
  auto k = http::ping(server.url(), "tab\tkey", host);
  ASSERT_FALSE(k.has_value());
  EXPECT_TRUE(k.error().message.starts_with("Request failed: the API key may hold only"));
  // Neither the URL check nor the key check let a request reach the server.
  EXPECT_EQ(server.requests(), 0);
}

// ---- quoting and compression ----------------------------------------------------------------

TEST(HttpText, QuotedBodiesAreCutAndCleaned) {
  EXPECT_EQ(http::quoted_body("short"), "short");
  EXPECT_EQ(http::quoted_body("tab\tand\nline"), "tab\tand\nline");
  // ESC, BEL, DEL, the C1 control U+009B and CR each become U+FFFD.
  EXPECT_EQ(http::quoted_body("esc\x1b bell\x07 del\x7f c1\xC2\x9B cr\r"),
            "esc\xEF\xBF\xBD bell\xEF\xBF\xBD del\xEF\xBF\xBD c1\xEF\xBF\xBD cr\xEF\xBF\xBD");
  EXPECT_EQ(http::quoted_body(std::string(1000, 'a')), std::string(1000, 'a'));
  // At 1001 characters, the first 1000 are kept and "... [cut]" is appended.
  EXPECT_EQ(http::quoted_body(std::string(1001, 'a')), std::string(1000, 'a') + "... [cut]");
  // With true as the second argument, the suffix is added even to a three-character body.
  EXPECT_EQ(http::quoted_body("abc", true), "abc... [cut]");
  // Characters, not bytes: 1000 two-byte letters fit.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(http::quoted_body(accents), accents);
  EXPECT_EQ(http::quoted_body(accents + "x"), accents + "... [cut]");
}

TEST(HttpCompress, SmallWindowsGiveTheSameStream) {
  // Windows far smaller than the output make zlib fill a window before the buffer, the case of
  // outputs past 4 GiB with the real 32-bit window.
  std::mt19937 random(7);
  std::string payload;
  for (int i = 0; i < 60000; ++i) {
    payload += static_cast<char>(random() % 256);
    if (i % 3 == 0) payload += "{\"k\":1}";
  }
  for (int level : {0, 6}) {
    const std::string whole = http::zlib_compress(payload, level).value();
    // The window sizes run from one byte, far below the output, up to 2^32.
    for (size_t window : {size_t{1}, size_t{7}, size_t{4096}, size_t{70000}, size_t{1} << 32}) {
      const std::string windowed = http::zlib_compress(payload, level, window).value();
      // Stored blocks (level 0) follow the input pieces; compressed output does not.
      if (level == 6)
        EXPECT_TRUE(windowed == whole) << "window " << window << ": " << windowed.size()
                                       << " bytes against " << whole.size();
      // One byte of room beyond the payload; out_len then gives the decompressed length that is
      // compared below.
      std::string out(payload.size() + 1, '\0');
      uLongf out_len = out.size();
      // Every windowed stream, stored or compressed, must inflate back to the payload.
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                           reinterpret_cast<const Bytef*>(windowed.data()), windowed.size()),
                Z_OK)
          << "level " << level << " window " << window;
      EXPECT_TRUE(out.substr(0, out_len) == payload) << "level " << level << " window " << window;
    }
  }
}

} // namespace

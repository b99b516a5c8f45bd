#pragma once
// Fixtures of the backend client's native tests: a tiny scripted HTTP server on 127.0.0.1 and a
// host whose clock is fake and which checks the lock discipline.

#include "common/host.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace http_fixtures {

namespace http = ostrel::http;
using namespace std::chrono_literals;

// ---- a tiny server: one connection at a time, a scripted answer each ----------------------

class TinyServer {
public:
  /// `answer` writes the response on the socket; it may wait on `stopping`.
  using Answer = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit TinyServer(Answer answer) : answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~TinyServer() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  static void hold(const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(10ms);
  }

private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }

  void serve() {
    while (!stopping_) {
      if (!readable(listen_fd_)) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string head;
      char buf[4096];
      while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd)) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        answer_(fd, stopping_);
      }
      ::close(fd);
    }
  }

  Answer answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
};

inline TinyServer::Answer reply_json(std::string body) {
  return [body](int fd, const std::atomic<bool>&) {
    TinyServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
  };
}

// ---- a host with a fake clock that also checks the lock discipline --------------------------

struct FakeHost final : ostrel::Host {
  ostrel::Clock::time_point clock{};
  ostrel::Clock::duration step{}; // added after each reading of the clock
  bool held = true;
  int releases = 0;
  int sleeps = 0;
  ostrel::Clock::duration slept{};
  int interrupt_at_sleeps = -1; // a signal is pending once this many slices were slept
  int interrupt_at_checks = -1;
  int checks = 0;
  std::vector<std::pair<std::string, int>> calls;

  void release() override {
    EXPECT_TRUE(held);
    held = false;
    ++releases;
  }
  void reacquire() override {
    EXPECT_FALSE(held);
    held = true;
  }
  ostrel::Result<void> check_signals() override {
    EXPECT_TRUE(held);
    ++checks;
    if (sleeps == interrupt_at_sleeps || checks == interrupt_at_checks)
      return ostrel::fail(ostrel::Error{"KeyboardInterrupt", ostrel::ErrorKind::python, nullptr});
    return {};
  }
  void progress(std::string_view message, int percent) override {
    EXPECT_TRUE(held);
    calls.emplace_back(std::string(message), percent);
  }
  ostrel::Clock::time_point now() override {
    const auto t = clock;
    clock += step;
    return t;
  }
  void sleep(ostrel::Clock::duration d) override {
    EXPECT_FALSE(held);
    clock += d;
    slept += d;
    ++sleeps;
  }
};

} // namespace http_fixtures

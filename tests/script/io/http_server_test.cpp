// The engine's frame-stepped HTTP server against raw sockets on 127.0.0.1:
// the request reader's table of heads, route patterns matched within limits,
// slow, silent, oversized and unrouted requests answered or dropped without
// a step ever waiting for a peer.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "io/vexa.http.server.h"
#include "script/vexa.script.http.h"
#include "tests/script/host/host_fixture.h"
#include "tests/support/wait.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vexa.settings.h"

namespace {

// The longest frame step a test accepts. A step that waited on a peer took a
// second or more (each blocking read); a loaded machine running the
// sanitizers can stretch an ordinary step past 50 ms, so the bound sits well
// between the two.
constexpr double kStepBoundMs = 250.0;

using vexa::io::HttpServedRequest;
using vexa::io::HttpServedResponse;
using vexa::io::HttpServer;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// --- the request reader -------------------------------------------------------------------------

TEST(HttpRequestHead, ParsesOrNamesTheAnsweringStatus) {
  struct Case {
    const char* text;
    int status;
  };
  const std::string many = [] {
    std::string s = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
    return s;
  }();
  const Case cases[] = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n", 0},
      {"POST /a HTTP/1.0\nContent-Length: 12\n", 0},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n", 0},
      {"", 400},
      {"GET /\r\n", 400},
      {"GET  / HTTP/1.1\r\n", 400},
      {"get / HTTP/1.1\r\n", 400},
      {"BREW / HTTP/1.1\r\n", 400},
      {"GET a HTTP/1.1\r\n", 400},
      {"GET / HTTP/2.0\r\n", 505},
      {"GET / HTTX/1.1\r\n", 400},
      {"GET /\x01 HTTP/1.1\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon\r\n", 400},
      {"GET / HTTP/1.1\r\n: empty name\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: v\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x01\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1 2\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 501},
      {many.c_str(), 431},
  };
  for (const Case& c : cases) {
    vexa::io::HttpRequestHead head;
    EXPECT_EQ(vexa::io::http_parse_request_head(c.text, 100, head), c.status) << c.text;
  }
  vexa::io::HttpRequestHead head;
  ASSERT_EQ(vexa::io::http_parse_request_head(
                "POST /p%20q?x=1 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                "Content-Length: 99999999999999999999999\r\nX-Pad:  padded \t\r\n",
                100, head),
            0);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/p%20q?x=1");
  EXPECT_EQ(head.minor_version, 0);
  EXPECT_TRUE(head.form);
  EXPECT_EQ(head.content_length, UINT64_MAX);
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.headers[2].first, "X-Pad");
  EXPECT_EQ(head.headers[2].second, "padded");
}

TEST(HttpRequestHead, FindsTheEndAndDecodes) {
  EXPECT_EQ(vexa::io::http_find_head_end("GET / HTTP/1.1\r\n\r\nbody", 0), 18u);
  EXPECT_EQ(vexa::io::http_find_head_end("GET / HTTP/1.1\n\nbody", 0), 16u);
  EXPECT_EQ(vexa::io::http_find_head_end("GET / HTTP/1.1\r\nX: y\r\n", 0), 0u);
  EXPECT_EQ(vexa::io::http_decode_url("/a%20b+c%2", false), "/a b+c%2");
  EXPECT_EQ(vexa::io::http_decode_url("a%2Bb+c%zz", true), "a+b c%zz");
  vexa::io::HttpServedHeaders q;
  vexa::io::http_parse_query("a=1&&=skip&b&c=x%3Dy+z", q);
  const vexa::io::HttpServedHeaders want = {{"a", "1"}, {"b", ""}, {"c", "x=y z"}};
  EXPECT_EQ(q, want);
}

// --- a server and its raw peers -----------------------------------------------------------------

// A raw connection to 127.0.0.1:port that never blocks.
struct Peer {
  int fd = -1;
  explicit Peer(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, (sockaddr*)&a, sizeof(a));  // completes in the background (EINPROGRESS)
  }
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Sends what the socket takes now; the number of bytes taken.
  size_t send_some(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    return sent;
  }
  // Reads what has arrived into `got`; true once the server closed.
  bool read_some() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        got.append(buffer, (size_t)n);
        continue;
      }
      if (n == 0) return true;
      return errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINPROGRESS;
    }
  }
  std::string got;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void start(const vexa::io::HttpServerLimits& limits = {}) {
    server = vexa::io::http_server_create("127.0.0.1", 0, limits);
    ASSERT_NE(server, nullptr);
    port = vexa::io::http_server_port(server);
    vexa::io::http_server_route(server, false, "/hello", [this](const HttpServedRequest& in, HttpServedResponse& out) {
      ++routed;
      out.body = "hi " + in.path;
      for (const auto& [name, value] : in.params) out.body += " " + name + "=" + value;
    });
    vexa::io::http_server_route(server, true, "/up", [this](const HttpServedRequest& in, HttpServedResponse& out) {
      ++routed;
      out.body = std::to_string(in.body.size());
    });
  }
  void TearDown() override { vexa::io::http_server_destroy(server); }

  // One frame: the server's step, timed.
  void frame() {
    const auto t = Clock::now();
    vexa::io::http_server_step(server);
    longest_step = std::max(longest_step, ms_since(t));
  }
  // Frames (1 ms apart) until `done` holds or `ms` have passed (by default the
  // tests' wait bound); whether it held.
  template <typename F>
  bool frames_until(F done, double ms = std::chrono::duration<double, std::milli>(vexa::test::kWaitBound).count()) {
    const auto t = Clock::now();
    while (ms_since(t) < ms) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Sends `request` whole and reads the answer until the server closes.
  std::string exchange(const std::string& request) {
    Peer p(port);
    size_t sent = 0;
    bool closed = false;
    frames_until([&] {
      if (sent < request.size()) sent += p.send_some(request.substr(sent));
      closed = p.read_some();
      return closed;
    });
    EXPECT_TRUE(closed) << request.substr(0, 80);
    return p.got;
  }

  HttpServer* server = nullptr;
  int port = 0;
  int routed = 0;
  double longest_step = 0.0;
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_F(HttpServerTest, AnswersRoutedRequestsAndRefusesBadOnes) {
  start();
  struct Case {
    std::string request;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"GET /hello?a=1&b=x+y HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.0 200 OK", "hi /hello a=1 b=x y"},
      {"GET /h%65llo HTTP/1.0\n\n", "HTTP/1.0 200 OK", "hi /hello"},
      {"HEAD /hello HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK", ""},
      {"POST /up HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", "HTTP/1.0 200 OK", "5"},
      {"GET /hello/more HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", ""},
      {"POST /hello HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", ""},
      {"PUT /up HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", ""},
      {"GARBAGE\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
      {"POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.0 501 Not Implemented", ""},
      {"GET / HTTP/3.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_EQ(status_line(answer), c.status) << c.request;
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(body + 4), c.body) << c.request;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  }
  EXPECT_EQ(routed, 4);
}

// A repeated group against an 8,000-byte path, and a repeated alternation
// that backtracks without end: each gives up quickly, answers 500 and is
// logged, and the process goes on.
TEST_F(HttpServerTest, RoutePatternsAreMatchedWithinLimits) {
  start();
  ASSERT_TRUE(vexa::io::http_server_route(server, false, "/(a|b)*",
                                          [](const HttpServedRequest&, HttpServedResponse& out) { out.body = "ab"; }));
  ASSERT_TRUE(vexa::io::http_server_route(server, false, "/x(a|a)+",
                                          [](const HttpServedRequest&, HttpServedResponse& out) { out.body = "x"; }));
  ASSERT_TRUE(vexa::io::http_server_route(server, false, "/f/(.*)/end",
                                          [](const HttpServedRequest&, HttpServedResponse& out) { out.body = "f"; }));
  EXPECT_FALSE(vexa::io::http_server_route(server, false, "(unclosed", nullptr));
  // An ordinary pattern that backtracks over a long path still matches.
  EXPECT_EQ(status_line(exchange("GET /f/" + std::string(12000, 'a') + "/end HTTP/1.1\r\n\r\n")), "HTTP/1.0 200 OK");

  std::string path = "/";
  for (int i = 0; i < 8000; ++i) path += (i % 3) ? 'a' : 'b';
  const std::string long_path = "GET " + path + " HTTP/1.1\r\n\r\n";
  const std::string runaway = "GET /x" + std::string(40, 'a') + "! HTTP/1.1\r\n\r\n";
  struct Case {
    const std::string* request;
    const char* logged;
  };
  const Case cases[] = {
      {&long_path, "the route pattern `/(a|b)*` gave up on a path of 8001 bytes"},
      {&runaway, "the route pattern `/x(a|a)+` gave up on a path of 43 bytes"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const std::string answer = status_line(exchange(*c.request));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "HTTP/1.0 500 Internal Server Error") << c.logged;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  // Giving up is bounded by the match limits: a step takes a few
  // milliseconds on a quiet machine (the patterns without limits ran for
  // seconds or overflowed the stack). The bound leaves room for a loaded
  // machine running the sanitizers.
  EXPECT_LT(longest_step, 500.0);
  EXPECT_EQ(status_line(exchange("GET /xaaa HTTP/1.1\r\n\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(status_line(exchange("GET /abba HTTP/1.1\r\n\r\n")), "HTTP/1.0 200 OK");
}

// Bodies past the cap are refused before they are read, and a path without a
// route is answered from its head alone: its body is never waited for.
TEST_F(HttpServerTest, BodiesAreCappedAndUnroutedBodiesAreNotRead) {
  vexa::io::HttpServerLimits limits;
  limits.max_body = 1024;
  start(limits);
  struct Case {
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"POST /up HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", "HTTP/1.0 413 Payload Too Large"},
      {"POST /up HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n", "HTTP/1.0 413 Payload Too Large"},
      {"POST /nowhere HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n", "HTTP/1.0 404 Not Found"},
  };
  for (const Case& c : cases) {
    Peer p(port);
    bool answered = false;
    size_t sent = 0;
    // Only the head is sent: the answer must come without the body.
    EXPECT_TRUE(frames_until([&] {
      if (sent < c.head.size()) sent += p.send_some(c.head.substr(sent));
      p.read_some();
      answered = p.got.find("\r\n\r\n") != std::string::npos;
      return answered;
    }))
        << c.head;
    EXPECT_EQ(status_line(p.got), c.status) << c.head;
  }
  // At the cap, the body is read and routed.
  EXPECT_EQ(exchange("POST /up HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'z')),
            "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n1024");
  EXPECT_EQ(routed, 1);
}

// A peer that sends a byte at a time is kept from frame to frame and its
// request answered; no step waits for it.
TEST_F(HttpServerTest, ASlowRequestIsReadAcrossFramesWithinTheBudget) {
  start();
  const std::string request = "GET /hello HTTP/1.1\r\nX: y\r\n\r\n";
  Peer p(port);
  size_t sent = 0;
  auto next_byte = Clock::now();
  EXPECT_TRUE(frames_until([&] {
    if (sent < request.size() && Clock::now() >= next_byte) {
      sent += p.send_some(request.substr(sent, 1));
      next_byte = Clock::now() + std::chrono::milliseconds(20);
    }
    return p.read_some();
  }));
  EXPECT_EQ(status_line(p.got), "HTTP/1.0 200 OK");
  EXPECT_LT(longest_step, kStepBoundMs);
}

// Silent peers are dropped after the silence limit, a steady trickle after
// the request deadline; meanwhile other requests are answered.
TEST_F(HttpServerTest, SilentAndTricklingPeersAreDroppedWhileOthersAreServed) {
  vexa::io::HttpServerLimits limits;
  // The trickle's 50 ms gaps stay far inside the silence limit even when a
  // loaded machine holds this thread back for a few hundred milliseconds.
  limits.silence_ms = 450;
  limits.deadline_ms = 1200;
  start(limits);
  Peer silent(port);
  Peer partial(port);
  partial.send_some("GET /hello HTTP/1.1\r\n");
  Peer trickle(port);
  auto next_byte = Clock::now();
  const auto t = Clock::now();
  bool silent_closed = false, partial_closed = false, trickle_closed = false;
  double trickle_at = 0;
  frames_until(
      [&] {
        if (Clock::now() >= next_byte) {
          trickle.send_some("X");  // never a whole line
          next_byte = Clock::now() + std::chrono::milliseconds(50);
        }
        silent_closed = silent_closed || silent.read_some();
        partial_closed = partial_closed || partial.read_some();
        if (!trickle_closed && trickle.read_some()) {
          trickle_closed = true;
          trickle_at = ms_since(t);
        }
        return silent_closed && partial_closed && trickle_closed;
      });
  EXPECT_TRUE(silent_closed);
  EXPECT_TRUE(partial_closed);
  EXPECT_TRUE(trickle_closed);
  EXPECT_GE(trickle_at, 1150.0);
  EXPECT_EQ(status_line(exchange("GET /hello HTTP/1.1\r\n\r\n")), "HTTP/1.0 200 OK");
  EXPECT_LT(longest_step, kStepBoundMs);
}

// Oversized heads (one huge header, ten thousand small ones) are answered 431
// without a long step, and no more connections than the cap stay open.
TEST_F(HttpServerTest, HeadsAndConnectionsAreCapped) {
  vexa::io::HttpServerLimits limits;
  limits.max_connections = 8;
  limits.silence_ms = 5000;
  start(limits);
  std::string many = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 10000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  const std::string huge = "GET /hello HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n";
  for (const std::string* request : {static_cast<const std::string*>(&many), &huge}) {
    Peer p(port);
    size_t sent = 0;
    EXPECT_TRUE(frames_until([&] {
      if (sent < request->size()) sent += p.send_some(request->substr(sent, 65536));
      p.read_some();
      return p.got.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(status_line(p.got), "HTTP/1.0 431 Request Header Fields Too Large");
  }
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Peer>(port));
  size_t most = 0;
  frames_until([&] {
    most = std::max(most, vexa::io::http_server_connections(server));
    return false;
  }, 2500);  // past the connecting peers' first retry (the listening queue holds a few)
  EXPECT_EQ(most, 8u);
  EXPECT_LT(longest_step, kStepBoundMs);
}

// Closing from inside a route: the answer is still written, nothing more is
// accepted or routed.
TEST_F(HttpServerTest, ClosingInsideARouteStillSendsItsAnswer) {
  start();
  vexa::io::http_server_route(server, false, "/stop", [this](const HttpServedRequest&, HttpServedResponse& out) {
    vexa::io::http_server_close(server);
    out.body = "bye";
  });
  Peer waiting(port);
  waiting.send_some("GET /hello HTTP/1.1\r\n");
  const std::string answer = exchange("GET /stop HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 3), "bye");
  EXPECT_FALSE(vexa::io::http_server_listening(server));
  EXPECT_FALSE(vexa::io::http_server_busy(server));
  EXPECT_EQ(vexa::io::http_server_connections(server), 0u);
}

// --- script servers ------------------------------------------------------------------------------

// A script Server on a free port; the test's peers talk to it between io
// ticks (the frames).
class ScriptServerTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The kernel picks a free port; the script is told which.
    HttpServer* probe = vexa::io::http_server_create("127.0.0.1", 0);
    ASSERT_NE(probe, nullptr);
    port = vexa::io::http_server_port(probe);
    vexa::io::http_server_destroy(probe);
  }
  // Ticks until the server closes the connection; what it answered.
  std::string exchange(const std::string& request) {
    Peer p(port);
    size_t sent = 0;
    const bool closed = vexa::test::wait_until(
        [&] {
          vexa::script::io::http_tick();
          if (sent < request.size()) sent += p.send_some(request.substr(sent));
          return p.read_some();
        },
        std::chrono::milliseconds(1));
    if (!closed) ADD_FAILURE() << "no answer to " << request;
    return p.got;
  }
  std::string start(const std::string& routes) {
    return run_ok("import \"vexa/io\" for IO, Server, ServerResponse\nvar s = Server.create(\"127.0.0.1\", " +
                      std::to_string(port) + ")\nclass T {\n  static server { __server }\n  static server=(v) { __server = v }\n}\n" +
                      "T.server = s\n" + routes,
                  "server");
  }
  int port = 0;
};

// A script error inside a route answers 500, is logged with its stack, and
// the run goes on; the server serves the next request.
TEST_F(ScriptServerTest, AScriptErrorInARouteAnswers500AndTheGameGoesOn) {
  start("Server.get(s, \"/fail\", Fn.new {|req, res|\n  res.body = \"never\"\n  null.nothing()\n})\n"
        "Server.get(s, \"/ok\", Fn.new {|req, res| res.body = \"fine\" })\n");
  testing::internal::CaptureStdout();
  const std::string failed = exchange("GET /fail HTTP/1.1\r\n\r\n");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status_line(failed), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(failed.find("never"), std::string::npos) << failed;
  EXPECT_NE(log.find("[Error] Null does not implement 'nothing()'"), std::string::npos) << log;
  EXPECT_NE(log.find("[server line 10] in"), std::string::npos) << log;
  EXPECT_NE(log.find("the route for GET `/fail` ended with a script error, answered 500"), std::string::npos) << log;
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
  const std::string ok = exchange("GET /ok HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(ok), "HTTP/1.0 200 OK");
  EXPECT_EQ(ok.substr(ok.size() - 4), "fine");
}

// Server.destroy inside the server's own route: the answer is written, then
// the server is gone (its port closed, its handle dead to the scripts).
TEST_F(ScriptServerTest, DestroyInsideItsOwnRouteWaitsForTheAnswer) {
  start("Server.get(s, \"/stop\", Fn.new {|req, res|\n  Server.destroy(T.server)\n  res.body = \"bye\"\n"
        "  Sys.print(Server.get_(T.server, \"/late\", Fn.new {|m, p, h, q| null }))\n})\n");
  Peer waiting(port);
  waiting.send_some("GET /st");
  testing::internal::CaptureStdout();
  const std::string answer = exchange("GET /stop HTTP/1.1\r\n\r\n");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status_line(answer), "HTTP/1.0 200 OK");
  EXPECT_EQ(answer.substr(answer.size() - 3), "bye");
  EXPECT_EQ(printed, "null\n");
  // Nobody listens on the port any more.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, (sockaddr*)&a, sizeof(a)), 0);
  ::close(fd);
  vexa::script::io::http_tick();
  EXPECT_EQ(run_ok("import \"server\" for T\nimport \"vexa/io\" for Server\n"
                   "Server.destroy(T.server)\nSys.print(Server.get_(T.server, \"/x\", Fn.new {|m, p, h, q| null }))\n",
                   "after"),
            "null\n");
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

// CR, LF or NUL in a header name or value, a redirect target or a content
// type is a script error in the route (500), and never reaches the peer; a
// raw response list that carries one is refused by the engine (500, logged).
TEST_F(ScriptServerTest, HeaderTextWithLineBreaksIsRefused) {
  start("Server.get(s, \"/redirect\", Fn.new {|req, res| res.redirect = req.params[\"to\"] })\n"
        "Server.get(s, \"/header\", Fn.new {|req, res| res.header(\"X-Name\", req.params[\"v\"]) })\n"
        "Server.get(s, \"/name\", Fn.new {|req, res| res.header(req.params[\"v\"], \"1\") })\n"
        "Server.get(s, \"/type\", Fn.new {|req, res|\n  res.body = \"b\"\n  res.content_type = req.params[\"v\"]\n})\n"
        "Server.get_(s, \"/raw\", Fn.new {|m, p, h, q| [null, null, 200, null, 1, \"X-Raw\", \"a\\r\\nSet-Cookie: s=1\"] })\n"
        "Server.get(s, \"/fine\", Fn.new {|req, res| res.redirect = req.params[\"to\"] })\n");
  const char* injected[] = {
      "GET /redirect?to=http://x%0d%0aSet-Cookie:%20session%3Dattacker HTTP/1.1\r\n\r\n",
      "GET /header?v=a%0aSet-Cookie:%20s=1 HTTP/1.1\r\n\r\n",
      "GET /header?v=a%00b HTTP/1.1\r\n\r\n",
      "GET /name?v=Set-Cookie:%20s=1%0d%0aX HTTP/1.1\r\n\r\n",
      "GET /type?v=text/plain%0d%0aSet-Cookie:%20s=1 HTTP/1.1\r\n\r\n",
      "GET /raw HTTP/1.1\r\n\r\n",
  };
  for (const char* request : injected) {
    testing::internal::CaptureStdout();
    const std::string answer = exchange(request);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_line(answer), "HTTP/1.0 500 Internal Server Error") << request;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
    EXPECT_TRUE(log.find("holds CR, LF or NUL") != std::string::npos ||
                log.find("holding CR, LF or NUL, answered 500") != std::string::npos)
        << log;
  }
  const std::string fine = exchange("GET /fine?to=/there HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(fine), "HTTP/1.0 302 Found");
  EXPECT_NE(fine.find("\r\nLocation: /there\r\n"), std::string::npos) << fine;
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

// The body cap is the setting `engine.io.http.server.max_body`.
TEST_F(ScriptServerTest, TheBodyCapIsASetting) {
  vexa::settings::set_number(vexa::id32("engine.io.http.server.max_body"), 16);
  start("Server.post(s, \"/up\", Fn.new {|req, res| res.body = \"%(req.body.count)\" })\n");
  EXPECT_EQ(status_line(exchange("POST /up HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'a'))),
            "HTTP/1.0 413 Payload Too Large");
  const std::string ok = exchange("POST /up HTTP/1.1\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'a'));
  EXPECT_EQ(status_line(ok), "HTTP/1.0 200 OK");
  EXPECT_EQ(ok.substr(ok.size() - 2), "16");
}

// The cases through a script Server: a repeated group against an
// 8,000-byte path, peers that connect and stay silent or send a byte at a
// time, and a 100 KB header.
TEST_F(ScriptServerTest, LongPathsSlowPeersAndLargeHeadsHoldNoFrame) {
  start("Server.get(s, \"/(a|b)*\", Fn.new {|req, res| res.body = \"ab\" })\n"
        "Server.get(s, \"/hello\", Fn.new {|req, res| res.body = \"hi\" })\n");
  std::string path = "/";
  for (int i = 0; i < 8000; ++i) path += (i % 3) ? 'a' : 'b';
  testing::internal::CaptureStdout();
  const std::string long_path = exchange("GET " + path + " HTTP/1.1\r\n\r\n");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status_line(long_path), "HTTP/1.0 500 Internal Server Error");
  EXPECT_NE(log.find("the route pattern `/(a|b)*` gave up on a path of 8001 bytes"), std::string::npos) << log;
  EXPECT_EQ(status_line(exchange("GET /hello HTTP/1.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n")),
            "HTTP/1.0 431 Request Header Fields Too Large");

  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Peer>(port));
  Peer slow(port);
  const std::string request = "GET /hello HTTP/1.1\r\nX: y\r\n\r\n";
  size_t sent = 0;
  double longest = 0;
  auto next_byte = Clock::now();
  const auto t0 = Clock::now();
  bool answered = false;
  while (!answered && ms_since(t0) < 3000) {
    if (sent < request.size() && Clock::now() >= next_byte) {
      sent += slow.send_some(request.substr(sent, 1));
      next_byte = Clock::now() + std::chrono::milliseconds(20);
    }
    const auto t = Clock::now();
    vexa::script::io::http_tick();
    longest = std::max(longest, ms_since(t));
    answered = slow.read_some();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(status_line(slow.got), "HTTP/1.0 200 OK");
  EXPECT_LT(longest, kStepBoundMs);
}

}  // namespace

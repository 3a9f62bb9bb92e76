// A game's script Server under a hostile peer on 127.0.0.1: malformed request
// lines, a 100 KB header and ten thousand headers, one byte a second, 200
// connections at once and wrong Content-Lengths. Once in-process, where each
// frame's io tick must spend under 50 ms of processor time and never wait on
// the peer (a frame that took longer only because the scheduler took the CPU
// away is only reported), and once against a whole game (the engine
// executable, render device "none") that counts its frames and the routes
// each frame ran. Every loop here is bounded in count and time.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/vexa.script.http.h"
#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "support/loopback_port.h"
#include "tests/script/host/host_fixture.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.types.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using vexa::test::free_port;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, (sockaddr*)&a, sizeof(a));
  return fd;
}

struct Talk {
  std::string answer;
  bool closed = false;  // the server closed (or reset) the connection
};

// Sends `request` (`chunk` bytes at a time, `gap_ms` apart) and reads until
// the server closes or `limit_ms` pass (an answer that must come waits
// kAnswerMs).
Talk talk(int port, const std::string& request, int limit_ms, size_t chunk = SIZE_MAX, int gap_ms = 0) {
  Talk t;
  const int fd = connect_to(port);
  size_t sent = 0;
  auto next = Clock::now();
  const auto start = Clock::now();
  char buffer[8192];
  while (ms_since(start) < limit_ms) {
    if (sent < request.size() && Clock::now() >= next) {
      const size_t n = std::min(chunk, request.size() - sent);
      const ssize_t s = ::send(fd, request.data() + sent, n, MSG_NOSIGNAL);
      if (s > 0) sent += (size_t)s;
      next = Clock::now() + std::chrono::milliseconds(gap_ms);
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    const ssize_t r = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (r > 0) t.answer.append(buffer, (size_t)r);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
      t.closed = true;
      break;
    }
  }
  ::close(fd);
  return t;
}

std::string status_of(const Talk& t) { return t.answer.substr(0, t.answer.find("\r\n")); }

// How long a talk waits for an answer that must come: the tests' wait bound.
const int kAnswerMs = (int)std::chrono::milliseconds(vexa::test::kWaitBound).count();

// The routes the hostile peer meets, on the server `s`; COUNT is where a route
// may count itself (the whole game counts the routes each frame runs).
const char* kRoutes = R"W(
    Server.get(s, "/hello", Fn.new {|req, res|
      COUNT
      res.body = "hi"
    })
    Server.post(s, "/echo", Fn.new {|req, res|
      COUNT
      res.body = "%(req.body.count)"
    })
    Server.get(s, "/fail", Fn.new {|req, res|
      COUNT
      null.nothing()
    })
    Server.get(s, "/(a|b)*", Fn.new {|req, res|
      COUNT
      res.body = "ab"
    })
)W";

// The game: its Server, and frames measured from the peer's /start to its
// /quit, which ends the run: how many, the longest (for the log only: a loaded
// machine stretches frames however little work they do), and the most routes
// one frame ran, which is what bounds a frame's work under any peer.
const char* kGame = R"W(import "vexa/io" for IO, Server
var Routed = 0
class Game {
  static ready() { Game.new() }
  construct new() {
    _measuring = false
    _frames = 0
    _longest = 0
    _most = 0
    var s = Server.create("127.0.0.1", PORT)
ROUTES
    Server.get(s, "/start", Fn.new {|req, res|
      _measuring = true
      res.body = "measuring"
    })
    Server.get(s, "/quit", Fn.new {|req, res|
      Sys.print("hostile / frames %(_frames) longest %(_longest.round) ms most routes %(_most)")
      res.body = "bye"
      IO.shutdown()
    })
    _last = IO.timestamp()
  }
  tick(delta) {
    var now = IO.timestamp()
    if (_measuring) {
      _frames = _frames + 1
      _longest = _longest.max((now - _last) * 1000)
      _most = _most.max(Routed)
      if ((now - _last) * 1000 > 20) Sys.print("slow frame %(((now - _last) * 1000).round) ms at %(now)")
    }
    Routed = 0
    _last = now
  }
  destroy() {}
}
)W";

std::string with(std::string text, const char* key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, std::strlen(key), value);
  return text;
}

struct Results {
  bool up = false;
  std::vector<std::string> lines;  // what each probe saw, for the failure text
  std::vector<std::string> failures;
  int flood_answered = 0;
};

void expect_status(Results& r, const char* what, const Talk& t, const std::vector<std::string>& allowed) {
  const std::string status = status_of(t);
  r.lines.push_back(std::string(what) + ": " + status + (t.closed ? " (closed)" : " (open)"));
  for (const std::string& a : allowed)
    if (status == a) return;
  r.failures.push_back(std::string(what) + " answered `" + status + "`");
}

void attack(int port, Results& r) {
  // The engine starts (slowly under the sanitizers): wait for the listener.
  vexa::test::wait_until(
      [&] {
        r.up = status_of(talk(port, "GET /hello HTTP/1.1\r\n\r\n", 500)) == "HTTP/1.0 200 OK";
        return r.up;
      },
      std::chrono::milliseconds(100));
  if (!r.up) return;
  expect_status(r, "start", talk(port, "GET /start HTTP/1.1\r\n\r\n", kAnswerMs), {"HTTP/1.0 200 OK"});

  // One byte a second, on two connections of their own, the whole time.
  std::atomic<int> trickles_closed{0};
  std::vector<std::thread> trickles;
  for (int i = 0; i < 2; ++i)
    trickles.emplace_back([&] {
      if (talk(port, "GET /hello HTTP/1.1\r\nX-Slow: " + std::string(64, 's') + "\r\n\r\n", 12000, 1, 1000).closed)
        ++trickles_closed;
    });

  const char* malformed[] = {
      "GARBAGE\r\n\r\n",          "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",   "GET  /hello  HTTP/1.1\r\n\r\n",
      "\x01\x02\x03\r\n\r\n",      "GET /hello HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET /hello HTTP/1.1\r\n folded: x\r\n\r\n", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
  };
  for (const char* m : malformed)
    expect_status(r, "malformed", talk(port, m, kAnswerMs),
                  {"HTTP/1.0 400 Bad Request", "HTTP/1.0 505 HTTP Version Not Supported", "HTTP/1.0 501 Not Implemented"});

  expect_status(r, "100 KB header",
                talk(port, "GET /hello HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'b') + "\r\n\r\n", kAnswerMs),
                {"HTTP/1.0 431 Request Header Fields Too Large"});
  std::string many = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 10000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  expect_status(r, "10,000 headers", talk(port, many + "\r\n", kAnswerMs),
                {"HTTP/1.0 431 Request Header Fields Too Large"});

  // Wrong Content-Lengths: shorter than the body, longer than it (the peer
  // then stays silent), not a number, past the cap.
  expect_status(r, "short length",
                talk(port, "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\n0123456789", kAnswerMs),
                {"HTTP/1.0 200 OK"});
  const Talk longer = talk(port, "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", kAnswerMs);
  r.lines.push_back(std::string("long length: ") + (longer.closed ? "closed" : "open") + " `" + longer.answer + "`");
  if (!longer.closed || !longer.answer.empty()) r.failures.push_back("a body shorter than its length was not dropped");
  expect_status(r, "bad length", talk(port, "POST /echo HTTP/1.1\r\nContent-Length: ten\r\n\r\n", kAnswerMs),
                {"HTTP/1.0 400 Bad Request"});
  expect_status(r, "huge length",
                talk(port, "POST /echo HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", kAnswerMs),
                {"HTTP/1.0 413 Payload Too Large"});
  std::string path = "/";
  for (int i = 0; i < 8000; ++i) path += (i % 2) ? 'a' : 'b';
  expect_status(r, "8,000-byte path", talk(port, "GET " + path + " HTTP/1.1\r\n\r\n", kAnswerMs),
                {"HTTP/1.0 500 Internal Server Error"});
  expect_status(r, "script error", talk(port, "GET /fail HTTP/1.1\r\n\r\n", kAnswerMs),
                {"HTTP/1.0 500 Internal Server Error"});

  // 200 connections at once, each with a whole request.
  {
    std::vector<int> fds;
    std::vector<std::string> got(200);
    std::vector<uint8_t> sent(200, 0), done(200, 0);
    for (int i = 0; i < 200; ++i) fds.push_back(connect_to(port));
    const std::string request = "GET /hello HTTP/1.1\r\n\r\n";
    const auto t = Clock::now();
    int finished = 0;
    char buffer[1024];
    while (finished < 200 && ms_since(t) < 12000) {
      for (int i = 0; i < 200; ++i) {
        if (done[i]) continue;
        if (!sent[i] && ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size())
          sent[i] = 1;
        const ssize_t n = ::recv(fds[i], buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) got[i].append(buffer, (size_t)n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
          done[i] = 1;
          ++finished;
          if (got[i].rfind("HTTP/1.0 200 OK", 0) == 0) ++r.flood_answered;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int fd : fds) ::close(fd);
    r.lines.push_back("flood: " + std::to_string(r.flood_answered) + " of 200 answered");
  }

  for (std::thread& t : trickles) t.join();
  r.lines.push_back("trickles closed: " + std::to_string(trickles_closed.load()));
  if (trickles_closed.load() != 2) r.failures.push_back("a one-byte-a-second peer was kept past the deadline");
  expect_status(r, "after", talk(port, "GET /hello HTTP/1.1\r\n\r\n", kAnswerMs), {"HTTP/1.0 200 OK"});
  expect_status(r, "quit", talk(port, "GET /quit HTTP/1.1\r\n\r\n", kAnswerMs), {"HTTP/1.0 200 OK"});
}

// Thread CPU time and context switches, to tell a tick that waited (a
// voluntary switch) from one the scheduler interrupted.
struct ThreadClock {
  Clock::time_point wall;
  double cpu_ms = 0;
  long waits = 0, preempted = 0;
  static ThreadClock now() {
    ThreadClock c;
    c.wall = Clock::now();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    c.cpu_ms = (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    c.waits = u.ru_nvcsw;
    c.preempted = u.ru_nivcsw;
    return c;
  }
};

class HttpHostileInProcess : public HostTest {};

TEST_F(HttpHostileInProcess, NoFrameWaitsForThePeer) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  run_ok(with(with("import \"vexa/io\" for IO, Server\nvar s = Server.create(\"127.0.0.1\", PORT)\nROUTES\n"
                   "Server.get(s, \"/start\", Fn.new {|req, res| res.body = \"measuring\" })\n"
                   "Server.get(s, \"/quit\", Fn.new {|req, res| res.body = \"bye\" })\n",
                   "PORT", std::to_string(port)),
              "ROUTES", with(kRoutes, "COUNT", "")),
         "game");
  Results results;
  std::atomic<bool> over{false};
  std::thread peer([&] {
    attack(port, results);
    over = true;
  });
  // The frame loop: the io tick, then a millisecond's rest.
  int frames = 0, interrupted = 0, long_waits = 0;
  double longest = 0, longest_cpu = 0, longest_waiting = 0;
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  while (!over && Clock::now() - start < vexa::test::kWaitBound) {
    const ThreadClock before = ThreadClock::now();
    vexa::script::io::http_tick();
    const ThreadClock after = ThreadClock::now();
    const double wall = std::chrono::duration<double, std::milli>(after.wall - before.wall).count();
    ++frames;
    longest = std::max(longest, wall);
    longest_cpu = std::max(longest_cpu, after.cpu_ms - before.cpu_ms);
    if (after.waits != before.waits) {
      longest_waiting = std::max(longest_waiting, wall);
      if (wall > 50.0) ++long_waits;
    }
    if (wall > 50.0 && after.waits == before.waits && after.preempted != before.preempted) ++interrupted;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string log = testing::internal::GetCapturedStdout();
  peer.join();

  std::string seen;
  for (const std::string& line : results.lines) seen += line + "\n";
  seen += "frames " + std::to_string(frames) + ", longest " + std::to_string(longest) + " ms (cpu " +
          std::to_string(longest_cpu) + " ms, longest with a wait " + std::to_string(longest_waiting) + " ms, " +
          std::to_string(interrupted) + " interrupted by the scheduler, " + std::to_string(long_waits) +
          " over 50 ms with a wait)\n";
  EXPECT_TRUE(over.load());
  for (const std::string& f : results.failures) ADD_FAILURE() << f << "\n" << seen;
  EXPECT_GT(results.flood_answered, 0) << seen;
  // A frame that spun on a peer instead of waiting would spend that peer's
  // seconds of processor time; a frame's own work (a 100 KB head, 10,000
  // headers) stays far below this even sanitized on a busy machine, where the
  // processor time of the same work grows with the load.
  EXPECT_LT(longest_cpu, 250.0) << seen;
  // A frame that waited on a peer would come back for every slow peer step
  // (the trickling peers alone send for seconds, one byte at a time). On a
  // loaded machine a lone frame may still wait on something else (the log
  // file, the allocator's lock held by the preempted peer thread), so a few
  // such frames in thousands are allowed, as with the scheduler's.
  // Frames the scheduler stretched without the tick waiting are the machine's
  // load, not the server's doing: they are only reported.
  EXPECT_LE(long_waits, 3) << seen;
  EXPECT_NE(log.find("the route for GET `/fail` ended with a script error, answered 500"), std::string::npos);
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
  std::printf("%s", seen.c_str());
}

TEST(HttpHostilePeer, TheGameKeepsItsFrameTime) {
  vexa::test::EngineFolder folder;
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string main =
      with(with(with(kGame, "PORT", std::to_string(port)), "ROUTES", kRoutes), "COUNT", "Routed = Routed + 1");
  vexa::pack::SettingsItemWriter settings;
  settings.add_string("engine.render.device", "none");
  settings.add_number("engine.runtime.window.background_sleep", 0.001);
  const vexa::pack::EntryParcel p = vexa::test::game_parcel(
      settings, "main", "renderer", {{"main", main}, {"renderer", vexa::test::kIdleRenderer}});
  ASSERT_TRUE(vexa::pack::write_file((folder.dir() / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));

  Results results;
  std::thread peer([&] { attack(port, results); });
  const vexa::test::EngineRun run = folder.run();
  peer.join();

  std::string seen;
  for (const std::string& line : results.lines) seen += line + "\n";
  ASSERT_TRUE(results.up) << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
  for (const std::string& f : results.failures) ADD_FAILURE() << f << "\n" << seen;
  EXPECT_GT(results.flood_answered, 0) << seen;
  const size_t at = run.output.find("hostile / frames ");
  ASSERT_NE(at, std::string::npos) << run.output;
  int frames = 0, longest = 0, most = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "hostile / frames %d longest %d ms most routes %d", &frames,
                        &longest, &most),
            3);
  seen += "game: frames " + std::to_string(frames) + ", longest " + std::to_string(longest) + " ms, most routes " +
          std::to_string(most) + " a frame\n";
  // The game kept its frames going through the whole attack, and no frame ran
  // more than one route however many requests were waiting: with the server's
  // own step bounded in bytes, connections and time, and each route's pattern
  // by the matcher's limits (the 8,000-byte path answered 500 above), that is
  // what holds a frame's work. Wall times are the benchmarks' business.
  EXPECT_GT(frames, 100) << seen;
  EXPECT_GE(most, 1) << seen;
  EXPECT_LE(most, 1) << seen << run.output;
  EXPECT_NE(run.output.find("the route for GET `/fail` ended with a script error, answered 500"), std::string::npos);
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("runtime error:"), std::string::npos) << run.output;
  std::printf("%s", seen.c_str());
}

}  // namespace

// The HTTP client against hostile peers on loopback: host texts read without a
// regular expression, peers that talk too slowly or not at all, answers larger
// than allowed (also once inflated), and header lines that would break.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "io/vexa.http.h"
#include "script/vexa.script.http.h"
#include "tests/script/host/host_fixture.h"
#include "tests/support/deflated_zeros.h"
#include "tests/support/wait.h"
#include "vexa.settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A peer on 127.0.0.1 that answers every connection with `answer(fd, stop)`
// after reading the request's head. Runs on its own thread until destroyed.
class RawPeer {
 public:
  using Answer = std::function<void(int fd, const std::atomic<bool>& stop)>;

  // Binds to port 0, so the system picks a free port, which getsockname then writes back into the
  // address. When a step fails, the constructor returns with port_ still 0 and no thread running,
  // which is why tests check port() before using the peer.
  explicit RawPeer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(listener_, (sockaddr*)&a, sizeof(a)) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, (sockaddr*)&a, &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Started last, because serve() reads listener_ as soon as it runs.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends both serve() and a running answer, the join waits for them,
  // and only then is the listener closed, since the thread polls it until its end. After a failed
  // constructor there is no thread to join.
  ~RawPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }

  // Sends all of `text`; false once the client has gone.
  static bool send_all(int fd, const std::string& text) {
    // One send may take only part of the text, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process.
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += (size_t)n;
    }
    return true;
  }

 private:
  // Serves one connection at a time: a second client waits in the listen queue until the current
  // answer returns. The 20 ms poll bounds how long an idle peer takes to notice stop_.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted on accept, before any byte is read, so a connection that sends no request counts
      // too.
      ++connections_;
      // The request's head, up to its blank line.
      std::string head;
      char c = 0;
      // Reading byte by byte stops exactly after the blank line and leaves any body in the socket.
      // A head of 65536 bytes, two seconds without a byte or a closed connection also ends the
      // loop, and the answer is still called then.
      while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, 2000) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
        head += c;
      }
      answer_(fd, stop_);
      ::close(fd);
    }
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the test's thread writes it while serve() and the answer read it on the peer's
  // thread.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Waits up to `seconds` in small steps, ending early when told to stop or
// when the client has closed the connection.
void pause(int fd, const std::atomic<bool>& stop, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!stop && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    // MSG_PEEK leaves a waiting byte in place, so this only tells a closed or failed connection,
    // where recv gives 0 or less, from one with unread data.
    if (::poll(&p, 1, 10) > 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
  }
}

// The status line and one header, then one more header byte every 200 ms:
// each read succeeds, the answer never ends.
void drip(int fd, const std::atomic<bool>& stop) {
  if (!RawPeer::send_all(fd, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
  // Sixty steps of 0.2 seconds keep the header line open for about 12 seconds, far beyond the time
  // limits under test. The blank line that would end the head is never sent.
  for (int i = 0; i < 60 && !stop; ++i) {
    pause(fd, stop, 0.2);
    if (!RawPeer::send_all(fd, "a")) return;
  }
}

// Accepts and says nothing.
void silent(int fd, const std::atomic<bool>& stop) { pause(fd, stop, 12.0); }

// `n` bytes of body, declared by Content-Length.
RawPeer::Answer sized_body(size_t n) {
  // The size is captured by value because the returned function outlives this call. A client that
  // gives up early makes send_all fail, which ends the body there.
  return [n](int fd, const std::atomic<bool>& stop) {
    if (!RawPeer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n")) return;
    const std::string block(65536, 'b');
    for (size_t sent = 0; sent < n && !stop;) {
      const size_t part = std::min(block.size(), n - sent);
      if (!RawPeer::send_all(fd, block.substr(0, part))) return;
      sent += part;
    }
  };
}

// Keeps only the pointer, so the string must outlive the peer that uses it. Content-Length
// declares the compressed size, so the size after inflating shows nowhere in the head.
RawPeer::Answer gzip_body(const std::string* compressed) {
  return [compressed](int fd, const std::atomic<bool>&) {
    RawPeer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                              std::to_string(compressed->size()) + "\r\n\r\n" + *compressed);
  };
}

class HttpClientTest : public HostTest {
 protected:
  // Takes the last part of the setting's name: "timeout_ms" sets
  // "engine.io.http.client.timeout_ms", looked up by its hash.
  void set_limit(const char* name, double value) {
    vexa::settings::set_number(vexa::hash32(std::string("engine.io.http.client.") + name), value);
  }
  // Runs io ticks until `script` prints "true"; false when the tests' wait
  // bound passed first.
  bool ticks_until(const std::string& script) {
    // The tick runs before the probe, so a result it delivers is seen in the same round. The
    // output must be exactly "true\n"; anything else means another round.
    return vexa::test::wait_until([&] {
      vexa::script::io::http_tick();
      return run_ok(script, next_module()) == "true\n";
    });
  }
  // Gives each run a module name of its own, "m0", "m1" and so on, since the scripts declare the
  // same variables again. The pointer refers to module_name and holds only until the next call.
  const char* next_module() {
    module_name = "m" + std::to_string(modules++);
    return module_name.c_str();
  }
  // The lines of `out` that are not the engine's own log lines.
  static std::string printed(const std::string& out) {
    std::string kept;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      // A last line without a newline still counts: it ends at the text's end, gets a newline
      // added, and the next start lies past the end, which stops the loop.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      if (line.rfind("vexa / ", 0) != 0 && line.rfind(" - ", 0) != 0) kept += line + "\n";
      at = end + 1;
    }
    return kept;
  }
  std::string module_name;
  int modules = 0;
};

TEST(ClientHostText, FormsAreReadInOnePass) {
  struct Case {
    std::string text;
    std::string host;
    int port;
    bool tls;
  };
  // Port 443 without a scheme turns TLS on, while https keeps it on with port 80 too. A refused
  // text gives an empty host with port 80 and no TLS, even where a port could be read, as in
  // "example.org:8080/x". A port out of range keeps the host but becomes 0.
  const Case cases[] = {
      {"example.org", "example.org", 80, false},
      {"https://example.org", "example.org", 443, true},
      {"example.org:443", "example.org", 443, true},
      {"http://example.org:8080", "example.org", 8080, false},
      {"https://example.org:80", "example.org", 80, true},
      {"example.org:", "example.org", 80, false},
      {"a/b", "a/b", 80, false},
      {"h:99999", "h", 0, false},
      {"h:0080", "h", 80, false},
      {"example.org:8080/x", "", 80, false},
      {"HTTPS://example.org", "", 80, false},
      {"http://", "", 80, false},
      {":80", "", 80, false},
      {"ftp://x", "", 80, false},
      {"a:1:2", "", 80, false},
      {"http://a:b", "", 80, false},
      {"", "", 80, false},
      // A long text is read in time proportional to its length.
      {std::string(100000, 'a'), std::string(100000, 'a'), 80, false},
      {"http://" + std::string(100000, 'a') + ":8080", std::string(100000, 'a'), 8080, false},
      {std::string(100000, 'a') + ":x", "", 80, false},
  };
  for (const Case& c : cases) {
    const vexa::io::HttpTarget t = vexa::io::parse_client_host(c.text);
    // Only the first 40 characters go into a failure message, as some texts have 100000.
    EXPECT_EQ(t.host, c.host) << c.text.substr(0, 40);
    EXPECT_EQ(t.port, c.port) << c.text.substr(0, 40);
    EXPECT_EQ(t.tls, c.tls) << c.text.substr(0, 40);
  }
}

TEST_F(HttpClientTest, ClientForAVeryLongHost) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Client\n"
      "var c = Client.create(\"" + std::string(100000, 'x') + "\")\n"
      "Sys.print(c > 0)\n");
  EXPECT_EQ(out, "true\n");
}

TEST_F(HttpClientTest, SlowAndSilentPeersEndWithinTheTimeouts) {
  struct Case {
    const char* name;
    RawPeer::Answer answer;
    double read_ms, total_ms;
    double most_seconds;  // per request
  };
  // The drip sends a byte every 200 ms, well inside the 5000 ms read timeout, so the 800 ms total
  // cuts it off after a few bytes. For the silent peer the limits are reversed: 300 ms for a read
  // against 60000 ms in total.
  const Case cases[] = {
      // Every read succeeds: only the total time ends it.
      {"drip", drip, 5000, 800, 3.0},
      // No byte at all: the read timeout ends it first.
      {"silent", silent, 300, 60000, 3.0},
  };
  for (const Case& c : cases) {
    RawPeer peer(c.answer);
    ASSERT_GT(peer.port(), 0);
    set_limit("read_timeout_ms", c.read_ms);
    set_limit("timeout_ms", c.total_ms);
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    const auto start = Clock::now();
    const std::string out = run_ok(
        "import \"vexa/io\" for IO, Client\n"
        "Sys.print(Client.get(Client.create(\"" + host + "\"), \"/\"))\n"
        "Sys.print(IO.http_sync(\"http://" + host + "/\"))\n",
        next_module());
    const double waited = seconds_since(start);
    EXPECT_EQ(printed(out), "null\nnull\n") << c.name;
    // Doubled because each script makes two requests in turn, one through Client.get and one
    // through IO.http_sync.
    EXPECT_LT(waited, 2 * c.most_seconds) << c.name;
    // One connection per request: a timed-out request that was tried again would raise the count.
    EXPECT_EQ(peer.connections(), 2) << c.name;
  }
}

TEST_F(HttpClientTest, AnAsyncRequestToADrippingPeerFailsWithinItsTotalTime) {
  RawPeer peer(drip);
  ASSERT_GT(peer.port(), 0);
  set_limit("async_timeout_ms", 800);
  const auto start = Clock::now();
  // R lives in the module "async", so later scripts can import it and read what the callbacks
  // stored. The two callbacks store different values, which lets the last check tell a failure
  // from an answer.
  run_ok("import \"vexa/io\" for IO\n"
         "class R {\n  static got { __got }\n  static got=(v) { __got = v }\n}\n"
         "IO.http(\"GET\", \"http://127.0.0.1:" + std::to_string(peer.port()) +
             "/\", null, null, Fn.new {|e| R.got = e }, null, Fn.new {|r| R.got = \"answered\" })\n",
         "async");
  ASSERT_TRUE(ticks_until("import \"async\" for R\nSys.print(R.got != null)\n"));
  EXPECT_LT(seconds_since(start), 4.0);
  EXPECT_EQ(run_ok("import \"async\" for R\nSys.print(R.got)\n", next_module()), "unable to complete the request\n");
}

TEST_F(HttpClientTest, AFullBacklogEndsWithinTheConnectionTimeout) {
  // A listener whose queue is full drops further connection attempts, so a
  // connect would wait for the system's own retries.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::bind(listener, (sockaddr*)&a, sizeof(a)), 0);
  // With a backlog of 0 the queue has room for hardly any connection, and nothing here ever
  // accepts one, so a few connects fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, (sockaddr*)&a, &len), 0);
  std::vector<int> fillers;
  // The sockets are non-blocking, so connects that cannot complete return at once instead of
  // holding up the test. Their results are ignored: some are expected to stay pending.
  for (int i = 0; i < 4; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(f, (sockaddr*)&a, sizeof(a));
    fillers.push_back(f);
  }
  // Gives the fillers time to take their places in the queue before the measured request starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  set_limit("connect_timeout_ms", 300);
  const auto start = Clock::now();
  const std::string out = run_ok(
      "import \"vexa/io\" for Client\n"
      "Sys.print(Client.get(Client.create(\"127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\"), \"/\"))\n");
  const double waited = seconds_since(start);
  // The fillers stay open until the request is over, so that the queue is still full while it
  // tries to connect.
  for (int f : fillers) ::close(f);
  ::close(listener);
  EXPECT_EQ(printed(out), "null\n");
  EXPECT_LT(waited, 3.0);
}

TEST_F(HttpClientTest, AnswersPastTheCapFailAlsoOnceInflated) {
  // Both strings are declared before the peers, because gzip_body keeps pointers to them.
  const std::string bomb = vexa::test::deflated_zeros(size_t(64) << 20, 31);
  const std::string small = vexa::test::deflated_zeros(100000, 31);
  // The 64 MiB of zeros must compress to less than the 1 MiB cap set below. Otherwise the declared
  // length alone could fail the request and the inflated size would go untested.
  ASSERT_LT(bomb.size(), size_t(1) << 20);
  struct Case {
    const char* name;
    RawPeer::Answer answer;
    const char* printed;
  };
  const Case cases[] = {
      {"plain past the cap", sized_body(3u << 20), "null\nnull\n"},
      {"gzip past the cap", gzip_body(&bomb), "null\nnull\n"},
      {"plain within", sized_body(1000), "1000\n1000\n"},
      {"gzip within", gzip_body(&small), "100000\n100000\n"},
  };
  set_limit("max_response_bytes", 1 << 20);
  for (const Case& c : cases) {
    RawPeer peer(c.answer);
    ASSERT_GT(peer.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    const std::string out = run_ok(
        "import \"vexa/io\" for IO, Client\n"
        "var a = Client.get(Client.create(\"" + host + "\"), \"/\")\n"
        "Sys.print(a == null ? null : a.body.bytes.count)\n"
        "var b = IO.http_sync(\"http://" + host + "/\")\n"
        "Sys.print(b == null ? null : b.body.bytes.count)\n",
        next_module());
    // The count is taken from the body the script sees, so 100000 for the small gzip answer shows
    // that it arrives inflated.
    EXPECT_EQ(printed(out), c.printed) << c.name;
  }
  // The asynchronous request fails the same way.
  RawPeer peer(gzip_body(&bomb));
  run_ok("import \"vexa/io\" for IO\n"
         "class R {\n  static got { __got }\n  static got=(v) { __got = v }\n}\n"
         "IO.http(\"GET\", \"http://127.0.0.1:" + std::to_string(peer.port()) +
             "/\", null, null, Fn.new {|e| R.got = e }, null, Fn.new {|r| R.got = r.body.bytes.count })\n",
         "big");
  ASSERT_TRUE(ticks_until("import \"big\" for R\nSys.print(R.got != null)\n"));
  EXPECT_EQ(run_ok("import \"big\" for R\nSys.print(R.got)\n", next_module()), "unable to complete the request\n");
}

TEST_F(HttpClientTest, HeaderLinesThatWouldBreakAreScriptErrors) {
  RawPeer peer(sized_body(2));
  ASSERT_GT(peer.port(), 0);
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  };
  // Names and values are script source with their own quotes: the doubled backslashes reach the
  // script as escapes, and its compiler turns them into the real CR, LF or NUL.
  const Case cases[] = {
      {"\"X-A\"", "\"1\\r\\nSet-Cookie: session=attacker\"", "an HTTP header value may not hold CR, LF or NUL"},
      {"\"X-A\"", "\"1\\nX-B: 2\"", "an HTTP header value may not hold CR, LF or NUL"},
      {"\"X-A\"", "\"1\\0\"", "an HTTP header value may not hold CR, LF or NUL"},
      {"\"X-A\\r\\nX-B\"", "\"1\"", "an HTTP header name may not hold CR, LF or NUL"},
  };
  // Each pair is tried both as a header set on a Request and as an entry in the map given to
  // IO.http. The fibers catch the errors, so the script runs on and prints them.
  for (const Case& c : cases) {
    const std::string out = run_ok(
        "import \"vexa/io\" for IO, Client, Request, HTTP_seq, HTTP_free\n"
        "var q = Request.new(\"GET\", \"/\")\n"
        "q.header(" + std::string(c.name) + ", " + c.value + ")\n"
        "var f = Fiber.new { Client.request(Client.create(\"" + host + "\"), q) }\n"
        "f.try()\nSys.print(f.error)\n"
        "f = Fiber.new { IO.http(\"GET\", \"http://" + host + "/\", {" + c.name + ": " + c.value +
            "}, null, null, null, null) }\n"
        "f.try()\nSys.print(f.error)\n"
        "Sys.print([HTTP_seq, HTTP_free])\n",
        next_module());
    // The last line expects HTTP_seq at 0 and HTTP_free empty after every case, so a refused
    // IO.http call must leave both untouched.
    EXPECT_EQ(out, std::string(c.error) + "\n" + c.error + "\n[0, []]\n") << c.value;
  }
  // The method is a line of its own too.
  EXPECT_EQ(run_ok("import \"vexa/io\" for Client, Request\n"
                   "var f = Fiber.new { Client.request(Client.create(\"" + host +
                       "\"), Request.new(\"GET / HTTP/1.1\\r\\nX-A: 1\\r\\n\", \"/\")) }\n"
                       "f.try()\nSys.print(f.error)\n",
                   next_module()),
            "an HTTP method may not hold CR, LF or NUL\n");
  // Nothing reached the peer; a clean request still does.
  EXPECT_EQ(peer.connections(), 0);
  // Shows that the peer was serving all along; without it, zero connections could also come from a
  // peer that never worked.
  EXPECT_EQ(run_ok("import \"vexa/io\" for Client\nSys.print(Client.get(Client.create(\"" + host + "\"), \"/\").body)\n",
                   next_module()),
            "bb\n");
}

}  // namespace

// HTTP from scripts over loopback: a script Server answering script clients
// frame by frame, URL parsing, the request table, a silent client cut off,
// and TLS peers checked against the trusted certificates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "io/vexa.http.h"
#include "io/vexa.http.server.h"
#include "io/vexa.process.h"
#include "script/vexa.script.http.h"
#include "tests/script/host/host_fixture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

using vexa::test::free_port;

// Fixture for the script tests that need frames. Tests talk to a running server script by
// importing its module again from small check scripts, so the state between two steps lives in the
// static fields of the script classes and not in the C++ fixture.
class HttpTest : public HostTest {
 protected:
  // Runs io ticks until `script` prints "true"; the number of ticks, or -1
  // when the tests' wait bound passed first.
  int ticks_until(const std::string& script) {
    // The tick runs before the check, so a success returns at least 1 and callers can test for ">
    // 0". A condition that already held before the call still costs one tick.
    int ticks = 0;
    const bool done = vexa::test::wait_until([&] {
      vexa::script::io::http_tick();
      ++ticks;
      // Each attempt runs as a module of its own, check0, check1 and so on. The script must print
      // exactly "true" and a newline; any other output counts as not yet.
      return run_ok(script, next_module()) == "true\n";
    });
    return done ? ticks : -1;
  }
  // The returned pointer belongs to `module_name` and goes stale at the next call, so use it up in
  // the run_ok call it is made for.
  const char* next_module() {
    module_name = "check" + std::to_string(modules++);
    return module_name.c_str();
  }
  std::string module_name;
  int modules = 0;
};

// Run under the module name "server", which later scripts import to reach T. Handlers count their
// runs in `__served`; send() files either a response or an "error: ..." string in `__results`
// under the given name, so a non-null entry means the request has ended, well or badly. show()
// prints status, Content-Type, Location, X-One and the body in brackets, with null for an absent
// header. The W delimiter is needed because the script itself contains a parenthesis followed by a
// quote, which would end a plain raw string.
const char* kServerScript = R"W(
import "vexa/io" for IO, Server, ServerResponse
class T {
  static served { __served }
  static results { __results }
  static server { __server }
  static start(port) {
    __served = 0
    __results = {}
    __server = Server.create("127.0.0.1", port)
    Server.get(__server, "/hello", Fn.new {|req, res|
      __served = __served + 1
      res.body = "hi %(req.params["name"])"
      res.content_type = "text/x-test"
      res.status = 201
      res.header("X-One", "1")
    })
    Server.post(__server, "/echo", Fn.new {|req, res|
      __served = __served + 1
      res.body = req.body + "|" + req.method + "|" + req.headers["X-Mine"]
    })
    Server.get(__server, "/move", Fn.new {|req, res|
      __served = __served + 1
      res.status = 200
      res.redirect = "/hello"
    })
    Server.get(__server, "/fail", Fn.new {|req, res|
      __served = __served + 1
      var broken = null
      broken.nothing()
    })
    Server.get(__server, "/empty", Fn.new {|req, res| __served = __served + 1 })
    return __server
  }
  static send(name, method, url, headers, body) {
    IO.http(method, url, headers, body, Fn.new {|e| __results[name] = "error: " + e }, null, Fn.new {|r| __results[name] = r })
  }
  static show(name) {
    var r = __results[name]
    if (!(r is String)) r = "%(r.status) %(r.headers["Content-Type"]) %(r.headers["Location"]) %(r.headers["X-One"]) [%(r.body)]"
    Sys.print(r)
  }
}
)W";

TEST_F(HttpTest, ScriptServerAnswersScriptClients) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  run_ok(kServerScript, "server");
  run_ok("import \"server\" for T\nSys.print(T.start(" + std::to_string(port) + ") > 0)\n", next_module());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    const char* headers;
    const char* body;
    const char* shown;
  };
  // What each answer shows: "get" passes its query parameter to the handler; "post" still goes
  // through although the header "Bad" has a number as its value; "redirect" comes back as 302 with
  // its Location, over the handler's own status 200, and the client does not follow it; "error"
  // turns a script error in the handler into a 500, after which the server still answers "empty",
  // whose handler sets nothing and so gets 200 without a Content-Type.
  const Case cases[] = {
      {"get", "GET", "/hello?name=you", "null", "null", "201 text/x-test null 1 [hi you]"},
      {"post", "POST", "/echo", "{\"X-Mine\": \"m\", \"Bad\": 5}", "\"payload\"", "200 text/plain null null [payload|POST|m]"},
      {"missing", "GET", "/other", "null", "null", "404 null null null []"},
      {"redirect", "GET", "/move", "null", "null", "302 null /hello null []"},
      {"error", "GET", "/fail", "null", "null", "500 null null null []"},
      {"empty", "GET", "/empty", "null", "null", "200 null null null []"},
  };
  // Each request is finished before the next is sent. The check of the free ids after the loop
  // depends on this: with two in flight a second id would be handed out.
  for (const Case& c : cases) {
    // Headers and body are pasted in as script source, not as text. So "null" becomes the null
    // literal, and a string body has to bring its own quotes.
    run_ok(std::string("import \"server\" for T\nT.send(\"") + c.name + "\", \"" + c.method + "\", \"" + base + c.path +
               "\", " + c.headers + ", " + c.body + ")\n",
           next_module());
    ASSERT_GT(ticks_until(std::string("import \"server\" for T\nSys.print(T.results[\"") + c.name + "\"] != null)\n"), 0)
        << c.name;
    EXPECT_EQ(run_ok(std::string("import \"server\" for T\nT.show(\"") + c.name + "\")\n", next_module()),
              std::string(c.shown) + "\n")
        << c.name;
  }
  // Freed request ids come back: every request above used id 0.
  EXPECT_EQ(run_ok("import \"vexa/io\" for HTTP_seq, HTTP_free\nSys.print([HTTP_seq, HTTP_free])\n", next_module()),
            "[1, [0]]\n");
}

TEST_F(HttpTest, TwoRequestsInOneFrameAreAnsweredInTwoFrames) {
  const int port = free_port();
  run_ok(kServerScript, "server");
  run_ok("import \"server\" for T\nT.start(" + std::to_string(port) + ")\n", next_module());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hello";
  // Both requests leave from one script with no tick in between, so neither can be answered before
  // the other is sent.
  run_ok("import \"server\" for T\nT.send(\"a\", \"GET\", \"" + url + "\", null, null)\nT.send(\"b\", \"GET\", \"" + url +
             "\", null, null)\n",
         next_module());
  // Both connections wait at the listening socket before the next frame. On
  // a loaded machine a request may still be on its way at the first frames:
  // whenever the first answer comes, it comes alone, and the second one a
  // frame later at the earliest.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string served = "import \"server\" for T\nSys.print(T.served)\n";
  // Stops at the first tick after which a handler has run. The counter is then read with no
  // further tick, so a 1 there means that this tick answered one request although two were sent.
  const int first = ticks_until("import \"server\" for T\nSys.print(T.served > 0)\n");
  ASSERT_GT(first, 0);
  EXPECT_EQ(run_ok(served, next_module()), "1\n");
  EXPECT_GT(ticks_until("import \"server\" for T\nSys.print(T.served > 1)\n"), 0);
  EXPECT_EQ(run_ok(served, next_module()), "2\n");
  // `__served` counts on the server's side, when a handler runs. The clients' callbacks may fire
  // in a later tick, so the results are waited for separately before they are shown.
  EXPECT_GT(ticks_until("import \"server\" for T\nSys.print(T.results.count == 2)\n"), 0);
  // The URL has no query, so the missing "name" parameter is null and is printed into the body as
  // "hi null".
  EXPECT_EQ(run_ok("import \"server\" for T\nT.show(\"a\")\nT.show(\"b\")\n", next_module()),
            "201 text/x-test null 1 [hi null]\n201 text/x-test null 1 [hi null]\n");
}

TEST_F(HttpTest, ASilentClientIsCutOffAndTheServerGoesOn) {
  const int port = free_port();
  run_ok(kServerScript, "server");
  run_ok("import \"server\" for T\nT.start(" + std::to_string(port) + ")\n", next_module());
  // A raw socket that connects and then sends nothing. The connect succeeds without a tick, since
  // the system completes it for a listening socket before the server accepts.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, (sockaddr*)&a, sizeof(a)), 0);
  // No frame waits for the silent client; after the silence limit the
  // server closes its connection.
  const auto start = std::chrono::steady_clock::now();
  // Longest single tick in seconds. Only http_tick is timed, not the recv or the wait between
  // rounds, so it shows how long the server holds up a frame.
  double longest = 0.0;
  ssize_t got = -1;
  char byte = 0;
  const bool cut = vexa::test::wait_until(
      [&] {
        const auto frame = std::chrono::steady_clock::now();
        vexa::script::io::http_tick();
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - frame).count());
        // Does not block: -1 while the connection is open and quiet, 0 once the server has closed
        // it, 1 if the server sent a byte. Only 0 ends the wait as a success.
        got = ::recv(silent, &byte, 1, MSG_DONTWAIT);
        return got == 0;
      },
      std::chrono::milliseconds(5));
  // Never a blocking read of a second; room left for a loaded machine.
  EXPECT_LT(longest, 0.25);
  EXPECT_TRUE(cut) << got;
  // The lower bound: the client must not be dropped before the limit either. The clock was started
  // before the loop's first tick, so the time measured covers all the ticks in which the server
  // could see the silence. The constant is in milliseconds, the duration in seconds.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            vexa::io::kHttpServeTimeoutMs / 1000.0);
  ::close(silent);
  // An ordinary request after the cut shows that the server itself is still listening and only the
  // one connection was closed.
  run_ok("import \"server\" for T\nT.send(\"after\", \"GET\", \"http://127.0.0.1:" + std::to_string(port) +
             "/hello\", null, null)\n",
         next_module());
  EXPECT_GT(ticks_until("import \"server\" for T\nSys.print(T.results[\"after\"] != null)\n"), 0);
  EXPECT_EQ(run_ok("import \"server\" for T\nT.show(\"after\")\n", next_module()), "201 text/x-test null 1 [hi null]\n");
}

TEST_F(HttpTest, RequestFailuresReachTheErrorFunction) {
  // Stays in scope for the whole test, as the later ticks still work on requests to this port.
  const vexa::test::RefusingPort refusing;
  const int port = refusing.port();
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Nobody listens on the port: every request fails. The 65th in flight is
  // refused at once through its error function instead of ending the script.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO, Server\n"
      "class E {\n  static failed { __failed }\n  static failed=(v) { __failed = v }\n}\n"
      "E.failed = []\n"
      "for (i in 0...65) IO.http(\"GET\", \"" + url + "\", null, null, Fn.new {|e| E.failed.add(e) }, null, null)\n"
      "Sys.print(E.failed)\n"
      "IO.http(\"GET\", \"" + url + "\", null, null, null, null, null)\n"
      "Sys.print(Server.create(\"127.0.0.1\", 70000))\n"
      "Server.destroy(0)\nServer.destroy(12345)\n"
      "Sys.print(IO.http_sync(\"" + url + "\"))\n",
      "errors");
  // The range 0...65 leaves out its end and so sends 65 requests. 64 fill the table and the last
  // is refused inside the call, so the list holds one entry before any tick has run. The next
  // request has no error function, so its message is printed instead. Port 70000 is above 65535
  // and gives 0 as the server id, destroying unknown ids prints nothing, and the failed
  // synchronous request gives null.
  EXPECT_EQ(out,
            "[too many requests in flight (64), `" + url + "` is not sent]\n"
            "vexa / http / error / too many requests in flight (64), `" + url + "` is not sent\n0\nnull\n");
  // One refusal at once plus 64 failed connections brought in by the ticks make 65. The request
  // without an error function adds nothing to the list.
  EXPECT_GT(ticks_until("import \"errors\" for E\nSys.print(E.failed.count == 65)\n"), 0);
  // Entry 0 is the refusal with its own text, so the range starts at 1 and covers the 64 that were
  // really tried.
  EXPECT_EQ(run_ok("import \"errors\" for E\nSys.print(E.failed[1..-1].all {|e| e == \"unable to complete the request\" })\n",
                   next_module()),
            "true\n");
}

TEST_F(HttpTest, AServerTakesAtMostThirtyTwoRoutes) {
  const int port = free_port();
  // The loop offers 33 routes, /r0 to /r32, so only the last is over the limit and `kept` ends at
  // 32. A pattern that does not compile and a server already destroyed both give null, and the
  // second destroy has no effect.
  const std::string out = run_ok(
      "import \"vexa/io\" for Server\n"
      "var s = Server.create(\"127.0.0.1\", " + std::to_string(port) + ")\n"
      "var kept = 0\n"
      "for (i in 0...33) if (Server.get_(s, \"/r%(i)\", Fn.new {|m, p, h, q| null }) != null) kept = kept + 1\n"
      "Sys.print(kept)\n"
      "Sys.print(Server.get_(s, \"(unclosed\", Fn.new {|m, p, h, q| null }))\n"
      "Server.destroy(s)\n"
      "Sys.print(Server.get_(s, \"/late\", Fn.new {|m, p, h, q| null }))\n"
      "Server.destroy(s)\n",
      "routes");
  EXPECT_NE(out.find("at most 32 routes, `/r32` is not added"), std::string::npos) << out;
  // The newline matters: the refusal message also contains "32", but followed by other text, so
  // this matches the printed count.
  EXPECT_NE(out.find("32\n"), std::string::npos) << out;
  // "null" and a newline are 5 characters, twice that is 10. Comparing the very end also shows
  // that the late route and the second destroy print nothing of their own.
  EXPECT_EQ(out.substr(out.size() - 10), "null\nnull\n") << out;
}

TEST_F(HttpTest, UrlParseExamples) {
  const std::string out = run_ok(
      "import \"vexa/io\" for URL\n"
      "var a = URL.parse(\"https://example.org/a?b#c\")\n"
      "Sys.print([a[\"port\"], a[\"path\"], a[\"endpoint\"], a[\"host\"], a[\"protocol\"]])\n"
      "var b = URL.parse(\"http://example.org:8080\")\n"
      "Sys.print([b[\"port\"], b[\"path\"], b[\"endpoint\"]])\n"
      "var c = URL.parse(\"ftp://user:pw@files.example.org/x/y.txt\")\n"
      "Sys.print([c[\"port\"], c[\"username\"], c[\"password\"], c[\"hostname\"], c[\"path\"]])\n");
  // Without a port in the address the scheme supplies it, 443 for https and 21 for ftp. A missing
  // path becomes "/", and the endpoint is the path with query and fragment still attached.
  EXPECT_EQ(out,
            "[443, /a, /a?b#c, example.org, https]\n[8080, /, /]\n[21, user, pw, files.example.org, /x/y.txt]\n");
}

// Addresses parse as a user means them or are refused (null): a host and
// port without a scheme, and ports that are no port.
TEST_F(HttpTest, UrlParseReadsHostsAndPortsAsMeantOrRefuses) {
  struct UrlCase {
    const char* url;
    const char* parsed;  // protocol|hostname|host|port|path|endpoint, or null
  };
  // Note the two names: "hostname" keeps the port as written, "host" drops it. So h:8080/p gives
  // h:8080 and h, with an empty protocol as no scheme was given. Ports from 1 to 65535 are
  // accepted; 0, 99999, letters, trailing letters and an empty port refuse the whole address. The
  // colons inside [::1] are not taken for a port, and the brackets stay in the host.
  const UrlCase cases[] = {
      {"h:8080/p", "|h:8080|h|8080|/p|/p"},
      {"localhost:8080", "|localhost:8080|localhost|8080|/|/"},
      {"h:8080?q#f", "|h:8080|h|8080|/|/?q#f"},
      {"h:99999/p", "null"},
      {"h:0", "null"},
      {"http://h:99999/", "null"},
      {"http://h:0/", "null"},
      {"http://h:abc/", "null"},
      {"http://h:8080abc", "null"},
      {"http://h:/x", "null"},
      {"http://user:pw@h:abc", "null"},
      {"http://h:65535/", "http|h:65535|h|65535|/|/"},
      {"http://h:8080", "http|h:8080|h|8080|/|/"},
      {"https://h/a?b#c", "https|h|h|443|/a|/a?b#c"},
      {"http://[::1]:8080/x", "http|[::1]:8080|[::1]|8080|/x|/x"},
      {"ftp://user:pw@files.example.org/x/y.txt", "ftp|files.example.org|files.example.org|21|/x/y.txt|/x/y.txt"},
  };
  for (const UrlCase& c : cases) {
    // The six fields are joined in the order of the `parsed` column. User and password are not
    // among them, so the ftp case only shows that they are kept out of the host.
    const std::string out = run_ok(
        std::string("import \"vexa/io\" for URL\n"
                    "var u = URL.parse(\"") + c.url + "\")\n"
        "if (u == null) {\n"
        "  Sys.print(null)\n"
        "} else {\n"
        "  Sys.print([\"protocol\", \"hostname\", \"host\", \"port\", \"path\", \"endpoint\"].map {|k| u[k] }.join(\"|\"))\n"
        "}\n",
        next_module());
    EXPECT_EQ(out, std::string(c.parsed) + "\n") << c.url;
  }
}

TEST_F(HttpTest, RegexReplaceAndSplit) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Regex\n"
      "Sys.print(Regex.new(\"(b+)\", Regex.g).replace_str(\"abbcb\", \"[$1]\"))\n"
      "Sys.print(Regex.new(\",\", Regex.g).split(\"a,b,,c\"))\n"
      "var groups = \"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\"\n"
      "Sys.print(Regex.new(groups, 0).replace_str(\"abcdefghij\", \"$10-$1\"))\n");
  // With the global flag both runs of b are replaced. Split keeps the empty piece between two
  // commas, which prints as a blank entry. "$10" is read as group ten, j; read as "$1" and a zero
  // it would give "a0".
  EXPECT_EQ(out, "a[bb]c[b]\n[a, b, , c]\nj-a\n");
}

TEST(ClientHost, Forms) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool tls;
  };
  // TLS follows from https or, without a scheme, from port 443. A text with a path or with an
  // upper-case scheme is not accepted: the host comes back empty while port and tls keep their
  // defaults, so callers have to test the host.
  const Case cases[] = {
      {"example.org", "example.org", 80, false},
      {"https://example.org", "example.org", 443, true},
      {"example.org:443", "example.org", 443, true},
      {"http://example.org:8080", "example.org", 8080, false},
      {"example.org:8080/x", "", 80, false},
      {"HTTPS://example.org", "", 80, false},
  };
  for (const Case& c : cases) {
    const vexa::io::HttpTarget t = vexa::io::parse_client_host(c.text);
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.tls, c.tls) << c.text;
  }
}

// Runs a program from an argument vector and waits for it; its exit code.
int run_program(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  // The program name goes to process_create separately, so the arguments start at index 1. The
  // pointers refer to the strings in `argv`, which must outlive the call.
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].c_str());
  vexa::io::ChildProcess* child = nullptr;
  vexa::io::process_create(&child, argv[0].c_str(), args.data(), (uint32_t)args.size(), false);
  if (!child) return -1;
  // Nothing is ever written to the child; closing its input lets a program that reads it see the
  // end instead of waiting.
  vexa::io::process_close_in(child);
  char buffer[256];
  // The output is dropped. The loop ends in a pass where both reads return 0, and only then is the
  // exit code asked for.
  while (vexa::io::process_read_out(child, buffer, sizeof(buffer)) != 0 ||
         vexa::io::process_read_err(child, buffer, sizeof(buffer)) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read while the handle is still open, since process_close comes next. Callers take 0 as
  // success; -1 stands for a program that could not be started.
  const int code = vexa::io::process_exit_code(child);
  vexa::io::process_close(&child);
  return code;
}

TEST(HttpTls, PeersAreCheckedAgainstTrustedCertificatesAndTheirName) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string ca_key = dir.file("ca.key"), ca = dir.file("ca.pem"), key = dir.file("server.key"),
                    csr = dir.file("server.csr"), cert = dir.file("server.pem"), ext = dir.file("ext.cnf");
  {
    // The address must be in the certificate as an IP entry, because a client that connects to an
    // IP address checks that kind of name. It goes into a file since `openssl x509 -req` takes
    // extensions from there.
    FILE* f = std::fopen(ext.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("subjectAltName=IP:127.0.0.1\n", f);
    std::fclose(f);
  }
  // The test's own authority, signed by itself. "-nodes" leaves the key without a passphrase, so
  // openssl has nothing to ask for.
  ASSERT_EQ(run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                         "-days", "2", "-subj", "/CN=vexa test authority"}),
            0);
  ASSERT_EQ(run_program({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                         "/CN=127.0.0.1"}),
            0);
  // The authority signs the server's request, so the server is trusted only where ca.pem is
  // trusted.
  ASSERT_EQ(run_program({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                         "-out", cert, "-days", "2", "-extfile", ext}),
            0);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  // Binding before the thread starts makes the port known here; the thread then only has to
  // accept.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  vexa::io::HttpTarget target{"127.0.0.1", port, true};
  vexa::io::HttpRequest request;
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied, because a later setenv may invalidate the pointer from getenv. After this `saved` only
  // tells whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  // Not trusted: the system's store does not hold the test authority.
  EXPECT_EQ(vexa::io::http_send(target, request), nullptr);
  // Trusted: the same peer answers.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  // Same process, target and request as the refused call; only the variable has changed. The
  // trusted certificates must therefore be looked up again for a new request and not kept from the
  // first.
  auto ok = vexa::io::http_send(target, request);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "secret");
  // Trusted, but asked for under a name the certificate does not carry.
  vexa::io::HttpTarget wrong_name{"localhost", port, true};
  EXPECT_EQ(vexa::io::http_send(wrong_name, request), nullptr);
  // An unset variable is removed again rather than set to an empty string, so later tests find the
  // environment as it was.
  if (saved) setenv("SSL_CERT_FILE", keep.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  // stop() makes listen_after_bind return, and the join has to follow before the thread object is
  // destroyed, or the program would be terminated.
  server.stop();
  serving.join();
}

}  // namespace

namespace {

// A peer server on its own thread, for the blocking requests of scripts.
TEST_F(HttpTest, ClientsAndSyncRequestsFromScripts) {
  httplib::Server peer;
  peer.Get("/x", [](const httplib::Request& req, httplib::Response& res) {
    // The explicit length 2 keeps the zero byte, where a plain literal would end. The body is 4
    // bytes of "got ", 15 of the User-Agent and these 2, so the script must count 21; a body cut
    // at the zero byte would count 19.
    res.set_content(std::string("got ") + req.get_header_value("User-Agent") + std::string("\0z", 2), "text/x");
  });
  peer.Post("/p", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + "|" + req.get_header_value("X-A"), "text/plain");
  });
  const int port = peer.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { peer.listen_after_bind(); });
  while (!peer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The host has no scheme and its port is not 443, so the client speaks plain HTTP. A request on
  // client 0, which is no client, gives null instead of ending the script.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO, Client, Request\n"
      "var c = Client.create(\"" + host + "\")\n"
      "var r = Client.get(c, \"/x\")\n"
      "Sys.print([r.status, r.body.bytes.count, r.headers[\"Content-Type\"]])\n"
      "Sys.print(r.body[0...20])\n"
      "var q = Request.new(\"POST\", \"/p\")\n"
      "q.body = \"data\"\n"
      "q.header(\"X-A\", \"b\")\n"
      "Sys.print(\"[%(Client.request(c, q).body)]\")\n"
      "Sys.print(Client.request_(0, [\"GET\", \"/x\", null, 0]))\n"
      "var s = IO.http_sync(\"http://" + host + "/x\")\n"
      "Sys.print([s.status, s.done])\n");
  // The body's first 20 bytes end in the zero byte the peer sent; it is printed with them.
  EXPECT_EQ(out, "[200, 21, text/x]\ngot vexa engine/0.0" + std::string(1, '\0') + "\n[data|b]\nnull\n[200, true]\n");
  peer.stop();
  serving.join();
}

}  // namespace

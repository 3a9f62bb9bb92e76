#pragma once
// HTTP for the engine's scripts, over the HTTP library: one request sent and
// answered (plain or TLS, certificates checked against the system's store and
// the host name), clients kept for repeated requests, and small servers that
// serve one connection at a time on the caller's thread from a non-blocking
// listening socket. Keeps the HTTP library out of every other header.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexa::io {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What one request may cost its caller: how long connecting, each read or
// write and the whole request may take, and how many body bytes (after
// decompression) are held. A request past any of them fails.
struct HttpLimits {
  int connect_timeout_ms = 5000;
  int read_timeout_ms = 5000;
  int total_timeout_ms = 20000;
  uint64_t max_body_bytes = uint64_t(64) << 20;
};

struct HttpRequest {
  std::string method = "GET";
  std::string endpoint = "/";
  std::string body;
  HttpHeaders headers;
  HttpLimits limits;
};

// True when the text holds CR, LF or NUL: such a header name or value (or
// method) would end its line early and let the rest be read as further
// headers or another request.
bool http_text_breaks_line(const std::string& text);

struct HttpResponse {
  int status = 0;
  std::string body;
  HttpHeaders headers;  // in the library's order: sorted by name
};

// Called with the bytes received so far and the bytes expected.
using HttpProgress = std::function<void(uint64_t current, uint64_t total)>;

// A connection target: host, port and whether TLS is used.
struct HttpTarget {
  std::string host;
  int port = 80;
  bool tls = false;
};

// Reads "host", "host:port", "http://host:port" or "https://host"; https or
// port 443 mean TLS. A text of another form gives the empty host on port 80.
HttpTarget parse_client_host(const std::string& text);

// One client to one target, kept between requests.
struct HttpClient;
std::unique_ptr<HttpClient, void (*)(HttpClient*)> http_client_create(const HttpTarget& target);
// Sends and waits at most the request's limits; null when no response came
// (name, connection, TLS handshake or certificate failure, unreadable answer,
// a timeout, a body larger than allowed, or a method, header name or value
// that breaks its line), the reason logged.
std::unique_ptr<HttpResponse> http_client_send(HttpClient& client, const HttpRequest& request,
                                               const HttpProgress& progress = nullptr);

// A client for one request.
std::unique_ptr<HttpResponse> http_send(const HttpTarget& target, const HttpRequest& request,
                                        const HttpProgress& progress = nullptr);

// --- servers ------------------------------------------------------------------------------

// What a route handler sees of a request.
struct HttpServedRequest {
  std::string method;
  std::string path;
  HttpHeaders headers;
  HttpHeaders params;  // query parameters, and form fields of a POST
  std::string body;
};

// What a route handler answers.
struct HttpServedResponse {
  int status = 200;
  std::string body;
  HttpHeaders headers;  // added in order; a name may come twice
};

using HttpRoute = std::function<void(const HttpServedRequest&, HttpServedResponse&)>;

struct HttpServer;

// How long a connection may stay silent while its request is read or its
// answer written before it is dropped: the frame waits that long at most.
inline constexpr int kHttpServeTimeoutMs = 1000;

// Binds and listens (backlog 5) on the first address of host and port that
// works, without blocking. Null when no socket could be opened.
HttpServer* http_server_create(const std::string& host, int port);
// Adds a GET or POST route for a path pattern (a regular expression matched
// against the whole path). False when the pattern does not compile.
bool http_server_route(HttpServer* server, bool post, const std::string& pattern, HttpRoute route);
// The port the server listens on (for a server made on port 0).
int http_server_port(const HttpServer* server);
// Accepts at most one pending connection and serves it to completion: one
// request, its answer (404 when no route matches), then the connection is
// closed. Interrupted or aborted accepts are retried; any other accept
// failure closes the listening socket for good. True when a connection was
// served.
bool http_server_serve_one(HttpServer* server);
// Whether the listening socket is still open.
bool http_server_listening(const HttpServer* server);
// Shuts the listening socket down and closes it, then frees the server.
void http_server_destroy(HttpServer* server);

}  // namespace vexa::io

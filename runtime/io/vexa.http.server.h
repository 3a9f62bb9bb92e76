#pragma once
// Small HTTP servers driven by the frame: a non-blocking listening socket and
// non-blocking connections, a bounded HTTP/1.x request reader, routes matched
// by PCRE2 with match limits, and answers written as the socket takes them.
// One step per frame does a bounded amount of work (a time budget, capped
// sizes and counts), so no peer can hold the frame; a connection that is not
// finished waits for the next step or is dropped when it stays silent or takes
// too long. Each connection carries one request and is closed after its answer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::io {

using HttpServedHeaders = std::vector<std::pair<std::string, std::string>>;

// What a route handler sees of a request.
struct HttpServedRequest {
  std::string method;
  std::string path;             // percent-decoded, without the query
  HttpServedHeaders headers;    // as received, then the peer's and the local address and port
  HttpServedHeaders params;     // query parameters, and the fields of a form-encoded POST body
  std::string body;
};

// What a route handler answers.
struct HttpServedResponse {
  int status = 200;
  std::string body;
  HttpServedHeaders headers;  // added in order; a name may come twice
};

using HttpRoute = std::function<void(const HttpServedRequest&, HttpServedResponse&)>;

// How long a connection may stay silent while its request is read or its
// answer written before it is dropped.
inline constexpr int kHttpServeTimeoutMs = 1000;
// How long one request may take from its connection's accept to its last
// byte, however steadily the peer sends, and how long an answer may take to be
// written.
inline constexpr int kHttpRequestDeadlineMs = 10000;
// The time one server's step may spend on sockets and parsing in a frame; the
// route's script function is not counted.
inline constexpr double kHttpServeBudgetMs = 4.0;

struct HttpServerLimits {
  size_t max_body = 4u << 20;        // larger bodies are answered 413
  size_t max_head = 16u << 10;       // request line and headers; larger ones are answered 431
  size_t max_header_count = 100;     // more header fields are answered 431
  size_t max_connections = 32;       // open at once; more wait in the listening socket's queue
  int silence_ms = kHttpServeTimeoutMs;
  int deadline_ms = kHttpRequestDeadlineMs;
  double budget_ms = kHttpServeBudgetMs;
};

struct HttpServer;

// Binds and listens (backlog 5) on the first address of host and port that
// works, without blocking. Null when no socket could be opened.
HttpServer* http_server_create(const std::string& host, int port, const HttpServerLimits& limits = {});
// Adds a GET or POST route for a path pattern (a PCRE2 regular expression
// that must match the whole decoded path). A GET route also answers HEAD.
// False (logged) when the pattern does not compile.
bool http_server_route(HttpServer* server, bool post, const std::string& pattern, HttpRoute route);
// The port the server listens on (for a server made on port 0).
int http_server_port(const HttpServer* server);
// One frame's work: accepts waiting connections (up to the connection cap),
// reads what has arrived, answers malformed, oversized or unrouted requests at
// once (no body is read for a path without a route), runs the route of at
// most one complete request, writes pending answers and drops connections
// that stayed silent or ran past their deadline; all within the frame's
// budget. An interrupted or aborted accept is retried, a shortage of
// descriptors or memory waits for the next step, any other accept failure
// closes the listening socket for good. The number of requests answered by a
// route (0 or 1).
int http_server_step(HttpServer* server);
// Stops the server: the listening socket is closed, no route runs any more
// and connections still reading are dropped; answers already made are still
// written by later steps. Safe to call from inside a route.
void http_server_close(HttpServer* server);
// Whether answers are still waiting to be written.
bool http_server_busy(const HttpServer* server);
// Whether the listening socket is still open.
bool http_server_listening(const HttpServer* server);
// Connections open right now.
size_t http_server_connections(const HttpServer* server);
// Shuts the listening socket down and closes it, closes every connection and
// frees the server. Never from inside one of its routes.
void http_server_destroy(HttpServer* server);

// --- the request reader (exposed for tests and fuzzing) ------------------------------------

struct HttpRequestHead {
  std::string method;
  std::string target;  // as sent: path and query, undecoded
  int minor_version = 1;
  HttpServedHeaders headers;
  uint64_t content_length = 0;
  bool form = false;  // the body is form-encoded (application/x-www-form-urlencoded)
};

// Parses a complete request head (request line and header lines, each ended
// by CRLF or LF, up to the empty line or the end of `text`). 0 when it is
// well formed, otherwise the status that answers it: 400 for a malformed
// line, a bad Content-Length or a header holding a control byte, 431 for more
// than `max_header_count` fields, 501 for a Transfer-Encoding (bodies must
// carry their length), 505 for a version other than HTTP/1.0 and HTTP/1.1.
int http_parse_request_head(std::string_view text, size_t max_header_count, HttpRequestHead& out);
// Where the empty line that ends a head lies in `data`, searching from `from`:
// the offset just past it, or 0 while it has not arrived.
size_t http_find_head_end(std::string_view data, size_t from);
// Percent-decoding; `plus_is_space` for query and form text. A '%' not
// followed by two hex digits is kept as it is.
std::string http_decode_url(std::string_view text, bool plus_is_space);
// Splits "a=1&b=2" into decoded pairs; a field without '=' has an empty value,
// a field with an empty name is skipped.
void http_parse_query(std::string_view text, HttpServedHeaders& out);

}  // namespace vexa::io

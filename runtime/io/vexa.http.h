#pragma once
// HTTP for the engine's scripts, over the HTTP library: one request sent and
// answered (plain or TLS, certificates checked against the system's store and
// the host name) and clients kept for repeated requests. Keeps the HTTP
// library out of every other header. The engine's servers: vexa.http.server.h.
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

}  // namespace vexa::io

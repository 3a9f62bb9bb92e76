// HTTP servers stepped once per frame over non-blocking sockets: accepting,
// reading and parsing requests within a time budget, routing by PCRE2 with
// limits, writing answers as the sockets take them.
#include "io/vexa.http.server.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pcre2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "vexa.log.h"

namespace vexa::io {

namespace {

using Clock = std::chrono::steady_clock;

// Route matching gives up past these (a repeated group against a long path,
// nested repeats that backtrack without end), which keeps one match to a few
// milliseconds: the request is answered 500. Single-character repeats such as
// `(.*)` or `([^/]+)` match paths of any length the head cap lets through.
constexpr uint32_t kMatchLimit = 100000;
constexpr uint32_t kDepthLimit = 1000;
constexpr uint32_t kHeapLimitKiB = 2048;
// Per step: connections accepted, and bytes read from one connection.
constexpr int kAcceptsPerStep = 16;
constexpr size_t kReadPerStep = 256u << 10;
// After an answer sent before its request was read whole, the rest of the
// request is read and dropped for this long at most (closing a socket with
// unread input resets it, and the peer could lose the answer).
constexpr int kLingerMs = 1000;

double ms_since(Clock::time_point then, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - then).count();
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The characters of a header name (a token).
bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A header value may hold tabs and bytes from 0x20 up, except DEL.
bool value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

bool known_method(std::string_view m) {
  for (const char* k : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (m == k) return true;
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `text` holds CR, LF or NUL: such a header would split the answer.
bool breaks_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

// --- the request reader ---------------------------------------------------------------------

size_t http_find_head_end(std::string_view data, size_t from) {
  for (size_t i = from; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

std::string http_decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back((char)(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

void http_parse_query(std::string_view text, HttpServedHeaders& out) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = field.find('=');
    const std::string_view name = field.substr(0, eq);
    if (name.empty()) continue;
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    out.emplace_back(http_decode_url(name, true), http_decode_url(value, true));
  }
}

int http_parse_request_head(std::string_view text, size_t max_header_count, HttpRequestHead& out) {
  out = HttpRequestHead();
  bool first = true, has_length = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return 400;
    if (line.empty() && !first) break;  // the empty line that ends the head
    if (first) {
      first = false;
      // METHOD SP target SP HTTP/1.x, single spaces.
      const size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return 400;
      const size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return 400;
      const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                             version = line.substr(sp2 + 1);
      if (!known_method(method)) return 400;
      if (target.empty() || target[0] != '/') return 400;
      for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return 400;
      if (version == "HTTP/1.1") out.minor_version = 1;
      else if (version == "HTTP/1.0") out.minor_version = 0;
      else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.') return 505;
      else return 400;
      out.method = std::string(method);
      out.target = std::string(target);
      continue;
    }
    // No folded lines, no empty names, no control bytes.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return 400;
    if (out.headers.size() >= max_header_count) return 431;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return 400;
    const std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
      if (!token_char(c)) return 400;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (unsigned char c : value)
      if (!value_char(c)) return 400;
    if (iequals(name, "Content-Length")) {
      if (value.empty()) return 400;
      uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return 400;
        // Past 18 digits the length is beyond any body cap: keep it saturated.
        n = n > 100000000000000000ull ? UINT64_MAX : n * 10 + (uint64_t)(c - '0');
      }
      if (has_length && n != out.content_length) return 400;
      has_length = true;
      out.content_length = n;
    } else if (iequals(name, "Transfer-Encoding")) {
      return 501;
    } else if (iequals(name, "Content-Type")) {
      out.form = istarts_with(value, "application/x-www-form-urlencoded");
    }
    out.headers.emplace_back(std::string(name), std::string(value));
  }
  return first ? 400 : 0;
}

// --- servers ------------------------------------------------------------------------------------

namespace {

enum class Phase : uint8_t {
  head,    // reading the request line and headers
  body,    // reading a routed request's body
  ready,   // read whole, waiting for its route's turn
  answer,  // writing the answer
  linger,  // answer written before the request was read whole: dropping the rest
};

struct Connection {
  int fd = -1;
  Phase phase = Phase::head;
  std::string in;
  size_t scanned = 0;  // the head's end is searched from here
  size_t head_size = 0;
  HttpRequestHead head;
  size_t route = 0;
  std::string out;
  size_t sent = 0;
  size_t dropped = 0;  // bytes read and dropped while lingering
  bool linger = false;
  Clock::time_point accepted, heard, answered;
};

struct Route {
  bool post = false;
  std::string pattern;
  pcre2_code* code = nullptr;
  HttpRoute fn;
};

}  // namespace

struct HttpServer {
  int listener = -1;
  HttpServerLimits limits;
  std::vector<Route> routes;
  std::vector<Connection> connections;
  size_t turn = 0;  // where the next step starts reading, so that a budget cut-off moves round
  bool closing = false;
  pcre2_match_context* match_context = nullptr;
  pcre2_match_data* match_data = nullptr;
};

namespace {

void close_connection(Connection& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// Queues the answer; `head_only` leaves the body out (HEAD).
void queue_answer(Connection& c, const HttpServedResponse& r, bool head_only, bool linger, Clock::time_point now) {
  std::string& out = c.out;
  out.clear();
  out += "HTTP/1.0 ";
  out += std::to_string(r.status);
  out += ' ';
  out += reason(r.status);
  out += "\r\n";
  for (const auto& [name, value] : r.headers) {
    // The framing is the server's own.
    if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding")) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(r.body.size());
  out += "\r\nConnection: close\r\n\r\n";
  if (!head_only) out += r.body;
  c.sent = 0;
  c.phase = Phase::answer;
  c.linger = linger;
  // A request that waited for its route's turn starts its answer's silence
  // limit afresh.
  c.answered = c.heard = now;
  c.in.clear();
  c.in.shrink_to_fit();
}

void answer_status(Connection& c, int status, Clock::time_point now) {
  HttpServedResponse r;
  r.status = status;
  queue_answer(c, r, false, true, now);
}

void address(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  ip.clear();
  port = 0;
  const int r = remote ? ::getpeername(fd, (sockaddr*)&a, &len) : ::getsockname(fd, (sockaddr*)&a, &len);
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = (sockaddr_in*)&a;
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = (sockaddr_in6*)&a;
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof(text));
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

enum class Match : uint8_t { none, found, gave_up };

// The first route of the request's method whose pattern matches the whole
// path. A GET route answers HEAD too.
Match find_route(HttpServer& s, const std::string& method, const std::string& path, size_t& index) {
  const bool post = method == "POST";
  if (!post && method != "GET" && method != "HEAD") return Match::none;
  for (size_t i = 0; i < s.routes.size(); ++i) {
    const Route& r = s.routes[i];
    if (r.post != post) continue;
    const int rc = pcre2_match(r.code, (PCRE2_SPTR)path.data(), path.size(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                               s.match_data, s.match_context);
    if (rc >= 0) {
      index = i;
      return Match::found;
    }
    if (rc == PCRE2_ERROR_NOMATCH) continue;
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(rc, text, sizeof(text));
    vexa::log::error("vexa / http / the route pattern `{}` gave up on a path of {} bytes ({}), answered 500\n",
                     r.pattern, path.size(), (const char*)text);
    return Match::gave_up;
  }
  return Match::none;
}

// The head has arrived whole: answer it at once when it is malformed, too
// large or has no route, otherwise go on to its body.
void take_head(HttpServer& s, Connection& c, Clock::time_point now) {
  const int bad = http_parse_request_head(std::string_view(c.in).substr(0, c.head_size), s.limits.max_header_count,
                                          c.head);
  if (bad != 0) {
    answer_status(c, bad, now);
    return;
  }
  const std::string_view target = c.head.target;
  const std::string path = http_decode_url(target.substr(0, target.find('?')), false);
  size_t route = 0;
  switch (find_route(s, c.head.method, path, route)) {
    case Match::none: answer_status(c, 404, now); return;
    case Match::gave_up: answer_status(c, 500, now); return;
    case Match::found: break;
  }
  if (c.head.content_length > s.limits.max_body) {
    answer_status(c, 413, now);
    return;
  }
  c.route = route;
  c.phase = Phase::body;
}

// Moves a connection on with what it has read.
void advance(HttpServer& s, Connection& c, Clock::time_point now) {
  if (c.phase == Phase::head) {
    const size_t end = http_find_head_end(c.in, c.scanned);
    if (end == 0) {
      if (c.in.size() > s.limits.max_head) {
        answer_status(c, 431, now);
        return;
      }
      c.scanned = c.in.size() >= 2 ? c.in.size() - 2 : 0;
      return;
    }
    if (end > s.limits.max_head + 2) {
      answer_status(c, 431, now);
      return;
    }
    c.head_size = end;
    take_head(s, c, now);
  }
  if (c.phase == Phase::body && c.in.size() - c.head_size >= c.head.content_length) {
    // Bytes past the declared length are not part of this request.
    c.in.resize(c.head_size + c.head.content_length);
    c.phase = Phase::ready;
  }
}

// Reads what has arrived (never waiting). False when the peer closed or the
// connection failed.
bool read_some(HttpServer& s, Connection& c, Clock::time_point now) {
  char buffer[16384];
  size_t taken = 0;
  while (taken < kReadPerStep) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    taken += (size_t)n;
    c.heard = now;
    if (c.phase == Phase::linger) {
      c.dropped += (size_t)n;
      if (c.dropped > s.limits.max_body) return false;
      continue;
    }
    c.in.append(buffer, (size_t)n);
    advance(s, c, now);
    if (c.phase != Phase::head && c.phase != Phase::body) return true;
  }
  return true;
}

// Writes what the socket takes. False when the connection is finished (all
// written and nothing to linger for) or failed.
bool write_some(Connection& c, Clock::time_point now) {
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.sent += (size_t)n;
    c.heard = now;
  }
  if (!c.linger) return false;
  // Tell the peer the answer is complete, then read until it closes.
  ::shutdown(c.fd, SHUT_WR);
  c.out.clear();
  c.out.shrink_to_fit();
  c.phase = Phase::linger;
  c.heard = now;
  return true;
}

// Whether a connection has run out of time.
bool expired(const HttpServerLimits& l, const Connection& c, Clock::time_point now) {
  switch (c.phase) {
    case Phase::head:
    case Phase::body: return ms_since(c.heard, now) > l.silence_ms || ms_since(c.accepted, now) > l.deadline_ms;
    case Phase::ready: return false;
    case Phase::answer: return ms_since(c.heard, now) > l.silence_ms || ms_since(c.answered, now) > l.deadline_ms;
    case Phase::linger:
      return ms_since(c.heard, now) > std::min(l.silence_ms, kLingerMs) || ms_since(c.answered, now) > l.deadline_ms;
  }
  return true;
}

void accept_waiting(HttpServer& s, Clock::time_point now) {
  int accepted = 0, attempts = 0;
  while (s.listener >= 0 && s.connections.size() < s.limits.max_connections && accepted < kAcceptsPerStep &&
         attempts < kAcceptsPerStep * 2) {
    ++attempts;
    const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Only that connection's failure: take the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: the connections wait for a later step.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return;
      vexa::log::error("vexa / http / server accept failed, the server stops listening: {}\n", std::strerror(errno));
      ::close(s.listener);
      s.listener = -1;
      return;
    }
    ++accepted;
    Connection c;
    c.fd = fd;
    c.accepted = c.heard = now;
    s.connections.push_back(std::move(c));
  }
}

// Builds what the route sees and runs it; the answer is queued.
void run_route(HttpServer& s, Connection& c, Clock::time_point now) {
  HttpServedRequest in;
  const std::string_view target = c.head.target;
  const size_t question = target.find('?');
  in.method = c.head.method;
  in.path = http_decode_url(target.substr(0, question), false);
  if (question != std::string_view::npos) http_parse_query(target.substr(question + 1), in.params);
  in.body = c.in.substr(c.head_size);
  if (c.head.method == "POST" && c.head.form) http_parse_query(in.body, in.params);
  in.headers = std::move(c.head.headers);
  std::string ip;
  int port = 0;
  address(c.fd, true, ip, port);
  in.headers.emplace_back("REMOTE_ADDR", ip);
  in.headers.emplace_back("REMOTE_PORT", std::to_string(port));
  address(c.fd, false, ip, port);
  in.headers.emplace_back("LOCAL_ADDR", ip);
  in.headers.emplace_back("LOCAL_PORT", std::to_string(port));
  c.in.clear();

  // A copy: the route may add routes to this server while it runs.
  const HttpRoute fn = s.routes[c.route].fn;
  HttpServedResponse out;
  fn(in, out);
  for (const auto& [name, value] : out.headers) {
    bool name_ok = !name.empty();
    for (unsigned char ch : name) name_ok = name_ok && token_char(ch);
    if (!name_ok || breaks_header(value)) {
      vexa::log::error("vexa / http / a route of `{}` answered a header that is no header, answered 500\n",
                       s.routes[c.route].pattern);
      answer_status(c, 500, now);
      c.linger = false;
      return;
    }
  }
  if (out.status < 100 || out.status > 999) out.status = 500;
  queue_answer(c, out, c.head.method == "HEAD", false, Clock::now());
}

}  // namespace

HttpServer* http_server_create(const std::string& host, int port, const HttpServerLimits& limits) {
  if (port < 0 || port > 65535) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list) != 0) return nullptr;
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 5) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* server = new HttpServer();
  server->listener = fd;
  server->limits = limits;
  server->match_context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(server->match_context, kMatchLimit);
  pcre2_set_depth_limit(server->match_context, kDepthLimit);
  pcre2_set_heap_limit(server->match_context, kHeapLimitKiB);
  server->match_data = pcre2_match_data_create(1, nullptr);
  return server;
}

bool http_server_route(HttpServer* server, bool post, const std::string& pattern, HttpRoute route) {
  if (!server) return false;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile((PCRE2_SPTR)pattern.data(), pattern.size(), 0, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error, text, sizeof(text));
    vexa::log::error("vexa / http / the route pattern `{}` does not compile at offset {}: {}\n", pattern,
                     (size_t)offset, (const char*)text);
    return false;
  }
  Route r;
  r.post = post;
  r.pattern = pattern;
  r.code = code;
  r.fn = std::move(route);
  server->routes.push_back(std::move(r));
  return true;
}

int http_server_port(const HttpServer* server) {
  if (!server || server->listener < 0) return 0;
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  if (::getsockname(server->listener, (sockaddr*)&a, &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(((sockaddr_in*)&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(((sockaddr_in6*)&a)->sin6_port);
  return 0;
}

int http_server_step(HttpServer* server) {
  if (!server) return 0;
  HttpServer& s = *server;
  const Clock::time_point start = Clock::now();
  if (!s.closing) accept_waiting(s, start);

  // Every open connection gets a turn in this step's budget, starting where
  // the last step left off.
  const size_t count = s.connections.size();
  std::vector<uint8_t> finished(count, 0);
  int routed = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t i = (s.turn + k) % count;
    Clock::time_point now = Clock::now();
    if (ms_since(start, now) > s.limits.budget_ms) {
      s.turn = i;
      break;
    }
    Connection& c = s.connections[i];
    if (s.closing && c.phase != Phase::answer && c.phase != Phase::linger) {
      finished[i] = 1;
      continue;
    }
    if (c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::linger) {
      if (!read_some(s, c, now)) {
        finished[i] = 1;
        continue;
      }
    }
    // One route per server per step: a busy server answers a request a frame.
    if (c.phase == Phase::ready && routed == 0 && !s.closing) {
      ++routed;
      run_route(s, c, now);
      now = Clock::now();
    }
    if (c.phase == Phase::answer && !write_some(c, now)) {
      finished[i] = 1;
      continue;
    }
    if (expired(s.limits, c, now)) finished[i] = 1;
  }
  // A route may have closed the server: only answers are still written.
  if (s.closing) {
    for (size_t i = 0; i < count; ++i)
      if (s.connections[i].phase != Phase::answer && s.connections[i].phase != Phase::linger) finished[i] = 1;
  }
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (finished[i]) {
      close_connection(s.connections[i]);
      continue;
    }
    if (kept != i) s.connections[kept] = std::move(s.connections[i]);
    ++kept;
  }
  s.connections.resize(kept);
  if (s.turn >= kept) s.turn = 0;
  return routed;
}

void http_server_close(HttpServer* server) {
  if (!server) return;
  server->closing = true;
  if (server->listener >= 0) {
    ::shutdown(server->listener, SHUT_RDWR);
    ::close(server->listener);
    server->listener = -1;
  }
}

bool http_server_busy(const HttpServer* server) {
  if (!server) return false;
  for (const Connection& c : server->connections)
    if (c.phase == Phase::answer || c.phase == Phase::linger) return true;
  return false;
}

bool http_server_listening(const HttpServer* server) { return server && server->listener >= 0; }

size_t http_server_connections(const HttpServer* server) { return server ? server->connections.size() : 0; }

void http_server_destroy(HttpServer* server) {
  if (!server) return;
  http_server_close(server);
  for (Connection& c : server->connections) close_connection(c);
  for (Route& r : server->routes) pcre2_code_free(r.code);
  pcre2_match_data_free(server->match_data);
  pcre2_match_context_free(server->match_context);
  delete server;
}

}  // namespace vexa::io

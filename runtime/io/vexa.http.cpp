#include "io/vexa.http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <string_view>

#include "io/vexa.os.h"
#include "vexa.log.h"

namespace vexa::io {

// --- clients ---------------------------------------------------------------------------------

bool http_text_breaks_line(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The forms "host", "host:", "host:port", with "http://" or "https://" (in
// small letters) in front. The host is one or more characters up to the first
// ':'; after the ':' only digits may follow. Read in one pass, so a text of
// any length costs no more than its length.
HttpTarget parse_client_host(const std::string& text) {
  HttpTarget target;
  std::string_view rest(text);
  bool tls = false;
  if (rest.substr(0, 8) == "https://") {
    tls = true;
    rest.remove_prefix(8);
  } else if (rest.substr(0, 7) == "http://") {
    rest.remove_prefix(7);
  }
  const size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  std::string_view digits = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  if (host.empty()) return target;
  for (char c : digits)
    if (c < '0' || c > '9') return target;
  target.tls = tls;
  target.host = std::string(host);
  target.port = tls ? 443 : 80;
  if (!digits.empty()) {
    // More digits than a port can have name no port: the target stays unusable.
    long port = digits.size() <= 5 ? std::strtol(std::string(digits).c_str(), nullptr, 10) : -1;
    target.port = port >= 0 && port <= 65535 ? (int)port : 0;
  }
  if (target.port == 443) target.tls = true;
  return target;
}

struct HttpClient {
  std::string host;
  std::unique_ptr<httplib::ClientImpl> plain;
  std::unique_ptr<httplib::SSLClient> tls;
};

namespace {

using Clock = std::chrono::steady_clock;

void free_client(HttpClient* c) { delete c; }

// Ends a request that runs past its total time: waits on its own thread until
// the request is done or the deadline has passed, and then stops the client,
// which shuts its socket down so that any wait of the request ends at once.
struct Watchdog {
  httplib::ClientImpl* client = nullptr;
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  bool fired = false;
  vx::thread::Handle thread = nullptr;

  static void run(void* arg) {
    auto* w = static_cast<Watchdog*>(arg);
    std::unique_lock<std::mutex> lock(w->mutex);
    if (w->wake.wait_until(lock, w->deadline, [w] { return w->done; })) return;
    w->fired = true;
    w->client->stop();
  }

  Watchdog(httplib::ClientImpl& c, Clock::time_point at) : client(&c), deadline(at) {
    thread = vx::thread::create(run, this, "vexa.http.wd", 0);
    if (!thread) vexa::log::error("vexa / http / no thread to time the request, it runs without its total limit\n");
  }
  // True when the deadline stopped the request.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    wake.notify_one();
    if (thread) vx::thread::join(thread);
    thread = nullptr;
    return fired;
  }
  ~Watchdog() { finish(); }
};

// Sends one request on a client within the request's limits. The body is
// collected here, after the library has decompressed it, so the cap counts the
// bytes held in memory.
std::unique_ptr<HttpResponse> send_limited(httplib::ClientImpl& client, const std::string& host,
                                           const HttpRequest& request, const HttpProgress& progress) {
  if (http_text_breaks_line(host) || http_text_breaks_line(request.method)) {
    vexa::log::error("vexa / http / a request's host or method holds CR, LF or NUL, it is not sent\n");
    return nullptr;
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || http_text_breaks_line(name) || http_text_breaks_line(value)) {
      vexa::log::error("vexa / http / a request header name or value holds CR, LF or NUL, it is not sent\n");
      return nullptr;
    }
  }
  const HttpLimits& limits = request.limits;
  const auto split = [](int ms, auto set) { set((time_t)(ms / 1000), (time_t)(ms % 1000) * 1000); };
  split(limits.connect_timeout_ms, [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
  split(limits.read_timeout_ms, [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
  split(limits.read_timeout_ms, [&](time_t s, time_t us) { client.set_write_timeout(s, us); });

  auto out = std::make_unique<HttpResponse>();
  bool too_large = false;
  httplib::Request r;
  r.method = request.method;
  r.path = request.endpoint;
  r.body = request.body;
  for (const auto& [name, value] : request.headers) r.headers.emplace(name, value);
  if (progress) {
    r.progress = [progress](uint64_t current, uint64_t total) {
      progress(current, total);
      return true;
    };
  }
  r.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (length > limits.max_body_bytes - out->body.size()) {
      too_large = true;
      return false;
    }
    out->body.append(data, length);
    return true;
  };

  Watchdog watchdog(client, Clock::now() + std::chrono::milliseconds(limits.total_timeout_ms));
  httplib::Result result = client.send(r);
  const bool too_late = watchdog.finish();
  if (!result) {
    if (too_large) {
      vexa::log::error("vexa / http / the answer of `{}` holds more than {} bytes, the request failed\n", host,
                       limits.max_body_bytes);
    } else if (too_late) {
      vexa::log::error("vexa / http / `{}` did not answer within {} ms, the request failed\n", host,
                       limits.total_timeout_ms);
    }
    return nullptr;
  }
  out->status = result->status;
  for (const auto& [name, value] : result->headers) out->headers.emplace_back(name, value);
  return out;
}

}  // namespace

std::unique_ptr<HttpClient, void (*)(HttpClient*)> http_client_create(const HttpTarget& target) {
  std::unique_ptr<HttpClient, void (*)(HttpClient*)> client(new HttpClient(), free_client);
  client->host = target.host;
  if (target.tls) {
    client->tls = std::make_unique<httplib::SSLClient>(target.host, target.port);
    // The peer's chain is checked against the system's certificate store and
    // its name against the host asked for; a peer that fails either gets no
    // request.
    client->tls->enable_server_certificate_verification(true);
    if (SSL_CTX* ctx = client->tls->ssl_context()) SSL_CTX_set_default_verify_paths(ctx);
  } else {
    client->plain = std::make_unique<httplib::ClientImpl>(target.host, target.port);
  }
  return client;
}

std::unique_ptr<HttpResponse> http_client_send(HttpClient& client, const HttpRequest& request,
                                               const HttpProgress& progress) {
  if (client.plain) return send_limited(*client.plain, client.host, request, progress);
  if (client.tls) {
    auto response = send_limited(*client.tls, client.host, request, progress);
    if (!response && client.tls->get_openssl_verify_result() != X509_V_OK) {
      vexa::log::error("vexa / http / the certificate of `{}` was not accepted: {}\n", client.host,
                       X509_verify_cert_error_string(client.tls->get_openssl_verify_result()));
    }
    return response;
  }
  return nullptr;
}

std::unique_ptr<HttpResponse> http_send(const HttpTarget& target, const HttpRequest& request,
                                        const HttpProgress& progress) {
  auto client = http_client_create(target);
  return http_client_send(*client, request, progress);
}

}  // namespace vexa::io

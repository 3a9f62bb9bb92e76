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

#include <cstring>
#include <regex>

#include "vexa.log.h"

namespace vexa::io {

// --- clients ---------------------------------------------------------------------------------

HttpTarget parse_client_host(const std::string& text) {
  static const std::regex pattern(R"(^(?:(https?):\/\/)?([^\:]+):?(\d+)?)", std::regex::ECMAScript);
  HttpTarget target;
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return target;
  target.tls = m[1].matched && m[1].str() == "https";
  target.host = m[2].str();
  target.port = target.tls ? 443 : 80;
  if (m[3].matched) {
    // More digits than a port can have name no port: the target stays unusable.
    const std::string digits = m[3].str();
    long port = digits.size() <= 5 ? std::strtol(digits.c_str(), nullptr, 10) : -1;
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

void free_client(HttpClient* c) { delete c; }

std::unique_ptr<HttpResponse> to_response(const httplib::Result& result) {
  if (!result) return nullptr;
  auto out = std::make_unique<HttpResponse>();
  out->status = result->status;
  out->body = result->body;
  for (const auto& [name, value] : result->headers) out->headers.emplace_back(name, value);
  return out;
}

httplib::Request to_request(const HttpRequest& request, const HttpProgress& progress) {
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
  return r;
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
  const httplib::Request r = to_request(request, progress);
  if (client.plain) return to_response(client.plain->send(r));
  if (client.tls) {
    httplib::Result result = client.tls->send(r);
    if (!result && client.tls->get_openssl_verify_result() != X509_V_OK) {
      vexa::log::error("vexa / http / the certificate of `{}` was not accepted: {}\n", client.host,
                       X509_verify_cert_error_string(client.tls->get_openssl_verify_result()));
    }
    return to_response(result);
  }
  return nullptr;
}

std::unique_ptr<HttpResponse> http_send(const HttpTarget& target, const HttpRequest& request,
                                        const HttpProgress& progress) {
  auto client = http_client_create(target);
  return http_client_send(*client, request, progress);
}

}  // namespace vexa::io

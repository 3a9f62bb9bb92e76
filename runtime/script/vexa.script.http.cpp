// HTTP for vexa/io: asynchronous requests on threads of their own reporting
// through 64 request slots that the io tick polls, synchronous requests,
// kept clients, and script servers whose routes run script functions while
// the io tick steps each server (at most one route per server per frame).
#include "script/vexa.script.http.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/vexa.http.h"
#include "io/vexa.http.server.h"
#include "io/vexa.os.h"
#include "script/vexa.script.internal.h"
#include "script/vm/wren_value.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.settings.h"

namespace vexa::script::io {

namespace {

using vexa::io::HttpHeaders;
using vexa::io::HttpRequest;
using vexa::io::HttpResponse;
using vexa::io::HttpTarget;

constexpr int kSlotCount = 64;
constexpr size_t kMaxHeaders = 32;
constexpr size_t kMaxRoutes = 32;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// What a request may cost, from the settings (read on the main thread and
// handed to the request): connection, read and total timeouts, and the most
// body bytes held in memory after decompression. A blocking request holds the
// frame, so its total time is short; an asynchronous one only holds its slot
// and thread, so it may take longer (a large download on a slow link).
const ID32 kConnectTimeout = vexa::hash32("engine.io.http.client.connect_timeout_ms");
const ID32 kReadTimeout = vexa::hash32("engine.io.http.client.read_timeout_ms");
const ID32 kTotalTimeout = vexa::hash32("engine.io.http.client.timeout_ms");
const ID32 kAsyncTotalTimeout = vexa::hash32("engine.io.http.client.async_timeout_ms");
const ID32 kMaxResponse = vexa::hash32("engine.io.http.client.max_response_bytes");
constexpr int64_t kAsyncTotalTimeoutMs = 600000;

vexa::io::HttpLimits request_limits(bool blocking) {
  vexa::io::HttpLimits l;
  l.connect_timeout_ms = (int)vexa::settings::get_integer(kConnectTimeout, l.connect_timeout_ms, 1, 600000);
  l.read_timeout_ms = (int)vexa::settings::get_integer(kReadTimeout, l.read_timeout_ms, 1, 600000);
  l.total_timeout_ms = blocking
                           ? (int)vexa::settings::get_integer(kTotalTimeout, l.total_timeout_ms, 1, 3600000)
                           : (int)vexa::settings::get_integer(kAsyncTotalTimeout, kAsyncTotalTimeoutMs, 1, 3600000);
  l.max_body_bytes =
      (uint64_t)vexa::settings::get_integer(kMaxResponse, (int64_t)l.max_body_bytes, 0, int64_t(1) << 31);
  return l;
}

// A request's method, header names and values reach the peer as lines of text:
// one holding CR, LF or NUL is refused with a script error instead of being
// sent as extra headers.
bool check_line(WrenVM* vm, const std::string& text, const char* what) {
  if (!vexa::io::http_text_breaks_line(text)) return true;
  abort_fiberf(vm, "%s may not hold CR, LF or NUL", what);
  return false;
}

// --- request slots ------------------------------------------------------------------------

// Shared between one request thread and the main thread. The thread writes
// progress and total, then result, then done (release); the poll reads done
// (acquire) before result.
struct RequestSlot {
  std::atomic<uint8_t> active{0};
  std::atomic<uint8_t> done{0};
  std::atomic<uint64_t> progress{0};
  std::atomic<uint64_t> total{0};
  uint64_t last_pushed = 0;  // main thread only
  std::atomic<HttpResponse*> result{nullptr};
};
RequestSlot g_slots[kSlotCount];

// One asynchronous request, owned by its thread from its start.
struct RequestRecord {
  uint8_t id = 0;
  HttpTarget target;
  HttpRequest request;
};

void store_result(RequestSlot& slot, HttpResponse* response) {
  delete slot.result.exchange(response, std::memory_order_acq_rel);
  slot.done.store(1, std::memory_order_release);
}

void run_request(void* arg) {
  std::unique_ptr<RequestRecord> record(static_cast<RequestRecord*>(arg));
  RequestSlot& slot = g_slots[record->id];
  auto response = vexa::io::http_send(record->target, record->request, [&slot](uint64_t current, uint64_t total) {
    slot.progress.store(current, std::memory_order_relaxed);
    slot.total.store(total, std::memory_order_relaxed);
  });
  store_result(slot, response.release());
}

// --- reading script values --------------------------------------------------------------------

std::string string_value(Value v) {
  if (!IS_STRING(v)) return {};
  const ObjString* s = AS_STRING(v);
  return std::string(s->value, s->length);
}

// The String elements of a List, read in place (allocators and the request
// reader have no spare slots to copy them through).
Value list_element(Value list, int index) {
  if (!IS_LIST(list)) return NULL_VAL;
  const ObjList* l = AS_LIST(list);
  return index >= 0 && index < l->elements.count ? l->elements.data[index] : NULL_VAL;
}

// A response as [status, body, [[name, value], ...]] in slot 0, made with
// slots 1 to 4 as scratch.
void push_response(WrenVM* vm, int into, const HttpResponse& r) {
  wrenSetSlotNewList(vm, into);
  wrenSetSlotDouble(vm, into + 1, r.status);
  wrenInsertInList(vm, into, -1, into + 1);
  wrenSetSlotBytes(vm, into + 1, r.body.data(), r.body.size());
  wrenInsertInList(vm, into, -1, into + 1);
  wrenSetSlotNewList(vm, into + 1);
  for (const auto& [name, value] : r.headers) {
    wrenSetSlotNewList(vm, into + 2);
    wrenSetSlotBytes(vm, into + 3, name.data(), name.size());
    wrenInsertInList(vm, into + 2, -1, into + 3);
    wrenSetSlotBytes(vm, into + 3, value.data(), value.size());
    wrenInsertInList(vm, into + 2, -1, into + 3);
    wrenInsertInList(vm, into + 1, -1, into + 2);
  }
  wrenInsertInList(vm, into, -1, into + 1);
}

// --- IO.http_ and IO.http_sync_ -----------------------------------------------------------------

void io_http(WrenVM* vm) {
  int64_t id = 0, port = 0, scheme = 0;
  if (!integer_arg(vm, 1, 0, kSlotCount - 1, 0, "IO.http_ request id", id)) return;
  if (!integer_arg(vm, 5, 0, 65535, 80, "IO.http_ port", port)) return;
  if (!integer_arg(vm, 6, 0, 1, 0, "IO.http_ scheme", scheme)) return;
  wrenSetSlotNull(vm, 0);
  RequestSlot& slot = g_slots[id];
  if (slot.active.load(std::memory_order_relaxed)) {
    vexa::log::error("vexa / http / request slot {} is still in use, the request is not sent\n", id);
    return;
  }
  auto record = std::make_unique<RequestRecord>();
  record->id = (uint8_t)id;
  record->request.method = string_value(wrenGetSlotValue(vm, 2));
  record->target.host = string_value(wrenGetSlotValue(vm, 3));
  record->request.endpoint = string_value(wrenGetSlotValue(vm, 4));
  record->target.port = (int)port;
  record->target.tls = scheme == 1;
  const Value headers = wrenGetSlotValue(vm, 7);
  if (IS_MAP(headers)) {
    const ObjMap* map = AS_MAP(headers);
    bool capped = false;
    // A run's keys are all numbers: it names no header.
    for (uint32_t i = 0; !map->isRun && i < map->entryCount; ++i) {
      if (!wrenMapEntryPresent(map, i)) continue;
      const Value key = map->keys[i];
      const Value value = map->values[i];
      if (!IS_STRING(key) || !IS_STRING(value)) continue;
      if (record->request.headers.size() == kMaxHeaders) {
        capped = true;
        break;
      }
      record->request.headers.emplace_back(string_value(key), string_value(value));
      if (!check_line(vm, record->request.headers.back().first, "an HTTP header name") ||
          !check_line(vm, record->request.headers.back().second, "an HTTP header value"))
        return;
    }
    if (capped)
      vexa::log::error("vexa / http / a request carries at most {} headers, the others are not sent\n", kMaxHeaders);
  }
  if (!check_line(vm, record->request.method, "an HTTP method")) return;
  if (IS_STRING(wrenGetSlotValue(vm, 8))) record->request.body = string_value(wrenGetSlotValue(vm, 8));
  record->request.limits = request_limits(false);

  slot.total.store(0, std::memory_order_relaxed);
  slot.progress.store(0, std::memory_order_relaxed);
  slot.last_pushed = 0;
  slot.done.store(0, std::memory_order_relaxed);
  delete slot.result.exchange(nullptr, std::memory_order_acq_rel);
  slot.active.store(1, std::memory_order_relaxed);
  vx::thread::Handle thread = vx::thread::create(run_request, record.get(), "vexa.http", 0);
  if (!thread) {
    // No thread: the request fails at once and the poll reports it.
    vexa::log::error("vexa / http / the request thread could not be started\n");
    store_result(slot, nullptr);
    return;
  }
  record.release();
  vx::thread::detach(thread);
}

void io_http_sync(WrenVM* vm) {
  int64_t port = 0, scheme = 0;
  if (!integer_arg(vm, 3, 0, 65535, 80, "IO.http_sync_ port", port)) return;
  if (!integer_arg(vm, 4, 0, 1, 0, "IO.http_sync_ scheme", scheme)) return;
  HttpTarget target;
  target.host = string_value(wrenGetSlotValue(vm, 1));
  target.port = (int)port;
  target.tls = scheme == 1;
  HttpRequest request;
  request.endpoint = string_value(wrenGetSlotValue(vm, 2));
  request.limits = request_limits(true);
  auto response = vexa::io::http_send(target, request);
  if (!response) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 9);
  push_response(vm, 5, *response);
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 5));
}

// --- Client ------------------------------------------------------------------------------------------

using ClientPtr = std::unique_ptr<vexa::io::HttpClient, void (*)(vexa::io::HttpClient*)>;
std::vector<ClientPtr>* g_clients = nullptr;

void client_create(WrenVM* vm) {
  if (!g_clients) g_clients = new std::vector<ClientPtr>();
  const HttpTarget target = vexa::io::parse_client_host(string_value(wrenGetSlotValue(vm, 1)));
  g_clients->push_back(vexa::io::http_client_create(target));
  wrenSetSlotDouble(vm, 0, (double)g_clients->size());
}

void client_request(WrenVM* vm) {
  int64_t handle = 0;
  if (!whole_arg(vm, 1, 0, UINT32_MAX, "Client.request client", handle)) return;
  wrenSetSlotNull(vm, 0);
  if (handle == 0 || !g_clients || (size_t)handle > g_clients->size()) return;
  const Value req = wrenGetSlotValue(vm, 2);
  if (!IS_LIST(req)) {
    abort_fiber(vm, "Client.request_ expects a request list");
    return;
  }
  HttpRequest request;
  request.limits = request_limits(true);
  request.method = string_value(list_element(req, 0));
  if (!check_line(vm, request.method, "an HTTP method")) return;
  request.endpoint = string_value(list_element(req, 1));
  const Value body = list_element(req, 2);
  if (IS_STRING(body)) request.body = string_value(body);
  int64_t count = 0;
  const Value n = list_element(req, 3);
  if (IS_NUM(n)) count = vexa::clamp_to_integer(AS_NUM(n), 0, kMaxHeaders + 1, 0);
  if ((size_t)count > kMaxHeaders) {
    vexa::log::error("vexa / http / a request carries at most {} headers, the others are not sent\n", kMaxHeaders);
    count = kMaxHeaders;
  }
  // A list shorter than its header count says gives only the pairs it holds.
  for (int64_t i = 0; i < count; ++i) {
    const Value name = list_element(req, 4 + 2 * (int)i);
    const Value value = list_element(req, 5 + 2 * (int)i);
    if (!IS_STRING(name) || !IS_STRING(value)) continue;
    request.headers.emplace_back(string_value(name), string_value(value));
    if (!check_line(vm, request.headers.back().first, "an HTTP header name") ||
        !check_line(vm, request.headers.back().second, "an HTTP header value"))
      return;
  }
  auto response = vexa::io::http_client_send(*(*g_clients)[handle - 1], request);
  if (!response) return;
  wrenEnsureSlots(vm, 9);
  push_response(vm, 5, *response);
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 5));
}

// --- Server ------------------------------------------------------------------------------------------

struct ServerEntry {
  vexa::io::HttpServer* server = nullptr;
  std::vector<WrenHandle*> handles;  // per route: the function, its call handle
  bool live = false;
};
std::vector<ServerEntry>* g_servers = nullptr;
// The server whose step runs now (its routes may run scripts), and the route
// handles that a Server.destroy inside one of its routes left to release.
vexa::io::HttpServer* g_stepping = nullptr;
std::vector<WrenHandle*> g_released_after_step;

ServerEntry* server_entry(WrenVM* vm, int slot, const char* what, bool& ok) {
  int64_t handle = 0;
  ok = whole_arg(vm, slot, 0, UINT32_MAX, what, handle);
  if (!ok || handle == 0 || !g_servers || (size_t)handle > g_servers->size()) return nullptr;
  ServerEntry& e = (*g_servers)[handle - 1];
  return e.live ? &e : nullptr;
}

void release_routes(WrenVM* vm, ServerEntry& e) {
  if (vm)
    for (WrenHandle* h : e.handles) wrenReleaseHandle(vm, h);
  e.handles.clear();
}

void server_create(WrenVM* vm) {
  // A port that is no port cannot be bound: 0, like any other bind failure.
  int64_t port = 0;
  const bool is_port = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM &&
                       vexa::to_whole_integer(wrenGetSlotDouble(vm, 2), 0, 65535, port) == vexa::IntegerCheck::ok;
  vexa::io::HttpServerLimits limits;
  limits.max_body = (size_t)vexa::settings::get_integer(vexa::id32("engine.io.http.server.max_body"),
                                                        (int64_t)limits.max_body, 0, int64_t(1) << 30);
  vexa::io::HttpServer* server =
      is_port ? vexa::io::http_server_create(string_value(wrenGetSlotValue(vm, 1)), (int)port, limits) : nullptr;
  if (!server) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  if (!g_servers) g_servers = new std::vector<ServerEntry>();
  ServerEntry e;
  e.server = server;
  e.live = true;
  g_servers->push_back(e);
  wrenSetSlotDouble(vm, 0, (double)g_servers->size());
}

void server_destroy(WrenVM* vm) {
  bool ok = false;
  ServerEntry* e = server_entry(vm, 1, "Server.destroy server", ok);
  if (!ok) return;
  wrenSetSlotNull(vm, 0);
  if (!e) return;
  e->live = false;
  if (e->server && e->server == g_stepping) {
    // Inside one of its own routes: the server stops listening and runs no
    // route any more, but lives until the answer being made is written; the
    // io tick frees it then. The running route's handles go after the step.
    vexa::io::http_server_close(e->server);
    g_released_after_step.insert(g_released_after_step.end(), e->handles.begin(), e->handles.end());
    e->handles.clear();
    return;
  }
  vexa::io::http_server_destroy(e->server);
  e->server = nullptr;
  release_routes(vm, *e);
}

// Peer-supplied text as a log shows it: control bytes as '?', at most 200
// bytes, so that a request cannot write log lines of its own.
std::string shown(const std::string& text) {
  std::string out = text.substr(0, 200);
  for (char& c : out)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
  if (text.size() > out.size()) out += "...";
  return out;
}

// The first CR, LF or NUL of a text that becomes part of a header, or null.
const char* header_break(const std::string& text) {
  const size_t at = text.find_first_of(std::string_view("\r\n\0", 3));
  return at == std::string::npos ? nullptr : text.c_str() + at;
}

// Runs a route's function for one request and turns what it returns into the
// answer. Called from the io tick, when no script runs. A script error in the
// function answers 500: it is logged with its stack and the game goes on.
void serve_with_script(WrenHandle* fn, WrenHandle* call, bool post, const vexa::io::HttpServedRequest& in,
                       vexa::io::HttpServedResponse& out) {
  WrenVM* vm = get_vm();
  out.status = 500;
  if (!vm || !may_call(vm, "an HTTP route")) return;
  wrenEnsureSlots(vm, 9);
  wrenSetSlotHandle(vm, 0, fn);
  wrenSetSlotBytes(vm, 1, in.method.data(), in.method.size());
  wrenSetSlotBytes(vm, 2, in.path.data(), in.path.size());
  for (int list = 0; list < 2; ++list) {
    const vexa::io::HttpServedHeaders& pairs = list == 0 ? in.headers : in.params;
    const int at = 3 + list;
    wrenSetSlotNewList(vm, at);
    for (const auto& [name, value] : pairs) {
      wrenSetSlotNewList(vm, 6);
      wrenSetSlotBytes(vm, 7, name.data(), name.size());
      wrenInsertInList(vm, 6, -1, 7);
      wrenSetSlotBytes(vm, 7, value.data(), value.size());
      wrenInsertInList(vm, 6, -1, 7);
      wrenInsertInList(vm, at, -1, 6);
    }
  }
  if (post) wrenSetSlotBytes(vm, 5, in.body.data(), in.body.size());
  WrenInterpretResult result;
  {
    ContainedErrors contained;
    result = wrenCall(vm, call);
  }
  if (result != WREN_RESULT_SUCCESS) {
    vexa::log::error("vexa / http / the route for {} `{}` ended with a script error, answered 500\n", in.method,
                     shown(in.path));
    return;
  }
  const Value list = wrenGetSlotValue(vm, 0);
  if (!IS_LIST(list)) {
    vexa::log::error("vexa / http / the route for {} `{}` returned no response list, answered 500\n", in.method,
                     shown(in.path));
    return;
  }
  vexa::io::HttpServedHeaders headers;
  const Value body = list_element(list, 0);
  if (IS_STRING(body)) {
    out.body = string_value(body);
    const Value type = list_element(list, 1);
    headers.emplace_back("Content-Type", IS_STRING(type) ? string_value(type) : "text/plain");
  }
  const Value status = list_element(list, 2);
  int64_t code = 200;
  if (!IS_NUM(status) || vexa::to_integer(AS_NUM(status), 100, 999, code) != vexa::IntegerCheck::ok) {
    vexa::log::error("vexa / http / a route answered a status that is not from 100 to 999, sent as 500\n");
    code = 500;
  }
  const Value redirect = list_element(list, 3);
  if (IS_STRING(redirect)) {
    headers.emplace_back("Location", string_value(redirect));
    code = 302;
  }
  const Value count = list_element(list, 4);
  const int64_t n = IS_NUM(count) ? vexa::clamp_to_integer(AS_NUM(count), 0, 1 << 16, 0) : 0;
  for (int64_t i = 0; i < n; ++i) {
    const Value name = list_element(list, 5 + 2 * (int)i);
    const Value value = list_element(list, 6 + 2 * (int)i);
    if (IS_STRING(name) && IS_STRING(value)) headers.emplace_back(string_value(name), string_value(value));
  }
  // A CR, LF or NUL would end the header early and let the rest of the text
  // write headers of its own: such an answer is not sent.
  for (const auto& [name, value] : headers) {
    if (name.empty() || header_break(name) || header_break(value)) {
      vexa::log::error("vexa / http / the route for {} `{}` answered the header `{}` holding CR, LF or NUL, "
                       "answered 500\n",
                       in.method, shown(in.path), shown(name));
      out.body.clear();
      return;
    }
  }
  out.status = (int)code;
  out.headers = std::move(headers);
}

template <bool Post>
void server_route(WrenVM* vm) {
  bool ok = false;
  ServerEntry* e = server_entry(vm, 1, Post ? "Server.post_ server" : "Server.get_ server", ok);
  if (!ok) return;
  wrenSetSlotNull(vm, 0);
  if (!e || !e->server) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "a route's endpoint must be a string");
    return;
  }
  if (e->handles.size() / 2 >= kMaxRoutes) {
    vexa::log::error("vexa / http / a server has at most {} routes, `{}` is not added\n", kMaxRoutes,
                     wrenGetSlotString(vm, 2));
    return;
  }
  const std::string pattern = string_value(wrenGetSlotValue(vm, 2));
  WrenHandle* fn = wrenGetSlotHandle(vm, 3);
  WrenHandle* call = wrenMakeCallHandle(vm, Post ? "call(_,_,_,_,_)" : "call(_,_,_,_)");
  if (!vexa::io::http_server_route(e->server, Post, pattern,
                                   [fn, call](const vexa::io::HttpServedRequest& in, vexa::io::HttpServedResponse& out) {
                                     serve_with_script(fn, call, Post, in, out);
                                   })) {
    wrenReleaseHandle(vm, fn);
    wrenReleaseHandle(vm, call);
    return;
  }
  e->handles.push_back(fn);
  e->handles.push_back(call);
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 3));
}

// --- the per-frame poll -----------------------------------------------------------------------------

WrenHandle* g_call_events = nullptr;

// IO.internal_events(list in slot 1); false when the VM cannot take it now.
bool deliver(WrenVM* vm) {
  wrenGetVariable(vm, "vexa/io", "IO", 0);
  if (wrenGetSlotType(vm, 0) == WREN_TYPE_NULL) return false;
  if (!g_call_events) g_call_events = wrenMakeCallHandle(vm, "internal_events(_)");
  wrenCall(vm, g_call_events);
  return true;
}

void poll_slots(WrenVM* vm) {
  for (int id = 0; id < kSlotCount; ++id) {
    RequestSlot& slot = g_slots[id];
    if (!slot.active.load(std::memory_order_relaxed) && !slot.done.load(std::memory_order_relaxed)) continue;
    const uint64_t progress = slot.progress.load(std::memory_order_relaxed);
    if (slot.active.load(std::memory_order_relaxed) && progress != slot.last_pushed) {
      wrenEnsureSlots(vm, 4);
      wrenSetSlotNewList(vm, 1);
      for (double v : {(double)id, 0.0, (double)progress, (double)slot.total.load(std::memory_order_relaxed)}) {
        wrenSetSlotDouble(vm, 2, v);
        wrenInsertInList(vm, 1, -1, 2);
      }
      slot.last_pushed = progress;
      deliver(vm);
    }
    if (slot.done.load(std::memory_order_acquire)) {
      std::unique_ptr<HttpResponse> response(slot.result.exchange(nullptr, std::memory_order_acq_rel));
      slot.active.store(0, std::memory_order_relaxed);
      slot.done.store(0, std::memory_order_relaxed);
      slot.last_pushed = 0;
      slot.progress.store(0, std::memory_order_relaxed);
      slot.total.store(0, std::memory_order_relaxed);
      wrenEnsureSlots(vm, 8);
      wrenSetSlotNewList(vm, 1);
      wrenSetSlotDouble(vm, 2, id);
      wrenInsertInList(vm, 1, -1, 2);
      wrenSetSlotDouble(vm, 2, response ? 1 : -1);
      wrenInsertInList(vm, 1, -1, 2);
      if (response) {
        push_response(vm, 3, *response);
        // The response list's three elements follow the id and the kind.
        for (int i = 0; i < 3; ++i) {
          wrenGetListElement(vm, 3, i, 2);
          wrenInsertInList(vm, 1, -1, 2);
        }
      }
      deliver(vm);
    }
  }
}

}  // namespace

void http_tick() {
  WrenVM* vm = get_vm();
  if (!vm || vm_running(vm)) return;
  poll_slots(vm);
  if (!g_servers) return;
  // Index, not iterator: a route may create or destroy servers.
  for (size_t i = 0; i < g_servers->size(); ++i) {
    vexa::io::HttpServer* server = (*g_servers)[i].server;
    if (!server) continue;
    g_stepping = server;
    vexa::io::http_server_step(server);
    g_stepping = nullptr;
    for (WrenHandle* h : g_released_after_step) wrenReleaseHandle(vm, h);
    g_released_after_step.clear();
    // A server destroyed inside its own route is freed once its answers are out.
    ServerEntry& e = (*g_servers)[i];
    if (!e.live && !vexa::io::http_server_busy(e.server)) {
      vexa::io::http_server_destroy(e.server);
      e.server = nullptr;
    }
  }
}

WrenForeignMethodFn bind_http(const char* class_name, const char* s) {
  if (is(class_name, "Client")) {
    if (is(s, "create(_)")) return client_create;
    if (is(s, "request_(_,_)")) return client_request;
    return nullptr;
  }
  if (is(class_name, "Server")) {
    if (is(s, "create(_,_)")) return server_create;
    if (is(s, "destroy(_)")) return server_destroy;
    if (is(s, "get_(_,_,_)")) return server_route<false>;
    if (is(s, "post_(_,_,_)")) return server_route<true>;
    return nullptr;
  }
  if (is(s, "http_(_,_,_,_,_,_,_,_)")) return io_http;
  if (is(s, "http_sync_(_,_,_,_)")) return io_http_sync;
  return nullptr;
}

void http_shutdown() {
  WrenVM* vm = get_vm();
  if (vm)
    for (WrenHandle* h : g_released_after_step) wrenReleaseHandle(vm, h);
  g_released_after_step.clear();
  if (g_servers) {
    for (ServerEntry& e : *g_servers) {
      if (e.server) vexa::io::http_server_destroy(e.server);
      e.server = nullptr;
      release_routes(vm, e);
    }
    delete g_servers;
    g_servers = nullptr;
  }
  delete g_clients;
  g_clients = nullptr;
  if (vm && g_call_events) wrenReleaseHandle(vm, g_call_events);
  g_call_events = nullptr;
}

}  // namespace vexa::script::io

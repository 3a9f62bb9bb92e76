#pragma once
// HTTP for vexa/io: the asynchronous request slots and their poll, the
// synchronous request, kept clients and script servers.
#include "script/vm/wren.h"

namespace vexa::script::io {

// The binding of a Client or Server static, or of IO.http_ / IO.http_sync_;
// null otherwise.
WrenForeignMethodFn bind_http(const char* class_name, const char* signature);
// The io tick's HTTP step: delivers the request slots' progress and results
// to IO.internal_events, then steps every server within its frame budget
// (at most one route run per server). Does nothing while a script runs.
void http_tick();
// Closes every server, releases their routes and drops the clients (module
// shutdown). Request threads still running are not waited for.
void http_shutdown();

}  // namespace vexa::script::io

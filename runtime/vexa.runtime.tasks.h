#pragma once
// The engine's task scheduler and its per-frame I/O loop.
//
// Task scheduler: a pool of worker threads (one per hardware thread) to which
// the main thread hands data-parallel work and then waits for it. Task
// functions may themselves call `parallel_for` (nested loops are fine).
//
// I/O loop: one event loop that the main thread polls once per frame without
// waiting, so that file-change notifications, child processes and other
// asynchronous I/O call back on the main thread inside the frame.

#include <cstddef>
#include <cstdint>

struct uv_loop_s;

namespace vexa::runtime {

// A piece of a parallel job: items [start, end), run on worker `thread`
// (0 .. tasks_thread_count() - 1), with the job's user data.
using TaskFunction = void (*)(uint32_t start, uint32_t end, uint32_t thread, void* data);

// Creates the scheduler with its default thread count and runs the warm-up
// task set of 32 items, which logs one "start {} end {} thread {}" line per
// piece at debug level. Calling it again while the scheduler exists does nothing.
void init_tasks();
// Deletes the scheduler and waits until its worker threads have ended, so no
// thread of the pool outlives it. `parallel_for` still works afterwards (on a
// pool of its own for the call), so late callers never crash.
void destroy_tasks();
// Whether the scheduler exists.
bool tasks_running();
// Worker threads of the scheduler (its concurrency, main thread included).
uint32_t tasks_thread_count();

// Runs `fn` over the items 0 .. set_size - 1 split into pieces, on the workers
// and the calling thread, and returns once every item has run. A null function
// is logged and ignored; a set size of 0 does nothing. Without the scheduler
// (tools, late callers) the call starts workers of its own and waits for them
// to end before it returns.
void parallel_for(TaskFunction fn, uint32_t set_size, void* data);

// The warm-up job of start-up: 32 items, each piece logged.
void tasks_warm_up();

// The I/O loop's process-argument set-up (start-up step 2). Returns the argv
// to use from then on.
char** init_uv_args(int argc, char** argv);

// Creates the I/O loop and its poll tick (section `internal`, list `on`,
// order 0). Logs and returns false when the loop cannot be initialised.
// Returns true at once when the loop already exists.
bool init_uv();
// One non-waiting run of the loop: every ready callback runs now.
void poll_uv();
// The loop, or null when it was not created (or failed).
uv_loop_s* uv_loop();
// Closes every handle still open on the loop, runs their close callbacks and
// frees the loop. Only after everything that uses the loop is gone.
void destroy_uv();

// Starts a program detached from the engine through the I/O loop (own session,
// no pipes, not waited for). `argv` is null-terminated; argv[0] is normally the
// program path. Returns false and fills `error` (may be null) on failure,
// including when the loop does not exist.
bool spawn_detached(const char* path, const char* const* argv, char* error, size_t error_size);

}  // namespace vexa::runtime

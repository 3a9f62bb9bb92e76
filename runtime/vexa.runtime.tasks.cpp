#include "vexa.runtime.tasks.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vexa.runtime.tick.h"

namespace vexa::runtime {

namespace {

tbb::task_arena* g_arena = nullptr;
// Keeps the library's worker threads owned by the scheduler, so that its
// destruction can wait for them to end instead of leaving them running into
// the process's exit.
tbb::task_scheduler_handle g_workers;
uv_loop_t* g_loop = nullptr;
// Marks the process handles of detached spawns, which this file owns.
char g_detached_tag;

void free_handle(uv_handle_t* h) { std::free(h); }

uint32_t current_thread() {
  int index = tbb::this_task_arena::current_thread_index();
  return index < 0 ? 0u : static_cast<uint32_t>(index);
}

void run_job(TaskFunction fn, uint32_t set_size, void* data) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, set_size, 1),
                    [fn, data](const tbb::blocked_range<uint32_t>& r) {
                      fn(r.begin(), r.end(), current_thread(), data);
                    });
}

// Waits until the worker threads `workers` holds have ended. It fails (and
// only lets go of them) while another user of the library still runs work.
void end_workers(tbb::task_scheduler_handle& workers) {
  if (workers && !tbb::finalize(workers, std::nothrow)) {
    vexa::log::warn("vexa / tasks / worker threads still in use elsewhere, left running\n");
  }
}

void warm_up_piece(uint32_t start, uint32_t end, uint32_t thread, void*) {
  vexa::log::debug("start {} end {} thread {}\n", start, end, thread);
}

}  // namespace

void init_tasks() {
  if (g_arena) return;
  g_workers = tbb::task_scheduler_handle(tbb::attach{});
  g_arena = new tbb::task_arena(tbb::info::default_concurrency());
  g_arena->initialize();
  tasks_warm_up();
}

void destroy_tasks() {
  delete g_arena;
  g_arena = nullptr;
  end_workers(g_workers);
}

bool tasks_running() { return g_arena != nullptr; }

uint32_t tasks_thread_count() {
  if (g_arena) return static_cast<uint32_t>(g_arena->max_concurrency());
  return static_cast<uint32_t>(tbb::info::default_concurrency());
}

void parallel_for(TaskFunction fn, uint32_t set_size, void* data) {
  if (!fn) {
    vexa::log::error("vexa / tasks / parallel_for without a task function, ignored\n");
    return;
  }
  if (set_size == 0) return;
  // Inside a task of the same arena `execute` runs the functor in place, so a
  // nested call joins the running pool instead of blocking a worker.
  if (g_arena) {
    g_arena->execute([&] { run_job(fn, set_size, data); });
  } else if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
    // A nested call inside this function's own pool joins it.
    run_job(fn, set_size, data);
  } else {
    // No scheduler: workers for this call only, ended before returning.
    tbb::task_scheduler_handle workers(tbb::attach{});
    run_job(fn, set_size, data);
    end_workers(workers);
  }
}

void tasks_warm_up() { parallel_for(warm_up_piece, 32, nullptr); }

char** init_uv_args(int argc, char** argv) { return uv_setup_args(argc, argv); }

bool init_uv() {
  if (g_loop) return true;
  auto* loop = static_cast<uv_loop_t*>(std::malloc(sizeof(uv_loop_t)));
  if (!loop) {
    vexa::log::error("vexa / Engine / failed to initialize uv {}\n", "out of memory");
    return false;
  }
  int r = uv_loop_init(loop);
  if (r != 0) {
    vexa::log::error("vexa / Engine / failed to initialize uv {}\n", uv_strerror(r));
    std::free(loop);
    return false;
  }
  g_loop = loop;
  // Polled once per frame, before the sections that run game logic.
  if (tick_add_on(section::internal, [](f64) { poll_uv(); }, 0.0f) == 0) {
    vexa::log::debug("vexa / Engine / no tick sections, the uv loop is polled by hand\n");
  }
  vexa::log::debug("vexa / Engine / initialized uv\n");
  return true;
}

void poll_uv() {
  if (g_loop) uv_run(g_loop, UV_RUN_NOWAIT);
}

uv_loop_s* uv_loop() { return g_loop; }

void destroy_uv() {
  if (!g_loop) return;
  uv_walk(
      g_loop,
      [](uv_handle_t* handle, void*) {
        if (uv_is_closing(handle)) return;
        // Detached spawns are ours to free; other handles whose owners forgot
        // them are closed without a callback (their memory is the owner's).
        uv_close(handle, handle->data == &g_detached_tag ? free_handle : nullptr);
      },
      nullptr);
  uv_run(g_loop, UV_RUN_DEFAULT);
  if (uv_loop_close(g_loop) != 0) {
    vexa::log::warn("vexa / Engine / uv loop still busy at shutdown, left open\n");
    g_loop = nullptr;  // leaked on purpose: the loop must outlive its handles
    return;
  }
  std::free(g_loop);
  g_loop = nullptr;
}

namespace {
void copy_error(char* error, size_t size, const char* text) {
  if (!error || size == 0) return;
  std::snprintf(error, size, "%s", text);
}
}  // namespace

bool spawn_detached(const char* path, const char* const* argv, char* error, size_t error_size) {
  if (!path || !argv || !argv[0]) {
    copy_error(error, error_size, "invalid arguments");
    return false;
  }
  if (!g_loop) {
    copy_error(error, error_size, "the I/O loop does not exist");
    return false;
  }
  auto* process = static_cast<uv_process_t*>(std::calloc(1, sizeof(uv_process_t)));
  if (!process) {
    copy_error(error, error_size, "out of memory");
    return false;
  }
  process->data = &g_detached_tag;
  uv_process_options_t options;
  std::memset(&options, 0, sizeof(options));
  options.file = path;
  options.args = const_cast<char**>(argv);
  options.flags = UV_PROCESS_DETACHED;
  // Reaped when it ends, so no zombie is left behind while the engine runs.
  options.exit_cb = [](uv_process_t* p, int64_t, int) {
    uv_close(reinterpret_cast<uv_handle_t*>(p), free_handle);
  };
  int r = uv_spawn(g_loop, process, &options);
  if (r != 0) {
    copy_error(error, error_size, uv_strerror(r));
    // A failed spawn still initialised the handle; it must be closed.
    uv_close(reinterpret_cast<uv_handle_t*>(process), free_handle);
    return false;
  }
  // Not waited for: the loop does not stay alive for it.
  uv_unref(reinterpret_cast<uv_handle_t*>(process));
  return true;
}

}  // namespace vexa::runtime

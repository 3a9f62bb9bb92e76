#pragma once
// Tick sections, queues and timers: everything the engine does per frame.
//
// A tick is a callback registered in one of eight named sections, in one of
// three lists of that section (`before`, `on`, `after`, run in that order), at
// an order value; lists stay sorted by ascending order and entries of equal
// order run in the order they were added. Besides the ordered ticks there are
// three one-shot queues (the `next` queue, run at the start of the next frame
// tick; the tick queue, run between sections; the `end` queue, run at the end
// of the frame tick) and timers that fire after an interval, a given number of
// times or without end. Main thread only; callbacks may add and remove ticks,
// timers and queue entries at any time.

#include <functional>

#include "vexa.types.h"
#include "vx/array.h"

namespace vexa::runtime {

// The lists of a section; a section runs `before`, then `on`, then `after`.
enum class TickKind : u8 { on = 0, before = 1, after = 2 };

// A tick callback receives the frame's delta time in seconds.
using TickFn = std::function<void(f64 delta)>;
// An on-remove callback receives a pointer to the data given at registration.
using RemoveFn = std::function<void(void** data)>;
// Queued callbacks and timer callbacks take no arguments.
using CallbackFn = std::function<void()>;

// The section ids, in frame order. `shutdown` is not part of the frame: it runs
// only on a shutdown request.
namespace section {
inline constexpr ID32 shutdown = hash32("shutdown");
inline constexpr ID32 internal = hash32("internal");
inline constexpr ID32 begin = hash32("begin");
inline constexpr ID32 init = hash32("init");
inline constexpr ID32 sim = hash32("sim");
inline constexpr ID32 visual = hash32("visual");
inline constexpr ID32 debug = hash32("debug");
inline constexpr ID32 end = hash32("end");
}  // namespace section

// The most callbacks one queue pass runs before it stops and logs.
inline constexpr u32 kMaxQueuePass = 9999;

// Settings and plots the frame tick writes.
inline constexpr ID32 kMetricsMemory = hash32("engine.metrics.memory");
inline constexpr ID32 kMetricsTick = hash32("engine.metrics.tick");
inline constexpr ID32 kPlotTickDuration = hash32("engine.tick.duration");
inline constexpr ID32 kPlotScriptBytes = hash32("engine.script.bytes");

struct TickSection {
  ID32 id;
  vx::Array<u32>* on;
  vx::Array<u32>* before;
  vx::Array<u32>* after;
};

struct Tick {
  u32 handle;
  ID32 section;
  TickKind kind;
  f32 order;
  void* data;
  TickFn tick;
  RemoveFn on_remove;
  // Bookkeeping for removal while the callback runs.
  u32 running;
  bool removing;
  bool removed;
};

struct Timer {
  u32 handle;
  f64 interval;
  f64 next;
  u32 repeat;  // 0: without end
  i32 fired;
  void* data;
  CallbackFn callback;
  RemoveFn on_remove;
  u32 running;
  bool removing;
  bool removed;
};

// Creates the section array, the pools and the queues / frees all of it
// (callbacks still queued and timers still scheduled are dropped uncalled, and
// on-remove callbacks are not called).
void init_ticks();
void destroy_ticks();

// Adds an entry; its handle, or 0 when no section has that id, the kind is not
// on/before/after, or the callback is empty.
u32 tick_add(ID32 section, TickKind kind, TickFn tick, RemoveFn on_remove, void* data, f32 order);
u32 tick_add_on(ID32 section, TickFn tick, f32 order);
u32 tick_add_before(ID32 section, TickFn tick, f32 order);
u32 tick_add_after(ID32 section, TickFn tick, f32 order);
u32 tick_on(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order);
u32 tick_before(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order);
u32 tick_after(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order);
// Removes an entry (calling its on-remove callback); true when the handle named
// a live entry that was found in its list.
bool tick_remove(u32 handle);
// The user data an entry was added with; null for a handle of no live entry.
void* tick_get_data(u32 handle);

// Appends a callback to the tick / next / end queue.
void tick_queue(CallbackFn callback);
void tick_next(CallbackFn callback);
void tick_end(CallbackFn callback);

// Adds a timer firing every `interval` seconds (counted from the end of the
// previous callback), `repeat` times (0: until unscheduled); the on-remove
// callback runs when it ends or is unscheduled. Returns its handle, or 0 when
// the callback is empty or the interval is not a number.
u32 tick_schedule(f64 interval, u32 repeat, CallbackFn callback, RemoveFn on_remove, void* data);
// Removes a timer (calling its on-remove callback); false when not live.
bool tick_unschedule(u32 handle);
// The user data a timer was scheduled with; null for a handle of no live timer.
void* timer_get_data(u32 handle);

// The clock. time_now is seconds since the time base; time_init takes the time
// base (start-up). The source gives raw seconds; null restores the monotonic
// system clock. Tests install their own source to drive frames.
using TimeSource = f64 (*)(void* user);
void set_time_source(TimeSource source, void* user);
void time_init();
f64 time_now();

// The frame tick's delta time (seconds) and frame counter.
f64 delta_time();
u64 frame_count();

// One frame: metrics, the delta time, the log flush, the next queue, timers,
// tick queue and sections, the end queue, then the per-frame statistics.
void frame_tick();
// Timers, a tick-queue pass, each section from `internal` to `end` (its lists,
// then a tick-queue pass), and one more tick-queue pass.
void run_sections(f64 delta);
// Runs the entries present in the list when the pass begins, in list order,
// each at most once; entries removed during the pass are skipped, entries added
// during it first run in the next pass.
void run_list(f64 delta, vx::Array<u32>* list);
// The shutdown run: section `shutdown`'s before, on and after lists with delta
// 0, no queue passes.
void run_shutdown_section();
// The section with that id, or null.
TickSection* find_section(ID32 id);
// Defines the runtime's plots `engine.tick.duration` (60 kept) and
// `engine.script.bytes` (240 kept), which the frame tick feeds.
void define_tick_plots();

}  // namespace vexa::runtime

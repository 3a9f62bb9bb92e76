/*
 * Drives the work of each frame: frame_tick measures the delta, then drains queues, fires timers
 * and walks the section lists. Ticks and timers are heap records kept in pools and named by
 * handles; the section lists hold just handles, so a pass can check that an entry still lives
 * before calling it. List and timer passes walk a HandleSnapshot, while the one-shot queues are
 * drained in place through a moving head. A record removed during its own callback is marked and
 * freed once that call ends. Everything shares the State `g`; until init_ticks has run, adding,
 * queuing and running do nothing, but the clock works.
 */
#include "vexa.runtime.tick.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "parray.h"
#include "script/vexa.script.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace vexa::runtime {
namespace {

// A one-shot queue. Callbacks are taken from `head` on; the taken prefix is
// dropped when a pass ends, so a pass never moves the queue once per callback
// and a nested pass of the same queue continues where the outer one stands.
struct CallbackQueue {
  vx::Array<CallbackFn*>* items;
  u32 head;
};

// Lists and the timer walk run over a copy of the handles present when the
// pass begins; the copies live in buffers kept per nesting depth, so a frame
// allocates nothing once the buffers have grown.
constexpr u32 kSnapshotDepth = 16;

struct State {
  bool ready = false;
  vx::Allocator* allocator = nullptr;
  vx::Array<TickSection>* sections = nullptr;
  parray<Tick*>* ticks = nullptr;
  CallbackQueue tick_queue{};
  parray<Timer*>* timers = nullptr;
  CallbackQueue next_queue{};
  CallbackQueue end_queue{};
  vx::Array<u32>* snapshots[kSnapshotDepth] = {};
  u32 snapshot_depth = 0;

  // Frame clock.
  TimeSource source = nullptr;
  void* source_user = nullptr;
  f64 base = 0;
  f64 frame_start = 0;
  u64 frame_counter = 0;
  // Zero stands for "no earlier frame"; frame_tick then seeds it from the clock.
  f64 previous_stamp = 0;
  f64 delta = 0;
};

State g;

f64 system_seconds(void*) {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<f64>(clock::now().time_since_epoch()).count();
}

f64 raw_seconds() { return g.source ? g.source(g.source_user) : system_seconds(nullptr); }

template <typename T>
T* make_object(const char* function) {
  // The object is value-initialised without an allocator, so init_ticks hands one to each array
  // and pool before its first use.
  void* p = g.allocator->allocate(sizeof(T), alignof(T), __FILE__, function, __LINE__);
  VX_ASSERT(p != nullptr);
  return new (p) T();
}

template <typename T>
void free_object(T* p) {
  if (!p) return;
  p->~T();
  g.allocator->deallocate(p);
}

vx::Array<u32>* make_list() {
  void* p = g.allocator->allocate(sizeof(vx::Array<u32>), alignof(vx::Array<u32>), __FILE__, "create_tick_section",
                                  __LINE__);
  return new (p) vx::Array<u32>(*g.allocator);
}

vx::Array<u32>* list_of(TickSection& s, TickKind kind) {
  switch (kind) {
    case TickKind::on: return s.on;
    case TickKind::before: return s.before;
    case TickKind::after: return s.after;
  }
  // Reached only for a value outside the enum. tick_add refuses such kinds beforehand, which is
  // why it and tick_remove dereference the result unchecked.
  return nullptr;
}

// Copy of a handle range for one pass (see kSnapshotDepth).
struct HandleSnapshot {
  vx::Array<u32>* buffer;
  vx::Array<u32> own;

  // Takes the buffer of the current depth, so a pass started inside a callback gets another one
  // and leaves the outer walk intact. With n = 0 it serves as an empty list to append to, and
  // `handles` may then be null.
  HandleSnapshot(const u32* handles, u32 n) {
    if (g.snapshot_depth < kSnapshotDepth) {
      vx::Array<u32>*& slot = g.snapshots[g.snapshot_depth];
      if (!slot) {
        void* p = g.allocator->allocate(sizeof(vx::Array<u32>), alignof(vx::Array<u32>), __FILE__, "run_list",
                                        __LINE__);
        slot = new (p) vx::Array<u32>(*g.allocator);
      }
      buffer = slot;
    } else {
      // Beyond 16 nested snapshots the copy lives in this object and is freed with it. `buffer`
      // then points into the object itself, which is why copying is deleted.
      own = vx::Array<u32>(*g.allocator);
      buffer = &own;
    }
    ++g.snapshot_depth;
    vx::array::resize(*buffer, n);
    if (n) std::memcpy(buffer->data, handles, (size_t)n * sizeof(u32));
  }
  // Snapshots must end in reverse order of creation, as scoped locals do, or two live ones would
  // share a buffer. The buffer keeps its storage for the next pass.
  ~HandleSnapshot() { --g.snapshot_depth; }
  HandleSnapshot(const HandleSnapshot&) = delete;
  HandleSnapshot& operator=(const HandleSnapshot&) = delete;
};

void free_tick(Tick* t) { free_object(t); }
void free_timer(Timer* t) { free_object(t); }

void queue_push(CallbackQueue& q, CallbackFn&& callback, const char* function) {
  if (!g.ready) return;
  if (!callback) {
    vexa::log::error("vexa / runtime / tick / refusing to queue an empty callback\n");
    return;
  }
  // Each callback gets its own allocation, so when a running callback queues more and the array
  // grows, only pointers move and not the callable being executed.
  void* p = g.allocator->allocate(sizeof(CallbackFn), alignof(CallbackFn), __FILE__, function, __LINE__);
  VX_ASSERT(p != nullptr);
  vx::array::push_back(*q.items, new (p) CallbackFn(std::move(callback)));
}

void queue_pass(CallbackQueue& q) {
  u32 ran = 0;
  // Size and head are read anew each round: callbacks queued during the pass still run in it, and
  // a nested pass may have compacted the queue meanwhile.
  while (q.head < q.items->size) {
    CallbackFn* fn = q.items->data[q.head];
    q.items->data[q.head] = nullptr;
    // Advancing before the call keeps a nested pass from running this callback a second time; from
    // here on the local `fn` owns it.
    ++q.head;
    (*fn)();
    free_object(fn);
    // Without this limit, a callback that queues itself again would keep the pass, and so the
    // frame, from ending.
    if (++ran == kMaxQueuePass) {
      vexa::log::error("tick queue processed max={} items and bailed...\n", kMaxQueuePass);
      break;
    }
  }
  // Drop the taken prefix; what is left stays queued for the next pass.
  if (q.head > 0) {
    // For example, with 12000 queued and a stop after 9999, head is 9999 and left is 2001; those
    // pointers move to the front and the next pass starts with them.
    const u32 left = q.items->size - q.head;
    if (left) std::memmove(q.items->data, q.items->data + q.head, (size_t)left * sizeof(CallbackFn*));
    q.items->size = left;
    q.head = 0;
  }
}

void queue_free(CallbackQueue& q) {
  if (!q.items) return;
  for (u32 i = q.head; i < q.items->size; ++i) free_object(q.items->data[i]);
  free_object(q.items);
  q.items = nullptr;
  q.head = 0;
}

// Removes a live timer: on-remove callback, pool, record (deferred while its
// own callback runs).
void remove_timer(u32 handle) {
  Timer* t = g.timers->get(handle);
  // Set before the on-remove callback so that a tick_unschedule of the same handle from inside it
  // returns false instead of recursing. The handle stays valid during that callback, so
  // timer_get_data still works there.
  t->removing = true;
  if (t->on_remove) t->on_remove(&t->data);
  g.timers->remove(handle);
  if (t->running)
    t->removed = true;
  else
    free_timer(t);
}

void timer_pass() {
  const u32 live = g.timers->count();
  if (!live) return;
  // The pool's dense arrays are used from index 1, hence the offset here and the loops from 1 in
  // destroy_ticks. Timers scheduled during the pass are not in the copy and wait for the next one.
  HandleSnapshot walk(g.timers->_handles.data + 1, live);
  // Collects the timers that reached their repeat count. They are removed after the walk, so their
  // on-remove callbacks run once the walk's due callbacks are done. The pass thus holds two
  // snapshot depths while callbacks run.
  HandleSnapshot ended(nullptr, 0);
  for (u32 i = 0; i < walk.buffer->size; ++i) {
    const u32 h = walk.buffer->data[i];
    if (!g.timers->valid(h)) continue;  // unscheduled earlier in this pass
    Timer* t = g.timers->get(h);
    if (t->removing) continue;
    if (time_now() < t->next) continue;
    // A count rather than a flag, because a nested pass can enter the same callback again; only
    // the outermost call may free the record.
    ++t->running;
    t->callback();
    --t->running;
    if (t->removed) {
      // Unscheduled by its own callback: the record waited for the call to end.
      if (!t->running) free_timer(t);
      continue;
    }
    // Counted from the end of the callback, so missed intervals are not made up. With an interval
    // of 1 s, a timer due at 10.0 whose callback ends at 10.4 is next due at 11.4.
    t->next = time_now() + t->interval;
    if (t->repeat != 0) {
      ++t->fired;
      if ((u32)t->fired >= t->repeat) vx::array::push_back(*ended.buffer, h);
    }
  }
  for (u32 i = 0; i < ended.buffer->size; ++i) {
    const u32 h = ended.buffer->data[i];
    // A noted timer unscheduled by a later callback of the pass is gone already.
    if (!g.timers->valid(h) || g.timers->get(h)->removing) continue;
    remove_timer(h);
  }
}

}  // namespace

void init_ticks() {
  if (g.ready) return;
  g.allocator = &vx::memory::default_allocator();
  g.sections = make_object<vx::Array<TickSection>>("init_ticks");
  g.sections->allocator = g.allocator;
  g.ticks = make_object<parray<Tick*>>("init_ticks");
  g.ticks->init(*g.allocator);
  g.tick_queue = {make_object<vx::Array<CallbackFn*>>("init_ticks"), 0};
  g.tick_queue.items->allocator = g.allocator;
  g.timers = make_object<parray<Timer*>>("init_ticks");
  g.timers->init(*g.allocator);
  g.next_queue = {make_object<vx::Array<CallbackFn*>>("init_ticks"), 0};
  g.next_queue.items->allocator = g.allocator;
  g.end_queue = {make_object<vx::Array<CallbackFn*>>("init_ticks"), 0};
  g.end_queue.items->allocator = g.allocator;

  // The order is the run order. `shutdown` must stay first, because run_sections starts at index 1
  // to leave it out. The ids made here must equal the hash32 constants in the header, or
  // find_section would not find them.
  static const char* const kNames[] = {"shutdown", "internal", "begin", "init", "sim", "visual", "debug", "end"};
  for (const char* name : kNames)
    vx::array::push_back(*g.sections, TickSection{vexa::id32(name), make_list(), make_list(), make_list()});
  // Keys the frame tick writes, so that they can be named when listed.
  vexa::id32("engine.metrics.memory");
  vexa::id32("engine.metrics.tick");
  g.snapshot_depth = 0;
  g.frame_counter = 0;
  g.previous_stamp = 0;
  g.delta = 0;
  g.ready = true;
}

// Must not be called from a tick, timer or queue callback: it frees the records and snapshot
// buffers that the pass around it still reads. The time source and time base are kept for a later
// init_ticks.
void destroy_ticks() {
  if (!g.ready) return;
  for (u32 i = 0; i < g.sections->size; ++i) {
    TickSection& s = g.sections->data[i];
    free_object(s.on);
    free_object(s.before);
    free_object(s.after);
  }
  for (u32 d = 1; d < g.ticks->size(); ++d) free_tick(g.ticks->_items[d]);
  free_object(g.sections);
  g.ticks->destroy();
  free_object(g.ticks);
  queue_free(g.tick_queue);
  for (u32 d = 1; d < g.timers->size(); ++d) free_timer(g.timers->_items[d]);
  g.timers->destroy();
  free_object(g.timers);
  queue_free(g.next_queue);
  queue_free(g.end_queue);
  for (vx::Array<u32>*& s : g.snapshots) {
    free_object(s);
    s = nullptr;
  }
  g.sections = nullptr;
  g.ticks = nullptr;
  g.timers = nullptr;
  g.ready = false;
}

TickSection* find_section(ID32 id) {
  if (!g.ready) return nullptr;
  for (u32 i = 0; i < g.sections->size; ++i)
    if (g.sections->data[i].id == id) return &g.sections->data[i];
  return nullptr;
}

u32 tick_add(ID32 section, TickKind kind, TickFn tick, RemoveFn on_remove, void* data, f32 order) {
  TickSection* s = find_section(section);
  if (!s) return 0;
  if ((u8)kind > 2) return 0;
  if (!tick) {
    vexa::log::error("vexa / runtime / tick / refusing a tick without a callback in section {}\n",
                     vexa::names::get_or_unknown(section));
    return 0;
  }
  Tick* t = (Tick*)g.allocator->allocate(sizeof(Tick), alignof(Tick), __FILE__, "vexa::runtime::tick_add", __LINE__);
  VX_ASSERT(t != nullptr);
  new (t) Tick{0, section, kind, order, data, std::move(tick), std::move(on_remove), 0, false, false};
  t->handle = g.ticks->add(t);

  // The list is sorted: the new entry goes behind every entry whose order is
  // not above its own, so equal orders keep the order of adding.
  vx::Array<u32>& list = *list_of(*s, kind);
  // Binary search for the first entry with a greater order. With orders 0, 1, 1, 2 and a new 1,
  // mid 2 moves lo to 3, then mid 3 moves hi to 3, so the entry lands at index 3, behind both
  // equal ones.
  u32 lo = 0, hi = list.size;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (g.ticks->get(list.data[mid])->order > order)
      hi = mid;
    else
      lo = mid + 1;
  }
  // Appending first lets the array grow by itself; the tail then shifts up by one over the
  // appended copy, and the handle is written into the gap. When lo is already the last index,
  // nothing has to move.
  vx::array::push_back(list, t->handle);
  if (lo + 1 < list.size) {
    std::memmove(list.data + lo + 1, list.data + lo, (size_t)(list.size - 1 - lo) * sizeof(u32));
    list.data[lo] = t->handle;
  }
  return t->handle;
}

u32 tick_add_on(ID32 section, TickFn tick, f32 order) {
  return tick_add(section, TickKind::on, std::move(tick), nullptr, nullptr, order);
}
u32 tick_add_before(ID32 section, TickFn tick, f32 order) {
  return tick_add(section, TickKind::before, std::move(tick), nullptr, nullptr, order);
}
u32 tick_add_after(ID32 section, TickFn tick, f32 order) {
  return tick_add(section, TickKind::after, std::move(tick), nullptr, nullptr, order);
}
u32 tick_on(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order) {
  return tick_add(section, TickKind::on, std::move(tick), std::move(on_remove), data, order);
}
u32 tick_before(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order) {
  return tick_add(section, TickKind::before, std::move(tick), std::move(on_remove), data, order);
}
u32 tick_after(ID32 section, TickFn tick, RemoveFn on_remove, void* data, f32 order) {
  return tick_add(section, TickKind::after, std::move(tick), std::move(on_remove), data, order);
}

bool tick_remove(u32 handle) {
  if (!g.ready || !g.ticks->valid(handle)) return false;
  Tick* t = g.ticks->get(handle);
  if (t->removing) return false;  // asked again from its own on-remove callback
  t->removing = true;
  bool found = false;
  if (TickSection* s = find_section(t->section)) {
    vx::Array<u32>& list = *list_of(*s, t->kind);
    for (u32 i = 0; i < list.size; ++i) {
      if (list.data[i] != handle) continue;
      std::memmove(list.data + i, list.data + i + 1, (size_t)(list.size - i - 1) * sizeof(u32));
      --list.size;
      found = true;
      break;
    }
  }
  // The entry has left its list, but the handle is still valid, so the callback can use
  // tick_get_data. It gets the address of the data field and may change the pointer stored there.
  if (t->on_remove) t->on_remove(&t->data);
  g.ticks->remove(handle);
  // An entry removed from inside its own callback is freed when the call ends.
  if (t->running)
    t->removed = true;
  else
    free_tick(t);
  return found;
}

void* tick_get_data(u32 handle) {
  if (!g.ready || !g.ticks->valid(handle)) return nullptr;
  return g.ticks->get(handle)->data;
}

void tick_queue(CallbackFn callback) { queue_push(g.tick_queue, std::move(callback), "vexa::runtime::tick_queue"); }
void tick_next(CallbackFn callback) { queue_push(g.next_queue, std::move(callback), "vexa::runtime::tick_next"); }
void tick_end(CallbackFn callback) { queue_push(g.end_queue, std::move(callback), "vexa::runtime::tick_end"); }

u32 tick_schedule(f64 interval, u32 repeat, CallbackFn callback, RemoveFn on_remove, void* data) {
  if (!g.ready) return 0;
  // NaN has to be refused because no comparison with it is true: the due test in timer_pass would
  // never hold the timer back, and it would fire on every pass.
  if (!callback || std::isnan(interval)) {
    vexa::log::error("vexa / runtime / tick / refusing a timer without a callback or interval\n");
    return 0;
  }
  Timer* t = (Timer*)g.allocator->allocate(sizeof(Timer), alignof(Timer), __FILE__, "vexa::runtime::tick_schedule",
                                           __LINE__);
  VX_ASSERT(t != nullptr);
  // The first firing comes one full interval from now. An interval of 0 is accepted and makes the
  // timer due on each later pass.
  new (t) Timer{0, interval, time_now() + interval, repeat, 0, data, std::move(callback), std::move(on_remove),
                0,  false,    false};
  t->handle = g.timers->add(t);
  return t->handle;
}

bool tick_unschedule(u32 handle) {
  if (!g.ready || !g.timers->valid(handle)) return false;
  if (g.timers->get(handle)->removing) return false;
  remove_timer(handle);
  return true;
}

void* timer_get_data(u32 handle) {
  if (!g.ready || !g.timers->valid(handle)) return nullptr;
  return g.timers->get(handle)->data;
}

// Leaves the time base alone, so time_now jumps by the difference between the two sources unless
// time_init is called afterwards.
void set_time_source(TimeSource source, void* user) {
  g.source = source;
  g.source_user = user;
}

// Due times of timers are stored relative to this base, so taking it again while timers are
// pending postpones them by the time that had passed since the old base.
void time_init() { g.base = raw_seconds(); }

f64 time_now() { return raw_seconds() - g.base; }

f64 delta_time() { return g.delta; }
u64 frame_count() { return g.frame_counter; }

void run_list(f64 delta, vx::Array<u32>* list) {
  if (!g.ready || !list || list->size == 0) return;
  // Callbacks may insert into or remove from `list`, which shifts its entries; walking the live
  // list could then skip one or run one twice.
  HandleSnapshot snap(list->data, list->size);
  for (u32 i = 0; i < snap.buffer->size; ++i) {
    const u32 h = snap.buffer->data[i];
    if (!g.ticks->valid(h)) continue;  // removed during this pass
    Tick* t = g.ticks->get(h);
    ++t->running;
    // `t` stays usable after the call even if the callback removed its own entry, because
    // tick_remove leaves freeing to this loop while `running` is above zero.
    t->tick(delta);
    --t->running;
    if (t->removed && !t->running) free_tick(t);
  }
}

void run_sections(f64 delta) {
  if (!g.ready) return;
  // Timers come first, so whatever they add to the tick queue runs before the first section.
  timer_pass();
  queue_pass(g.tick_queue);
  const u32 n = g.sections->size;
  for (u32 i = 1; i < n; ++i) {
    // Lists are re-read through the section array: a callback cannot move it
    // (sections are never added), but re-reading keeps that assumption local.
    run_list(delta, g.sections->data[i].before);
    run_list(delta, g.sections->data[i].on);
    run_list(delta, g.sections->data[i].after);
    queue_pass(g.tick_queue);
  }
  // The pass after the last section empties the queue unless it hit its limit, so this one picks
  // up the rest: of 12000 callbacks that queue nothing more, it runs the last 2001.
  queue_pass(g.tick_queue);
}

void run_shutdown_section() {
  TickSection* s = find_section(section::shutdown);
  if (!s) return;
  run_list(0, s->before);
  run_list(0, s->on);
  run_list(0, s->after);
}

void define_tick_plots() {
  vexa::plot::define(vexa::id32("engine.tick.duration"), 0, 60);
  vexa::plot::define(vexa::id32("engine.script.bytes"), 0, 240);
}

void frame_tick() {
  if (!g.ready) return;
  const f64 frame_start = time_now();
  g.frame_start = frame_start;
  ++g.frame_counter;
  if (vx::memory::initialized())
    vexa::settings::set_number(kMetricsMemory, (f64)vx::memory::default_allocator().total_allocated());
  // Taken after the memory metric is written, so kMetricsTick leaves that cost out, while the
  // duration plot counts from frame_start and includes it.
  const f64 work_start = time_now();

  if (g.previous_stamp == 0) g.previous_stamp = time_now();
  const f64 now = time_now();
  const f64 elapsed = now - g.previous_stamp;
  // A first frame under a stepped clock, or a clock that stood still or went back, gives 1/60 s,
  // so callbacks get a positive delta. There is no upper bound: after a 2 s stall the delta is 2.
  g.delta = elapsed > 0 ? elapsed : 0.016666666666666666;
  g.previous_stamp = now;

  vexa::log::flush();
  queue_pass(g.next_queue);
  run_sections(g.delta);
  queue_pass(g.end_queue);
  // Nested blocks that no value holds once the frame's scripts and systems
  // are done go now (a block moved between values in steps stays).
  vexa::blocks::free_unheld();

  // Written in seconds, while the plot below takes milliseconds: 0.004 here corresponds to about
  // 4.0 there.
  vexa::settings::set_number(kMetricsTick, time_now() - work_start);
  vexa::plot::add(kPlotTickDuration, (time_now() - frame_start) * 1000.0);
  vexa::plot::add(kPlotScriptBytes, (f64)vexa::script::bytes_allocated());
}

}  // namespace vexa::runtime

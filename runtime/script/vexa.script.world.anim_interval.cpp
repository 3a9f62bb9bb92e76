// Class `AnimInterval`: timing intervals of a world's animation store. An
// interval maps the time of a clock (or of the world) to a position from 0 to
// 1 over its duration, with a rate, a start and end inside the duration and a
// play count (below 1: for ever).
//
// Every method needs a live world and (but create) a live interval of it; a
// clock is 0 (the world's time) or a live clock of the world. The store is
// never asked about handles that are not there.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "world/vexa.world.anim.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// A live world in slot 1 and a live interval of it in slot 2.
bool interval_args(WrenVM* vm, w::World& world, u32& interval) {
  if (!world_arg(vm, 1, world)) return false;
  const HandleRead h = read_handle_lenient(vm, 2, HandleTag::interval, "invalid interval");
  if (!h.ok) return false;
  if (h.handle == 0 || !w::world_find(world)->_anims._intervals.valid(h.handle)) {
    abort_fiberf(vm, "interval `%u` is not an interval of this world", h.handle);
    return false;
  }
  interval = h.handle;
  return true;
}

// A live world, a live interval and a number in slot 3.
bool interval_number(WrenVM* vm, w::World& world, u32& interval, const char* what, float& out) {
  return interval_args(vm, world, interval) && args::number(vm, 3, what, out);
}

void interval_create(WrenVM* vm) {
  w::World world;
  float duration = 0, rate = 0;
  if (!world_arg(vm, 1, world) || !args::number(vm, 2, "duration", duration) || !args::number(vm, 3, "rate", rate))
    return;
  const u32 handle = w::create_anim_interval(world, duration, rate);
  if (handle) {
    set_handle_slot(vm, 0, HandleTag::interval, handle);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

#define VEXA_INTERVAL_SET(fn_name, what, call) \
  void fn_name(WrenVM* vm) {                  \
    w::World world;                           \
    u32 interval = 0;                         \
    float v = 0;                              \
    if (interval_number(vm, world, interval, what, v)) call(world, interval, v); \
  }
#define VEXA_INTERVAL_GET(fn_name, call)                                                        \
  void fn_name(WrenVM* vm) {                                                                    \
    w::World world;                                                                             \
    u32 interval = 0;                                                                           \
    if (interval_args(vm, world, interval)) wrenSetSlotDouble(vm, 0, (double)call(world, interval)); \
  }

VEXA_INTERVAL_GET(interval_time, w::anim_interval_time)
VEXA_INTERVAL_SET(interval_set_time, "time", w::anim_interval_set_time)
VEXA_INTERVAL_SET(interval_set_now, "offset", w::anim_interval_set_now)
VEXA_INTERVAL_GET(interval_get_now, w::anim_interval_get_now)
VEXA_INTERVAL_GET(interval_get_play_count, w::anim_interval_get_play_count)
VEXA_INTERVAL_SET(interval_set_rate, "rate", w::anim_interval_set_rate)
VEXA_INTERVAL_GET(interval_get_rate, w::anim_interval_get_rate)
VEXA_INTERVAL_SET(interval_set_duration, "duration", w::anim_interval_set_duration)
VEXA_INTERVAL_GET(interval_get_duration, w::anim_interval_get_duration)
VEXA_INTERVAL_SET(interval_set_start, "start", w::anim_interval_set_start)
VEXA_INTERVAL_GET(interval_get_start, w::anim_interval_get_start)
VEXA_INTERVAL_SET(interval_set_end, "end", w::anim_interval_set_end)
VEXA_INTERVAL_GET(interval_get_end, w::anim_interval_get_end)

#undef VEXA_INTERVAL_SET
#undef VEXA_INTERVAL_GET

void interval_set_play_count(WrenVM* vm) {
  w::World world;
  u32 interval = 0;
  int32_t count = 0;
  if (interval_args(vm, world, interval) && args::int32(vm, 3, "play count", count))
    w::anim_interval_set_play_count(world, interval, count);
}

void interval_set_clock(WrenVM* vm) {
  w::World world;
  u32 interval = 0;
  if (!interval_args(vm, world, interval)) return;
  const HandleRead c = read_handle_lenient(vm, 3, HandleTag::clock, "invalid clock");
  if (!c.ok) return;
  if (c.handle != 0 && !w::world_find(world)->_anims._clocks.valid(c.handle)) {
    abort_fiberf(vm, "clock `%u` is not a clock of this world", c.handle);
    return;
  }
  w::anim_interval_set_clock(world, interval, c.handle);
}

void interval_get_clock(WrenVM* vm) {
  w::World world;
  u32 interval = 0;
  if (!interval_args(vm, world, interval)) return;
  const u32 clock = w::anim_interval_get_clock(world, interval);
  if (clock) {
    set_handle_slot(vm, 0, HandleTag::clock, clock);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

}  // namespace

const MethodEntry kAnimIntervalMethods[] = {
    {"create(_,_,_)", interval_create},
    {"time(_,_)", interval_time},
    {"set_time(_,_,_)", interval_set_time},
    {"set_now(_,_,_)", interval_set_now},
    {"get_now(_,_)", interval_get_now},
    {"set_play_count(_,_,_)", interval_set_play_count},
    {"get_play_count(_,_)", interval_get_play_count},
    {"set_clock(_,_,_)", interval_set_clock},
    {"get_clock(_,_)", interval_get_clock},
    {"set_rate(_,_,_)", interval_set_rate},
    {"get_rate(_,_)", interval_get_rate},
    {"set_duration(_,_,_)", interval_set_duration},
    {"get_duration(_,_)", interval_get_duration},
    {"set_start(_,_,_)", interval_set_start},
    {"get_start(_,_)", interval_get_start},
    {"set_end(_,_,_)", interval_set_end},
    {"get_end(_,_)", interval_get_end},
};
const int kAnimIntervalMethodCount = (int)(sizeof(kAnimIntervalMethods) / sizeof(kAnimIntervalMethods[0]));

}  // namespace vexa::script::world

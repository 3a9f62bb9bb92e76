// The engine half of "vexa: audio": bindings of the `Audio` class over the
// audio engine (define a sound from a bytes asset, play or loop it, steer
// voices by handle).
#include "script/vexa.script.audio.h"

#include <cmath>
#include <cstring>

#include "io/vexa.audio.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.number.h"

namespace vexa::script::audio {

namespace {

// A script number as an integer through the engine's one checked
// conversion: a Num whose truncation fits 64 bits. Anything else aborts the
// fiber with `message` and answers false.
bool read_integer(WrenVM* vm, int slot, const char* message, int64_t* out) {
  // The type test has to come first, because wrenGetSlotDouble may be used on a number slot alone.
  // NaN, an infinity and values beyond 64 bits then fail in to_integer, so a number can be refused
  // here too.
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NUM &&
      vexa::to_integer(wrenGetSlotDouble(vm, slot), INT64_MIN, INT64_MAX, *out) == vexa::IntegerCheck::ok) {
    return true;
  }
  abort_fiber(vm, message);
  return false;
}

// A voice handle: the low 32 bits of the number.
bool read_handle(WrenVM* vm, int slot, const char* message, uint32_t* out) {
  int64_t value = 0;
  // Reading into 64 bits before the cut lets out-of-range numbers wrap instead of failing: -1
  // becomes 4294967295, and 4294967298 becomes 2.
  if (!read_integer(vm, slot, message, &value)) return false;
  *out = (uint32_t)(uint64_t)value;
  return true;
}

// Applies no range check: the double is narrowed to float and handed on. After an abort `out`
// keeps the value that the caller gave it.
bool read_float(WrenVM* vm, int slot, const char* message, float* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiber(vm, message);
    return false;
  }
  *out = (float)wrenGetSlotDouble(vm, slot);
  return true;
}

// The text goes to id32 without its length, so it is hashed as a zero-terminated string.
bool read_id(WrenVM* vm, int slot, const char* message, uint32_t* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiber(vm, message);
    return false;
  }
  *out = vexa::id32(wrenGetSlotString(vm, slot));
  return true;
}

void define_source(WrenVM* vm) {
  uint32_t sound = 0, asset = 0;
  // The || stops at the first refused argument, so the fiber is aborted once, with the message for
  // that argument.
  if (!read_id(vm, 1, "Audio.define_source: the sound id must be a String", &sound) ||
      !read_id(vm, 2, "Audio.define_source: the asset id must be a String", &asset))
    return;
  vexa::audio::define_source(sound, asset);
}

// A foreign method is a bare function pointer with no room for extra data, so the engine function
// is a template argument: start<a::play> and start<a::loop> are two separate bindings with one
// body.
template <uint32_t (*Start)(uint32_t, float)>
void start(WrenVM* vm) {
  uint32_t sound = 0;
  float volume = 0.0f;
  if (!read_id(vm, 1, "Audio: the sound id must be a String", &sound) ||
      !read_float(vm, 2, "Audio: the volume must be a number", &volume))
    return;
  // A double holds each 32-bit integer exactly, so the handle comes back unchanged through
  // read_handle.
  wrenSetSlotDouble(vm, 0, (double)Start(sound, volume));
}

void stop(WrenVM* vm) {
  uint32_t handle = 0;
  if (read_handle(vm, 1, "invalid handle passed to Audio.stop", &handle)) vexa::audio::stop(handle);
}

void playing(WrenVM* vm) {
  uint32_t handle = 0;
  // Slot 0 carries the error message after an abort, so the answer is written only when the handle
  // was read.
  if (read_handle(vm, 1, "invalid handle passed to Audio.playing", &handle))
    wrenSetSlotBool(vm, 0, vexa::audio::playing(handle));
}

// The setter counterpart of start: pan, volume and pitch share this body. Both arguments are read
// before Set runs, so a bad value leaves the voice as it was.
template <void (*Set)(uint32_t, float)>
void set_value(WrenVM* vm) {
  uint32_t handle = 0;
  float value = 0.0f;
  if (read_handle(vm, 1, "Audio: the voice handle must be a number", &handle) &&
      read_float(vm, 2, "Audio: the value must be a number", &value))
    Set(handle, value);
}

template <float (*Get)(uint32_t)>
void get_value(WrenVM* vm) {
  uint32_t handle = 0;
  if (read_handle(vm, 1, "Audio: the voice handle must be a number", &handle))
    wrenSetSlotDouble(vm, 0, (double)Get(handle));
}

void pause(WrenVM* vm) {
  uint32_t handle = 0;
  if (!read_handle(vm, 1, "Audio: the voice handle must be a number", &handle)) return;
  // The state must be a real Bool. A number or null aborts instead of being taken by its truth.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "Audio.pause: the pause state must be a Bool");
    return;
  }
  vexa::audio::pause(handle, wrenGetSlotBool(vm, 2));
}

void pause_of(WrenVM* vm) {
  uint32_t handle = 0;
  if (read_handle(vm, 1, "Audio: the voice handle must be a number", &handle))
    wrenSetSlotBool(vm, 0, vexa::audio::pause_of(handle));
}

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char*, bool, const char* signature) {
  if (!signature) return nullptr;
  struct Entry {
    const char* signature;
    WrenForeignMethodFn fn;
  };
  namespace a = vexa::audio;
  // The signature includes the argument count and must match the foreign declaration in the script
  // character by character. The setters take handle and value, the `_of` getters the handle alone.
  static const Entry kTable[] = {
      {"define_source(_,_)", define_source},
      {"play(_,_)", start<a::play>},
      {"loop(_,_)", start<a::loop>},
      {"stop(_)", stop},
      {"pan(_,_)", set_value<a::pan>},
      {"pan_of(_)", get_value<a::pan_of>},
      {"volume(_,_)", set_value<a::volume>},
      {"volume_of(_)", get_value<a::volume_of>},
      {"pitch(_,_)", set_value<a::pitch>},
      {"pitch_of(_)", get_value<a::pitch_of>},
      {"pause(_,_)", pause},
      {"pause_of(_)", pause_of},
      {"playing(_)", playing},
  };
  for (const Entry& e : kTable)
    if (std::strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

}  // namespace vexa::script::audio

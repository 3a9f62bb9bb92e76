// `vexa: game` class Frame: script functions put into the frame tick's
// section lists, its one-shot queues and its timers. Each scheduled function
// is held by two VM handles (the function and its call handle) that the
// engine releases when the entry goes: on removal, after a once entry's run,
// after a queued call, or at once when nothing was added.
#include <cstring>
#include <memory>

#include "script/vexa.script.args.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"

namespace vexa::script {

namespace {

// One scheduled script function; shared by the run and on-remove callbacks.
struct ScriptFn {
  WrenVM* vm = nullptr;
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
  ID32 section = 0;
  u32 tick = 0;  // a once entry's own handle, 0 until it is added
};
using FnRef = std::shared_ptr<ScriptFn>;

// The user data of every entry and timer this class adds: off and unschedule
// remove only those, never an engine entry or timer whose handle a script
// passes (tick entries and timers are numbered alike, so a timer's handle
// given to off may name an engine entry).
char g_script_entry;

// Releases the handles once; a VM that is gone took them with it.
void release(ScriptFn& s) {
  if (s.vm && s.vm == get_vm()) {
    if (s.fn) wrenReleaseHandle(s.vm, s.fn);
    if (s.call) wrenReleaseHandle(s.vm, s.call);
  }
  s.fn = nullptr;
  s.call = nullptr;
}

// Calls the function with no argument or with the frame time. The tick runs
// outside foreign calls; a call that would nest inside one is refused.
void invoke(ScriptFn& s, bool with_delta, double delta) {
  if (!s.fn || !s.call || s.vm != get_vm() || !may_call(s.vm, "Frame callback")) return;
  wrenEnsureSlots(s.vm, 2);
  wrenSetSlotHandle(s.vm, 0, s.fn);
  if (with_delta) wrenSetSlotDouble(s.vm, 1, delta);
  wrenCall(s.vm, s.call);
  io::deliver_pending();
}

// The function in `slot` with a call handle for `signature`; null (and the
// fiber aborted) when the slot holds no function object.
FnRef take_fn(WrenVM* vm, int slot, const char* signature, const char* method) {
  const WrenType type = wrenGetSlotType(vm, slot);
  if (type != WREN_TYPE_UNKNOWN) {
    // Functions, fibers and objects are WREN_TYPE_UNKNOWN to the embedding
    // interface; numbers, strings, lists, maps, bools and null are refused.
    abort_fiber(vm, "Frame expects a function");
    return nullptr;
  }
  if (!args::listener_arity(vm, slot, std::strchr(signature, '_') ? 1 : 0, method)) return nullptr;
  auto s = std::make_shared<ScriptFn>();
  s->vm = vm;
  s->fn = wrenGetSlotHandle(vm, slot);
  s->call = wrenMakeCallHandle(vm, signature);
  return s;
}

void queued(WrenVM* vm, void (*add)(vexa::runtime::CallbackFn), const char* method) {
  FnRef s = take_fn(vm, 1, "call()", method);
  if (!s) return;
  add([s]() {
    invoke(*s, false, 0.0);
    release(*s);
  });
}

void frame_end(WrenVM* vm) { queued(vm, vexa::runtime::tick_end, "Frame.end"); }
void frame_next(WrenVM* vm) { queued(vm, vexa::runtime::tick_next, "Frame.next"); }
void frame_queue(WrenVM* vm) { queued(vm, vexa::runtime::tick_queue, "Frame.queue"); }

void frame_schedule(WrenVM* vm) {
  double interval = 0;
  int64_t repeat = 0;
  if (!number_arg(vm, 1, "Frame.schedule interval", interval) ||
      !int_arg(vm, 2, 0, UINT32_MAX, "Frame.schedule count", repeat))
    return;
  FnRef s = take_fn(vm, 3, "call()", "Frame.schedule");
  if (!s) return;
  const u32 h = vexa::runtime::tick_schedule(
      interval, (u32)repeat, [s]() { invoke(*s, false, 0.0); }, [s](void**) { release(*s); }, &g_script_entry);
  if (!h) release(*s);
  wrenSetSlotDouble(vm, 0, (double)h);
}

void frame_unschedule(WrenVM* vm) {
  uint32_t h = 0;
  if (!handle_arg(vm, 1, "Frame.unschedule handle", h)) return;
  wrenSetSlotBool(vm, 0, vexa::runtime::timer_get_data(h) == &g_script_entry && vexa::runtime::tick_unschedule(h));
}

using AddTick = u32 (*)(ID32, vexa::runtime::TickFn, vexa::runtime::RemoveFn, void*, f32);

// Section name, order and function from slots 1 to 3; the section's id is 0
// for a name that names no section (nothing is added then).
bool section_args(WrenVM* vm, ID32& section, float& order) {
  const char* name = nullptr;
  int length = 0;
  double o = 0;
  if (!string_arg(vm, 1, "Frame section name", name, length) || !number_arg(vm, 2, "Frame order", o)) return false;
  section = vexa::id32(name, (u32)length);
  order = (float)o;
  return true;
}

void add_listed(WrenVM* vm, AddTick add, const char* method) {
  ID32 section = 0;
  float order = 0;
  if (!section_args(vm, section, order)) return;
  FnRef s = take_fn(vm, 3, "call(_)", method);
  if (!s) return;
  const u32 h = add(section, [s](double delta) { invoke(*s, true, delta); }, [s](void**) { release(*s); },
                    &g_script_entry, order);
  // Nothing was added (an unknown section): the handles go now.
  if (!h) release(*s);
  wrenSetSlotDouble(vm, 0, (double)h);
}

void frame_on(WrenVM* vm) { add_listed(vm, vexa::runtime::tick_on, "Frame.on"); }
void frame_before(WrenVM* vm) { add_listed(vm, vexa::runtime::tick_before, "Frame.before"); }
void frame_after(WrenVM* vm) { add_listed(vm, vexa::runtime::tick_after, "Frame.after"); }

void frame_once(WrenVM* vm) {
  ID32 section = 0;
  float order = 0;
  if (!section_args(vm, section, order)) return;
  FnRef s = take_fn(vm, 3, "call()", "Frame.once");
  if (!s) return;
  s->section = section;
  const u32 h = vexa::runtime::tick_on(
      section,
      [s](double) {
        if (!s->fn) return;
        invoke(*s, false, 0.0);
        // The entry removes itself after its first run; its on-remove
        // callback releases the handles.
        if (s->tick) vexa::runtime::tick_remove(s->tick);
      },
      [s](void**) { release(*s); }, &g_script_entry, order);
  if (!h) release(*s);
  s->tick = h;
  wrenSetSlotDouble(vm, 0, (double)h);
}

void frame_off(WrenVM* vm) {
  uint32_t h = 0;
  if (!handle_arg(vm, 1, "Frame.off handle", h)) return;
  // A handle that names no live entry of the scripts gives false.
  wrenSetSlotBool(vm, 0, h != 0 && vexa::runtime::tick_get_data(h) == &g_script_entry && vexa::runtime::tick_remove(h));
}

constexpr MethodEntry kFrame[] = {
    {"end(_)", frame_end},           {"next(_)", frame_next},
    {"queue(_)", frame_queue},       {"schedule(_,_,_)", frame_schedule},
    {"unschedule(_)", frame_unschedule}, {"once(_,_,_)", frame_once},
    {"off(_)", frame_off},           {"on(_,_,_)", frame_on},
    {"before(_,_,_)", frame_before}, {"after(_,_,_)", frame_after},
};

}  // namespace

WrenForeignMethodFn bind_frame(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Frame") != 0) return nullptr;
  return find_method(kFrame, (int)(sizeof(kFrame) / sizeof(kFrame[0])), signature);
}

}  // namespace vexa::script

// Class `Anim`: an entity's animation record, the compiled animations it
// plays (active anims, tagged handles), their tracks and timing, and their
// events delivered to a script function.
//
// Every method but create, destroy and has needs an entity with an animation
// record, and the methods that name an anim need one that still plays. Events
// are queued by the animation pass and delivered from the tick queue; a
// delivery whose script callback was destroyed, or whose VM is not the
// running one, is dropped.
#include <memory>

#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "world/vexa.world.anim.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// Formats for abort_fiberf. The arguments must follow the placeholder order: kNoAnimRecord takes
// the entity id, while kDeadAnim takes the anim handle first, then the entity id, then the
// argument's name.
constexpr const char* kNoAnimRecord = "entity `%u` has no anim record (Anim.create)";
constexpr const char* kDeadAnim = "invalid/destroyed animation `%u` on entity `%u` for arg `%s`!";

// An entity with an animation record in slot 1.
bool record_arg(WrenVM* vm, w::Entity& e) {
  // Fills `e`, which both the record lookup and the message below read, so it has to come first.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::anim_has(e)) {
    abort_fiberf(vm, kNoAnimRecord, e.id);
    return false;
  }
  return true;
}

// The anim check: an entity with a record and a playing anim of it in slot 2.
bool anim_args(WrenVM* vm, w::Entity& e, u32& anim) {
  // The record is checked before the handle is read, so anim_valid is asked only about an entity
  // that has a record.
  if (!record_arg(vm, e)) return false;
  const HandleRead h = read_handle_lenient(vm, 2, HandleTag::anim, "invalid anim");
  if (!h.ok) return false;
  // A zero handle is refused without a lookup. For handle 0 on entity 5 the script sees
  // "invalid/destroyed animation `0` on entity `5` for arg `anim`!".
  if (h.handle == 0 || !w::anim_valid(e, h.handle)) {
    abort_fiberf(vm, kDeadAnim, h.handle, e.id, "anim");
    return false;
  }
  // Written only once every check has passed; on failure the caller's variable keeps its initial
  // 0.
  anim = h.handle;
  return true;
}

// Returns an anim to the script. Zero, the world's "no anim", goes out as the plain number 0
// instead of a tagged handle, so a script can compare the result with 0.
void set_anim_or_0(WrenVM* vm, u32 anim) {
  if (anim) {
    set_handle_slot(vm, 0, HandleTag::anim, anim);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// Uses entity_arg instead of record_arg because here the record must be absent. A second create on
// the same entity aborts the fiber and leaves the existing record as it was.
void anim_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (w::anim_has(e)) {
    abort_fiberf(vm, "entity `%u` already has an anim record", e.id);
    return;
  }
  w::create_anim(e);
}

// An entity without a record is passed over without an error, so destroying twice is harmless to
// the script.
void anim_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e) && w::anim_has(e)) w::destroy_anim(e);
}

void anim_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::anim_has(e));
}

// One body serves play and play_only; `Only` picks the error text and the world call. Arguments
// are checked from left to right and the world is touched last, so a bad offset starts nothing.
// Slot 0 receives the new anim's handle, or 0 if the world started none.
template <bool Only>
void anim_play(WrenVM* vm) {
  w::Entity e;
  if (!record_arg(vm, e)) return;
  // Comes before name_arg so that any other type gets this method's own message, and so that
  // wrenGetSlotString in the message further down is sure to read a string.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, Only ? "Invalid animation asset id passed to play_only, expected a string asset id, referencing an "
                           "animation asset."
                         : "Invalid animation asset id passed to play, expected a string asset id, referencing an "
                           "animation asset.");
    return;
  }
  vexa::ID32 id = 0;
  if (!name_arg(vm, 2, "animation asset id", true, id)) return;
  if (!vexa::assets::has_anim(id)) {
    abort_fiberf(vm, "cannot find animation source `%s`, was it loaded by a parcel?", wrenGetSlotString(vm, 2));
    return;
  }
  float offset = 0;
  if (!args::number(vm, 3, "offset", offset)) return;
  set_anim_or_0(vm, Only ? w::anim_play_only(e, id, offset) : w::anim_play(e, id, offset));
}

// Collects the handles in a temporary array first, because the Wren list is created at its final
// size. With nothing active the script gets an empty list.
void anim_get_active_anims(WrenVM* vm) {
  w::Entity e;
  if (!record_arg(vm, e)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> anims(ta);
  w::anim_get_active(e, anims);
  // wrenNewList leaves its elements uninitialised and nothing refers to the list yet. The loop
  // therefore stores plain numbers only and must not allocate from the VM, as a collection at that
  // point could free the list or read unset elements.
  ObjList* list = wrenNewList(vm, anims.size);
  for (u32 i = 0; i < anims.size; ++i) list->elements.data[i] = OUTSIDE_NUM_VAL(tagged_handle(HandleTag::anim, anims.data[i]));
  // Placing the list in slot 0 both returns it and makes it reachable for the garbage collector.
  vm->apiStack[0] = OBJ_VAL(list);
}

// Unlike anim_args, a zero handle, a missing record or an anim that has ended answers false here
// and does not abort. The record test stands before anim_valid, so the world isn't asked about an
// entity without one.
void anim_valid(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  const HandleRead h = read_handle_lenient(vm, 2, HandleTag::anim, "invalid anim");
  if (!h.ok) return;
  wrenSetSlotBool(vm, 0, h.handle != 0 && w::anim_has(e) && w::anim_valid(e, h.handle));
}

void anim_get_source_id(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  if (anim_args(vm, e, anim)) wrenSetSlotDouble(vm, 0, (double)w::anim_get_source_id(e, anim));
}

void anim_get_state(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  if (anim_args(vm, e, anim)) wrenSetSlotDouble(vm, 0, (double)w::anim_get_state(e, anim));
}

void anim_stop(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  if (!anim_args(vm, e, anim)) return;
  // Only a real `true` counts. Null, or a number such as 1, reads as false without an error, and
  // the type test keeps wrenGetSlotBool off slots that hold no bool.
  const bool run = wrenGetSlotType(vm, 3) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 3);
  w::anim_stop_handle(e, anim, run);
}

void anim_stop_all(WrenVM* vm) {
  w::Entity e;
  if (!record_arg(vm, e)) return;
  const bool run = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  w::anim_stop_all(e, run);
}

// The anim check and a track id in slot 3.
bool track_args(WrenVM* vm, w::Entity& e, u32& anim, vexa::ID32& track) {
  // The track is read only after the anim has passed, so an error in the anim is the one reported.
  return anim_args(vm, e, anim) && name_arg(vm, 3, "track id", true, track);
}

void anim_has_track(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  vexa::ID32 track = 0;
  if (track_args(vm, e, anim, track)) wrenSetSlotBool(vm, 0, w::anim_has_track(e, anim, track));
}

void anim_track_set(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  vexa::ID32 track = 0, channel = 0;
  if (!track_args(vm, e, anim, track) || !name_arg(vm, 4, "channel", true, channel)) return;
  // Only the material channel is set from scripts; anything else is left alone.
  if (wrenGetSlotType(vm, 5) != WREN_TYPE_NUM || channel != vexa::hash32("material")) return;
  // Handle 0 is not refused here, unlike in anim_args; it is handed on as the track's material.
  const HandleRead m = read_handle_lenient(vm, 5, HandleTag::mat, "invalid material");
  if (!m.ok) return;
  const u32 material = m.handle;
  // The value goes by address, and `material` lives only until this function returns.
  w::anim_track_set(e, anim, track, channel, &material);
}

// Both ends must be numbers before the world is called, so a range is never half set. Their order
// is not compared here.
void anim_track_set_range(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  vexa::ID32 track = 0;
  double from = 0, to = 0;
  if (track_args(vm, e, anim, track) && args::number(vm, 4, "from", from) && args::number(vm, 5, "to", to))
    w::anim_track_set_range(e, anim, track, from, to);
}

void anim_track_get_range(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  vexa::ID32 track = 0;
  if (!track_args(vm, e, anim, track)) return;
  const w::AnimRange r = w::anim_track_get_range(e, anim, track);
  // The script gets a list in the order [from, to]; a range from 0.5 to 2 arrives as [0.5, 2].
  const double values[2] = {r.from, r.to};
  render::set_list_result(vm, values, 2);
}

void anim_set_play_count(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  int32_t count = 0;
  if (anim_args(vm, e, anim) && args::int32(vm, 3, "play count", count)) w::anim_set_play_count(e, anim, count);
}

void anim_get_play_count(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  if (anim_args(vm, e, anim)) wrenSetSlotDouble(vm, 0, (double)w::anim_get_play_count(e, anim));
}

// Defines a setter taking a float from slot 3. `what` is the argument's name passed to
// args::number, and `call` runs only if both the anim and the number pass.
#define VEXA_ANIM_SET(fn_name, what, call)                                              \
  void fn_name(WrenVM* vm) {                                                            \
    w::Entity e;                                                                        \
    u32 anim = 0;                                                                       \
    float v = 0;                                                                        \
    if (anim_args(vm, e, anim) && args::number(vm, 3, what, v)) call(e, anim, v);       \
  }
// Defines the matching getter. The result is cast to double, the one number type Wren has; if the
// anim check fails, slot 0 is not written.
#define VEXA_ANIM_GET(fn_name, call)                                                  \
  void fn_name(WrenVM* vm) {                                                          \
    w::Entity e;                                                                      \
    u32 anim = 0;                                                                     \
    if (anim_args(vm, e, anim)) wrenSetSlotDouble(vm, 0, (double)call(e, anim));      \
  }

// Duration has a getter only, so scripts narrow playback through start and end. The interval time
// is named "position" to args::number.
VEXA_ANIM_SET(anim_set_rate, "rate", w::anim_set_rate)
VEXA_ANIM_GET(anim_get_rate, w::anim_get_rate)
VEXA_ANIM_SET(anim_set_start, "start", w::anim_set_start)
VEXA_ANIM_GET(anim_get_start, w::anim_get_start)
VEXA_ANIM_SET(anim_set_end, "end", w::anim_set_end)
VEXA_ANIM_GET(anim_get_end, w::anim_get_end)
VEXA_ANIM_GET(anim_get_duration, w::anim_get_duration)
VEXA_ANIM_SET(anim_set_interval_time, "position", w::anim_set_interval_time)
VEXA_ANIM_GET(anim_get_interval_time, w::anim_get_interval_time)

#undef VEXA_ANIM_SET
#undef VEXA_ANIM_GET

// What an event delivery needs: the script callback's number (its record owns
// the function and call handles) and the anim it was made for.
struct EventTarget {
  // 0 means no callback was made, and deliver_event then does nothing.
  uint32_t callback = 0;
  // Compared with the listener stored in the callback, to tell whether the number still stands for
  // this registration.
  uint32_t anim = 0;
  WrenVM* vm = nullptr;
  // This handle and `call` are borrowed: the struct has no destructor, and copying or dropping it
  // releases nothing.
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
};

void deliver_event(const EventTarget& t, u32 entity, u32 anim, f64 progress, f64 value, u32 type, u32 track,
                   vexa::ID32 kind) {
  // A destroyed callback has released its handles: nothing to call.
  if (t.callback == 0 || callback_get_listener(t.callback) != t.anim) return;
  // Wren handles belong to the VM that made them, so the VM is compared before any slot or handle
  // is used.
  if (t.vm != get_vm() || !may_call(t.vm, "Anim event")) return;
  // Eight slots: the function as receiver in slot 0 and its seven arguments in slots 1 to 7.
  wrenEnsureSlots(t.vm, 8);
  wrenSetSlotHandle(t.vm, 0, t.fn);
  // Entity and anim are tagged again, so the script function can pass them straight back to Anim's
  // methods.
  wrenSetSlotDouble(t.vm, 1, tagged_handle(HandleTag::entity, entity));
  wrenSetSlotDouble(t.vm, 2, tagged_handle(HandleTag::anim, anim));
  wrenSetSlotDouble(t.vm, 3, progress);
  wrenSetSlotDouble(t.vm, 4, value);
  wrenSetSlotDouble(t.vm, 5, (double)type);
  wrenSetSlotDouble(t.vm, 6, (double)track);
  wrenSetSlotDouble(t.vm, 7, (double)kind);
  wrenCall(t.vm, t.call);
}

// Registers a script function for an anim's events: check the arguments, take the handles, make
// the callback that owns them, then hook up the world. The hook comes last, so the world never
// holds a target without a callback.
void anim_on_event(WrenVM* vm) {
  w::Entity e;
  u32 anim = 0;
  if (!anim_args(vm, e, anim)) return;
  // Wren has no slot type for functions and reports them as unknown. Other objects are reported
  // that way too, so listener_arity still has to look at the value.
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "Anim expects a function to call");
    return;
  }
  if (!args::listener_arity(vm, 3, 7, "Anim.on_event")) return;
  // Shared, so every copy of the lambda below refers to the same target.
  auto target = std::make_shared<EventTarget>();
  target->vm = vm;
  target->anim = anim;
  // The handle keeps the function from being collected while the script itself holds no reference
  // to it.
  target->fn = wrenGetSlotHandle(vm, 3);
  // The seven underscores must agree with the arity checked above and with the slots filled in
  // deliver_event.
  target->call = wrenMakeCallHandle(vm, "call(_,_,_,_,_,_,_)");
  // The callback records the anim, so a delivery can tell it is still the one.
  target->callback = create_callback(vm, target->fn, target->call, anim);
  // With no callback to own them, both handles are still this function's to release.
  if (target->callback == 0) {
    wrenReleaseHandle(vm, target->fn);
    wrenReleaseHandle(vm, target->call);
    abort_fiber(vm, "no more script callbacks can be made");
    return;
  }
  w::anim_on_event(e, anim,
                   [target](u32 entity, u32 a, f64 progress, f64 value, u32 type, u32 track, vexa::ID32 kind) {
                     deliver_event(*target, entity, a, progress, value, type, track, kind);
                   });
  wrenEnsureSlots(vm, 1);
  // The script gets the callback's number as a plain number, not as a tagged handle.
  wrenSetSlotDouble(vm, 0, (double)target->callback);
}

// Declared for the track tools of the game's own modules; they change nothing.
void anim_nothing(WrenVM*) {}

}  // namespace

// Signatures bound to their functions. Slot 0 holds the receiver, so the first underscore is slot
// 1: in track_set the value, the fifth, is read from slot 5. Changing a signature means changing
// the slot numbers in its function.
const MethodEntry kAnimMethods[] = {
    {"create(_)", anim_create},
    {"destroy(_)", anim_destroy},
    {"has(_)", anim_has},
    {"play(_,_,_)", anim_play<false>},
    {"play_only(_,_,_)", anim_play<true>},
    {"get_active_anims(_)", anim_get_active_anims},
    {"valid(_,_)", anim_valid},
    {"get_source_id(_,_)", anim_get_source_id},
    {"get_state(_,_)", anim_get_state},
    {"stop(_,_,_)", anim_stop},
    {"stop_all(_,_)", anim_stop_all},
    {"has_track(_,_,_)", anim_has_track},
    {"track_set(_,_,_,_,_)", anim_track_set},
    {"track_set_range(_,_,_,_,_)", anim_track_set_range},
    {"track_get_range(_,_,_)", anim_track_get_range},
    {"set_play_count(_,_,_)", anim_set_play_count},
    {"get_play_count(_,_)", anim_get_play_count},
    {"set_rate(_,_,_)", anim_set_rate},
    {"get_rate(_,_)", anim_get_rate},
    {"set_start(_,_,_)", anim_set_start},
    {"get_start(_,_)", anim_get_start},
    {"set_end(_,_,_)", anim_set_end},
    {"get_end(_,_)", anim_get_end},
    {"get_duration(_,_)", anim_get_duration},
    {"set_interval_time(_,_,_)", anim_set_interval_time},
    {"get_interval_time(_,_)", anim_get_interval_time},
    {"on_event(_,_,_)", anim_on_event},
    {"create_track(_,_,_,_)", anim_nothing},
    {"track_set_channel_(_,_,_,_,_,_,_)", anim_nothing},
};
// Computed from the array, so a new entry is counted without further edits.
const int kAnimMethodCount = (int)(sizeof(kAnimMethods) / sizeof(kAnimMethods[0]));

}  // namespace vexa::script::world

/*
 * Stores typed arguments as owned heap copies and passes them to registered callbacks, at once and
 * again from a queue. An emit first copies the caller's block into the queue, then calls the
 * matching listeners with the caller's own block; a flush later hands the queued copies to the
 * catch-all and runtime listeners. Both paths go through one delivery routine, which works on a
 * snapshot of the listener list and counts its nesting depth so that removed listeners are deleted
 * only when none can still be in use. The lists live in one file-wide state that must be created
 * before listening and is torn down explicitly.
 */
#include "vexa.runtime.events.h"

#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vexa.unique.h"
#include "vx/memory.h"

namespace vexa::runtime {

// ---- argument block ----

namespace {

// Payload size of the fixed-size types; 0 for strings (any length).
u32 fixed_size(u8 type) {
  switch (type) {
    case kArgBool: return 1;
    case kArgNumber: return 8;
    case kArgId32: return 4;
    case kArgUint64: return 8;
    case kArgFloat2: return 8;
    case kArgFloat3: return 12;
    case kArgFloat4: return 16;
    default: return 0;
  }
}

}  // namespace

bool Args::set(ID32 key, u8 type, u32 size, const void* payload) {
  // The largest u32 is refused because a string needs size + 1 bytes, which would wrap to 0. A
  // float3 passes only with size 12; a string may have any other length, 0 included.
  if (type < kArgBool || type > kArgFloat4 || (type != kArgString && size != fixed_size(type)) ||
      (size > 0 && !payload) || size == 0xFFFFFFFFu) {
    vexa::log::error("vexa / runtime / args / refusing argument {} of type {} and size {}\n", key, (u32)type, size);
    return false;
  }
  const u32 bytes = type == kArgString ? size + 1 : size;
  // The new copy is made before the old payload is freed, so a payload that points into this
  // block's own value for the same key can be stored, and a failed allocation leaves the old value
  // in place.
  void* copy = value_allocator->allocate(bytes ? bytes : 1, 8, __FILE__, "set", __LINE__);
  if (!copy) return false;
  if (size) std::memcpy(copy, payload, size);
  if (type == kArgString) ((char*)copy)[size] = 0;

  const u32 i = vx::hash::detail::find_index(values, (u64)key);
  if (i != vx::Hash<ArgValue>::END) {
    ArgValue& v = values._entries.data[i].value;
    if (v.type != kArgNone) value_allocator->deallocate(v.data);
    v = ArgValue{key, type, size, copy};
    return true;
  }
  vx::hash::set(values, (u64)key, ArgValue{key, type, size, copy});
  return true;
}

void Args::destroy() {
  for (u32 i = 0; i < values._entries.size; ++i) {
    ArgValue& v = values._entries.data[i].value;
    if (v.type != kArgNone) value_allocator->deallocate(v.data);
  }
  // With no entries left, a second call finds no payload to free; this matters because the
  // destructor calls destroy again after an explicit one.
  values._entries.size = 0;
  vx::array::set_capacity(values._entries, 0);
  vx::array::set_capacity(values._buckets, 0);
}

bool Args::set_bool(ID32 key, bool value) {
  const u8 b = value ? 1 : 0;
  return set(key, kArgBool, 1, &b);
}
bool Args::set_number(ID32 key, f64 value) { return set(key, kArgNumber, 8, &value); }
// The text needs no NUL of its own, since the length decides what is copied. Null text is stored
// as an empty string, whatever length was passed.
bool Args::set_string(ID32 key, const char* text, u32 length) {
  return set(key, kArgString, text ? length : 0, text ? text : "");
}
bool Args::set_string(ID32 key, const char* text) {
  return set_string(key, text, text ? (u32)std::strlen(text) : 0);
}
bool Args::set_id32(ID32 key, ID32 value) { return set(key, kArgId32, 4, &value); }
bool Args::set_uint64(ID32 key, u64 value) { return set(key, kArgUint64, 8, &value); }
bool Args::set_float2(ID32 key, f32 x, f32 y) {
  const f32 v[2] = {x, y};
  return set(key, kArgFloat2, sizeof v, v);
}
bool Args::set_float3(ID32 key, f32 x, f32 y, f32 z) {
  const f32 v[3] = {x, y, z};
  return set(key, kArgFloat3, sizeof v, v);
}
bool Args::set_float4(ID32 key, f32 x, f32 y, f32 z, f32 w) {
  const f32 v[4] = {x, y, z, w};
  return set(key, kArgFloat4, sizeof v, v);
}

// The result points into the entry array, so it should not be held across a set that adds a key,
// which may move the entries.
const ArgValue* Args::find(ID32 key) const {
  const u32 i = vx::hash::detail::find_index(values, (u64)key);
  return i == vx::Hash<ArgValue>::END ? nullptr : &values._entries.data[i].value;
}

bool Args::get_bool(ID32 key, bool fallback) const {
  const ArgValue* v = find(key);
  return (v && v->type == kArgBool) ? *(const u8*)v->data != 0 : fallback;
}
// Nothing is converted: a value stored as an id32 or uint64 yields the fallback here.
f64 Args::get_number(ID32 key, f64 fallback) const {
  const ArgValue* v = find(key);
  if (!v || v->type != kArgNumber) return fallback;
  f64 out;
  std::memcpy(&out, v->data, 8);
  return out;
}
// Returns the block's own bytes, valid until the key is set again or the block is destroyed.
const char* Args::get_string(ID32 key, const char* fallback) const {
  const ArgValue* v = find(key);
  return (v && v->type == kArgString) ? (const char*)v->data : fallback;
}
ID32 Args::get_id32(ID32 key, ID32 fallback) const {
  const ArgValue* v = find(key);
  if (!v || v->type != kArgId32) return fallback;
  ID32 out;
  std::memcpy(&out, v->data, 4);
  return out;
}
u64 Args::get_uint64(ID32 key, u64 fallback) const {
  const ArgValue* v = find(key);
  if (!v || v->type != kArgUint64) return fallback;
  u64 out;
  std::memcpy(&out, v->data, 8);
  return out;
}

// ---- listeners and the queue ----

namespace {

struct QueuedEvent {
  explicit QueuedEvent(ID32 event, vx::Allocator& scratch) : id(event), args(scratch) {}
  ID32 id;
  Args args;
};

struct State {
  vx::Array<Listener*>* listeners = nullptr;
  vx::Array<QueuedEvent*>* queue = nullptr;
  // Listeners removed while a delivery runs wait here until the outermost
  // delivery ends: the delivery may still hold them, and one of them may be
  // the callback that is running.
  vx::Array<Listener*>* retired = nullptr;
  // Depth of nested deliveries, since a callback may emit again.
  u32 delivering = 0;
  bool flushing = false;
};

State g;

template <typename T>
vx::Array<T>* make_array(const char* function) {
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(vx::Array<T>), alignof(vx::Array<T>), __FILE__, function, __LINE__);
  return new (p) vx::Array<T>(a);
}

template <typename T>
void free_array(vx::Array<T>* array) {
  if (!array) return;
  array->~Array<T>();
  vx::memory::default_allocator().deallocate(array);
}

// Runs the destructor by hand, which frees the argument copies, and then returns the memory to the
// scratch allocator that emit took it from.
void free_queued(QueuedEvent* e) {
  e->~QueuedEvent();
  vx::memory::default_scratch_allocator().deallocate(e);
}

// Calls, once each, the listeners present now whose event is `a` or `b`.
void deliver(ID32 a, ID32 b, ID32 delivered, Args* args) {
  if (!g.listeners || g.listeners->size == 0) return;
  vx::TempAllocator<512> temp;
  vx::Array<Listener*> present(temp);
  for (u32 i = 0; i < g.listeners->size; ++i) {
    Listener* l = g.listeners->data[i];
    // One test for both ids adds a listener once even when a and b are equal, as when the
    // catch-all id itself is emitted.
    if (l->event == a || l->event == b) vx::array::push_back(present, l);
  }
  ++g.delivering;
  for (u32 i = 0; i < present.size; ++i) {
    Listener* l = present.data[i];
    // Reading the flag is valid even after an unlisten from a callback, because the object is then
    // parked in the retired list rather than deleted.
    if (l->removed) continue;
    const ID32 id = delivered;
    l->callback(&id, args);
  }
  // An emit inside a callback raises the depth to 2 and drops it back to 1, deleting nothing; the
  // outer snapshot may still hold the retired listeners until the depth reaches 0.
  if (--g.delivering == 0 && g.retired) {
    for (u32 i = 0; i < g.retired->size; ++i) delete g.retired->data[i];
    g.retired->size = 0;
  }
}

}  // namespace

void init_events() {
  if (g.listeners) return;
  g.listeners = make_array<Listener*>("init");
  g.queue = make_array<QueuedEvent*>("init");
  g.retired = make_array<Listener*>("init");
  g.delivering = 0;
  g.flushing = false;
}

void destroy_events() {
  if (!g.listeners) return;
  for (u32 i = 0; i < g.listeners->size; ++i) delete g.listeners->data[i];
  for (u32 i = 0; i < g.retired->size; ++i) delete g.retired->data[i];
  for (u32 i = 0; i < g.queue->size; ++i) free_queued(g.queue->data[i]);
  free_array(g.listeners);
  free_array(g.retired);
  free_array(g.queue);
  g.listeners = nullptr;
  g.retired = nullptr;
  g.queue = nullptr;
}

unique::UUID listen(ID32 event, ListenFn callback) {
  if (!g.listeners || !callback) {
    vexa::log::error("vexa / runtime / events / refusing listener of {}\n", event);
    return {};
  }
  Listener* l = new Listener{event, std::move(callback), unique::make_uuid(), false};
  vx::array::push_back(*g.listeners, l);
  return l->key;
}

void unlisten(const unique::UUID& key) {
  if (!g.listeners || unique::is_zero(key)) return;
  for (u32 i = 0; i < g.listeners->size; ++i) {
    Listener* l = g.listeners->data[i];
    if (!(l->key == key)) continue;
    // The last listener fills the gap, so call order is not kept after a removal: A, B, C, D
    // without B becomes A, D, C.
    g.listeners->data[i] = g.listeners->data[g.listeners->size - 1];
    --g.listeners->size;
    l->removed = true;
    if (g.delivering)
      vx::array::push_back(*g.retired, l);
    else
      delete l;
    return;
  }
}

void emit(ID32 id, Args& args, bool immediate_only) {
  if (!immediate_only) {
    // Written into the caller's block, replacing any `type` argument it had, so the immediate
    // listeners see it too.
    args.set_id32(kArgKeyType, id);
    if (g.queue) {
      vx::Allocator& scratch = vx::memory::default_scratch_allocator();
      void* p = scratch.allocate(sizeof(QueuedEvent), alignof(QueuedEvent), __FILE__, "emit", __LINE__);
      QueuedEvent* e = new (p) QueuedEvent(id, scratch);
      // Copied before the immediate delivery, so changes a listener makes to the block do not
      // reach the queued copy.
      for (u32 i = 0; i < args.values._entries.size; ++i) {
        const ArgValue& v = args.values._entries.data[i].value;
        if (v.type != kArgNone) e->args.set(v.key, v.type, v.size, v.data);
      }
      vx::array::push_back(*g.queue, e);
    }
  }
  deliver(id, kEventAll, id, &args);
}

void emit(ID32 id) {
  vx::TempAllocator<256> temp;
  Args args(temp);
  emit(id, args, false);
  args.destroy();
}

void flush_events() {
  // A flush called from a callback returns here; otherwise it would deliver the same queued events
  // again from the start.
  if (!g.queue || g.flushing) return;
  g.flushing = true;
  const u32 n = g.queue->size;
  // The queue's data pointer is read anew on each pass because an emit in a callback may grow the
  // array. The events are allocated one by one, so the block being delivered stays where it is.
  for (u32 i = 0; i < n; ++i) deliver(kEventAll, kEventRuntime, kEventRuntime, &g.queue->data[i]->args);
  for (u32 i = 0; i < n; ++i) free_queued(g.queue->data[i]);
  const u32 left = g.queue->size - n;
  // With 3 events queued and 2 more emitted during delivery, n is 3 and left is 2: the two new
  // pointers move to the front for the next flush.
  if (left) std::memmove(g.queue->data, g.queue->data + n, (size_t)left * sizeof(QueuedEvent*));
  g.queue->size = left;
  g.flushing = false;
}

// During a flush this still includes the events being delivered, as the size is lowered only at
// the end.
u32 queued_event_count() { return g.queue ? g.queue->size : 0; }

}  // namespace vexa::runtime

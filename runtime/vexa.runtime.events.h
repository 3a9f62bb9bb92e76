#pragma once
// Engine events: the runtime's notification channel. Engine code emits an event
// under an ID32 name with a block of typed, named arguments. Listeners of that
// name and of `*` are called at once; unless the emitter asks for immediate
// delivery only, a copy of the block is queued and delivered at the end of the
// frame (flush_events) to the listeners of `engine.runtime.event` and of `*`,
// with the argument `type` holding the name it was emitted under.
//
// In every delivery a listener present when the delivery starts is called at
// most once, a listener removed during it is not called after its removal, and
// a listener added during it is first called by the next delivery.
// Main thread only.

#include <functional>

#include "vexa.types.h"
#include "vx/hash.h"

namespace vexa::runtime {

enum ArgType : u8 {
  kArgNone = 0,
  kArgBool = 1,    // 1 byte
  kArgNumber = 2,  // f64
  kArgString = 3,  // the bytes, stored with a NUL after them
  kArgId32 = 4,    // ID32
  kArgUint64 = 5,  // u64
  kArgFloat2 = 6,  // two f32
  kArgFloat3 = 7,  // three f32
  kArgFloat4 = 8,  // four f32
};

inline constexpr ID32 kEventAll = hash32("*");
inline constexpr ID32 kEventRuntime = hash32("engine.runtime.event");
inline constexpr ID32 kArgKeyType = hash32("type");

struct ArgValue {
  ID32 key;
  u8 type;
  u32 size;    // payload length in bytes, without a string's NUL
  void* data;  // the block's own copy
};

// A typed key-value block. Keys are unique; entries keep their insertion order
// (the order readers walk them in). Payload copies come from the value
// allocator, the table from the allocator the block was made with.
struct Args {
  explicit Args(vx::Allocator& allocator) : values(allocator), value_allocator(&allocator) {}
  Args(vx::Allocator& table_allocator, vx::Allocator& payload_allocator)
      : values(table_allocator), value_allocator(&payload_allocator) {}
  ~Args() { destroy(); }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // Inserts or replaces one argument with a copy of `size` bytes of payload.
  // Refused (false, logged) for an unknown type, a size that does not fit the
  // type, or a missing payload.
  bool set(ID32 key, u8 type, u32 size, const void* payload);
  // Frees every payload copy, then the table.
  void destroy();

  bool set_bool(ID32 key, bool value);
  bool set_number(ID32 key, f64 value);
  bool set_string(ID32 key, const char* text, u32 length);
  bool set_string(ID32 key, const char* text);
  bool set_id32(ID32 key, ID32 value);
  bool set_uint64(ID32 key, u64 value);
  bool set_float2(ID32 key, f32 x, f32 y);
  bool set_float3(ID32 key, f32 x, f32 y, f32 z);
  bool set_float4(ID32 key, f32 x, f32 y, f32 z, f32 w);

  // Reading: the argument of a key (null when absent), the number of arguments
  // and the argument at an entry position, in insertion order.
  const ArgValue* find(ID32 key) const;
  u32 count() const { return values._entries.size; }
  const ArgValue* at(u32 index) const {
    return index < values._entries.size ? &values._entries.data[index].value : nullptr;
  }
  // Typed reads with a default for an absent key or another type.
  bool get_bool(ID32 key, bool fallback) const;
  f64 get_number(ID32 key, f64 fallback) const;
  const char* get_string(ID32 key, const char* fallback) const;
  ID32 get_id32(ID32 key, ID32 fallback) const;
  u64 get_uint64(ID32 key, u64 fallback) const;

  vx::Hash<ArgValue> values;
  vx::Allocator* value_allocator;
};

// A listener receives a pointer to the delivered event id and the block; it
// must not keep the block beyond the call.
using ListenFn = std::function<void(const ID32* event, Args* args)>;

struct Listener {
  ID32 event;
  ListenFn callback;
  unique::UUID key;
  bool removed;
};

// Creates the listener list and the event queue / frees every listener and
// every queued copy (undelivered).
void init_events();
void destroy_events();

// Appends a listener of an event id (or kEventAll); returns its key.
unique::UUID listen(ID32 event, ListenFn callback);
// Removes the listener with that key; nothing when none has it.
void unlisten(const unique::UUID& key);
// Delivers at once and, unless immediate only, sets the block's `type` to id
// and queues a copy for the frame end.
void emit(ID32 id, Args& args, bool immediate_only = false);
// Emits with an empty block.
void emit(ID32 id);
// The frame-end delivery of the events queued when it starts; events emitted
// during it wait for the next one.
void flush_events();
// Number of queued copies waiting for the frame end.
u32 queued_event_count();

}  // namespace vexa::runtime

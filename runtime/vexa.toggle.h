#pragma once
// Toggle groups: for any number of u64 keys, whether each is on, when several
// parties may switch a key off independently. Every off request must be matched
// by an on request before the key is on again, and a key can depend on up to
// kMaxToggleLinks other keys of its group (one level deep). Groups are
// addressed by handles; a handle that is not live is refused with a logged
// error. Main thread only.

#include "parray.h"
#include "vexa.types.h"
#include "vx/hash.h"

namespace vexa::toggle {

inline constexpr u32 kMaxToggleLinks = 8;

struct Element {
  i32 off_count;  // outstanding off requests, never below 0
  i32 link_count;
  u32 handle;
  u64 key;
  u32 links[kMaxToggleLinks];  // element handles this one depends on
};

struct Toggle {
  u32 handle;
  parray<Element> elements;
  vx::Hash<u32> keys;  // key -> element handle
};

// Creates the store (start-up) / frees every group still alive and the store.
void init();
void shutdown();

// A new empty group's handle (0 when the store does not exist).
u32 create();
bool valid(u32 handle);
// Frees the group; false when the handle is not live.
bool destroy(u32 handle);
// Records one on or one off request for the key; false when refused.
bool set(u32 handle, u64 key, bool on);
// Whether the key is on (off for a key never set, and for a refused handle).
bool get(u32 handle, u64 key);
// Makes the from key depend on the to key. False when the handle is not live,
// either key was never set, or the from key already holds kMaxToggleLinks
// links; linking twice stores one link.
bool link(u32 handle, u64 from, u64 to);
// The number of links the key holds; -1 when the handle is not live or the
// key was never set.
i32 link_count(u32 handle, u64 key);
// Appends to `out`, in the given order, every key of `keys` that is on.
bool filter(u32 handle, const u64* keys, u32 count, vx::Array<u64>& out);

}  // namespace vexa::toggle

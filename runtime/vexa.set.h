#pragma once
// Sets: ordered lists of 32-bit handles of one kind (named by the set's tag)
// with a membership index, shared between engine code and scripts by their own
// handle. The same item may be listed more than once; the index holds it once.
// A handle that is not live, or an index past the end, is refused with a
// logged error. Main thread only.

#include "parray.h"
#include "vexa.types.h"
#include "vx/hash.h"

namespace vexa::set {

struct Set {
  u32 tag;  // upper 32 bits of the script handles get_handle builds
  vx::Array<u32> items;
  vx::Hash<u32> index;
  // Lent to scripts by the engine, which destroys it itself: scripts may
  // read it but not destroy it.
  bool engine_owned = false;
};

// Creates the store (start-up) / frees every set still alive and the store.
void init();
void shutdown();

// A new empty set's handle (0 when the store does not exist).
u32 create(u32 tag);
bool destroy(u32 handle);
bool valid(u32 handle);
// Empties the list (its storage stays) and the index.
bool clear(u32 handle);
// Raises the list's capacity to exactly n when n exceeds it.
bool reserve(u32 handle, u32 n);
bool has(u32 handle, u32 item);
// Appends the item and records it in the index.
bool add(u32 handle, u32 item);
bool add_tagged(u32 handle, u32 item);
// Takes out the item's first occurrence (later items move down) and drops it
// from the index; false when it was not listed.
bool remove(u32 handle, u32 item);
bool remove_tagged(u32 handle, u32 item);
// The item at a list position; 0 when refused.
u32 get(u32 handle, u32 index);
// 0 when the item is 0 (or refused), else (tag << 32) | item.
u64 get_handle(u32 handle, u32 index);
// Number of listed items; 0 when refused.
u32 count(u32 handle);
// Marks a set as the engine's (scripts may not destroy it) / asks whether it is.
bool set_engine_owned(u32 handle, bool owned);
bool engine_owned(u32 handle);

}  // namespace vexa::set

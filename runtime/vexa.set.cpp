/*
 * Keeps sets in one pool, `g_store`, and resolves handles through lookup, which logs and refuses
 * dead ones; valid and engine_owned ask the pool directly and stay quiet. Each set has two views
 * that the operations update together: `items` holds order and positions, `index` answers
 * membership without a scan. init must run before create.
 */
#include "vexa.set.h"

#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vx/memory.h"

namespace vexa::set {
namespace {

parray<Set*>* g_store = nullptr;

Set* lookup(u32 handle, const char* operation) {
  if (g_store && g_store->valid(handle)) return g_store->get(handle);
  vexa::log::error("vexa / set / {}: invalid set handle {}\n", operation, handle);
  return nullptr;
}

void free_set(Set* s) {
  s->~Set();
  vx::memory::default_allocator().deallocate(s);
}

// The pointer leads into the list's storage, so it must be read before anything adds to or removes
// from the set.
const u32* item_at(u32 handle, u32 index, const char* operation) {
  Set* s = lookup(handle, operation);
  if (!s) return nullptr;
  if (index >= s->items.size) {
    vexa::log::error("vexa / set / {}: index {} out of range, the set holds {} items\n", operation, index,
                     s->items.size);
    return nullptr;
  }
  return &s->items.data[index];
}

}  // namespace

void init() {
  if (g_store) return;
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(parray<Set*>), alignof(parray<Set*>), __FILE__, "init", __LINE__);
  g_store = new (p) parray<Set*>();
  g_store->init(a);
}

// Handles kept by callers are refused after this, since lookup also checks that the store exists.
void shutdown() {
  if (!g_store) return;
  for (u32 d = 1; d < g_store->size(); ++d) free_set(g_store->_items[d]);
  g_store->destroy();
  g_store->~parray<Set*>();
  vx::memory::default_allocator().deallocate(g_store);
  g_store = nullptr;
}

u32 create(u32 tag) {
  if (!g_store) {
    vexa::log::error("vexa / set / create: the set store does not exist\n");
    return 0;
  }
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(Set), alignof(Set), __FILE__, "create", __LINE__);
  Set* s = new (p) Set{tag, vx::Array<u32>(a), vx::Hash<u32>(a)};
  return g_store->add(s);
}

// Does not look at engine_owned, so a caller acting for a script has to ask for that first.
bool destroy(u32 handle) {
  Set* s = lookup(handle, "destroy");
  if (!s) return false;
  g_store->remove(handle);
  free_set(s);
  return true;
}

bool valid(u32 handle) { return g_store && g_store->valid(handle); }

bool clear(u32 handle) {
  Set* s = lookup(handle, "clear");
  if (!s) return false;
  vx::array::clear(s->items);
  vx::hash::clear(s->index);
  return true;
}

bool reserve(u32 handle, u32 n) {
  Set* s = lookup(handle, "reserve");
  if (!s) return false;
  vx::array::reserve(s->items, n);
  return true;
}

bool has(u32 handle, u32 item) {
  Set* s = lookup(handle, "has");
  return s && vx::hash::has(s->index, (u64)item);
}

bool add(u32 handle, u32 item) {
  Set* s = lookup(handle, "add");
  if (!s) return false;
  // Adding 7 twice gives the list 7, 7 and a count of 2, but a single index entry.
  vx::array::push_back(s->items, item);
  vx::hash::set(s->index, (u64)item, item);
  return true;
}

bool add_tagged(u32 handle, u32 item) { return add(handle, item); }

bool remove(u32 handle, u32 item) {
  Set* s = lookup(handle, "remove");
  if (!s) return false;
  for (u32 i = 0; i < s->items.size; ++i) {
    if (s->items.data[i] != item) continue;
    // Closes the gap and keeps the order: removing 7 from 5, 7, 9 finds i = 1, moves one item down
    // and leaves 5, 9. For the last item the move is zero bytes long.
    std::memmove(s->items.data + i, s->items.data + i + 1, (size_t)(s->items.size - i - 1) * sizeof(u32));
    --s->items.size;
    vx::hash::remove(s->index, (u64)item);
    return true;
  }
  return false;
}

bool remove_tagged(u32 handle, u32 item) { return remove(handle, item); }

// A stored item of 0 looks the same as a refusal; compare the index with count() to tell them
// apart.
u32 get(u32 handle, u32 index) {
  const u32* item = item_at(handle, index, "get");
  return item ? *item : 0;
}

u64 get_handle(u32 handle, u32 index) {
  const u32* item = item_at(handle, index, "get_handle");
  if (!item || *item == 0) return 0;
  // The tag is widened before the shift so that its bits are not lost: tag 2 and item 5 give
  // 0x0000000200000005.
  return ((u64)g_store->get(handle)->tag << 32) | (u64)*item;
}

u32 count(u32 handle) {
  Set* s = lookup(handle, "count");
  return s ? s->items.size : 0;
}

bool set_engine_owned(u32 handle, bool owned) {
  Set* s = lookup(handle, "set_engine_owned");
  if (!s) return false;
  s->engine_owned = owned;
  return true;
}

bool engine_owned(u32 handle) { return valid(handle) && g_store->get(handle)->engine_owned; }

}  // namespace vexa::set

/*
 * Decides whether a key is on by counting outstanding off requests, its own and those of the keys
 * it links to. g_store owns heap-allocated groups; in each, a hash leads from key to element
 * handle, and the element holds the count and links. The first set of a key creates its element,
 * so link works only after both keys were set. init must come before create.
 */
#include "vexa.toggle.h"

#include <new>

#include "vexa.log.h"
#include "vx/memory.h"

namespace vexa::toggle {
namespace {

parray<Toggle*>* g_store = nullptr;

Toggle* group(u32 handle, const char* operation) {
  if (g_store && g_store->valid(handle)) return g_store->get(handle);
  vexa::log::error("vexa / toggle / {}: invalid toggle group handle {}\n", operation, handle);
  return nullptr;
}

// The element of a key, or null when the key was never set.
Element* element_of(Toggle& t, u64 key) {
  const u32 h = vx::hash::get(t.keys, key, 0u);
  return t.elements.valid(h) ? &t.elements.get(h) : nullptr;
}

void free_group(Toggle* t) {
  vx::Allocator& a = vx::memory::default_allocator();
  t->elements.destroy();
  t->~Toggle();
  a.deallocate(t);
}

bool state(Toggle& t, u64 key) {
  const Element* e = element_of(t, key);
  if (!e || e->off_count > 0) return false;
  // Reads only the counts of direct links, without recursion: with A linked to B and B to C, an
  // off on C turns B off but leaves A on.
  for (i32 i = 0; i < e->link_count; ++i) {
    const u32 h = e->links[i];
    if (t.elements.valid(h) && t.elements.get(h).off_count > 0) return false;
  }
  return true;
}

}  // namespace

void init() {
  if (g_store) return;
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(parray<Toggle*>), alignof(parray<Toggle*>), __FILE__, "init", __LINE__);
  g_store = new (p) parray<Toggle*>();
  g_store->init(a);
}

void shutdown() {
  if (!g_store) return;
  for (u32 d = 1; d < g_store->size(); ++d) free_group(g_store->_items[d]);
  g_store->destroy();
  g_store->~parray<Toggle*>();
  vx::memory::default_allocator().deallocate(g_store);
  g_store = nullptr;
}

u32 create() {
  if (!g_store) {
    vexa::log::error("vexa / toggle / create: the toggle store does not exist\n");
    return 0;
  }
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(Toggle), alignof(Toggle), __FILE__, "create", __LINE__);
  Toggle* t = new (p) Toggle{0, {}, vx::Hash<u32>(a)};
  t->elements.init(a);
  t->handle = g_store->add(t);
  return t->handle;
}

bool valid(u32 handle) { return g_store && g_store->valid(handle); }

bool destroy(u32 handle) {
  Toggle* t = group(handle, "destroy");
  if (!t) return false;
  // The handle is retired before the memory goes, so the store does not keep a pointer to a freed
  // group.
  g_store->remove(handle);
  free_group(t);
  return true;
}

bool set(u32 handle, u64 key, bool on) {
  Toggle* t = group(handle, "set");
  if (!t) return false;
  Element* e = element_of(*t, key);
  if (!e) {
    Element fresh{};
    fresh.key = key;
    const u32 h = t->elements.add(fresh);
    // The handle is known only after add, so it is written into the stored element; link later
    // compares and stores it.
    t->elements.get(h).handle = h;
    vx::hash::set(t->keys, key, h);
    e = &t->elements.get(h);
  }
  // Off, off, on leaves a count of 1, still off. An on at zero is not saved up: on, on, off ends
  // off.
  if (on)
    e->off_count = e->off_count > 0 ? e->off_count - 1 : 0;
  else
    ++e->off_count;
  return true;
}

bool get(u32 handle, u64 key) {
  Toggle* t = group(handle, "get");
  return t ? state(*t, key) : false;
}

bool link(u32 handle, u64 from, u64 to) {
  Toggle* t = group(handle, "link");
  if (!t) return false;
  Element* a = element_of(*t, from);
  Element* b = element_of(*t, to);
  if (!a || !b) return false;
  for (i32 i = 0; i < a->link_count; ++i)
    if (a->links[i] == b->handle) return true;
  if (a->link_count >= (i32)kMaxToggleLinks) {
    vexa::log::error("vexa / toggle / link: key {} already depends on {} keys\n", from, kMaxToggleLinks);
    return false;
  }
  a->links[a->link_count++] = b->handle;
  return true;
}

i32 link_count(u32 handle, u64 key) {
  // Tested first so that a dead handle gives -1 without the error group would log.
  if (!valid(handle)) return -1;
  Toggle* t = group(handle, "link_count");
  Element* e = t ? element_of(*t, key) : nullptr;
  return e ? e->link_count : -1;
}

bool filter(u32 handle, const u64* keys, u32 count, vx::Array<u64>& out) {
  Toggle* t = group(handle, "filter");
  if (!t) return false;
  // `out` is not cleared, and a key listed twice is appended twice.
  for (u32 i = 0; i < count; ++i)
    if (state(*t, keys[i])) vx::array::push_back(out, keys[i]);
  return true;
}

}  // namespace vexa::toggle

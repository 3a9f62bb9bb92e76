/*
 * Maps 32-bit name hashes back to owned copies of the texts they came from. id32 hashes a text and
 * hands it to add, which passes it to record; record stores a copy when the table exists and the
 * id is new. The getters read through lookup. Before init and after destroy hashing still gives
 * the same ids, but nothing is stored and lookups find nothing.
 */
#include "vexa.names.h"

#include <cstring>

#include "vx/hash.h"
#include "vx/memory.h"

namespace vexa::names {
namespace {

vx::Allocator* g_allocator = nullptr;
vx::Hash<Name>* g_map = nullptr;

const char* const kSeedNames[] = {
    "engine.runtime.window.shown",
    "engine.runtime.window.hidden",
    "engine.runtime.window.exposed",
    "engine.runtime.window.moved",
    "engine.runtime.window.resized",
    "engine.runtime.window.size_changed",
    "engine.runtime.window.minimized",
    "engine.runtime.window.maximized",
    "engine.runtime.window.restored",
    "engine.runtime.window.enter",
    "engine.runtime.window.leave",
    "engine.runtime.window.focused",
    "engine.runtime.window.unfocused",
    "engine.runtime.window.close",
    "engine.runtime.asset.change",
    "x",
    "y",
    "id",
    "type",
    "path",
    "root",
    "name",
    "event",
    "renamed",
    "changed",
    "created",
    "removed",
    "complete",
    "tick",
    "start",
    "font.pages",
    "Image",
    "vexa: modifier/prototype",
};

// The result points into the entry array, which a later insert may move, so use it at once and do
// not keep it.
const Name* lookup(ID32 id) {
  if (!g_map) return nullptr;
  const u32 i = vx::hash::detail::find_index(*g_map, (u64)id);
  if (i == vx::Hash<Name>::END) return nullptr;
  return &g_map->_entries.data[i].value;
}

void record(ID32 id, const char* text, u32 length) {
  if (!g_map) return;
  // Checked before allocating: overwriting an entry would leak its copy and change the text behind
  // an id already handed out.
  if (vx::hash::has(*g_map, (u64)id)) return;
  char* copy = (char*)g_allocator->allocate(length + 1, 8, __FILE__, "add", __LINE__);
  if (!copy) return;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  vx::hash::set(*g_map, (u64)id, Name{id, length, copy});
}

}  // namespace

void init() {
  if (g_map) return;
  g_allocator = &vx::memory::default_allocator();
  void* p = g_allocator->allocate(sizeof(vx::Hash<Name>), alignof(vx::Hash<Name>), __FILE__, "init", __LINE__);
  g_map = new (p) vx::Hash<Name>(*g_allocator);
  // id32 records through g_map, so the table has to exist before this loop or the seeds would be
  // dropped.
  for (const char* name : kSeedNames) vexa::id32(name);
}

void destroy() {
  if (!g_map) return;
  // The copies are reachable only through the entries, so they go before the arrays are released.
  for (u32 i = 0; i < g_map->_entries.size; ++i) g_allocator->deallocate(g_map->_entries.data[i].value.text);
  vx::array::set_capacity(g_map->_entries, 0);
  vx::array::set_capacity(g_map->_buckets, 0);
  g_map->~Hash<Name>();
  g_allocator->deallocate(g_map);
  g_map = nullptr;
  g_allocator = nullptr;
}

void add(ID32 id, const char* text, u32 length) {
  // A missing text names nothing: recording an empty name here would keep the
  // id's real name from ever being recorded.
  if (!text) return;
  record(id, text, length);
}

// The text belongs to the table and stays valid until destroy, even when further names are added.
const char* get(ID32 id, u32* length) {
  const Name* n = lookup(id);
  if (!n) return nullptr;
  if (length) *length = n->length;
  return n->text;
}

const char* find(ID32 id) { return get(id, nullptr); }

const char* get_or_unknown(ID32 id) {
  const char* text = get(id, nullptr);
  return text ? text : "<unknown>";
}

}  // namespace vexa::names

namespace vexa {

ID32 id32(const char* text) {
  if (!text) return hash32("", 0);
  return id32(text, (u32)std::strlen(text));
}

ID32 id32(const char* text, u32 length) {
  if (!text) length = 0;
  const ID32 id = hash32(text ? text : "", length);
  names::add(id, text ? text : "", length);
  return id;
}

}  // namespace vexa

/*
 * Keeps the plots in one hash map keyed by id, with each plot's samples in a separately allocated
 * array that the entry owns through a raw pointer. The map and its allocator are shared by the
 * whole module and exist only between init and destroy; outside that span lookups find nothing and
 * define does nothing. Samples enter through add, which trims the history to its limit, and the
 * readers go through the same lookup.
 */
#include "vexa.plot.h"

#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vexa.runtime.tick.h"
#include "vx/hash.h"
#include "vx/memory.h"

namespace vexa::plot {
namespace {

vx::Allocator* g_allocator = nullptr;
vx::Hash<Plot>* g_map = nullptr;

Plot* lookup(ID32 id) {
  if (!g_map) return nullptr;
  const u32 i = vx::hash::detail::find_index(*g_map, (u64)id);
  if (i == vx::Hash<Plot>::END) return nullptr;
  // The result points into the map's own entry storage, so callers use it at once and do not keep
  // it.
  Plot* p = &g_map->_entries.data[i].value;
  return p->id == 0 ? nullptr : p;
}

void free_samples(vx::Array<Sample>* samples) {
  if (!samples) return;
  samples->~Array<Sample>();
  g_allocator->deallocate(samples);
}

}  // namespace

void init() {
  if (g_map) return;
  g_allocator = &vx::memory::default_allocator();
  void* p = g_allocator->allocate(sizeof(vx::Hash<Plot>), alignof(vx::Hash<Plot>), __FILE__, "init", __LINE__);
  g_map = new (p) vx::Hash<Plot>(*g_allocator);
}

void destroy() {
  if (!g_map) return;
  // Plot holds a bare pointer, so the sample arrays go first, while the map and the allocator are
  // still there.
  for (u32 i = 0; i < g_map->_entries.size; ++i) free_samples(g_map->_entries.data[i].value.samples);
  g_map->~Hash<Plot>();
  g_allocator->deallocate(g_map);
  g_map = nullptr;
  g_allocator = nullptr;
}

void define(const ID32& id, u32 type, u32 max_history) {
  if (!g_map) return;
  void* mem = g_allocator->allocate(sizeof(vx::Array<Sample>), alignof(vx::Array<Sample>), __FILE__, "define",
                                    __LINE__);
  auto* samples = new (mem) vx::Array<Sample>(*g_allocator);
  const u32 i = vx::hash::detail::find_index(*g_map, (u64)id);
  if (i != vx::Hash<Plot>::END) {
    // A redefinition keeps the plot's place in the entry order.
    Plot& p = g_map->_entries.data[i].value;
    // The old array must go before the assignment below overwrites the only pointer to it.
    free_samples(p.samples);
    p = Plot{id, type, max_history, samples};
    return;
  }
  vx::hash::set(*g_map, (u64)id, Plot{id, type, max_history, samples});
}

void add(const ID32& id, f64 value) {
  Plot* p = lookup(id);
  if (!p) {
    vexa::log::info("vexa / plot / missing plot id {}\n", (u32)id);
    return;
  }
  vx::Array<Sample>& s = *p->samples;
  const u64 frame = vexa::runtime::frame_count();
  // Only the newest sample can be merged into: adding 2 and then 3 in frame 7 leaves one sample of
  // 5. The size test comes first because size - 1 would wrap on an empty history.
  if (p->type == kSumPerFrame && s.size > 0 && s.data[s.size - 1].frame == frame) {
    s.data[s.size - 1].value += value;
    return;
  }
  vx::array::push_back(s, Sample{frame, value});
  if (s.size > p->max_history) {
    // Drop the oldest samples (one per addition; more only after a shorter
    // history was defined, which never happens since a redefinition empties it).
    const u32 drop = s.size - p->max_history;
    // The ranges overlap, hence memmove. With a limit of 60, the 61st sample gives a drop of 1 and
    // 60 samples move down; a limit of 0 keeps nothing.
    std::memmove((void*)s.data, (const void*)(s.data + drop), (size_t)(s.size - drop) * sizeof(Sample));
    s.size -= drop;
  }
}

f64 latest(const ID32& id) {
  const Plot* p = lookup(id);
  if (!p || p->samples->size == 0) return 0;
  return p->samples->data[p->samples->size - 1].value;
}

f64 average(const ID32& id) {
  const Plot* p = lookup(id);
  if (!p || p->samples->size == 0) return 0;
  f64 sum = 0;
  for (u32 i = 0; i < p->samples->size; ++i) sum += p->samples->data[i].value;
  // Divides by the samples held, not by max_history.
  return sum / (f64)p->samples->size;
}

void history(const ID32& id, vx::Array<Sample>& out) {
  const Plot* p = lookup(id);
  if (!p || p->samples->size == 0) return;
  vx::array::reserve(out, out.size + p->samples->size);
  for (u32 i = 0; i < p->samples->size; ++i) vx::array::push_back(out, p->samples->data[i]);
}

void list(vx::Array<ID32>& out) {
  if (!g_map) return;
  for (u32 i = 0; i < g_map->_entries.size; ++i) vx::array::push_back(out, g_map->_entries.data[i].value.id);
}

}  // namespace vexa::plot

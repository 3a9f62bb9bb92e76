// The instancer: groups, containers keyed by source key and material, instance
// matrices uploaded to slot 12 of each container's clone, deferred refresh
// through the runtime's tick queue, and the clone's world box over its members.

#include "render/vexa.instancer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vexa.runtime.tick.h"

namespace vexa::render::instancer {

namespace {

// Draws many geometries as instances of a few clones, one clone per group, source key and
// material. Adding a geometry finds or makes its container, appends its world matrix and puts the
// container on the instancer's dirty list; removals and moves edit the same arrays and list it
// again. A refresh, called directly or queued on the tick by an add, rebuilds stale boxes and
// sends the matrices to the device. `list` and `matrices` run in parallel, and an item's `index`
// names its slot in both. `init` must run before `create`, and the pool, renderer and pending flag
// are shared by the whole module.
const Matrix kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

Render* g_render = nullptr;
parray<Instancer*> g_pool;
bool g_pool_live = false;
bool g_refresh_pending = false;
// Raised at every init, so that a refresh queued for an earlier renderer does nothing.
u32 g_epoch = 0;

vx::Allocator& alloc() { return vx::memory::default_allocator(); }

// Shared entry check of the operations that take a handle: it logs under the caller's name and
// gives null, on which the callers return without changing anything. `valid` and `get` make their
// checks without logging.
Instancer* live(u32 instancer, const char* what) {
  if (g_pool_live && g_render && g_pool.valid(instancer)) return g_pool.get(instancer);
  vexa::log::error("vexa / render / instancer / {}: invalid instancer {}\n", what, instancer);
  return nullptr;
}

// Leaves `geometry` and `buffer` at 0; `add` fills them in once the container exists. The arrays,
// the hash and the item pool must get their allocator here, before the first member is stored.
Container* new_container(u32 group, u64 key, u32 material, u64 hash) {
  void* p = alloc().allocate(sizeof(Container), alignof(Container), __FILE__, "get_container", __LINE__);
  auto* c = new (p) Container();
  c->group = group;
  c->key = key;
  c->material = material;
  c->key_hash = hash;
  c->matrices = vx::Array<Matrix>(alloc());
  c->list = vx::Array<u32>(alloc());
  c->items_by_geometry = vx::Hash<u32>(alloc());
  c->items.init(alloc());
  return c;
}

void free_container(Container* c) {
  if (g_render) {
    // The clone goes before the buffer because it has that buffer bound at its instance slot.
    // Without a renderer neither can be released, so only the container's own memory is given
    // back.
    if (valid_geometry(g_render, c->geometry)) destroy_geometry(g_render, c->geometry);
    if (c->buffer) g_render->device->destroy_vertex_buffer(c->buffer);
  }
  c->items.destroy();
  c->~Container();
  alloc().deallocate(c);
}

void free_instancer(Instancer* inst) {
  // Groups own the containers. `geometries` and `dirty` only point at them, so nothing may use
  // either of those once this loop has run.
  for (auto& ge : inst->groups._entries) {
    Group* group = ge.value;
    for (auto& ce : group->containers._entries) free_container(ce.value);
    if (g_render && valid_set(g_render, group->set)) destroy_set(g_render, group->set);
    group->~Group();
    alloc().deallocate(group);
  }
  if (g_render && valid_set(g_render, inst->set)) destroy_set(g_render, inst->set);
  inst->~Instancer();
  alloc().deallocate(inst);
}

void mark_dirty(Instancer* inst, Container* c) {
  c->dirty = 1;
  vx::array::push_back(inst->dirty, c);
}

void upload(Instancer* inst) {
  for (Container* c : inst->dirty) {
    // Clearing the flag here means a container listed several times since the last refresh has its
    // box rebuilt only once. This comes before the empty check, so the box does not depend on
    // there being matrices to send.
    if (c->bounds_stale) {
      update_bounds(c->geometry, c->list);
      c->bounds_stale = 0;
    }
    // `remove` has already set the clone's instance count to 0 in this case, so there are no
    // matrices to send.
    if (c->matrices.size == 0) continue;
    // The whole array is sent, not just the changed slots: three members make 3 * 64 = 192 bytes.
    g_render->device->vertex_buffer_replace(c->buffer, c->matrices.data, c->matrices.size * (u32)sizeof(Matrix));
    c->dirty = 0;
  }
  inst->dirty.size = 0;
}

// Grows a clone's box to cover one more member's world box.
void grow_bounds(u32 clone, u32 member) {
  Geometry* c = get_geometry(g_render, clone);
  if (!c) return;
  f32 mn[3], mx[3];
  for (int a = 0; a < 3; ++a) {
    mn[a] = c->aabb_center[a] - c->aabb_extents[a];
    mx[a] = c->aabb_center[a] + c->aabb_extents[a];
  }
  vx::Array<f32> corners(vx::memory::default_scratch_allocator());
  // Eight corners of three floats each. If no corners come back, the loop below does not run and
  // the box keeps its size.
  vx::array::reserve(corners, 24);
  geometry_get_world_obb(g_render, member, corners);
  for (u32 k = 0; k + 2 < corners.size; k += 3)
    for (int a = 0; a < 3; ++a) {
      mn[a] = std::fmin(mn[a], corners[k + a]);
      mx[a] = std::fmax(mx[a], corners[k + a]);
    }
  f32 center[3], extents[3];
  for (int a = 0; a < 3; ++a) {
    // Turns the limits back into centre and half size. A box from -1 to 1 that takes in a member
    // from 4 to 6 spans -1 to 6, so half is 3.5, the centre 2.5 and the extent 3.5.
    const f32 half = (mx[a] - mn[a]) * 0.5f;
    center[a] = mn[a] + half;
    extents[a] = std::fabs(half);
  }
  geometry_set_aabb(g_render, clone, center, extents);
}

// Makes the group on first use. Its set is nested in the instancer's set, so the clones that `add`
// puts in the group's set are reached through the one set that `get_set` returns.
Group* get_group(Instancer* inst, u32 id) {
  if (Group* g = vx::hash::get(inst->groups, id, nullptr)) return g;
  void* p = alloc().allocate(sizeof(Group), alignof(Group), __FILE__, "get_group", __LINE__);
  auto* group = new (p) Group();
  group->id = id;
  group->containers = vx::Hash<Container*>(alloc());
  group->set = create_set(g_render);
  set_add_set(g_render, inst->set, group->set);
  vx::hash::set(inst->groups, id, group);
  return group;
}

}  // namespace

u64 key_hash(u64 source_key, u32 material) {
  u8 bytes[16] = {};
  // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
  // order. A material of 0x0102 gives bytes[8] = 2 and bytes[9] = 1.
  for (int i = 0; i < 8; ++i) bytes[i] = (u8)(source_key >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = (u8)(material >> (8 * i));
  u64 h = 0xcbf29ce484222325ull;
  for (u8 b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

void init(Render* render) {
  if (g_pool_live) g_pool.destroy();
  g_pool.init(alloc(), nullptr);
  g_pool_live = true;
  g_render = render;
  g_refresh_pending = false;
  ++g_epoch;
}

void shutdown() {
  if (!g_pool_live) return;
  // Instancers are freed while `g_render` is still set, since the free functions skip clones,
  // buffers and sets once it is null.
  for (u32 i = 1; i < g_pool.size(); ++i) free_instancer(g_pool._items[i]);
  g_pool.destroy();
  g_pool_live = false;
  g_render = nullptr;
  g_refresh_pending = false;
}

u32 create() {
  if (!g_pool_live || !g_render) {
    vexa::log::error("vexa / render / instancer / create: the instancer is not initialised\n");
    return 0;
  }
  void* p = alloc().allocate(sizeof(Instancer), alignof(Instancer), __FILE__, "create", __LINE__);
  auto* inst = new (p) Instancer();
  inst->set = create_set(g_render);
  inst->groups = vx::Hash<Group*>(alloc());
  inst->geometries = vx::Hash<Container*>(alloc());
  inst->dirty = vx::Array<Container*>(alloc());
  inst->handle = g_pool.add(inst);
  return inst->handle;
}

void destroy(u32 instancer) {
  Instancer* inst = live(instancer, "destroy");
  if (!inst) return;
  // The handle leaves the pool before the memory is freed, so it no longer leads to the freed
  // record; a queued refresh checks `valid` before it uses the handle.
  g_pool.remove(instancer);
  free_instancer(inst);
}

bool valid(u32 instancer) { return g_pool_live && g_pool.valid(instancer); }

Instancer* get(u32 instancer) { return valid(instancer) ? g_pool.get(instancer) : nullptr; }

u32 get_set(u32 instancer) {
  const Instancer* inst = live(instancer, "get_set");
  return inst ? inst->set : 0;
}

void add(u32 instancer, u32 geometry, u64 source_key, u32 group_id) {
  Instancer* inst = live(instancer, "add");
  // A geometry belongs to at most one container of an instancer. Adding it again changes nothing,
  // even with another key or group; `set_group` is the way to move it.
  if (!inst || vx::hash::has(inst->geometries, geometry)) return;
  Geometry* g = get_geometry(g_render, geometry);
  if (!g) {
    vexa::log::error("vexa / render / instancer / add: invalid geometry {}\n", geometry);
    return;
  }
  Group* group = get_group(inst, group_id);
  const u32 material = g->material;
  const u64 hash = key_hash(source_key, material);
  Container* c = vx::hash::get(group->containers, hash, nullptr);
  if (!c) {
    c = new_container(group_id, source_key, material, hash);
    // One identity matrix gives the buffer contents from the start; the first upload replaces it
    // with the members' matrices.
    g_render->device->create_vertex_buffer(&c->buffer, kIdentity.m, sizeof kIdentity);
    c->geometry = geometry_clone(g_render, geometry);
    Geometry* clone = get_geometry(g_render, c->geometry);
    // The clone's box is computed from its members in world space, so its own world matrix must be
    // the identity, not the one of the geometry it was cloned from.
    std::memcpy(clone->world, kIdentity.m, sizeof kIdentity);
    clone->instance_count = 0;
    geometry_set_vertex_buffer(g_render, c->geometry, kInstanceSlot, c->buffer);
    std::memset(clone->aabb_center, 0, sizeof clone->aabb_center);
    std::memset(clone->aabb_extents, 0, sizeof clone->aabb_extents);
    set_add(g_render, group->set, c->geometry);
    vx::hash::set(group->containers, hash, c);
  }
  // Taken before the push, so it is the slot that both the geometry and its matrix are about to
  // fill.
  const u32 index = c->list.size;
  vx::array::push_back(c->list, geometry);
  Matrix m;
  std::memcpy(m.m, g->world, sizeof m.m);
  vx::array::push_back(c->matrices, m);
  geometry_set_instance_count(g_render, c->geometry, c->list.size);
  // A box that covers the other members already only grows by the new one;
  // going over every member at every add would make filling a container
  // quadratic.
  if (c->list.size == 1 || c->bounds_stale) {
    // A first member needs the full rebuild: the box of an empty container is a point at the
    // origin, and growing it would wrongly keep the origin inside.
    update_bounds(c->geometry, c->list);
    c->bounds_stale = 0;
  } else {
    grow_bounds(c->geometry, geometry);
  }
  const u32 item = c->items.add(Item{source_key, material, index, group_id, geometry});
  vx::hash::set(c->items_by_geometry, geometry, item);
  vx::hash::set(inst->geometries, geometry, c);
  check_refresh(instancer);
  mark_dirty(inst, c);
}

void remove(u32 instancer, u32 geometry) {
  Instancer* inst = live(instancer, "remove");
  if (!inst) return;
  Container* c = vx::hash::get(inst->geometries, geometry, nullptr);
  if (!c) return;
  const u32 item_handle = vx::hash::get(c->items_by_geometry, geometry, 0u);
  if (!c->items.valid(item_handle) || c->list.size == 0) return;
  Item& item = c->items.get(item_handle);
  const u32 i = item.index;
  const u32 last = c->list.size - 1;
  const u32 moved = c->list[last];
  const u32 moved_handle = vx::hash::get(c->items_by_geometry, moved, 0u);
  vexa::log::debug("vexa / render / instancer / removing geometry `{} @ {}` (same {})  and told geo {} moved from {} -> {}\n",
                   geometry, i, item.geometry == geometry, moved, last, i);
  // Removal fills the hole with the last member to keep the arrays dense. With members A, B, C,
  // removing A gives i = 0 and last = 2: C's index becomes 0, C and its matrix are copied to slot
  // 0, and the size drops to 2. If the removed member is itself the last, this writes back the
  // index it already had.
  if (c->items.valid(moved_handle)) c->items.get(moved_handle).index = i;
  if (i != last) {
    c->list[i] = c->list[last];
    c->matrices[i] = c->matrices[last];
  }
  c->list.size -= 1;
  c->matrices.size -= 1;
  vx::hash::remove(inst->geometries, geometry);
  vx::hash::remove(c->items_by_geometry, geometry);
  c->items.remove(item_handle);
  geometry_set_instance_count(g_render, c->geometry, c->matrices.size);
  // An emptied container's box is cleared at once; otherwise the box, which
  // still covers every member, is made again by the next refresh.
  if (c->list.size == 0) update_bounds(c->geometry, c->list);
  else c->bounds_stale = 1;
  mark_dirty(inst, c);
}

void set_transform(u32 instancer, u32 geometry, const f32 world[16]) {
  Instancer* inst = live(instancer, "set_transform");
  if (!inst) return;
  Container* c = vx::hash::get(inst->geometries, geometry, nullptr);
  if (!c) return;
  const u32 item_handle = vx::hash::get(c->items_by_geometry, geometry, 0u);
  if (!c->items.valid(item_handle)) return;
  // The member's own matrix has to change as well as the instance copy, because `update_bounds`
  // reads the former and `upload` sends the latter.
  geometry_set_world_matrix(g_render, geometry, world);
  std::memcpy(c->matrices[c->items.get(item_handle).index].m, world, sizeof(Matrix));
  mark_dirty(inst, c);
  // Going over every member at every move would make moving all members
  // quadratic: the box is made again once, by the refresh that uploads.
  c->bounds_stale = 1;
}

void set_group(u32 instancer, u32 geometry, u32 group) {
  Instancer* inst = live(instancer, "set_group");
  if (!inst) return;
  Container* c = vx::hash::get(inst->geometries, geometry, nullptr);
  if (!c) return;
  const u32 item_handle = vx::hash::get(c->items_by_geometry, geometry, 0u);
  if (!c->items.valid(item_handle)) return;
  // Read before `remove`, which drops the item that holds it. The material is not carried over:
  // `add` reads it from the geometry again, so the new container follows the current one.
  const u64 key = c->items.get(item_handle).key;
  remove(instancer, geometry);
  add(instancer, geometry, key, group);
}

void refresh(u32 instancer) {
  if (Instancer* inst = live(instancer, "refresh")) upload(inst);
}

void update_bounds(u32 clone, const vx::Array<u32>& members) {
  if (!g_render) return;
  static const f32 kSigns[8][3] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  // Starts inside out, so that the first corner sets both limits.
  f32 mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
  f32 center[3] = {0, 0, 0}, extents[3] = {0, 0, 0};
  bool any = false;
  // The corners of each member's box in world space (as geometry_get_world_obb
  // gives them), folded into one box.
  for (u32 member : members) {
    const Geometry* g = get_geometry(g_render, member);
    if (!g) continue;
    const f32* m = g->world;
    for (const auto& s : kSigns) {
      const f32 p[3] = {g->aabb_center[0] + s[0] * g->aabb_extents[0], g->aabb_center[1] + s[1] * g->aabb_extents[1],
                        g->aabb_center[2] + s[2] * g->aabb_extents[2]};
      for (int r = 0; r < 3; ++r) {
        // The matrix is column-major with the translation in elements 12 to 14. A member centred
        // on 0 with extent 1 and moved by 5 along x gives x from 4 to 6.
        const f32 v = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
        mn[r] = std::fmin(mn[r], v);
        mx[r] = std::fmax(mx[r], v);
      }
      any = true;
    }
  }
  // With no members, or none that still resolve, the limits are infinite and must not be used; the
  // clone then gets a zero box at the origin.
  if (any)
    for (int a = 0; a < 3; ++a) {
      const f32 half = (mx[a] - mn[a]) * 0.5f;
      center[a] = mn[a] + half;
      extents[a] = std::fabs(half);
    }
  geometry_set_aabb(g_render, clone, center, extents);
}

// While a refresh is pending further calls return at once, so a run of adds to an instancer queues
// one upload instead of one per member.
void check_refresh(u32 instancer) {
  if (g_refresh_pending) return;
  g_refresh_pending = true;
  // Copied into the callback to be compared with the global value when it runs. If `init` has run
  // in between, the callback leaves before it touches the pending flag, which by then belongs to
  // the new renderer.
  const u32 epoch = g_epoch;
  vexa::runtime::tick_queue([instancer, epoch]() {
    if (epoch != g_epoch) return;
    g_refresh_pending = false;
    if (valid(instancer) && g_render) upload(g_pool.get(instancer));
  });
}

bool refresh_pending() { return g_refresh_pending; }

}  // namespace vexa::render::instancer

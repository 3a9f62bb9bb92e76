#pragma once
// The instancer: many geometries that draw the same thing become one
// instanced draw. Members are grouped by group id, then by (source key,
// material) into containers; each container owns a clone of its first member
// with one instance per member, whose world matrices lie in a per-container
// vertex buffer bound at slot 12 of the clone. Module state: one pool of
// instancers and one refresh-pending flag, bound to the renderer by init.
// Operations on a stale instancer handle are logged and do nothing.

#include "parray.h"
#include "render/vexa.render.h"

namespace vexa::render::instancer {

inline constexpr u32 kInstanceSlot = 12;

struct Matrix {
  f32 m[16];
};

struct Item {
  u64 key = 0;
  u32 material = 0;
  u32 index = 0;
  u32 group = 0;
  u32 geometry = 0;
};

struct Container {
  u32 group = 0;
  u64 key = 0;
  u32 material = 0;
  u64 key_hash = 0;
  u32 dirty = 1;
  // Set when a member moved or left: the clone's box over the members (which
  // covers them all meanwhile) is made again once, by the next refresh,
  // instead of at every change.
  u32 bounds_stale = 0;
  u32 geometry = 0;  // the clone that is drawn
  u32 buffer = 0;    // instance matrices
  vx::Array<Matrix> matrices;
  vx::Array<u32> list;
  vx::Hash<u32> items_by_geometry;
  parray<Item> items;
};

struct Group {
  u32 id = 0;
  u32 set = 0;
  vx::Hash<Container*> containers;
};

struct Instancer {
  u32 handle = 0;
  u32 set = 0;
  vx::Hash<Group*> groups;
  vx::Hash<Container*> geometries;
  vx::Array<Container*> dirty;
};

// 64-bit FNV-1a over the source key, the material and four zero bytes.
u64 key_hash(u64 source_key, u32 material);

void init(Render* render);
// Destroys every live instancer (its sets, clones and instance buffers too) and the pool.
void shutdown();
u32 create();
void destroy(u32 instancer);
bool valid(u32 instancer);
Instancer* get(u32 instancer);  // null when not live
u32 get_set(u32 instancer);
void add(u32 instancer, u32 geometry, u64 source_key, u32 group);
void remove(u32 instancer, u32 geometry);
void set_transform(u32 instancer, u32 geometry, const f32 world[16]);
void set_group(u32 instancer, u32 geometry, u32 group);
void refresh(u32 instancer);
void update_bounds(u32 clone, const vx::Array<u32>& members);
void check_refresh(u32 instancer);
// Whether a deferred refresh is queued.
bool refresh_pending();

}  // namespace vexa::render::instancer

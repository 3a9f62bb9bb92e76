// The transform store: records, the parent and child hierarchy, recomputation
// of world values with its change queue, snapping, the euler caches, world
// matrices set from outside, and the checkpoints that undo a setter whose
// result is not finite.

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "vexa.log.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::world {

using namespace tf;

namespace {

constexpr f32 kEpsilon = std::numeric_limits<f32>::epsilon();

Quat quat_mul(const Quat& a, const Quat& b) { return from_glm(to_glm(a) * to_glm(b)); }

}  // namespace

// --- store -----------------------------------------------------------------------

void Transforms::init(vx::Allocator& a) {
  allocator = &a;
  large.bind(a);
  handles = vx::Hash<u32>(a);
  records.init(a, nullptr);
  changes = vx::Array<TransformChange>(large);
  pending_links = vx::Array<PendingLink>(large);
  walk = vx::Array<WalkFrame>(a);
  kept_below = vx::Array<TransformCheckpoint::Below>(a);
  record_slab.init(a, sizeof(TransformData), 64);
  slots.init(a);
  locals.init(a);
}

void Transforms::reserve_records(u32 n) { record_slab.reserve(n); }

void Transforms::destroy_store() {
  slots.release();
  locals.release();
  vx::array::set_capacity(walk, 0);
  vx::array::set_capacity(kept_below, 0);
  vx::array::set_capacity(pending_links, 0);
  vx::array::set_capacity(changes, 0);
  records.destroy();
  record_slab.release();
  handles = vx::Hash<u32>();
}

// The slots first, as get() does: two reads where they hold e's record.
bool Transforms::has(u32 e) const { return slots.get(e, nullptr) != nullptr || vx::hash::get(handles, e, 0) != 0; }

u32 Transforms::get_handle(u32 e) const { return vx::hash::get(handles, e, 0); }

TransformData* Transforms::get_by_hash(u32 e) {
  const u32 h = vx::hash::get(handles, e, 0);
  return h ? records.get(h) : nullptr;
}

void Transforms::get_world_matrix(Mat4* out, u32 e) const {
  const TransformData* t = get(e);
  *out = t ? t->world : Mat4{};
}

bool Transforms::create(u32* out_handle, u32 e, Vec3 position, Quat rotation, Vec3 scale, const unique::UUID* uuid) {
  if (has(e)) {
    report(__FILE__, __LINE__, "!has(e)", "Tried to add transform modifier to entity that already had one.");
    if (out_handle) *out_handle = 0;
    return false;
  }
  // A record starts on a cache line: the fields one move reads and writes
  // then fill three lines (see TransformData).
  static_assert(sizeof(TransformData) == 256, "a transform record fills four cache lines");
  void* mem = record_slab.take();
  if (!mem) {
    report(__FILE__, __LINE__, "mem", "no memory for a transform record");
    if (out_handle) *out_handle = 0;
    return false;
  }
  modifiers_attach_uuid(kTransformModifier, e, uuid ? *uuid : unique::make_uuid());
  TransformData* t = new (mem) TransformData{};
  t->entity = e;
  t->parent = 0;
  t->pos = t->pos_unsnapped = position;
  t->rotation = rotation;
  t->scale = scale;
  const settings::Float3 snap = settings::get_float3(kTransformSnapSetting, settings::Float3{});
  t->snap = Vec3{(f32)snap.x, (f32)snap.y, (f32)snap.z};
  t->children = vx::Array<u32>(*allocator);
  t->child_records = vx::Array<TransformData*>(*allocator);
  const u32 handle = records.add(t);
  vx::hash::set(handles, e, handle);
  slots.set(e, t);
  entity_mark(e, kEntityHasTransform);
  if (out_handle) *out_handle = handle;
  update_world(t, Mat4{}, Quat{}, TransformSource::created);
  return true;
}

namespace {
void remove_child(TransformData* parent, u32 child) {
  vx::Array<u32>& c = parent->children;
  vx::Array<TransformData*>& r = parent->child_records;
  for (u32 i = 0; i < c.size; ++i) {
    if (c.data[i] != child) continue;
    c.data[i] = c.data[c.size - 1];
    r.data[i] = r.data[r.size - 1];
    --c.size;
    --r.size;
    return;
  }
}
}  // namespace

void Transforms::destroy(u32 e) {
  // An entity with neither a record nor an instance of this type (most
  // entities being destroyed) has nothing to detach.
  const UUID instance = modifiers_get_uuid(kTransformModifier, e);
  if (!unique::is_zero(instance) || has(e)) modifiers_detach_uuid(kTransformModifier, e, instance, true);
  TransformData* t = get(e);
  if (!t) return;
  if (t->parent != 0) {
    if (TransformData* p = get(t->parent)) remove_child(p, e);
    t->parent = 0;
  }
  orphan_children(t);
  records.remove(vx::hash::get(handles, e, 0));
  vx::hash::remove(handles, e);
  slots.remove(e);
  t->~TransformData();
  record_slab.give(t);
}

void Transforms::destroy_all() {
  for (u32 d = 1; d < records.size(); ++d) {
    TransformData* t = records._items[d];
    t->~TransformData();
    record_slab.give(t);
    records._items[d] = nullptr;
  }
  slots.clear();
  record_slab.release();
  outside_worlds = false;
}

void Transforms::orphan_children(TransformData* record) {
  for (TransformData* c : record->child_records) c->parent = 0;
  record->children.size = 0;
  record->child_records.size = 0;
}

void Transforms::add_pending_link(const PendingLink& link) { vx::array::push_back(pending_links, link); }

// --- recomputation ---------------------------------------------------------------

namespace {
// Adds, for a checked setter, the world values just made for a record to
// its finiteness test (see TransformTest), as computed, before they are
// read back from where they were just stored (a read of fresh stores in
// wider pieces than they were made in stalls). For a position setter only
// the translation is new.
inline void test_made(TransformTest& test, const glm::mat4& world, const glm::quat& rotation) {
  if (!test.on) return;
  // Four sums side by side, joined at the end: no long chain of additions
  // that each wait for the one before.
  glm::vec4 d = world[3] - world[3];
  if (!test.translations) {
    const glm::vec4 r(rotation.x, rotation.y, rotation.z, rotation.w);
    d += ((world[0] - world[0]) + (world[1] - world[1])) + ((world[2] - world[2]) + (r - r));
  }
  test.sum += (d.x + d.y) + (d.z + d.w);
}
// Keeps the local matrix of a record with a parent for its ancestors' walks.
inline void keep_local(EntityPages<Mat4>& locals, const TransformData* t, const glm::mat4& local) {
  if (!t->parent) return;
  if (Mat4* kept = locals.place(t->entity)) std::memcpy(kept->m, glm::value_ptr(local), sizeof kept->m);
}
// The local matrix of a descendant in an ancestor's walk: its local values
// have not changed since its own last update (which floored its scale and
// kept the matrix), so the kept one is the one to multiply by; built again
// only where its page could not be made.
inline glm::mat4 local_below(const EntityPages<Mat4>& locals, const TransformData* t) {
  if (const Mat4* kept = locals.find(t->entity)) return to_glm(*kept);
  return compose(t->pos, t->rotation, t->scale);
}
// world = P x T(pos) x R(rotation) x S(scale); world rotation = q x rotation.
// The record's own update: its local matrix is built here, and kept when the
// record has a parent.
template <bool Tested = true>
inline void compute_world(EntityPages<Mat4>& locals, TransformTest& test, TransformData* t,
                          const glm::mat4& parent_world, const glm::quat& parent_rotation) {
  if (t->scale.x == 0) t->scale.x = kMinScale;
  if (t->scale.y == 0) t->scale.y = kMinScale;
  if (t->scale.z == 0) t->scale.z = kMinScale;
  const glm::mat4 local = compose(t->pos, t->rotation, t->scale);
  keep_local(locals, t, local);
  const glm::mat4 world = parent_world * local;
  const glm::quat rotation = parent_rotation * to_glm(t->rotation);
  if constexpr (Tested) test_made(test, world, rotation);
  std::memcpy(t->world.m, glm::value_ptr(world), sizeof t->world.m);
  t->world_rotation = from_glm(rotation);
}
// compute_world for a descendant in an ancestor's walk; `Tested` in a
// checked setter's walk (the engine's own moves make no test at all).
template <bool Tested>
inline void compute_world_below(const EntityPages<Mat4>& locals, TransformTest& test, TransformData* t,
                                const glm::mat4& parent_world, const glm::quat& parent_rotation) {
  const glm::mat4 world = parent_world * local_below(locals, t);
  const glm::quat rotation = parent_rotation * to_glm(t->rotation);
  if constexpr (Tested) test_made(test, world, rotation);
  std::memcpy(t->world.m, glm::value_ptr(world), sizeof t->world.m);
  t->world_rotation = from_glm(rotation);
}
// compute_world_below for a record whose change is queued at once: the
// values go to the record and to the change from the same registers, rather
// than read back from what was just written (a read of fresh stores in wider
// pieces than they were made in stalls).
template <bool Tested>
inline void compute_world_queued(const EntityPages<Mat4>& locals, TransformTest& test, TransformData* t,
                                 const glm::mat4& parent_world, const glm::quat& parent_rotation,
                                 vx::Array<TransformChange>& changes, TransformSource s) {
  const glm::mat4 world = parent_world * local_below(locals, t);
  const glm::quat made_rotation = parent_rotation * to_glm(t->rotation);
  if constexpr (Tested) test_made(test, world, made_rotation);
  const Quat rotation = from_glm(made_rotation);
  std::memcpy(t->world.m, glm::value_ptr(world), sizeof t->world.m);
  t->world_rotation = rotation;
  if (changes.size == changes.capacity) vx::array::grow(changes);
  TransformChange& c = changes.data[changes.size++];
  c.entity = t->entity;
  std::memcpy(c.world.m, glm::value_ptr(world), sizeof c.world.m);
  c.world_rotation = rotation;
  c.source = s;
}
// The same for a record without a parent: its world values are its local
// ones, with no product by the identity.
template <bool Tested = true>
inline void compute_world_root(TransformTest& test, TransformData* t) {
  if (t->scale.x == 0) t->scale.x = kMinScale;
  if (t->scale.y == 0) t->scale.y = kMinScale;
  if (t->scale.z == 0) t->scale.z = kMinScale;
  const glm::mat4 world = compose(t->pos, t->rotation, t->scale);
  if constexpr (Tested) test_made(test, world, to_glm(t->rotation));
  std::memcpy(t->world.m, glm::value_ptr(world), sizeof t->world.m);
  t->world_rotation = t->rotation;
}
// compute_world_root for a record whose position was just set to `pos`: the
// world matrix goes to the record and to the change queued for it from the
// one matrix composed here, rather than read back from what was just written (a
// read of fresh stores in wider pieces than they were made in stalls).
template <bool Tested>
inline void compute_world_root_at(TransformTest& test, TransformData* t, const Vec3& pos, Mat4& change_world) {
  Vec3 scale = t->scale;
  if (scale.x == 0 || scale.y == 0 || scale.z == 0) {
    if (scale.x == 0) scale.x = kMinScale;
    if (scale.y == 0) scale.y = kMinScale;
    if (scale.z == 0) scale.z = kMinScale;
    t->scale = scale;
  }
  const glm::mat4 world = compose(pos, t->rotation, scale);
  std::memcpy(t->world.m, glm::value_ptr(world), sizeof t->world.m);
  std::memcpy(change_world.m, glm::value_ptr(world), sizeof change_world.m);
  t->world_rotation = t->rotation;
  if constexpr (Tested) test_made(test, world, to_glm(t->rotation));
}
// Keeps the local matrix of a record whose local values were set without
// its own update (a world matrix set).
inline void keep_new_local(EntityPages<Mat4>& locals, const TransformData* t) {
  if (t->parent) keep_local(locals, t, compose(t->pos, t->rotation, t->scale));
}
// Asks for the records of a node's children ahead of their turn in the walk:
// records live apart, and the walk is bound by fetching them.
inline void prefetch_children(const TransformData* t) {
  for (const TransformData* c : t->child_records) {
    __builtin_prefetch(c);
    __builtin_prefetch(reinterpret_cast<const char*>(c) + 64, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(c) + 128, 1);
  }
}
}  // namespace

void Transforms::update_world(TransformData* record, const Mat4& parent_world, const Quat& parent_rotation,
                              TransformSource s) {
  compute_world(locals, test, record, to_glm(parent_world), to_glm(parent_rotation));
  update_children(record, s);
}

void Transforms::update_from_parent(TransformData* record, TransformSource s) {
  const TransformData* p = record->parent ? get(record->parent) : nullptr;
  if (p) {
    update_world(record, p->world, p->world_rotation, s);
    return;
  }
  compute_world_root(test, record);
  update_children(record, s);
}

namespace {
// Appends a record's change (its fresh world values) to the change queue.
inline void queue_change(vx::Array<TransformChange>& changes, const TransformData& t, TransformSource s) {
  if (changes.size == changes.capacity) vx::array::grow(changes);
  TransformChange& c = changes.data[changes.size++];
  c.entity = t.entity;
  c.world = t.world;
  c.world_rotation = t.world_rotation;
  c.source = s;
}
}  // namespace

namespace {
// The walk of update_children; `Tested` while a checked setter runs, which
// tests every world value it makes.
template <bool Tested>
void walk_children(Transforms& store, TransformData* record, TransformSource s) {
  vx::Array<Transforms::WalkFrame>& walk = store.walk;
  vx::Array<TransformChange>& changes = store.changes;
  const u32 base = walk.size;
  vx::array::push_back(walk, Transforms::WalkFrame{record, 0});
  while (walk.size > base) {
    Transforms::WalkFrame& top = walk.data[walk.size - 1];
    TransformData* t = top.record;
    const u32 n = t->child_records.size;
    if (top.next == 0) {
      // Every child's world values at once, from the node's fresh ones: the
      // children's updates do not wait on one another, and each is done
      // before its own subtree is walked. The leaves before the first child
      // with children of its own come first in the node's post-order, so
      // their changes are queued here as well.
      const glm::mat4 world = to_glm(t->world);
      const glm::quat rotation = to_glm(t->world_rotation);
      bool leading = true;
      u32 queued = 0;
      for (TransformData* child : t->child_records) {
        if (leading && child->child_records.size == 0) {
          compute_world_queued<Tested>(store.locals, store.test, child, world, rotation, changes, s);
          ++queued;
          continue;
        }
        compute_world_below<Tested>(store.locals, store.test, child, world, rotation);
        if (child->child_records.size) {
          leading = false;
          __builtin_prefetch(child->child_records.data);
        }
      }
      top.next = queued;
    }
    if (top.next < n) {
      TransformData* child = t->child_records.data[top.next++];
      if (child->child_records.size == 0) {
        // A leaf's change comes right after its own update: it has no
        // descendants to queue first.
        queue_change(changes, *child, s);
        continue;
      }
      prefetch_children(child);
      vx::array::push_back(walk, Transforms::WalkFrame{child, 0});
      continue;
    }
    queue_change(changes, *t, s);
    --walk.size;
  }
}
}  // namespace

// Recomputes every descendant of a record whose own world values are fresh and
// queues the subtree's changes in post-order: every descendant before its
// ancestor, siblings in `children` order. The walk keeps its own stack, so a
// deep chain does not deepen the call stack.
void Transforms::update_children(TransformData* record, TransformSource s) {
  if (record->child_records.size == 0) {
    // A leaf (most records): its one change, without the walk.
    queue_change(changes, *record, s);
    return;
  }
  if (test.on)
    walk_children<true>(*this, record, s);
  else
    walk_children<false>(*this, record, s);
}

namespace {
f32 snap_axis(f32 v, f32 step) {
  if (step == 0 || std::isnan(step)) return v;
  return std::round(v / step) * step;
}
}  // namespace

Vec3 snap_position(const Vec3& v, const Vec3& step) {
  return {snap_axis(v.x, step.x), snap_axis(v.y, step.y), snap_axis(v.z, step.z)};
}

void Transforms::apply_pos_world(TransformData* record, f64 x, f64 y, f64 z, TransformSource s) {
  const TransformData* p = record->parent ? get(record->parent) : nullptr;
  if (p) {
    const glm::vec4 local = glm::inverse(to_glm(p->world)) * glm::vec4((f32)x, (f32)y, (f32)z, 1.0f);
    record->pos_unsnapped = Vec3{local.x, local.y, local.z};
  } else {
    record->pos_unsnapped = Vec3{(f32)x, (f32)y, (f32)z};
  }
  record->pos = snap_position(record->pos_unsnapped, record->snap);
  if (s != TransformSource::none) update_from_parent(record, s);
}

namespace {
// set_local_position; `Tested` while a checked setter runs, which tests the
// world values it makes (the engine's own moves make no test at all).
template <bool Tested>
void move_record(Transforms& store, TransformData* record, f32 x, f32 y, f32 z, TransformSource s) {
  vx::Array<TransformChange>& changes = store.changes;
  const Vec3 given{x, y, z};
  record->pos_unsnapped = given;
  // Most records snap nothing.
  const Vec3 step = record->snap;
  const Vec3 pos = step.x == 0 && step.y == 0 && step.z == 0 ? given : snap_position(given, step);
  record->pos = pos;
  // update_from_parent, with the leaf's one change queued here: a moved
  // entity is most often a root without children.
  if (record->parent == 0 && record->child_records.size == 0) {
    if (changes.size == changes.capacity) vx::array::grow(changes);
    TransformChange& c = changes.data[changes.size++];
    compute_world_root_at<Tested>(store.test, record, pos, c.world);
    c.entity = record->entity;
    c.world_rotation = record->rotation;
    c.source = s;
    return;
  }
  const TransformData* p = record->parent ? store.get(record->parent) : nullptr;
  if (p)
    compute_world<Tested>(store.locals, store.test, record, to_glm(p->world), to_glm(p->world_rotation));
  else
    compute_world_root<Tested>(store.test, record);
  if (record->child_records.size == 0) {
    queue_change(changes, *record, s);
    return;
  }
  // update_children, whose leaf case and test are settled here already.
  walk_children<Tested>(store, record, s);
}
}  // namespace

void Transforms::set_local_position(TransformData* record, f32 x, f32 y, f32 z, TransformSource s) {
  if (test.on)
    move_record<true>(*this, record, x, y, z, s);
  else
    move_record<false>(*this, record, x, y, z, s);
}

void Transforms::apply_rotation_world(TransformData* record, const Quat& r, TransformSource s) {
  const TransformData* p = record->parent ? get(record->parent) : nullptr;
  const glm::quat parent = p ? to_glm(p->world_rotation) : glm::quat(1, 0, 0, 0);
  record->rotation = from_glm(glm::inverse(parent) * to_glm(r));
  if (s != TransformSource::none) update_from_parent(record, s);
}

// --- hierarchy -------------------------------------------------------------------

bool Transforms::would_cycle(u32 child, u32 parent) const {
  // Walks up from the new parent: meeting the child means the parent is the
  // child itself or one of its descendants.
  for (u32 x = parent; x != 0;) {
    if (x == child) return true;
    const TransformData* t = get(x);
    x = t ? t->parent : 0;
  }
  return false;
}

namespace {
void reset_local(TransformData* t) {
  t->pos = t->pos_unsnapped = Vec3{};
  t->rotation = Quat{};
  t->scale = Vec3{1, 1, 1};
}
}  // namespace

bool Transforms::link(u32 child, u32 parent, bool reset, TransformSource s) {
  TransformData* c = get(child);
  TransformData* p = get(parent);
  if (!c || !p) {
    report(__FILE__, __LINE__, !c ? "has(child)" : "has(parent)", "Linking needs a transform on both entities");
    return false;
  }
  if (would_cycle(child, parent)) {
    report(__FILE__, __LINE__, "!would_cycle(child, parent)",
           "An entity cannot be linked under itself or one of its own descendants");
    return false;
  }
  if (c->parent != 0) {
    if (TransformData* old = get(c->parent)) remove_child(old, child);
    c->parent = 0;
  }
  if (reset) reset_local(c);
  c->parent = parent;
  vx::array::push_back(p->children, child);
  vx::array::push_back(p->child_records, c);
  update_world(c, p->world, p->world_rotation, TransformSource::user);
  if (WorldData* data = world_find(entity_get_world(child))) transform_link_write_block(*data, child, parent, s);
  return true;
}

bool Transforms::unlink(u32 e, bool reset, TransformSource s) {
  TransformData* t = get(e);
  TransformData* p = t && t->parent ? get(t->parent) : nullptr;
  if (!p) {
    report(__FILE__, __LINE__, !t ? "has(e)" : "parent_data", "Unlinking needs a transform with a parent");
    return false;
  }
  t->parent = 0;
  remove_child(p, e);
  if (reset) reset_local(t);
  update_world(t, Mat4{}, Quat{}, TransformSource::user);
  if (WorldData* data = world_find(entity_get_world(e))) transform_unlink_write_block(*data, e, s);
  return true;
}

// --- euler caches ----------------------------------------------------------------

Vec3 euler_cache_get(EulerCache& cache, const Quat& r) {
  const f32 dot = cache.quat.x * r.x + cache.quat.y * r.y + cache.quat.z * r.z + cache.quat.w * r.w;
  if (1.0f - dot > kEpsilon) {
    cache.quat = r;
    cache.euler = from_glm(glm::eulerAngles(to_glm(r)));
  }
  return cache.euler;
}

Quat euler_cache_set(EulerCache& cache, Vec3 angles) {
  // NaN compares unordered, which counts as equal here.
  const bool same = !(angles.x != cache.euler.x && !std::isnan(angles.x) && !std::isnan(cache.euler.x)) &&
                    !(angles.y != cache.euler.y && !std::isnan(angles.y) && !std::isnan(cache.euler.y)) &&
                    !(angles.z != cache.euler.z && !std::isnan(angles.z) && !std::isnan(cache.euler.z));
  if (same) return cache.quat;
  cache.euler = angles;
  cache.quat = from_glm(glm::quat(to_glm(angles)));
  return cache.quat;
}

// --- world matrices --------------------------------------------------------------

bool transform_apply_world_matrix(WorldData& data, TransformData* record, const Mat4& m, u32 parts) {
  // A matrix with a non-finite element is bad input: it would spread NaN to
  // the whole subtree.
  for (f32 v : m.m) {
    if (!std::isfinite(v)) {
      vexa::log::error("world / transform / set_world_matrix / entity {}: the matrix has a non-finite element, refused\n",
                       record->entity);
      return false;
    }
  }
  Transforms& store = data.transforms;
  record->world = m;
  store.outside_worlds = true;
  // A matrix that does not decompose (its [3][3] or the determinant of its
  // upper 3x3 part near 0) leaves these start values: the world origin, no
  // world rotation and a zero scale, which becomes the scale floor below.
  glm::vec3 scale(0), translation(0), skew;
  glm::quat rotation(1, 0, 0, 0);
  glm::vec4 perspective;
  glm::decompose(to_glm(m), scale, rotation, translation, skew, perspective);
  if (parts & kPartPosition) store.apply_pos_world(record, translation.x, translation.y, translation.z, TransformSource::none);
  if (parts & kPartScale) {
    // The decomposed scale is the world scale; it becomes the local scale as
    // it is, also under a parent.
    record->scale = from_glm(scale);
    if (record->scale.x == 0) record->scale.x = kMinScale;
    if (record->scale.y == 0) record->scale.y = kMinScale;
    if (record->scale.z == 0) record->scale.z = kMinScale;
  }
  if (parts & kPartRotation) store.apply_rotation_world(record, from_glm(rotation), TransformSource::none);
  // The world matrix stays m, but an ancestor's next move recomputes the
  // record from its new local values.
  keep_new_local(store.locals, record);
  const TransformData* p = record->parent ? store.get(record->parent) : nullptr;
  record->world_rotation = p ? quat_mul(p->world_rotation, record->rotation) : record->rotation;
  test_made(store.test, to_glm(record->world), to_glm(record->world_rotation));
  store.update_children(record, TransformSource::user);
  return true;
}

// --- checked setters -------------------------------------------------------------

bool Transforms::checkpoint(u32 e, bool eulers) {
  TransformCheckpoint& cp = held;
  TransformData* t = get(e);
  cp.record = t;
  if (!t) return false;
  cp.changes = changes.size;
  cp.kept = TransformSetter::any;
  cp.pos = t->pos;
  cp.rotation = t->rotation;
  cp.scale = t->scale;
  cp.world_rotation = t->world_rotation;
  cp.world = t->world;
  cp.snap = t->snap;
  cp.pos_unsnapped = t->pos_unsnapped;
  cp.eulers = eulers;
  if (eulers) {
    cp.euler_cache = t->euler_cache;
    cp.euler_cache_world = t->euler_cache_world;
  }
  cp.below = outside_worlds && t->child_records.size != 0;
  if (cp.below) keep_below(t);
  test = TransformTest{true, false, 0};
  return true;
}

void Transforms::keep_below(const TransformData* t) {
  // The subtree, level by level: the list itself is the walk's queue.
  vx::array::clear(kept_below);
  for (TransformData* c : t->child_records) vx::array::push_back(kept_below, {c, c->world, c->world_rotation});
  for (u32 i = 0; i < kept_below.size; ++i)
    for (TransformData* c : kept_below.data[i].record->child_records)
      vx::array::push_back(kept_below, {c, c->world, c->world_rotation});
}

namespace {
// The finiteness tests of an undone setter's values, which look for what
// broke.
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool finite(const Mat4& m) {
  for (f32 f : m.m)
    if (!std::isfinite(f)) return false;
  return true;
}
}  // namespace

TransformFaultAt Transforms::keep_or_undo() {
  TransformData* t = held.record;
  if (!t) return {};
  held.record = nullptr;
  const bool made_finite = test.sum == 0;
  test = TransformTest{};
  // The world values the setter made, each tested as it was made, and
  // for a setter that may change any of them, the entity's own local
  // values. A position or a rotation that is not finite leaves a world
  // matrix that is not, whatever the parent's (a product of an infinity or
  // a NaN is never finite), so a position setter or a setter of euler
  // angles needs no test of its own; only a world matrix set from outside
  // keeps the one given while its local values follow from taking it apart.
  bool ok = made_finite;
  if (held.kept == TransformSetter::any)
    ok = ok && finite(t->pos) && finite(t->rotation) && finite(t->scale);
  if (ok) return {TransformFault::none, t->entity};
  return undo(t);
}

TransformFaultAt Transforms::undo(TransformData* t) {
  const TransformCheckpoint& cp = held;
  // What broke: the entity's own values first, then the first world values
  // queued that are not finite.
  TransformFaultAt at{TransformFault::world_matrix, t->entity};
  if (!finite(t->pos) || !finite(t->pos_unsnapped)) {
    at.fault = TransformFault::position;
  } else if (!finite(t->rotation)) {
    at.fault = TransformFault::rotation;
  } else if (!finite(t->scale)) {
    at.fault = TransformFault::scale;
  } else if (finite(t->world) && finite(t->world_rotation)) {
    for (u32 i = cp.changes; i < changes.size; ++i) {
      if (finite(changes.data[i].world) && finite(changes.data[i].world_rotation)) continue;
      at.entity = changes.data[i].entity;
      break;
    }
  }
  if (cp.kept != TransformSetter::any) {
    // Only what the setter changed was kept: put back, the record's values
    // make its world values and those below it again, as its last own
    // update and the walks since made them.
    if (cp.eulers) {
      t->rotation = cp.rotation;
      t->euler_cache = cp.euler_cache;
      t->euler_cache_world = cp.euler_cache_world;
    } else {
      t->pos = cp.pos;
      t->pos_unsnapped = cp.pos_unsnapped;
    }
    update_from_parent(t, TransformSource::none);
    changes.size = cp.changes;
    return at;
  }
  t->pos = cp.pos;
  t->rotation = cp.rotation;
  t->scale = cp.scale;
  t->world_rotation = cp.world_rotation;
  t->world = cp.world;
  t->snap = cp.snap;
  t->pos_unsnapped = cp.pos_unsnapped;
  if (cp.eulers) {
    t->euler_cache = cp.euler_cache;
    t->euler_cache_world = cp.euler_cache_world;
  }
  // The kept local matrix of a record with a parent, built from the values
  // put back as its last own update built it.
  keep_new_local(locals, t);
  if (cp.below) {
    for (const TransformCheckpoint::Below& b : kept_below) {
      b.record->world = b.world;
      b.record->world_rotation = b.world_rotation;
    }
  } else if (t->child_records.size) {
    // The walk of a move of the record, from the world values put back and
    // the kept local matrices below, which the setter did not change.
    update_children(t, TransformSource::none);
  }
  if (changes.size > cp.changes) changes.size = cp.changes;
  return at;
}

// --- world operations ------------------------------------------------------------

namespace {
Transforms* store_of(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? &data->transforms : nullptr;
}
}  // namespace

bool transform_create(u32* out_handle, const Entity& e, Vec3 position, Quat rotation, Vec3 scale) {
  Transforms* t = store_of(e);
  if (!t) {
    if (out_handle) *out_handle = 0;
    return false;
  }
  return t->create(out_handle, e.id, position, rotation, scale);
}

bool transform_create_default(u32* out_handle, const Entity& e) {
  return transform_create(out_handle, e, Vec3{}, Quat{}, Vec3{1, 1, 1});
}

void transform_destroy(const Entity& e) {
  if (Transforms* t = store_of(e)) t->destroy(e.id);
}

bool transform_has(const Entity& e) {
  Transforms* t = store_of(e);
  return t && t->has(e.id);
}

bool transform_set_world_matrix(const Entity& e, const Mat4& m) {
  WorldData* data = world_lookup(e.world);
  TransformData* t = data ? data->transforms.get(e.id) : nullptr;
  if (!t) {
    if (data) report(__FILE__, __LINE__, "has(e)", "The entity has no transform");
    return false;
  }
  return transform_apply_world_matrix(*data, t, m, kPartAll);
}

void transform_destroy_all(WorldData& data) { data.transforms.destroy_all(); }

void transform_add_pending_link(u32 world, const PendingLink& link) {
  if (WorldData* data = world_lookup(world)) data->transforms.add_pending_link(link);
}

}  // namespace vexa::world

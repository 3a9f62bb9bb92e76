#pragma once
// The transform module: every entity's place in space. Each world keeps one
// store (`Transforms`, a member of its WorldData) of records holding a local
// position, rotation and scale relative to an optional parent, and the world
// matrix and world rotation that follow from them. Every change is recomputed
// at once down the whole subtree and queued, descendants before ancestors, in
// the store's change queue, which the world's transform sync drains.
//   vexa.world.transform.cpp      the store: records, hierarchy, recomputation,
//                                 snapping, euler caches, world matrices,
//                                 setters undone when their result is not
//                                 finite
//   vexa.world.transform.ops.cpp  setters, getters, look-at, conversions and
//                                 interpolated rotations
// The math is glm's (column-major 4x4 f32 matrices on column vectors,
// quaternions x, y, z, w); this header keeps to plain floats so that glm stays
// inside the module's sources.

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.entity_slots.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

struct Entity;

struct Vec3 {
  f32 x = 0, y = 0, z = 0;
};
// Quaternion, stored x, y, z, w.
struct Quat {
  f32 x = 0, y = 0, z = 0, w = 1;
};
// Column-major 4x4 matrix: m[0..3] is the first column, m[12..14] the translation.
struct Mat4 {
  f32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Where a change came from; travels with the change to the world tick.
enum class TransformSource : u8 { none = 0, user = 1, physics = 2, created = 3, block = 4 };

// Euler angles remembered with the rotation they were read from or set to, so
// that angles read back exactly as set.
struct EulerCache {
  Quat quat;
  Vec3 euler;
};

// A record fills four cache lines from the start of one, and a move reads
// and writes the first three only: the local and world rotations with the
// position and scale, the world matrix, then the snap steps, the unsnapped
// position and the children's records.
struct TransformData {
  u32 entity;
  u32 parent;  // 0: a root
  Vec3 pos;    // snapped
  Quat rotation;
  Vec3 scale;
  Quat world_rotation;
  Mat4 world;
  Vec3 snap;  // per-axis snap step; 0 leaves the axis alone
  Vec3 pos_unsnapped;
  // The children's records, in `children` order: the hierarchy walk follows
  // these instead of looking every child up.
  vx::Array<TransformData*> child_records;
  vx::Array<u32> children;  // entity ids, in link order
  EulerCache euler_cache;
  EulerCache euler_cache_world;
};

struct TransformChange {
  u32 entity;
  Mat4 world;
  Quat world_rotation;
  TransformSource source;
};

// A link waiting for its target to exist.
struct PendingLink {
  TransformSource source;
  u32 asking;
  unique::UUID target_uuid;
  u32 target;
  u32 address;
};

// The modifier type of transform records in the modifier registry.
inline constexpr ID32 kTransformModifier = hash32("vexa: modifier/transform");
// The setting that gives new records their snap steps.
inline constexpr ID32 kTransformSnapSetting = hash32("engine.transform.snap");
// What a 0 scale component becomes.
inline constexpr f32 kMinScale = 0.0001f;

// Parts of a world matrix that transform_apply_world_matrix applies.
enum TransformParts : u32 { kPartPosition = 1, kPartScale = 2, kPartRotation = 4, kPartAll = 7 };

// What a checked setter changes on its record besides the world values:
// its position (the position setters), its rotation and euler caches (the
// setters of euler angles), or any of its values (every other setter).
enum class TransformSetter : u8 { position, eulers, any };

// A setter held back until its result proves finite. Taken before the
// setter runs on an entity, it keeps the length of the change queue and
// what the setter changes of the record's own values: the position, or the
// rotation with the euler caches, or all of its values (the euler caches
// only for a setter of euler angles, the only ones that change them). A
// setter changes nothing else but the record's kept local matrix, which
// follows from its values, and the world values of the record and below it,
// which follow from the record's by the kept local matrices: put back, the
// record's values give them back through the walk that made them. Only a
// record whose world matrix was set from outside holds a world matrix that
// its values need not give back, so once a store had one, a checkpoint
// keeps all of the record's values and the world values below its entity
// as well. A store holds one checkpoint at a time, so that a setter, checked
// on every call, builds none of its own; Transforms::keep_if_finite then
// keeps what the setter did, or puts it all back when it left a non-finite
// value.
struct TransformCheckpoint {
  // A descendant's world values, as the checkpoint found them.
  struct Below {
    TransformData* record;
    Mat4 world;
    Quat world_rotation;
  };
  TransformData* record = nullptr;
  u32 changes = 0;
  TransformSetter kept = TransformSetter::any;  // which of the record's values are kept
  bool eulers = false;  // the euler caches are kept
  bool below = false;   // the world values below are kept (the store's kept_below)
  Vec3 pos, scale, snap, pos_unsnapped;
  Quat rotation, world_rotation;
  Mat4 world;
  EulerCache euler_cache, euler_cache_world;
};

// The finiteness test of the world values made while a checkpoint is held:
// each world matrix and rotation is tested as it is made, from the values
// just computed, rather than read back from the change queue afterwards.
// x - x is 0 for a finite x and NaN for an infinity or a NaN, and a NaN
// stays in every sum it joins: the differences of every value made are
// summed, with no branch between them, and the sum is compared with 0 once
// when the setter is done.
// A position setter's test takes the translations alone: a move changes
// nothing else of the world values of the entity and below it (each of
// their rotations and 3 x 3 parts is made again, the same, from the parent's
// unchanged ones and unchanged local values), so only a translation can
// become non-finite.
struct TransformTest {
  bool on = false;
  bool translations = false;  // only the translations are tested
  f32 sum = 0;                // 0 while every value made is finite
};

// What a setter left non-finite, and on which entity (the record's own
// values, or the world matrix of the record or of one below it).
enum class TransformFault : u8 { none, position, rotation, scale, world_matrix };
struct TransformFaultAt {
  TransformFault fault = TransformFault::none;
  u32 entity = 0;
};

struct Transforms {
  // Binds the store to the world's allocator / frees the store (not records,
  // which destroy_all frees first).
  void init(vx::Allocator& allocator);
  void destroy_store();

  // Creates e's record and queues its first change (source `created`); false
  // (reported) when e already has one.
  // `uuid` (optional) is the registry instance's UUID, else a fresh one is drawn.
  bool create(u32* out_handle, u32 e, Vec3 position, Quat rotation, Vec3 scale,
              const unique::UUID* uuid = nullptr);
  // Removes e's registry instance and its record; children become roots.
  void destroy(u32 e);
  bool has(u32 e) const;
  // 0 when e has no record.
  u32 get_handle(u32 e) const;
  // Null when e has no record.
  TransformData* get(u32 e) {
    if (TransformData* t = slots.get(e, nullptr)) return t;
    return get_by_hash(e);
  }
  const TransformData* get(u32 e) const { return const_cast<Transforms*>(this)->get(e); }
  // get through the hash, for an entity whose slot holds nothing.
  TransformData* get_by_hash(u32 e);
  // The identity when e has no record.
  void get_world_matrix(Mat4* out, u32 e) const;
  // Frees every record (world teardown); hash, registry and changes stay.
  void destroy_all();

  // Hierarchy recomputation.
  void update_world(TransformData* record, const Mat4& parent_world, const Quat& parent_rotation,
                    TransformSource s);
  void update_from_parent(TransformData* record, TransformSource s);
  void update_children(TransformData* record, TransformSource s);
  void apply_pos_world(TransformData* record, f64 x, f64 y, f64 z, TransformSource s);
  // The local position setters' common step: stores the position as given
  // and snapped, then recomputes the record's subtree (update_from_parent).
  void set_local_position(TransformData* record, f32 x, f32 y, f32 z, TransformSource s);
  void apply_rotation_world(TransformData* record, const Quat& r, TransformSource s);
  void orphan_children(TransformData* record);
  void add_pending_link(const PendingLink& link);

  // Takes the store's checkpoint of e's record (false when e has none),
  // keeping all of its values; `eulers` for a setter of euler angles, whose
  // caches are kept as well (they fill the record's last cache line, which
  // no other setter reads or writes).
  bool checkpoint(u32 e, bool eulers);
  // The checkpoint of a setter that changes only what `setter` names of the
  // record's values, which keeps only those (all of them once the store had
  // a world matrix set from outside).
  bool checkpoint(u32 e, TransformSetter setter) {
    TransformData* t = get(e);
    if (!t) {
      held.record = nullptr;
      return false;
    }
    checkpoint(t, setter);
    return true;
  }
  // The same for e's record t, already found by the caller. Inline: a
  // checked setter takes one on every call.
  void checkpoint(TransformData* t, TransformSetter setter) {
    if (setter == TransformSetter::any || outside_worlds) {
      checkpoint(t->entity, setter == TransformSetter::eulers);
      return;
    }
    TransformCheckpoint& cp = held;
    cp.record = t;
    cp.changes = changes.size;
    cp.kept = setter;
    cp.below = false;
    cp.eulers = setter == TransformSetter::eulers;
    if (cp.eulers) {
      cp.rotation = t->rotation;
      cp.euler_cache = t->euler_cache;
      cp.euler_cache_world = t->euler_cache_world;
    } else {
      cp.pos = t->pos;
      cp.pos_unsnapped = t->pos_unsnapped;
    }
    test = TransformTest{true, setter == TransformSetter::position, 0};
  }
  // After a setter: when the record's position, rotation or scale, or a world
  // matrix or rotation made since the checkpoint, is not finite, every
  // value the checkpoint kept is put back, the world values of the record
  // and below it are made again from its values (or put back, where kept)
  // and the changes queued since are dropped, and the fault is answered;
  // else nothing changes and the answer is no fault. Inline for the common
  // end of a position setter or a setter of euler angles: every value it
  // made was finite, and it changed nothing else that needs a test.
  TransformFaultAt keep_if_finite() {
    TransformData* t = held.record;
    if (!t) return {};
    if (test.sum == 0 && held.kept != TransformSetter::any) {
      held.record = nullptr;
      test = TransformTest{};
      return {TransformFault::none, t->entity};
    }
    return keep_or_undo();
  }
  // keep_if_finite for every other end: tests the record's own values, when
  // the setter may have changed any of them, and undoes the setter when
  // anything it left is not finite.
  TransformFaultAt keep_or_undo();
  // The checkpoint's keeping of the world values below t, and
  // keep_if_finite's undoing of the setter on t, the record of the held
  // checkpoint.
  void keep_below(const TransformData* t);
  TransformFaultAt undo(TransformData* t);

  // Parent and child. link refuses (reported, false) what would put an entity
  // under itself or under one of its own descendants, and an entity without a
  // record on either side.
  bool would_cycle(u32 child, u32 parent) const;
  bool link(u32 child, u32 parent, bool reset, TransformSource s);
  bool unlink(u32 e, bool reset, TransformSource s);

  // Positions (vexa.world.transform.ops.cpp).
  void set_pos(u32 e, f64 x, f64 y, f64 z, TransformSource s);
  void set_pos_xy(u32 e, f64 x, f64 y, TransformSource s);
  void set_pos_x(u32 e, f64 x, TransformSource s);
  void set_pos_y(u32 e, f64 y, TransformSource s);
  void set_pos_z(u32 e, f64 z, TransformSource s);
  void set_pos_world(u32 e, f64 x, f64 y, f64 z, TransformSource s);
  void set_pos_world_xy(u32 e, f64 x, f64 y, TransformSource s);
  void set_pos_x_world(u32 e, f64 x, TransformSource s);
  void set_pos_y_world(u32 e, f64 y, TransformSource s);
  void set_pos_z_world(u32 e, f64 z, TransformSource s);
  void translate(u32 e, f64 dx, f64 dy, f64 dz);
  void set_snap(u32 e, f64 sx, f64 sy, f64 sz);
  Vec3 get_pos(u32 e) const;
  Vec3 get_pos_world(u32 e) const;
  Vec3 get_pos_world_unsnapped(u32 e) const;

  // Rotations; angle-axis and 2D angles in degrees.
  void set_rotation(u32 e, f64 x, f64 y, f64 z, f64 w);
  void set_rotation_world(u32 e, f64 x, f64 y, f64 z, f64 w, TransformSource s);
  Quat get_rotation(u32 e) const;
  Quat get_rotation_world(u32 e) const;
  void set_angle_axis(u32 e, f64 degrees, Vec3 axis, TransformSource s);
  void set_angle_axis_world(u32 e, f64 degrees, Vec3 axis, TransformSource s);
  void rotate_angle_axis(u32 e, f64 degrees, Vec3 axis);
  void rotate_angle_axis_world(u32 e, f64 degrees, Vec3 axis);
  void rotate2D(u32 e, f64 degrees);
  void set_angle2D(u32 e, f64 degrees, TransformSource s);
  void set_angle2D_world(u32 e, f64 degrees, TransformSource s);

  // Interpolated rotations (world = false: the local rotation, true: the
  // world rotation). A result with a NaN component becomes the identity.
  // Turns the rotation by a whole angle (degrees) about a normalised axis,
  // keeping the result in the hemisphere of the current rotation.
  void rotate_angle_axis_slerp(u32 e, Vec3 axis, f64 degrees, bool world);
  // Slerp between turns of a and b degrees about one axis.
  void set_rotation_slerp_angle_axis(u32 e, Vec3 axis, f64 a, f64 b, f64 t, bool world);
  // Slerp between the rotations whose +z axis points along each direction.
  void set_rotation_slerp(u32 e, Vec3 from, Vec3 to, f64 t, bool world);

  // Euler angles in radians, through the euler caches.
  void set_euler(u32 e, f64 x, f64 y, f64 z, TransformSource s);
  void set_euler_x(u32 e, f64 x, TransformSource s);
  void set_euler_y(u32 e, f64 y, TransformSource s);
  void set_euler_z(u32 e, f64 z, TransformSource s);
  void set_euler_world(u32 e, f64 x, f64 y, f64 z, TransformSource s);
  void set_euler_x_world(u32 e, f64 x, TransformSource s);
  void set_euler_y_world(u32 e, f64 y, TransformSource s);
  void set_euler_z_world(u32 e, f64 z, TransformSource s);
  Vec3 get_euler(u32 e);
  Vec3 get_euler_world(u32 e);
  void rotate_euler(u32 e, f64 x, f64 y, f64 z);
  void rotate_euler_world(u32 e, f64 x, f64 y, f64 z);

  // Scale and axes.
  void set_scale(u32 e, f64 x, f64 y, f64 z, TransformSource s);
  void set_scale_xy(u32 e, f64 x, f64 y, TransformSource s);
  Vec3 get_scale(u32 e) const;
  Vec3 get_scale_world(u32 e) const;
  Vec3 get_right(u32 e) const;
  Vec3 get_up(u32 e) const;
  Vec3 get_forward(u32 e) const;

  // Orientation towards a point: the world rotation's -z axis faces target.
  void look_at(u32 e, Vec3 target, Vec3 up, TransformSource s);
  void look_at_and_move(u32 e, Vec3 position, Vec3 target, Vec3 up, TransformSource s);

  vx::Allocator* allocator = nullptr;
  vx::Hash<u32> handles;  // entity id -> handle in records
  parray<TransformData*> records;
  vx::Array<TransformChange> changes;
  vx::Array<PendingLink> pending_links;
  // Whether a world matrix was set on a record from outside since the
  // store's records were last freed (see TransformCheckpoint).
  bool outside_worlds = false;
  // On while a checkpoint is held.
  TransformTest test;
  // The checkpoint being held, and the world values below its entity, parents
  // before their children, when the checkpoint keeps them (kept to reuse
  // its storage).
  TransformCheckpoint held;
  vx::Array<TransformCheckpoint::Below> kept_below;
  // The walk of update_children (kept to reuse its storage).
  struct WalkFrame {
    TransformData* record;
    u32 next;
  };
  vx::Array<WalkFrame> walk;
  // Room for n more records in one block (a load that makes many at once).
  void reserve_records(u32 n);
  // Where records live (whole cache lines each).
  RecordSlab record_slab;
  // The records by entity index, beside the hash (which stays the store's
  // map): get() finds a record in two reads instead of the hash's chain and
  // the pool's arrays, and asks the hash only when the slots miss.
  EntitySlots<TransformData*> slots;
  // The change queue's storage: a load queues one change per record.
  LargeBlockAllocator large;
  // The local matrices T(pos) x R(rotation) x S(scale) of records with a
  // parent, by entity index, as each record's last own update (or world
  // matrix set) built them: when an ancestor moves, its walk multiplies by
  // them instead of building every descendant's again. Roots, most of the
  // records a game moves, never touch them (a root's world matrix is its
  // local one), so they live beside the records rather than in them.
  EntityPages<Mat4> locals;
};

// Three angles of a rotation: the cache's when it still belongs to r, else
// glm's angles of r (stored in the cache).
Vec3 euler_cache_get(EulerCache& cache, const Quat& r);
// The rotation of three angles: the cache's when the angles are the cache's,
// else glm's quaternion of the angles (stored in the cache).
Quat euler_cache_set(EulerCache& cache, Vec3 angles);
// Each axis rounded to a multiple of its step (halves away from zero); a step
// of 0 leaves the axis alone.
Vec3 snap_position(const Vec3& v, const Vec3& step);
// Spherical interpolation along the shorter arc (f32 arithmetic).
Quat quat_slerp(const Quat& a, const Quat& b, f32 t);

struct WorldData;

// World operations: resolve the entity's world, then call the store. An
// entity whose world is gone is reported and refused.
bool transform_create(u32* out_handle, const Entity& e, Vec3 position, Quat rotation, Vec3 scale);
bool transform_create_default(u32* out_handle, const Entity& e);
void transform_destroy(const Entity& e);
bool transform_has(const Entity& e);
// Sets the world matrix: `world` keeps the matrix, its decomposed position
// and rotation are taken into the parent's space and its decomposed scale
// becomes the local scale as it is. A matrix that does not decompose gives
// the world origin, no world rotation and the scale floor. A matrix with a
// non-finite element is refused (false) and changes nothing.
bool transform_set_world_matrix(const Entity& e, const Mat4& m);
bool transform_apply_world_matrix(WorldData& data, TransformData* record, const Mat4& m, u32 parts);
void transform_destroy_all(WorldData& data);
void transform_add_pending_link(u32 world, const PendingLink& link);

// Conversions between an entity's space and world space (an entity without a
// transform counts as the identity).
Vec3 transform_world_point_to_local(const Entity& e, Vec3 p);
Vec3 transform_local_point_to_world(const Entity& e, Vec3 p);
Vec3 transform_world_vector_to_local(const Entity& e, Vec3 v);
Vec3 transform_local_vector_to_world(const Entity& e, Vec3 v);
Vec3 transform_world_dir_to_local(const Entity& e, Vec3 d);
Vec3 transform_local_dir_to_world(const Entity& e, Vec3 d);
// Turns the entity about a point (degrees), moving and rotating it.
void transform_rotate_around(const Entity& e, Vec3 center, Vec3 axis, f64 degrees);
void transform_rotate_around_world(const Entity& e, Vec3 center, Vec3 axis, f64 degrees);
// World matrix := other's world matrix x this world matrix.
bool transform_transform_by(const Entity& e, u32 other);
// A turn by euler angles (radians) about the world point p.
bool transform_rotate_euler_by(const Entity& e, Vec3 angles, Vec3 p);
// Adds `amount` to the scale, keeping the entity-space image of p in place.
bool transform_scale_by(const Entity& e, Vec3 amount, Vec3 p);

}  // namespace vexa::world

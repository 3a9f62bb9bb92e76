#pragma once
// The world tick: a world's time, rate and delta, its phases, its scheduled
// work and the transform sync that hands every queued transform change to the
// modules that follow the entity and then to the transform listeners.
//   vexa.world.tick.cpp  world_tick, the transform sync and fan-out, the
//                        physics-to-transform copies, scheduled work, phases
//                        and the transform listeners
// Listener calls and scheduled callbacks never run inside the tick: they are
// queued on the runtime tick queue, which runs between tick sections.

#include <functional>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"

namespace vexa::world {

struct Entity;
struct WorldData;
struct Mat4;
struct Quat;

// One entry of a phase's on / before / after lists.
struct PhaseEntry {
  ID32 type;
  f32 priority;
};

struct Phase {
  ID32 id = 0;
  vx::Array<PhaseEntry>* on = nullptr;
  vx::Array<PhaseEntry>* before = nullptr;
  vx::Array<PhaseEntry>* after = nullptr;
};

// The list selectors of world_get_phase_modifiers.
inline constexpr ID32 kPhaseOn = 0x61342fd0;
inline constexpr ID32 kPhaseBefore = 0x3845ff3e;
inline constexpr ID32 kPhaseAfter = 0x1b6e7dc9;

// What a scheduled item calls: the callback without arguments, the on-remove
// callback with the user value.
struct ScheduleCallbacks {
  u64 user = 0;
  std::function<void()> callback;
  std::function<void(u64)> on_remove;
};

struct ScheduledItem {
  u32 handle;
  f64 interval;
  f64 due;
  i32 repeat;  // 0: without end
  i32 fired;
  u64 user;
  std::function<void()> callback;
  std::function<void(u64)> on_remove;
};

// A transform listener: called with a set of entity ids (a vexa::set handle).
using TransformListenFn = std::function<void(u32 set)>;
struct TransformListener {
  u32 handle;
  u32 world;
  u32 entity;  // 0: every entity of the world
  u64 user;
  TransformListenFn callback;
};

// One result of the 2D / 3D physics, copied back into the entity's transform.
struct Body2DResult {
  u32 entity;
  f32 x, y;
  f64 angle;  // radians
};
struct Body3DResult {
  u32 entity;
  f32 x, y, z;
  f32 rx, ry, rz, rw;
};

// The per-world state of the tick (a WorldData member).
struct WorldTick {
  void init(vx::Allocator& allocator);
  // Frees the live scheduled items in pool order, without calling their
  // callbacks or on-remove callbacks, and forgets the removal queue.
  void free_schedule();
  // Frees the phases, the scheduled items (without calling their on-remove
  // callbacks) and the listeners.
  void destroy();

  vx::Allocator* allocator = nullptr;
  vx::Array<Phase> phases;
  parray<ScheduledItem*> schedule;
  vx::Array<u32> removals;
  parray<TransformListener*> listeners;
  vx::Array<u32> changed;  // the ids of the current sync, reused between syncs
};

// The world tag that stops physics from writing into transforms.
inline constexpr ID32 kWorldTagEdit = hash32("edit");

void world_tick(u32 world, f64 dt);
// The second transform sync of the tick and the UI pass; the world's delta.
f64 world_tick_ui(u32 world);

void sync_transforms(WorldData& data);
void transform_collect_changes(WorldData& data, vx::Array<u32>& out);
void transform_fan_out(WorldData& data, u32 entity, bool teleport_bodies, const Mat4& world_matrix,
                       const Quat& world_rotation);
// Queues a task per listener of the world that hears the set: every world
// listener, and each entity listener whose entity the set holds. A world
// listener's task passes the set itself as it is when the task runs; an
// entity listener's task passes the single-entity set holding its entity.
void transform_emit(WorldData& data, u32 set);
// The world core's two shared sets (element tag 10): the entities of the
// last transform change raised, and one listened entity.
u32 changed_entities_set();
u32 single_entity_set();
void transform_sync(const Entity& e);
void transform_sync_world(u32 world);

void sync_physics2D_to_transforms(WorldData& data);
void sync_physics3D_to_transforms(WorldData& data);
// Copies physics results into transforms (source physics); records of
// entities that are gone or have no transform are skipped. Nothing when the
// world is tagged `edit`.
void apply_body2D_results(WorldData& data, const Body2DResult* results, u32 count);
void apply_body3D_results(WorldData& data, const Body3DResult* results, u32 count);

u32 transform_listen(u32 world, TransformListenFn callback, u64 user);
u32 transform_listen(const Entity& e, TransformListenFn callback, u64 user);
// The listener's user value (0 and removed false when the handle is stale).
u64 transform_unlisten(u32 world, u32 handle, bool* removed);

u32 schedule(u32 world, f64 delay, i32 repeat, ScheduleCallbacks cb);
bool unschedule(u32 world, u32 handle);
void process_scheduled(WorldData& data);

Phase create_phase(u32 world, ID32 id);
void world_get_phases(u32 world, vx::Array<ID32>& out);
void world_get_phase_modifiers(u32 world, ID32 phase, ID32 selector, vx::Array<ID32>& out);

}  // namespace vexa::world

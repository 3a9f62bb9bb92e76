// "vexa: world/world", class `World`: creating, finding, naming, tagging and
// destroying worlds, their time, ticking and rendering them, their render
// set, their entities, scheduled script functions, phases and the entity
// creation and destruction listeners.
//
// Every method that takes a world needs a live one (a world that is gone
// aborts the fiber), except `valid(_)`, which answers false for it.
#include <memory>

#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.mesh.h"
#include "world/vexa.world.modifiers.blocks.h"

namespace vexa::script::world {

namespace w = vexa::world;
namespace r = vexa::render;

namespace {

constexpr const char* kBadPath = "invalid render path";
constexpr const char* kBadSet = "invalid render set";
constexpr const char* kBadGeometry = "invalid geometry";

// A script function with its call handle, released once by whoever drops it
// last (a VM that is gone took its handles with it).
struct ScriptFn {
  WrenVM* vm = nullptr;
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
  ~ScriptFn() {
    if (vm && vm == get_vm()) {
      if (fn) wrenReleaseHandle(vm, fn);
      if (call) wrenReleaseHandle(vm, call);
    }
  }
};
using FnRef = std::shared_ptr<ScriptFn>;

// The function of `slot`: functions and other objects are accepted, plain
// values (numbers, Strings, Lists, Maps, Bools, null) refused.
FnRef take_fn(WrenVM* vm, int slot, const char* signature, int count, const char* method) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "World expects a function");
    return nullptr;
  }
  if (!args::listener_arity(vm, slot, count, method)) return nullptr;
  auto s = std::make_shared<ScriptFn>();
  s->vm = vm;
  s->fn = wrenGetSlotHandle(vm, slot);
  s->call = wrenMakeCallHandle(vm, signature);
  return s;
}

// Whether the function may be called now: its VM is the running one and no
// script is running (the engine calls from its tick queue and sections).
bool callable(const ScriptFn& s, const char* what) {
  return s.fn && s.call && s.vm == get_vm() && may_call(s.vm, what);
}

// A live render object of a slot, read strictly with its tag.
bool render_arg(WrenVM* vm, int slot, HandleTag tag, const char* message, bool (*valid)(r::Render*, u32),
                u32& out) {
  const HandleRead h = read_handle_strict(vm, slot, tag, message);
  if (!h.ok) return false;
  if (!valid(vexa::runtime::game::render, h.handle)) {
    abort_fiber(vm, message);
    return false;
  }
  out = h.handle;
  return true;
}

// The camera entity of the render methods: an entity of the world with a camera.
bool camera_of(WrenVM* vm, int slot, w::World world, w::Entity& out) {
  if (!entity_arg(vm, slot, "camera", out)) return false;
  if (out.world != world || !w::world_find(world)->_cameras.has(out.id)) {
    abort_fiberf(vm, "entity `%u` has no camera in this world", out.id);
    return false;
  }
  return true;
}

// The viewport of the render methods: null gives the whole target.
bool viewport_arg(WrenVM* vm, int slot, float out[4]) {
  static constexpr float kWhole[4] = {0, 0, 1, 1};
  static constexpr float kFallback[4] = {0, 0, 0, 1};
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) {
    for (int i = 0; i < 4; ++i) out[i] = kWhole[i];
    return true;
  }
  return args::float4(vm, slot, out, args::Elements::as_numbers, kFallback);
}

void world_schedule(WrenVM* vm) {
  w::World world;
  double delay = 0;
  int64_t repeat = 0;
  if (!world_arg(vm, 1, world) || !args::number(vm, 2, "delay", delay) ||
      !args::integer(vm, 3, INT32_MIN, INT32_MAX, "repeat count", repeat))
    return;
  FnRef fn = take_fn(vm, 4, "call()", 0, "World.schedule");
  if (!fn) return;
  w::ScheduleCallbacks cb;
  cb.callback = [fn]() {
    if (!callable(*fn, "World.schedule callback")) return;
    wrenEnsureSlots(fn->vm, 1);
    wrenSetSlotHandle(fn->vm, 0, fn->fn);
    wrenCall(fn->vm, fn->call);
  };
  // The item's handles go with the item (unscheduled, done or its world gone).
  cb.on_remove = [fn](u64) {};
  wrenSetSlotDouble(vm, 0, (double)w::schedule(world, delay, (i32)repeat, std::move(cb)));
}

void world_unschedule(WrenVM* vm) {
  w::World world;
  int64_t item = 0;
  if (!world_arg(vm, 1, world) || !args::integer(vm, 2, 0, UINT32_MAX, "item", item)) return;
  wrenSetSlotBool(vm, 0, w::unschedule(world, (u32)item));
}

void world_get_delta(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotDouble(vm, 0, w::world_find(world)->delta);
}

void world_tick(WrenVM* vm) {
  w::World world;
  double dt = 0;
  if (!world_arg(vm, 1, world) || !args::number(vm, 2, "dt", dt)) return;
  w::world_tick(world, dt);
  // The tick may run engine work; the world is looked up again.
  wrenSetSlotDouble(vm, 0, w::world_valid(world) ? w::world_tick_ui(world) : 0.0);
}

void world_render(WrenVM* vm) {
  w::World world;
  w::Entity camera;
  u32 path = 0;
  vexa::ID32 target = 0;
  float rect[4];
  if (!world_arg(vm, 1, world) || !camera_of(vm, 2, world, camera) ||
      !render_arg(vm, 3, HandleTag::path, kBadPath, r::valid_path, path) ||
      !name_arg(vm, 4, "render target name", false, target) || !viewport_arg(vm, 5, rect))
    return;
  w::world_render(world, camera.id, path, target, rect);
}

void world_render_world(WrenVM* vm) {
  w::World world;
  w::Entity camera;
  u32 path = 0, set = 0;
  vexa::ID32 target = 0;
  float rect[4];
  if (!world_arg(vm, 1, world) || !camera_of(vm, 2, world, camera) ||
      !render_arg(vm, 3, HandleTag::path, kBadPath, r::valid_path, path) ||
      !render_arg(vm, 4, HandleTag::render_set, kBadSet, r::valid_set, set) ||
      !name_arg(vm, 5, "render target name", false, target) || !viewport_arg(vm, 6, rect))
    return;
  w::world_render_world(world, camera.id, path, set, target, rect);
}

void world_create(WrenVM* vm) {
  vexa::ID32 name = 0;
  if (!name_arg(vm, 1, "world name", true, name)) return;
  set_made_handle_slot(vm, HandleTag::world, w::create_world(name), "a world");
}

void world_destroy(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::destroy_world(world);
}

void world_exists(WrenVM* vm) {
  vexa::ID32 name = 0;
  if (name_arg(vm, 1, "world name", false, name)) wrenSetSlotBool(vm, 0, w::world_exists(name));
}

void world_valid(WrenVM* vm) {
  const HandleRead h = read_handle_lenient(vm, 1, HandleTag::world, kInvalidWorld);
  wrenSetSlotBool(vm, 0, h.ok && w::world_valid(h.handle));
}

void world_clear(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::world_clear(world);
}

void world_get(WrenVM* vm) {
  vexa::ID32 name = 0;
  if (!name_arg(vm, 1, "world name", false, name)) return;
  const w::World world = w::world_get(name);
  if (world) {
    set_handle_slot(vm, 0, HandleTag::world, world);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void world_get_default(WrenVM* vm) { set_handle_slot(vm, 0, HandleTag::world, w::world_get_default()); }

void world_set_default(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::world_set_default(world);
}

void world_get_id(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotDouble(vm, 0, (double)w::world_get_id(world));
}

void world_set_id(WrenVM* vm) {
  w::World world;
  vexa::ID32 name = 0;
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "world name", true, name)) w::world_set_id(world, name);
}

void world_set_rate(WrenVM* vm) {
  w::World world;
  double rate = 0;
  if (world_arg(vm, 1, world) && args::number(vm, 2, "rate", rate)) w::world_find(world)->rate = rate;
}

void world_get_rate(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotDouble(vm, 0, w::world_find(world)->rate);
}

void world_time(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotDouble(vm, 0, w::world_find(world)->time);
}

void world_set_time(WrenVM* vm) {
  w::World world;
  double time = 0;
  if (world_arg(vm, 1, world) && args::number(vm, 2, "time", time)) w::world_find(world)->time = time;
}

void world_tag_add(WrenVM* vm) {
  w::World world;
  vexa::ID32 tag = 0;
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "tag", true, tag)) w::world_add_tag(world, tag);
}

void world_tag_remove(WrenVM* vm) {
  w::World world;
  vexa::ID32 tag = 0;
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "tag", true, tag)) w::world_remove_tag(world, tag);
}

// The data block of a modifier type in the world (made on first use), as a
// plain number: 0 for a type that no schema describes (the world logs why).
void world_get_modifier_block(WrenVM* vm) {
  w::World world;
  vexa::ID32 type = 0;
  if (!world_arg(vm, 1, world) || !name_arg(vm, 2, "modifier type", true, type)) return;
  wrenSetSlotDouble(vm, 0, (double)w::modifier_get_blocks(world, type).data);
}

void world_tag_has(WrenVM* vm) {
  w::World world;
  vexa::ID32 tag = 0;
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "tag", true, tag)) wrenSetSlotBool(vm, 0, w::world_has_tag(world, tag));
}

void world_render_set(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) set_handle_slot(vm, 0, HandleTag::render_set, w::world_get_render_set(world));
}

// The world, geometry and optional entity (0 for none) of the render set changes.
bool render_set_args(WrenVM* vm, w::World& world, u32& geometry, u32& entity) {
  if (!world_arg(vm, 1, world) ||
      !render_arg(vm, 2, HandleTag::geo, kBadGeometry, r::valid_geometry, geometry))
    return false;
  entity = 0;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 3) == 0) return true;
  w::Entity e;
  if (!entity_arg(vm, 3, "entity", e)) return false;
  entity = e.id;
  return true;
}

void world_render_set_add(WrenVM* vm) {
  w::World world;
  u32 geometry = 0, entity = 0;
  if (render_set_args(vm, world, geometry, entity)) w::world_render_set_add(world, geometry, entity);
}

void world_render_set_remove(WrenVM* vm) {
  w::World world;
  u32 geometry = 0, entity = 0;
  if (render_set_args(vm, world, geometry, entity)) w::world_render_set_remove(world, geometry, entity);
}

void world_render_get_entity(WrenVM* vm) {
  w::World world;
  u32 geometry = 0;
  if (!world_arg(vm, 1, world) || !render_arg(vm, 2, HandleTag::geo, kBadGeometry, r::valid_geometry, geometry))
    return;
  const u32 entity = w::world_render_get_entity(world, geometry);
  if (entity) {
    set_handle_slot(vm, 0, HandleTag::entity, entity);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void world_render_get_entity_set(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  const u32 set = w::world_render_get_entity_set(e.world, e.id);
  if (set) {
    set_handle_slot(vm, 0, HandleTag::render_set, set);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// The world's entity table in its order: every entity, or the names of the named ones.
void world_list(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  w::WorldData* data = w::world_find(world);
  vx::TempAllocator<4096> ta;
  vx::Array<u32> ids(ta);
  for (u32 id : w::world_entities(*data)) vx::array::push_back(ids, id);
  set_entity_list(vm, ids.data, ids.size);
}

void world_list_ids(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  w::WorldData* data = w::world_find(world);
  vx::TempAllocator<4096> ta;
  vx::Array<double> names(ta);
  for (u32 id : w::world_entities(*data))
    if (const vexa::ID32 name = w::entity_name_in(*data, id)) vx::array::push_back(names, (double)name);
  render::set_list_result(vm, names.data, (int)names.size);
}

void world_get_phases(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::ID32> ids(ta);
  w::world_get_phases(world, ids);
  set_new_set(vm, 0, ids.data, ids.size);
}

void world_get_phase_modifiers(WrenVM* vm) {
  w::World world;
  int64_t phase = 0, selector = 0;
  if (!world_arg(vm, 1, world) || !args::integer(vm, 2, 0, UINT32_MAX, "phase", phase) ||
      !args::integer(vm, 3, 0, UINT32_MAX, "list selector", selector))
    return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::ID32> ids(ta);
  w::world_get_phase_modifiers(world, (vexa::ID32)phase, (vexa::ID32)selector, ids);
  set_new_set(vm, 0, ids.data, ids.size);
}

// An entity listener: called with the world and a new Set of the entities.
void entity_listener(WrenVM* vm, u32 (*add)(w::World, w::EntityListenerFn), const char* method) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  FnRef fn = take_fn(vm, 2, "call(_,_)", 2, method);
  if (!fn) return;
  add(world, [fn](w::World from, vx::Array<u32>& ids) {
    if (!callable(*fn, "World entity listener")) return;
    const u32 set = vexa::set::create((u32)HandleTag::entity);
    vexa::set::reserve(set, ids.size);
    for (u32 i = 0; i < ids.size; ++i) vexa::set::add(set, ids.data[i]);
    wrenEnsureSlots(fn->vm, 3);
    wrenSetSlotHandle(fn->vm, 0, fn->fn);
    wrenSetSlotDouble(fn->vm, 1, tagged_handle(HandleTag::world, from));
    wrenSetSlotDouble(fn->vm, 2, tagged_handle(HandleTag::set, set));
    wrenCall(fn->vm, fn->call);
  });
}

void world_entity_on_create(WrenVM* vm) { entity_listener(vm, w::entity_on_create, "World.entity_on_create"); }
void world_entity_on_destroy(WrenVM* vm) { entity_listener(vm, w::entity_on_destroy, "World.entity_on_destroy"); }

// A flag argument: only the value true counts as true.
bool flag(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// Hides (true) or shows again (false) the meshes of the listed entities. An
// element that is not an entity handle aborts the fiber, and its low 32 bits
// are passed on all the same (0 for a value that is no whole number); the
// world only acts on ids that have a mesh in it.
void world_disable_entities(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  const bool disabled = flag(vm, 2);
  const ObjList* list = args::list(vm, 3, "entities");
  if (!list) return;
  vx::Array<u32> ids(vx::memory::default_scratch_allocator());
  vx::array::reserve(ids, (u32)list->elements.count);
  bool aborted = false;
  for (int i = 0; i < list->elements.count; ++i) {
    const Value v = list->elements.data[i];
    uint32_t tag = 0, id = 0;
    if (!IS_NUM(v) || !split_handle(AS_NUM(v), tag, id) || (id != 0 && tag != (uint32_t)HandleTag::entity)) {
      if (!aborted) abort_fiber(vm, kInvalidEntity);
      aborted = true;
    }
    vx::array::push_back(ids, id);
  }
  w::world_disable_entities(world, disabled, ids.data, ids.size);
}

void world_disable_all(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::world_disable_all(world, flag(vm, 2));
}

// The attach, detach and tick notifications of a script modifier type. The
// set holds the type's data block instances; it must be a live Set.
bool notify_args(WrenVM* vm, w::World& world, bool& pre, vexa::ID32& type, u32& set) {
  if (!world_arg(vm, 1, world)) return false;
  pre = flag(vm, 2);
  if (!name_arg(vm, 3, "modifier type", true, type)) return false;
  set = io::set_from_slot(vm, 4);
  if (!set || !vexa::set::valid(set)) {
    abort_fiber(vm, "invalid set");
    return false;
  }
  return true;
}

void world_internal_attach(WrenVM* vm) {
  w::World world;
  bool pre = false;
  vexa::ID32 type = 0;
  u32 set = 0;
  if (notify_args(vm, world, pre, type, set)) w::notify_modifier_attach(world, pre, type, set);
}

void world_internal_detach(WrenVM* vm) {
  w::World world;
  bool pre = false;
  vexa::ID32 type = 0;
  u32 set = 0;
  if (notify_args(vm, world, pre, type, set)) w::notify_modifier_detach(world, pre, type, set);
}

void world_internal_tick(WrenVM* vm) {
  w::World world;
  vexa::ID32 type = 0;
  double delta = 0;
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "modifier type", true, type) && args::number(vm, 3, "delta", delta))
    w::notify_modifier_tick(world, type, delta);
}

}  // namespace

const MethodEntry kWorldMethods[] = {
    {"schedule(_,_,_,_)", world_schedule},
    {"unschedule(_,_)", world_unschedule},
    {"get_delta(_)", world_get_delta},
    {"tick_(_,_)", world_tick},
    {"render_(_,_,_,_,_)", world_render},
    {"render_world_(_,_,_,_,_,_)", world_render_world},
    {"render_ui_(_)", world_render_ui},
    {"create_(_)", world_create},
    {"destroy_(_)", world_destroy},
    {"exists(_)", world_exists},
    {"valid(_)", world_valid},
    {"clear(_)", world_clear},
    {"get(_)", world_get},
    {"get_default()", world_get_default},
    {"set_default(_)", world_set_default},
    {"get_id(_)", world_get_id},
    {"set_id(_,_)", world_set_id},
    {"set_rate(_,_)", world_set_rate},
    {"get_rate(_)", world_get_rate},
    {"time(_)", world_time},
    {"set_time(_,_)", world_set_time},
    {"tag_add(_,_)", world_tag_add},
    {"tag_remove(_,_)", world_tag_remove},
    {"tag_has(_,_)", world_tag_has},
    {"get_modifier_block(_,_)", world_get_modifier_block},
    {"render_set(_)", world_render_set},
    {"render_set_add(_,_,_)", world_render_set_add},
    {"render_set_remove(_,_,_)", world_render_set_remove},
    {"render_get_entity(_,_)", world_render_get_entity},
    {"render_get_entity_set(_)", world_render_get_entity_set},
    {"list(_)", world_list},
    {"list_ids(_)", world_list_ids},
    {"get_phases(_)", world_get_phases},
    {"get_phase_modifiers(_,_,_)", world_get_phase_modifiers},
    {"entity_on_create(_,_)", world_entity_on_create},
    {"entity_on_destroy(_,_)", world_entity_on_destroy},
    {"disable_(_,_,_)", world_disable_entities},
    {"disable_(_,_)", world_disable_all},
    {"internal_attach(_,_,_,_)", world_internal_attach},
    {"internal_detach(_,_,_,_)", world_internal_detach},
    {"internal_tick(_,_,_)", world_internal_tick},
};
const int kWorldMethodCount = (int)(sizeof(kWorldMethods) / sizeof(kWorldMethods[0]));

}  // namespace vexa::script::world

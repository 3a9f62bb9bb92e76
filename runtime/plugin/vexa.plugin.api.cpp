// The API tables handed to plug-ins through get_api: render (1), script (2),
// world (3) and runtime (4), version 0 each. The script table is the
// embedding interface applied to the engine's one VM; a plug-in's call that
// would start a script from inside a foreign call is refused.
//
// The world table moves entities through their world's transform store and
// reads and writes block fields by name. The render table makes and frees
// paths of the game's renderer.
#include "plugin/vexa.plugin.h"
#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "vexa.block.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.h"

namespace vexa::plugin {

namespace {

WrenVM* vm() { return vexa::script::get_vm(); }

// --- render ---------------------------------------------------------------------------

// Paths of the game's renderer; without one (before the game is ready, or
// after it is destroyed) nothing is made.
uint32_t render_create_path() {
  vexa::render::Render* render = vexa::runtime::game::render;
  if (!render) {
    vexa::log::error("vexa / plugin / create_path / the renderer is not running\n");
    return 0;
  }
  return vexa::render::create_path(render);
}
void render_destroy_path(uint32_t path) {
  vexa::render::Render* render = vexa::runtime::game::render;
  if (!render || !vexa::render::valid_path(render, path)) {
    vexa::log::error("vexa / plugin / destroy_path / `{:#x}` is not a live render path\n", path);
    return;
  }
  // The renderer's own path draws every frame: it is not a plug-in's to free.
  if (path == render->default_path) {
    vexa::log::error("vexa / plugin / destroy_path / the renderer's default path cannot be destroyed\n");
    return;
  }
  vexa::render::destroy_path(render, path);
}

// --- script ---------------------------------------------------------------------------

void collect_garbage() {
  if (vm()) wrenCollectGarbage(vm());
}
void release_handle(WrenHandle* h) {
  if (vm() && h) wrenReleaseHandle(vm(), h);
}
int get_slot_count() { return vm() ? wrenGetSlotCount(vm()) : 0; }
void ensure_slots(int n) {
  if (vm()) wrenEnsureSlots(vm(), n);
}
int get_slot_type(int slot) { return (int)wrenGetSlotType(vm(), slot); }
bool get_slot_bool(int slot) { return wrenGetSlotBool(vm(), slot); }
const char* get_slot_bytes(int slot, int* length) {
  size_t n = 0;
  const char* bytes = wrenGetSlotBytes(vm(), slot, &n);
  if (length) *length = (int)n;
  return bytes;
}
double get_slot_double(int slot) { return wrenGetSlotDouble(vm(), slot); }
void* get_slot_foreign(int slot) { return wrenGetSlotForeign(vm(), slot); }
const char* get_slot_string(int slot) { return wrenGetSlotString(vm(), slot); }
WrenHandle* get_slot_handle(int slot) { return wrenGetSlotHandle(vm(), slot); }
void set_slot_bool(int slot, int value) { wrenSetSlotBool(vm(), slot, value != 0); }
void set_slot_bytes(int slot, const char* bytes, size_t length) { wrenSetSlotBytes(vm(), slot, bytes, length); }
void set_slot_double(int slot, double value) { wrenSetSlotDouble(vm(), slot, value); }
void* set_slot_new_foreign(int slot, int class_slot, size_t size) {
  return wrenSetSlotNewForeign(vm(), slot, class_slot, size);
}
void set_slot_new_list(int slot) { wrenSetSlotNewList(vm(), slot); }
void set_slot_null(int slot) { wrenSetSlotNull(vm(), slot); }
void set_slot_string(int slot, const char* text) { wrenSetSlotString(vm(), slot, text ? text : ""); }
void set_slot_handle(int slot, WrenHandle* h) { wrenSetSlotHandle(vm(), slot, h); }
int get_list_count(int slot) { return wrenGetListCount(vm(), slot); }
void get_list_element(int list, int index, int element) { wrenGetListElement(vm(), list, index, element); }
void insert_in_list(int list, int index, int element) { wrenInsertInList(vm(), list, index, element); }
void get_variable(const char* module, const char* name, int slot) { wrenGetVariable(vm(), module, name, slot); }
void abort_fiber(int slot) { wrenAbortFiber(vm(), slot); }
int call(WrenHandle* method) {
  WrenVM* v = vm();
  // A call from inside a foreign call would reset the running fiber's slots.
  if (!v || !method || !vexa::script::may_call(v, "a plug-in's call")) return (int)WREN_RESULT_RUNTIME_ERROR;
  return (int)wrenCall(v, method);
}
WrenHandle* make_call_handle(const char* signature) { return vm() && signature ? wrenMakeCallHandle(vm(), signature) : nullptr; }

// --- world ----------------------------------------------------------------------------

// The transform store of the entity's world, or null (logged) when the entity
// belongs to no live world or has no transform. The setters also need the
// entity alive; the getters find its world without that test.
vexa::world::Transforms* entity_transforms(uint32_t entity, bool need_alive, const char* entry) {
  vexa::world::Universe* universe = vexa::world::universe();
  if (!universe || (need_alive && !vexa::world::entity_handle_alive(entity))) {
    vexa::log::error("vexa / plugin / {} / entity `{}` is not alive\n", entry, entity);
    return nullptr;
  }
  vexa::world::WorldData* world = vexa::world::world_find(universe->entities.world_of(entity));
  if (!world || !world->transforms.has(entity)) {
    vexa::log::error("vexa / plugin / {} / entity `{}` has no transform in a live world\n", entry, entity);
    return nullptr;
  }
  return &world->transforms;
}
void world_set_pos_x(uint32_t entity, float x) {
  if (vexa::world::Transforms* t = entity_transforms(entity, true, "set_pos_x"))
    t->set_pos_x(entity, x, vexa::world::TransformSource::user);
}
void world_set_pos_y(uint32_t entity, float y) {
  if (vexa::world::Transforms* t = entity_transforms(entity, true, "set_pos_y"))
    t->set_pos_y(entity, y, vexa::world::TransformSource::user);
}
float world_get_pos_x(uint32_t entity) {
  const vexa::world::Transforms* t = entity_transforms(entity, false, "get_pos_x");
  return t ? t->get_pos(entity).x : 0.0f;
}
float world_get_pos_y(uint32_t entity) {
  const vexa::world::Transforms* t = entity_transforms(entity, false, "get_pos_y");
  return t ? t->get_pos(entity).y : 0.0f;
}
// Field names become their ID32 (FNV-1a 32); the block store logs a stale
// block or slot and an absent field or one of another type.
vexa::ID32 field_id(const char* field) { return vexa::hash32(field ? field : ""); }
bool block_get_bool(uint32_t block, uint32_t slot, const char* field) {
  return vexa::block::get_bool(block, slot, field_id(field));
}
void block_set_bool(uint32_t block, uint32_t slot, const char* field, bool value) {
  vexa::block::set_bool(block, slot, field_id(field), value);
}
double block_get_number(uint32_t block, uint32_t slot, const char* field) {
  return vexa::block::get_number(block, slot, field_id(field));
}
void block_set_number(uint32_t block, uint32_t slot, const char* field, double value) {
  vexa::block::set_number(block, slot, field_id(field), value);
}
uint32_t block_get_handle(uint32_t block, uint32_t slot) { return vexa::block::get_handle(block, slot); }
void block_set_handle(uint32_t block, uint32_t slot, uint32_t handle) { vexa::block::set_handle(block, slot, handle); }

// --- runtime --------------------------------------------------------------------------

void runtime_log(const char* text) { vexa::log::info("{}", text ? text : ""); }

VexaRenderAPI g_render;
VexaScriptAPI g_script;
VexaWorldAPI g_world;
VexaRuntimeAPI g_runtime;

}  // namespace

void* get_api(uint8_t api, int32_t version) {
  vexa::log::debug("vexa / runtime / API requested {} @ {}\n", api, version);
  if (version != 0) return nullptr;
  switch (api) {
    case VEXA_API_RENDER:
      g_render = VexaRenderAPI{render_create_path, render_destroy_path};
      return &g_render;
    case VEXA_API_SCRIPT:
      g_script = VexaScriptAPI{add_method,      collect_garbage,  release_handle,   get_slot_count,
                               ensure_slots,    get_slot_type,    get_slot_bool,    get_slot_bytes,
                               get_slot_double, get_slot_foreign, get_slot_string,  get_slot_handle,
                               set_slot_bool,   set_slot_bytes,   set_slot_double,  set_slot_new_foreign,
                               set_slot_new_list, set_slot_null,  set_slot_string,  set_slot_handle,
                               get_list_count,  get_list_element, insert_in_list,   get_variable,
                               abort_fiber,     call,             make_call_handle};
      return &g_script;
    case VEXA_API_WORLD:
      g_world = VexaWorldAPI{world_set_pos_x,  world_set_pos_y,  world_get_pos_x,  world_get_pos_y,
                             block_get_bool,   block_set_bool,   block_get_number, block_set_number,
                             block_get_handle, block_set_handle};
      return &g_world;
    case VEXA_API_RUNTIME:
      g_runtime = VexaRuntimeAPI{runtime_queue, runtime_log};
      return &g_runtime;
    default:
      return nullptr;
  }
}

}  // namespace vexa::plugin

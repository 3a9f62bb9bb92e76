// Scenes, layers and prototype instances from scripts, found by class name
// under every world module:
//  - `Scene`: a world's scene records (create, destroy, list, rename), the
//    entities their layers hold, and loading and unloading layered scene
//    assets (also as a clone, with fresh UUIDs);
//  - `Layer`: named groups of a scene's entities;
//  - `Prototype`: spawning layered prototype assets and reading the instances
//    that spawning records on their roots.
// Scene and layer ids are texts made ID32s; entities are tagged handles.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.layered.h"
#include "world/vexa.world.layers.h"
#include "world/vexa.world.prototype.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

constexpr const char* kNoScene = "Can't find scene with id `%s` in this world!";
constexpr const char* kSceneExists = "scene with id `%s` already exists in this world!";
constexpr const char* kNoLayer = "Can't find layer `%s` in scene `%s` in this world!";
constexpr const char* kNotPrototype = "Entity is not a Prototype";

// An id argument with its text (for messages): the String's ID32, recorded in
// the name registry when `record`.
struct IdText {
  vexa::ID32 id = 0;
  const char* text = "";
};
bool id_arg(WrenVM* vm, int slot, const char* what, bool record, IdText& out) {
  uint32_t length = 0;
  if (!args::string(vm, slot, what, out.text, length)) return false;
  out.id = record ? vexa::id32(out.text, length) : vexa::hash32(out.text, length);
  return true;
}

// The scene record of a live world, aborting with the scene's message when
// the world has none of that id.
w::Scene* scene_of(WrenVM* vm, w::World world, const IdText& scene) {
  w::Scene* s = w::scene_get(world, scene.id);
  if (!s) abort_fiberf(vm, kNoScene, scene.text);
  return s;
}

void set_uuid_text(WrenVM* vm, int slot, const vexa::unique::UUID& uuid) {
  const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(uuid);
  wrenSetSlotBytes(vm, slot, text.text, 36);
}

// Removes the first `value` of the list: the last entry takes its place.
bool swap_remove(vx::Array<u32>& list, u32 value) {
  for (u32 i = 0; i < list.size; ++i) {
    if (list.data[i] != value) continue;
    list.data[i] = list.data[list.size - 1];
    --list.size;
    return true;
  }
  return false;
}

// --- Scene ------------------------------------------------------------------------

void scene_create(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", true, scene)) return;
  if (w::scene_index(world, scene.id) != -1) {
    abort_fiberf(vm, kSceneExists, scene.text);
    return;
  }
  w::create_scene(world, scene.id);
}

void scene_destroy(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (world_arg(vm, 1, world) && id_arg(vm, 2, "scene id", false, scene)) w::destroy_scene(world, scene.id);
}

void scene_exists(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (world_arg(vm, 1, world) && id_arg(vm, 2, "scene id", false, scene))
    wrenSetSlotBool(vm, 0, w::scene_exists(world, scene.id));
}

void scene_get_list(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::ID32> ids(ta);
  w::scene_get_list(world, ids);
  set_new_set(vm, 0, ids.data, ids.size);
}

// Every entity of the scene's layers: layer by layer in the scene's layer
// order, each layer's entities in its order.
void scene_entity_list(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", false, scene)) return;
  const w::Scene* s = scene_of(vm, world, scene);
  if (!s) return;
  vx::TempAllocator<4096> ta;
  vx::Array<u32> ids(ta);
  for (const vexa::ID32 layer_id : s->layer_ids)
    if (const w::Layer* layer = vx::hash::get(s->layers, layer_id, (w::Layer*)nullptr))
      vx::array::append(ids, layer->entities);
  set_entity_list(vm, ids.data, ids.size);
}

// Takes the entity out of the scene's layers; the entity stays alive.
void scene_entity_forget(WrenVM* vm) {
  w::World world;
  IdText scene;
  uint32_t length = 0;
  w::Entity e;
  if (!world_arg(vm, 1, world) || !args::string(vm, 2, "scene id", scene.text, length) ||
      !entity_arg(vm, 3, "entity", e))
    return;
  if (e.world != world) {
    abort_fiber(vm, "Entity provided doesn't exist in the world provided!");
    return;
  }
  scene.id = vexa::id32(scene.text, length);
  w::Scene* s = scene_of(vm, world, scene);
  if (!s) return;
  const vexa::ID32 layer_id = vx::hash::get(s->entity_layers, e.id, (vexa::ID32)0);
  if (w::Layer* layer = layer_id ? vx::hash::get(s->layers, layer_id, (w::Layer*)nullptr) : nullptr)
    swap_remove(layer->entities, e.id);
  vx::hash::remove(s->entity_layers, e.id);
}

// Renames a scene of the world; a new id that another scene of the world has
// is refused (two scenes of one id could not be told apart).
void scene_set_id(WrenVM* vm) {
  w::World world;
  IdText scene, renamed;
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", true, scene) ||
      !id_arg(vm, 3, "new scene id", true, renamed) || !scene_of(vm, world, scene))
    return;
  if (renamed.id == scene.id) return;
  if (w::scene_exists(world, renamed.id)) {
    abort_fiberf(vm, kSceneExists, renamed.text);
    return;
  }
  w::scene_set_id(world, scene.id, renamed.id);
}

// Loads the layered scene asset of that id into the world (a scene of the
// world already has the id: refused). A refused load aborts; what it made is
// queued for destruction by the loader.
bool load_args(WrenVM* vm, w::World& world, IdText& scene) {
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", true, scene)) return false;
  if (w::scene_exists(world, scene.id)) {
    abort_fiberf(vm, kSceneExists, scene.text);
    return false;
  }
  return true;
}

void refuse_load(WrenVM* vm, const IdText& scene, vx::Array<w::LayeredLoadResult>& results) {
  w::layered_results_free(results);
  abort_fiberf(vm, "Can't load scene `%s` into this world (see the log)", scene.text);
}

void scene_load(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (!load_args(vm, world, scene)) return;
  vx::Array<w::LayeredLoadResult> results(vx::memory::default_scratch_allocator());
  if (!w::load_scene(world, scene.id, results)) return refuse_load(vm, scene, results);
  push_modifier_load_results(vm, 0, results);
}

// [load report, [stored UUID, clone UUID, ...]]: a pair per entity, then a
// pair per modifier instance that carried a UUID, in load order.
void scene_load_as_clone(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (!load_args(vm, world, scene)) return;
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<w::LayeredLoadResult> results(scratch);
  vx::Array<vexa::unique::UUID> clones(scratch);
  if (!w::load_scene_as_clone(world, scene.id, results, clones)) return refuse_load(vm, scene, results);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  push_modifier_load_results(vm, 1, results);
  wrenInsertInList(vm, 0, -1, 1);
  wrenSetSlotNewList(vm, 2);
  for (const vexa::unique::UUID& uuid : clones) {
    set_uuid_text(vm, 3, uuid);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenInsertInList(vm, 0, -1, 2);
}

void scene_unload(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (world_arg(vm, 1, world) && id_arg(vm, 2, "scene id", true, scene) && scene_of(vm, world, scene))
    w::scene_unload(world, scene.id);
}

// --- Layer ------------------------------------------------------------------------

// The world, the scene (its record) and the layer id of every Layer method.
struct LayerArgs {
  w::World world = 0;
  IdText scene, layer;
  w::Scene* record = nullptr;
};
bool layer_args(WrenVM* vm, bool record_names, LayerArgs& a) {
  if (!world_arg(vm, 1, a.world) || !id_arg(vm, 2, "scene id", record_names, a.scene) ||
      !id_arg(vm, 3, "layer id", record_names, a.layer))
    return false;
  a.record = scene_of(vm, a.world, a.scene);
  return a.record != nullptr;
}

// The layer record, aborting with `message` (layer text, scene text) when absent.
w::Layer* layer_of(WrenVM* vm, const LayerArgs& a, const char* message) {
  w::Layer* layer = vx::hash::get(a.record->layers, a.layer.id, (w::Layer*)nullptr);
  if (!layer) abort_fiberf(vm, message, a.layer.text, a.scene.text);
  return layer;
}

void layer_create(WrenVM* vm) {
  LayerArgs a;
  if (!layer_args(vm, true, a)) return;
  if (vx::hash::has(a.record->layers, a.layer.id)) {
    abort_fiberf(vm, "layer `%s` already exists in scene `%s`!", a.layer.text, a.scene.text);
    return;
  }
  w::layer_create(a.world, a.scene.id, a.layer.id);
}

// Removes the layer and queues its entities for destruction (they go at the
// next destruction pass). The last layer of the scene's list takes the
// removed one's place.
void layer_destroy(WrenVM* vm) {
  LayerArgs a;
  if (!layer_args(vm, false, a)) return;
  w::Layer* layer = layer_of(vm, a, "layer `%s` doesnt exist in scene `%s`!");
  if (!layer) return;
  vx::TempAllocator<4096> ta;
  vx::Array<u32> entities(ta);
  vx::array::append(entities, layer->entities);
  vx::Array<vexa::ID32>& order = a.record->layer_ids;
  u32 at = 0;
  while (at < order.size && order.data[at] != a.layer.id) ++at;
  w::layer_destroy(a.world, a.scene.id, a.layer.id);  // keeps the order of the rest
  if (at < order.size) {
    const vexa::ID32 last = order.data[order.size - 1];
    for (u32 k = order.size - 1; k > at; --k) order.data[k] = order.data[k - 1];
    order.data[at] = last;
  }
  for (const u32 e : entities)
    if (w::entity_handle_alive(e) && w::entity_get_world(e) == a.world) w::destroy_entity(w::Entity{a.world, e});
}

void layer_exists(WrenVM* vm) {
  w::World world;
  IdText scene, layer;
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", false, scene) ||
      !id_arg(vm, 3, "layer id", false, layer))
    return;
  const w::Scene* s = w::scene_get(world, scene.id);
  wrenSetSlotBool(vm, 0, s && vx::hash::has(s->layers, layer.id));
}

void layer_get_list(WrenVM* vm) {
  w::World world;
  IdText scene;
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "scene id", true, scene)) return;
  const w::Scene* s = scene_of(vm, world, scene);
  if (!s) return;
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (const vexa::ID32 id : s->layer_ids) {
    wrenSetSlotDouble(vm, 1, (double)id);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// Renames the layer in place (it keeps its place in the scene's list; the
// entities it holds move with it). A new id the scene has, its own included,
// is refused.
void layer_set_id(WrenVM* vm) {
  LayerArgs a;
  IdText renamed;
  if (!layer_args(vm, true, a) || !id_arg(vm, 4, "new layer id", true, renamed)) return;
  if (!layer_of(vm, a, "Can't find layer with id `%s` in scene `%s` in the given world!")) return;
  if (vx::hash::has(a.record->layers, renamed.id)) {
    abort_fiberf(vm,
                 "Can't rename layer `%s` to `%s` because a layer by that id already exists in scene `%s`, in the "
                 "given world!",
                 a.layer.text, renamed.text, a.scene.text);
    return;
  }
  w::layer_set_id(a.world, a.scene.id, a.layer.id, renamed.id);
}

void layer_entity_list(WrenVM* vm) {
  LayerArgs a;
  if (!layer_args(vm, false, a)) return;
  if (const w::Layer* layer = layer_of(vm, a, kNoLayer)) set_entity_list(vm, layer->entities.data, layer->entities.size);
}

void layer_entity_set(WrenVM* vm) {
  LayerArgs a;
  if (!layer_args(vm, false, a)) return;
  if (const w::Layer* layer = layer_of(vm, a, kNoLayer))
    set_new_set(vm, (u32)HandleTag::entity, layer->entities.data, layer->entities.size);
}

// Moves a live entity of the world into the layer, at the end of its list
// (out of any other layer of the scene; adding it to its own layer again
// moves it to the end). An entity that is gone or of another world is refused:
// destroying the layer would otherwise queue it in the wrong world.
void layer_entity_add(WrenVM* vm) {
  LayerArgs a;
  w::Entity e;
  if (!layer_args(vm, false, a) || !entity_arg(vm, 4, "entity", e)) return;
  if (!layer_of(vm, a, kNoLayer)) return;
  if (e.world != a.world) {
    abort_fiber(vm, "Entity provided doesn't exist in the world provided!");
    return;
  }
  if (w::layer_of(a.world, a.scene.id, e.id) == a.layer.id) w::layer_remove_entity(a.world, a.scene.id, a.layer.id, e.id);
  w::layer_add_entity(a.world, a.scene.id, a.layer.id, e.id);
}

// Takes the entity out of the layer's list (the list's last entity takes its
// place) and forgets the scene's record of it when that names this layer: an
// entity of another layer stays recorded there.
void layer_entity_remove(WrenVM* vm) {
  LayerArgs a;
  uint32_t entity = 0;
  if (!layer_args(vm, false, a) || !entity_tag_arg(vm, 4, entity)) return;
  w::Layer* layer = layer_of(vm, a, kNoLayer);
  if (!layer) return;
  swap_remove(layer->entities, entity);
  if (vx::hash::get(a.record->entity_layers, entity, (vexa::ID32)0) == a.layer.id)
    vx::hash::remove(a.record->entity_layers, entity);
}

// --- Prototype --------------------------------------------------------------------

// The position, rotation or scale of `spawn_`: null keeps the default.
bool float3_or_null(WrenVM* vm, int slot, float out[3]) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  return args::float3(vm, slot, out);
}

void prototype_spawn(WrenVM* vm) {
  w::World world;
  IdText prototype, name;
  float position[3] = {0, 0, 0}, rotation[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  if (!world_arg(vm, 1, world) || !id_arg(vm, 2, "prototype id", true, prototype) ||
      !id_arg(vm, 3, "name", true, name) || !float3_or_null(vm, 4, position) || !float3_or_null(vm, 5, rotation) ||
      !float3_or_null(vm, 6, scale))
    return;
  vx::Array<w::LayeredLoadResult> results(vx::memory::default_scratch_allocator());
  const u32 root = w::prototype_spawn(world, prototype.id, name.id, position, rotation, scale, results);
  if (!root) {
    w::layered_results_free(results);
    abort_fiberf(vm, "Can't spawn prototype `%s` (see the log)", prototype.text);
    return;
  }
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  set_handle_slot(vm, 1, HandleTag::entity, root);
  wrenInsertInList(vm, 0, -1, 1);
  push_modifier_load_results(vm, 1, results);
  wrenInsertInList(vm, 0, -1, 1);
}

// An instance root: the entity check, then "Entity is not a Prototype".
bool root_arg(WrenVM* vm, int slot, w::Entity& out) {
  if (!entity_arg(vm, slot, "entity", out)) return false;
  if (!w::prototype_has(out)) {
    abort_fiber(vm, kNotPrototype);
    return false;
  }
  return true;
}

void set_entity_or_null(WrenVM* vm, u32 entity) {
  if (entity) {
    set_handle_slot(vm, 0, HandleTag::entity, entity);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void prototype_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::prototype_has(e));
}

void prototype_get_type(WrenVM* vm) {
  w::Entity e;
  if (root_arg(vm, 1, e)) wrenSetSlotDouble(vm, 0, (double)w::prototype_get_type(e));
}

// The roots of the instances around the entity, outermost first.
bool tree_of(WrenVM* vm, w::Entity& e, vx::Array<u32>& tree) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  w::prototype_get_tree(e, tree);
  return true;
}

void prototype_get_root(WrenVM* vm) {
  w::Entity e;
  vx::TempAllocator<256> ta;
  vx::Array<u32> tree(ta);
  if (tree_of(vm, e, tree)) set_entity_or_null(vm, tree.size ? tree.data[0] : 0);
}

void prototype_get_tree(WrenVM* vm) {
  w::Entity e;
  vx::TempAllocator<256> ta;
  vx::Array<u32> tree(ta);
  if (!tree_of(vm, e, tree)) return;
  if (tree.size == 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  set_entity_list(vm, tree.data, tree.size);
}

void prototype_has_tree(WrenVM* vm) {
  w::Entity e;
  vx::TempAllocator<256> ta;
  vx::Array<u32> tree(ta);
  if (tree_of(vm, e, tree)) wrenSetSlotBool(vm, 0, tree.size > 0);
}

// The instance entities of a name, in instance order.
bool named_of(WrenVM* vm, vx::Array<u32>& out) {
  w::Entity root;
  IdText name;
  if (!root_arg(vm, 1, root) || !id_arg(vm, 2, "name", true, name)) return false;
  w::prototype_get_named(root, name.id, out);
  return true;
}

void prototype_get_named(WrenVM* vm) {
  vx::TempAllocator<1024> ta;
  vx::Array<u32> found(ta);
  if (named_of(vm, found)) set_entity_or_null(vm, found.size ? found.data[0] : 0);
}

void prototype_get_named_all(WrenVM* vm) {
  vx::TempAllocator<1024> ta;
  vx::Array<u32> found(ta);
  if (named_of(vm, found)) set_entity_list(vm, found.data, found.size);
}

void prototype_entity_list(WrenVM* vm) {
  w::Entity root;
  if (!root_arg(vm, 1, root)) return;
  vx::TempAllocator<4096> ta;
  vx::Array<u32> entities(ta);
  w::prototype_entity_list(root, entities);
  set_entity_list(vm, entities.data, entities.size);
}

void prototype_refs_list(WrenVM* vm) {
  w::Entity root;
  if (!root_arg(vm, 1, root)) return;
  vx::Array<vexa::unique::UUID> refs(vx::memory::default_scratch_allocator());
  w::prototype_refs_list(root, refs);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (const vexa::unique::UUID& uuid : refs) {
    set_uuid_text(vm, 1, uuid);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// The instance entity of a ref UUID; null when none (an entity that is no
// instance root has none).
void prototype_get_ref(WrenVM* vm) {
  w::Entity root;
  vexa::unique::UUID uuid;
  if (entity_arg(vm, 1, "entity", root) && uuid_arg(vm, 2, uuid))
    set_entity_or_null(vm, w::prototype_get_ref(root, uuid));
}

void prototype_get_ref_of(WrenVM* vm) {
  w::Entity root, member;
  if (!entity_arg(vm, 1, "entity", root) || !entity_arg(vm, 2, "entity", member)) return;
  const vexa::unique::UUID uuid = w::prototype_get_ref_of(root, member.id);
  if (uuid.first == 0 || uuid.second == 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  set_uuid_text(vm, 0, uuid);
}

}  // namespace

void push_modifier_load_results(WrenVM* vm, int slot, vx::Array<w::LayeredLoadResult>& results) {
  wrenEnsureSlots(vm, slot + 3);
  wrenSetSlotNewList(vm, slot);
  for (const w::LayeredLoadResult& r : results) {
    wrenSetSlotNewList(vm, slot + 1);
    set_handle_slot(vm, slot + 2, HandleTag::world, r.world);
    wrenInsertInList(vm, slot + 1, -1, slot + 2);
    wrenSetSlotString(vm, slot + 2, r.text ? r.text : "<unknown>");
    wrenInsertInList(vm, slot + 1, -1, slot + 2);
    set_handle_slot(vm, slot + 2, HandleTag::block, r.block);
    wrenInsertInList(vm, slot + 1, -1, slot + 2);
    wrenSetSlotDouble(vm, slot + 2, (double)r.first);
    wrenInsertInList(vm, slot + 1, -1, slot + 2);
    wrenSetSlotDouble(vm, slot + 2, (double)r.end);
    wrenInsertInList(vm, slot + 1, -1, slot + 2);
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
  w::layered_results_free(results);
}

const MethodEntry kSceneMethods[] = {
    {"create(_,_)", scene_create},
    {"destroy(_,_)", scene_destroy},
    {"exists(_,_)", scene_exists},
    {"get_list(_)", scene_get_list},
    {"entity_list(_,_)", scene_entity_list},
    {"entity_forget(_,_,_)", scene_entity_forget},
    {"set_id(_,_,_)", scene_set_id},
    {"load_(_,_)", scene_load},
    {"load_as_clone_(_,_)", scene_load_as_clone},
    {"unload_(_,_)", scene_unload},
};
const int kSceneMethodCount = (int)(sizeof(kSceneMethods) / sizeof(kSceneMethods[0]));

const MethodEntry kLayerMethods[] = {
    {"create(_,_,_)", layer_create},
    {"destroy(_,_,_)", layer_destroy},
    {"exists(_,_,_)", layer_exists},
    {"get_list(_,_)", layer_get_list},
    {"set_id(_,_,_,_)", layer_set_id},
    {"entity_list(_,_,_)", layer_entity_list},
    {"entity_set(_,_,_)", layer_entity_set},
    {"entity_add(_,_,_,_)", layer_entity_add},
    {"entity_remove(_,_,_,_)", layer_entity_remove},
};
const int kLayerMethodCount = (int)(sizeof(kLayerMethods) / sizeof(kLayerMethods[0]));

const MethodEntry kPrototypeMethods[] = {
    {"spawn_(_,_,_,_,_,_)", prototype_spawn},
    {"has(_)", prototype_has},
    {"get_type(_)", prototype_get_type},
    {"get_root(_)", prototype_get_root},
    {"get_tree(_)", prototype_get_tree},
    {"has_tree(_)", prototype_has_tree},
    {"get_named(_,_)", prototype_get_named},
    {"get_named_all(_,_)", prototype_get_named_all},
    {"entity_list(_)", prototype_entity_list},
    {"refs_list(_)", prototype_refs_list},
    {"get_ref(_,_)", prototype_get_ref},
    {"get_ref_of(_,_)", prototype_get_ref_of},
};
const int kPrototypeMethodCount = (int)(sizeof(kPrototypeMethods) / sizeof(kPrototypeMethods[0]));

}  // namespace vexa::script::world

// "vexa: world": the method lookup of the world modules (one table of classes
// in search order), the world and entity readers, and the result writers the
// world bindings share.
#include "script/vexa.script.world.h"

#include <cstring>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vexa.unique.h"
#include "vx/memory.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// The classes in search order: the classes of one module first (found only
// under it), then the classes found by name under every module.
const ClassRow kRows[] = {
    {"recast", "Recast", kRecastMethods, kRecastMethodCount},
    // The engine's own declaration of the class, among its world modules.
    {"vexa: world/recast", "Recast", kRecastMethods, kRecastMethodCount},
    {"vexa: world/world", "World", kWorldMethods, kWorldMethodCount},
    {"vexa: world/modifier", "Modifier", kModifierMethods, kModifierMethodCount},
    {"vexa: world/scene", "Scene", kSceneCreateMethods, kSceneCreateMethodCount},
    {"vexa: world/prototype", "Prototype", kPrototypeCreateMethods, kPrototypeCreateMethodCount},
    {nullptr, "Scene", kSceneMethods, kSceneMethodCount},
    {nullptr, "Layer", kLayerMethods, kLayerMethodCount},
    {nullptr, "Prototype", kPrototypeMethods, kPrototypeMethodCount},
    {nullptr, "Entity", kEntityMethods, kEntityMethodCount},
    {nullptr, "Camera", kCameraMethods, kCameraMethodCount},
    {nullptr, "Transform", kTransformMethods, kTransformMethodCount},
    {nullptr, "Sprite", kSpriteMethods, kSpriteMethodCount},
    {nullptr, "AnimInterval", kAnimIntervalMethods, kAnimIntervalMethodCount},
    {nullptr, "Anim", kAnimMethods, kAnimMethodCount},
    {nullptr, "Text", kTextMethods, kTextMethodCount},
    {nullptr, "Mesh", kMeshMethods, kMeshMethodCount},
    {nullptr, "Body2D", kBody2DMethods, kBody2DMethodCount},
    {nullptr, "Physics2D", kPhysics2DMethods, kPhysics2DMethodCount},
    {nullptr, "UI", kUIMethods, kUIMethodCount},
    {nullptr, "Body3D", kBody3DMethods, kBody3DMethodCount},
    {nullptr, "Physics3D", kPhysics3DMethods, kPhysics3DMethodCount},
    {nullptr, "Modifiers", kModifiersMethods, kModifiersMethodCount},
    {nullptr, "Values", kValuesMethods, kValuesMethodCount},
    {nullptr, "Tags", kTagsMethods, kTagsMethodCount},
    {nullptr, "Clock", kClockMethods, kClockMethodCount},
    {nullptr, "Block", kBlockMethods, kBlockMethodCount},
    {nullptr, "Tiles", kTilesMethods, kTilesMethodCount},
    {nullptr, "Tile", kTileMethods, kTileMethodCount},
};

}  // namespace

const ClassRow* class_rows(int* count) {
  *count = (int)(sizeof(kRows) / sizeof(kRows[0]));
  return kRows;
}

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  for (const ClassRow& row : kRows) {
    if (row.module && std::strcmp(row.module, module) != 0) continue;
    if (std::strcmp(row.class_name, class_name) != 0) continue;
    if (WrenForeignMethodFn fn = find_method(row.methods, row.count, signature)) return fn;
  }
  return nullptr;
}

// --- readers ---------------------------------------------------------------------

uint32_t entity_from_slot(WrenVM* vm, int slot) {
  return read_handle_lenient(vm, slot, HandleTag::entity, kInvalidEntity).handle;
}

bool world_arg(WrenVM* vm, int slot, w::World& out) {
  out = 0;
  const HandleRead h = read_handle_lenient(vm, slot, HandleTag::world, kInvalidWorld);
  if (!h.ok) {
    // The world check's message follows for a handle that names no world.
    if (h.handle == 0) abort_fiberf(vm, kDeadWorld, 0u);
    return false;
  }
  if (h.handle == 0 || !w::world_valid(h.handle)) {
    abort_fiberf(vm, kDeadWorld, h.handle);
    return false;
  }
  out = h.handle;
  return true;
}

bool entity_tag_arg(WrenVM* vm, int slot, uint32_t& out) {
  const HandleRead h = read_handle_lenient(vm, slot, HandleTag::entity, kInvalidEntity);
  out = h.handle;
  return h.ok;
}

bool entity_arg(WrenVM* vm, int slot, const char* name, w::Entity& out) {
  out = {};
  const HandleRead h = read_handle_lenient(vm, slot, HandleTag::entity, kInvalidEntity);
  if (!w::entity_handle_alive(h.handle)) {
    abort_fiberf(vm, kDeadEntity, h.handle, name);
    return false;
  }
  const w::World world = w::universe() ? w::universe()->entities.world_of(h.handle) : 0;
  if (world == 0 || !w::world_valid(world)) {
    abort_fiberf(vm, kDeadWorld, 0u);
    return false;
  }
  // A handle of another kind whose low bits name a live entity: its message
  // stands, and nothing is done to that entity.
  if (!h.ok) return false;
  out = {world, h.handle};
  return true;
}

bool name_arg(WrenVM* vm, int slot, const char* what, bool record, vexa::ID32& out) {
  const char* text = nullptr;
  uint32_t length = 0;
  if (!args::string(vm, slot, what, text, length)) return false;
  // Every recorded name stays in the name registry for the life of the
  // process: a name longer than any a game shows is refused.
  if (length > kMaxNameBytes) {
    abort_fiberf(vm, "%s takes at most %u bytes, got %u", what, kMaxNameBytes, length);
    return false;
  }
  out = record ? vexa::id32(text, length) : vexa::hash32(text, length);
  return true;
}

bool uuid_arg(WrenVM* vm, int slot, vexa::unique::UUID& out) {
  const Value v = vm->apiStack[slot];
  if (!IS_STRING(v)) {
    abort_fiber(vm, "expected a string for the uuid!");
    return false;
  }
  const ObjString* s = AS_STRING(v);
  out = vexa::unique::uuid_from_string(std::string_view(s->value, s->length));
  if (out.first == 0) {
    abort_fiberf(vm, "is this a valid uuid? `%s`", s->value);
    return false;
  }
  return true;
}

// --- results -----------------------------------------------------------------------

const char* name_text(vexa::ID32 id) { return vexa::names::get_or_unknown(id); }

void set_entity_list(WrenVM* vm, const uint32_t* ids, uint32_t count) {
  ObjList* list = wrenNewList(vm, count);
  for (uint32_t i = 0; i < count; ++i)
    list->elements.data[i] = OUTSIDE_NUM_VAL(tagged_handle(HandleTag::entity, ids[i]));
  vm->apiStack[0] = OBJ_VAL(list);
}

void set_new_set(WrenVM* vm, uint32_t element_tag, const uint32_t* items, uint32_t count) {
  const uint32_t set = vexa::set::create(element_tag);
  if (!set) {
    abort_fiber(vm, "a Set could not be made (the set store is not running)");
    return;
  }
  vexa::set::reserve(set, count);
  for (uint32_t i = 0; i < count; ++i) vexa::set::add(set, items[i]);
  set_handle_slot(vm, 0, HandleTag::set, set);
}

}  // namespace vexa::script::world

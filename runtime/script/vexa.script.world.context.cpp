// Scene and prototype instances from scripts: `create_(_,_)` of class `Scene`
// in "vexa: world/scene" and of class `Prototype` in "vexa: world/prototype"
// make a loaded scene or prototype asset a new context (an entity tree with
// its modifiers) in a world, and report its root and the modifier instances
// they added.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vx/memory.h"
#include "world/vexa.world.context.h"
#include "world/vexa.world.scene.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// The context report in slot 0: {root_key: root, "modifiers": [[type text,
// first index, count], ...]}, the root key set first.
void set_context_report(WrenVM* vm, const char* root_key, u32 root, const vx::Array<w::ModifierLoadResult>& results) {
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewMap(vm, 0);
  wrenSetSlotString(vm, 1, root_key);
  set_handle_slot(vm, 2, HandleTag::entity, root);
  wrenSetMapValue(vm, 0, 1, 2);
  wrenSetSlotString(vm, 1, "modifiers");
  wrenSetSlotNewList(vm, 2);
  for (u32 i = 0; i < results.size; ++i) {
    const w::ModifierLoadResult& r = results.data[i];
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotString(vm, 4, name_text(r.type));
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, (double)r.first);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, (double)r.count);
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetMapValue(vm, 0, 1, 2);
}

// The world and a loaded asset of the kind: 0 aborts with `none_message`, a
// number that names no loaded asset (unloaded since, or never loaded) aborts
// too instead of reaching the asset pool with it.
bool context_args(WrenVM* vm, bool prototype, const char* none_message, w::World& world, u32& asset) {
  int64_t number = 0;
  if (!world_arg(vm, 1, world) || !args::integer(vm, 2, 0, INT64_MAX, "asset", number)) return false;
  asset = (u32)number;
  if (asset == 0) {
    abort_fiber(vm, none_message);
    return false;
  }
  if ((prototype ? w::prototype_asset_get(asset) : w::scene_asset_get(asset)) == nullptr) {
    abort_fiberf(vm, "%s `%u` is not loaded", prototype ? "prototype" : "scene", asset);
    return false;
  }
  return true;
}

void scene_create_context(WrenVM* vm) {
  w::World world;
  u32 asset = 0;
  if (!context_args(vm, false, "invalid scene passed to Scene.create!", world, asset)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<w::ModifierLoadResult> results(ta);
  const u32 root = w::create_scene_context(world, asset, results);
  set_context_report(vm, "scene_root", root, results);
}

void prototype_create_context(WrenVM* vm) {
  w::World world;
  u32 asset = 0;
  if (!context_args(vm, true, "invalid prototype passed to Prototype.create!", world, asset)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<w::ModifierLoadResult> results(ta);
  const u32 root = w::create_prototype_context(world, asset, results);
  set_context_report(vm, "prototype_root", root, results);
}

}  // namespace

const MethodEntry kSceneCreateMethods[] = {
    {"create_(_,_)", scene_create_context},
};
const int kSceneCreateMethodCount = (int)(sizeof(kSceneCreateMethods) / sizeof(kSceneCreateMethods[0]));

const MethodEntry kPrototypeCreateMethods[] = {
    {"create_(_,_)", prototype_create_context},
};
const int kPrototypeCreateMethodCount =
    (int)(sizeof(kPrototypeCreateMethods) / sizeof(kPrototypeCreateMethods[0]));

}  // namespace vexa::script::world

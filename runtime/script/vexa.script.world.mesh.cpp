// Class `Mesh`: a 3D mesh on an entity from a compiled mesh asset. Its levels
// (alternative versions, one active), their element geometries, the default
// material, instancing (by group or automatic cells of the world) and ray
// tests against its oriented box.
//
// Every entity method but create, destroy and has needs an entity with a
// mesh, and level and element indices inside the mesh: the store is never
// asked about a mesh or a level that is not there.
#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "world/vexa.world.mesh.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// An entity with a mesh in slot 1.
bool mesh_arg(WrenVM* vm, w::Entity& e) {
  // The liveness check comes first, so the mesh store is asked only about an entity that is alive.
  // Either failure has already aborted the fiber, so callers just return without setting a result.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::mesh_has(e)) {
    abort_fiberf(vm, "entity `%u` has no mesh", e.id);
    return false;
  }
  return true;
}

// An entity with a mesh and a level of it in slot 2.
bool level_args(WrenVM* vm, w::Entity& e, i32& level) {
  int32_t l = 0;
  if (!mesh_arg(vm, e) || !args::int32(vm, 2, "level", l)) return false;
  // The range depends on the mesh: with 3 levels, 0 to 2 pass, while -1 and 3 abort. A mesh with
  // no levels refuses every index. The caller's `level` is written only once the index has passed.
  const i32 count = w::mesh_level_get_count(e);
  if (l < 0 || l >= count) {
    abort_fiberf(vm, "level %d is not a level of the mesh (it has %d)", l, count);
    return false;
  }
  level = l;
  return true;
}

// A material: 0 (none) or a handle of tag 6.
bool material_arg(WrenVM* vm, int slot, u32& out) {
  // `out` is assigned even when the handle is refused, so a caller must go by the returned bool
  // and not by the value.
  const HandleRead m = read_handle_strict_or_0(vm, slot, HandleTag::mat, "invalid material");
  out = m.handle;
  return m.ok;
}

// Reads an optional-looking switch without ever aborting: a slot that holds anything but a Bool
// counts as false. The type is tested first because wrenGetSlotBool may only be asked about a Bool
// slot.
bool flag(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// Goes through entity_arg and not mesh_arg, since here having a mesh is the error: an existing one
// is refused, never replaced.
void mesh_create_empty(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (w::mesh_has(e)) {
    abort_fiberf(vm, "entity `%u` already has a mesh", e.id);
    return;
  }
  w::mesh_create_empty(e);
}

// Reads all three arguments before looking at the asset or the entity, so a bad argument is
// reported ahead of a missing asset, and that ahead of a mesh already present. The asset name is
// recorded in the name registry, not just hashed.
void mesh_create(WrenVM* vm) {
  w::Entity e;
  u32 material = 0;
  vexa::ID32 asset = 0;
  if (!entity_arg(vm, 1, "entity", e) || !material_arg(vm, 2, material) ||
      !name_arg(vm, 3, "mesh asset id", true, asset))
    return;
  if (!vexa::assets::has_mesh(asset)) {
    // Slot 3 can be read as text here because name_arg has accepted it as a String and nothing has
    // written to the slot since.
    abort_fiberf(vm, "cannot find mesh source `%s`, was it loaded by a parcel?", wrenGetSlotString(vm, 3));
    return;
  }
  if (w::mesh_has(e)) {
    abort_fiberf(vm, "entity `%u` already has a mesh", e.id);
    return;
  }
  if (!w::mesh_create(e, material, asset)) abort_fiberf(vm, "the mesh `%s` could not be attached", wrenGetSlotString(vm, 3));
}

// A live entity without a mesh is left alone with no report, so destroying twice does no harm; a
// dead entity still aborts.
void mesh_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e) && w::mesh_has(e)) w::mesh_destroy(e);
}

void mesh_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::mesh_has(e));
}

void mesh_clear(WrenVM* vm) {
  w::Entity e;
  if (mesh_arg(vm, e)) w::mesh_clear(e);
}

// Swaps the asset of an existing mesh. The id is only hashed, so this call adds nothing to the
// name registry, and an unknown asset aborts before the mesh is touched.
void mesh_set_asset(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 asset = 0;
  if (!mesh_arg(vm, e) || !name_arg(vm, 2, "mesh asset id", false, asset)) return;
  if (!vexa::assets::has_mesh(asset)) {
    abort_fiberf(vm, "cannot find mesh source `%s`, was it loaded by a parcel?", wrenGetSlotString(vm, 2));
    return;
  }
  w::mesh_set_asset(e, asset);
}

void mesh_get_source_id(WrenVM* vm) {
  w::Entity e;
  if (mesh_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::mesh_get_source_id(e));
}

void mesh_set_default_material(WrenVM* vm) {
  w::Entity e;
  u32 material = 0;
  if (mesh_arg(vm, e) && material_arg(vm, 2, material)) w::mesh_set_default_material(e, material);
}

// No material comes back as the plain number 0 instead of a tagged handle. That is the form
// material_arg takes for none, so the result can be handed straight to set_default_material.
void mesh_get_default_material(WrenVM* vm) {
  w::Entity e;
  if (!mesh_arg(vm, e)) return;
  const u32 m = w::mesh_get_default_material(e);
  if (m) {
    set_handle_slot(vm, 0, HandleTag::mat, m);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

void mesh_level_get_count(WrenVM* vm) {
  w::Entity e;
  if (mesh_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::mesh_level_get_count(e));
}

void mesh_level_get_element_count(WrenVM* vm) {
  w::Entity e;
  i32 level = 0;
  if (level_args(vm, e, level)) wrenSetSlotDouble(vm, 0, (double)w::mesh_level_get_element_count(e, level));
}

void mesh_level_set_enabled(WrenVM* vm) {
  w::Entity e;
  i32 level = 0;
  if (level_args(vm, e, level)) w::mesh_level_set_enabled(e, level, flag(vm, 3));
}

void mesh_level_get_enabled(WrenVM* vm) {
  w::Entity e;
  i32 level = 0;
  if (level_args(vm, e, level)) wrenSetSlotBool(vm, 0, w::mesh_level_get_enabled(e, level));
}

void mesh_level_set_active(WrenVM* vm) {
  w::Entity e;
  i32 level = 0;
  if (level_args(vm, e, level)) w::mesh_level_set_active(e, level, flag(vm, 3));
}

// Takes no level, unlike the setter: the setter switches one level by a Bool, while this answers
// with a level number for the whole mesh.
void mesh_level_get_active(WrenVM* vm) {
  w::Entity e;
  if (mesh_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::mesh_level_get_active(e));
}

void mesh_set_instanced(WrenVM* vm) {
  w::Entity e;
  // Automatic grouping by the world's cells.
  if (mesh_arg(vm, e)) w::mesh_set_instanced(e, flag(vm, 2), 1);
}

void mesh_get_instanced(WrenVM* vm) {
  w::Entity e;
  if (mesh_arg(vm, e)) wrenSetSlotBool(vm, 0, w::mesh_get_instanced(e));
}

// The group name is recorded because the getter has to turn the stored id back into text; with a
// hash alone it could only answer "<unknown>".
void mesh_set_instanced_group(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 group = 0;
  if (mesh_arg(vm, e) && name_arg(vm, 2, "group", true, group)) w::mesh_set_instanced_group(e, group);
}

void mesh_get_instanced_group(WrenVM* vm) {
  w::Entity e;
  if (!mesh_arg(vm, e)) return;
  const char* text = name_text(w::mesh_get_instanced_group(e));
  wrenSetSlotString(vm, 0, text);
}

// The cell size belongs to the world, not to one mesh, so slot 1 is read as a world and no entity
// is involved.
void mesh_set_instanced_auto_units(WrenVM* vm) {
  w::World world;
  int32_t units = 0;
  if (world_arg(vm, 1, world) && args::int32(vm, 2, "cell size", units)) w::mesh_set_instanced_auto_units(world, units);
}

void mesh_get_instanced_auto_units(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotDouble(vm, 0, (double)w::mesh_get_instanced_auto_units(world));
}

void mesh_get_geometry(WrenVM* vm) {
  w::Entity e;
  i32 level = 0;
  int32_t element = 0;
  if (!level_args(vm, e, level) || !args::int32(vm, 3, "element", element)) return;
  // Element counts differ by level, so the level must have passed level_args before this is asked.
  // For a level with 2 elements, 0 and 1 pass and 2 aborts.
  const i32 count = w::mesh_level_get_element_count(e, level);
  if (element < 0 || element >= count) {
    abort_fiberf(vm, "element %d is not an element of level %d (it has %d)", element, level, count);
    return;
  }
  const u32 g = w::mesh_get_geometry(e, level, element);
  if (g) {
    set_handle_slot(vm, 0, HandleTag::geo, g);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// Slots 2 to 4 fill v[0..2], the origin, and slots 5 to 7 fill v[3..5], the direction, which is
// why the store gets `v` and `v + 3`. A miss gives null, so a hit at distance 0 stays distinct
// from it.
void mesh_obb_intersect_ray(WrenVM* vm) {
  w::Entity e;
  float v[6];
  if (!mesh_arg(vm, e)) return;
  for (int i = 0; i < 6; ++i)
    if (!args::number(vm, 2 + i, i < 3 ? "ray origin" : "ray direction", v[i])) return;
  f32 distance = 0;
  if (w::mesh_obb_intersect_ray(e, v, v + 3, &distance)) {
    wrenSetSlotDouble(vm, 0, (double)distance);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

}  // namespace

// Wren passes the receiver in slot 0 and the arguments from slot 1, so the underscores in a
// signature must match the slots its function reads: the ray test has seven, for slots 1 to 7. The
// two `create` rows differ only in arity.
const MethodEntry kMeshMethods[] = {
    {"create(_)", mesh_create_empty},
    {"create(_,_,_)", mesh_create},
    {"destroy(_)", mesh_destroy},
    {"has(_)", mesh_has},
    {"clear(_)", mesh_clear},
    {"set_asset(_,_)", mesh_set_asset},
    {"get_source_id(_)", mesh_get_source_id},
    {"set_default_material(_,_)", mesh_set_default_material},
    {"get_default_material(_)", mesh_get_default_material},
    {"level_get_count(_)", mesh_level_get_count},
    {"level_get_element_count(_,_)", mesh_level_get_element_count},
    {"level_set_enabled(_,_,_)", mesh_level_set_enabled},
    {"level_get_enabled(_,_)", mesh_level_get_enabled},
    {"level_set_active(_,_,_)", mesh_level_set_active},
    {"level_get_active(_)", mesh_level_get_active},
    {"set_instanced(_,_)", mesh_set_instanced},
    {"get_instanced(_)", mesh_get_instanced},
    {"set_instanced_group(_,_)", mesh_set_instanced_group},
    {"get_instanced_group(_)", mesh_get_instanced_group},
    {"set_instanced_auto_units(_,_)", mesh_set_instanced_auto_units},
    {"get_instanced_auto_units(_)", mesh_get_instanced_auto_units},
    {"get_geometry(_,_,_)", mesh_get_geometry},
    {"obb_intersect_ray(_,_,_,_,_,_,_)", mesh_obb_intersect_ray},
};
// Computed from the array, so a new row is counted by itself. The extern declarations in the
// header give both constants external linkage, which a namespace-scope const would otherwise lack.
const int kMeshMethodCount = (int)(sizeof(kMeshMethods) / sizeof(kMeshMethods[0]));

}  // namespace vexa::script::world

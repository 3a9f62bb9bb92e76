#pragma once
// The engine half of the "vexa: world" script modules (every module whose
// name begins "vexa: world", and "recast"): the method lookup, the world and
// entity readers every world binding uses, and the classes by file:
//   vexa.script.world.cpp          lookup table, world and entity readers, results
//   vexa.script.world.world.cpp    World (module "vexa: world/world")
//   vexa.script.world.entity.cpp   Entity, Modifier ("vexa: world/modifier"), Modifiers
//   vexa.script.world.camera.cpp   Camera
//   vexa.script.world.values.cpp   Values, Tags, Clock
//   vexa.script.world.block.cpp    Block
//   vexa.script.world.tiles.cpp    Tiles, Tile
//   vexa.script.world.context.cpp  Scene.create_ / Prototype.create_ (contexts)
//   vexa.script.world.scene.cpp    Scene, Layer, Prototype (scene records, layered
//                                  loads, layers, spawned prototype instances)
//   vexa.script.world.transform.cpp Transform
//   vexa.script.world.sprite.cpp   Sprite
//   vexa.script.world.anim_interval.cpp AnimInterval
//   vexa.script.world.anim.cpp     Anim
//   vexa.script.world.text.cpp     Text
//   vexa.script.world.mesh.cpp     Mesh
//   vexa.script.world.body2D.cpp   Body2D, Physics2D
//   vexa.script.world.ui.cpp       UI (the world UI: canvases, events, drawing)
//   vexa.script.world.body3D.cpp   Body3D (contact listeners included)
//   vexa.script.world.physics3D.cpp Physics3D: queries, gravity, debug drawing
//   vexa.script.world.navigation.* Recast (module "recast"): navigation meshes
//
// Bindings read their arguments through the shared readers
// (vexa.script.args.h) and these; a failing reader aborts the fiber and the
// binding returns without calling the engine. A handle of another kind keeps
// its message (and a following liveness message replaces it, as the entity
// check's order has it), but the binding never goes on with its low bits.
#include <cstdint>

#include "script/vexa.script.args.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.handles.h"
#include "world/vexa.world.h"
#include "world/vexa.world.layered.h"

namespace vexa::world {
struct QueryHit;
}

namespace vexa::script::world {

WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

// One row of the lookup: the module it is found under (null: any module that
// reaches this lookup) and the class with its signatures. Rows are searched in
// order; a row whose module and class match but that lacks the signature
// falls through to the next.
struct ClassRow {
  const char* module;
  const char* class_name;
  const MethodEntry* methods;
  int count;
};
// The lookup table (for tests): rows in search order.
const ClassRow* class_rows(int* count);

// Per-class signature tables (each class's file keeps its own).
extern const MethodEntry kRecastMethods[];
extern const int kRecastMethodCount;
extern const MethodEntry kWorldMethods[];
extern const int kWorldMethodCount;
extern const MethodEntry kEntityMethods[];
extern const int kEntityMethodCount;
extern const MethodEntry kModifierMethods[];
extern const int kModifierMethodCount;
extern const MethodEntry kModifiersMethods[];
extern const int kModifiersMethodCount;
extern const MethodEntry kCameraMethods[];
extern const int kCameraMethodCount;
extern const MethodEntry kValuesMethods[];
extern const int kValuesMethodCount;
extern const MethodEntry kTagsMethods[];
extern const int kTagsMethodCount;
extern const MethodEntry kClockMethods[];
extern const int kClockMethodCount;
extern const MethodEntry kBlockMethods[];
extern const int kBlockMethodCount;
extern const MethodEntry kTilesMethods[];
extern const int kTilesMethodCount;
extern const MethodEntry kTileMethods[];
extern const int kTileMethodCount;
extern const MethodEntry kSceneCreateMethods[];
extern const int kSceneCreateMethodCount;
extern const MethodEntry kPrototypeCreateMethods[];
extern const int kPrototypeCreateMethodCount;
extern const MethodEntry kSceneMethods[];
extern const int kSceneMethodCount;
extern const MethodEntry kLayerMethods[];
extern const int kLayerMethodCount;
extern const MethodEntry kPrototypeMethods[];
extern const int kPrototypeMethodCount;
extern const MethodEntry kTransformMethods[];
extern const int kTransformMethodCount;
extern const MethodEntry kSpriteMethods[];
extern const int kSpriteMethodCount;
extern const MethodEntry kAnimIntervalMethods[];
extern const int kAnimIntervalMethodCount;
extern const MethodEntry kAnimMethods[];
extern const int kAnimMethodCount;
extern const MethodEntry kTextMethods[];
extern const int kTextMethodCount;
extern const MethodEntry kMeshMethods[];
extern const int kMeshMethodCount;
extern const MethodEntry kBody2DMethods[];
extern const int kBody2DMethodCount;
extern const MethodEntry kPhysics2DMethods[];
extern const int kPhysics2DMethodCount;
// UI (vexa.script.world.ui.cpp), and World.render_ui_ that it serves.
extern const MethodEntry kUIMethods[];
extern const int kUIMethodCount;
void world_render_ui(WrenVM* vm);
extern const MethodEntry kBody3DMethods[];
extern const int kBody3DMethodCount;
extern const MethodEntry kPhysics3DMethods[];
extern const int kPhysics3DMethodCount;

// --- readers ---------------------------------------------------------------------

// The readers' messages, in the order their checks run.
inline constexpr const char* kInvalidWorld = "invalid world";
inline constexpr const char* kDeadWorld = "world `%u` is an invalid world?!";
inline constexpr const char* kInvalidEntity = "invalid entity";
inline constexpr const char* kDeadEntity = "invalid or destroyed entity `%u` for arg `%s`!";

// The lenient entity read: a Num other than 0 gives its low 32 bits (aborting
// with "invalid entity" when its tag is not the entity's; the bits are still
// given); anything else 0, without a report.
uint32_t entity_from_slot(WrenVM* vm, int slot);

// A live world: the lenient world read ("invalid world" for another tag),
// then the world check ("world `%u` is an invalid world?!" for 0, a
// non-number or a world that is gone). False after an abort.
bool world_arg(WrenVM* vm, int slot, vexa::world::World& out);
// The entity check of an argument named `name`: "invalid entity" for another
// tag, then "invalid or destroyed entity `%u` for arg `%s`!" when it is not
// alive, then "world `%u` is an invalid world?!" when its world is gone. False
// after any abort (a wrong tag included, even when its low bits name a live
// entity).
bool entity_arg(WrenVM* vm, int slot, const char* name, vexa::world::Entity& out);
// The entity read alone ("invalid entity" for another tag): false after it.
bool entity_tag_arg(WrenVM* vm, int slot, uint32_t& out);

// The longest name (entity names, folders, notes, value keys, tags) a script
// may give: names are kept for the life of the process.
inline constexpr uint32_t kMaxNameBytes = 4096;
// A name argument: the ID32 of a String, recorded in the name registry
// (`record`) or only hashed. A slot without a String aborts with
// "<what> must be a String"; a String longer than kMaxNameBytes with
// "<what> takes at most 4096 bytes, got <length>".
bool name_arg(WrenVM* vm, int slot, const char* what, bool record, vexa::ID32& out);
// A UUID text argument: "is this a valid uuid? `%s`" when it does not parse or
// its first eight bytes are zero.
bool uuid_arg(WrenVM* vm, int slot, vexa::unique::UUID& out);

// --- results -----------------------------------------------------------------------

// The text of a name id for a String result; "<unknown>" when none was recorded.
const char* name_text(vexa::ID32 id);
// A new List in slot 0 holding the entities as tagged handles.
void set_entity_list(WrenVM* vm, const uint32_t* ids, uint32_t count);
// A new Set of the runtime's Set store holding the items, as a tagged handle
// in slot 0 (the script owns it).
void set_new_set(WrenVM* vm, uint32_t element_tag, const uint32_t* items, uint32_t count);
// The load report of a layered load in `slot` (slots slot+1 and slot+2 are
// used too): a new List of [world, text, data block, instances before,
// instances after] per result, in load order. Frees the results' texts.
void push_modifier_load_results(WrenVM* vm, int slot, vx::Array<vexa::world::LayeredLoadResult>& results);
// The hits of a 3D physics query in slot 0: null when there are none, else a
// new List of [entity, [x, y, z] normal, [x, y, z] point, number] per hit, in
// the query's order (the normal holds a body's direction from the centre for
// the sphere and box queries, the point its position).
void return_physics_hits(WrenVM* vm, const vexa::world::QueryHit* hits, uint32_t count);

}  // namespace vexa::script::world

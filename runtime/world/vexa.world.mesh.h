#pragma once
// The mesh module: compiled mesh assets (`VEXAMESH`) and the mesh modifier.
// A mesh asset holds levels of elements; each element is one drawable piece
// (material, primitive, vertex buffers, optional indices, stencil references,
// a local box). The geometry reader turns every element into a renderer
// geometry with buffers of its own; the layout reader records where each
// element's data lies in the asset's bytes (3D colliders read it in place).
// The mesh modifier gives an entity the geometries of one asset, drawn either
// directly (in the world's render set) or through the world's instancer,
// which draws the same element of the same asset across entities as one
// instanced draw per group; in auto mode the group follows the cell of a
// world-wide grid that the entity stands in.
//   vexa.world.mesh.cpp  the readers, the store, create / destroy, levels,
//                        instancing and grouping, disabling, the ray test and
//                        asset reloads
// Readers check every count and size against the asset's bytes and the
// limits (8 levels, 32 elements, 8 buffers): a damaged asset is refused whole
// (logged, nothing created). Operations on an entity without a mesh, level or
// element indices out of range, and a second create are refused (reported,
// empty result).

#include "parray.h"
#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::render {
struct Render;
}

namespace vexa::world {

struct Entity;
struct WorldData;
struct Mat4;

inline constexpr ID32 kMeshModifier = hash32("vexa: modifier/mesh");
inline constexpr char kMeshMagic[8] = {'V', 'E', 'X', 'A', 'M', 'E', 'S', 'H'};
inline constexpr i32 kMeshMaxLevels = 8;
inline constexpr i32 kMeshMaxElements = 32;
inline constexpr i32 kMeshMaxBuffers = 8;
// Vertex slots an element may bind; slot 12 carries the instance transform.
inline constexpr u32 kMeshMaxSlot = 16;
inline constexpr u32 kMeshInstanceSlot = 12;

// --- the layout of an asset ----------------------------------------------------

struct MeshMetaBuffer {
  u8 format = 0;
  i32 slot = 0;
  i64 byte_count = 0;
  u64 data_offset = 0;  // position of the vertex data within the asset's bytes
};

struct MeshMetaElement {
  i32 count = 0;
  u32 material = 0;
  u8 primitive = 0;
  u8 index_type = 0;
  i32 stencil_a = 0, stencil_b = 0;
  i64 index_bytes = 0;   // indexed elements only
  u64 index_offset = 0;  // indexed elements only
  f32 centre[3] = {0, 0, 0};
  f32 half_extents[3] = {0, 0, 0};
  i32 buffer_count = 0;
  MeshMetaBuffer buffers[kMeshMaxBuffers];
};

struct MeshMetaLevel {
  i32 level_value = 0;
  f32 centre_mean[3] = {0, 0, 0};
  f32 centre_max[3] = {0, 0, 0};
  i32 element_count = 0;
  MeshMetaElement elements[kMeshMaxElements];
};

struct MeshMeta {
  i32 level_count = 0;
  MeshMetaLevel levels[kMeshMaxLevels];
};

// --- the modifier's records ----------------------------------------------------

struct MeshElement {
  u32 geometry = 0;
  u32 material = 0;
};

struct MeshLevel {
  i32 level_value = 0;
  u32 enabled = 0;
  i32 element_count = 0;
  MeshElement elements[kMeshMaxElements];
};

struct MeshData {
  u32 entity = 0;
  u32 source = 0;
  i32 instance_mode = 1;
  u32 instance_group = 0;
  u32 default_material = 0;
  u32 visible = 1;
  i32 level_count = 0;
  i32 active_level = 0;
  u32 instanced = 0;
  MeshLevel levels[kMeshMaxLevels];
};

// The per-world store (the WorldData member `_meshes`).
struct Meshes {
  void construct(vx::Allocator& allocator);
  // World creation: the instancer (a child set of the world's render set),
  // the shared identity buffer and the asset-reload listener.
  void init(u32 world);
  // Frees the map and the pool (records are released one by one by destroy).
  void destroy_store();
  // Uploads the instance matrices that changed.
  void tick(f64 dt);

  i32 instanced_auto_units = 0;
  vx::Hash<u32> _items;  // entity -> record handle
  parray<MeshData> records;
  unique::UUID reload_listener{};
  u32 instancer = 0;
  u32 world = 0;
  bool listening = false;
  vx::Allocator* allocator = nullptr;
};

// --- readers -------------------------------------------------------------------

// Checks a whole asset: magic, every count against the bytes and the limits,
// primitives, index types, slots, index data against the drawn count, finite
// boxes. False with the reason in `error` (a static text) for a damaged asset.
bool mesh_check(const u8* bytes, u64 length, const char** error = nullptr);
// Fills `out` with the asset's layout; false (logged, `out` cleared) for a
// damaged asset. A level without elements gets centres of 0.
bool mesh_read_levels(ByteReader& reader, MeshMeta& out);
// Creates one geometry (with its buffers and the shared identity buffer at
// slot 12) per element and fills the record's levels; elements of material 0
// draw with `default_material`. False (logged, record untouched, nothing
// created) for a damaged asset.
bool mesh_read_geometry(render::Render* render, ByteReader& reader, u32 default_material, MeshData& out);
// The batch key of element `element` of level `level` of asset `source`:
// 64-bit FNV-1a of the three values as little-endian u32.
u64 mesh_batch_key(u32 source, u32 level, u32 element);
// The group of an instanced mesh in auto mode at translation t with cells of
// `units`: 32-bit FNV-1a of the cell's three floors as little-endian f32.
u32 mesh_auto_group(const f32 translation[3], i32 units);
// The shared identity-matrix buffer (made at the first need per renderer).
u32 mesh_identity_buffer(render::Render* render);

// --- world operations ----------------------------------------------------------

void mesh_create_empty(const Entity& e);
// False (reported) when the asset is not loaded, damaged, or e has a mesh.
bool mesh_create(const Entity& e, u32 default_material, ID32 asset);
void mesh_destroy(const Entity& e);
bool mesh_has(const Entity& e);
// The record (null when none); callers read it only.
const MeshData* mesh_get(const Entity& e);
bool mesh_set_asset(const Entity& e, ID32 asset);
void mesh_clear(const Entity& e);
u32 mesh_get_source_id(const Entity& e);
void mesh_set_default_material(const Entity& e, u32 material);
u32 mesh_get_default_material(const Entity& e);
i32 mesh_level_get_count(const Entity& e);
i32 mesh_level_get_element_count(const Entity& e, i32 level);
void mesh_level_set_enabled(const Entity& e, i32 level, bool enabled);
bool mesh_level_get_enabled(const Entity& e, i32 level);
void mesh_level_set_active(const Entity& e, i32 level, bool hide_previous);
i32 mesh_level_get_active(const Entity& e);
u32 mesh_get_geometry(const Entity& e, i32 level, i32 element);
void mesh_set_instanced(const Entity& e, bool instanced, i32 mode);
bool mesh_get_instanced(const Entity& e);
void mesh_set_instanced_group(const Entity& e, u32 group);
u32 mesh_get_instanced_group(const Entity& e);
void mesh_set_instanced_auto_units(u32 world, i32 units);
i32 mesh_get_instanced_auto_units(u32 world);
void mesh_set_transform(const Entity& e, const Mat4& m);
void mesh_set_transform(WorldData& data, u32 entity, const Mat4& m);
bool mesh_obb_intersect_ray(const Entity& e, const f32 origin[3], const f32 direction[3], f32* distance);
void mesh_set_disabled(u32 world, bool disabled, const u32* entities, u32 count);
// World teardown: the instancer and the reload listener.
void mesh_destroy_all(WorldData& data);

// The world's disable operations (they hide and show meshes).
void world_disable_entities(u32 world, bool disabled, const u32* entities, u32 count);
void world_disable_all(u32 world, bool disabled);

}  // namespace vexa::world

#include "world/vexa.world.mesh.h"

#include <cmath>
#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.instancer.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

namespace inst = render::instancer;

render::Render* renderer() { return runtime::game::render; }

constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The shared identity-matrix buffer: one per renderer, kept while any world's
// mesh store is live (the worlds that use it count themselves in `users`).
struct IdentityBuffer {
  render::Render* render = nullptr;
  u32 buffer = 0;
  u32 users = 0;
} g_identity;

// --- the asset walker -------------------------------------------------------------

struct BufferView {
  u8 format;
  u32 slot;
  i32 byte_count;
  u64 data_offset;
};

struct ElementView {
  u32 material;
  u8 primitive;
  i32 stencil_a, stencil_b;
  i32 count;
  u8 index_type;
  i32 index_bytes;
  u64 index_offset;
  i32 buffer_count;
  BufferView buffers[kMeshMaxBuffers];
  f64 centre[3];
  f64 half_extents[3];
};

u32 index_size(u8 index_type) { return index_type == 1 ? 2u : index_type == 2 ? 4u : 0u; }

// Walks a whole asset from the reader's position with every count and size
// checked; calls level(index, value, element_count) before each level's
// elements and element(level, index, view) per element. The reader ends after
// the last element. Null when the asset is sound, else why it is not (the
// reader's position is then unspecified).
template <typename LevelFn, typename ElementFn>
const char* walk(ByteReader& r, i32* out_levels, LevelFn&& level, ElementFn&& element) {
  char magic[8];
  if (!r.bytes(magic, 8) || std::memcmp(magic, kMeshMagic, 8) != 0) return "the bytes do not begin with VEXAMESH";
  i32 level_count = 0;
  if (!r.read(level_count)) return "the level count is cut off";
  if (level_count > kMeshMaxLevels) return "more than 8 levels";
  if (level_count < 0) level_count = 0;
  *out_levels = level_count;
  for (i32 l = 0; l < level_count; ++l) {
    i32 value = 0, element_count = 0;
    if (!r.read(value) || !r.read(element_count)) return "a level header is cut off";
    if (element_count < 0 || element_count > kMeshMaxElements) return "a level has fewer than 0 or more than 32 elements";
    level(l, value, element_count);
    for (i32 e = 0; e < element_count; ++e) {
      ElementView v{};
      u32 primitive = 0, index_type = 0;
      if (!r.read(v.material) || !r.read(primitive) || !r.read(v.stencil_a) || !r.read(v.stencil_b) ||
          !r.read(v.count) || !r.read(index_type))
        return "an element header is cut off";
      v.primitive = (u8)primitive;
      v.index_type = (u8)index_type;
      if (v.primitive > 4) return "an element names an unknown primitive";
      if (v.index_type > 2) return "an element names an unknown index type";
      if (v.count < 0) return "an element draws a negative count";
      if (v.index_type != 0) {
        if (!r.read(v.index_bytes)) return "an element's index size is cut off";
        if (v.index_bytes < 0 || !r.has((u64)v.index_bytes)) return "an element's index data runs past the end";
        if ((u64)v.count * index_size(v.index_type) > (u64)v.index_bytes)
          return "an element draws more indices than its index data holds";
        v.index_offset = r.offset;
        r.skip((u64)v.index_bytes);
      }
      if (!r.read(v.buffer_count)) return "an element's buffer count is cut off";
      if (v.buffer_count < 0 || v.buffer_count > kMeshMaxBuffers) return "an element has fewer than 0 or more than 8 buffers";
      u32 slots_seen = 0;
      for (i32 b = 0; b < v.buffer_count; ++b) {
        BufferView& bv = v.buffers[b];
        u32 format = 0;
        if (!r.read(format) || !r.read(bv.slot) || !r.read(bv.byte_count)) return "a buffer header is cut off";
        bv.format = (u8)format;
        if (bv.slot >= kMeshMaxSlot) return "a buffer names a vertex slot beyond 15";
        if (slots_seen & (1u << bv.slot)) return "two buffers of an element name the same slot";
        slots_seen |= 1u << bv.slot;
        if (bv.byte_count < 0 || !r.has((u64)bv.byte_count)) return "a buffer's data runs past the end";
        bv.data_offset = r.offset;
        r.skip((u64)bv.byte_count);
      }
      for (f64& c : v.centre)
        if (!r.read(c)) return "an element's box is cut off";
      for (f64& h : v.half_extents)
        if (!r.read(h)) return "an element's box is cut off";
      for (int k = 0; k < 3; ++k)
        if (!std::isfinite(v.centre[k]) || !std::isfinite(v.half_extents[k])) return "an element's box is not finite";
      element(l, e, v);
    }
  }
  return nullptr;
}

void refuse_asset(const char* why) { vexa::log::error("vexa / world / mesh / refused a damaged mesh asset: {}\n", why); }

// --- placement ----------------------------------------------------------------------

// The container of an instanced geometry, null when it is no instance.
inst::Container* container_of(u32 instancer, u32 geometry) {
  inst::Instancer* in = inst::get(instancer);
  return in ? vx::hash::get(in->geometries, geometry, nullptr) : nullptr;
}

// A container's drawn clone was copied from its first member and reads that
// member's buffers. Members own their buffers and destroy them with their
// geometry, so the clone is pointed at the buffers of its current first
// member whenever its members change.
void sync_clone(render::Render* r, inst::Container* c) {
  if (!c || c->list.size == 0) return;
  render::Geometry* clone = render::get_geometry(r, c->geometry);
  const render::Geometry* first = render::get_geometry(r, c->list[0]);
  if (!clone || !first) return;
  const u32 slots = first->vertex_buffers.size > clone->vertex_buffers.size ? first->vertex_buffers.size
                                                                            : clone->vertex_buffers.size;
  for (u32 s = 0; s < slots; ++s) {
    if (s == inst::kInstanceSlot) continue;
    const u32 vb = s < first->vertex_buffers.size ? first->vertex_buffers[s] : 0;
    if (s < clone->vertex_buffers.size && clone->vertex_buffers[s] == vb) continue;
    render::geometry_set_vertex_buffer(r, c->geometry, s, vb);
  }
  clone->index_buffer = first->index_buffer;
  clone->index_type = first->index_type;
  clone->count = first->count;
}

void add_instance(render::Render* r, u32 instancer, u32 geometry, u64 key, u32 group) {
  inst::add(instancer, geometry, key, group);
  sync_clone(r, container_of(instancer, geometry));
}

void remove_instance(render::Render* r, u32 instancer, u32 geometry) {
  inst::Container* c = container_of(instancer, geometry);
  if (!c) return;
  inst::remove(instancer, geometry);
  sync_clone(r, c);
}

// Takes an instance out and adds it again with its key and the group, also
// when it is in that group already.
void move_instance(render::Render* r, u32 instancer, u32 geometry, u32 group) {
  inst::Container* c = container_of(instancer, geometry);
  if (!c) return;
  inst::set_group(instancer, geometry, group);
  sync_clone(r, c);
  sync_clone(r, container_of(instancer, geometry));
}

// The world's render set holds a geometry at most once: a load and an
// instancing switch place geometry whatever `visible` says, so enabling the
// mesh afterwards finds some of it placed already. (The instancer ignores a
// second add by itself.)
bool in_render_set(const WorldData& data, u32 geometry) { return vx::hash::has(data.render_owner, geometry); }

void render_set_place(WorldData& data, u32 geometry, u32 entity) {
  if (!in_render_set(data, geometry)) world_render_set_add(data.handle, geometry, entity);
}

void render_set_unplace(WorldData& data, u32 geometry, u32 entity) {
  if (in_render_set(data, geometry)) world_render_set_remove(data.handle, geometry, entity);
}

// Places one geometry: in the instancer when the mesh is instanced, in the
// world's render set otherwise.
void place(WorldData& data, render::Render* r, const MeshData& m, i32 level, i32 element) {
  const u32 g = m.levels[level].elements[element].geometry;
  if (!render::valid_geometry(r, g)) return;
  if (m.instanced) add_instance(r, data._meshes.instancer, g, mesh_batch_key(m.source, (u32)level, (u32)element), m.instance_group);
  else render_set_place(data, g, m.entity);
}

void unplace(WorldData& data, render::Render* r, const MeshData& m, i32 level, i32 element) {
  const u32 g = m.levels[level].elements[element].geometry;
  if (!render::valid_geometry(r, g)) return;
  if (m.instanced) remove_instance(r, data._meshes.instancer, g);
  else render_set_unplace(data, g, m.entity);
}

void place_level(WorldData& data, render::Render* r, const MeshData& m, i32 level) {
  for (i32 e = 0; e < m.levels[level].element_count; ++e) place(data, r, m, level, e);
}

void unplace_level(WorldData& data, render::Render* r, const MeshData& m, i32 level) {
  for (i32 e = 0; e < m.levels[level].element_count; ++e) unplace(data, r, m, level, e);
}

// Destroys a geometry made by the geometry reader together with the vertex
// and index buffers it made for it (the shared identity buffer stays).
void destroy_element_geometry(render::Render* r, u32 geometry) {
  render::Geometry* g = render::get_geometry(r, geometry);
  if (!g) return;
  u32 buffers[kMeshMaxSlot];
  u32 n = 0;
  for (u32 s = 0; s < g->vertex_buffers.size && n < kMeshMaxSlot; ++s) {
    const u32 vb = g->vertex_buffers[s];
    if (vb && !(s == kMeshInstanceSlot && vb == g_identity.buffer)) buffers[n++] = vb;
  }
  const u32 ib = g->index_type ? g->index_buffer : 0;
  render::destroy_geometry(r, geometry);
  for (u32 i = 0; i < n; ++i)
    if (r->device->valid_vertex_buffer(buffers[i])) r->device->destroy_vertex_buffer(buffers[i]);
  if (ib && r->device->valid_index_buffer(ib)) r->device->destroy_index_buffer(ib);
}

// Gives up every geometry of a record: out of the render set or instancer,
// destroyed with its buffers.
void release(WorldData& data, render::Render* r, MeshData& m) {
  for (i32 l = 0; l < m.level_count; ++l) {
    MeshLevel& level = m.levels[l];
    for (i32 e = 0; e < level.element_count; ++e) {
      MeshElement& el = level.elements[e];
      if (r && render::valid_geometry(r, el.geometry)) {
        // Out of wherever it is placed, `visible` or not (a load places level
        // 0 of a disabled mesh too): geometry that is placed nowhere is found
        // in neither, and no destroyed geometry stays in the render set.
        if (inst::valid(data._meshes.instancer)) remove_instance(r, data._meshes.instancer, el.geometry);
        render_set_unplace(data, el.geometry, m.entity);
        destroy_element_geometry(r, el.geometry);
      }
      el.geometry = 0;
      el.material = 0;
    }
    level.element_count = 0;
    level.level_value = 0;
  }
  m.level_count = 0;
  m.active_level = 0;
  m.source = 0;
}

void update_transform(WorldData& data, render::Render* r, MeshData& m, const Mat4& matrix) {
  const u32 instancer = data._meshes.instancer;
  // Every level follows the entity, drawn or not. An instance takes the
  // matrix through the instancer (which sets its geometry's too); a geometry
  // that is no instance now (a hidden level, a disabled mesh) keeps it in its
  // own world matrix, which the instancer copies when the level is shown.
  for (i32 l = 0; l < m.level_count; ++l)
    for (i32 e = 0; e < m.levels[l].element_count; ++e) {
      const u32 g = m.levels[l].elements[e].geometry;
      if (!g) continue;
      if (m.instanced && container_of(instancer, g)) inst::set_transform(instancer, g, matrix.m);
      else render::geometry_set_world_matrix(r, g, matrix.m);
    }
  const i32 units = data._meshes.instanced_auto_units;
  if (units == 0 || !m.instanced || m.instance_mode != 1) return;
  const f32 t[3] = {matrix.m[12], matrix.m[13], matrix.m[14]};
  const u32 group = mesh_auto_group(t, units);
  // Every update regroups, also into the group the mesh is in already.
  m.instance_group = group;
  for (i32 l = 0; l < m.level_count; ++l)
    for (i32 e = 0; e < m.levels[l].element_count; ++e)
      if (const u32 g = m.levels[l].elements[e].geometry) move_instance(r, instancer, g, group);
}

// Reads an asset into a record and shows level 0: its geometries go into the
// world's render set whatever `visible` and `instanced` say. False (record
// untouched) for a missing or damaged asset.
bool load(WorldData& data, render::Render* r, MeshData& m, u32 entity, ID32 asset, u32 default_material) {
  if (!assets::has_mesh(asset)) {
    report(__FILE__, __LINE__, "vexa::assets::has_mesh(asset)", "the mesh asset is not loaded");
    return false;
  }
  const assets::AssetBytes bytes = assets::get_mesh(asset);
  ByteReader reader(bytes.bytes, bytes.length);
  MeshData loaded = m;
  loaded.entity = entity;
  loaded.source = asset;
  if (!mesh_read_geometry(r, reader, default_material, loaded)) return false;
  m = loaded;
  m.levels[0].enabled = 1;
  if (m.level_count > 0)
    for (i32 el = 0; el < m.levels[0].element_count; ++el) {
      const u32 g = m.levels[0].elements[el].geometry;
      if (render::valid_geometry(r, g)) render_set_place(data, g, entity);
    }
  if (data.transforms.has(entity)) {
    Mat4 w;
    data.transforms.get_world_matrix(&w, entity);
    update_transform(data, r, m, w);
  }
  return true;
}

// The mesh of an entity, null (reported) when it has none: writes to an
// entity without a mesh must not land in the pool's placeholder record.
MeshData* find(const Entity& e, WorldData** out_data = nullptr) {
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  const u32 h = vx::hash::get(data->_meshes._items, e.id, 0u);
  if (!h) {
    report(__FILE__, __LINE__, "world._meshes._items.has(on.entity)", "no mesh attached to entity?");
    return nullptr;
  }
  if (out_data) *out_data = data;
  return &data->_meshes.records.get(h);
}

bool level_in_range(const MeshData& m, i32 level) {
  if (level >= 0 && level < m.level_count) return true;
  report(__FILE__, __LINE__, "level >= 0 && level < data.level_count", "level index out of range");
  return false;
}

void show_level(WorldData& data, render::Render* r, MeshData& m, i32 level) {
  if (m.levels[level].enabled) return;
  m.levels[level].enabled = 1;
  if (m.visible) place_level(data, r, m, level);
}

void hide_level(WorldData& data, render::Render* r, MeshData& m, i32 level) {
  if (!m.levels[level].enabled) return;
  m.levels[level].enabled = 0;
  if (m.visible) unplace_level(data, r, m, level);
}

// Refuses a create on an entity that has a mesh: a second record would leave
// the first one's geometries drawn and unreachable.
WorldData* begin_create(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  if (vx::hash::has(data->_meshes._items, e.id)) {
    report(__FILE__, __LINE__, "!world._meshes._items.has(on.entity)", "the entity has a mesh already");
    return nullptr;
  }
  return data;
}

void attach(WorldData& data, u32 entity, const MeshData& m) {
  modifiers_attach_uuid(kMeshModifier, entity, unique::make_uuid());
  vx::hash::set(data._meshes._items, entity, data._meshes.records.add(m));
  entity_mark(entity, kEntityHasMesh);
}

void reload(u32 world, ID32 asset) {
  WorldData* data = world_find(world);
  render::Render* r = renderer();
  if (!data || !r || !asset) return;
  parray<MeshData>& records = data->_meshes.records;
  for (u32 d = 1; d < records.size(); ++d) {
    MeshData& m = records._items[d];
    if (m.source != asset) continue;
    const bool was_instanced = m.instanced;
    m.instanced = 0;
    release(*data, r, m);
    load(*data, r, m, m.entity, asset, m.default_material);
    const u32 entity = m.entity;
    if (was_instanced) mesh_set_instanced(Entity{world, entity}, true, 1);
    vexa::log::info("vexa / world / mesh / reload on {}\n", entity);
  }
}

}  // namespace

// --- readers --------------------------------------------------------------------------

bool mesh_check(const u8* bytes, u64 length, const char** error) {
  ByteReader r(bytes, length);
  i32 levels = 0;
  const char* why = walk(r, &levels, [](i32, i32, i32) {}, [](i32, i32, const ElementView&) {});
  if (error) *error = why;
  return why == nullptr;
}

bool mesh_read_levels(ByteReader& reader, MeshMeta& out) {
  out = MeshMeta{};
  MeshMeta meta;
  ByteReader r = reader;
  f64 sums[3] = {0, 0, 0};
  const char* why = walk(
      r, &meta.level_count,
      [&](i32 l, i32 value, i32 count) {
        meta.levels[l].level_value = value;
        meta.levels[l].element_count = count;
        sums[0] = sums[1] = sums[2] = 0;
      },
      [&](i32 l, i32 e, const ElementView& v) {
        MeshMetaLevel& level = meta.levels[l];
        MeshMetaElement& m = level.elements[e];
        m.count = v.count;
        m.material = v.material;
        m.primitive = v.primitive;
        m.index_type = v.index_type;
        m.stencil_a = v.stencil_a;
        m.stencil_b = v.stencil_b;
        if (v.index_type) {
          m.index_bytes = v.index_bytes;
          m.index_offset = v.index_offset;
        }
        m.buffer_count = v.buffer_count;
        for (i32 b = 0; b < v.buffer_count; ++b)
          m.buffers[b] = MeshMetaBuffer{v.buffers[b].format, (i32)v.buffers[b].slot, v.buffers[b].byte_count,
                                        v.buffers[b].data_offset};
        for (int k = 0; k < 3; ++k) {
          m.centre[k] = (f32)v.centre[k];
          m.half_extents[k] = (f32)v.half_extents[k];
          sums[k] += m.centre[k];
          level.centre_max[k] = std::fmax(level.centre_max[k], m.centre[k]);
        }
        // The mean so far; after the level's last element it is the mean of
        // all of them. A level without elements keeps 0.
        for (int k = 0; k < 3; ++k) level.centre_mean[k] = (f32)(sums[k] * (1.0 / (f64)(e + 1)));
      });
  if (why) {
    refuse_asset(why);
    return false;
  }
  out = meta;
  reader.offset = r.offset;
  return true;
}

bool mesh_read_geometry(render::Render* r, ByteReader& reader, u32 default_material, MeshData& out) {
  if (!r) return false;
  // The whole asset is checked before anything is created, so that a damaged
  // one leaves no geometry or buffer behind.
  {
    ByteReader check = reader;
    i32 levels = 0;
    if (const char* why = walk(check, &levels, [](i32, i32, i32) {}, [](i32, i32, const ElementView&) {})) {
      refuse_asset(why);
      return false;
    }
  }
  const u32 identity = mesh_identity_buffer(r);
  out.default_material = default_material;
  bool missing_material = false, refused_geometry = false;
  walk(
      reader, &out.level_count,
      [&](i32 l, i32 value, i32 count) {
        out.levels[l].level_value = value;
        out.levels[l].element_count = count;
      },
      [&](i32 l, i32 e, const ElementView& v) {
        u32 material = default_material;
        if (v.material != 0) {
          if (assets::has_material(v.material)) material = assets::get_material(v.material);
          else missing_material = true;
        }
        const u8* base = reader.data;
        u32 geometry = 0, index_buffer = 0;
        if (v.index_type != 0) {
          r->device->create_index_buffer(&index_buffer, base + v.index_offset, (u32)v.index_bytes);
          geometry = render::create_geometry_indexed(r, v.primitive, material, (u64)v.count, v.index_type, index_buffer);
          if (!geometry && index_buffer) r->device->destroy_index_buffer(index_buffer);
        } else {
          geometry = render::create_geometry(r, v.primitive, material, (u64)v.count);
        }
        out.levels[l].elements[e] = MeshElement{geometry, material};
        if (!geometry) {
          refused_geometry = true;
          return;
        }
        for (i32 b = 0; b < v.buffer_count; ++b) {
          const BufferView& bv = v.buffers[b];
          // Slot 12 carries the instance transform: the identity goes there.
          if (bv.slot == kMeshInstanceSlot) continue;
          u32 vb = 0;
          r->device->create_vertex_buffer(&vb, base + bv.data_offset, (u32)bv.byte_count);
          if (!render::geometry_set_vertex_buffer(r, geometry, bv.slot, vb) && vb) r->device->destroy_vertex_buffer(vb);
        }
        render::geometry_set_vertex_buffer(r, geometry, kMeshInstanceSlot, identity);
        render::geometry_set_stencil_references(r, geometry, (u32)v.stencil_a, (u32)v.stencil_b);
        const f32 centre[3] = {(f32)v.centre[0], (f32)v.centre[1], (f32)v.centre[2]};
        const f32 half[3] = {(f32)v.half_extents[0], (f32)v.half_extents[1], (f32)v.half_extents[2]};
        render::geometry_set_aabb(r, geometry, centre, half);
      });
  if (missing_material)
    vexa::log::error("vexa / world / mesh / an element names a material that is not loaded: it draws with the "
                     "mesh's default material\n");
  if (refused_geometry)
    vexa::log::error("vexa / world / mesh / an element has no live material: it has no geometry and is not drawn\n");
  return true;
}

u64 mesh_batch_key(u32 source, u32 level, u32 element) {
  u64 h = 0xcbf29ce484222325ull;
  for (u32 v : {source, level, element})
    for (int i = 0; i < 4; ++i) h = (h ^ (u8)(v >> (8 * i))) * 0x100000001b3ull;
  return h;
}

u32 mesh_auto_group(const f32 translation[3], i32 units) {
  const f32 reciprocal = 1.0f / (f32)units;
  u8 bytes[12];
  for (int k = 0; k < 3; ++k) {
    const f32 cell = std::floor(translation[k] * reciprocal);
    std::memcpy(bytes + 4 * k, &cell, 4);
  }
  u32 h = 0x811c9dc5u;
  for (u8 b : bytes) h = (h ^ b) * 0x01000193u;
  return h;
}

u32 mesh_identity_buffer(render::Render* r) {
  if (!r) return 0;
  if (g_identity.render == r && g_identity.buffer && r->device->valid_vertex_buffer(g_identity.buffer))
    return g_identity.buffer;
  g_identity.render = r;
  g_identity.buffer = 0;
  r->device->create_vertex_buffer(&g_identity.buffer, kIdentity, sizeof kIdentity);
  return g_identity.buffer;
}

// --- the store --------------------------------------------------------------------------

void Meshes::construct(vx::Allocator& a) {
  allocator = &a;
  _items = vx::Hash<u32>(a);
  records.init(a, MeshData{});
}

void Meshes::init(u32 w) {
  world = w;
  render::Render* r = renderer();
  WorldData* data = world_find(w);
  if (r && data) {
    instancer = inst::create();
    if (instancer && data->render_set) render::set_add_set(r, data->render_set, inst::get_set(instancer));
    mesh_identity_buffer(r);
    ++g_identity.users;
  }
  reload_listener = runtime::listen(vexa::id32("engine.assets.reload"), [w](const ID32*, runtime::Args* args) {
    constexpr ID32 mesh_type = hash32("mesh");
    if (!args) return;
    const runtime::ArgValue* type = args->find(hash32("asset_type"));
    if (!type || type->type != runtime::kArgId32 || args->get_id32(hash32("asset_type"), 0) != mesh_type) return;
    reload(w, args->get_id32(hash32("id"), 0));
  });
  listening = !unique::is_zero(reload_listener);
}

void Meshes::destroy_store() {
  records.destroy();
  vx::hash::clear(_items);
}

void Meshes::tick(f64) {
  if (inst::valid(instancer)) inst::refresh(instancer);
}

void mesh_destroy_all(WorldData& data) {
  Meshes& m = data._meshes;
  if (inst::valid(m.instancer)) inst::destroy(m.instancer);
  if (m.instancer && g_identity.users > 0 && --g_identity.users == 0) {
    render::Render* r = renderer();
    if (r && r == g_identity.render && g_identity.buffer && r->device->valid_vertex_buffer(g_identity.buffer))
      r->device->destroy_vertex_buffer(g_identity.buffer);
    g_identity = IdentityBuffer{};
  }
  m.instancer = 0;
  if (m.listening) runtime::unlisten(m.reload_listener);
  m.listening = false;
  m.reload_listener = unique::UUID{};
}

// --- world operations ---------------------------------------------------------------------

void mesh_create_empty(const Entity& e) {
  WorldData* data = begin_create(e);
  if (!data) return;
  MeshData m;
  m.entity = e.id;
  attach(*data, e.id, m);
}

bool mesh_create(const Entity& e, u32 default_material, ID32 asset) {
  WorldData* data = begin_create(e);
  render::Render* r = renderer();
  if (!data || !r) return false;
  MeshData m;
  m.entity = e.id;
  m.default_material = default_material;
  if (!load(*data, r, m, e.id, asset, default_material)) return false;
  attach(*data, e.id, m);
  return true;
}

void mesh_destroy(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  modifiers_detach_uuid(kMeshModifier, e.id, modifiers_get_uuid(kMeshModifier, e.id), true);
  const u32 h = vx::hash::get(data->_meshes._items, e.id, 0u);
  if (!h) return;
  release(*data, renderer(), data->_meshes.records.get(h));
  data->_meshes.records.remove(h);
  vx::hash::remove(data->_meshes._items, e.id);
}

bool mesh_has(const Entity& e) {
  WorldData* data = world_find(e.world);
  return data && vx::hash::get(data->_meshes._items, e.id, 0u) != 0;
}

const MeshData* mesh_get(const Entity& e) {
  WorldData* data = world_find(e.world);
  if (!data) return nullptr;
  const u32 h = vx::hash::get(data->_meshes._items, e.id, 0u);
  return h ? &data->_meshes.records.get(h) : nullptr;
}

bool mesh_set_asset(const Entity& e, ID32 asset) {
  WorldData* data = nullptr;
  MeshData* m = find(e, &data);
  render::Render* r = renderer();
  if (!m || !r) return false;
  // A missing or damaged asset is refused before the current model goes.
  if (!assets::has_mesh(asset)) {
    report(__FILE__, __LINE__, "vexa::assets::has_mesh(asset)", "the mesh asset is not loaded");
    return false;
  }
  const assets::AssetBytes bytes = assets::get_mesh(asset);
  const char* why = nullptr;
  if (!mesh_check(bytes.bytes, bytes.length, &why)) {
    refuse_asset(why);
    return false;
  }
  const bool was_instanced = m->instanced;
  m->instanced = 0;
  release(*data, r, *m);
  load(*data, r, *m, e.id, asset, m->default_material);
  if (was_instanced) mesh_set_instanced(e, true, 1);
  return true;
}

void mesh_clear(const Entity& e) {
  WorldData* data = nullptr;
  if (MeshData* m = find(e, &data)) release(*data, renderer(), *m);
}

u32 mesh_get_source_id(const Entity& e) {
  const MeshData* m = find(e);
  return m ? m->source : 0;
}

void mesh_set_default_material(const Entity& e, u32 material) {
  if (MeshData* m = find(e)) m->default_material = material;
}

u32 mesh_get_default_material(const Entity& e) {
  const MeshData* m = find(e);
  return m ? m->default_material : 0;
}

i32 mesh_level_get_count(const Entity& e) {
  const MeshData* m = find(e);
  return m ? m->level_count : 0;
}

i32 mesh_level_get_element_count(const Entity& e, i32 level) {
  const MeshData* m = find(e);
  return m && level_in_range(*m, level) ? m->levels[level].element_count : 0;
}

void mesh_level_set_enabled(const Entity& e, i32 level, bool enabled) {
  WorldData* data = nullptr;
  MeshData* m = find(e, &data);
  render::Render* r = renderer();
  if (!m || !r || !level_in_range(*m, level)) return;
  if (enabled) show_level(*data, r, *m, level);
  else hide_level(*data, r, *m, level);
}

bool mesh_level_get_enabled(const Entity& e, i32 level) {
  const MeshData* m = find(e);
  return m && level_in_range(*m, level) && m->levels[level].enabled;
}

void mesh_level_set_active(const Entity& e, i32 level, bool hide_previous) {
  WorldData* data = nullptr;
  MeshData* m = find(e, &data);
  render::Render* r = renderer();
  if (!m || !r || level == m->active_level) return;
  // Only the show step tests the new level's range: a level outside it still
  // hides the previous one and becomes the active level, which shows nothing
  // (the ray test and later switches check the range before they read it).
  if (hide_previous && level_in_range(*m, m->active_level)) hide_level(*data, r, *m, m->active_level);
  m->active_level = level;
  if (level_in_range(*m, level)) show_level(*data, r, *m, level);
}

i32 mesh_level_get_active(const Entity& e) {
  const MeshData* m = find(e);
  return m ? m->active_level : 0;
}

u32 mesh_get_geometry(const Entity& e, i32 level, i32 element) {
  const MeshData* m = find(e);
  if (!m || !level_in_range(*m, level)) return 0;
  if (element < 0 || element >= m->levels[level].element_count) {
    report(__FILE__, __LINE__, "element >= 0 && element < level_data.element_count", "element index out of range");
    return 0;
  }
  return m->levels[level].elements[element].geometry;
}

void mesh_set_instanced(const Entity& e, bool on, i32 mode) {
  WorldData* data = nullptr;
  MeshData* m = find(e, &data);
  render::Render* r = renderer();
  if (!m || !r) return;
  m->instance_mode = mode;
  if ((m->instanced != 0) == on) return;
  m->instanced = on ? 1 : 0;
  // The geometries of every enabled level move, `visible` or not: into the
  // instancer and out of the render set, or the other way round.
  const u32 instancer = data->_meshes.instancer;
  for (i32 l = 0; l < m->level_count; ++l) {
    if (!m->levels[l].enabled) continue;
    for (i32 el = 0; el < m->levels[l].element_count; ++el) {
      const u32 g = m->levels[l].elements[el].geometry;
      if (!render::valid_geometry(r, g)) continue;
      if (on) {
        add_instance(r, instancer, g, mesh_batch_key(m->source, (u32)l, (u32)el), m->instance_group);
        render_set_unplace(*data, g, m->entity);
      } else {
        render_set_place(*data, g, m->entity);
        remove_instance(r, instancer, g);
      }
    }
  }
  // Instances start from the geometry's own world matrix, which is current.
}

bool mesh_get_instanced(const Entity& e) {
  const MeshData* m = find(e);
  return m && m->instanced;
}

void mesh_set_instanced_group(const Entity& e, u32 group) {
  WorldData* data = nullptr;
  MeshData* m = find(e, &data);
  render::Render* r = renderer();
  if (!m || !r || group == m->instance_group) return;
  m->instance_group = group;
  if (!m->instanced) return;
  for (i32 l = 0; l < m->level_count; ++l)
    for (i32 el = 0; el < m->levels[l].element_count; ++el)
      if (const u32 g = m->levels[l].elements[el].geometry) move_instance(r, data->_meshes.instancer, g, group);
}

u32 mesh_get_instanced_group(const Entity& e) {
  const MeshData* m = find(e);
  return m ? m->instance_group : 0;
}

void mesh_set_instanced_auto_units(u32 world, i32 units) {
  if (WorldData* data = world_lookup(world)) data->_meshes.instanced_auto_units = units;
}

i32 mesh_get_instanced_auto_units(u32 world) {
  WorldData* data = world_lookup(world);
  return data ? data->_meshes.instanced_auto_units : 0;
}

void mesh_set_transform(WorldData& data, u32 entity, const Mat4& m) {
  const u32 h = vx::hash::get(data._meshes._items, entity, 0u);
  render::Render* r = renderer();
  if (!h || !r) return;
  update_transform(data, r, data._meshes.records.get(h), m);
}

void mesh_set_transform(const Entity& e, const Mat4& m) {
  WorldData* data = nullptr;
  if (find(e, &data)) mesh_set_transform(*data, e.id, m);
}

bool mesh_obb_intersect_ray(const Entity& e, const f32 origin[3], const f32 direction[3], f32* distance) {
  const MeshData* m = find(e);
  render::Render* r = renderer();
  if (!m || !r || m->active_level < 0 || m->active_level >= m->level_count) return false;
  const MeshLevel& level = m->levels[m->active_level];
  for (i32 el = 0; el < level.element_count; ++el) {
    f32 d = 0;
    const u32 g = level.elements[el].geometry;
    if (g && render::geometry_obb_intersect_ray(r, g, origin, direction, &d)) {
      if (distance) *distance = d;
      return true;
    }
  }
  return false;
}

void mesh_set_disabled(u32 world, bool disabled, const u32* entities, u32 count) {
  WorldData* data = world_lookup(world);
  render::Render* r = renderer();
  if (!data || !r) return;
  for (u32 i = 0; i < count; ++i) {
    const u32 h = vx::hash::get(data->_meshes._items, entities[i], 0u);
    if (!h) continue;
    MeshData& m = data->_meshes.records.get(h);
    if (disabled && m.visible) {
      for (i32 l = 0; l < m.level_count; ++l)
        if (m.levels[l].enabled) unplace_level(*data, r, m, l);
    } else if (!disabled && !m.visible) {
      for (i32 l = 0; l < m.level_count; ++l)
        if (m.levels[l].enabled) place_level(*data, r, m, l);
    }
    m.visible = disabled ? 0 : 1;
  }
}

void world_disable_entities(u32 world, bool disabled, const u32* entities, u32 count) {
  mesh_set_disabled(world, disabled, entities, count);
}

void world_disable_all(u32 world, bool disabled) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  vx::Array<u32> ids(vx::memory::default_scratch_allocator());
  vx::array::append(ids, world_entities(*data));
  mesh_set_disabled(world, disabled, ids.data, ids.size);
}

}  // namespace vexa::world

// Mesh colliders from mesh assets: the asset's layout, read by the mesh
// module's checked reader, becomes the view of levels and elements that the
// mesh collider builds its shapes from.

#include <new>

#include "assets/vexa.assets.h"
#include "vexa.bytereader.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// Fills one element's view from its layout; an element without a usable
// position buffer keeps a null position pointer (the collider skips it).
void view_element(const u8* bytes, u64 length, const MeshMetaElement& in, ColliderMeshElement& out) {
  out = ColliderMeshElement{};
  out.primitive = in.primitive;
  out.position_format = 0;
  out.count = in.count > 0 ? (u32)in.count : 0;
  for (i32 b = 0; b < in.buffer_count && b < kMeshMaxBuffers; ++b) {
    const MeshMetaBuffer& buffer = in.buffers[b];
    if (buffer.slot != 0) continue;
    out.position_format = buffer.format;
    const u64 stride = buffer.format == 16 ? 16 : 12;
    if ((buffer.format == 15 || buffer.format == 16) && buffer.byte_count >= 0 &&
        buffer.data_offset <= length && (u64)buffer.byte_count <= length - buffer.data_offset) {
      out.positions = bytes + buffer.data_offset;
      out.vertex_count = (u32)((u64)buffer.byte_count / stride);
    }
    break;
  }
  out.index_format = in.index_type;
  if (in.index_type == 1 || in.index_type == 2) {
    const u64 needed = (u64)out.count * (in.index_type == 1 ? 2 : 4);
    // Indices that do not fit their data leave the element without any: the
    // collider then refuses it (an indexed element needs its list).
    if (in.index_bytes >= 0 && needed <= (u64)in.index_bytes && in.index_offset <= length &&
        (u64)in.index_bytes <= length - in.index_offset)
      out.indices = bytes + in.index_offset;
  }
}

}  // namespace

u32 body3D_create_collider_mesh(Physics3D& m, u32 entity, const f32 offset[3], const f32 rotation[3], u8 mesh_type,
                                ID32 mesh_asset, i32 level, ID32 collider_asset) {
  // Without a body, or for a mesh type other than static or convex, the view
  // form reports it before the asset is looked at.
  if (!body_has(m, entity) || mesh_type > 1)
    return body3D_create_collider_mesh(m, entity, offset, rotation, mesh_type, ColliderMesh{}, level, collider_asset);
  if (!assets::has_mesh(mesh_asset)) {
    report(__FILE__, __LINE__, "vexa::assets::has_mesh(mesh_asset)", "mesh asset not found");
    return 0;
  }
  const assets::AssetBytes bytes = assets::get_mesh(mesh_asset);
  const char* error = nullptr;
  if (!bytes.bytes || !mesh_check(bytes.bytes, bytes.length, &error)) {
    report(__FILE__, __LINE__, "mesh_check(bytes)", error ? error : "the mesh asset is damaged");
    return 0;
  }
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  MeshMeta* meta = new (scratch.allocate(sizeof(MeshMeta), alignof(MeshMeta), __FILE__, "convert_mesh", __LINE__))
      MeshMeta{};
  ColliderMesh* view = new (scratch.allocate(sizeof(ColliderMesh), alignof(ColliderMesh), __FILE__, "convert_mesh",
                                             __LINE__)) ColliderMesh{};
  u32 handle = 0;
  ByteReader reader(bytes.bytes, bytes.length);
  if (mesh_read_levels(reader, *meta)) {
    view->name = mesh_asset;
    view->level_count = (u32)meta->level_count;
    for (i32 l = 0; l < meta->level_count && l < kMeshMaxLevels; ++l) {
      const MeshMetaLevel& in = meta->levels[l];
      view->element_counts[l] = (u32)in.element_count;
      for (i32 i = 0; i < in.element_count && i < kMeshMaxElements; ++i)
        view_element(bytes.bytes, bytes.length, in.elements[i], view->elements[l][i]);
    }
    handle = body3D_create_collider_mesh(m, entity, offset, rotation, mesh_type, *view, level, collider_asset);
  }
  view->~ColliderMesh();
  scratch.deallocate(view);
  meta->~MeshMeta();
  scratch.deallocate(meta);
  return handle;
}

}  // namespace vexa::world

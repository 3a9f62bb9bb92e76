// Fuzz target: arbitrary bytes as a compiled mesh (`VEXAMESH`). The check,
// the layout reader and the geometry reader must agree on whether the bytes
// are sound; the geometries of a sound mesh are made on the null device with
// a live default material and destroyed again.

#include "fuzz/render_fuzz.h"
#include "world/vexa.world.mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(true);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  const bool sound = vexa::world::mesh_check(bytes.data(), bytes.size());
  vexa::world::MeshMeta meta;
  vexa::ByteReader layout(bytes.data(), bytes.size());
  if (vexa::world::mesh_read_levels(layout, meta) != sound) __builtin_trap();
  const uint32_t material = vexa::render::create_material(s.render, vexa::hash32("vexa: material_basis/solid"));
  vexa::world::MeshData mesh;
  vexa::ByteReader reader(bytes.data(), bytes.size());
  if (vexa::world::mesh_read_geometry(s.render, reader, material, mesh) != sound) __builtin_trap();
  for (int32_t l = 0; l < mesh.level_count; ++l)
    for (int32_t e = 0; e < mesh.levels[l].element_count; ++e)
      if (vexa::render::valid_geometry(s.render, mesh.levels[l].elements[e].geometry))
        vexa::render::destroy_geometry(s.render, mesh.levels[l].elements[e].geometry);
  return 0;
}

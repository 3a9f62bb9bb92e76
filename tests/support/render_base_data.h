#pragma once
// Loads the engine's base render data (vertex formats, the shader library
// "vexa: shaders" and the draw contexts' material bases) straight into a
// renderer, in the asset store's order: pipeline, libraries, bases, with the
// names the parcel carries.
#include "render/vexa.render.h"
#include "vexa.names.h"
#include "tools/pack/render_base.h"

namespace vexa::test {

inline bool load_base_render_data(vexa::render::Render* render) {
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  if (!vexa::pack::add_base_render_items(names, items, nullptr)) return false;
  // The parcel's names, recorded as the engine records a loaded parcel's (the
  // OpenGL device binds vertex attributes by their names).
  for (const auto& n : names) vexa::names::add(n.id, n.text.c_str(), (u32)n.text.size());
  using T = vexa::pack::AssetType;
  for (T type : {T::render_pipeline, T::shaders, T::material_basis})
    for (const auto& item : items) {
      if (item.type != type) continue;
      const u8* b = item.payload.data();
      const u64 n = item.payload.size();
      const bool ok = type == T::render_pipeline ? vexa::render::load_render_pipeline(render, item.id, b, n)
                      : type == T::shaders       ? vexa::render::define_emsl_library(render, item.id, b, n)
                                                 : vexa::render::load_material_basis(render, item.id, b, n);
      if (!ok) return false;
    }
  return true;
}

}  // namespace vexa::test

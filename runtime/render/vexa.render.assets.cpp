// The functions the asset store calls with compiled render items (render
// pipeline, shader libraries, input blocks, bases, materials). They reach the
// renderer that installed them; with none installed the store's defaults
// build nothing.

#include "assets/vexa.assets.h"
#include "assets/vexa.assets.render.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"

namespace vexa::render {

namespace {

Render* g_hooked = nullptr;

void hook_render_pipeline(ID32 id, const u8* b, u64 n) {
  if (g_hooked) load_render_pipeline(g_hooked, id, b, n);
}
void hook_define_library(ID32 id, const u8* b, u64 n) {
  if (g_hooked) define_emsl_library(g_hooked, id, b, n);
}
void hook_undefine_library(ID32 id) {
  if (g_hooked) undefine_library(g_hooked, id);
}
bool hook_redefine_library(ID32 id, const u8* b, u64 n) { return g_hooked && redefine_emsl_library(g_hooked, id, b, n); }
void hook_reload_states(ID32 id) {
  if (g_hooked) reload_render_states_using(g_hooked, id);
}
void hook_input_block(ID32 id, const u8* b, u64 n) {
  if (g_hooked) define_material_input_block(g_hooked, id, b, n);
}
void hook_basis(ID32 id, const u8* b, u64 n) {
  if (g_hooked) load_material_basis(g_hooked, id, b, n);
}
bool hook_has_basis(ID32 id) { return g_hooked && has_material_basis(g_hooked, id); }
void hook_undefine_basis(ID32 id) {
  if (g_hooked) undefine_material(g_hooked, id);
}
u32 hook_material(const u8* b, u64 n) { return g_hooked ? load_material_instance(g_hooked, b, n) : 0; }
void hook_destroy_material(u32 material) {
  if (g_hooked && material) destroy_material(g_hooked, material);
}

u32 hook_load_image(const u8* b, u64 n, ID32 id) { return g_hooked ? load_image(g_hooked, b, n, id) : 0; }
void hook_reload_image(u32 image, const u8* b, u64 n, ID32 id) {
  if (g_hooked && image) reload_image(g_hooked, image, b, n, id);
}
void hook_destroy_image(u32 image) {
  if (g_hooked && image) destroy_image(g_hooked, image);
}
u32 hook_load_atlas(const u8* b, u64 n) { return g_hooked ? load_atlas(g_hooked, b, n) : 0; }
void hook_destroy_atlas(u32 atlas) {
  if (g_hooked && valid_atlas(g_hooked, atlas)) destroy_atlas(g_hooked, atlas);
}

// Images, atlases and the three font loaders (faces, fonts, styles).
void install_image_and_font_hooks(Render* render, vexa::assets::RenderHooks& hooks) {
  hooks.load_image = hook_load_image;
  hooks.reload_image = hook_reload_image;
  hooks.destroy_image = hook_destroy_image;
  hooks.load_atlas = hook_load_atlas;
  hooks.destroy_atlas = hook_destroy_atlas;
  using Loader = void (*)(Render*, ID32, const vx::Array<ID32>&);
  const std::pair<ID32, Loader> loaders[] = {
      {kTypeFontFace, font_face_loader}, {kTypeFont, font_loader}, {kTypeTextStyle, font_style_loader}};
  for (size_t i = 0; i < 3; ++i) {
    const Loader loader = loaders[i].second;
    render->asset_loaders[i] = vexa::assets::register_loader(loaders[i].first, [render, loader](ID32 t, vx::Array<ID32>& ids, vx::Array<ID32>& artifacts) {
      if (g_hooked != render) return;
      // Assets named by the type's block, then artifacts that no block instance
      // names (a face is plain bytes and often has no settings).
      vx::Array<ID32> all(*render->allocator);
      vx::array::append(all, ids);
      for (ID32 a : artifacts) {
        bool listed = false;
        for (ID32 i : ids) listed = listed || i == a;
        if (!listed) vx::array::push_back(all, a);
      }
      loader(render, t, all);
    });
  }
}

}  // namespace

void install_asset_hooks(Render* render) {
  // One renderer per process; a second one (tests) takes the hooks over.
  g_hooked = render;
  vexa::assets::RenderHooks hooks;
  hooks.load_render_pipeline = hook_render_pipeline;
  hooks.define_emsl_library = hook_define_library;
  hooks.undefine_library = hook_undefine_library;
  hooks.redefine_emsl_library = hook_redefine_library;
  hooks.reload_render_states_using = hook_reload_states;
  hooks.define_material_input_block = hook_input_block;
  hooks.load_material_basis = hook_basis;
  hooks.has_material_basis = hook_has_basis;
  hooks.undefine_material_basis = hook_undefine_basis;
  hooks.load_material_instance = hook_material;
  hooks.destroy_material = hook_destroy_material;
  install_image_and_font_hooks(render, hooks);
  vexa::assets::set_render_hooks(hooks);
}

void remove_asset_hooks(Render* render) {
  // The font face, font and font style loaders (the compute loader has its own pair).
  for (int i = 0; i < 3; ++i) {
    vexa::assets::unregister_loader(render->asset_loaders[i]);
    render->asset_loaders[i] = 0;
  }
  if (g_hooked != render) return;
  g_hooked = nullptr;
  vexa::assets::reset_render_hooks();
}

}  // namespace vexa::render

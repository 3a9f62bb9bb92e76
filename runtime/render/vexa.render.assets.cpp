// The functions the asset store calls with compiled render items (render
// pipeline, shader libraries, input blocks, bases, materials). They reach the
// renderer that installed them; with none installed the store's defaults
// build nothing.

#include "assets/vexa.assets.render.h"
#include "render/vexa.render.h"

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
void hook_reload_states(ID32 id) {
  if (g_hooked) reload_render_states_using(g_hooked, id);
}
void hook_input_block(ID32 id, const u8* b, u64 n) {
  if (g_hooked) define_material_input_block(g_hooked, id, b, n);
}
void hook_basis(ID32 id, const u8* b, u64 n) {
  if (g_hooked) load_material_basis(g_hooked, id, b, n);
}
u32 hook_material(const u8* b, u64 n) { return g_hooked ? load_material_instance(g_hooked, b, n) : 0; }
void hook_destroy_material(u32 material) {
  if (g_hooked && material) destroy_material(g_hooked, material);
}

}  // namespace

void install_asset_hooks(Render* render) {
  // One renderer per process; a second one (tests) takes the hooks over.
  g_hooked = render;
  vexa::assets::RenderHooks hooks;
  hooks.load_render_pipeline = hook_render_pipeline;
  hooks.define_emsl_library = hook_define_library;
  hooks.undefine_library = hook_undefine_library;
  hooks.reload_render_states_using = hook_reload_states;
  hooks.define_material_input_block = hook_input_block;
  hooks.load_material_basis = hook_basis;
  hooks.load_material_instance = hook_material;
  hooks.destroy_material = hook_destroy_material;
  vexa::assets::set_render_hooks(hooks);
}

void remove_asset_hooks(Render* render) {
  if (g_hooked != render) return;
  g_hooked = nullptr;
  vexa::assets::reset_render_hooks();
}

}  // namespace vexa::render

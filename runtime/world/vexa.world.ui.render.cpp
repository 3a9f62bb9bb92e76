// UI rendering: the render setup of a UI (draw contexts, image target, mask
// images), the render frame that updates and walks each control tree with a
// narrowing clip rectangle and writes a mask quad for every clipping control,
// the render commit that renders the masks and binds them to the UI's
// materials, the drawing operations in canvas coordinates, and the debug
// overlay panel.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "assets/vexa.assets.h"
#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "io/vexa.random.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "world/vexa.world.ui.internal.h"

namespace vexa::world {

using namespace ui_detail;
namespace draw = render::draw;

namespace {

constexpr ID32 kDebugVisSetting = hash32("engine.ui.debug_vis");
constexpr ID32 kImageBasisSetting = hash32("engine.ui.image.basis");
constexpr ID32 kMaskInput = 0x68349335u;
constexpr ID32 kCanvasSizeInput = 0xe4c7c305u;
constexpr ID32 kTargetImageInput = 0xe66d0a3bu;
constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");
constexpr ID32 kDebugFont = 0x29db9276u;
constexpr ID32 kFallbackImage = 0xecf11b36u;

// What the vertex callback of a UI drawing needs.
struct MaskUser {
  i32 clip_group, clip_end;
  f32 width, height;
};

f64 drawable_ratio() {
  const f64 r = runtime::sdl::drawable_ratio();
  return r > 0 ? r : 1;  // without a window, one pixel per canvas unit
}

// A random resource name: a random u32 in base-62 digits.
ID32 random_resource_id() {
  char buffer[1024] = {};
  unique::base62_encode(random::next_u64() & 0xFFFFFFFFu, buffer, 0, 16);
  return hash32(buffer);
}

i32 image_extent(f32 v, f64 scale) {
  const i32 n = (i32)(v * scale);
  return n > 0 ? n : 1;
}

u32 make_image(render::Render* r, const char* name, render::ImageFormat format, i32 w, i32 h) {
  render::ImageDesc desc;
  desc.id = hash32(name);
  desc.type = render::ImageType::image2D;
  desc.format = format;
  desc.width = w;
  desc.height = h;
  desc.flags = 1;
  return render::create_image(r, desc);
}

void set_image_input(render::Render* r, u32 material, ID32 name, u32 image) {
  if (material && render::valid_material(r, material) && render::material_get_input(r, material, name))
    render::material_set_input_image(r, material, name, image);
}

// The world matrix of the UI draw context, which the UI font shader undoes to
// find a glyph's place on the canvas (and so in the mask).
constexpr ID32 kWorldInput = hash32("ui.world");

// A UI whose mask images the device refused (said once, when they were made)
// leaves the mask input as it is: an image 0 would be refused again and
// again, every frame.
void set_mask_image_input(render::Render* r, const UIData& ui, u32 material) {
  if (ui.mask_image) set_image_input(r, material, kMaskInput, ui.mask_image);
}

void set_mask_inputs(render::Render* r, UIData& ui, u32 material) {
  set_mask_image_input(r, ui, material);
  if (material && render::valid_material(r, material) && render::material_get_input(r, material, kCanvasSizeInput))
    render::material_set_input_bytes(r, material, kCanvasSizeInput, ui.size, 8, true);
  if (material && render::valid_material(r, material) && render::material_get_input(r, material, kWorldInput))
    if (const draw::Context* c = draw::get(ui.draw_context))
      render::material_set_input_bytes(r, material, kWorldInput, c->world, sizeof c->world, true);
}

// The mask inputs of every material the UI draw context draws with.
void set_context_mask_inputs(render::Render* r, UIData& ui) {
  set_mask_inputs(r, ui, draw::get_solid_material(ui.draw_context));
  set_mask_inputs(r, ui, draw::get_font_material(ui.draw_context));
  vx::Array<u32> materials(scratch());
  draw::get_materials(ui.draw_context, materials);
  for (u32 m : materials) set_mask_inputs(r, ui, m);
}

void ortho(f32 out[16], f32 w, f32 h, bool flip) {
  const f32 m[16] = {2 / w, 0, 0, 0, 0, flip ? -2 / h : 2 / h, 0, 0, 0, 0, -1.0f / 32768, 0, -1, flip ? 1.0f : -1.0f,
                     1, 1};
  std::memcpy(out, m, sizeof m);
}

// The user data of one control's drawing: kept per call on the stack.
MaskUser mask_user(const UIData& ui, const ControlData& c) {
  return MaskUser{c.clip_group, c.clip_end, ui.size[0], ui.size[1]};
}

// Resolves a drawing call's control and UI; null when either is gone or the UI
// cannot draw.
UIData* drawing(u32 control, ControlData** out) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || !ui->draw_context) return nullptr;
  *out = c;
  return ui;
}

template <typename Buffer>
void append_flags(Buffer& b, i32 contain, i32 behave) {
  fmt::format_to(std::back_inserter(b), "     - contain( ");
  if (contain == -1) {
    fmt::format_to(std::back_inserter(b), "none ");
  } else {
    const u32 f = (u32)contain;
    if (f & 0x2) fmt::format_to(std::back_inserter(b), "row ");
    if ((f & 0x3) == 0x3) fmt::format_to(std::back_inserter(b), "column ");
    fmt::format_to(std::back_inserter(b), "layout ");
    if (f & 0x2) fmt::format_to(std::back_inserter(b), "flex ");
    if (f & 0x4) fmt::format_to(std::back_inserter(b), "wrap ");
    if (f & 0x8) fmt::format_to(std::back_inserter(b), "start ");
    fmt::format_to(std::back_inserter(b), "middle ");
    if (f & 0x10) fmt::format_to(std::back_inserter(b), "end ");
    if ((f & 0x18) == 0x18) fmt::format_to(std::back_inserter(b), "justify ");
    if (f & kControlHFit) fmt::format_to(std::back_inserter(b), "hfit ");
    if (f & kControlVFit) fmt::format_to(std::back_inserter(b), "vfit ");
  }
  fmt::format_to(std::back_inserter(b), ")  - behave( ");
  if (behave == -1) {
    fmt::format_to(std::back_inserter(b), "none ");
  } else {
    const u32 f = (u32)behave;
    if (f & 0x20) fmt::format_to(std::back_inserter(b), "left ");
    if (f & 0x40) fmt::format_to(std::back_inserter(b), "top ");
    if (f & 0x80) fmt::format_to(std::back_inserter(b), "right ");
    if (f & 0x100) fmt::format_to(std::back_inserter(b), "bottom ");
    if ((f & 0xa0) == 0xa0) fmt::format_to(std::back_inserter(b), "hfill ");
    if ((f & 0x140) == 0x140) fmt::format_to(std::back_inserter(b), "vfill ");
    fmt::format_to(std::back_inserter(b), "hcenter vcenter center ");
    if ((f & 0x1e0) == 0x1e0) fmt::format_to(std::back_inserter(b), "fill ");
    if (f & 0x200) fmt::format_to(std::back_inserter(b), "break ");
  }
}

template <typename Buffer>
void append_control(Buffer& b, const char* label, u32 handle) {
  fmt::format_to(std::back_inserter(b), "{}: [", label);
  if (ControlData* c = live(handle))
    fmt::format_to(std::back_inserter(b), "{} ({})", c->id ? names::get_or_unknown(c->id) : "", handle);
  else
    fmt::format_to(std::back_inserter(b), "none");
  fmt::format_to(std::back_inserter(b), "](color=#fff)\n");
}

void window_size(i32* w, i32* h) {
  int x = 0, y = 0;
  runtime::sdl::window_size(&x, &y);
  *w = x > 0 ? x : settings::get_int(hash32("engine.runtime.window.width"), kCameraDefaultWidth);
  *h = y > 0 ? y : settings::get_int(hash32("engine.runtime.window.height"), kCameraDefaultHeight);
}

}  // namespace

void ui_detail::debug_text(UIData& ui, DebugText& text) {
  fmt::format_to(std::back_inserter(text), "handle: [{}](color=#fff)\n", ui.handle);
  fmt::format_to(std::back_inserter(text), "nodes: [{}](color=#fff)\n", ui.node_count);
  append_control(text, "focused", ui.focused);
  append_control(text, "marked", ui.marked);
  append_control(text, "captured", ui.captured);
  const bool shift = input::key_state_down(0x400000e1);
  vx::Array<u32> listed(scratch());
  if (shift) {
    controls_at_point(ui.top_level, ui.mouse[0], ui.mouse[1], listed);
    ui_sort_controls(listed);
  } else {
    for (u32 h : ui.inside) vx::array::push_back(listed, h);
  }
  fmt::format_to(std::back_inserter(text), "input inside: {}\n", listed.size);
  bool first = true;
  for (u32 h : listed) {
    ControlData* c = live(h);
    if (!c || (!shift && !control_can_see(h))) continue;
    if (!first) fmt::format_to(std::back_inserter(text), ")\n");
    first = false;
    const char* kind = names::find(c->type);
    fmt::format_to(std::back_inserter(text), "   - [{}](color=#fff size=14) ({}) ", c->id ? names::get_or_unknown(c->id) : "", h);
    if (kind) fmt::format_to(std::back_inserter(text), "[{}](color=#fff size=14)", kind);
    f32 rel[2] = {c->rect[0], c->rect[1]};
    if (ControlData* p = live(c->parent)) rel[0] -= p->rect[0], rel[1] -= p->rect[1];
    fmt::format_to(std::back_inserter(text), " / ({} {}) {} {} [{} {}](color=#fff size=14) @ {:.2f} / margin {} {} {} {}\n",
                   (i32)rel[0], (i32)rel[1], (i32)c->rect[0], (i32)c->rect[1], (i32)c->rect[2], (i32)c->rect[3],
                   (f64)c->depth, (i32)c->margin[0], (i32)c->margin[1], (i32)c->margin[2], (i32)c->margin[3]);
    append_flags(text, c->contain, c->behave);
  }
}

namespace {

// The overlay panel: its text on a rounded background, beside the mouse.
void debug_panel(render::Render* r, UIData& ui) {
  if (!ui.base_draw_context) return;
  DebugText text;
  debug_text(ui, text);
  text.push_back(0);
  const u32 font = assets::get_handle(kFontAssetType, kDebugFont);
  static constexpr f32 kZero[4] = {0, 0, 0, 0};
  static constexpr f32 kColor[4] = {1, 1, 1, 0.6f};
  const f32 base = ui.pos[2] + (f32)ui.node_count;
  const u32 t = draw::text(ui.base_draw_context, kZero, base + 2, text.data(), 12, font, kColor, 0, 1, -1, 0, 0, 0);
  if (!t) return;
  f32 ext[4] = {0, 0, 0, 0};
  render::text_get_extents(r, t, 0, -1, ext);
  const i32 w = (i32)(ext[2] + 16), h = (i32)(ext[3] + 16);
  i32 W, H;
  window_size(&W, &H);
  const i32 mx = input::mouse_x(), my = input::mouse_y();
  i32 p[3];
  ui_screen_to_canvas(ui, (f32)mx, (f32)(H - my), p);
  const i32 x = p[0] - (mx + w > W ? w : 0);
  const i32 y = p[1] - (H - my + h > H && H - my > h ? h : 0);
  const f32 bounds[4] = {(f32)(x + 8), (f32)H - ui.size[1] + (f32)y, (f32)w, (f32)h};
  render::text_set_bounds(r, t, bounds);
  render::text_commit(r, t);
  static constexpr f32 kRadii[4] = {16, 16, 16, 16}, kSmooth[4] = {8, 8, 8, 8};
  static constexpr f32 kBack[4] = {0.1f, 0.1f, 0.1f, 1};
  draw::quad_detailed(ui.base_draw_context, (f32)x, (f32)y, base + 1, (f32)w, (f32)h, 0, kRadii, kSmooth, kBack);
}

}  // namespace

void ui_mask_color(i32 depth, f32 out[4]) {
  const i32 n = depth < 0 ? 0 : (depth > 65535 ? 65535 : depth);
  out[0] = (f32)(n & 0xff) / 255.0f;
  out[1] = (f32)((n >> 8) & 0xff) / 255.0f;
  out[2] = 0;
  out[3] = 1;
}

void ui_mask_uv(f32 out[4], void* user, const f32* x, const f32* y, const f32* z) {
  (void)z;
  const MaskUser* m = (const MaskUser*)user;
  out[0] = (f32)m->clip_group;
  out[1] = m->width != 0 ? *x / m->width : 0;
  out[2] = m->height != 0 ? *y / m->height : 0;
  out[3] = (f32)m->clip_end;
}

// The draw contexts' own bases stand in for a UI basis that the game's render
// data lacks (the base render data packed into every game has the UI's own),
// so a UI still draws instead of failing to make its draw context.
namespace {
constexpr ID32 kSolidBasis = hash32("vexa: material_basis/solid");
constexpr ID32 kFontBasis = hash32("vexa: material_basis/font");
ID32 basis_or(render::Render* r, ID32 basis, ID32 fallback) {
  return render::has_material_basis(r, basis) ? basis : fallback;
}
}  // namespace

void ui_create_masks(UIData& ui) {
  render::Render* r = renderer();
  if (!r) return;
  ui.mask_path = render::create_path(r);
  ui.mask_set = render::create_set(r);
  ui.mask_draw_context = draw::create(r, ui.mask_set, basis_or(r, hash32("vexa: material_basis/ui_mask"), kSolidBasis),
                                      hash32("vexa: material_basis/font"), draw::kLineBasis);
  // Layers draw the geometry whose basis lists their id: the clear layer
  // draws nothing, the mask layer the clip quads of the ui_mask basis.
  render::RenderLayerDesc clear;
  clear.name = hash32("UI.mask.clear");
  clear.targets.color[0].target = hash32("target");
  clear.targets.color[0].load_action = 2;
  render::path_add_render_layer(r, ui.mask_path, hash32("clear"), clear, nullptr, nullptr);
  render::RenderLayerDesc mask;
  mask.name = hash32("UI.mask.render");
  mask.targets.color[0].target = hash32("target");
  render::path_add_render_layer(r, ui.mask_path, hash32("mask"), mask, nullptr, nullptr);
  const f64 ratio = drawable_ratio();
  const i32 w = image_extent(ui.size[0], ratio), h = image_extent(ui.size[1], ratio);
  ui.mask_resource_a = random_resource_id();
  ui.mask_resource_b = random_resource_id();
  ui.mask_image_a = make_image(r, "ui.image.mask.A", render::ImageFormat::rgb8Unorm, w, h);
  ui.mask_image_b = make_image(r, "ui.image.mask.B", render::ImageFormat::rgb8Unorm, w, h);
  render::define_resource(r, ui.mask_resource_a, ui.mask_image_a);
  render::define_resource(r, ui.mask_resource_b, ui.mask_image_b);
  ui.mask_resource = ui.mask_resource_a;
  ui.mask_image = ui.mask_image_a;
  if (!ui.mask_image_a || !ui.mask_image_b)
    vexa::log::error("vexa / world / ui / the device refused the mask images of {} x {} pixels: clipping controls "
                     "do not mask what they hold\n",
                     w, h);
}

void ui_free_masks(UIData& ui) {
  render::Render* r = renderer();
  if (!r) return;
  if (ui.mask_path) render::destroy_path(r, ui.mask_path);
  if (ui.mask_set) render::destroy_set(r, ui.mask_set);
  if (ui.mask_draw_context) draw::destroy(ui.mask_draw_context);
  // The base draw context lives as long as the UI: it survives rebuilds.
  if (ui.base_draw_context) draw::destroy(ui.base_draw_context);
  ui.base_draw_context = 0;
  if (ui.mask_resource_a) render::undefine_resource(r, ui.mask_resource_a);
  if (ui.mask_resource_b) render::undefine_resource(r, ui.mask_resource_b);
  if (ui.mask_image_a) render::destroy_image(r, ui.mask_image_a);
  if (ui.mask_image_b) render::destroy_image(r, ui.mask_image_b);
  ui.mask_path = ui.mask_set = ui.mask_draw_context = 0;
  ui.mask_resource = ui.mask_resource_a = ui.mask_resource_b = 0;
  ui.mask_image = ui.mask_image_a = ui.mask_image_b = 0;
}

void ui_free_render(UIData& ui) {
  render::Render* r = renderer();
  if (!r) return;
  if (ui.draw_context) draw::destroy(ui.draw_context);
  if (ui.sprite_material) render::destroy_material(r, ui.sprite_material);
  if (ui.target_draw_context && draw::valid(ui.target_draw_context)) draw::destroy(ui.target_draw_context);
  if (ui.target_path) render::destroy_path(r, ui.target_path);
  if (ui.target_set) render::destroy_set(r, ui.target_set);
  if (ui.target_resource) render::undefine_resource(r, ui.target_resource);
  if (ui.target_image) render::destroy_image(r, ui.target_image);
  ui.draw_context = ui.sprite_material = ui.target_draw_context = ui.target_path = ui.target_set = 0;
  ui.target_resource = 0;
  ui.target_image = 0;
  for (u32 m : ui.image_materials) render::destroy_material(r, m);
  for (u32 m : ui.free_image_materials) render::destroy_material(r, m);
  ui.image_materials.size = ui.free_image_materials.size = 0;
}

void ui_rebuild_render(UIData& ui) {
  render::Render* r = renderer();
  if (!r) return;
  ui_free_render(ui);
  const u32 world_set = world_get_render_set(ui.world);
  if (!ui.base_draw_context) ui.base_draw_context = draw::create_default(r, world_set);
  const ID32 solid = basis_or(r, ui.material_basis[0], kSolidBasis);
  const ID32 font = basis_or(r, ui.material_basis[1], kFontBasis);
  if (ui.render_mode == kUIRenderModeWorld) {
    ui.draw_context = draw::create(r, world_set, solid, font, draw::kLineBasis);
  } else if (ui.render_mode == kUIRenderModeImage) {
    ui.sprite_material = render::create_material(r, hash32("vexa: material_basis/sprite"));
    ui.target_path = render::create_path(r);
    ui.target_set = render::create_set(r);
    ui.draw_context = draw::create(r, ui.target_set, solid, font, draw::kLineBasis);
    ui.target_draw_context = draw::create_default(r, world_set);
    ui.target_resource = random_resource_id();
    render::RenderLayerDesc layer;
    layer.name = hash32("default");
    layer.sort = 4;
    layer.targets.color[0].target = ui.target_resource;
    layer.targets.color[0].clear[0] = layer.targets.color[0].clear[1] = 0;
    layer.targets.color[0].clear[2] = layer.targets.color[0].clear[3] = 0;
    layer.targets.color[0].load_action = 2;
    layer.targets.depth.clear = 1.0;
    layer.targets.depth.load_action = 2;
    render::path_add_render_layer(r, ui.target_path, hash32("default"), layer, nullptr, nullptr);
    const f64 ratio = drawable_ratio();
    ui.target_image = make_image(r, "ui.image.target", render::ImageFormat::rgba8Unorm,
                                 image_extent(ui.size[0], 2 * ratio), image_extent(ui.size[1], 2 * ratio));
    render::define_resource(r, ui.target_resource, ui.target_image);
    set_image_input(r, ui.sprite_material, kTargetImageInput, ui.target_image);
  }
  // A UI's drawings keep their own order (shapes, then texts, then images,
  // each in tree order) in every sort order of the layers that draw them.
  if (ui.draw_context) draw::set_sort_group(ui.draw_context, true);
  const u32 context = ui.render_mode == kUIRenderModeImage ? ui.target_draw_context : ui.draw_context;
  if (context) draw::set_world_matrix(context, ui.world_matrix);
}

void ui_world_render(WorldData& world, vx::Array<u32>& out) {
  UIStore* store = ui_store();
  render::Render* r = renderer();
  if (!store) return;
  const bool debug_vis = settings::get_bool(kDebugVisSetting, false);
  vx::Array<u32> handles(scratch());
  for (u32 h : world.ui.uis) vx::array::push_back(handles, h);
  std::sort(handles.data, handles.data + handles.size,
            [&](u32 a, u32 b) { return store->uis.dense_index(a) < store->uis.dense_index(b); });
  for (u32 handle : handles) {
    UIData* ui = ui_get_by_handle(handle);
    if (!ui) continue;
    {
      const vx::Array<u32> top(ui->top_level);
      for (u32 h : top) {
        ControlData* c = live(h);
        ui = ui_get_by_handle(handle);
        if (!c || !ui || !c->update_fn) continue;
        const ControlDrawFn fn = c->update_fn;
        fn(*ui, *c);
      }
    }
    if (!(ui = ui_get_by_handle(handle))) continue;
    if (ui->commit_requests > 0) {
      ui_refresh_order(*ui);
      ui_layout(*ui);
    } else if (ui->layout_requests > 0) {
      ui_layout(*ui);
    }
    ui->commit_requests = ui->layout_requests = 0;
    if (r && ui->draw_context) draw::commit(ui->draw_context);
    for (u32 m : ui->image_materials) vx::array::push_back(ui->free_image_materials, m);
    ui->image_materials.size = 0;
    ui->frame_texts.size = 0;
    if (r && ui->mask_draw_context) draw::clear(ui->mask_draw_context);
    if (r && debug_vis && ui->debug) debug_panel(r, *ui);
    if (r && ui->base_draw_context) draw::commit(ui->base_draw_context);
    const vx::Array<u32> top(ui->top_level);
    for (u32 h : top) {
      ui = ui_get_by_handle(handle);
      ControlData* c = live(h);
      if (!ui || !c) continue;
      ui->frame_rect[0] = ui->frame_rect[1] = 0;
      ui->frame_rect[2] = ui->size[0], ui->frame_rect[3] = ui->size[1];
      ui_render_control(*ui, *c, out);
    }
    // The drag outlines come after the controls: the UI draw context keeps
    // its drawings in the order they were made whatever their depth, so
    // outlines drawn first would lie under every control's shapes.
    if ((ui = ui_get_by_handle(handle))) ui_drag_display(*ui);
  }
}

void ui_render_control(UIData& ui, ControlData& c, vx::Array<u32>& out) {
  if (!c.visible) return;
  const f32 l = ui.frame_rect[0], t = ui.frame_rect[1], r = ui.frame_rect[2], b = ui.frame_rect[3];
  f32 l2 = std::max(l, c.rect[0]), t2 = std::max(t, c.rect[1]);
  f32 r2 = std::min(c.rect[0] + c.rect[2], r), b2 = std::min(b, c.rect[1] + c.rect[3]);
  if (!(r2 - l2 > 0)) r2 = l2;
  if (!(b2 - t2 > 0)) b2 = t2;
  const f32 hc = ui.size[1];
  if (c.clip && ui.mask_draw_context) {
    f32 color[4];
    ui_mask_color(c.depth, color);
    draw::quad(ui.mask_draw_context, l2 - 0.25f, hc - (b2 + 0.5f), (f32)c.depth, r2 - l2 + 0.75f, b2 - t2 + 0.75f, 0,
               color);
  }
  if (ui.debug && ui.draw_context && settings::get_bool(kDebugVisSetting, false)) {
    const f32 d = (f32)(c.depth + c.nodes) * ui.depth_scale + c.depth_offset;
    draw::Style style;
    style.color[0] = 1, style.color[1] = 0.2f, style.color[2] = 0.1f, style.color[3] = 1;
    style.width = 1, style.spare = 0, style.cap = 0, style.join = 0, style.miter_limit = 8;
    MaskUser user = mask_user(ui, c);
    draw::rect(ui.draw_context, c.rect[0] + 0.5f, hc - (c.rect[1] + c.rect[3]) + 0.5f, d, c.rect[2] - 1,
               c.rect[3] - 1, 0, style, &user, ui_mask_uv);
    static constexpr f32 kLabel[4] = {1, 0.2f, 0.1f, 0.6f};
    const f32 rect[4] = {c.rect[0], c.rect[1], c.rect[2] - 1, c.rect[3] - 1};
    ui_draw_text_impl(ui, c, rect, d, c.id ? names::get_or_unknown(c.id) : ".", 10,
                      assets::get_handle(kFontAssetType, kDebugFont), kLabel, 0, 3, -1, 0, 0, 0);
  }
  const u32 handle = c.handle, ui_handle = ui.handle;
  if (c.render_fn) {
    const ControlDrawFn fn = c.render_fn;
    fn(ui, c);
  } else {
    vx::array::push_back(out, handle);
  }
  UIData* u = ui_get_by_handle(ui_handle);
  ControlData* self = live(handle);
  if (!u || !self) return;
  u->frame_rect[0] = l2, u->frame_rect[1] = t2, u->frame_rect[2] = r2, u->frame_rect[3] = b2;
  if (r2 - l2 != 0 && b2 - t2 != 0) {
    const vx::Array<u32> children(self->all_children);
    for (u32 h : children) {
      ControlData* child = live(h);
      if (!child || !child->visible || child->rect[2] == 0 || child->rect[3] == 0) continue;
      if (!(child->rect[0] <= r2 && child->rect[0] + child->rect[2] >= l2 && child->rect[1] <= b2 &&
            child->rect[1] + child->rect[3] >= t2))
        continue;
      ui_render_control(*u, *child, out);
      if (!(u = ui_get_by_handle(ui_handle))) return;
    }
  }
  u->frame_rect[0] = l, u->frame_rect[1] = t, u->frame_rect[2] = r, u->frame_rect[3] = b;
}

void ui_render_world_uis(WorldData& world) {
  UIStore* store = ui_store();
  render::Render* r = renderer();
  if (!store || !r) return;
  for (u32 handle : world.ui.uis) {
    UIData* ui = ui_get_by_handle(handle);
    if (!ui) continue;
    if (ui->mask_draw_context) draw::commit(ui->mask_draw_context);
    // Without a mask image (the device refused it) there is nothing to
    // render the masks into.
    if (ui->mask_image && ui->mask_set && ui->mask_path && ui->size[0] > 0 && ui->size[1] > 0) {
      render::RenderView view;
      ortho(view.proj, ui->size[0], ui->size[1], true);
      std::memcpy(view.view_proj, view.proj, sizeof view.proj);
      view.target = ui->mask_resource;
      render::submit_now(r, ui->mask_set, ui->mask_path, view);
    }
    if (ui->draw_context) {
      set_context_mask_inputs(r, *ui);
      draw::commit(ui->draw_context);
      // The commit may draw texts with a batch it kept from an earlier commit,
      // whose material still reads the mask of that commit: every material
      // the commit shows gets this one.
      set_context_mask_inputs(r, *ui);
    }
    if (ui->render_mode == kUIRenderModeImage && ui->target_set && ui->target_path && ui->size[0] > 0 &&
        ui->size[1] > 0) {
      render::RenderView view;
      ortho(view.proj, ui->size[0], ui->size[1], false);
      std::memcpy(view.view_proj, view.proj, sizeof view.proj);
      view.target = ui->target_resource;
      render::submit_now(r, ui->target_set, ui->target_path, view);
      if (ui->target_draw_context && ui->sprite_material) {
        static constexpr f32 kWhite[4] = {1, 1, 1, 1};
        static constexpr f32 kUv[4] = {0, 1, 1, 0};
        draw::image(ui->target_draw_context, ui->pos[0], ui->pos[1], ui->pos[2], ui->size[0], ui->size[1], 0, kWhite,
                    kUv, ui->sprite_material);
        draw::commit(ui->target_draw_context);
      }
    }
    if (ui->mask_resource == ui->mask_resource_a) {
      ui->mask_resource = ui->mask_resource_b;
      ui->mask_image = ui->mask_image_b;
    } else {
      ui->mask_resource = ui->mask_resource_a;
      ui->mask_image = ui->mask_image_a;
    }
  }
}

void ui_render_commit(u32 world) {
  if (WorldData* data = world_lookup(world)) ui_render_world_uis(*data);
}

void ui_render_reset(u32 world) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  for (u32 handle : data->ui.uis)
    if (UIData* ui = ui_get_by_handle(handle)) {
      ui->frame_rect[0] = ui->frame_rect[1] = 0;
      ui->frame_rect[2] = ui->size[0], ui->frame_rect[3] = ui->size[1];
    }
}

f32 ui_draw_depth_of(u32 control, i32 layer) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return 0;
  const f64 s = ui->depth_scale;
  const f32 v = (f32)c->depth * ui->depth_scale + c->depth_offset;
  f64 result = (f64)v + std::abs((f64)layer) * 0.1 * s;
  if (layer < 0) result += s * c->nodes;
  return (f32)result;
}

// --- drawing operations ------------------------------------------------------------

void ui_draw_quad(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 color[4]) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::quad(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, color, &user, ui_mask_uv);
}

void ui_draw_rect(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::rect(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, style, &user, ui_mask_uv);
}

void ui_draw_rect_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::rect_detailed(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, radii, smoothness, style, &user,
                      ui_mask_uv);
}

void ui_draw_quad_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const f32 color[4]) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::quad_detailed(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, radii, smoothness, color, &user,
                      ui_mask_uv);
}

void ui_draw_circle(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                    const f32 color[4]) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::circle(ui->draw_context, {centre[0], ui->size[1] - centre[1], centre[2]}, rx, ry, start, end, segments, color,
               &user, ui_mask_uv);
}

void ui_draw_ring(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                  const draw::Style& style) {
  if (rx == 0 || ry == 0) return;
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  draw::ring(ui->draw_context, {centre[0], ui->size[1] - centre[1], centre[2]}, rx, ry, start, end, segments, style,
             &user, ui_mask_uv);
}

void ui_draw_line(u32 control, const f32 from[3], const f32 to[3], const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  MaskUser user = mask_user(*ui, *c);
  const f32 hc = ui->size[1];
  draw::line(ui->draw_context, {from[0], hc - from[1], from[2]}, {to[0], hc - to[1], to[2]}, style, &user,
             ui_mask_uv);
}

void ui_draw_path_impl(UIData& ui, ControlData& c, const f32* points, u32 count, const draw::Style& style,
                       bool closed) {
  if (!ui.draw_context || !points || count == 0) return;
  vx::Array<draw::Point3> flipped(scratch());
  vx::array::resize(flipped, count);
  for (u32 i = 0; i < count; ++i)
    flipped.data[i] = {points[i * 3], ui.size[1] - points[i * 3 + 1], points[i * 3 + 2]};
  MaskUser user = mask_user(ui, c);
  draw::path(ui.draw_context, flipped.data, count, style, closed, &user, ui_mask_uv);
}

void ui_draw_path(u32 control, const f32* points, u32 count, const draw::Style& style, bool closed) {
  ControlData* c = nullptr;
  if (UIData* ui = drawing(control, &c)) ui_draw_path_impl(*ui, *c, points, count, style, closed);
}

void ui_draw_image_impl(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle,
                        const f32 color[4], const f32 uv[4], u32 image, u32 flags) {
  render::Render* r = renderer();
  if (!r || !ui.draw_context) return;
  u32 material = 0;
  if (ui.free_image_materials.size) {
    material = ui.free_image_materials.data[--ui.free_image_materials.size];
  } else {
    const char* basis = settings::get_string(kImageBasisSetting, "vexa: material_basis/ui_solid");
    material = render::create_material(r, hash32(basis));
  }
  if (!material) return;
  set_mask_image_input(r, ui, material);
  const f32 one = 1.0f, bit0 = (flags & 1) ? 1.0f : 0.0f, bit1 = (flags & 2) ? 1.0f : 0.0f;
  render::material_set_input(r, material, 0x9e32609eu, &one, true);
  render::material_set_input(r, material, 0xa7d207d9u, &bit0, true);
  render::material_set_input(r, material, 0x1d156c20u, &bit1, true);
  const u32 fallback = assets::get_image(kFallbackImage);
  set_image_input(r, material, 0x0f88a2dcu, !(flags & 3) ? image : fallback);
  set_image_input(r, material, 0x62101407u, (flags & 1) ? image : fallback);
  set_image_input(r, material, 0xf9a5ee7au, !(flags & 1) && (flags & 2) ? image : fallback);
  MaskUser user = mask_user(ui, c);
  draw::image(ui.draw_context, x, ui.size[1] - (y + h), z, w, h, angle, color, uv, material, &user, ui_mask_uv);
  vx::array::push_back(ui.image_materials, material);
}

void ui_draw_material_impl(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle,
                           const f32 color[4], const f32 uv[4], u32 material) {
  if (!ui.draw_context) return;
  MaskUser user = mask_user(ui, c);
  draw::image(ui.draw_context, x, ui.size[1] - (y + h), z, w, h, angle, color, uv, material, &user, ui_mask_uv);
}

void ui_draw_image(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 color[4], const f32 uv[4],
                   u32 image, u32 flags) {
  ControlData* c = nullptr;
  if (UIData* ui = drawing(control, &c)) ui_draw_image_impl(*ui, *c, x, y, z, w, h, angle, color, uv, image, flags);
}

u32 ui_draw_text_impl(UIData& ui, const ControlData& c, const f32 rect[4], f32 z, const char* text, f32 size,
                      u32 font, const f32 color[4], u8 align, u8 valign, i32 visible, ID32 state, i32 style,
                      u32 existing) {
  // Font 0 is the default UI font that the game did not register: no text
  // is drawn (rather than an error logged at every frame).
  if (!text || !ui.draw_context || font == 0) return 0;
  const f32 flipped[4] = {rect[0], ui.size[1] - (rect[1] + rect[3]), rect[2], rect[3]};
  // Every vertex of the text carries the control's clip group (with the end
  // of the groups nested in it) and the text rectangle in canvas units, from
  // which the UI font shader finds its place in the mask.
  draw::TextExtra mask;
  mask.a[0] = (f32)c.clip_group;
  mask.a[1] = ui.size[0] != 0 ? rect[0] / ui.size[0] : 0;
  mask.a[2] = ui.size[1] != 0 ? rect[1] / ui.size[1] : 0;
  mask.a[3] = (f32)c.clip_end;
  mask.b[0] = rect[2], mask.b[1] = rect[3];
  const u32 t = draw::text(ui.draw_context, flipped, z, text, size, font, color, align, valign, visible, state, style,
                           existing, &mask);
  if (t) vx::array::push_back(ui.frame_texts, (u64)t | (existing ? (1ull << 32) : 0));
  return t;
}

u32 ui_draw_text(u32 control, const f32 rect[4], f32 z, const char* text, f32 size, u32 font, const f32 color[4],
                 u8 align, u8 valign, i32 visible, ID32 state, i32 style, u32 existing) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  return ui ? ui_draw_text_impl(*ui, *c, rect, z, text, size, font, color, align, valign, visible, state, style,
                                existing)
            : 0;
}

}  // namespace vexa::world

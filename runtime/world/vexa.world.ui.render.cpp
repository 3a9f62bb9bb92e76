// UI rendering: the render setup of a UI (draw contexts, image target), the
// render frame that updates and walks each control tree with a narrowing
// frame rectangle, the render commit that shows what the UI drew, the
// drawing operations in canvas coordinates, each cut to the clip rectangle
// of its control, and the debug overlay panel.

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
constexpr ID32 kCanvasSizeInput = 0xe4c7c305u;
constexpr ID32 kTargetImageInput = 0xe66d0a3bu;
constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");
constexpr ID32 kDebugFont = 0x29db9276u;
constexpr ID32 kFallbackImage = 0xecf11b36u;

// What the vertex callback of a UI drawing writes into every vertex: the
// clip rectangle of the drawing's control in the UI draw context's own
// units (the canvas with y running up from its bottom edge): left, bottom,
// right, top.
struct ClipUser {
  f32 clip[4];
};

// The clip rectangle of a control below no clipping control: wider than any
// canvas.
constexpr f32 kNoClip = 1e30f;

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
// find a glyph's place on the canvas (and so within its clip rectangle).
constexpr ID32 kWorldInput = hash32("ui.world");

// The canvas inputs of a material that has them (the UI's text materials).
void set_canvas_inputs(render::Render* r, UIData& ui, u32 material) {
  if (material && render::valid_material(r, material) && render::material_get_input(r, material, kCanvasSizeInput))
    render::material_set_input_bytes(r, material, kCanvasSizeInput, ui.size, 8, true);
  if (material && render::valid_material(r, material) && render::material_get_input(r, material, kWorldInput))
    if (const draw::Context* c = draw::get(ui.draw_context))
      render::material_set_input_bytes(r, material, kWorldInput, c->world, sizeof c->world, true);
}

// The canvas inputs of every material the UI draw context draws with.
void set_context_canvas_inputs(render::Render* r, UIData& ui) {
  set_canvas_inputs(r, ui, draw::get_solid_material(ui.draw_context));
  set_canvas_inputs(r, ui, draw::get_font_material(ui.draw_context));
  vx::Array<u32> materials(scratch());
  draw::get_materials(ui.draw_context, materials);
  for (u32 m : materials) set_canvas_inputs(r, ui, m);
}

// Shows what the UI drew since its last commit. The commit may draw texts
// with a batch it kept from an earlier commit: every material it shows gets
// the canvas inputs of this one. The image materials the previous commit
// showed are free again; those drawn for this one stay untouched while it
// shows.
void commit_drawing(render::Render* r, UIData& ui) {
  draw::commit(ui.draw_context);
  set_context_canvas_inputs(r, ui);
  // An image material a submission since the last commit still draws with
  // waits for the frame queue's replay: its inputs are read then.
  if (r->replays != ui.held_replays) {
    for (u32 m : ui.held_image_materials) vx::array::push_back(ui.free_image_materials, m);
    ui.held_image_materials.size = 0;
  }
  const bool read = render::queue_reads_since(r, render::QueueMark{ui.shown_replays, ui.shown_submits});
  if (read) ui.held_replays = r->replays;
  for (u32 m : ui.shown_image_materials)
    vx::array::push_back(read ? ui.held_image_materials : ui.free_image_materials, m);
  ui.shown_replays = r->replays;
  ui.shown_submits = r->submits;
  std::swap(ui.shown_image_materials, ui.image_materials);
  ui.image_materials.size = 0;
  ui.walked = 0;
}

// The record of what was drawn into `control` outside the walk for `frame`,
// at the place `above` says, made when there is none.
draw::Aside* drawn_for(UIData& ui, u32 control, bool above, u64 frame) {
  for (const UIDrawn& d : ui.drawn)
    if (d.control == control && d.above_subtree == (u8)above && d.frame == frame) return d.aside;
  vx::Allocator& a = vx::memory::default_allocator();
  auto* aside = new (a.allocate(sizeof(draw::Aside), alignof(draw::Aside), __FILE__, "drawn", __LINE__)) draw::Aside();
  vx::array::push_back(ui.drawn, UIDrawn{control, (u8)above, frame, aside});
  return aside;
}

// Gives back what was drawn outside the walk for the frames before `frame`.
void release_drawn(UIData& ui, u64 frame) {
  u32 keep = 0;
  vx::Allocator& a = vx::memory::default_allocator();
  for (u32 i = 0; i < ui.drawn.size; ++i) {
    const UIDrawn d = ui.drawn[i];
    if (d.frame >= frame) {
      ui.drawn[keep++] = d;
      continue;
    }
    draw::release_aside(ui.draw_context, *d.aside);
    d.aside->~Aside();
    a.deallocate(d.aside);
  }
  ui.drawn.size = keep;
}

// Shows a copy of what was drawn into the control outside the walk for the
// frame the walk draws, at the place `above` says.
void show_drawn(UIData& ui, u32 control, bool above) {
  for (const UIDrawn& d : ui.drawn)
    if (d.control == control && d.above_subtree == (u8)above && d.frame == ui.walk_frame)
      draw::show_aside(ui.draw_context, *d.aside);
}

// Takes what one drawing operation draws outside the walk (and outside a
// walk that waits for its commit) out of the UI draw context into its
// control's record for the frame it shows in: at the control's place, over
// the control's subtree when its depth reaches that of the subtree's end.
class Capture {
 public:
  Capture(UIData& ui, const ControlData& c, f32 z) {
    if (ui.walking || ui.walked || !ui.draw_context) return;
    ui_ = &ui;
    control_ = c.handle;
    above_ = (f64)z >= ((f64)c.depth + (f64)c.nodes) * (f64)ui.depth_scale + (f64)c.depth_offset;
    draw::set_aside(ui.draw_context, before_);
  }
  ~Capture() {
    if (!ui_) return;
    const u32 context = ui_->draw_context;
    const u64 now = runtime::frame_count();
    release_drawn(*ui_, now);
    draw::Aside one;
    draw::set_aside(context, one);
    if (one.held) {
      // Drawn after a walk of this frame: for the next frame's walks.
      draw::Aside& kept = *drawn_for(*ui_, control_, above_, ui_->walk_frame == now ? now + 1 : now);
      if (kept.held) draw::put_back(context, kept);
      draw::put_back(context, one);
      draw::set_aside(context, kept);
    }
    draw::put_back(context, before_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  UIData* ui_ = nullptr;
  u32 control_ = 0;
  bool above_ = false;
  draw::Aside before_;
};

// The projection of the image target: the canvas, y up, onto the image.
void ortho(f32 out[16], f32 w, f32 h) {
  const f32 m[16] = {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, -1.0f / 32768, 0, -1, -1, 1, 1};
  std::memcpy(out, m, sizeof m);
}

// The user data of one control's drawing, kept per call on the stack: the
// clip rectangle the walk gives the control it is drawing, worked out from
// the control's ancestors for any other.
ClipUser clip_user(const UIData& ui, const ControlData& c) {
  f32 rect[4];
  if (ui.clip_control == c.handle && c.handle != 0)
    std::memcpy(rect, ui.clip_rect, sizeof rect);
  else
    control_clip_rect(ui, c, rect);
  const f32 hc = ui.size[1];
  return ClipUser{{rect[0], hc - rect[3], rect[2], hc - rect[1]}};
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

void ui_narrow_frame(const f32 frame[4], const f32 rect[4], f32 out[4]) {
  const f32 l = std::max(frame[0], rect[0]), t = std::max(frame[1], rect[1]);
  f32 r = std::min(rect[0] + rect[2], frame[2]), b = std::min(frame[3], rect[1] + rect[3]);
  if (!(r - l > 0)) r = l;
  if (!(b - t > 0)) b = t;
  out[0] = l, out[1] = t, out[2] = r, out[3] = b;
}

void control_clip_rect(const UIData& ui, const ControlData& c, f32 out[4]) {
  out[0] = out[1] = -kNoClip;
  out[2] = out[3] = kNoClip;
  // The chain from c up to its top-level control, which the tree's depth
  // bound keeps short.
  const ControlData* chain[kControlMaxLevels + 1];
  u32 n = 0;
  for (const ControlData* a = &c; a && n <= kControlMaxLevels; a = live(a->parent)) chain[n++] = a;
  f32 frame[4] = {0, 0, ui.size[0], ui.size[1]};
  while (n-- > 0) {
    ui_narrow_frame(frame, chain[n]->rect, frame);
    if (chain[n]->clip) std::memcpy(out, frame, sizeof frame);
  }
}

void ui_mask_uv(f32 out[4], void* user, const f32* x, const f32* y, const f32* z) {
  (void)x, (void)y, (void)z;
  std::memcpy(out, ((const ClipUser*)user)->clip, 4 * sizeof(f32));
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

void ui_free_base_render(UIData& ui) {
  if (!renderer()) return;
  if (ui.base_draw_context) draw::destroy(ui.base_draw_context);
  ui.base_draw_context = 0;
}

void ui_free_render(UIData& ui) {
  render::Render* r = renderer();
  if (!r) return;
  release_drawn(ui, ~0ull);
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
  for (const vx::Array<u32>* list :
       {&ui.image_materials, &ui.shown_image_materials, &ui.free_image_materials, &ui.held_image_materials})
    for (u32 m : *list) render::destroy_material(r, m);
  ui.image_materials.size = ui.shown_image_materials.size = ui.free_image_materials.size = 0;
  ui.held_image_materials.size = 0;
  ui.walked = 0;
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
    // A UI walked again before a render commit showed its last walk (a
    // script that walks it without committing) first shows that walk and
    // what was drawn into it since, as the render commit would have.
    if (r && ui->draw_context && ui->walked) commit_drawing(r, *ui);
    ui->frame_texts.size = 0;
    if (r && debug_vis && ui->debug) debug_panel(r, *ui);
    if (r && ui->base_draw_context) draw::commit(ui->base_draw_context);
    // What was drawn into the UI since its last commit (by the scripts, by
    // the input pass) stays for the next commit and lies over the controls:
    // it is set aside while the walk draws, then put back after it.
    const u32 context = r ? ui->draw_context : 0;
    const u64 now = runtime::frame_count();
    ui->walk_frame = now;
    if (context) release_drawn(*ui, now);
    // Anything else drawn into the UI since its last commit lies over the walk.
    draw::Aside stray;
    if (context) draw::set_aside(context, stray);
    ui->walking = 1;
    const vx::Array<u32> top(ui->top_level);
    for (u32 h : top) {
      ui = ui_get_by_handle(handle);
      ControlData* c = live(h);
      if (!ui || !c) continue;
      ui->frame_rect[0] = ui->frame_rect[1] = 0;
      ui->frame_rect[2] = ui->size[0], ui->frame_rect[3] = ui->size[1];
      ui->clip_rect[0] = ui->clip_rect[1] = -kNoClip;
      ui->clip_rect[2] = ui->clip_rect[3] = kNoClip;
      ui_render_control(*ui, *c, out);
    }
    // The drag outlines come after the controls: the UI draw context keeps
    // its drawings in the order they were made whatever their depth, so
    // outlines drawn first would lie under every control's shapes.
    if ((ui = ui_get_by_handle(handle))) {
      ui->clip_control = 0;
      ui_drag_display(*ui);
      // The root's drawing (the input pass's) lies over the whole walk.
      if (context) {
        show_drawn(*ui, ui->root, false);
        show_drawn(*ui, ui->root, true);
      }
      ui->walking = 0;
      ui->walked = 1;
    }
    if (context) draw::put_back(context, stray);
  }
}

void ui_render_control(UIData& ui, ControlData& c, vx::Array<u32>& out) {
  if (!c.visible) return;
  f32 frame[4], clip[4];
  std::memcpy(frame, ui.frame_rect, sizeof frame);
  std::memcpy(clip, ui.clip_rect, sizeof clip);
  const u32 walking = ui.clip_control;
  f32 narrowed[4];
  ui_narrow_frame(frame, c.rect, narrowed);
  const f32 l2 = narrowed[0], t2 = narrowed[1], r2 = narrowed[2], b2 = narrowed[3];
  const f32 hc = ui.size[1];
  // A clipping control cuts its own drawing and its subtree's to its
  // narrowed frame; the walk's clip rectangle holds for what it draws.
  if (c.clip) std::memcpy(ui.clip_rect, narrowed, sizeof narrowed);
  ui.clip_control = c.handle;
  if (ui.debug && ui.draw_context && settings::get_bool(kDebugVisSetting, false)) {
    const f32 d = (f32)(c.depth + c.nodes) * ui.depth_scale + c.depth_offset;
    draw::Style style;
    style.color[0] = 1, style.color[1] = 0.2f, style.color[2] = 0.1f, style.color[3] = 1;
    style.width = 1, style.spare = 0, style.cap = 0, style.join = 0, style.miter_limit = 8;
    ClipUser user = clip_user(ui, c);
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
  if (!u) return;
  // What was drawn into the control outside the walk, over the control.
  const bool drawn = u->drawn.size > 0 && handle != u->root;
  if (drawn) show_drawn(*u, handle, false);
  if (self) {
    std::memcpy(u->frame_rect, narrowed, sizeof narrowed);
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
  }
  // And what was drawn over its subtree.
  if (drawn) show_drawn(*u, handle, true);
  std::memcpy(u->frame_rect, frame, sizeof frame);
  std::memcpy(u->clip_rect, clip, sizeof clip);
  u->clip_control = walking;
}

void ui_render_world_uis(WorldData& world) {
  UIStore* store = ui_store();
  render::Render* r = renderer();
  if (!store || !r) return;
  for (u32 handle : world.ui.uis) {
    UIData* ui = ui_get_by_handle(handle);
    if (!ui) continue;
    if (ui->draw_context) commit_drawing(r, *ui);
    if (ui->render_mode == kUIRenderModeImage && ui->target_set && ui->target_path && ui->size[0] > 0 &&
        ui->size[1] > 0) {
      render::RenderView view;
      ortho(view.proj, ui->size[0], ui->size[1]);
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
  Capture capture(*ui, *c, z);
  ClipUser user = clip_user(*ui, *c);
  draw::quad(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, color, &user, ui_mask_uv);
}

void ui_draw_rect(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, z);
  ClipUser user = clip_user(*ui, *c);
  draw::rect(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, style, &user, ui_mask_uv);
}

void ui_draw_rect_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, z);
  ClipUser user = clip_user(*ui, *c);
  draw::rect_detailed(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, radii, smoothness, style, &user,
                      ui_mask_uv);
}

void ui_draw_quad_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const f32 color[4]) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, z);
  ClipUser user = clip_user(*ui, *c);
  draw::quad_detailed(ui->draw_context, x, ui->size[1] - (y + h), z, w, h, angle, radii, smoothness, color, &user,
                      ui_mask_uv);
}

void ui_draw_circle(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                    const f32 color[4]) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, centre[2]);
  ClipUser user = clip_user(*ui, *c);
  draw::circle(ui->draw_context, {centre[0], ui->size[1] - centre[1], centre[2]}, rx, ry, start, end, segments, color,
               &user, ui_mask_uv);
}

void ui_draw_ring(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                  const draw::Style& style) {
  if (rx == 0 || ry == 0) return;
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, centre[2]);
  ClipUser user = clip_user(*ui, *c);
  draw::ring(ui->draw_context, {centre[0], ui->size[1] - centre[1], centre[2]}, rx, ry, start, end, segments, style,
             &user, ui_mask_uv);
}

void ui_draw_line(u32 control, const f32 from[3], const f32 to[3], const draw::Style& style) {
  ControlData* c = nullptr;
  UIData* ui = drawing(control, &c);
  if (!ui) return;
  Capture capture(*ui, *c, std::max(from[2], to[2]));
  ClipUser user = clip_user(*ui, *c);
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
  f32 top = points[2];
  for (u32 i = 1; i < count; ++i) top = std::max(top, points[i * 3 + 2]);
  Capture capture(ui, c, top);
  ClipUser user = clip_user(ui, c);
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
  const f32 one = 1.0f, bit0 = (flags & 1) ? 1.0f : 0.0f, bit1 = (flags & 2) ? 1.0f : 0.0f;
  render::material_set_input(r, material, 0x9e32609eu, &one, true);
  render::material_set_input(r, material, 0xa7d207d9u, &bit0, true);
  render::material_set_input(r, material, 0x1d156c20u, &bit1, true);
  const u32 fallback = assets::get_image(kFallbackImage);
  set_image_input(r, material, 0x0f88a2dcu, !(flags & 3) ? image : fallback);
  set_image_input(r, material, 0x62101407u, (flags & 1) ? image : fallback);
  set_image_input(r, material, 0xf9a5ee7au, !(flags & 1) && (flags & 2) ? image : fallback);
  Capture capture(ui, c, z);
  ClipUser user = clip_user(ui, c);
  draw::image(ui.draw_context, x, ui.size[1] - (y + h), z, w, h, angle, color, uv, material, &user, ui_mask_uv);
  vx::array::push_back(ui.image_materials, material);
}

void ui_draw_material_impl(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle,
                           const f32 color[4], const f32 uv[4], u32 material) {
  if (!ui.draw_context) return;
  Capture capture(ui, c, z);
  ClipUser user = clip_user(ui, c);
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
  // Every vertex of the text carries the clip rectangle of its control (as
  // every other drawing's vertices do) and the text's width and height.
  Capture capture(ui, c, z);
  const ClipUser user = clip_user(ui, c);
  draw::TextExtra extra;
  std::memcpy(extra.a, user.clip, sizeof extra.a);
  extra.b[0] = rect[2], extra.b[1] = rect[3];
  const u32 t = draw::text(ui.draw_context, flipped, z, text, size, font, color, align, valign, visible, state, style,
                           existing, &extra);
  if (t) vx::array::push_back(ui.frame_texts, (u64)t | (existing ? (1ull << 32) : 0));
  return t;
}

void ui_lay_out_text_impl(UIData& ui, const f32 rect[4], const char* text, f32 size, u32 font, const f32 color[4],
                          u8 align, u8 valign, i32 visible, ID32 state, i32 style, u32 existing) {
  if (!text || !ui.draw_context || font == 0 || !existing) return;
  const f32 flipped[4] = {rect[0], ui.size[1] - (rect[1] + rect[3]), rect[2], rect[3]};
  draw::lay_out_text(ui.draw_context, flipped, text, size, font, color, align, valign, visible, state, style,
                     existing);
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

// UI rendering on the recording backend: the clip rectangle every vertex of
// a control's drawing carries, worked out alike by the walk and for drawing
// outside it, culling of the walk, the out list and render callbacks, what
// was drawn outside the walk kept over the walk's drawing until the render
// commit, a walk not yet committed shown by the next one, drawing depths,
// image materials left alone while their drawing shows and dropped by a
// render-mode change, the debug outlines, texts carrying the clip data of
// their control, the debug overlay panel placed beside the mouse, and every
// render object released with the UI.

#include <algorithm>
#include <fstream>
#include <iterator>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "support/temp_folder.h"
#include "tests/world_ui/ui_fixture.h"
#include "tools/pack/font_compiler.h"
#include "tools/pack/render_base.h"
#include "vexa.localization.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

namespace draw = vexa::render::draw;

class Render : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    draw::init();
    for (const char* name : {"vexa: material_basis/solid", "vexa: material_basis/font", "vexa: material_basis/ui_solid",
                             "vexa: material_basis/ui_font"})
      define_basis(name, basis_text({hash32("default")}));
    const render_test::Bytes line = vexa::pack::write_material_basis(basis_text({hash32("default")}));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, draw::kLineBasis, line.data(), line.size()));
    canvas_ = create_entity(world_);
    const f32 pos[3] = {0, 0, 0}, size[2] = {400, 300};
    ASSERT_NE(create_ui(canvas_, pos, size, 0), 0u);
    ASSERT_NE(u().draw_context, 0u);
  }
  void TearDown() override {
    // Every render object of the UI goes with it (the renderer fixture then
    // checks that every byte was given back).
    if (ui_has(canvas_)) {
      const u32 contexts[2] = {u().draw_context, u().base_draw_context};
      ui_destroy(canvas_);
      for (u32 c : contexts) EXPECT_FALSE(draw::valid(c));
    }
    draw::shutdown();
    UITest::TearDown();
  }
  UIData& u() { return *ui_get(canvas_); }
  u32 add(f32 x, f32 y, f32 w, f32 h, u32 parent = 0) {
    const u32 c = ui_create_control(canvas_);
    if (parent) control_child_add(parent, c, false);
    const f32 r[4] = {x, y, w, h};
    control_set_bounds_abs(c, r);
    return c;
  }
  std::vector<u32> frame() {
    Out out;
    ui_world_render(*world_find(world_), out);
    return out.vec();
  }
  struct Out : world_test::Out<u32> {};

  // The engine's default UI font, which the debug overlay and the labels draw
  // with: DejaVu Sans compiled for printable ASCII and registered as the
  // font asset the UI looks up. 0 when it cannot be made.
  u32 install_debug_font() {
    const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 16, options.pixel_range = 4;
    const std::string path = folder_.file("debug.font");
    if (!vexa::pack::compile_font(kDejaVu, path, options, {{32, 126}}, {})) return 0;
    face_bytes_ = read_bytes(kDejaVu);
    const std::vector<uint8_t> compiled = read_bytes(path);
    const u32 face = vexa::render::create_font_face(render_, hash32("debug.face"), face_bytes_.data(),
                                                    face_bytes_.size());
    if (!face) return 0;
    vexa::assets::set_handle(vexa::render::kTypeFontFace, hash32("debug.face"), face);
    const u32 font = vexa::render::create_font(render_, hash32("debug font"), compiled.data(), compiled.size(),
                                               hash32("debug.face"));
    if (font) vexa::assets::set_handle(vexa::render::kTypeFont, 0x29db9276u, font);
    return font;
  }
  static std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  // The floats a vertex buffer holds on the recording backend.
  std::vector<f32> floats(u32 buffer) {
    const std::vector<u8>& bytes = device_->vertex_data[buffer];
    std::vector<f32> out(bytes.size() / sizeof(f32));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(f32));
    return out;
  }
  // The four extra values of vertex v of the UI draw context's shapes.
  std::vector<f32> extra_of(u32 v) {
    const draw::Context& d = *draw::get(u().draw_context);
    return std::vector<f32>(d.extras.data + v * 4, d.extras.data + v * 4 + 4);
  }
  // A clip rectangle (left, top, right, bottom in canvas units) as the
  // vertices carry it: y flipped against the canvas height of 300.
  static std::vector<f32> flipped(const f32 clip[4]) { return {clip[0], 300 - clip[3], clip[2], 300 - clip[1]}; }
  // Vertex buffer `slot` of a geometry, 0 when it has none there.
  u32 buffer_of(u32 geometry, u32 slot) {
    const vexa::render::Geometry* g = vexa::render::get_geometry(render_, geometry);
    return g && slot < g->vertex_buffers.size ? g->vertex_buffers.data[slot] : 0;
  }

  vexa::test::TempFolder folder_{"vexa-ui-render"};
  std::vector<uint8_t> face_bytes_;
  u32 canvas_ = 0;
};

constexpr f32 kNone = 1e30f;

// Every vertex a control draws carries its clip rectangle in the draw
// context's units (left, bottom, right, top; canvas y flipped): a clipping
// panel's rect for what it and its children draw, whether drawn in the walk
// or not, and a rectangle wider than any canvas below no clipping control.
TEST_F(Render, DrawingCarriesTheClipRectangleOfItsControl) {
  const u32 panel = add(10, 20, 100, 50);
  control_set_clip(panel, true);
  const u32 child = add(30, 40, 200, 10, panel);
  const u32 free = add(300, 200, 10, 10);
  ui_commit_now(canvas_);
  const f32 red[4] = {1, 0, 0, 1};
  const struct {
    const char* what;
    u32 control;
    std::vector<f32> clip;
  } cases[] = {{"the clipping panel", panel, {10, 230, 110, 280}},
               {"its child, reaching past it", child, {10, 230, 110, 280}},
               {"below no clipping control", free, {-kNone, -kNone, kNone, kNone}}};
  // Drawn outside the walk, each quad waits in its control's record.
  const auto aside_of = [&](u32 control) -> const draw::Aside* {
    for (const UIDrawn& k : u().drawn)
      if (k.control == control) return k.aside;
    return nullptr;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ui_draw_quad(k.control, 40, 30, 5, 20, 10, 0, red);
    const draw::Aside* d = aside_of(k.control);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->extras.size / 4, 6u);
    f32 miny = 1e9f;
    for (u32 v = 0; v < 6; ++v) {
      EXPECT_EQ(std::vector<f32>(d->extras.data + v * 4, d->extras.data + v * 4 + 4), k.clip) << "vertex " << v;
      miny = std::min(miny, d->positions.data[v * 4 + 1]);
    }
    // y flips against the canvas height: 300 - (30 + 10).
    EXPECT_EQ(miny, 260.0f);
  }
  // A ring with a zero radius draws nothing.
  const u32 before = aside_of(panel)->positions.size;
  const f32 centre[3] = {50, 50, 0};
  draw::Style style;
  ui_draw_ring(panel, centre, 0, 10, 0, 360, 8, style);
  EXPECT_EQ(aside_of(panel)->positions.size, before);
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
}

// The clip rectangle of a control is the frame rectangle of the nearest
// clipping control at or above it: that control's rect narrowed by the
// rects of every control above it (clipping or not) and by the canvas. A
// clipping control inside another is cut to both; one lying wholly outside
// its parent has an empty rectangle.
TEST_F(Render, ClipRectanglesFollowTheNearestClippingControl) {
  const u32 panel = add(10, 10, 200, 100);
  const u32 box = add(20, 20, 150, 150, panel);  // does not clip; reaches below the panel
  const u32 inner = add(100, 50, 120, 100, box);
  const u32 leaf = add(110, 60, 10, 10, inner);
  const u32 after = add(30, 30, 10, 10, panel);
  const u32 free = add(0, 0, 10, 10);
  const u32 holder = add(300, 200, 50, 50);  // does not clip
  const u32 narrowed = add(320, 150, 50, 100, holder);
  const u32 off = add(50, 400, 10, 10, panel);
  for (u32 c : {panel, inner, narrowed, off}) control_set_clip(c, true);
  const struct {
    const char* what;
    u32 control;
    f32 clip[4];
  } cases[] = {{"the outer clipping panel", panel, {10, 10, 210, 110}},
               {"a control between the two", box, {10, 10, 210, 110}},
               {"the inner clipping control, cut by the panel and the box", inner, {100, 50, 170, 110}},
               {"inside the inner one", leaf, {100, 50, 170, 110}},
               {"after the inner one, in the outer", after, {10, 10, 210, 110}},
               {"below no clipping control", free, {-kNone, -kNone, kNone, kNone}},
               {"a parent that does not clip", holder, {-kNone, -kNone, kNone, kNone}},
               {"a clipping child narrowed by it", narrowed, {320, 200, 350, 250}},
               {"wholly outside its parent", off, {50, 400, 60, 400}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    f32 clip[4];
    control_clip_rect(u(), *get_control_data(k.control), clip);
    EXPECT_EQ(std::vector<f32>(clip, clip + 4), std::vector<f32>(k.clip, k.clip + 4));
  }
}

// The walk gives each control it draws the clip rectangle worked out from
// its ancestors, which drawing outside the walk uses.
TEST_F(Render, TheWalkCutsEachControlToItsClipRectangle) {
  const u32 panel = add(10, 10, 200, 100);
  const u32 box = add(20, 20, 150, 150, panel);
  const u32 inner = add(100, 50, 120, 100, box);
  const u32 leaf = add(110, 60, 10, 10, inner);
  const u32 after = add(30, 30, 10, 10, panel);
  const u32 holder = add(300, 200, 50, 50);
  const u32 narrowed = add(320, 150, 50, 100, holder);
  for (u32 c : {panel, inner, narrowed}) control_set_clip(c, true);
  static std::vector<u32> walked;
  walked.clear();
  for (u32 c : {panel, box, inner, leaf, after, holder, narrowed})
    control_set_render_fn(c, [](UIData&, ControlData& c) {
      static constexpr f32 kRed[4] = {1, 0, 0, 1};
      walked.push_back(c.handle);
      ui_draw_quad(c.handle, c.rect[0], c.rect[1], 1, 1, 1, 0, kRed);
    });
  ui_commit_now(canvas_);
  frame();
  ASSERT_EQ(walked, (std::vector<u32>{panel, box, inner, leaf, after, holder, narrowed}));
  for (u32 i = 0; i < walked.size(); ++i) {
    f32 clip[4];
    control_clip_rect(u(), *get_control_data(walked[i]), clip);
    for (u32 v = i * 6; v < i * 6 + 6; ++v) EXPECT_EQ(extra_of(v), flipped(clip)) << i << " vertex " << v;
  }
}

// What is drawn into a UI outside its walk (by a script before the walk,
// after it, by the input pass) is kept for the next render commit and lies
// over what the walk draws: set aside while the walk draws, put back after.
// The commit shows it all in drawing order, shapes and image quads
// interleaved. The image material of a drawing outside the walk is not the
// walk's to take: the walk's images draw with materials of their own.
TEST_F(Render, DrawingOutsideTheWalkShowsOverItAtTheRenderCommit) {
  const u32 face = add(10, 10, 100, 100);
  control_set_render_fn(face, [](UIData& ui, ControlData& c) {
    static constexpr f32 kGreen[4] = {0, 1, 0, 1}, kWhite[4] = {1, 1, 1, 1}, kUv[4] = {0, 0, 1, 1};
    ui_draw_quad(c.handle, c.rect[0], c.rect[1], 1, c.rect[2], c.rect[3], 0, kGreen);
    ui_draw_image_impl(ui, c, c.rect[0], c.rect[1], 1, 10, 10, 0, kWhite, kUv, 0, 0);
  });
  ui_commit_now(canvas_);
  const f32 red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1}, uv[4] = {0, 0, 1, 1};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    vexa::runtime::frame_tick();  // each round a frame of its own
    ui_draw_quad(face, 20, 20, 2, 10, 10, 0, red);  // before the walk
    ui_draw_image(face, 30, 30, 2, 10, 10, 0, white, uv, 0, 0);
    const u32 script_material = vx::array::back(u().image_materials);
    frame();
    ui_draw_quad(face, 40, 40, 2, 10, 10, 0, blue);  // after it
    ui_render_commit(world_);
    // What the UI shows, in the order its render set draws it.
    const draw::Context& d = *draw::get(u().draw_context);
    vx::Array<u32> set(vx::memory::default_allocator());
    vexa::render::set_get_geometry(render_, world_get_render_set(world_), set);
    std::vector<std::string> shown;
    for (u32 g : set) {
      const bool shapes = g == d.geometry || std::any_of(d.shape_batches_shown.data,
                                                         d.shape_batches_shown.data + d.shape_batches_shown.size,
                                                         [&](u32 i) { return d.shape_batches[i]->geometry == g; });
      const bool image = std::any_of(d.images_shown.data, d.images_shown.data + d.images_shown.size,
                                     [&](u32 i) { return d.batches[i]->geometry == g; });
      const u32 count = (u32)vexa::render::get_geometry(render_, g)->count;
      if (shapes && count > 0) {
        const std::vector<f32> c = floats(buffer_of(g, 1));
        ASSERT_GE(c.size(), count * 4u);
        shown.push_back(std::to_string(count) + (c[0] == 1 ? " red" : c[1] == 1 ? " green" : " blue"));
      } else if (image) {
        shown.push_back(vexa::render::geometry_get_material(render_, g) == script_material ? "script image"
                                                                                          : "walk image");
      }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"6 green", "walk image", "6 red", "script image", "6 blue"}));
  }
}

// A UI walked again before a render commit showed its last walk (a script
// that walks it without committing) shows that walk first; a walk after a
// render commit leaves what the commit showed as it is.
TEST_F(Render, AWalkShowsTheLastWalkThatNoRenderCommitShowed) {
  const u32 face = add(10, 10, 100, 100);
  control_set_render_fn(face, [](UIData&, ControlData& c) {
    static constexpr f32 kGreen[4] = {0, 1, 0, 1};
    ui_draw_quad(c.handle, c.rect[0], c.rect[1], 1, c.rect[2], c.rect[3], 0, kGreen);
  });
  ui_commit_now(canvas_);
  const auto shown = [&] {
    const draw::Context& d = *draw::get(u().draw_context);
    return vexa::render::get_geometry(render_, d.geometry)->count;
  };
  frame();
  EXPECT_EQ(shown(), 0u) << "a walk commits nothing of its own";
  frame();
  EXPECT_EQ(shown(), 6u) << "the first walk, shown by the second";
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 6u * 4) << "the second walk, waiting";
  ui_render_commit(world_);
  EXPECT_EQ(shown(), 6u);
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
  frame();
  EXPECT_EQ(shown(), 6u) << "what the render commit showed stays";
}

TEST_F(Render, WalkCullsAndHandsBackControlsWithoutRenderer) {
  const u32 parent = add(100, 100, 100, 100);
  const u32 partly = add(150, 150, 100, 100, parent);
  const u32 outside = add(300, 300, 10, 10, parent);
  const u32 hidden = add(110, 110, 10, 10, parent);
  control_set_visible(hidden, false);
  const u32 flat = add(0, 0, 0, 50);
  const u32 under_flat = add(0, 0, 10, 10, flat);
  int drawn = 0;
  const u32 custom = add(5, 5, 10, 10);
  control_set_render_fn(custom, [&](UIData&, ControlData& c) { drawn += c.handle == custom; });
  ui_commit(canvas_);
  const std::vector<u32> out = frame();
  // Every UI of the world is walked, in pool order: the fixture's UI first.
  EXPECT_EQ(out, (std::vector<u32>{ui().root, u().root, parent, partly, flat}));
  EXPECT_EQ(drawn, 1);
  (void)outside, (void)under_flat;
  // The pending commit ran in the frame: depths are fresh.
  EXPECT_EQ(get_control_data(custom)->depth, 8);
  EXPECT_EQ(u().commit_requests, 0);
}

TEST_F(Render, DepthOfALayer) {
  const u32 c = add(0, 0, 10, 10);
  ControlData& d = *get_control_data(c);
  d.depth = 5, d.nodes = 3;
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, -1), 8.1f);
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, 2), 5.2f);
  u().depth_scale = 2;
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, 1), 10.2f);
}

// An image quad binds the blank image (the image asset 0xecf11b36) to the
// image inputs its flags do not choose. Every packed game carries that image
// with the engine's base render data, so drawing images asserts nothing.
TEST_F(Render, ImageQuadsFindTheBlankImageThatEveryGameCarries) {
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  std::string error;
  ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, &error)) << error;
  vexa::render::install_asset_hooks(render_);
  for (const auto& item : items)
    if (item.type == vexa::pack::AssetType::image) {
      ASSERT_TRUE(vexa::assets::add_image(item.id, item.payload.data(), item.payload.size())) << item.id;
    }
  ASSERT_TRUE(vexa::assets::has_image(0xecf11b36u));
  const vexa::render::ImageDesc blank = vexa::render::image_get_desc(render_, vexa::assets::get_image(0xecf11b36u));
  EXPECT_EQ(blank.width, 1);
  EXPECT_EQ(blank.height, 1);
  const u32 c = add(0, 0, 10, 10);
  const f32 white[4] = {1, 1, 1, 1}, uv[4] = {0, 0, 1, 1};
  render_test::log_lines().clear();
  for (u32 flags : {0u, 1u, 2u}) ui_draw_image(c, 0, 0, 1, 10, 10, 0, white, uv, 0, flags);
  frame();
  for (const std::string& line : render_test::log_lines()) EXPECT_EQ(line.find("ssert"), std::string::npos) << line;
  vexa::assets::unload_all();
  vexa::render::remove_asset_hooks(render_);
}

// A window's title is laid out in a box that starts past its title-bar
// buttons (text offset t: 10, plus S = 0.65 x the title height per button)
// and is w - 8 + t wide and the title bar high.
TEST_F(Render, WindowTitleBoxFollowsTheButtons) {
  ASSERT_NE(install_debug_font(), 0u);
  const struct {
    bool closable, collapsible;
    f32 t;
  } cases[] = {{true, true, 10 + 2 * 26.0f}, {true, false, 10 + 26.0f}, {false, true, 10 + 26.0f}, {false, false, 10}};
  for (const auto& k : cases) {
    const u32 win = ui_create_window(canvas_);
    const f32 r[4] = {20, 30, 200, 120};
    control_set_bounds_abs(win, r);
    ui_window_set_text(win, "Settings", -1);
    ui_window_set_closable(win, k.closable);
    ui_window_set_collapsible(win, k.collapsible);
    ui_commit_now(canvas_);
    frame();
    const u32 text = static_cast<UIWindowData*>(get_control_data(win)->kind_data)->render_text;
    const vexa::render::Text* laid = vexa::render::get_text(render_, text);
    ASSERT_NE(laid, nullptr);
    EXPECT_NEAR(laid->bounds[2], 200 - 8 + k.t, 1e-3) << k.closable << k.collapsible;
    EXPECT_FLOAT_EQ(laid->bounds[3], 40.0f);
    control_destroy(win);
  }
}

TEST_F(Render, RenderModeChangeDropsPooledImageMaterials) {
  const u32 c = add(0, 0, 10, 10);
  const f32 white[4] = {1, 1, 1, 1}, uv[4] = {0, 0, 1, 1};
  ui_draw_image(c, 0, 0, 1, 10, 10, 0, white, uv, 0, 0);
  ASSERT_EQ(u().image_materials.size, 1u);
  const u32 material = u().image_materials.data[0];
  // The material stays untouched while its drawing waits and while it shows.
  frame();
  EXPECT_EQ(u().image_materials.size, 1u);
  ui_render_commit(world_);
  EXPECT_EQ(u().shown_image_materials.size, 1u);
  EXPECT_EQ(u().free_image_materials.size, 0u);
  ui_render_commit(world_);
  EXPECT_EQ(u().free_image_materials.size, 1u);
  // Drawing again reuses the pooled material.
  ui_draw_image(c, 0, 0, 1, 10, 10, 0, white, uv, 0, 0);
  EXPECT_EQ(u().image_materials.data[0], material);
  const u32 old_context = u().draw_context;
  ui_set_render_mode(canvas_, kUIRenderModeImage);
  EXPECT_FALSE(vexa::render::valid_material(render_, material));
  EXPECT_EQ(u().image_materials.size + u().shown_image_materials.size + u().free_image_materials.size, 0u);
  EXPECT_FALSE(draw::valid(old_context));
  EXPECT_NE(u().target_image, 0u);
  EXPECT_NE(u().target_draw_context, 0u);
  // The same mode again changes nothing.
  const u32 context = u().draw_context;
  ui_set_render_mode(canvas_, kUIRenderModeImage);
  EXPECT_EQ(u().draw_context, context);
  ui_render_commit(world_);
}

TEST_F(Render, MaterialBasesRebuildOnlyWhenChanged) {
  const u32 context = u().draw_context;
  ui_set_material_basis(canvas_, hash32("vexa: material_basis/ui_solid"), hash32("vexa: material_basis/ui_font"));
  EXPECT_EQ(u().draw_context, context);
  ui_set_material_basis(canvas_, hash32("vexa: material_basis/solid"), hash32("vexa: material_basis/font"));
  EXPECT_FALSE(draw::valid(context));
  ASSERT_TRUE(draw::valid(u().draw_context));
  const u32 solid = draw::get_solid_material(u().draw_context);
  EXPECT_EQ(vexa::render::get_material_basis(render_, hash32("vexa: material_basis/solid")),
            render_->_materials.get(solid)->basis);
  // The image target follows the canvas size (two pixels per unit without a window).
  ui_set_render_mode(canvas_, kUIRenderModeImage);
  const f32 pos[3] = {0, 0, 0}, size[2] = {123, 45};
  ui_set_bounds(canvas_, pos, size);
  const vexa::render::ImageSize is = vexa::render::image_get_size(render_, u().target_image);
  EXPECT_EQ(is.width, 246);
  EXPECT_EQ(is.height, 90);
}

TEST_F(Render, DebugOutlinesOnlyWithTheSettingAndTheFlag) {
  add(10, 10, 50, 50);
  ui_commit(canvas_);
  frame();
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
  vexa::settings::set_bool(hash32("engine.ui.debug_vis"), true);
  frame();
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
  ui_set_debug_mode(canvas_, 1);
  // The input pass marks the mouse and outlines the canvas.
  world_tick_ui(world_);
  EXPECT_GT(draw::get(u().draw_context)->positions.size, 0u);
  frame();
  EXPECT_GT(draw::get(u().draw_context)->positions.size, 0u);
  vexa::settings::forget(hash32("engine.ui.debug_vis"));
}

// A label (its own text) and a pooled text inside a clipping panel carry the
// panel's clip rectangle on every vertex (slot 3, as the shapes carry it) and
// their width and height (slot 4); a label outside any clipping control
// carries a rectangle wider than any canvas.
TEST_F(Render, TextsCarryTheClipDataOfTheirControl) {
  ASSERT_NE(install_debug_font(), 0u);
  const u32 panel = add(10, 20, 100, 50);
  control_set_clip(panel, true);
  const u32 inside = ui_create_label(canvas_);
  control_child_add(panel, inside, false);
  const u32 outside = ui_create_label(canvas_);
  for (u32 label : {inside, outside}) ASSERT_TRUE(ui_label_set_text(label, "Hi", -1));
  const f32 in_rect[4] = {20, 30, 60, 20}, out_rect[4] = {200, 150, 80, 24};
  control_set_bounds_abs(inside, in_rect);
  control_set_bounds_abs(outside, out_rect);
  ui_commit_now(canvas_);
  frame();
  // A pooled text drawn for the panel's child goes into its font's batch.
  const f32 white[4] = {1, 1, 1, 1}, pooled_rect[4] = {12, 24, 40, 16};
  ASSERT_NE(ui_draw_text(inside, pooled_rect, 1, "iH", 12, ui_default_font(), white, 0, 0, -1, 0, 0, 0), 0u);
  ui_render_commit(world_);

  struct Case {
    const char* what;
    u32 geometry;
    u32 vertices;
    std::vector<f32> clip;
    const f32* rect;
  };
  auto label_case = [&](const char* what, u32 label, std::vector<f32> clip, const f32* rect) {
    const u32 text = static_cast<UILabelData*>(get_control_data(label)->kind_data)->render_text;
    return Case{what, vexa::render::text_get_geometry(render_, text), vexa::render::get_text(render_, text)->draw_count,
                clip, rect};
  };
  const std::vector<f32> panel_clip = {10, 230, 110, 280}, none = {-kNone, -kNone, kNone, kNone};
  const draw::Context& d = *draw::get(u().draw_context);
  ASSERT_EQ(d.text_batches_shown.size, 1u);
  const draw::TextBatch& batch = *d.text_batches[d.text_batches_shown[0]];
  const Case cases[] = {
      label_case("label inside the clipping panel", inside, panel_clip, in_rect),
      label_case("label outside any clipping control", outside, none, out_rect),
      {"pooled text inside the clipping panel", batch.geometry,
       (u32)vexa::render::get_geometry(render_, batch.geometry)->count, panel_clip, pooled_rect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.vertices, 0u);
    const std::vector<f32> a = floats(buffer_of(c.geometry, 3)), b = floats(buffer_of(c.geometry, 4));
    ASSERT_GE(a.size(), c.vertices * 4u);
    ASSERT_GE(b.size(), c.vertices * 2u);
    for (u32 v = 0; v < c.vertices; ++v) {
      ASSERT_EQ(std::vector<f32>(a.begin() + v * 4, a.begin() + v * 4 + 4), c.clip) << "vertex " << v;
      ASSERT_EQ(std::vector<f32>(b.begin() + v * 2, b.begin() + v * 2 + 2), (std::vector<f32>{c.rect[2], c.rect[3]}))
          << "vertex " << v;
    }
  }
}

// An image control given a material of its own carries the clip rectangle
// on its vertices as image controls given an image do.
TEST_F(Render, ImageWithAMaterialCarriesTheClipRectangle) {
  const u32 panel = add(10, 20, 100, 50);
  control_set_clip(panel, true);
  const u32 image = ui_create_control_of_type(canvas_, ui_kind::image);
  control_child_add(panel, image, false);
  const f32 rect[4] = {20, 30, 40, 10};
  control_set_bounds_abs(image, rect);
  const u32 material = vexa::render::create_material(render_, hash32("vexa: material_basis/ui_solid"));
  ASSERT_TRUE(ui_image_set_material(image, material));
  ui_commit_now(canvas_);
  frame();
  const draw::Context& d = *draw::get(u().draw_context);
  ASSERT_EQ(d.images.size, 1u);
  const draw::ImageBatch& b = *d.batches[d.images[0]];
  ASSERT_EQ(b.extras.size, 6u * 4);
  for (u32 v = 0; v < 6; ++v)
    EXPECT_EQ(std::vector<f32>(b.extras.data + v * 4, b.extras.data + v * 4 + 4),
              (std::vector<f32>{10, 230, 110, 280}))
        << "vertex " << v;
  ui_render_commit(world_);
  vexa::render::destroy_material(render_, material);
}

// A label whose localized text is longer than a text may be (262,144 bytes)
// shows nothing, and says so in the log once, not at every frame; the text
// of exactly that length is shown (as much of it as the label's box shows).
TEST_F(Render, ALocalizedLabelTextOverTheLimitIsNotShown) {
  ASSERT_NE(install_debug_font(), 0u);
  vexa::loc::init();
  vexa::loc::add_language(hash32("en"), nullptr);
  vexa::loc::set_primary(hash32("en"));
  vexa::loc::set_language(hash32("en"));
  const std::string longest(vexa::render::kTextMaxBytes, 'i');
  vexa::loc::add(hash32("en"), hash32("game"), hash32("longest"), longest.c_str());
  vexa::loc::add(hash32("en"), hash32("game"), hash32("long"), (longest + "i").c_str());
  const u32 label = ui_create_label(canvas_);
  ASSERT_TRUE(ui_label_set_text(label, "keep", -1));
  const u32 text = static_cast<UILabelData*>(get_control_data(label)->kind_data)->render_text;
  ASSERT_NE(text, 0u);
  auto shown_bytes = [&] {
    i32 length = -1;
    vexa::render::text_get_text(render_, text, &length);
    return length;
  };
  frame();
  EXPECT_EQ(shown_bytes(), 4);
  const char* refused =
      "vexa / world / ui / label / a text takes at most 262144 bytes, the label's text is longer: it is not shown";
  testing::internal::CaptureStdout();
  ui_label_set_loc(label, hash32("game"), hash32("long"));
  frame();
  frame();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown_bytes(), 0);
  size_t lines = 0;
  for (size_t at = out.find(refused); at != std::string::npos; at = out.find(refused, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << out.substr(0, 2000);
  ui_label_set_loc(label, hash32("game"), hash32("longest"));
  frame();
  EXPECT_GT(shown_bytes(), 0);
  vexa::loc::destroy();
}

// A label that scrolls only when its text is wider than it (overflow mode
// 2) starts scrolling, and so draws its text left-aligned, whatever its
// alignment: a text wider than the label (though not twice as wide) scrolls
// when centred or right-aligned as when left-aligned; one that fits never.
TEST_F(Render, AnOverflowingLabelScrollsUnderEveryAlignment) {
  ASSERT_NE(install_debug_font(), 0u);
  const f32 rect[4] = {20, 30, 60, 20};
  const struct {
    const char* text;
    u8 align;
    bool scrolls;
  } cases[] = {{"iiii", 0, false}, {"iiii", 1, false}, {"iiii", 2, false},
               {"HHHHHHH", 0, true}, {"HHHHHHH", 1, true}, {"HHHHHHH", 2, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " aligned " + std::to_string(k.align));
    const u32 label = ui_create_label(canvas_);
    control_set_bounds_abs(label, rect);
    ASSERT_TRUE(ui_label_set_text(label, k.text, -1));
    ASSERT_TRUE(ui_label_set_align(label, k.align));
    ASSERT_TRUE(ui_label_set_overflow_scroll(label, 2, 0, 2, 2));
    ui_commit_now(canvas_);
    const u32 text = ui_label_get_render_text(label);
    ASSERT_NE(text, 0u);
    // The first frame lays the text out as aligned; the next measures it.
    frame();
    f32 e[4];
    vexa::render::text_get_extents(render_, text, 0, -1, e);
    ASSERT_EQ(e[2] > rect[2], k.scrolls) << e[2];
    ASSERT_LT(e[2], rect[2] * 2);
    frame();
    EXPECT_EQ(vexa::render::text_get_align_horizontal(render_, text), k.scrolls ? 0 : k.align);
    control_destroy(label);
  }
}

// The debug overlay panel: its text (the UI's handle, nodes, focus and the
// controls under the mouse) in the debug font at depth pos z + 2 + nodes, on
// a background at pos z + 1 + nodes, w' = extents + 16 wide and h' high,
// beside the mouse: left of it when it would pass the window's right edge,
// below it unless that leaves no room above the window's bottom.
TEST_F(Render, DebugOverlayPanelIsDrawnBesideTheMouse) {
  const u32 font = install_debug_font();
  ASSERT_NE(font, 0u);
  add(10, 10, 50, 50);
  ui_commit(canvas_);
  vexa::settings::set_number(hash32("engine.runtime.window.width"), 1280);
  vexa::settings::set_number(hash32("engine.runtime.window.height"), 720);
  vexa::settings::set_bool(hash32("engine.ui.debug_vis"), true);
  ui_set_debug_mode(canvas_, 1);
  const struct {
    i32 mx, my;
    bool left, below;
  } cases[] = {{100, 50, false, true}, {1270, 710, true, false}, {20, 715, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mx) + "," + std::to_string(c.my));
    vexa::input::mouse_move(c.mx, c.my, 0, 0, 0, 0);
    frame();
    const draw::Context& b = *draw::get(u().base_draw_context);
    // The panel's text went back to the pool at the commit; its batch drew it.
    ASSERT_EQ(b.free_texts.size, 1u);
    ASSERT_EQ(b.text_batches_shown.size, 1u);
    const u32 text = (u32)(b.free_texts[0] >> 32);
    i32 length = 0;
    const char* shown = vexa::render::text_get_text(render_, text, &length);
    const std::string s(shown, (size_t)length);
    // The text as shown (the markup's colours applied).
    EXPECT_EQ(s.rfind("handle: " + std::to_string(u().handle) + "\nnodes: " + std::to_string(u().node_count) +
                          "\nfocused: none\n",
                      0),
              0u)
        << s;
    EXPECT_NE(s.find("input inside: "), std::string::npos);
    EXPECT_EQ(vexa::render::text_get_font(render_, text), font);
    f32 e[4];
    vexa::render::text_get_extents(render_, text, 0, -1, e);
    const i32 w = (i32)(e[2] + 16), h = (i32)(e[3] + 16);
    ASSERT_GT(w, 16);
    ASSERT_GT(h, 16);
    const i32 x = c.mx - (c.left ? w : 0), y = (720 - c.my) - (c.below ? h : 0);
    f32 bounds[4];
    vexa::render::text_get_bounds(render_, text, bounds);
    EXPECT_EQ(std::vector<f32>(bounds, bounds + 4),
              (std::vector<f32>{(f32)(x + 8), 720 - 300 + (f32)y, (f32)w, (f32)h}));
    // The background: a rounded quad spanning (x, y) to (x + w', y + h').
    const f32 nodes = (f32)u().node_count;
    const std::vector<f32> p = floats(b.vertex_buffers[0]);
    const u32 count = (u32)vexa::render::get_geometry(render_, b.geometry)->count;
    ASSERT_GT(count, 0u);
    ASSERT_GE(p.size(), count * 4u);
    f32 lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (u32 v = 0; v < count; ++v) {
      for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[v * 4 + k]), hi[k] = std::max(hi[k], p[v * 4 + k]);
      ASSERT_EQ(p[v * 4 + 2], 1 + nodes);
    }
    EXPECT_EQ(std::vector<f32>(lo, lo + 2), (std::vector<f32>{(f32)x, (f32)y}));
    EXPECT_EQ(std::vector<f32>(hi, hi + 2), (std::vector<f32>{(f32)(x + w), (f32)(y + h)}));
    // The text's glyphs sit inside its bounds, at depth 2 + nodes.
    const draw::TextBatch& batch = *b.text_batches[b.text_batches_shown[0]];
    const std::vector<f32> g = floats(batch.vertex_buffers[0]);
    const u32 glyphs = (u32)vexa::render::get_geometry(render_, batch.geometry)->count;
    ASSERT_GT(glyphs, 0u);
    ASSERT_GE(g.size(), glyphs * 4u);
    f32 left = 1e9f;
    for (u32 v = 0; v < glyphs; ++v) {
      left = std::min(left, g[v * 4]);
      ASSERT_LE(g[v * 4], bounds[0] + bounds[2]) << v;
      ASSERT_EQ(g[v * 4 + 2], 2 + nodes) << v;
    }
    EXPECT_NEAR(left, bounds[0], 8);
  }
  vexa::settings::forget(hash32("engine.ui.debug_vis"));
  vexa::settings::forget(hash32("engine.runtime.window.width"));
  vexa::settings::forget(hash32("engine.runtime.window.height"));
}

}  // namespace
}  // namespace ui_test

// The script module "vexa: draw" over a renderer on the recording backend:
// drawing from a script reaches the context's streams, style lists read with
// their defaults, and every refused argument aborts the fiber with its
// message while nothing is drawn.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "script/host/host_fixture.h"
#include "script/vexa.script.draw.h"
#include "support/render_base_data.h"
#include "support/render_recording_backend.h"
#include "support/temp_folder.h"
#include "world/vexa.world.h"
#include "tools/pack/font_compiler.h"

namespace {

namespace rd = vexa::render::draw;
using render_test::RecordingBackend;

std::string tagged(unsigned tag, u32 handle) {
  return std::to_string(((unsigned long long)tag << 32) | handle);
}

class DrawScriptTest : public HostTest {
 protected:
  void before_init() override {
    device_ = new RecordingBackend();
    device_->init();
    render_ = vexa::render::create(device_);
    vexa::runtime::game::render = render_;
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
    rd::init();
    set_ = vexa::render::create_set(render_);
  }
  void TearDown() override {
    vexa::script::shutdown();
    rd::shutdown();
    vexa::runtime::game::render = nullptr;
    vexa::render::destroy(render_);
    delete device_;
    HostTest::TearDown();
  }

  // The body runs after a prelude that makes a context `ctx` on the set.
  std::string script(const std::string& body) {
    const std::string name = "case" + std::to_string(++modules_);
    const std::string prelude = "import \"vexa: draw\" for Draw, DrawStyle\n"
                                "var set = " + tagged(2, set_) + "\n"
                                "var ctx = Draw.create(set)\n"
                                "var white = [1, 1, 1, 1]\n"
                                "var thin = [1, 1, 1, 1, 1]\n";
    return run_ok(prelude + body, name.c_str());
  }
  // The context the last script made.
  rd::Context* last_context() {
    rd::Context* found = nullptr;
    for (u32 h = 0x200001; h < 0x200001 + 64; ++h)
      if (rd::valid(h)) found = rd::get(h);
    return found;
  }

  RecordingBackend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  u32 set_ = 0;
  int modules_ = 0;
};

TEST_F(DrawScriptTest, ShapesDrawnFromAScriptReachTheContext) {
  EXPECT_EQ(script("Sys.print((ctx / 4294967296).floor)\n"
                   "Sys.print(Draw.valid(ctx))\n"
                   "Draw.rect(ctx, 0, 0, 0, 10, 10, 0, thin)\n"
                   "Draw.quad(ctx, 0, 0, 0, 10, 10, 0, white)\n"
                   "Draw.path(ctx, [[0, 0], [5, 5, 2], [10, 0]], DrawStyle.new(white, 2), false)\n"
                   "Draw.line3D(ctx, [1, 2], [3, 4, 5], thin)\n"
                   "Sys.print((Draw.get_geometry(ctx) / 4294967296).floor)\n"),
            "20\ntrue\n3\n");
  rd::Context* c = last_context();
  ASSERT_NE(c, nullptr);
  // rect 36 (four sides and four bevels) + quad 6 + an open 3-point path of
  // width 2 with a bevel join.
  const vexa::render::geometry::Point3 p[3] = {{0, 0, 0}, {5, 5, 2}, {10, 0, 0}};
  rd::Style two;
  two.color[0] = two.color[1] = two.color[2] = 1;
  two.width = 2;
  const u32 path = (u32)vexa::render::geometry::path_vertex_count(p, 3, two, false);
  EXPECT_EQ(path, 2u * 6 + 3);
  EXPECT_EQ(c->positions.size / 4, 36u + 6u + path);
  // line3D with [1, 2] as start uses (1, 2, 0).
  ASSERT_EQ(c->positions_3d.size, 16u);
  EXPECT_EQ(c->positions_3d[0], 1.0f);
  EXPECT_EQ(c->positions_3d[1], 2.0f);
  EXPECT_EQ(c->positions_3d[2], 0.0f);
  EXPECT_EQ(c->positions_3d[8 + 2], 5.0f);
  EXPECT_EQ(script("Draw.commit(ctx)\nDraw.destroy(ctx)\nSys.print(Draw.valid(ctx))\n"), "false\n");
}

TEST_F(DrawScriptTest, StyleListsTakeDefaultsForMissingElements) {
  const std::string prelude = "import \"vexa: draw\" for Draw\n";
  struct Case {
    const char* list;
    rd::Style expected;
  };
  rd::Style full;
  full.color[0] = 1, full.color[1] = 0, full.color[2] = 0, full.color[3] = 1;
  full.width = 2, full.spare = 0, full.cap = 1, full.join = 2, full.miter_limit = 4;
  rd::Style truncated_cap;
  truncated_cap.cap = 2;
  rd::Style low_byte;
  low_byte.join = 0xFF;
  rd::Style two_colours;
  two_colours.color[0] = 0.5f, two_colours.color[1] = 0.25f;
  const Case cases[] = {
      {"[1, 0, 0, 1, 2, 0, 1, 2, 4]", full},
      {"[0, 0, 0, 1, 1, 0, 2.7]", truncated_cap},
      {"[0, 0, 0, 1, 1, 0, 0, -1]", low_byte},
      {"[0.5, 0.25]", two_colours},
      {"[]", rd::Style{}},
      {"[1, 0, 0, 1, 2, 0, 1, 2, 4, 99, 100]", full},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list);
    run_ok(prelude + "var s = " + k.list + "\n", ("style" + std::to_string(++modules_)).c_str());
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, ("style" + std::to_string(modules_)).c_str(), "s", 0);
    rd::Style got;
    ASSERT_TRUE(vexa::script::draw::style_from_list(vm, 0, got));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.color[i], k.expected.color[i]) << i;
    EXPECT_EQ(got.width, k.expected.width);
    EXPECT_EQ(got.spare, k.expected.spare);
    EXPECT_EQ(got.cap, k.expected.cap);
    EXPECT_EQ(got.join, k.expected.join);
    EXPECT_EQ(got.miter_limit, k.expected.miter_limit);
  }
}

TEST_F(DrawScriptTest, RefusedArgumentsAbortTheFiberWithTheirMessage) {
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"Draw.create(\"set\")", "expected a RenderSet to create a Draw context!"},
      {"Draw.create(" "3 * 4294967296 + 1" ")", "invalid render set"},
      {"Draw.create(2 * 4294967296 + 77)", "invalid render set: it was destroyed or never made"},
      {"Draw.create(set, 1, 2, 3)", "material basis names must be Strings"},
      {"Draw.valid(5 * 4294967296 + 1)", "invalid context"},
      {"Draw.commit(null)", "invalid draw context?"},
      {"Draw.clear(0)", "invalid context"},
      {"Draw.quad(1, 0, 0, 0, 1, 1, 0, white)", "invalid context"},
      {"Draw.quad(20 * 4294967296 + 12345, 0, 0, 0, 1, 1, 0, white)",
       "invalid context: it was destroyed or never made"},
      {"Draw.quad(ctx, \"0\", 0, 0, 1, 1, 0, white)", "x must be a number"},
      {"Draw.quad(ctx, 0, 0, 0, 1, 1, 0, 7)", "float4 expected a list as input"},
      {"Draw.quad(ctx, 0, 0, 0, 1, 1, 0, [1, 1, 1])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Draw.quad(ctx, 0, 0, 0, 1, 1, 0, [1, 1, \"a\", 1])", "float4 elements must be numbers"},
      {"Draw.rect(ctx, 0, 0, 0, 1, 1, 0, 5)",
       "style expected a list as input ([r, g, b, a, width, spare, cap, join, miter limit])"},
      {"Draw.rect(ctx, 0, 0, 0, 1, 1, 0, [1, 1, null])", "style element 2 must be a number"},
      {"Draw.ngon(ctx, 0, 0, 0, 1, 1, 1/0, 0, thin)", "sides expects an integer from -2147483648 to 2147483647, got inf"},
      {"Draw.ring(ctx, 0, 0, 0, 1, 1, 0, 90, \"2\", thin)", "smoothness must be a number"},
      {"Draw.path(ctx, [[0, 0]], thin, false)", "a path requires a minimum of 2 points"},
      {"Draw.path(ctx, [[0, 0], [1, 1]], thin, true)", "a closed path requires a minimum of 3 points (a triangle)"},
      {"Draw.path(ctx, [[0, 0], [1, 1], [2, 0]], thin, true)",
       "a closed path must end where it starts (its first and last points differ)"},
      {"Draw.path(ctx, [[0, 0], [1]], thin, false)", "path point 1 must be a list of at least 2 numbers (x,y,?z)"},
      {"Draw.path(ctx, [[0, 0], 4], thin, false)", "path point 1 must be a list of at least 2 numbers (x,y,?z)"},
      {"Draw.path(ctx, [[0, 0], [1, \"y\"]], thin, false)",
       "path point 1 must be a list of at least 2 numbers (x,y,?z)"},
      {"Draw.path(ctx, 3, thin, false)", "a path must be a List of points"},
      {"Draw.path(ctx, [[0, 0], [1, 1]], thin, 1)", "closed must be a Bool"},
      {"Draw.path3D(ctx, 4, thin, false)", "path must be a List of Vec, found \"Num\" instead"},
      {"Draw.path3D(ctx, [[0, 0, 0]], thin, false)", "a path requires a minimum of 2 points"},
      {"Draw.line3D(ctx, 1, [0, 0], thin)", "float3 expected a list as input"},
      {"Draw.line3D(ctx, [1], [0, 0], thin)", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Draw.ring3D(ctx, [0, 0], [1], 0, 90, 2, thin)", "float2 arguments require at least 2 elements (x,y)"},
      {"Draw.ring3D(ctx, [0, 0], 1, 0, 90, 2, thin)", "float2 expected a list as input"},
      {"Draw.frustum(ctx, [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1]], thin)",
       "need 8 corner points to draw a frustum (8 vec3s in a list)"},
      {"Draw.image(ctx, 0, 0, 0, 1, 1, 0, white, [0, 0, 1, 1], set)", "invalid material"},
      {"Draw.text(ctx, 0, 0, 0, 10, 10, \"hi\", 12, 0, white, 0, 0)", "invalid font! 0 is not a live font handle"},
      {"Draw.text(ctx, 0, 0, 0, 10, 10, \"hi\", 12, \"no such font\", white, 0, 0)",
       "invalid font! no font named `no such font` is loaded (a game's fonts are packed by the `fonts` of parcel.vx)"},
      {"Draw.text(ctx, 0, 0, 0, 10, 10, \"hi\", 12, 77, white, 0, 0)", "invalid font! 77 is not a live font handle"},
      {"Draw.text(ctx, 0, 0, 0, 10, 10, \"hi\", 12, null, white, 0, 0)",
       "invalid font! a font is named by its asset name (a String) or its handle (a Num)"},
      {"Draw.text(ctx, 0, 0, 0, 10, 10, 5, 12, 1, white, 0, 0)", "text must be a String"},
      {"Draw.camera(ctx, 4 * 4294967296 + 1, thin)", "invalid entity"},
      {"Draw.camera(ctx, 10 * 4294967296 + 7, thin)",
       "invalid or destroyed entity `7` for arg `entity`!"},
  };
  std::string body;
  for (const Case& k : cases)
    body += std::string("Sys.print(Fiber.new { ") + k.call + " }.try())\n";
  body += "Draw.commit(ctx)\n";
  const std::string out = script(body);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].message) << cases[i].call;
  // Nothing was drawn by any refused call.
  rd::Context* c = last_context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c->geometry), 0u);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c->geometry_3d), 0u);
}

TEST_F(DrawScriptTest, CameraDrawsTheFrustumOfAnEntitysCamera) {
  namespace vw = vexa::world;
  vw::Universe* u = vw::init();
  ASSERT_NE(u, nullptr);
  struct Stop {
    vw::Universe* u;
    ~Stop() { vw::shutdown(u); }
  } stop{u};
  const vw::World w = vw::create_world(vexa::hash32("w"));
  const u32 cam = vw::create_entity(w), plain = vw::create_entity(w);
  ASSERT_NE(vw::camera_create(vw::Entity{w, cam}), 0u);
  ASSERT_TRUE(vw::world_find(w)->_cameras.set_ortho(cam, 0, 100, 200, 0, -10, 10));
  const std::string out = script("Draw.camera(ctx, " + tagged(10, cam) + ", thin)\n"
                                 "Sys.print(Fiber.new { Draw.camera(ctx, " + tagged(10, plain) + ", thin) }.try())\n");
  EXPECT_EQ(out, "entity `" + std::to_string(plain) + "` has no camera\n");
  // The frustum's 12 edges reach the 3D stream, at the camera box's corners:
  // x from `left` to `left` + 200, y from `bottom` to `bottom` + 100, z from
  // -10 to 10 (the box is the clip cube taken back through the camera).
  auto expect_box = [&](float left, float bottom) {
    rd::Context* c = last_context();
    ASSERT_NE(c, nullptr);
    const u32 n = c->positions_3d.size / 4;
    ASSERT_GT(n, 0u);
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (u32 i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], c->positions_3d.data[i * 4 + k]);
        hi[k] = std::max(hi[k], c->positions_3d.data[i * 4 + k]);
      }
    EXPECT_NEAR(lo[0], left, 1e-3);
    EXPECT_NEAR(hi[0], left + 200, 1e-3);
    EXPECT_NEAR(lo[1], bottom, 1e-3);
    EXPECT_NEAR(hi[1], bottom + 100, 1e-3);
    EXPECT_NEAR(lo[2], -10, 1e-3);
    EXPECT_NEAR(hi[2], 10, 1e-3);
  };
  expect_box(0, 0);
  // The camera's view follows its entity's transform: moved to (50, 20), the
  // frustum drawn next stands there.
  ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{w, cam}, {50, 20, 0}, {0, 0, 0, 1}, {1, 1, 1}));
  vw::transform_sync_world(w);
  script("Draw.camera(ctx, " + tagged(10, cam) + ", thin)\n");
  expect_box(50, 20);
}

TEST_F(DrawScriptTest, DrawingCallsThatAreAcceptedAsTheyStand) {
  // Two open points draw a line; material 0 passes without a message and
  // draws no image; a ring too short to stroke is skipped; the frustum,
  // plus and plus3D draw their lines.
  EXPECT_EQ(script("Draw.path(ctx, [[0, 0], [1, 1]], thin, false)\n"
                   "Draw.image(ctx, 0, 0, 0, 1, 1, 0, white, [0, 0, 1, 1], 0)\n"
                   "Draw.ring(ctx, 0, 0, 0, 1, 1, 0, 360, 1, thin)\n"
                   "Draw.plus(ctx, [5, 5], 2, thin)\n"
                   "Draw.plus3D(ctx, [5, 5, 5], 2, thin)\n"
                   "var k = []\n"
                   "for (i in 0...8) k.add([i % 2, (i / 2).floor % 2, (i / 4).floor])\n"
                   "Draw.frustum(ctx, k, thin)\n"
                   "Draw.ring3D(ctx, [0, 0, 0], [16, 16], 0, 360, 2, thin)\n"
                   "Draw.circle(ctx, 0, 0, 0, 16, 16, 0, 360, 2, white)\n"
                   "Draw.ngon_solid(ctx, 0, 0, 0, 4, 4, 5, 0, white)\n"
                   "var zero = [0, 0, 0, 0]\n"
                   "Draw.quad_detailed(ctx, 0, 0, 0, 10, 10, 0, zero, zero, white)\n"
                   "Draw.rect_detailed(ctx, 0, 0, 0, 10, 10, 0, [2, 2, 2, 2], [1, 1, 1, 1], thin)\n"
                   "Sys.print(\"done\")\n"),
            "done\n");
  rd::Context* c = last_context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->images.size, 0u);
  EXPECT_GT(c->positions.size / 4, 15u * 3 + 27 + 18 + 24);
  // plus3D: 3 lines; frustum: 18 points; ring3D: 9 points.
  EXPECT_EQ(c->positions_3d.size / 4, 2u * (3 * 2 + 18 + 9));
}

// DejaVu Sans for "H" and "i", registered as the font asset "ui font".
class DrawTextTest : public DrawScriptTest {
 protected:
  u32 make_font() {
    vexa::test::TempFolder folder("vexa-draw-font");
    EXPECT_TRUE(folder.ok());
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 32, options.pixel_range = 4;
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string path = folder.file("dejavu.font");
    testing::internal::CaptureStdout();
    const bool compiled = vexa::pack::compile_font(dejavu, path, options, {{72, 73}, {105, 105}}, {});
    testing::internal::GetCapturedStdout();
    if (!compiled) return 0;
    std::ifstream face_in(dejavu, std::ios::binary), font_in(path, std::ios::binary);
    const std::vector<uint8_t> face_bytes((std::istreambuf_iterator<char>(face_in)), {});
    const std::vector<uint8_t> font_bytes((std::istreambuf_iterator<char>(font_in)), {});
    const u32 face = vexa::render::create_font_face(render_, vexa::id32("face"), face_bytes.data(), face_bytes.size());
    vexa::assets::set_handle(vexa::render::kTypeFontFace, vexa::id32("face"), face);
    const u32 font = vexa::render::create_font(render_, vexa::id32("ui font"), font_bytes.data(), font_bytes.size(),
                                               vexa::id32("face"));
    if (font) vexa::assets::set_handle(vexa::render::kTypeFont, vexa::id32("ui font"), font);
    return font;
  }
};

TEST_F(DrawTextTest, TextTakesAFontAndAnswersItsHandle) {
  const u32 font = make_font();
  ASSERT_NE(font, 0u);
  const std::string out = script("var a = Draw.text(ctx, 5, 6, 0, 100, 20, \"Hi\", 16, " + std::to_string(font) +
                                 ", white, 0, 0)\n"
                                 "var b = Draw.text(ctx, 5, 30, 0, 100, 20, \"iH\", 16, \"ui font\", white, 1, 1)\n"
                                 "Sys.print([(a / 4294967296).floor, a != b])\n"
                                 "Draw.commit(ctx)\n");
  EXPECT_EQ(out, "[14, true]\n");
  rd::Context* c = last_context();
  // Both texts are of one font: one batch draws them and they are pooled at the commit.
  EXPECT_EQ(c->text_batches_shown.size, 1u);
  ASSERT_EQ(c->free_texts.size, 2u);
  // Pooled in reverse drawing order (the next frame takes the first back first).
  const u32 second = (u32)(c->free_texts[0] >> 32);
  i32 length = 0;
  EXPECT_EQ(std::string(vexa::render::text_get_text(render_, second, &length)), "iH");
  EXPECT_EQ(vexa::render::text_get_align_horizontal(render_, second), 1u);
  // Sizes and bounds that are not usable numbers still lay out without harm.
  EXPECT_EQ(script("for (size in [0, -5, 1/0, 0/0, 1e30]) {\n"
                   "  Draw.text(ctx, 0/0, 1/0, 0, -10, 0/0, \"Hi\", size, \"ui font\", white, 300, -1)\n"
                   "}\n"
                   "Draw.commit(ctx)\n"
                   "Sys.print(\"laid out\")\n"),
            "laid out\n");
}

// A text's commit leaves its vertex buffers in its geometry, also for a text
// a draw context made and pools: a script that commits such a text reads
// them at once, before any frame (the context itself copies its pooled
// texts' glyphs into a batch and makes no buffers for them).
TEST_F(DrawTextTest, ACommittedTextHoldsItsVertexBuffersAtOnce) {
  ASSERT_NE(make_font(), 0u);
  const std::string out = script(
      "import \"vexa: render\" for Render, Geometry\n"
      "var buffers = Fn.new {|t| (0..2).map {|s| Geometry.get_vertex_buffer(Render.text_get_geometry(t), s) }.toList }\n"
      "var t = Draw.text(ctx, 5, 6, 0, 100, 20, \"Hi\", 16, \"ui font\", white, 0, 0)\n"
      "Sys.print(buffers.call(t))\n"
      "Render.text_set_text_buffer(t, \"iH\")\n"
      "Render.text_commit(t)\n"
      "Sys.print([Geometry.get_vert_count(Render.text_get_geometry(t)), buffers.call(t).all {|b| b != 0 }])\n"
      "Sys.print(buffers.call(t).map {|b| b % 4294967296 }.join(\" \"))\n");
  std::istringstream lines(out);
  std::string before, after, handles;
  std::getline(lines, before);
  std::getline(lines, after);
  std::getline(lines, handles);
  EXPECT_EQ(before, "[0, 0, 0]");
  EXPECT_EQ(after, "[12, true]");
  // The buffers hold the laid-out glyphs: 12 vertices of 16, 16 and 8 bytes.
  std::istringstream ids(handles);
  u32 b[3] = {0, 0, 0};
  ids >> b[0] >> b[1] >> b[2];
  EXPECT_EQ(device_->vertex_buffers[b[0]], 12u * 16);
  EXPECT_EQ(device_->vertex_buffers[b[1]], 12u * 16);
  EXPECT_EQ(device_->vertex_buffers[b[2]], 12u * 8);
}

// A string holding U+FFFF, which the line breaker reads as its end of text,
// is drawn like any other: the script goes on and the letters around it are
// laid out.
TEST_F(DrawTextTest, AStringHoldingUFFFFIsDrawn) {
  ASSERT_NE(make_font(), 0u);
  const std::string out = script(
      "import \"vexa: render\" for Render, Geometry\n"
      "var t = Draw.text(ctx, 20, 600, 0, 400, 30, \"H\\uFFFFi\", 24, \"ui font\", white, 0, 3)\n"
      "Sys.print(Geometry.get_vert_count(Render.text_get_geometry(t)))\n"
      "Draw.commit(ctx)\n");
  EXPECT_EQ(out, "12\n");
  rd::Context* c = last_context();
  ASSERT_EQ(c->free_texts.size, 1u);
  i32 length = 0;
  const char* text = vexa::render::text_get_text(render_, (u32)(c->free_texts[0] >> 32), &length);
  EXPECT_EQ(std::string(text, (size_t)length), "H\xEF\xBF\xBFi");
}

// Flags (pairs of regional indicators) and a lone indicator are drawn like
// any other text: the script goes on and the letters around them are laid out.
TEST_F(DrawTextTest, FlagsAreDrawn) {
  ASSERT_NE(make_font(), 0u);
  const std::string out = script(
      "import \"vexa: render\" for Render, Geometry\n"
      "for (s in [\"Hi\\U0001F1E9\\U0001F1EAiH\", \"\\U0001F1EB\", \"H\\U0001F1EBi\"]) {\n"
      "  var t = Draw.text(ctx, 20, 600, 0, 400, 30, s, 24, \"ui font\", white, 0, 3)\n"
      "  Sys.print(Geometry.get_vert_count(Render.text_get_geometry(t)))\n"
      "}\n"
      "Draw.commit(ctx)\n");
  EXPECT_EQ(out, "24\n0\n12\n");
}

// Draw.text takes strings as long as a text's string may be (262,144 bytes)
// and refuses a longer one as the text modifier does. A frame that drew the
// longest text gives its memory back once later frames draw short texts for
// as many frames in a row as storage must stay far past its need before it is
// given back (vx::array::kShrinkAfterFarUses): the pooled text's arrays, the
// batch's streams and its vertex buffers shrink to what the short texts need.
TEST_F(DrawTextTest, TheLongestTextIsDrawnOnceAndItsMemoryGivenBack) {
  ASSERT_NE(make_font(), 0u);
  const std::string out = script(
      "import \"vexa: render\" for Render, Geometry\n"
      "var longest = \"i\" * 262144\n"
      "var t = Draw.text(ctx, 0, 0, 0, 0, 0, longest, 16, \"ui font\", white, 0, 0)\n"
      "Sys.print(Geometry.get_vert_count(Render.text_get_geometry(t)))\n"
      "Sys.print(Fiber.new { Draw.text(ctx, 0, 0, 0, 0, 0, longest + \"i\", 16, \"ui font\", white, 0, 0) }.try())\n"
      "Draw.commit(ctx)\n");
  EXPECT_EQ(out, "1572864\na text takes at most 262144 bytes, got 262145\n");
  rd::Context* c = last_context();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->text_batches.size, 1u);
  const rd::TextBatch& batch = *c->text_batches[0];
  const u32 long_bytes = batch.buffer_bytes[0];
  EXPECT_EQ(long_bytes, 262144u * 6 * 16);
  // Later frames of short text, from the same context and the same pooled text.
  const u32 ctx = [&] {
    for (u32 h = 0x200001; h < 0x200001 + 64; ++h)
      if (rd::get(h) == c) return h;
    return 0u;
  }();
  ASSERT_NE(ctx, 0u);
  const f32 white[4] = {1, 1, 1, 1}, bounds[4] = {0, 0, 100, 20};
  const u32 font = vexa::assets::get_handle(vexa::render::kTypeFont, vexa::id32("ui font"));
  for (u32 frame = 0; frame < vx::array::kShrinkAfterFarUses; ++frame) {
    rd::text(ctx, bounds, 0, "Hi", 16, font, white, 0, 0, -1, 0, 0, 0);
    rd::commit(ctx);
  }
  ASSERT_EQ(c->text_batches.size, 1u);
  // Two glyphs: 12 vertices of 16, 16 and 8 bytes, in buffers and streams of about that size.
  EXPECT_EQ(device_->vertex_buffers[batch.vertex_buffers[0]], 12u * 16);
  EXPECT_EQ(device_->vertex_buffers[batch.vertex_buffers[1]], 12u * 16);
  EXPECT_EQ(device_->vertex_buffers[batch.vertex_buffers[2]], 12u * 8);
  for (const vx::Array<f32>* stream : {&batch.positions, &batch.colors, &batch.uvs})
    EXPECT_LT(stream->capacity * sizeof(f32), long_bytes / 16);
  ASSERT_EQ(c->free_texts.size, 1u);
  const vexa::render::Text* pooled = vexa::render::get_text(render_, (u32)(c->free_texts[0] >> 32));
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(pooled->codepoint_count, 2);
  EXPECT_LE(pooled->codepoints.capacity, 4096u);
  EXPECT_LE(pooled->line_breaks.capacity, 4096u);
  EXPECT_LE(pooled->boxes.capacity, 4096u);
  EXPECT_LE(pooled->vertex_positions.capacity, 4096u);
  EXPECT_LE(pooled->vertex_colors.capacity, 4096u);
  EXPECT_LE(pooled->vertex_uvs.capacity, 4096u);
}

// Frames that alternate a long text and a short one keep the storage the long
// one needs, however many of them there are: the batch's buffers and streams
// and the pooled text's arrays are not given back after each short frame (and
// taken again by the next long one).
TEST_F(DrawTextTest, TextsAlternatingLongAndShortKeepTheirStorage) {
  ASSERT_NE(make_font(), 0u);
  EXPECT_EQ(script("Draw.text(ctx, 0, 0, 0, 0, 0, \"Hi\", 16, \"ui font\", white, 0, 0)\nDraw.commit(ctx)\n"), "");
  rd::Context* c = last_context();
  ASSERT_NE(c, nullptr);
  const u32 ctx = [&] {
    for (u32 h = 0x200001; h < 0x200001 + 64; ++h)
      if (rd::get(h) == c) return h;
    return 0u;
  }();
  ASSERT_NE(ctx, 0u);
  const f32 white[4] = {1, 1, 1, 1}, bounds[4] = {0, 0, 100, 20};
  const u32 font = vexa::assets::get_handle(vexa::render::kTypeFont, vexa::id32("ui font"));
  const std::string long_text(50000, 'i');
  const u32 long_bytes = 50000u * 6 * 16;
  for (u32 frame = 0; frame < 3 * vx::array::kShrinkAfterFarUses; ++frame) {
    SCOPED_TRACE(frame);
    const bool is_long = frame % 2 == 0;
    rd::text(ctx, bounds, 0, is_long ? long_text.c_str() : "Hi", 16, font, white, 0, 0, -1, 0, 0, 0);
    rd::commit(ctx);
    ASSERT_EQ(c->text_batches.size, 1u);
    const rd::TextBatch& batch = *c->text_batches[0];
    ASSERT_EQ(device_->vertex_buffers[batch.vertex_buffers[0]], long_bytes);
    ASSERT_EQ(device_->vertex_buffers[batch.vertex_buffers[2]], long_bytes / 2);
    ASSERT_GE(batch.positions.capacity * sizeof(f32), long_bytes);
    ASSERT_EQ(c->free_texts.size, 1u);
    const vexa::render::Text* pooled = vexa::render::get_text(render_, (u32)(c->free_texts[0] >> 32));
    ASSERT_NE(pooled, nullptr);
    ASSERT_EQ(pooled->codepoint_count, is_long ? 50000 : 2);
    ASSERT_GE(pooled->codepoints.capacity, 50000u);
    ASSERT_GE(pooled->vertex_positions.capacity, 50000u * 24);
  }
}

}  // namespace

namespace {

TEST_F(DrawScriptTest, NumbersThatAreNotUsableDrawWithoutHarm) {
  // NaN, infinities and huge values in every position, angle, radius,
  // width and smoothness: shapes come out degenerate or bounded, never a
  // crash or an allocation of gigabytes.
  std::string body = "var odd = [0/0, 1/0, -1/0, 1e30, -1e30]\n"
                     "for (v in odd) {\n"
                     "  var s = [1, 1, 1, 1, v, 0, 1, 1, v]\n"
                     "  Draw.rect(ctx, v, 0, v, 10, v, v, s)\n"
                     "  Draw.rect_detailed(ctx, 0, 0, 0, v, 10, v, [v, v, -1, v], [v, 1, 0, v], s)\n"
                     "  Draw.quad_detailed(ctx, 0, 0, 0, 10, 10, 0, [v, v, v, v], [v, v, v, v], white)\n"
                     "  Draw.quad(ctx, v, v, v, v, v, v, [v, v, v, v])\n"
                     "  Draw.ngon(ctx, 0, 0, 0, v, v, 5, v, s)\n"
                     "  Draw.ngon_solid(ctx, 0, 0, 0, v, 1, 5, v, white)\n"
                     "  Draw.ring(ctx, 0, 0, 0, v, v, v, v, 3, s)\n"
                     "  Draw.circle(ctx, 0, 0, 0, v, v, 0, v, 3, white)\n"
                     "  Draw.line(ctx, v, 0, 1, v, 0, s)\n"
                     "  Draw.path(ctx, [[v, v], [1, v, v], [2, 0]], s, false)\n"
                     "  Draw.path3D(ctx, [[v, v, v], [1, 1, 1]], s, false)\n"
                     "  Draw.ring3D(ctx, [v, 0], [v, v], v, v, 2, s)\n"
                     "  Draw.plus(ctx, [v, v], v, s)\n"
                     "  Draw.plus3D(ctx, [v, v, v], v, s)\n"
                     "  Draw.commit(ctx)\n"
                     "}\n"
                     "Sys.print(\"drawn\")\n";
  const std::string out = script(body);
  EXPECT_NE(out.find("drawn\n"), std::string::npos) << out;
  // Outlines whose ends are not numbers cannot close; a stroke of width 1e30
  // with round joins along a ring of 4096 segments is refused before it is
  // walked.
  EXPECT_NE(out.find("cannot be stroked as a closed path, skipped"), std::string::npos);
  EXPECT_NE(out.find("exceed what one commit holds, skipped"), std::string::npos);
}

}  // namespace

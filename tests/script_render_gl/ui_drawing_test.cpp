// A script's own drawing into a control of a world UI, on real OpenGL: a
// quad, a quad with rounded corners and an image quad drawn with
// `UI.draw_quad`, `UI.draw_quad_detailed` and `UI.draw_image` before
// `World.tick`, between the tick and `World.render`, or in `Frame.end`. Each
// shows over the UI's own drawing of the controls (the control lies in a
// panel with a fill) and is cut to the control's clip (the panel's edge);
// the image keeps its own image beside an image control of the same UI.
#include "render/vexa.draw.h"
#include "script_render_gl/render_gl_host.h"
#include "shapes/vexa.shapes.2d.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "world/vexa.world.h"

namespace render_gl_script_test {
namespace {

// The probe game: a 960 x 640 canvas seen one unit a pixel, a dark blue
// panel from (100, 100) to (500, 400) and, inside it, a plain control from
// (150, 150) reaching past the panel's right edge to 550, which the script
// draws into at canvas (400, 180) to (540, 240): past the panel from x 500.
// An image control at (120, 300), 40 x 40, shows a green image.
const char* kProbe = R"WREN(
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform, Camera, UI
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
import "vexa: game" for Frame
import "vexa: ui/control" for Control
import "vexa: ui/panel" for UIPanel
import "vexa: ui/image" for UIImage

class Probe {
  static image(name, r, g, b) {
    var image = Image.create([name, 3, 14, 4, 4, 1, 1, 1, 1, 1])
    var bytes = Bytes.new(64)
    for (i in 0...16) {
      bytes.set(i * 4, r)
      bytes.set(i * 4 + 1, g)
      bytes.set(i * 4 + 2, b)
      bytes.set(i * 4 + 3, 255)
    }
    Image.update(image, 0, 0, 4, 4, 0, 0, bytes)
    return image
  }
  static make(site, kind) {
    __site = site
    __kind = kind
    __world = World.create("probe")
    __camera = Entity.create(__world, "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    __hud = Entity.create(__world, "hud")
    Transform.create(__hud)
    UI.create(__hud, 0, 0, 960, 640, 0, __camera)
    __back = UIPanel.create(__hud)
    Control.set_bounds(__back, 100, 100, 400, 300)
    UIPanel.set_color(__back, [0, 0, 0.5, 1])
    UIPanel.set_border(__back, 0, [0, 0, 0, 0])
    __spot = Control.create(__hud)
    Control.child_add(__back, __spot, false)
    Control.set_bounds(__spot, 50, 50, 400, 100)
    var picture = UIImage.create(__hud)
    Control.child_add(__back, picture, false)
    Control.set_bounds(picture, 20, 200, 40, 40)
    UIImage.set_image(picture, image("green", 0, 255, 0), 0)
    __red = image("red", 255, 0, 0)
    UI.commit(__hud)
    var sky = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
    __path = Render.create_path()
    Render.path_add_render_layer(__path, "world", ["default"], [],
        Render.render_layer("world", Render.sort_by_z_ascending, 0, "", sky))
  }
  static draw() {
    var depth = UI.draw_depth_of(__spot, 1)
    if (__kind == "quad") UI.draw_quad(__spot, 400, 180, depth, 140, 60, 0, [1, 0, 0, 1])
    if (__kind == "quad_detailed") {
      UI.draw_quad_detailed(__spot, 400, 180, depth, 140, 60, 0, [4, 4, 4, 4], [2, 2, 2, 2], [1, 0, 0, 1])
    }
    if (__kind == "image") UI.draw_image(__spot, 400, 180, depth, 140, 60, 0, [1, 1, 1, 1], [0, 0, 1, 1], __red, 0)
  }
  static frame() {
    if (__site == "before tick") draw()
    World.tick(__world, 1 / 60)
    if (__site == "between tick and render") draw()
    World.render(__world, __camera, __path, "screen", null)
    if (__site == "Frame.end") Frame.end(Fn.new { Probe.draw() })
  }
  static destroy() {
    World.destroy(__world)
    Image.destroy(__red)
  }
}
)WREN";

class ScriptUIDrawing : public RenderGLHostTest {
 protected:
  void SetUp() override {
    RenderGLHostTest::SetUp();
    start(true);
    if (HasFatalFailure()) return;
    vexa::input::init();
    vexa::shapes::init();
    vexa::render::draw::init();
    game_services_ = true;
    vexa::block::init();
    vexa::blocks::init();
    universe_ = vexa::world::init();
    ASSERT_NE(universe_, nullptr);
    // The blank image that image quads bind to the inputs their flags do not
    // choose, as every packed game carries it.
    std::vector<vexa::pack::Name> names;
    std::vector<vexa::pack::Item> items;
    ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, nullptr));
    for (const auto& item : items)
      if (item.type == vexa::pack::AssetType::image) {
        ASSERT_TRUE(vexa::assets::add_image(item.id, item.payload.data(), item.payload.size()));
      }
  }
  void TearDown() override {
    if (universe_) vexa::world::shutdown(universe_);
    universe_ = nullptr;
    vexa::blocks::shutdown();
    vexa::block::shutdown();
    RenderGLHostTest::TearDown();
  }
  // Pixels of the frame in the canvas box (x0, y0) to (x1, y1) (y down from
  // the window's top) that `pick` accepts.
  template <typename Pick>
  static int count_in(const std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1, Pick pick) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (pick(rgb.data() + ((size_t)(kHeight - 1 - y) * kWidth + x) * 3)) ++n;
    return n;
  }
  vexa::world::Universe* universe_ = nullptr;
};

TEST_F(ScriptUIDrawing, WhatAScriptDrawsIntoAControlShowsInThatFrameCutToItsClip) {
  run_ok(kProbe, "probe");
  const auto red = [](const uint8_t* p) { return p[0] > 240 && p[1] < 10 && p[2] < 10; };
  const auto blue = [](const uint8_t* p) { return p[0] < 10 && p[1] < 10 && p[2] > 120 && p[2] < 135; };
  const auto green = [](const uint8_t* p) { return p[0] < 10 && p[1] > 240 && p[2] < 10; };
  const auto black = [](const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; };
  int made = 0;
  for (const char* site : {"before tick", "between tick and render", "Frame.end"}) {
    for (const char* kind : {"quad", "quad_detailed", "image"}) {
      SCOPED_TRACE(std::string(kind) + " " + site);
      const std::string n = std::to_string(made++);
      run_ok(std::string("import \"probe\" for Probe\nProbe.make(\"") + site + "\", \"" + kind + "\")\n",
             ("make" + n).c_str());
      // Each frame as the engine runs it: the last frame's drawing replayed,
      // the game's tick and render, the frame's end queue.
      for (int f = 0; f < 3; ++f) {
        vexa::render::frame_submit(render_);
        run_ok("import \"probe\" for Probe\nProbe.frame()\n", ("frame" + n + "_" + std::to_string(f)).c_str());
        vexa::runtime::frame_tick();
      }
      vexa::render::frame_submit(render_);
      const std::vector<uint8_t> rgb = read_frame();
      EXPECT_EQ(count_in(rgb, 410, 190, 490, 230, red), 80 * 40) << "the drawing, over the panel's fill";
      EXPECT_EQ(count_in(rgb, 505, 185, 535, 235, black), 30 * 50) << "the drawing past the panel's edge";
      EXPECT_EQ(count_in(rgb, 110, 110, 390, 170, blue), 280 * 60) << "the panel";
      EXPECT_EQ(count_in(rgb, 125, 305, 155, 335, green), 30 * 30) << "the image control's own image";
      run_ok("import \"probe\" for Probe\nProbe.destroy()\n", ("destroy" + n).c_str());
    }
  }
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A world rendered twice in one frame (a split screen: the left half, then
// the right half of the window), its UI holding a green image control under
// a translucent red panel made after it, and the script drawing a blue quad,
// a white text on it, an opaque red quad over the text's right half, an
// image quad and a yellow quad over half of it. The first view is replayed
// with the frame after the second was drawn: it must show what its own
// submission drew.
const char* kSplitScreen = R"WREN(
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform, Camera, UI
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
import "vexa: assets" for Assets
import "vexa: ui/control" for Control
import "vexa: ui/panel" for UIPanel
import "vexa: ui/image" for UIImage

class Split {
  static green(name) {
    var image = Image.create([name, 3, 14, 4, 4, 1, 1, 1, 1, 1])
    var bytes = Bytes.new(64)
    for (i in 0...16) {
      bytes.set(i * 4 + 1, 255)
      bytes.set(i * 4 + 3, 255)
    }
    Image.update(image, 0, 0, 4, 4, 0, 0, bytes)
    return image
  }
  static make() {
    __world = World.create("split")
    __camera = Entity.create(__world, "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    __hud = Entity.create(__world, "hud")
    Transform.create(__hud)
    UI.create(__hud, 0, 0, 960, 640, 0, __camera)
    __font = Assets.get_handle("vexa: type/font.asset", "sample/font")
    var pic = UIImage.create(__hud)
    Control.set_bounds(pic, 300, 50, 150, 60)
    UIImage.set_image(pic, green("split green"), 0)
    var veil = UIPanel.create(__hud)
    Control.set_bounds(veil, 375, 40, 100, 80)
    UIPanel.set_color(veil, [1, 0, 0, 0.5])
    UIPanel.set_border(veil, 0, [0, 0, 0, 0])
    __spot = Control.create(__hud)
    Control.set_bounds(__spot, 500, 0, 460, 640)
    __green = green("split script green")
    UI.commit(__hud)
    var sky = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
    __path = Render.create_path()
    Render.path_add_render_layer(__path, "world", ["default"], [],
        Render.render_layer("world", Render.sort_by_z_ascending, 0, "", sky))
  }
  static frame() {
    var d = UI.draw_depth_of(__spot, 1)
    UI.draw_quad(__spot, 520, 50, d, 220, 60, 0, [0, 0, 1, 1])
    UI.draw_text(__spot, 530, 50, d, 200, 60, "WWWWWW", 40, __font, [1, 1, 1, 1], 0, 1)
    UI.draw_quad(__spot, 630, 40, d, 120, 80, 0, [1, 0, 0, 1])
    UI.draw_image(__spot, 520, 200, d, 200, 60, 0, [1, 1, 1, 1], [0, 0, 1, 1], __green, 0)
    UI.draw_quad(__spot, 620, 190, d, 120, 80, 0, [1, 1, 0, 1])
    World.tick(__world, 1 / 60)
    World.render(__world, __camera, __path, "screen", [0, 0, 0.5, 1])
    World.render(__world, __camera, __path, "screen", [0.5, 0, 0.5, 1])
  }
  static destroy() { World.destroy(__world) }
}
)WREN";

TEST_F(ScriptUIDrawing, AWorldRenderedTwiceInAFrameShowsItsUIInBothViews) {
  load_sample_font();
  run_ok(kSplitScreen, "split");
  run_ok("import \"split\" for Split\nSplit.make()\n", "make");
  for (int f = 0; f < 3; ++f) {
    vexa::render::frame_submit(render_);
    run_ok("import \"split\" for Split\nSplit.frame()\n", ("frame" + std::to_string(f)).c_str());
    vexa::runtime::frame_tick();
  }
  vexa::render::frame_submit(render_);
  const std::vector<uint8_t> rgb = read_frame();
  const auto near = [](int r, int g, int b) {
    return [=](const uint8_t* p) { return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8; };
  };
  // Canvas x maps to x / 2 in the left view and 480 + x / 2 in the right one.
  for (int view = 0; view < 2; ++view) {
    SCOPED_TRACE(view == 0 ? "first view" : "second view");
    const int at = view * 480;
    EXPECT_EQ(count_in(rgb, at + 190, 55, at + 224, 105, near(128, 127, 0)), 34 * 50)
        << "the image control under the translucent panel, blended once";
    EXPECT_EQ(count_in(rgb, at + 155, 55, at + 185, 105, near(0, 255, 0)), 30 * 50) << "the image control";
    EXPECT_EQ(count_in(rgb, at + 318, 45, at + 372, 115, near(255, 0, 0)), 54 * 70) << "the red quad over the text";
    EXPECT_EQ(count_in(rgb, at + 313, 195, at + 367, 265, near(255, 255, 0)), 54 * 70)
        << "the yellow quad over the image";
    EXPECT_EQ(count_in(rgb, at + 262, 205, at + 302, 255, near(0, 255, 0)), 40 * 50) << "the script's image";
    EXPECT_GT(count_in(rgb, at + 262, 55, at + 312, 105, near(0, 0, 255)), 0) << "the blue quad under the text";
  }
  run_ok("import \"split\" for Split\nSplit.destroy()\n", "destroy");
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A HUD row with a bar the script draws just above it (offset 1) and a
// marker over its whole subtree (offset -1), then an opaque grey pause panel
// made later over the left half of both: what the script draws into a
// control keeps that control's place in the UI's drawing order, so the later
// panel covers it.
const char* kPause = R"WREN(
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform, Camera, UI
import "vexa: render" for Render
import "vexa: ui/control" for Control
import "vexa: ui/panel" for UIPanel

class Pause {
  static make() {
    __world = World.create("pause")
    __camera = Entity.create(__world, "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    __hud = Entity.create(__world, "hud")
    Transform.create(__hud)
    UI.create(__hud, 0, 0, 960, 640, 0, __camera)
    __row = UIPanel.create(__hud)
    Control.set_bounds(__row, 100, 100, 400, 100)
    UIPanel.set_color(__row, [0, 0.6, 0, 1])
    UIPanel.set_border(__row, 0, [0, 0, 0, 0])
    var pause = UIPanel.create(__hud)
    Control.set_bounds(pause, 50, 50, 250, 300)
    UIPanel.set_color(pause, [0.5, 0.5, 0.5, 1])
    UIPanel.set_border(pause, 0, [0, 0, 0, 0])
    UI.commit(__hud)
    var sky = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
    __path = Render.create_path()
    Render.path_add_render_layer(__path, "world", ["default"], [],
        Render.render_layer("world", Render.sort_by_z_ascending, 0, "", sky))
  }
  static frame() {
    UI.draw_quad(__row, 110, 110, UI.draw_depth_of(__row, 1), 380, 30, 0, [1, 0, 0, 1])
    UI.draw_quad(__row, 110, 160, UI.draw_depth_of(__row, -1), 380, 30, 0, [1, 1, 0, 1])
    World.tick(__world, 1 / 60)
    World.render(__world, __camera, __path, "screen", null)
  }
  static destroy() { World.destroy(__world) }
}
)WREN";

TEST_F(ScriptUIDrawing, ALaterControlCoversWhatTheScriptDrewIntoAnEarlierOne) {
  run_ok(kPause, "pause");
  run_ok("import \"pause\" for Pause\nPause.make()\n", "make");
  for (int f = 0; f < 3; ++f) {
    vexa::render::frame_submit(render_);
    run_ok("import \"pause\" for Pause\nPause.frame()\n", ("frame" + std::to_string(f)).c_str());
    vexa::runtime::frame_tick();
  }
  vexa::render::frame_submit(render_);
  const std::vector<uint8_t> rgb = read_frame();
  const auto near = [](int r, int g, int b) {
    return [=](const uint8_t* p) { return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8; };
  };
  EXPECT_EQ(count_in(rgb, 115, 112, 295, 138, near(128, 128, 128)), 180 * 26) << "the pause panel over the bar";
  EXPECT_EQ(count_in(rgb, 115, 162, 295, 188, near(128, 128, 128)), 180 * 26) << "the pause panel over the marker";
  EXPECT_EQ(count_in(rgb, 305, 112, 485, 138, near(255, 0, 0)), 180 * 26) << "the bar past the pause panel";
  EXPECT_EQ(count_in(rgb, 305, 162, 485, 188, near(255, 255, 0)), 180 * 26) << "the marker past the pause panel";
  run_ok("import \"pause\" for Pause\nPause.destroy()\n", "destroy");
}

// A world rendered only every third frame while the script draws a marker
// into a control every frame, 60 units further right each frame: a UI
// drawing is for one frame, so the rendered frame shows its own marker only,
// none of the frames that were not rendered.
const char* kSkipped = R"WREN(
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform, Camera, UI
import "vexa: render" for Render
import "vexa: ui/control" for Control

class Skip {
  static make() {
    __world = World.create("skip")
    __camera = Entity.create(__world, "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    __hud = Entity.create(__world, "hud")
    Transform.create(__hud)
    UI.create(__hud, 0, 0, 960, 640, 0, __camera)
    __spot = Control.create(__hud)
    Control.set_bounds(__spot, 0, 0, 960, 640)
    UI.commit(__hud)
    var sky = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
    __path = Render.create_path()
    Render.path_add_render_layer(__path, "world", ["default"], [],
        Render.render_layer("world", Render.sort_by_z_ascending, 0, "", sky))
  }
  static frame(f) {
    UI.draw_quad(__spot, 50 + f * 60, 100, 0, 40, 40, 0, [1, 0, 0, 1])
    World.tick(__world, 1 / 60)
    if (f % 3 == 2) World.render(__world, __camera, __path, "screen", null)
  }
  static destroy() { World.destroy(__world) }
}
)WREN";

TEST_F(ScriptUIDrawing, AFrameThatIsNotRenderedLeavesNoDrawingForALaterOne) {
  run_ok(kSkipped, "skip");
  run_ok("import \"skip\" for Skip\nSkip.make()\n", "make");
  for (int f = 0; f < 6; ++f) {
    vexa::render::frame_submit(render_);
    run_ok("import \"skip\" for Skip\nSkip.frame(" + std::to_string(f) + ")\n", ("frame" + std::to_string(f)).c_str());
    vexa::runtime::frame_tick();
  }
  vexa::render::frame_submit(render_);
  const std::vector<uint8_t> rgb = read_frame();
  const auto red = [](const uint8_t* p) { return p[0] > 240 && p[1] < 10 && p[2] < 10; };
  EXPECT_EQ(count_in(rgb, 350, 100, 390, 140, red), 40 * 40) << "frame 5's marker";
  for (int f = 0; f < 5; ++f)
    EXPECT_EQ(count_in(rgb, 50 + f * 60, 100, 90 + f * 60, 140, red), 0) << "frame " << f << "'s marker";
  run_ok("import \"skip\" for Skip\nSkip.destroy()\n", "destroy");
}

}  // namespace
}  // namespace render_gl_script_test

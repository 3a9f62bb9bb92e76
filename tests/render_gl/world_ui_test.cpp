// The world UI on real OpenGL with the engine's base render data, as a packed
// game has it: the UI draws through its own bases (`ui_solid`, `ui_font`), a
// clipping panel cuts what its children draw (text, shapes and images) at
// its edge and nothing else, what a script draws into a control shows in
// that frame, and controls draw their text in
// the default UI font that the packing tool adds to every game, with no font
// of the game's own. Each frame is the world ticked, rendered through a camera
// into an image, the frame's queue replayed and the image read back.

#include "assets/vexa.assets.h"
#include "input/vexa.input.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.images.h"
#include "tests/render_gl/renderer_fixture.h"
#include "tests/support/world_services.h"
#include "tools/pack/assets_parcels.h"
#include "vexa.bytereader.h"
#include "world/vexa.world.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.tick.h"
#include "world/vexa.world.ui.kinds.h"

namespace gl_test {
namespace {

namespace vw = vexa::world;

constexpr int kUIWidth = 160, kUIHeight = 96;

class WorldUIGL : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    vexa::test::start_world_services();
    vexa::input::init();
    vexa::render::draw::init();
    universe_ = vexa::test::start_universe(render_);
    ASSERT_NE(universe_, nullptr);
    make_target(kUIWidth, kUIHeight);
    world_ = vw::create_world(hash32("ui"));
  }
  void TearDown() override {
    if (universe_) vw::shutdown(universe_);
    universe_ = nullptr;
    vexa::render::draw::shutdown();
    vexa::input::destroy();
    vexa::test::stop_world_services(universe_);
    RendererTest::TearDown();
  }

  // The default UI font as the packing tool packs it into every game (its
  // face and compiled font in the release parcel, the compiled font from the
  // build's cache), loaded through the asset store as a game's parcel is.
  void load_default_font() {
    vexa::pack::ReleaseParcel parcel;
    std::string error;
    testing::internal::CaptureStdout();
    const bool added =
        vexa::pack::add_base_ui_font(parcel, &error, vexa::pack::kBaseUIFontFile,
                                     std::string(VEXA_BINARY_DIR) + "/" + vexa::pack::kBaseUIFontCache);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(added) << error;
    parcel_ = vexa::pack::write_release_parcel(parcel);
    vexa::ByteReader reader(parcel_.data(), parcel_.size());
    ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
    ASSERT_NE(default_font(), 0u);
  }
  static u32 default_font() { return vexa::assets::get_handle(hash32("vexa: type/font.asset"), 0x29db9276u); }

  // A camera showing kUIWidth x kUIHeight world units from the origin, one per
  // pixel, y up, and a UI of that canvas seen through it (its canvas y runs
  // down from the top of the image).
  // A camera seeing depths from -range to range, and a UI canvas whose entity
  // stands at depth `canvas_z` (without a transform when it is 0).
  void make_ui(f32 range = 100000, f32 canvas_z = 0) {
    camera_ = vw::create_entity(world_);
    ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, camera_}, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    ASSERT_NE(vw::camera_create(vw::Entity{world_, camera_}), 0u);
    ASSERT_TRUE(vw::world_find(world_)->_cameras.set_ortho(camera_, 0, kUIHeight, kUIWidth, 0, -range, range));
    canvas_ = vw::create_entity(world_);
    if (canvas_z != 0) {
      ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, canvas_}, {0, 0, canvas_z}, {0, 0, 0, 1}, {1, 1, 1}));
    }
    const f32 pos[3] = {0, 0, 0}, size[2] = {(f32)kUIWidth, (f32)kUIHeight};
    ASSERT_NE(vw::create_ui(canvas_, pos, size, camera_), 0u);
  }

  std::vector<uint8_t> frame() {
    vw::ui_commit_now(canvas_);
    vw::world_tick(world_, 1.0 / 60);
    EXPECT_TRUE(vw::world_render(world_, camera_, path_, id("out"), nullptr));
    vexa::render::frame_submit(render_);
    return image_pixels(target_);
  }

  // Pixels of the image (y up from the bottom row) in canvas box (x0, y0) to
  // (x1, y1) (y down from the top) that `pick` accepts.
  template <typename Pick>
  static int count(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, Pick pick) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (pick(&px[((size_t)(kUIHeight - 1 - y) * kUIWidth + x) * 4])) ++n;
    return n;
  }
  static bool light(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }
  static bool black(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

  vw::Universe* universe_ = nullptr;
  vw::World world_ = 0;
  u32 camera_ = 0, canvas_ = 0;
  vexa::pack::Bytes parcel_;
};

TEST_F(WorldUIGL, TheUIDrawsThroughItsOwnBases) {
  make_ui();
  const vw::UIData* ui = vw::ui_get(canvas_);
  ASSERT_NE(ui, nullptr);
  const vexa::render::draw::Context* c = vexa::render::draw::get(ui->draw_context);
  ASSERT_NE(c, nullptr);
  const auto basis_of = [&](u32 material) { return render_->_materials.get(material)->basis; };
  EXPECT_EQ(basis_of(c->material_solid),
            vexa::render::get_material_basis(render_, hash32("vexa: material_basis/ui_solid")));
  EXPECT_EQ(basis_of(c->material_font),
            vexa::render::get_material_basis(render_, hash32("vexa: material_basis/ui_font")));
}

TEST_F(WorldUIGL, AClippingPanelCutsItsChildrenAtItsEdge) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  // A dark blue panel from canvas (10, 4) to (80, 48), without a border, in
  // the upper part of the canvas (a clip read upside down would miss it).
  const u32 panel = vw::ui_create_panel(canvas_);
  const f32 panel_box[4] = {10, 4, 70, 44}, blue[4] = {0, 0, 0.5f, 1}, none[4] = {0, 0, 0, 0};
  vw::control_set_bounds_abs(panel, panel_box);
  ASSERT_TRUE(vw::ui_panel_set_color(panel, blue));
  ASSERT_TRUE(vw::ui_panel_set_border(panel, 0, none));
  // A label in it, in white, whose text runs far past the panel's right edge.
  const u32 label = vw::ui_create_label(canvas_);
  ASSERT_TRUE(vw::control_child_add(panel, label, false));
  const f32 label_box[4] = {16, 10, 140, 24}, white[4] = {1, 1, 1, 1};
  vw::control_set_bounds_abs(label, label_box);
  ASSERT_TRUE(vw::ui_label_set_text(label, "HHHHHHHHHHHHHHHH", -1));
  ASSERT_TRUE(vw::ui_label_set_color(label, white));
  ASSERT_TRUE(vw::ui_label_set_text_size(label, 20));
  // A green panel in it, below the label, reaching past its right and lower edges.
  const u32 inner = vw::ui_create_panel(canvas_);
  ASSERT_TRUE(vw::control_child_add(panel, inner, false));
  const f32 inner_box[4] = {40, 36, 70, 30}, green[4] = {0, 0.6f, 0, 1};
  vw::control_set_bounds_abs(inner, inner_box);
  ASSERT_TRUE(vw::ui_panel_set_color(inner, green));
  ASSERT_TRUE(vw::ui_panel_set_border(inner, 0, none));

  // An image control in it (drawn with a material of the UI's solid basis),
  // left of the green panel, reaching below the blue one.
  const u32 red_image = vexa::render::create_image(render_, image_desc(ImageType::image2D, 14, 4, 4));
  ASSERT_NE(red_image, 0u);
  std::vector<uint8_t> red_pixels(4 * 4 * 4, 0);
  for (size_t i = 0; i < red_pixels.size(); i += 4) red_pixels[i] = red_pixels[i + 3] = 255;
  device_->image_update(red_image, 0, 0, 4, 4, 0, 0, red_pixels.data(), (u32)red_pixels.size());
  const u32 picture = vw::ui_create_image(canvas_);
  ASSERT_TRUE(vw::control_child_add(panel, picture, false));
  const f32 picture_box[4] = {14, 38, 20, 40};
  vw::control_set_bounds_abs(picture, picture_box);
  ASSERT_TRUE(vw::ui_image_set_image(picture, red_image, 0));

  const auto is_green = [](const uint8_t* p) { return p[0] < 10 && p[1] > 140 && p[1] < 170 && p[2] < 10; };
  const auto is_red = [](const uint8_t* p) { return p[0] > 240 && p[1] < 10 && p[2] < 10; };
  std::vector<uint8_t> px = frame();
  // Inside the panel: its blue, the label's glyphs, the green panel's part.
  EXPECT_GT(count(px, 12, 6, 78, 46, [](const uint8_t* p) { return p[0] < 10 && p[1] < 10 && p[2] > 120; }), 500);
  EXPECT_GT(count(px, 16, 10, 80, 34, light), 150) << "the label's text inside the panel";
  EXPECT_GT(count(px, 41, 37, 80, 48, is_green), 300) << "the green panel inside the blue one";
  EXPECT_GT(count(px, 15, 39, 34, 48, is_red), 150) << "the image inside the blue panel";
  // Right of the panel and below it: the cleared image, no text and no green.
  EXPECT_EQ(count(px, 81, 0, kUIWidth, 70, [](const uint8_t* p) { return !black(p); }), 0)
      << "what the panel's children draw past its right edge";
  EXPECT_EQ(count(px, 0, 49, kUIWidth, kUIHeight, [](const uint8_t* p) { return !black(p); }), 0)
      << "what the panel's children draw below it";

  // The same controls without clipping: the text and the green panel run past the edges.
  vw::control_set_clip(panel, false);
  vw::control_set_clip(inner, false);
  px = frame();
  EXPECT_GT(count(px, 81, 10, kUIWidth, 34, light), 150) << "the label's text past the panel";
  EXPECT_GT(count(px, 81, 37, 110, 66, is_green), 500) << "the green panel past the blue one";
  EXPECT_GT(count(px, 15, 49, 34, 78, is_red), 500) << "the image below the blue panel";
}

// Clipping keeps a control's descendants within its bounds and cuts nothing
// else: not its parent's fill where it lies, not a control drawn after it,
// not a control at the root over a clipping root panel.
class WorldUIClipGL : public WorldUIGL {
 protected:
  // A panel in one colour, without a border, at canvas box (x, y, w, h),
  // inside `parent` when given.
  u32 panel(const f32 box[4], const f32 color[4], u32 parent = 0) {
    const u32 p = vw::ui_create_panel(canvas_);
    static constexpr f32 kNone[4] = {0, 0, 0, 0};
    EXPECT_TRUE(vw::ui_panel_set_color(p, color));
    EXPECT_TRUE(vw::ui_panel_set_border(p, 0, kNone));
    if (parent) {
      EXPECT_TRUE(vw::control_child_add(parent, p, false));
    }
    vw::control_set_bounds_abs(p, box);
    return p;
  }
  // A control that draws nothing and clips, inside `parent`.
  u32 clipper(const f32 box[4], u32 parent) {
    const u32 c = vw::ui_create_control(canvas_);
    EXPECT_TRUE(vw::control_child_add(parent, c, false));
    vw::control_set_bounds_abs(c, box);
    vw::control_set_clip(c, true);
    return c;
  }
  static bool blue(const uint8_t* p) { return p[0] < 10 && p[1] < 10 && p[2] > 120; }
  static bool green(const uint8_t* p) { return p[0] < 10 && p[1] > 140 && p[2] < 10; }
  static constexpr f32 kBlue[4] = {0, 0, 0.5f, 1}, kGreen[4] = {0, 0.6f, 0, 1};
};

TEST_F(WorldUIClipGL, AClippingChildLeavesItsParentsFillWhole) {
  make_ui();
  const f32 outer[4] = {10, 4, 70, 44}, inner[4] = {30, 14, 30, 20};
  const u32 parent = panel(outer, kBlue);
  clipper(inner, parent);
  for (const bool parent_clips : {true, false}) {
    SCOPED_TRACE(parent_clips ? "the panel clips" : "the panel does not clip");
    vw::control_set_clip(parent, parent_clips);
    const std::vector<uint8_t> px = frame();
    // Where the clipping child lies, and around it: the panel's blue.
    EXPECT_EQ(count(px, 30, 14, 60, 34, blue), 30 * 20) << "the panel's fill where its clipping child lies";
    EXPECT_EQ(count(px, 10, 4, 80, 48, blue), 70 * 44) << "the panel's whole fill";
  }
}

TEST_F(WorldUIClipGL, AClippingControlCutsItsDescendantsAtItsBounds) {
  make_ui();
  // A blue panel; a clipping control inside it; a green panel inside that,
  // reaching past its right and lower edges (and past the blue panel's).
  const f32 outer[4] = {10, 4, 110, 70}, middle[4] = {30, 14, 40, 30}, inner[4] = {50, 24, 100, 60};
  const u32 parent = panel(outer, kBlue);
  const u32 clip = clipper(middle, parent);
  panel(inner, kGreen, clip);
  const std::vector<uint8_t> px = frame();
  EXPECT_EQ(count(px, 50, 24, 70, 44, green), 20 * 20) << "the green panel within the clipping control";
  EXPECT_EQ(count(px, 70, 4, kUIWidth, kUIHeight, green) + count(px, 10, 44, 70, kUIHeight, green), 0)
      << "the green panel past the clipping control's edges";
  EXPECT_EQ(count(px, 70, 24, 120, 74, blue), 50 * 50) << "the blue panel where the green one is cut away";
  EXPECT_EQ(count(px, 30, 14, 50, 44, blue) + count(px, 50, 14, 70, 24, blue), 20 * 30 + 20 * 10)
      << "the blue panel inside the clipping control, beside the green one";
}

TEST_F(WorldUIClipGL, ALabelAtTheRootShowsOverARootPanel) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  // A clipping panel at the root, then a label at the root over it.
  const f32 box[4] = {10, 4, 140, 40};
  const u32 back = panel(box, kBlue);
  ASSERT_TRUE(vw::control_get_clip(back));
  const u32 label = vw::ui_create_label(canvas_);
  const f32 label_box[4] = {16, 10, 120, 24}, white[4] = {1, 1, 1, 1};
  vw::control_set_bounds_abs(label, label_box);
  ASSERT_TRUE(vw::ui_label_set_text(label, "HHHHHHHH", -1));
  ASSERT_TRUE(vw::ui_label_set_color(label, white));
  ASSERT_TRUE(vw::ui_label_set_text_size(label, 20));
  const std::vector<uint8_t> px = frame();
  EXPECT_GT(count(px, 16, 10, 136, 34, light), 150) << "the label's text over the panel";
  EXPECT_GT(count(px, 10, 4, 150, 44, blue), 140 * 40 / 2) << "the panel around the text";
}

TEST_F(WorldUIClipGL, AControlDrawnAfterAClippingSiblingIsNotCut) {
  make_ui();
  // In a blue panel: a clipping control, then a green panel overlapping it.
  const f32 outer[4] = {10, 4, 110, 70}, first[4] = {20, 10, 40, 30}, later[4] = {40, 20, 50, 30};
  const u32 parent = panel(outer, kBlue);
  clipper(first, parent);
  const u32 after = panel(later, kGreen, parent);
  for (const bool later_clips : {false, true}) {
    SCOPED_TRACE(later_clips ? "the later panel clips" : "the later panel does not clip");
    vw::control_set_clip(after, later_clips);
    const std::vector<uint8_t> px = frame();
    EXPECT_EQ(count(px, 40, 20, 90, 50, green), 50 * 30) << "the later panel, over the clipping control and beside it";
  }
}

// A panel rounded on two corners only (a tab) fills its square corners to
// the corner point, cuts its rounded ones and fills its middle, at every
// smoothness (0 cutting the rounded corners straight). Corners 0 and 1 lie
// on the canvas's lower edge of the panel (the UI draws y up).
TEST_F(WorldUIClipGL, APanelRoundedOnTwoCornersKeepsItsSquareOnes) {
  make_ui();
  const f32 box[4] = {20, 20, 60, 40}, white[4] = {1, 1, 1, 1};
  const u32 tab = panel(box, white);
  const f32 radius[4] = {10, 10, 0, 0};
  // Pixel (x, y) of the canvas is drawn.
  auto drawn = [](const std::vector<uint8_t>& px, int x, int y) { return count(px, x, y, x + 1, y + 1, light) == 1; };
  for (const f32 s : {0.0f, 0.5f, 1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    const f32 smooth[4] = {s, s, s, s};
    ASSERT_TRUE(vw::ui_panel_set_radius(tab, radius, smooth));
    const std::vector<uint8_t> px = frame();
    // The square corners (upper), filled to the corner pixel.
    EXPECT_TRUE(drawn(px, 20, 20)) << "upper left corner";
    EXPECT_TRUE(drawn(px, 79, 20)) << "upper right corner";
    // The rounded corners (lower): cut at the corner, inside their arc
    // unless cut straight, filled further in.
    EXPECT_FALSE(drawn(px, 21, 58)) << "lower left corner";
    EXPECT_FALSE(drawn(px, 78, 58)) << "lower right corner";
    EXPECT_EQ(drawn(px, 24, 55), s != 0) << "inside the lower left arc";
    EXPECT_EQ(drawn(px, 75, 55), s != 0) << "inside the lower right arc";
    EXPECT_TRUE(drawn(px, 26, 53)) << "lower left, further in";
    EXPECT_TRUE(drawn(px, 73, 53)) << "lower right, further in";
    // The middle and the middle of every edge.
    EXPECT_EQ(count(px, 30, 21, 70, 59, light), 40 * 38) << "the middle";
    EXPECT_TRUE(drawn(px, 50, 20) && drawn(px, 50, 59) && drawn(px, 20, 40) && drawn(px, 79, 40)) << "the edges";
    EXPECT_EQ(count(px, 0, 0, kUIWidth, 20, light) + count(px, 0, 60, kUIWidth, kUIHeight, light), 0)
        << "above and below the panel";
  }
}

// A clipping control cuts only what its own subtree draws: drawn over
// earlier controls it overlaps (siblings at the root, or in a clipping
// parent), it leaves them whole where it lies, whether it draws nothing,
// draws opaque or draws half-transparent.
TEST_F(WorldUIClipGL, AClippingControlLeavesTheEarlierControlsItOverlapsWhole) {
  make_ui();
  static constexpr f32 kClear[4] = {0, 0, 0, 0};
  static constexpr f32 kYellow[4] = {1, 1, 0, 1}, kCyan[4] = {0, 1, 1, 1}, kRed[4] = {1, 0, 0, 1},
                       kHalfRed[4] = {1, 0, 0, 0.5f};
  const auto is_yellow = [](const uint8_t* p) { return p[0] > 240 && p[1] > 240 && p[2] < 10; };
  const auto is_red = [](const uint8_t* p) { return p[0] > 240 && p[1] < 10 && p[2] < 10; };
  // Half red over cyan: about (128, 128, 128); half red over nothing would be (128, 0, 0).
  const auto is_mixed = [](const uint8_t* p) {
    return p[0] > 110 && p[0] < 145 && p[1] > 110 && p[1] < 145 && p[2] > 110 && p[2] < 145;
  };
  const auto is_cyan = [](const uint8_t* p) { return p[0] < 10 && p[1] > 240 && p[2] > 240; };
  struct Case {
    const char* what;
    const f32* under;
    const f32* over;  // null: an empty control that clips
    bool (*in_overlap)(const uint8_t*);
    bool (*under_alone)(const uint8_t*);
  };
  const Case cases[] = {
      {"an empty clipping control over a yellow panel", kYellow, nullptr, +is_yellow, +is_yellow},
      {"an opaque red panel over a yellow one", kYellow, kRed, +is_red, +is_yellow},
      {"a half-transparent red panel over a cyan one", kCyan, kHalfRed, +is_mixed, +is_cyan},
  };
  const f32 under_box[4] = {20, 10, 60, 40}, over_box[4] = {50, 30, 60, 40}, holder_box[4] = {10, 4, 140, 88};
  for (const bool in_parent : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (in_parent ? ", inside a clipping panel" : ", at the root"));
      const u32 holder = in_parent ? panel(holder_box, kClear) : 0;
      const u32 under = panel(under_box, k.under, holder);
      u32 over = 0;
      if (k.over) {
        over = panel(over_box, k.over, holder);
        ASSERT_TRUE(vw::control_get_clip(over));
      } else {
        if (holder) {
          over = clipper(over_box, holder);
        } else {
          over = vw::ui_create_control(canvas_);
          vw::control_set_bounds_abs(over, over_box);
          vw::control_set_clip(over, true);
        }
      }
      const std::vector<uint8_t> px = frame();
      EXPECT_EQ(count(px, 50, 30, 80, 50, k.in_overlap), 30 * 20) << "where they overlap";
      EXPECT_EQ(count(px, 20, 10, 50, 50, k.under_alone) + count(px, 50, 10, 80, 30, k.under_alone),
                30 * 40 + 30 * 20)
          << "the earlier panel beside the later control";
      vw::control_destroy(holder ? holder : over);
      if (!holder) vw::control_destroy(under);
    }
  }
}

// A UI draws in the order of its tree whatever a drawing is: the text of an
// earlier panel lies under a later panel that covers it, hidden by an
// opaque one and darkened by a half-transparent one, and an image too.
TEST_F(WorldUIClipGL, ALaterPanelCoversTheTextsAndImagesOfAnEarlierOne) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  const u32 white_image = vexa::render::create_image(render_, image_desc(ImageType::image2D, 14, 4, 4));
  ASSERT_NE(white_image, 0u);
  const std::vector<uint8_t> white_pixels(4 * 4 * 4, 255);
  device_->image_update(white_image, 0, 0, 4, 4, 0, 0, white_pixels.data(), (u32)white_pixels.size());
  static constexpr f32 kGrey[4] = {0.2f, 0.2f, 0.2f, 1}, kWhite[4] = {1, 1, 1, 1};
  static constexpr f32 kOpaque[4] = {0, 0, 0.5f, 1}, kHalfBlack[4] = {0, 0, 0, 0.5f};
  const auto brightest = [](const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) {
    int most = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) most = std::max(most, (int)px[((size_t)(kUIHeight - 1 - y) * kUIWidth + x) * 4]);
    return most;
  };
  // A grey panel holding a white label and a white image; over their right
  // half, a later panel.
  const f32 back_box[4] = {4, 4, 150, 80}, label_box[4] = {8, 8, 140, 30}, image_box[4] = {8, 44, 140, 30};
  const u32 back = panel(back_box, kGrey);
  const u32 label = vw::ui_create_label(canvas_);
  ASSERT_TRUE(vw::control_child_add(back, label, false));
  vw::control_set_bounds_abs(label, label_box);
  ASSERT_TRUE(vw::ui_label_set_text(label, "HHHHHHHHHHHHHHHH", -1));
  ASSERT_TRUE(vw::ui_label_set_color(label, kWhite));
  ASSERT_TRUE(vw::ui_label_set_text_size(label, 20));
  const u32 picture = vw::ui_create_image(canvas_);
  ASSERT_TRUE(vw::control_child_add(back, picture, false));
  vw::control_set_bounds_abs(picture, image_box);
  ASSERT_TRUE(vw::ui_image_set_image(picture, white_image, 0));
  const f32 over_box[4] = {80, 0, 80, 96};
  const u32 over = panel(over_box, kOpaque);
  frame();  // the first frame lays the text out
  std::vector<uint8_t> px = frame();
  EXPECT_GT(count(px, 8, 8, 78, 38, light), 100) << "the label left of the later panel";
  EXPECT_GT(count(px, 8, 44, 78, 74, light), 60 * 28) << "the image left of the later panel";
  EXPECT_EQ(brightest(px, 82, 0, 160, 96), 0) << "text or image over the opaque later panel";
  ASSERT_TRUE(vw::ui_panel_set_color(over, kHalfBlack));
  px = frame();
  const int dimmed = brightest(px, 82, 8, 148, 74);
  EXPECT_GT(dimmed, 100) << "the text and the image through the half-transparent panel";
  EXPECT_LT(dimmed, 135) << "the text and the image darkened by it";
}

// Clipping controls nested in each other cut what lies inside both to the
// intersection of their rectangles.
TEST_F(WorldUIClipGL, NestedClippingControlsCutToTheirIntersection) {
  make_ui();
  const f32 outer_box[4] = {10, 4, 100, 60}, inner_box[4] = {60, 30, 80, 50}, leaf_box[4] = {70, 40, 200, 200};
  const u32 outer = panel(outer_box, kBlue);
  const u32 inner = clipper(inner_box, outer);
  panel(leaf_box, kGreen, inner);
  const std::vector<uint8_t> px = frame();
  // Outer: x 10..110, y 4..64; inner: x 60..140, y 30..80; the green from (70, 40).
  EXPECT_EQ(count(px, 70, 40, 110, 64, green), 40 * 24) << "the green panel within both";
  EXPECT_EQ(count(px, 0, 0, kUIWidth, kUIHeight, green), 40 * 24) << "no green past either edge";
  EXPECT_EQ(count(px, 10, 4, 110, 40, blue) + count(px, 10, 40, 70, 64, blue), 100 * 36 + 60 * 24)
      << "the outer panel around the green";
}

// A scroll list inside a window, under a half-transparent overlay panel that
// covers the canvas: everything under the overlay shows through it at half
// its brightness, the list's items cut at the list's edge.
TEST_F(WorldUIClipGL, AScrollListInAWindowShowsUnderATranslucentOverlay) {
  make_ui();
  vw::ui_set_layout_mode(canvas_, 1);
  const u32 window = vw::ui_create_window(canvas_);
  const f32 window_box[4] = {10, 4, 120, 84};
  vw::control_set_bounds_abs(window, window_box);
  ASSERT_TRUE(vw::control_get_clip(window));
  const u32 list = vw::ui_create_list(canvas_);
  ASSERT_TRUE(vw::control_child_add(window, list, false));
  const f32 list_box[4] = {20, 30, 80, 40};
  vw::control_set_bounds_abs(list, list_box);
  static constexpr f32 kRed[4] = {0.8f, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    const u32 item = vw::ui_create_panel(canvas_);
    static constexpr f32 kNoBorder[4] = {0, 0, 0, 0};
    ASSERT_TRUE(vw::ui_panel_set_color(item, i % 2 ? kRed : kGreen));
    ASSERT_TRUE(vw::ui_panel_set_border(item, 0, kNoBorder));
    vw::control_set_size(item, 80, 16);
    ASSERT_TRUE(vw::ui_list_add(list, item));
  }
  const f32 overlay_box[4] = {0, 0, (f32)kUIWidth, (f32)kUIHeight}, half_black[4] = {0, 0, 0, 0.5f};
  const u32 overlay = panel(overlay_box, half_black);
  vw::control_set_visible(overlay, false);
  frame();  // the first frame lays the list out
  const std::vector<uint8_t> bare = frame();
  EXPECT_GT(count(bare, 20, 30, 100, 70, green), 16 * 60) << "the list's green items";
  EXPECT_EQ(count(bare, 0, 71, kUIWidth, kUIHeight, green), 0) << "items past the list's bottom edge";
  vw::control_set_visible(overlay, true);
  frame();
  const std::vector<uint8_t> covered = frame();
  int off = 0;
  for (size_t i = 0; i < bare.size(); i += 4)
    for (int k = 0; k < 3; ++k)
      if (std::abs((int)covered[i + k] - (int)bare[i + k] / 2) > 2) ++off;
  EXPECT_EQ(off, 0) << "channels not at half their brightness under the overlay";
}

// A UI keeps its own order in every sort mode of the layer that draws it,
// standing off the origin in z: a later sibling over an earlier one, and the
// texts of a control over its panel, both a label's own text and a pooled
// text (drawn by its font's batch).
TEST_F(WorldUIGL, AUIKeepsItsTreeOrderInEverySortMode) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, canvas_}, {0, 0, 5}, {0, 0, 0, 1}, {1, 1, 1}));
  const f32 none[4] = {0, 0, 0, 0}, blue[4] = {0, 0, 0.5f, 1}, green[4] = {0, 0.6f, 0, 1}, white[4] = {1, 1, 1, 1};
  // A blue panel holding a label and a pooled text, then a green panel
  // overlapping the blue one's right part.
  const u32 back = vw::ui_create_panel(canvas_);
  const f32 back_box[4] = {4, 4, 120, 80};
  vw::control_set_bounds_abs(back, back_box);
  ASSERT_TRUE(vw::ui_panel_set_color(back, blue));
  ASSERT_TRUE(vw::ui_panel_set_border(back, 0, none));
  const u32 label = vw::ui_create_label(canvas_);
  ASSERT_TRUE(vw::control_child_add(back, label, false));
  const f32 label_box[4] = {8, 8, 80, 24};
  vw::control_set_bounds_abs(label, label_box);
  ASSERT_TRUE(vw::ui_label_set_text(label, "HHHHH", -1));
  ASSERT_TRUE(vw::ui_label_set_color(label, white));
  ASSERT_TRUE(vw::ui_label_set_text_size(label, 20));
  const u32 writer = vw::ui_create_control(canvas_);
  ASSERT_TRUE(vw::control_child_add(back, writer, false));
  const f32 writer_box[4] = {8, 44, 80, 24};
  vw::control_set_bounds_abs(writer, writer_box);
  vw::control_set_render_fn(writer, [](vw::UIData& ui, vw::ControlData& c) {
    static constexpr f32 kWhite[4] = {1, 1, 1, 1};
    vw::ui_draw_text_impl(ui, c, c.rect, (f32)c.depth, "HHHHH", 20, default_font(), kWhite, 0, 1, -1, 0, 0, 0);
  });
  const u32 front = vw::ui_create_panel(canvas_);
  const f32 front_box[4] = {96, 20, 60, 40};
  vw::control_set_bounds_abs(front, front_box);
  ASSERT_TRUE(vw::ui_panel_set_color(front, green));
  ASSERT_TRUE(vw::ui_panel_set_border(front, 0, none));
  const auto is_green = [](const uint8_t* p) { return p[0] < 10 && p[1] > 140 && p[2] < 10; };
  struct Mode {
    const char* name;
    u8 sort;
  };
  for (const Mode m : {Mode{"unsorted", kSortUnsorted}, Mode{"by state", kSortByState}, Mode{"by depth", kSortByDepth},
                       Mode{"by z ascending", kSortByZAscending}, Mode{"by z descending", kSortByZDescending}}) {
    SCOPED_TRACE(m.name);
    path_ = vexa::render::create_path(render_);
    RenderLayerDesc desc;
    desc.name = id("default");
    desc.sort = m.sort;
    desc.targets.color[0].target = hash32("target");
    desc.targets.color[0].load_action = 2;
    desc.targets.color[0].store_action = 1;
    vexa::render::path_add_render_layer(render_, path_, id("default"), desc, nullptr, nullptr);
    frame();  // the first frame lays the texts out
    const std::vector<uint8_t> px = frame();
    EXPECT_EQ(count(px, 96, 20, 156, 60, is_green), 60 * 40) << "the later panel over the earlier one";
    EXPECT_GT(count(px, 8, 8, 88, 32, light), 100) << "the label's text over its panel";
    EXPECT_GT(count(px, 8, 44, 88, 68, light), 100) << "the pooled text over its panel";
  }
}

TEST_F(WorldUIGL, PooledTextsFollowTheClipOfTheirFrame) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  // A clipping panel whose child draws a pooled text (drawn again every
  // frame, shown by the draw context's batch of its font) running past the
  // panel's right edge.
  const u32 panel = vw::ui_create_panel(canvas_);
  const f32 none[4] = {0, 0, 0, 0};
  ASSERT_TRUE(vw::ui_panel_set_color(panel, none));
  ASSERT_TRUE(vw::ui_panel_set_border(panel, 0, none));
  const u32 writer = vw::ui_create_control(canvas_);
  ASSERT_TRUE(vw::control_child_add(panel, writer, false));
  vw::control_set_render_fn(writer, [](vw::UIData& ui, vw::ControlData& c) {
    static constexpr f32 kWhite[4] = {1, 1, 1, 1};
    vw::ui_draw_text_impl(ui, c, c.rect, (f32)c.depth, "HHHHHHHHHHHHHHHH", 20, default_font(), kWhite, 0, 1, -1, 0, 0,
                          0);
  });
  const f32 writer_box[4] = {4, 10, 150, 24};
  vw::control_set_bounds_abs(writer, writer_box);
  // The panel ends at x 40 for a frame, then at x 90: the text shows up to
  // each frame's edge (a batch kept from the first frame reads the clip of
  // the frame it shows).
  const f32 narrow[4] = {0, 4, 40, 44}, wide[4] = {0, 4, 90, 44};
  vw::control_set_bounds_abs(panel, narrow);
  std::vector<uint8_t> px = frame();
  EXPECT_GT(count(px, 4, 10, 40, 34, light), 50);
  EXPECT_EQ(count(px, 41, 0, kUIWidth, kUIHeight, light), 0);
  vw::control_set_bounds_abs(panel, wide);
  vw::control_set_bounds_abs(writer, writer_box);
  px = frame();
  EXPECT_GT(count(px, 45, 10, 88, 34, light), 50) << "the text between the old and the new edge";
  EXPECT_EQ(count(px, 91, 0, kUIWidth, kUIHeight, light), 0) << "the text past the new edge";
  const vexa::render::draw::Context* c = vexa::render::draw::get(vw::ui_get(canvas_)->draw_context);
  ASSERT_NE(c, nullptr);
  EXPECT_GT(c->text_batches_shown.size, 0u) << "the text is drawn by a batch";
}

TEST_F(WorldUIGL, AButtonDrawsItsTextInTheDefaultFontOfThePackedGame) {
  load_default_font();
  if (HasFatalFailure()) return;
  make_ui();
  // The game registers no font: the button takes the default UI font.
  const u32 button = vw::ui_create_button(canvas_);
  const f32 box[4] = {20, 20, 120, 40};
  vw::control_set_bounds_abs(button, box);
  ASSERT_TRUE(vw::ui_button_set_text(button, "Play game", -1));
  const std::vector<uint8_t> px = frame();
  // Its white text, over its face, inside its box and nowhere else.
  const int lit = count(px, 20, 20, 140, 60, light);
  EXPECT_GT(lit, 80) << "the button's text";
  EXPECT_LT(lit, 120 * 40 / 2) << "glyphs, not solid quads";
  EXPECT_EQ(count(px, 0, 0, kUIWidth, 18, light) + count(px, 0, 62, kUIWidth, kUIHeight, light), 0);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
}  // namespace gl_test

namespace gl_test {
namespace {

f64 g_drag_clock = 0;

// A drag on real OpenGL, driven by pointer input through the engine's input
// layer on a clock the test moves: each frame is the UI's input pass, the
// world rendered and read back, then the frame's input reset and the
// engine's sections (the drag-start timer among them) run.
class WorldUIDragGL : public WorldUIGL {
 protected:
  void SetUp() override {
    WorldUIGL::SetUp();
    g_drag_clock = 100;
    vexa::runtime::set_time_source([](void*) { return g_drag_clock; }, nullptr);
    vexa::runtime::time_init();
  }
  void TearDown() override {
    vexa::runtime::set_time_source(nullptr, nullptr);
    WorldUIGL::TearDown();
  }
  std::vector<uint8_t> drag_frame(f64 seconds = 1.0 / 60) {
    g_drag_clock += seconds;
    vw::world_tick_ui(world_);
    std::vector<uint8_t> px = frame();
    vexa::input::reset_frame();
    vexa::runtime::run_sections(seconds);
    return px;
  }
  // A panel of one colour, without a border, at canvas box (x, y, w, h).
  u32 flat_panel(const f32 box[4], const f32 color[4]) {
    static constexpr f32 kNone[4] = {0, 0, 0, 0};
    const u32 p = vw::ui_create_panel(canvas_);
    vw::control_set_bounds_abs(p, box);
    EXPECT_TRUE(vw::ui_panel_set_color(p, color));
    EXPECT_TRUE(vw::ui_panel_set_border(p, 0, kNone));
    return p;
  }
  // The outlines' pink (0.964, 0, 0.482).
  static bool pink(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] > 80 && p[2] < 170; }
};

// The target's outline and the ghost both lie over the target panel here
// (the pointer is in its middle, far from the press, so the ghost is a 32 x
// 32 square centred on the pointer): they show only when drawn over the
// controls. Once the button is let go, no outline is left.
// A UI whose entity stands in front of its camera's plane (a menu over the
// sprites, z 5, seen by a camera of depths -1000 to 1000) shows them too.
class WorldUIDragPlacesGL : public WorldUIDragGL, public testing::WithParamInterface<std::pair<f32, f32>> {};

TEST_P(WorldUIDragPlacesGL, TheOutlinesShowOverTheControlsWhileTheDragLasts) {
  make_ui(GetParam().first, GetParam().second);
  vw::ui_set_camera(canvas_, 0);  // window points are canvas points
  const f32 source_box[4] = {10, 20, 30, 30}, target_box[4] = {90, 20, 50, 50};
  const f32 blue[4] = {0, 0, 0.5f, 1}, green[4] = {0, 0.6f, 0, 1};
  const u32 source = flat_panel(source_box, blue);
  vw::control_set_allow_input(source, true);
  vw::control_set_allow_drag(source, true, hash32("item"));
  const u32 target = flat_panel(target_box, green);
  const ID32 tags[1] = {hash32("item")};
  vw::control_set_droppable_tags(target, tags, 1);
  const auto all_pink = [&](const std::vector<uint8_t>& px) { return count(px, 0, 0, kUIWidth, kUIHeight, pink); };

  vexa::input::mouse_move(25, 35, 1, 1, g_drag_clock, 0);
  drag_frame();
  vexa::input::mouse_down(25, 35, 1, g_drag_clock, 0);
  EXPECT_EQ(all_pink(drag_frame()), 0) << "pressed, before the drag delay";
  drag_frame(0.5);  // past the default delay, the button still held
  ASSERT_TRUE(vw::get_control_data(source)->dragging);
  vexa::input::mouse_move(115, 45, 90, 10, g_drag_clock, 0);
  drag_frame();
  const std::vector<uint8_t> px = drag_frame();
  // The target's outline, 2 units wide on its edge: its inner half over the
  // target's fill, on all four sides.
  EXPECT_GT(count(px, 90, 24, 91, 66, pink), 30) << "left edge";
  EXPECT_GT(count(px, 139, 24, 140, 66, pink), 30) << "right edge";
  EXPECT_GT(count(px, 94, 20, 136, 21, pink), 30) << "top edge";
  EXPECT_GT(count(px, 94, 69, 136, 70, pink), 30) << "bottom edge";
  // The ghost, (99, 29) to (131, 61), inside the target.
  EXPECT_GT(count(px, 98, 33, 101, 57, pink), 20) << "the ghost's left side";
  EXPECT_GT(count(px, 130, 33, 133, 57, pink), 20) << "the ghost's right side";
  EXPECT_EQ(count(px, 104, 34, 126, 56, pink), 0) << "inside the ghost: the target's fill";
  EXPECT_EQ(count(px, 0, 0, 80, kUIHeight, pink), 0) << "nothing near the dragged panel";

  vexa::input::mouse_up(115, 45, 1, g_drag_clock, 0);
  drag_frame();
  EXPECT_FALSE(vw::get_control_data(source)->dragging);
  EXPECT_EQ(all_pink(drag_frame()), 0) << "after the drop";
}

INSTANTIATE_TEST_SUITE_P(CameraRangesAndDepths, WorldUIDragPlacesGL,
                         testing::Values(std::make_pair(100000.0f, 0.0f), std::make_pair(1000.0f, 5.0f),
                                         std::make_pair(1000.0f, 900.0f)));

}  // namespace
}  // namespace gl_test

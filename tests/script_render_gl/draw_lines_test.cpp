// 3D lines of a script's draw context on a real OpenGL device, drawn with
// Render.submit_now into images of their own sizes and into the window
// (960 x 640), whole or through a smaller viewport: the style's width is
// pixels of what the submission draws into, so a line and a bent path come
// out exactly that wide wherever they are drawn.
#include <string>
#include <vector>

#include "script_render_gl/render_gl_host.h"

namespace render_gl_script_test {
namespace {

// Where a case draws: the window ("screen") or an image of its own size, and
// the submission's viewport as fractions of that target, y from its top.
struct LineTargetCase {
  const char* name;
  bool window;
  int width, height;  // the target's size in pixels
  float viewport[4];
};

const LineTargetCase kLineTargets[] = {
    {"a 64 x 64 image", false, 64, 64, {0, 0, 1, 1}},
    {"a 256 x 128 image", false, 256, 128, {0, 0, 1, 1}},
    {"the lower half of a 256 x 128 image", false, 256, 128, {0, 0.5f, 1, 0.5f}},
    {"the window", true, kWidth, kHeight, {0, 0, 1, 1}},
    {"the middle of the window", true, kWidth, kHeight, {0.25f, 0.25f, 0.5f, 0.5f}},
};

void PrintTo(const LineTargetCase& c, std::ostream* os) { *os << c.name; }

// The pixels of the viewport, RGBA bottom row first, and whether each is drawn
// (the pass clears it to black and the lines are white).
struct LineViewport {
  std::vector<uint8_t> rgba;
  int stride = 0;         // the target's width
  int x = 0, y = 0;       // the viewport's lower left corner in the target
  int width = 0, height = 0;
  bool lit(int vx, int vy) const {
    const size_t i = ((size_t)(y + vy) * stride + x + vx) * 4;
    return rgba[i] > 128 || rgba[i + 1] > 128 || rgba[i + 2] > 128;
  }
  // Drawn pixels of column vx between rows y0 and y1, and of row vy between columns x0 and x1.
  int column_run(int vx, int y0, int y1) const {
    int n = 0;
    for (int r = y0; r < y1; ++r) n += lit(vx, r);
    return n;
  }
  int row_run(int vy, int x0, int x1) const {
    int n = 0;
    for (int c = x0; c < x1; ++c) n += lit(c, vy);
    return n;
  }
};

class DrawLinesOnTargets : public RenderGLHostTest, public testing::WithParamInterface<LineTargetCase> {};

// A straight line3D across the lower part of the viewport, and a path3D that
// runs along x and bends up by a right angle, both 12 pixels wide in the
// viewport's own pixel units: the line and the path's first segment are
// measured down columns, its second segment along rows.
TEST_P(DrawLinesOnTargets, Line3DAndPath3DAreTheStylesWidthInTargetPixels) {
  const LineTargetCase& c = GetParam();
  start(true);
  if (HasFatalFailure()) return;
  vexa::input::init();
  vexa::shapes::init();
  vexa::render::draw::init();
  game_services_ = true;

  LineViewport v;
  v.stride = c.width;
  v.width = (int)(c.viewport[2] * c.width);
  v.height = (int)(c.viewport[3] * c.height);
  v.x = (int)(c.viewport[0] * c.width);
  v.y = c.height - ((int)(c.viewport[1] * c.height) + v.height);
  const std::string size = "[" + std::to_string(c.width) + ", " + std::to_string(c.height) + "]";
  const std::string viewport = "[" + std::to_string(c.viewport[0]) + ", " + std::to_string(c.viewport[1]) + ", " +
                               std::to_string(c.viewport[2]) + ", " + std::to_string(c.viewport[3]) + "]";
  const std::string out = run_ok(std::string(c.window ? "var target = \"screen\"\n" : "var target = \"lines\"\n") +
                                     "var size = " + size + "\nvar viewport = " + viewport + "\n" + R"WREN(
import "vexa: render" for Render, Image
import "vexa: draw" for Draw
import "vexa: bytes" for Floats
if (target != "screen") {
  var image = Image.create(["lines", 3, 14, size[0], size[1], 1, 1, 1, 1, 1])
  Render.define_resource("lines", image)
}
var path = Render.create_path()
Render.path_add_render_layer(path, "default", Render.render_layer("lines", Render.sort_none, 0, "",
    Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
var set = Render.create_set()
var context = Draw.create(set)
// The viewport's pixels as units, y up.
var w = (viewport[2] * size[0]).truncate
var h = (viewport[3] * size[1]).truncate
var style = [1, 1, 1, 1, 12, 0, 0, 0, 8]
Draw.line3D(context, [0.1 * w, 0.25 * h, 0], [0.9 * w, 0.25 * h, 0], style)
Draw.path3D(context, [[0.1 * w, 0.6 * h, 0], [0.5 * w, 0.6 * h, 0], [0.5 * w, 0.98 * h, 0]], style, false)
Draw.commit(context)
var projection = Floats.new(16)
projection.ortho(0, h, w, 0, -1, 1)
var camera = Floats.new(16)
camera.transform(0, 0, 0, 0, 0, 0, 1, 1, 1)
Render.submit_now(set, path, target, viewport, projection, camera)
Draw.destroy(context)
Render.destroy_set(set)
Render.destroy_path(path)
)WREN",
                                 "lines");
  if (c.window) {
    v.rgba.resize((size_t)kWidth * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, v.rgba.data());
  } else {
    // The bytes Image.get_bytes hands the scripts.
    const u32 image = vexa::render::resource_get_image(render_, vexa::id32("lines"));
    ASSERT_NE(image, 0u) << out;
    u32 bytes = 0;
    u8* pixels = device_->image_get_bytes(image, &bytes);
    ASSERT_NE(pixels, nullptr);
    v.rgba.assign(pixels, pixels + bytes);
    std::free(pixels);
  }
  ASSERT_EQ(v.rgba.size(), (size_t)c.width * c.height * 4);

  const int w = v.width, h = v.height;
  for (float t : {0.3f, 0.5f, 0.7f})
    EXPECT_EQ(v.column_run((int)(t * w), 0, (int)(0.45f * h)), 12) << "the line at x " << t << " of the width";
  for (float t : {0.2f, 0.3f})
    EXPECT_EQ(v.column_run((int)(t * w), (int)(0.45f * h), h), 12)
        << "the path's first segment at x " << t << " of the width";
  for (float t : {0.8f, 0.9f})
    EXPECT_EQ(v.row_run((int)(t * h), (int)(0.3f * w), w), 12)
        << "the path's second segment at y " << t << " of the height";
}

INSTANTIATE_TEST_SUITE_P(Targets, DrawLinesOnTargets, testing::ValuesIn(kLineTargets),
                         [](const testing::TestParamInfo<LineTargetCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum((unsigned char)*p)) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace render_gl_script_test

// What a game script can get wrong about images and draws, on the null device
// and on OpenGL: descriptions past the device's limits, regions outside their
// image, pixels short of their region and draws that count more vertices than
// their buffers hold are script errors (caught here with Fiber.try) or logged
// refusals, and the engine goes on drawing.
#include "script_render_gl/render_gl_host.h"

namespace render_gl_script_test {
namespace {

class ChecksTest : public RenderGLHostTest, public testing::WithParamInterface<bool> {
 protected:
  // The lines the script printed that start with `>`, without the mark.
  static std::string printed(const std::string& out) {
    std::istringstream lines(out);
    std::string line, kept;
    while (std::getline(lines, line))
      if (line.rfind("> ", 0) == 0) kept += line.substr(2) + "\n";
    return kept;
  }
};

TEST_P(ChecksTest, ImageMistakesAreScriptErrors) {
  start(GetParam());
  const std::string out = run_ok(R"WREN(
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
var attempt = Fn.new {|f|
  var fiber = Fiber.new(f)
  fiber.try()
  Sys.print("> %(fiber.error)")
}
var r8 = Image.create(["r8", 3, 37, 256, 256, 1, 1, 1, 1, 1])
var im = Image.create(["rgba", 3, 14, 4, 4, 1, 1, 1, 1, 1])
attempt.call { Image.update(r8, 0, 0, 256, 256, 0, 0, Bytes.new(16)) }
attempt.call { Image.update(im, 2147483647, 0, 2, 1, 0, 0, Bytes.new(64)) }
attempt.call { Image.update(im, 3, 3, 2, 1, 0, 0, Bytes.new(64)) }
attempt.call { Image.update(im, 0, 0, 1, 1, 3, 0, Bytes.new(4)) }
attempt.call { Image.create(["huge", 3, 14, 1000000000, 1000000000, 1, 1, 1, 1, 1]) }
attempt.call { Image.create(["big", 3, 14, 65536, 65536, 1, 1, 1, 1, 1]) }
attempt.call { Image.create(["cube", 6, 14, 8, 4, 1, 1, 1, 1, 1]) }
attempt.call { Image.create(["no format", 3, 35, 4, 4, 1, 1, 1, 1, 1]) }
attempt.call { Image.redefine(im, ["big", 3, 14, 65536, 65536, 1, 1, 1, 1]) }
// Within the limits, two terabytes of layers: OpenGL's driver refuses the
// texture; the null device, which keeps no pixels that large, takes it.
attempt.call { Sys.print("> valid %(Image.valid(Image.create(["vast", 4, 26, 8192, 8192, 1, 1, 2048, 1, 1])))") }
var layered = Image.create(["layered", 4, 14, 4, 4, 1, 1, 2, 1, 1])
attempt.call { Image.redefine(layered, ["vast", 4, 26, 8192, 8192, 1, 1, 2048, 1]) }
Sys.print("> %([Image.get_width(layered), Image.get_array_length(layered)])")
// The engine goes on: the images keep their sizes, and an r8 update that
// covers its region lands and reads back byte for byte.
var small = Image.create(["r8 small", 3, 37, 4, 4, 1, 1, 1, 1, 1])
var pixels = Bytes.new(16)
for (i in 0...16) pixels.set(i, i * 3)
Image.update(small, 0, 0, 4, 4, 0, 0, pixels)
var back = Bytes.new(1)
Image.get_bytes(small, back)
Sys.print("> %([back.length_(), back.get(5), back.get(15), Image.get_width(im), Image.get_width(r8)])")
)WREN",
                                 "image_checks");
  EXPECT_EQ(printed(out),
            "Image.update: the pixels are short of the region\n"
            "Image.update: the region lies outside the image\n"
            "Image.update: the region lies outside the image\n"
            "Image.update: the image has no such mip level\n"
            "Image.create: the width or height is larger than the device takes\n"
            "Image.create: the width or height is larger than the device takes\n"
            "Image.create: cube faces must be square\n"
            "Image.create: the pixel format is not one of 1 to 56 (but 35 and 36)\n"
            "Image.redefine: the width or height is larger than the device takes\n" +
                std::string(GetParam() ? "Image.create: the device refused the image\n"
                                         "Image.redefine: the device refused the image; it keeps its description\n"
                                         "[4, 2]\n"
                                       : "valid true\nnull\nnull\n[8192, 2048]\n") +
                "[16, 15, 45, 4, 256]\n");
  vexa::render::frame_submit(render_);
  if (GetParam()) { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); }
}

TEST_P(ChecksTest, DrawsPastTheirBuffersAreSkipped) {
  start(GetParam());
  const std::string first = run_ok(R"WREN(
import "vexa: render" for Render, Geometry, Material
import "vexa: bytes" for Floats
var buffer = Fn.new {|values|
  var floats = Floats.new(values.count)
  floats.set(values)
  return Render.create_vertex_buffer(floats, values.count * 4)
}
var material = Material.create("vexa: material_basis/solid")
var geometry = Geometry.create(Geometry.triangles, material, 3000000)
var buffers = [
  buffer.call([-1.5, -1.5, 0, 1, 1.5, -1.5, 0, 1, 0, 1.5, 0, 1]),
  buffer.call([1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]),
  buffer.call([0, 0, 1, 0, 0.5, 1]),
  buffer.call([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
]
for (slot in 0...4) {
  if (buffers[slot] != 0) Geometry.set_vertex_buffer(geometry, slot, buffers[slot])
}
var set = Render.create_set()
Render.set_add(set, geometry)
var path = Render.create_path()
var scene = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
Render.path_add_render_layer(path, "checks", ["default"], [],
    Render.render_layer("checks", Render.sort_by_state, 0, "", scene))
var projection = Floats.new(16)
projection.ortho(-2, 2, 2, -2, -1, 1)
var camera = Floats.new(16)
camera.transform(0, 0, 0, 0, 0, 0, 1, 1, 1)
class Scene {
  static draw(count) {
    Geometry.set_vert_count(__geometry, count)
    Render.submit(__set, __path, "screen", [0, 0, 1, 1], __projection, __camera)
  }
  static set(g, s, p, pr, c) {
    __geometry = g
    __set = s
    __path = p
    __projection = pr
    __camera = c
  }
}
Scene.set(geometry, set, path, projection, camera)
Scene.draw(3000000)
)WREN",
         "draws");
  vexa::render::frame_submit(render_);
  // On OpenGL the geometry has buffers, and three million vertices do not fit
  // three: the draw is skipped with a log line when it is recorded. The null
  // device keeps no buffers, so nothing is bound and nothing read.
  const std::string skipped = "draws count more vertices, indices or instances than their buffers hold, skipped";
  EXPECT_EQ(first.find(skipped) != std::string::npos, GetParam());
  const std::string again = run_ok("import \"draws\" for Scene\nScene.draw(3)\n", "again");
  EXPECT_EQ(again.find(skipped), std::string::npos);
  vexa::render::frame_submit(render_);
  if (GetParam()) {
    // The frame after draws the triangle (white) over the cleared screen.
    const std::vector<uint8_t> frame = read_frame();
    EXPECT_EQ(at(frame, 0, -1)[0], 255);
    EXPECT_EQ(at(frame, -1.9f, 1.9f)[0], 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

TEST_P(ChecksTest, LongColourValuesInMarkupAreRead) {
  start(GetParam());
  load_sample_font();
  if (HasFatalFailure()) return;
  // 60,000 digits in a colour: read in linear time without recursing (a
  // backtracking matcher overflows the stack on them); the text lays out.
  const std::string out = run_ok(R"WREN(
import "vexa: render" for Render
var set = Render.create_set()
var text = Render.create_text(0, 16, "sample/font", [1, 1, 1, 1], set)
var digits = "7" * 60000
var fiber = Fiber.new {
  Render.text_set_text_buffer(text, "[abc](color=%(digits),0.5,1) def")
  Render.text_commit(text)
}
fiber.try()
Sys.print("> %(fiber.error) %(Render.valid_text(text))")
Render.destroy_text(text)
)WREN",
                                 "colours");
  EXPECT_EQ(printed(out), "null true\n");
  vexa::render::frame_submit(render_);
}

INSTANTIATE_TEST_SUITE_P(Devices, ChecksTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Null"; });

}  // namespace
}  // namespace render_gl_script_test

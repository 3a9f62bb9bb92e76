// Images from scripts on a real OpenGL device: pixels uploaded with
// Image.update come back through Image.get_bytes, whole and by region, and
// pixels that do not cover their region are a script error that changes nothing;
// images that are not 2D are not read; SVG images are drawn beside the device.
#include <initializer_list>
#include <sstream>
#include <string>

#include "script_render_gl/render_gl_host.h"

namespace render_gl_script_test {
namespace {

using ImagesOnOpenGL = RenderGLHostTest;

// The lines of a script's output that start with one of `starts`, each
// ending in a line break: what the script printed, without the log's lines.
std::string image_lines_starting(const std::string& out, std::initializer_list<const char*> starts) {
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line))
    for (const char* start : starts)
      if (line.rfind(start, 0) == 0) {
        kept += line + "\n";
        break;
      }
  return kept;
}

TEST_F(ImagesOnOpenGL, UpdateAndGetBytesRoundTrip) {
  start(true);
  const std::string out = run_ok(R"WREN(
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
var image = Image.create(["gl image", 3, 14, 4, 2, 1, 1, 1, 1, 32])
var pixels = Bytes.new(32)
for (i in 0...32) pixels.set(i, (i * 7) % 128)
Image.update(image, 0, 0, 4, 2, 0, 0, pixels)
var back = Bytes.new(1)
Image.get_bytes(image, back)
var same = back.length_() == 32
for (i in 0...32) same = same && back.get(i) == pixels.get(i)
Sys.print([same, Image.get_width(image), Image.get_height(image), Image.get_pixel_format(image), Image.get_type(image)])
// Two pixels of row 1 from x 1.
var patch = Bytes.new(8)
for (i in 0...8) patch.set(i, 100)
Image.update(image, 1, 1, 2, 1, 0, 0, patch)
Image.get_bytes(image, back)
Sys.print([back.get(20), back.get(27), back.get(16), back.get(28) == pixels.get(28)])
// Four bytes for a region of eight pixels: a script error, the image stays.
var short = Fiber.new { Image.update(image, 0, 0, 4, 2, 0, 0, Bytes.new(4)) }
short.try()
Sys.print(short.error)
Image.get_bytes(image, back)
Sys.print([back.get(0) == pixels.get(0), back.get(20)])
)WREN",
                                 "images");
  EXPECT_EQ(image_lines_starting(out, {"[", "Image."}),
            "[true, 4, 2, 14, 3]\n[100, 100, 112, true]\nImage.update: the pixels are short of the region\n"
            "[true, 100]\n");
}

// On the real device too: a 3D image is not read (a script error, the Bytes
// keep their 64 bytes) and type 9 is refused as 0 is, making no image.
TEST_F(ImagesOnOpenGL, OnlyTwoDimensionalImagesAreReadAndTypesAreChecked) {
  start(true);
  const std::string out = run_ok(R"WREN(
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
var volume = Image.create(["gl volume", 8, 14, 2, 2, 2, 1, 1, 1, 0])
var back = Bytes.new(64)
for (i in 0...64) back.set(i, 9)
var read = Fiber.new { Image.get_bytes(volume, back) }
read.try()
Sys.print(read.error)
Sys.print([back.length_(), back.get(0), back.get(63), Image.get_type(volume)])
for (type in [0, 9]) {
  var made = Fiber.new { Image.create(["gl odd", type, 14, 2, 2, 1, 1, 1, 1, 0]) }
  made.try()
  Sys.print(made.error)
}
)WREN",
                                 "image_kinds");
  EXPECT_EQ(image_lines_starting(out, {"[", "Image."}),
            "Image.get_bytes: only 2D images (type 3) can be read, this one has type 8\n[64, 9, 9, 8]\n"
            "Image.create: the image type is not one of 1 to 8\n"
            "Image.create: the image type is not one of 1 to 8\n");
}

// An SVG image is drawn (in a process of its own) beside a live OpenGL device
// and its driver's threads, and reads back through Image.get_bytes.
TEST_F(ImagesOnOpenGL, SvgImagesAreDrawnBesideTheDevice) {
  start(true);
  const std::string out = run_ok(R"WREN(
import "vexa: render" for Image
import "vexa: bytes" for Bytes
import "vexa: triangulate" for Triangulate
var svg = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><rect width='50' height='100' fill='#ff0000'/></svg>"
var image = Triangulate.svg_to_image(svg, "px", 96, 8, 8)
var back = Bytes.new(0)
Image.get_bytes(image, back)
// Pixel (1, 1) is opaque red, (6, 1) clear (bytes read back signed).
Sys.print([back.length_(), back.get(36) & 255, back.get(37), back.get(39) & 255, back.get(59)])
)WREN",
                                 "svg_image");
  EXPECT_EQ(image_lines_starting(out, {"["}), "[256, 255, 0, 255, 0]\n") << out;
}

}  // namespace
}  // namespace render_gl_script_test

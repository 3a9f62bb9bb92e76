// The SVG methods of "vexa: triangulate" through the script host, on a
// renderer whose device keeps what it is given: the image's size, format and
// pixels (the drawing's scale and its colours inside and outside filled
// shapes), the geometry's buffers (indices, turned-over positions, colours),
// box and material, null and the parser's message for text that is no SVG,
// and the message of every refused argument.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "script/host/host_fixture.h"
#include "shapes/vexa.svg.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/render_formats.h"

namespace {

using vexa::render::BackendNone;

// The null device, with vertex and index buffers that keep their bytes.
class KeepingBackend final : public BackendNone {
 public:
  std::map<u32, std::vector<u8>> vertex, index;
  u32 next = 1;

  void create_vertex_buffer(u32* out, const void* data, u32 size) override {
    *out = next++;
    vertex[*out].assign((const u8*)data, (const u8*)data + size);
  }
  bool valid_vertex_buffer(u32 b) override { return vertex.count(b) != 0; }
  void destroy_vertex_buffer(u32 b) override { vertex.erase(b); }
  void create_index_buffer(u32* out, const void* data, u32 size) override {
    *out = next++;
    index[*out].assign((const u8*)data, (const u8*)data + size);
  }
  bool valid_index_buffer(u32 b) override { return index.count(b) != 0; }
  void destroy_index_buffer(u32 b) override { index.erase(b); }

  template <typename T>
  static std::vector<T> as(const std::vector<u8>& bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
};

const char* kPrelude = R"wren(
import "vexa: triangulate" for Triangulate
class T {
  static tag(h) { (h / 4294967296).floor }
  static low(h) { h % 4294967296 }
  // Text one byte past the 16 MiB bound, made by doubling.
  static too_long {
    var s = " "
    for (i in 0...24) s = s + s
    return s + " "
  }
  static error(fn) {
    var f = Fiber.new(fn)
    f.try()
    return f.error
  }
}
)wren";

class SvgScriptTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    device_ = new KeepingBackend();
    device_->init();
    render_ = vexa::render::create(device_);
    vexa::runtime::game::render = render_;
    define_basis();
  }

  void TearDown() override {
    vexa::runtime::game::render = nullptr;
    vexa::render::destroy(render_);
    delete device_;
    HostTest::TearDown();
  }

  // A shader library with empty functions, the vertex format "svg_pos" and
  // the basis "svg_basis" over them.
  void define_basis() {
    using namespace vexa::pack;
    ShaderLibraryText lib;
    ShaderBackendText glsl;
    glsl.language = vexa::hash32("glsl.330");
    glsl.functions.push_back({"vs", {}, "void main() {}"});
    glsl.functions.push_back({"fs", {}, "void main() {}"});
    lib.backends.push_back(glsl);
    const Bytes lib_bytes = write_shader_library(lib);
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, vexa::id32("svg_lib"), lib_bytes.data(), lib_bytes.size()));
    RenderVertexFormat pos{vexa::hash32("svg_pos"),
                           {{vexa::id32("position"), 13, 0, 0, 0}, {vexa::id32("color"), 15, 0, 1, 0}},
                           {8, 16}};
    const Bytes pipeline = write_render_pipeline({pos}, {});
    ASSERT_TRUE(
        vexa::render::load_render_pipeline(render_, vexa::id32("svg_pipeline"), pipeline.data(), pipeline.size()));
    MaterialBasisText b;
    b.vertex_format = vexa::hash32("svg_pos");
    b.vertex[0] = vexa::id32("svg_lib"), b.vertex[1] = vexa::id32("vs");
    b.fragment[0] = vexa::id32("svg_lib"), b.fragment[1] = vexa::id32("fs");
    b.layers = {vexa::hash32("default")};
    const Bytes basis = write_material_basis(b);
    ASSERT_TRUE(vexa::render::load_material_basis(render_, vexa::id32("svg_basis"), basis.data(), basis.size()));
  }

  std::string script(const std::string& body) {
    const std::string name = "svg" + std::to_string(++modules_);
    return run_ok(std::string(kPrelude) + body, name.c_str());
  }

  // The lines a script printed.
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) v.push_back(out.substr(start, nl - start));
    return v;
  }

  // The pixels the device keeps for an image.
  std::vector<u8> pixels(u32 image) {
    u32 size = 0;
    u8* copy = device_->image_get_bytes(image, &size);  // a malloc'd copy
    std::vector<u8> out(copy, copy + size);
    std::free(copy);
    return out;
  }

  // `svg` (no double quotes in it) drawn at width x height through the
  // script call; what the call logged goes to `log`.
  std::vector<u8> draw(const std::string& svg, u32 width, u32 height, std::string* log = nullptr) {
    const auto out = lines(script("var h = Triangulate.svg_to_image(\"" + svg + "\", \"px\", 96, " +
                                  std::to_string(width) + ", " + std::to_string(height) + ")\n"
                                  "Sys.print(T.low(h))\n"));
    EXPECT_FALSE(out.empty());
    if (out.empty()) return {};
    if (log) {
      log->clear();
      for (size_t i = 0; i + 1 < out.size(); ++i) *log += out[i] + "\n";
    }
    const u32 image = (u32)std::stoul(out.back());
    EXPECT_TRUE(vexa::render::valid_image(render_, image));
    return pixels(image);
  }

  KeepingBackend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  int modules_ = 0;
};

// The RGBA bytes of pixel (x, y) of an image `width` pixels wide.
const u8* pixel_at(const std::vector<u8>& px, u32 width, u32 x, u32 y) { return px.data() + ((size_t)y * width + x) * 4; }

constexpr const char* kSvgOpen = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' ";

// A red square up to (50, 50) and a blue one whose corner sets the bounds' end at (100, 50).
const char* kTwoSquares =
    "<svg xmlns='http://www.w3.org/2000/svg'>"
    "<rect width='50' height='50' fill='#ff0000'/>"
    "<rect x='99' y='49' width='1' height='1' fill='#0000ff' fill-opacity='0.5'/></svg>";

TEST_F(SvgScriptTest, ImageIsDrawnAtWidthOverTheBoundsEnd) {
  const auto out = lines(script(std::string("var svg = \"") + kTwoSquares + "\"\n" +
                                "var h = Triangulate.svg_to_image(svg, \"px\", 96, 256, 128)\n"
                                "Sys.print(T.tag(h))\nSys.print(T.low(h))\n"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "8");
  const u32 image = (u32)std::stoul(out[1]);
  ASSERT_TRUE(vexa::render::valid_image(render_, image));
  const vexa::render::ImageDesc desc = vexa::render::image_get_desc(render_, image);
  EXPECT_EQ(desc.format, vexa::render::ImageFormat::rgba8Unorm);
  u32 size = 0;
  u8* copy = device_->image_get_bytes(image, &size);  // a malloc'd copy
  const std::vector<u8> pixels(copy, copy + size);
  std::free(copy);
  ASSERT_EQ(size, 256u * 128u * 4u);
  const u8* px = pixels.data();
  auto at = [&](u32 x, u32 y) { return px + ((size_t)y * 256 + x) * 4; };
  // Scale 256 / 100 = 2.56: the red square covers 0 to 128 across and down.
  EXPECT_EQ(at(10, 10)[0], 255);
  EXPECT_EQ(at(10, 10)[3], 255);
  EXPECT_EQ(at(126, 126)[3], 255);
  EXPECT_EQ(at(130, 60)[3], 0);
  EXPECT_EQ(at(60, 127)[3], 255);
  // The blue corner square reaches the image's last pixel, at half alpha.
  EXPECT_EQ(at(255, 127)[2], 255);
  EXPECT_NEAR(at(255, 127)[3], 128, 1);
  EXPECT_EQ(at(250, 120)[3], 0);
}

TEST_F(SvgScriptTest, GeometryHasTheFillColoursTurnedPositionsBoxAndMaterial) {
  const auto out = lines(script(std::string("var svg = \"") + kTwoSquares + "\"\n" +
                                "var h = Triangulate.svg_to_geometry(svg, \"px\", 96, 0.1, 4, \"svg_basis\")\n"
                                "Sys.print(T.tag(h))\nSys.print(T.low(h))\n"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "3");
  const u32 g = (u32)std::stoul(out[1]);
  const vexa::render::Geometry* geo = vexa::render::get_geometry(render_, g);
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->primitive, 3);
  EXPECT_EQ(geo->index_type, 2);
  EXPECT_EQ(geo->count, 12u);
  EXPECT_EQ(geo->basis, vexa::render::get_material_basis(render_, vexa::id32("svg_basis")));
  const auto indices = KeepingBackend::as<u32>(device_->index.at(geo->index_buffer));
  ASSERT_EQ(indices.size(), 12u);
  const auto pos = KeepingBackend::as<f32>(device_->vertex.at(vexa::render::geometry_get_vertex_buffer(render_, g, 0)));
  const auto col = KeepingBackend::as<f32>(device_->vertex.at(vexa::render::geometry_get_vertex_buffer(render_, g, 1)));
  ASSERT_EQ(pos.size(), 8u * 2u);  // four corners a square
  ASSERT_EQ(col.size(), 8u * 4u);
  // The first square's triangles are red, the second's blue at half alpha;
  // y is turned over within the box: y' = (0 + 50) - y.
  for (size_t i = 0; i < indices.size(); ++i) {
    const u32 v = indices[i];
    ASSERT_LT(v, 8u);
    const f32* c = &col[v * 4];
    const f32 x = pos[v * 2], y = pos[v * 2 + 1];
    if (i < 6) {
      EXPECT_EQ(c[0], 1.0f);
      EXPECT_EQ(c[2], 0.0f);
      EXPECT_EQ(c[3], 1.0f);
      EXPECT_TRUE(x == 0.0f || x == 50.0f);
      EXPECT_TRUE(y == 0.0f || y == 50.0f);
    } else {
      EXPECT_EQ(c[0], 0.0f);
      EXPECT_EQ(c[2], 1.0f);
      EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
      EXPECT_TRUE(x == 99.0f || x == 100.0f);
      EXPECT_TRUE(y == 0.0f || y == 1.0f) << y;  // 49..50 turned over
    }
  }
  float box[6];
  vexa::render::geometry_get_aabb(render_, g, box);
  const float expected[6] = {50, 25, 0, 50, 25, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], expected[i]) << i;
}

TEST_F(SvgScriptTest, TextThatIsNoSvgIsReportedAtInfoAndStillGivesAHandle) {
  // The log prints into the script's output here: the readers' reports, then
  // the handles (a clear image, a geometry without triangles).
  const auto out = lines(script("Sys.print(T.tag(Triangulate.svg_to_image(\"<svg\", \"px\", 96, 8, 8)))\n"
                                "Sys.print(T.tag(Triangulate.svg_to_geometry(\"<svg\", \"px\", 96, 1, 4, \"svg_basis\")))\n"
                                "Sys.print(T.tag(Triangulate.svg_to_image(\"<html/>\", \"px\", 96, 8, 8)))\n"
                                "Sys.print(T.tag(Triangulate.svg_to_image(\"<svg/>\", \"furlong\", 96, 8, 8)))\n"));
  ASSERT_EQ(out.size(), 8u);
  EXPECT_NE(out[0].find("XML parse error"), std::string::npos) << out[0];
  EXPECT_EQ(out[1], "8");
  EXPECT_EQ(out[2], "Error=XML_ERROR_PARSING_ELEMENT ErrorID=6 (0x6) Line number=1: XMLElement name=svg");
  EXPECT_EQ(out[3], "3");
  EXPECT_EQ(out[4], "XML does not have <svg> root");
  EXPECT_EQ(out[5], "8");
  EXPECT_EQ(out[6], "unknown units \"furlong\" (px, pt, pc, mm, cm or in)");
  EXPECT_EQ(out[7], "8");
  EXPECT_EQ(render_->images.size, 3u);
  for (u32 i = 0; i < render_->images.size; ++i) {
    const std::vector<u8> px = pixels(render_->images.data[i]);
    ASSERT_EQ(px.size(), 8u * 8u * 4u);
    EXPECT_EQ(std::count(px.begin(), px.end(), 0), (long)px.size());
  }
  ASSERT_EQ(render_->_geo.count(), 1u);
}

TEST_F(SvgScriptTest, UnknownBasisGivesZeroAndGetSvgDoesNothing) {
  const size_t vertex_buffers = device_->vertex.size();
  EXPECT_EQ(script(std::string("var svg = \"") + kTwoSquares + "\"\n" +
                   "Sys.print(Triangulate.svg_to_geometry(svg, \"px\", 96, 1, 4, \"no such basis\"))\n"
                   "Sys.print(Triangulate.get_svg(svg, 1, 2, 3))\n"),
            "vexa / render / material / basis `no such basis` is not defined\n0\nnull\n");
  EXPECT_EQ(render_->_geo.count(), 0u);
  EXPECT_TRUE(device_->index.empty());
  EXPECT_EQ(device_->vertex.size(), vertex_buffers);
}

TEST_F(SvgScriptTest, WithoutARendererBothGiveZero) {
  vexa::runtime::game::render = nullptr;
  const std::string out = script(std::string("var svg = \"") + kTwoSquares + "\"\n" +
                                 "Sys.print(Triangulate.svg_to_image(svg, \"px\", 96, 8, 8))\n"
                                 "Sys.print(Triangulate.svg_to_geometry(svg, \"px\", 96, 1, 4, \"svg_basis\"))\n");
  vexa::runtime::game::render = render_;
  EXPECT_EQ(out,
            "vexa / script / triangulate: Triangulate.svg_to_image: there is no renderer\n0\n"
            "vexa / script / triangulate: Triangulate.svg_to_geometry: there is no renderer\n0\n");
  EXPECT_EQ(render_->images.size, 0u);
  EXPECT_EQ(render_->_geo.count(), 0u);
}

TEST_F(SvgScriptTest, RefusedArgumentsAbortTheFiber) {
  struct Case {
    std::string call;
    std::string error;
  };
  const std::string square = "\"<svg><rect width='4' height='4'/></svg>\"";
  const Case cases[] = {
      // SVG text beyond the size bound.
      {"Triangulate.svg_to_image(T.too_long, \"px\", 96, 8, 8)",
       "Triangulate.svg_to_image: the SVG text has 16777217 bytes, more than the 16777216 a drawing may have"},
      {"Triangulate.svg_to_geometry(T.too_long, \"px\", 96, 1, 4, \"svg_basis\")",
       "Triangulate.svg_to_geometry: the SVG text has 16777217 bytes, more than the 16777216 a drawing may have"},
      // width * 4 * height beyond 32 bits.
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 32767, 32767)",
       "Triangulate.svg_to_image: an image of 32767 x 32767 needs 4294705156 bytes, more than an image can hold "
       "(2147483647)"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 16384, 32768 / 1)",
       "Triangulate.svg_to_image height expects an integer from 1 to 32767, got 32768"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 16385, 32767)",
       "Triangulate.svg_to_image: an image of 16385 x 32767 needs 2147549180 bytes, more than an image can hold "
       "(2147483647)"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 0, 8)",
       "Triangulate.svg_to_image width expects an integer from 1 to 32767, got 0"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 8, 40000)",
       "Triangulate.svg_to_image height expects an integer from 1 to 32767, got 40000"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, -3, 8)",
       "Triangulate.svg_to_image width expects an integer from 1 to 32767, got -3"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, \"8\", 8)",
       "Triangulate.svg_to_image width expects a number"},
      // Sizes that are not whole numbers.
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 1.5, 8)",
       "Triangulate.svg_to_image width expects an integer from 1 to 32767, got 1.5"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 8, 8.25)",
       "Triangulate.svg_to_image height expects an integer from 1 to 32767, got 8.25"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 0.5, 8)",
       "Triangulate.svg_to_image width expects an integer from 1 to 32767, got 0.5"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 96, 32767.5, 8)",
       "Triangulate.svg_to_image width expects an integer from 1 to 32767, got 32767.5"},
      {"Triangulate.svg_to_image(null, \"px\", 96, 8, 8)", "Triangulate.svg_to_image svg expects a string"},
      {"Triangulate.svg_to_image(" + square + ", 1, 96, 8, 8)", "Triangulate.svg_to_image units expects a string"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 0, 8, 8)",
       "Triangulate.svg_to_image: the dpi must be above 0 and at most 1000000, got 0"},
      {"Triangulate.svg_to_image(" + square + ", \"px\", 1/0, 8, 8)",
       "Triangulate.svg_to_image: the dpi must be above 0 and at most 1000000, got inf"},
      {"Triangulate.svg_to_geometry(" + square + ", \"px\", 96, -1, 4, \"svg_basis\")",
       "Triangulate.svg_to_geometry: the tolerance must be a number from 0 up"},
      {"Triangulate.svg_to_geometry(" + square + ", \"px\", 96, 0/0, 4, \"svg_basis\")",
       "Triangulate.svg_to_geometry: the tolerance must be a number from 0 up"},
      {"Triangulate.svg_to_geometry(" + square + ", \"px\", 96, 1, [4], \"svg_basis\")",
       "Triangulate.svg_to_geometry recursion expects a number"},
      {"Triangulate.svg_to_geometry(" + square + ", \"px\", 96, 1, 4, 7)",
       "Triangulate.svg_to_geometry basis expects a string"},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(script("Sys.print(T.error { " + c.call + " })\n"), c.error + "\n");
  }
  EXPECT_EQ(render_->images.size, 0u);
  EXPECT_EQ(render_->_geo.count(), 0u);
}

TEST_F(SvgScriptTest, DrawingWithoutFillsGivesAGeometryWithNoTriangles) {
  const auto out = lines(script(
      "var svg = \"<svg><line x2='9' y2='9' stroke='red'/></svg>\"\n"
      "var h = Triangulate.svg_to_geometry(svg, \"px\", 96, 1, 4, \"svg_basis\")\n"
      "Sys.print(T.tag(h))\nSys.print(T.low(h))\n"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "3");
  const vexa::render::Geometry* geo = vexa::render::get_geometry(render_, (u32)std::stoul(out[1]));
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->count, 0u);
  EXPECT_TRUE(device_->index.at(geo->index_buffer).empty());
}

TEST_F(SvgScriptTest, UnitsAndDpiScaleTheGeometry) {
  // 1 inch at 96 dpi read in "in": the square becomes 1 x 1, in mm 25.4 x 25.4.
  const auto out = lines(script(
      "var svg = \"<svg><rect width='96' height='96'/></svg>\"\n"
      "Sys.print(T.low(Triangulate.svg_to_geometry(svg, \"in\", 96, 1, 4, \"svg_basis\")))\n"
      "Sys.print(T.low(Triangulate.svg_to_geometry(svg, \"mm\", 96, 1, 4, \"svg_basis\")))\n"
      // A recursion limit far past the largest is held to it.
      "Sys.print(T.low(Triangulate.svg_to_geometry(svg, \"px\", 96, 1, 1e300, \"svg_basis\")))\n"));
  ASSERT_EQ(out.size(), 3u);
  const float sides[3] = {1.0f, 25.4f, 96.0f};
  for (int i = 0; i < 3; ++i) {
    float box[6];
    vexa::render::geometry_get_aabb(render_, (u32)std::stoul(out[i]), box);
    EXPECT_FLOAT_EQ(box[3] * 2, sides[i]);
    EXPECT_FLOAT_EQ(box[4] * 2, sides[i]);
  }
}

// A drawing painted only with a gradient is drawn (it once had no scale):
// red on the left turning to blue on the right.
TEST_F(SvgScriptTest, GradientFillsAreDrawn) {
  const std::vector<u8> px = draw(std::string(kSvgOpen) +
                                      "width='100' height='100'><defs><linearGradient id='g'>"
                                      "<stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/>"
                                      "</linearGradient></defs><rect width='100' height='100' fill='url(#g)'/></svg>",
                                  100, 100);
  ASSERT_EQ(px.size(), 100u * 100u * 4u);
  const u8* left = pixel_at(px, 100, 1, 50);
  const u8* middle = pixel_at(px, 100, 50, 50);
  const u8* right = pixel_at(px, 100, 98, 50);
  EXPECT_GT(left[0], 240);
  EXPECT_LT(left[2], 15);
  EXPECT_LT(right[0], 15);
  EXPECT_GT(right[2], 240);
  EXPECT_NEAR(middle[0], 128, 8);
  EXPECT_NEAR(middle[2], 128, 8);
  for (const u8* p : {left, middle, right}) EXPECT_EQ(p[3], 255);
}

// <use> draws its referenced element where it says; a <defs> element alone
// is not drawn. A clip path cuts the shape it clips.
TEST_F(SvgScriptTest, UseAndClipPathsAreDrawn) {
  const std::vector<u8> use = draw(std::string(kSvgOpen) +
                                       "width='100' height='100'><defs><rect id='r' width='40' height='40' fill='#00ff00'/>"
                                       "</defs><use xlink:href='#r' x='60' y='60'/></svg>",
                                   100, 100);
  ASSERT_EQ(use.size(), 100u * 100u * 4u);
  EXPECT_EQ(pixel_at(use, 100, 80, 80)[1], 255);
  EXPECT_EQ(pixel_at(use, 100, 80, 80)[3], 255);
  EXPECT_EQ(pixel_at(use, 100, 20, 20)[3], 0);

  // The bounds end at (100, 100): the clipped rect covers them, a clip path
  // keeps its left half.
  const std::vector<u8> clip = draw(std::string(kSvgOpen) +
                                        "width='100' height='100'><clipPath id='c'><rect width='50' height='100'/>"
                                        "</clipPath><rect width='100' height='100' fill='#0000ff' clip-path='url(#c)'/>"
                                        "<rect x='99' y='99' width='1' height='1' fill='#0000ff'/></svg>",
                                    100, 100);
  ASSERT_EQ(clip.size(), 100u * 100u * 4u);
  EXPECT_EQ(pixel_at(clip, 100, 25, 50)[2], 255);
  EXPECT_EQ(pixel_at(clip, 100, 25, 50)[3], 255);
  EXPECT_EQ(pixel_at(clip, 100, 75, 50)[3], 0);
  EXPECT_EQ(pixel_at(clip, 100, 99, 99)[3], 255);
}

// Text is drawn in a system font: opaque black pixels inside the text's box,
// none outside it.
TEST_F(SvgScriptTest, TextIsDrawn) {
  const std::vector<u8> px = draw(std::string(kSvgOpen) +
                                      "width='100' height='100'><text x='10' y='60' font-family='DejaVu Sans' "
                                      "font-size='40' fill='#000000'>HH</text>"
                                      "<rect x='99' y='99' width='1' height='1' fill='#000000'/></svg>",
                                  100, 100);
  ASSERT_EQ(px.size(), 100u * 100u * 4u);
  size_t inside = 0, outside = 0;
  for (u32 y = 0; y < 99; ++y)
    for (u32 x = 0; x < 99; ++x) {
      const u8* p = pixel_at(px, 100, x, y);
      if (p[3] == 0) continue;
      EXPECT_LT(p[0], 8);
      // The glyphs stand on the baseline (y 60), at most 40 high, from x 10.
      if (y >= 20 && y <= 62 && x >= 8) ++inside;
      else ++outside;
    }
  EXPECT_GT(inside, 300u);
  EXPECT_EQ(outside, 0u);
}

// No file or URL the text names is read: an image and a <use> of another
// document on disk stay undrawn (the same document as text draws red).
TEST_F(SvgScriptTest, ExternalReferencesAreNotLoaded) {
  vexa::test::TempFolder folder("vexa-svg");
  ASSERT_TRUE(folder.ok());
  const std::string red = std::string(kSvgOpen) +
                          "width='100' height='100'><rect id='r' width='100' height='100' fill='#ff0000'/></svg>";
  std::ofstream(folder.file("red.svg")) << red;
  const std::vector<u8> direct = draw(red, 20, 20);
  ASSERT_EQ(direct.size(), 20u * 20u * 4u);
  EXPECT_EQ(pixel_at(direct, 20, 10, 10)[0], 255);
  EXPECT_EQ(pixel_at(direct, 20, 10, 10)[3], 255);

  const std::string url = "file://" + folder.file("red.svg");
  const std::string refs[] = {
      "<image x='0' y='0' width='100' height='100' xlink:href='" + url + "'/>",
      "<image x='0' y='0' width='100' height='100' xlink:href='" + folder.file("red.svg") + "'/>",
      "<use xlink:href='" + url + "#r'/>",
  };
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    const std::vector<u8> px = draw(std::string(kSvgOpen) + "width='100' height='100'>" + ref +
                                        "<rect x='99' y='99' width='1' height='1' fill='#0000ff'/></svg>",
                                    20, 20);
    ASSERT_EQ(px.size(), 20u * 20u * 4u);
    EXPECT_EQ(pixel_at(px, 20, 10, 10)[3], 0);
    EXPECT_EQ(pixel_at(px, 20, 19, 19)[2], 255);
  }
}

// A drawing with nothing right of or below the origin is reported and gives
// a clear image.
TEST_F(SvgScriptTest, EmptyDrawingsGiveAClearImage) {
  const std::string drawings[] = {std::string(kSvgOpen) + "/>",
                                  std::string(kSvgOpen) + "><rect x='-9' y='-9' width='4' height='4'/></svg>"};
  for (const std::string& svg : drawings) {
    SCOPED_TRACE(svg);
    std::string log;
    const std::vector<u8> px = draw(svg, 16, 16, &log);
    ASSERT_EQ(px.size(), 16u * 16u * 4u);
    EXPECT_EQ(std::count(px.begin(), px.end(), 0), (long)px.size());
    EXPECT_EQ(log, "the drawing is empty (nothing below or right of the origin): nothing is drawn\n");
  }
}

// The processor seconds of this process's children that have ended and been
// reaped.
double reaped_children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A short text whose filter chains blurs and dilations would draw for
// minutes at this size: the drawing is stopped after its time, the call
// answers a clear image of the asked size and the log says why. A plain
// drawing after it is drawn as before.
TEST_F(SvgScriptTest, DrawingsThatRunPastTheirTimeAreStoppedWithAClearImage) {
  std::string chain;
  std::string in = "SourceGraphic";
  for (int i = 0; i < 20; ++i) {
    const std::string out = "s" + std::to_string(i);
    chain += i % 2 == 0 ? "<feGaussianBlur in='" + in + "' stdDeviation='30' result='" + out + "'/>"
                        : "<feMorphology in='" + in + "' operator='dilate' radius='40' result='" + out + "'/>";
    in = out;
  }
  const std::string slow = std::string(kSvgOpen) +
                           "width='100' height='100'><filter id='f' x='-1' y='-1' width='3' height='3' "
                           "primitiveUnits='userSpaceOnUse'>" +
                           chain + "</filter><rect x='10' y='10' width='80' height='80' fill='#ff0000' "
                                   "filter='url(#f)'/></svg>";
  ASSERT_LT(slow.size(), 2000u);
  std::string log;
  // The drawing goes to a drawing process of its own, whose processor time
  // is counted here once it has been ended and reaped.
  vexa::shapes::svg::end_drawing_process();
  const double before = reaped_children_cpu_seconds();
  const std::vector<u8> px = draw(slow, 1024, 1024, &log);
  // The bound is one second of the drawing's processor time; the rest is
  // room for the threads of a drawing between two readings of its clock.
  EXPECT_LT(reaped_children_cpu_seconds() - before, 5.0);
  ASSERT_EQ(px.size(), 1024u * 1024u * 4u);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), (long)px.size());
  EXPECT_NE(log.find("Triangulate.svg_to_image: drawing the SVG at 1024 x 1024 took longer than 1 s and was "
                     "stopped; the image is left clear"),
            std::string::npos)
      << log;

  const std::vector<u8> red = draw(std::string(kSvgOpen) +
                                       "width='100' height='100'><rect width='100' height='100' fill='#ff0000'/></svg>",
                                   32, 32, &log);
  ASSERT_EQ(red.size(), 32u * 32u * 4u);
  EXPECT_EQ(pixel_at(red, 32, 16, 16)[0], 255);
  EXPECT_EQ(pixel_at(red, 32, 16, 16)[3], 255);
  EXPECT_EQ(log, "");
}

// Gradient fills reach the geometry as per-vertex colours: each corner of a
// square takes the gradient's colour at that corner.
TEST_F(SvgScriptTest, GeometryTakesGradientFillsAsVertexColours) {
  struct Case {
    const char* gradient;
    const char* fill_opacity;
    u8 left[4];   // the colour at x 0
    u8 right[4];  // the colour at x 100
  } cases[] = {
      // In the shape's box (the default): red at its left edge, blue at its right.
      {"<linearGradient id='g'><stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/>"
       "</linearGradient>",
       "1", {255, 0, 0, 255}, {0, 0, 255, 255}},
      // In user units over 0 to 200: the right edge is half way, stop
      // opacity and fill opacity multiplied in.
      {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x1='0' x2='200'>"
       "<stop offset='0' stop-color='#ff0000'/><stop offset='100\\%' style='stop-color:#0000ff;stop-opacity:0'/>"
       "</linearGradient>",
       "0.5", {255, 0, 0, 128}, {128, 0, 128, 64}},
      // Stops taken from the gradient named by href; a radial one from the
      // box's centre: the corners lie beyond its radius (padded to the last stop).
      {"<linearGradient id='s'><stop offset='0' stop-color='#00ff00'/><stop offset='1' stop-color='#ffffff'/>"
       "</linearGradient><radialGradient id='g' xlink:href='#s'/>",
       "1", {255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gradient);
    const std::string svg = std::string(kSvgOpen) + "><defs>" + c.gradient +
                            "</defs><rect width='100' height='100' fill='url(#g)' fill-opacity='" + c.fill_opacity +
                            "'/></svg>";
    const auto out = lines(script("var h = Triangulate.svg_to_geometry(\"" + svg +
                                  "\", \"px\", 96, 0.1, 4, \"svg_basis\")\nSys.print(T.low(h))\n"));
    ASSERT_EQ(out.size(), 1u);
    const u32 g = (u32)std::stoul(out[0]);
    const vexa::render::Geometry* geo = vexa::render::get_geometry(render_, g);
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(geo->count, 6u);
    const auto pos = KeepingBackend::as<f32>(device_->vertex.at(vexa::render::geometry_get_vertex_buffer(render_, g, 0)));
    const auto col = KeepingBackend::as<f32>(device_->vertex.at(vexa::render::geometry_get_vertex_buffer(render_, g, 1)));
    ASSERT_EQ(pos.size(), 4u * 2u);
    ASSERT_EQ(col.size(), 4u * 4u);
    for (size_t v = 0; v < 4; ++v) {
      const u8* expected = pos[v * 2] == 0.0f ? c.left : c.right;
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(col[v * 4 + k] * 255.0f, expected[k], 1.01f) << v << " " << k;
    }
  }
}

}  // namespace

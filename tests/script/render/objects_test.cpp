// Geometry, buffers, images, atlases, texts and strokes from scripts: what
// each method stores and answers, and the sizes of script objects checked
// before any byte moves.
#include "script/render/render_host.h"

#include "render/vexa.render.text.h"

namespace render_script_test {
namespace {

// Shared setup for the geometry and buffer cases. `data` holds 12 floats, 48 bytes, and `vb` is
// exactly that big. The sizes and offsets in the error messages below follow from these two
// numbers, so changing them means reworking those cases.
const char* kGeometry = R"W(
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
var data = Floats.new(12)
data.set([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
var vb = Render.create_vertex_buffer(data, 48)
)W";

// The script prints one line per step and the checks below read them in the same order. A new
// `Sys.print` in the script needs its own `getline` at the matching place.
TEST_F(RenderHostTest, GeometryStoresWhatScriptsGiveIt) {
  const std::string out = script(std::string(kGeometry) + R"W(
Sys.print(Geometry.get_aabb(geo))
Geometry.set_vertex_buffer(geo, 2, vb)
Sys.print([Geometry.get_vertex_buffer(geo, 0), Geometry.get_vertex_buffer(geo, 1), Geometry.get_vertex_buffer(geo, 2) == vb])
Geometry.set_vertex_buffer(geo, 0, vb)
Sys.print([Geometry.get_vertex_buffer(geo, 0) == vb, Geometry.get_vertex_buffer(geo, 2)])
Geometry.set_aabb(geo, 0, 0, 0, 1, 2, 3)
Sys.print(Geometry.get_world_obb(geo))
Sys.print([Geometry.obb_intersect_ray(geo, -5, 0, 0, 1, 0, 0), Geometry.obb_intersect_ray(geo, -5, 0, 0, -1, 0, 0)])
Geometry.set_aabb(geo, 0, 0, 0, 0, 0, 0)
Sys.print(Geometry.obb_intersect_ray(geo, -5, 0, 0, 1, 0, 0))
Geometry.set_vert_count(geo, 9)
Geometry.set_instance_count(geo, 4)
Sys.print([Geometry.get_vert_count(geo), Geometry.get_instance_count(geo), Geometry.get_material(geo) == mat, Geometry.get_index_buffer(geo)])
Geometry.layer_include_add(geo, "a")
Geometry.layer_include_add(geo, "a")
Geometry.layer_include_remove(geo, "b")
Geometry.layer_exclude_add(geo, "c")
var m = Floats.new(16)
m.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1])
Geometry.set_world_matrix(geo, m)
Geometry.set_stencil_references(geo, 3, 4)
Sys.print(geo)
)W");
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  // A new geometry starts with an empty box.
  EXPECT_EQ(line, "[0, 0, 0, 0, 0, 0]");
  std::getline(in, line);
  // Filling slot 2 first is allowed; the slots below it stay 0.
  EXPECT_EQ(line, "[0, 0, true]");
  std::getline(in, line);
  EXPECT_EQ(line, "[true, 0]");  // slots above the new one are dropped
  std::getline(in, line);
  // `set_aabb` takes a center and half extents, so 0, 0, 0 and 1, 2, 3 give corners at x = ±1, y =
  // ±2 and z = ±3. The four corners at z = 3 come first. The world matrix is set only later in the
  // script, so the corners are not moved yet.
  EXPECT_EQ(line, "[-1, -2, 3, 1, -2, 3, 1, 2, 3, -1, 2, 3, -1, -2, -3, 1, -2, -3, 1, 2, -3, -1, 2, -3]");
  std::getline(in, line);
  // The ray starts at x = -5 and meets the face at x = -1, a distance of 4. Turned the other way
  // it misses, and a miss is null, not 0 or false.
  EXPECT_EQ(line, "[4, null]");
  std::getline(in, line);
  EXPECT_EQ(line, "null");  // a box without extent is never hit
  std::getline(in, line);
  // The geometry was made without an index buffer, and the getter answers a plain 0 for that.
  EXPECT_EQ(line, "[9, 4, true, 0]");
  std::getline(in, line);
  // The last line is the handle itself. Its low half finds the engine object, which lets the test
  // check what scripts have no getter call for here.
  const vexa::render::Geometry* g = vexa::render::get_geometry(render_, low(std::stod(line)));
  ASSERT_NE(g, nullptr);
  // Adding the layer `a` twice keeps one entry, and removing `b`, which was not in the list,
  // changes nothing.
  ASSERT_EQ(g->layers_include.size, 1u);
  EXPECT_EQ(g->layers_include[0], hash32("a"));
  ASSERT_EQ(g->layers_exclude.size, 1u);
  // Elements 12 to 14 of the matrix hold the translation, here 4, 5, 6.
  EXPECT_EQ(g->world[12], 4.f);
  EXPECT_EQ(g->world[14], 6.f);
  EXPECT_EQ(g->stencil_refs[0], 3u);
  EXPECT_EQ(g->stencil_refs[1], 4u);
}

TEST_F(RenderHostTest, ScriptObjectSizesAreChecked) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // Sizes and offsets are in bytes, while a Floats is counted in floats: 52 bytes need 52 / 4 = 13
  // floats, and `data` has 12. A range must end inside its buffer: 16 bytes at offset 40 would end
  // at 56, past 48. `vertex_buffer_update` checks two ranges, and the word `data` in the message
  // tells the source offset, the fourth argument, from the buffer offset, the fifth. For the index
  // buffer, three 16-bit values are only 6 of the 8 bytes asked for.
  const Case cases[] = {
      {"Geometry.set_world_matrix(geo, Floats.new(15))", "set_world_matrix needs a Floats of at least 16 floats, got 15"},
      {"Geometry.set_world_matrix(geo, [1])", "set_world_matrix expects a Floats"},
      {"Render.create_vertex_buffer(data, 52)", "create_vertex_buffer needs a Floats of at least 13 floats, got 12"},
      {"Render.vertex_buffer_get_data(vb, Floats.new(2), 12, 0)",
       "vertex_buffer_get_data needs a Floats of at least 3 floats, got 2"},
      {"Render.vertex_buffer_get_data(vb, Floats.new(4), 16, 40)",
       "vertex_buffer_get_data: 16 bytes at offset 40 do not fit in 48 bytes"},
      {"Render.vertex_buffer_update(vb, data, 12, 40, 0)",
       "vertex_buffer_update data: 12 bytes at offset 40 do not fit in 48 bytes"},
      {"Render.vertex_buffer_update(vb, data, 12, 0, 40)",
       "vertex_buffer_update: 12 bytes at offset 40 do not fit in 48 bytes"},
      {"Render.vertex_buffer_replace(vb, data, -4)", "size expects an integer from 0 to 4294967295, got -4"},
      {"Render.create_index_buffer(Uint16.new(3), 8)", "create_index_buffer needs at least 8 bytes, got 6"},
      {"Geometry.set_vertex_buffer(geo, 16, vb)", "vertex buffer slot expects an integer from 0 to 15, got 16"},
      {"Geometry.set_vertex_buffer(geo, 0, 0)", "invalid vertex buffer"},
      {"InputBuffer.set(1, 5)", "InputBuffer.set expects a string of bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(kGeometry, c.statement), c.message) << c.statement;
}

// The two update methods order their numbers differently. For vertices 12, 0, 24 is size, source
// offset, buffer offset. For indices 4, 2, 0 is source offset, size, buffer offset.
TEST_F(RenderHostTest, BufferUpdatesMoveTheBytesAsked) {
  // 12 bytes from the start of the data to byte 24 of the buffer, in both orders of arguments.
  const std::string out = script(std::string(kGeometry) + R"W(
Render.vertex_buffer_replace(vb, Floats.new(12), 48)
Render.vertex_buffer_update(vb, data, 12, 0, 24)
var bytes = Bytes.new(8)
for (i in 0...8) bytes.set(i, i + 1)
var ib = Render.create_index_buffer(bytes, 8)
Render.index_buffer_update(ib, bytes, 4, 2, 0)
var igeo = Geometry.create(Geometry.triangles, mat, 3, 1, ib)
Sys.print([Render.vertex_buffer_get_size(vb), Render.index_buffer_get_size(ib), Geometry.get_index_buffer(igeo) == ib])
Sys.print(vb % 4294967296)
Sys.print(ib % 4294967296)
)W");
  // The buffer handles are printed modulo 4294967296, which leaves the index without its tag, the
  // key under which the test device keeps the bytes.
  std::istringstream lines(out);
  std::string first, vb, ib_handle;
  std::getline(lines, first);
  std::getline(lines, vb);
  std::getline(lines, ib_handle);
  EXPECT_EQ(first, "[48, 8, true]");
  // The vertex buffer holds 12 zero floats with floats 6 to 8 replaced by 0, 1, 2.
  const std::vector<uint8_t>& v = device_->vertex_data[(uint32_t)std::stoul(vb)];
  // Guards the copy below, which reads 48 bytes from the vector.
  ASSERT_EQ(v.size(), 48u);
  float floats[12];
  std::memcpy(floats, v.data(), sizeof floats);
  // Byte 24 is float 6. The buffer was replaced with zeros first, because its original contents
  // were the same `data` and could hide an update that moved too much.
  const float want[12] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(floats[i], want[i]) << i;
  // Index bytes 4 and 5 (values 5, 6) moved to the start.
  const std::vector<uint8_t>& ib = device_->index_data[(uint32_t)std::stoul(ib_handle)];
  ASSERT_EQ(ib.size(), 8u);
  // Read in the vertex order, as 4 bytes from offset 2, the same arguments would put 3 here
  // instead of 5.
  EXPECT_EQ(ib[0], 5);
  EXPECT_EQ(ib[1], 6);
  // Still the original third byte, so only two bytes were moved.
  EXPECT_EQ(ib[2], 3);
}

// The image is 2 by 2 with four bytes per pixel, 16 bytes in all, and byte i holds i * 5, so the
// last one is 75. `back` starts with room for 3 bytes and `get_bytes` resizes it to 16, so a
// script need not work out the size beforehand.
TEST_F(RenderHostTest, ImagesRoundTripTheirBytes) {
  const std::string out = script(R"W(
var image = Image.create(["img", 3, 14, 2, 2, 1, 1, 1, 1, 32])
var pixels = Bytes.new(16)
for (i in 0...16) pixels.set(i, i * 5)
Image.update(image, 0, 0, 2, 2, 0, 0, pixels)
var back = Bytes.new(3)
Image.get_bytes(image, back)
Sys.print([back.length_(), back.get(0), back.get(15), Image.get_width(image), Image.get_height(image), Image.get_type(image), Image.get_pixel_format(image)])
Render.define_resource("canvas", image)
Sys.print(Image.get_resource("canvas") == image)
Image.destroy(image)
Sys.print(Image.valid(image))
)W");
  EXPECT_EQ(out, "[16, 0, 75, 2, 2, 3, 14]\ntrue\nfalse\n");
  EXPECT_EQ(fails("", "Image.create([\"img\", 3, 14])"), "an image description needs a list of at least 10 elements, got 3");
  // An undefined resource name gives image 0. `Image.valid` accepts 0, but updating it is an
  // error.
  EXPECT_EQ(fails("", "Image.update(Render.resource_get_image(\"nothing\"), 0, 0, 1, 1, 0, 0, Bytes.new(4))"),
            "invalid image");
}

// Every image type outside 1 to 8 is refused alike, and only 2D images can be
// read: reading another kind is a script error that leaves the Bytes as they were.
TEST_F(RenderHostTest, ImageTypesOutsideTheRangeAreRefusedAndOnly2DImagesAreRead) {
  // 4294967299 is 4294967296 + 3. Cut to 32 bits it would become 3, the valid 2D type, so the
  // range has to be checked on the script's number before it is narrowed.
  for (const char* type : {"0", "9", "100", "-1", "4294967299"})
    EXPECT_EQ(fails("", std::string("Image.create([\"img\", ") + type + ", 14, 2, 2, 1, 1, 1, 1, 0])"),
              "Image.create: the image type is not one of 1 to 8")
        << type;
  // The refused descriptions must not leave entries in the image pool.
  EXPECT_EQ(render_->images.size, 0u);
  struct Case {
    const char* type;
    const char* description;  // elements 1 to 9 of the description
  } cases[] = {
      {"1", "1, 14, 4, 1, 1, 1, 1, 1, 0"},  // 1D
      {"4", "4, 14, 2, 2, 1, 1, 2, 1, 0"},  // 2D array of 2 layers
      {"6", "6, 14, 2, 2, 1, 1, 1, 1, 0"},  // cube
      {"8", "8, 14, 2, 2, 2, 1, 1, 1, 0"},  // 3D
  };
  // `back` is filled with 7 before the read. A length still at 64 and a 7 at both ends show that
  // the refusal comes before the Bytes are resized or written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string out = script(std::string("var image = Image.create([\"img\", ") + c.description + "])\n" +
                                   "var back = Bytes.new(64)\n"
                                   "for (i in 0...64) back.set(i, 7)\n"
                                   "var f = Fiber.new { Image.get_bytes(image, back) }\n"
                                   "f.try()\n"
                                   "Sys.print(f.error)\n"
                                   "Sys.print([back.length_(), back.get(0), back.get(63)])\n");
    EXPECT_EQ(out, std::string("Image.get_bytes: only 2D images (type 3) can be read, this one has type ") + c.type +
                       "\n[64, 7, 7]\n");
  }
}

// The rectangle and the frame are both lists of four numbers, so they get different values here to
// show a mix-up.
TEST_F(RenderHostTest, AtlasesKeepNamedRectangles) {
  const std::string out = script(R"W(
var atlas = Atlas.create([64, 32], 0)
Atlas.rect_add(atlas, "r", [1, 2, 3, 4], [5, 6, 7, 8], true)
Sys.print([Atlas.get_size(atlas), Atlas.get_material(atlas), Atlas.rect_get_rect(atlas, "r"), Atlas.rect_get_frame(atlas, "r")])
Sys.print([Atlas.rect_get_rotated(atlas, "r"), Atlas.rect_exists(atlas, "q"), Atlas.rect_get_rect(atlas, "q")])
var f = Fiber.new { Atlas.rect_add(atlas, "s", 5, [0, 0, 1, 1], false) }
f.try()
var g = Fiber.new { Atlas.rect_add(atlas, "r", [0, 0, 1, 1], [0, 0, 1, 1], false) }
g.try()
Sys.print([f.error, Atlas.rect_exists(atlas, "s"), g.error])
Sys.print([Atlas.rect_remove(atlas, "r"), Atlas.rect_remove(atlas, "r")])
)W");
  // Asking for the rectangle of an unknown name gives four zeros instead of an error, so only
  // `rect_exists` tells a missing name from an empty rectangle. The failed add of `s` leaves no
  // entry behind, a duplicate name is refused rather than overwritten, and a second removal
  // answers false.
  EXPECT_EQ(out,
            "[[64, 32], 0, [1, 2, 3, 4], [5, 6, 7, 8]]\n[true, false, [0, 0, 0, 0]]\n"
            "[float4 expected a list as input, false, the atlas already holds a rectangle named `r`]\n"
            "[true, false]\n");
  EXPECT_EQ(fails("", "Atlas.create(5, 0)"), "float2 expected a list as input");
  EXPECT_EQ(fails("", "Atlas.create([5], 0)"), "float2 arguments require at least 2 elements (x,y)");
}

// The vertex count is asked for first, because the caller makes the arrays and must pass the same
// stroke settings to both calls. Positions take 3 floats per vertex. With start 2 and a gap of 1
// after each vertex, `n` vertices need 2 + n * 4 floats. Colors take 4 floats and are packed here,
// n * 4 in all.
TEST_F(RenderHostTest, StrokeCountAndVerticesAgree) {
  const std::string out = script(R"W(
var points = [[0, 0], [10, 0], [10, 10, 1]]
var n = Render.get_path_vertex_count(points, 2, 0, 0, false, 4)
var pos = Floats.new(2 + n * 4)
var col = Floats.new(n * 4)
Render.get_path_vertices(pos, 2, 1, col, 0, 0, points, [1, 0.5, 0.25, 1], 2, 0, 0, false, 4)
Sys.print([n > 0, pos.get(0), col.get(1), col.get(n * 4 - 4)])
var short = Fiber.new { Render.get_path_vertices(Floats.new(n * 3 - 1), 0, 0, null, 0, 0, points, [1, 1, 1, 1], 2, 0, 0, false, 4) }
short.try()
Sys.print(short.error)
var open = Fiber.new { Render.get_path_vertex_count([[0, 0], [1, 1], [2, 0]], 1, 0, 0, true, 4) }
open.try()
var one = Fiber.new { Render.get_path_vertex_count([[0, 0]], 1, 0, 0, false, 4) }
one.try()
Sys.print([open.error, one.error])
)W");
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  // Position float 0 lies before the start offset and stays 0. Color float 1 is the green of the
  // first vertex, and float n * 4 - 4 the red of the last one, so the colors reach the end of the
  // array.
  EXPECT_EQ(line, "[true, 0, 0.5, 1]");
  std::getline(in, line);
  // Without a start offset or gap, `n` vertices need n * 3 floats, and the script gave one less.
  // Only the start of the message is compared, since the rest depends on how many vertices the
  // stroke makes. Null for the colors is not what gets refused.
  EXPECT_EQ(line.rfind("the position Floats holds ", 0), 0u) << line;
  std::getline(in, line);
  // With the closed flag set, the last point must equal the first; [2, 0] against [0, 0] does not.
  EXPECT_EQ(line, "[a closed path must end where it starts, a path needs at least 2 points]");
}

TEST_F(RenderHostTest, TextsNeedALiveFont) {
  EXPECT_EQ(fails("var set = Render.create_set()", "Render.create_text(0, 16, 0, [1, 1, 1, 1], set)"),
            "invalid font! 0 is not a live font handle");
  // 12345 is a bare number without a tag, and the query still answers instead of aborting.
  EXPECT_EQ(fails("", "Sys.print(Render.valid_text(12345))"), "none");
  EXPECT_FALSE(vexa::render::valid_text(render_, 1));  // no text was made
  // A font named by a String (the old way) is looked up as a font asset, with a warning.
  EXPECT_EQ(fails("var set = Render.create_set()", "Render.create_text(0, 16, \"fonts/missing\", [1, 1, 1, 1], set)"),
            "invalid font! no font named `fonts/missing` is loaded (a game's fonts are packed by the `fonts` of parcel.vx)");
  // The call that failed for the missing font must also have logged the notice about the old way
  // of naming fonts.
  EXPECT_TRUE(logged("vexa / assets / fonts are now an asset type."));
}

// Pools with every handle in use (filled here with empty entries, removed
// again afterwards): the makers are script errors the fiber catches, and the
// script goes on; once handles are free again the makers work.
TEST_F(RenderHostTest, MakersOfAFullPoolAreScriptErrors) {
  // Must run before the pools are filled: the clone case below needs a live material, or it would
  // fail on the handle and not on the full pool.
  script("var set = Render.create_set()\nvar material = Material.create(\"vexa: material_basis/solid\")\n");
  // The handles of the filler entries are kept, so that exactly these can be removed later and the
  // objects of the first script stay.
  std::vector<u32> sets, paths, geometry, materials;
  while (render_->_sets.can_add()) sets.push_back(render_->_sets.add(nullptr));
  while (render_->_paths.can_add()) paths.push_back(render_->_paths.add(nullptr));
  while (render_->_geo.can_add()) geometry.push_back(render_->_geo.add(nullptr));
  while (render_->_materials.can_add()) materials.push_back(render_->_materials.add(nullptr));
  // Brings in the variables of the script run above, so the cases need not make a material while
  // the pool is full.
  const std::string pre = "import \"test_1\" for set, material\n";
  const char* suffix = " could not be made (the log says why; a full handle pool is one reason)";
  EXPECT_EQ(fails(pre, "Render.create_set()"), std::string("a render set") + suffix);
  EXPECT_EQ(fails(pre, "Render.create_path()"), std::string("a render path") + suffix);
  EXPECT_EQ(fails(pre, "Geometry.create(Geometry.triangles, material, 3)"), std::string("a geometry") + suffix);
  EXPECT_EQ(fails(pre, "Material.create(\"vexa: material_basis/solid\")"), std::string("a material") + suffix);
  // Clone takes a slot in the same pool as create and reports the same error.
  EXPECT_EQ(fails(pre, "Material.clone(material)"), std::string("a material") + suffix);
  EXPECT_TRUE(logged("no render set can be made: its handle pool is full"));
  // Frees the slots for the last check and takes the null entries out of the pools before the
  // fixture is torn down.
  for (u32 h : sets) render_->_sets.remove(h);
  for (u32 h : paths) render_->_paths.remove(h);
  for (u32 h : geometry) render_->_geo.remove(h);
  for (u32 h : materials) render_->_materials.remove(h);
  EXPECT_EQ(fails(pre, "Sys.print([Render.valid_set(Render.create_set()), Render.valid_path(Render.create_path())])"),
            "none");
}

// The two window commands do nothing here instead of aborting. The ratio is 0 as well, so a script
// that divides by it has to check first.
TEST_F(RenderHostTest, WindowQueriesWithoutAWindowAnswerZero) {
  EXPECT_EQ(script("Render.window_focus()\nRender.window_hide(true)\n"
                   "Sys.print([Render.window_w(), Render.window_h(), Render.drawable_w(), Render.drawable_h(), "
                   "Render.drawable_ratio(), Render.window_state()])\n"),
            "[0, 0, 0, 0, 0, 0]\n");
}

}  // namespace
}  // namespace render_script_test

namespace render_script_test {
namespace {

// A missing shader library is reported to the script, and a group count outside the unsigned
// 32-bit range is refused with the name of the argument.
TEST_F(RenderHostTest, ComputesAndDispatchesNeedTheirLibrary) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // The undefine row comes after both failed defines of `c`, so its message also shows that they
  // left nothing defined.
  const Case cases[] = {
      {"Render.dispatch(\"nolib\", \"fn\", 1, 1, 1)", "cannot dispatch `fn` of shader library `nolib`"},
      {"Render.dispatch(\"lib\", \"vs\", -1, 1, 1)", "dispatch x expects an integer from 0 to 4294967295, got -1"},
      {"Render.define_compute(\"c\", \"nolib\", \"fn\", [])", "cannot define the compute `c`"},
      {"Render.define_compute(\"c\", \"lib\", \"fn\", 5)", "define_compute expects a list of material input block names"},
      {"Render.undefine_compute(\"c\")", "the compute `c` is not defined"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails("", c.statement), c.message) << c.statement;
  // The same seen from the engine: no compute is stored under the name's hash.
  EXPECT_EQ(vexa::render::get_compute(render_, hash32("c")), nullptr);
}

// Undefining a name that is not defined logs that name, as the script gave it.
TEST_F(RenderHostTest, UndefiningANameNotDefinedLogsTheName) {
  EXPECT_EQ(fails("", "Render.undefine_compute(\"never.compute\")"), "the compute `never.compute` is not defined");
  EXPECT_TRUE(logged("vexa / render / compute / cannot undefine `never.compute`: it is not defined"));
  EXPECT_EQ(fails("", "Render.undefine_resource(\"never.resource\")"),
            "the resource name `never.resource` is not defined");
  EXPECT_TRUE(logged("vexa / render / resource `never.resource` is not defined"));
}

}  // namespace
}  // namespace render_script_test

// Render script handles: the tags written, every wrong-tag and wrong-kind
// message, and that a refused or stale handle changes nothing in the engine.
#include "script/render/render_host.h"

namespace render_script_test {
namespace {

// Objects of every kind, made once per case.
const char* kObjects = R"W(
var set = Render.create_set()
var path = Render.create_path()
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
var atlas = Atlas.create([64, 32], mat)
var atlas28 = (atlas % 4294967296) + 28 * 4294967296
var image = Render.resource_get_image("screen")
)W";

// The script prints the handles in the order of the `expected` list, so the two lists must be
// changed together. A handle is one number, tag * 4294967296 + index: a set with index 1 prints as
// 2 * 4294967296 + 1 = 8589934593.
TEST_F(RenderHostTest, HandlesCarryTheirKindsTag) {
  const std::string out = script(std::string(kObjects) +
                                 "for (h in [set, path, mat, geo, atlas, image]) Sys.print(h)\n");
  std::istringstream in(out);
  const uint32_t expected[] = {2, 1, 6, 3, 27, 8};
  for (uint32_t want : expected) {
    std::string line;
    // ASSERT rather than EXPECT: with a line missing there would be nothing for `std::stod` to
    // parse.
    ASSERT_TRUE(std::getline(in, line)) << out;
    const double h = std::stod(line);
    EXPECT_EQ(tag(h), want) << line;
    // A right tag on index 0 would still name no object, so the low half is checked separately.
    EXPECT_NE(low(h), 0u);
  }
  // "screen" is the window: image 1.
  EXPECT_EQ(number(script("Sys.print(Render.resource_get_image(\"screen\"))")), 8.0 * 4294967296.0 + 1);
  // An unknown name gives plain 0, without the image tag, so a script can compare the answer with
  // 0.
  EXPECT_EQ(number(script("Sys.print(Render.resource_get_image(\"never defined\"))")), 0.0);
}

// A script statement and the exact error text it must end its fiber with. The stale handle cases
// further down use the same pair.
struct WrongKind {
  const char* statement;
  const char* message;
};

TEST_F(RenderHostTest, EveryWrongKindIsRefusedWithItsMessage) {
  // Where a call takes two handles, the rows spoil one at a time to show which argument each
  // message belongs to: `set_add(set, path)` blames the geometry, `set_add(geo, geo)` the set.
  // `atlas28` keeps the live atlas's index and changes only the tag from 27 to 28, so nothing but
  // the tag can cause its refusal. The index buffer row passes an explicit 0, which is refused,
  // while `kObjects` leaves that argument out and gets its geometry.
  const WrongKind cases[] = {
      {"Render.destroy_set(path)", "invalid render set"},
      {"Render.valid_set(null)", "invalid render set"},
      {"Render.set_get_count(0)", "invalid render set"},
      {"Render.valid_path(set)", "invalid render path"},
      {"Render.path_remove(geo, \"x\")", "invalid render path"},
      {"Render.set_add(set, path)", "invalid geometry"},
      {"Render.set_add(geo, geo)", "invalid render set"},
      // Both wrong: the later message replaces the first.
      {"Render.set_add(path, path)", "invalid geometry"},
      {"Geometry.valid(set)", "invalid geometry"},
      {"Geometry.get_aabb(0)", "invalid geometry"},
      {"Render.vertex_buffer_get_size(geo)", "invalid vertex buffer"},
      {"Render.index_buffer_get_size(geo)", "invalid index buffer"},
      {"Render.destroy_text(geo)", "invalid text"},
      {"Material.valid(geo)", "invalid material"},
      {"Material.destroy(0)", "invalid material"},
      {"Geometry.set_material(geo, set)", "invalid material"},
      {"Geometry.create(3, 0, 3)", "invalid material"},
      {"Geometry.create(3, mat, 3, 1, 0)", "invalid index buffer"},
      {"MaterialInputBlock.has_input(geo, \"x\")", "invalid material input block"},
      {"Image.valid(geo)", "invalid image"},
      {"Image.get_width(0)", "invalid image"},
      {"Render.define_resource(\"r\", geo)", "invalid image"},
      {"Atlas.valid(atlas28)", "invalid atlas"},
      {"Atlas.get_size(geo)", "invalid atlas"},
      {"Atlas.create([1, 1], geo)", "invalid material"},
      {"Render.submit(set, set, \"screen\", [0, 0, 1, 1], Floats.new(16), Floats.new(16))", "invalid render path"},
      {"Render.submit(geo, path, \"screen\", [0, 0, 1, 1], Floats.new(16), Floats.new(16))", "invalid render set"},
  };
  for (const WrongKind& c : cases) EXPECT_EQ(fails(kObjects, c.statement), c.message) << c.statement;
  // Zero passes where it is allowed.
  EXPECT_EQ(fails(kObjects, "Sys.print(Material.valid(0) || Atlas.valid(0) || Image.valid(0))"), "none");
  // The counterpart of the `atlas28` row: the same index under tag 27 is a valid atlas.
  EXPECT_NE(script(std::string(kObjects) + "Sys.print(Atlas.valid(atlas))").find("true"), std::string::npos);
}

// The wrong call runs in a fiber of its own, so the script survives the abort and can ask about
// both objects afterwards.
TEST_F(RenderHostTest, ARefusedHandleNeverReachesTheEngine) {
  // Set and path share index 1 in their pools: a path given to destroy_set
  // must not destroy the set with that index.
  const std::string out = script(R"W(
var set = Render.create_set()
var path = Render.create_path()
Sys.print(set % 4294967296 == path % 4294967296)
var f = Fiber.new { Render.destroy_set(path) }
f.try()
Sys.print(f.error)
Sys.print(Render.valid_set(set))
Sys.print(Render.valid_path(path))
)W");
  // The first `true` confirms the premise that both handles have the same index. Without it the
  // two validity answers would say nothing about mixing up the pools.
  EXPECT_EQ(out, "true\ninvalid render set\ntrue\ntrue\n");
}

// The path gets a layer with a clearing pass, so a submit that went through would have a pass to
// begin. Both counts staying at 0 shows that the bad set handle stops the call before the path is
// run.
TEST_F(RenderHostTest, AGeometryHandleGivenAsASetDrawsNothing) {
  script(std::string(kObjects) + R"W(
Render.set_add(set, geo)
Render.path_add_render_layer(path, "main", Render.render_layer("main", 0, 0, "", Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
var camera = Floats.new(16)
camera.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
var f = Fiber.new { Render.submit_now(geo, path, "screen", [0, 0, 1, 1], camera, camera) }
f.try()
Sys.print(f.error)
)W");
  EXPECT_EQ(device_->count(vexa::render::CommandKind::draw), 0u);
  EXPECT_EQ(device_->count(vexa::render::CommandKind::begin_render_pass), 0u);
}

// The script variables keep their numbers after the objects are destroyed, so these handles still
// carry the right tag. The refusal has to come from looking up the object, not from comparing
// tags.
TEST_F(RenderHostTest, StaleHandlesAbortTheFiber) {
  const std::string setup = std::string(kObjects) + R"W(
Render.destroy_set(set)
Render.destroy_path(path)
Geometry.destroy(geo)
Atlas.destroy(atlas)
)W";
  // In the `set_add` row both handles are stale, and the geometry message wins because it is the
  // later one, as with two handles of the wrong kind.
  const WrongKind cases[] = {
      {"Render.destroy_set(set)", "invalid render set"},
      {"Render.set_add(set, geo)", "invalid geometry"},
      {"Render.destroy_path(path)", "invalid render path"},
      {"Geometry.destroy(geo)", "invalid geometry"},
      {"Geometry.set_vert_count(geo, 3)", "invalid geometry"},
      {"Atlas.get_size(atlas)", "invalid atlas"},
  };
  for (const WrongKind& c : cases) EXPECT_EQ(fails(setup, c.statement), c.message) << c.statement;
  // The validity queries answer instead, and destroying an atlas twice is allowed.
  EXPECT_EQ(script(setup + "Sys.print([Render.valid_set(set), Render.valid_path(path), Geometry.valid(geo), "
                           "Atlas.valid(atlas)])\nAtlas.destroy(atlas)\n"),
            "[false, false, false, false]\n");
  // A stale handle is an error of the script only; it must not ask the runtime to shut down.
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

TEST_F(RenderHostTest, ReservedResourceNamesDefineNothing) {
  EXPECT_EQ(fails("", "Render.define_resource(\"screen\", 0)"), "The resource name `screen` is reserved!");
  EXPECT_EQ(fails("", "Render.define_resource(\"target\", 0)"), "The resource name `target` is reserved!");
  // Looked up from the engine side, `target` stands for no image, unlike `screen`, which is image
  // 1.
  EXPECT_EQ(vexa::render::resource_get_image(render_, hash32("target")), 0u);
  // A second definition of a name is refused, and so is undefining the
  // window's "screen": it still stands for the window afterwards.
  EXPECT_EQ(fails("Render.define_resource(\"r\", 0)", "Render.define_resource(\"r\", 0)"),
            "the resource name `r` is already defined");
  EXPECT_EQ(fails("", "Render.undefine_resource(\"screen\")"), "The resource name `screen` is reserved!");
  EXPECT_EQ(vexa::render::resource_get_image(render_, hash32("screen")), 1u);
  EXPECT_EQ(script("Sys.print(Render.resource_get_image(\"screen\") == 8 * 4294967296 + 1)\n"), "true\n");
}

// Neither font 0 with page 0 nor font 12345 with page -1 aborts the fiber. Both answer 0, so a
// caller has to test for 0 before using the image.
TEST_F(RenderHostTest, FontModuleAnswersPageImages) {
  const std::string out = run_ok(
      "import \"vexa: render/font\" for Font\n"
      "Sys.print([Font.get_page_image(0, 0), Font.get_page_image(12345, -1)])\n",
      "font_module");
  EXPECT_EQ(out, "[0, 0]\n");
}

}  // namespace
}  // namespace render_script_test

// Every foreign method of the world modules, called with arguments of every
// wrong kind (null, other kinds, another tag, destroyed handles, NaN, 1e300,
// huge Lists), and with a live object first and wrong ones after: each call
// returns or aborts its fiber, the engine keeps running and the live objects
// stay intact.
#include <fstream>
#include <regex>

#include "script/world/world_host.h"
#include "support/temp_folder.h"
#include "tools/pack/navigation.h"

namespace world_script_test {
namespace {

// `arity` is the number of parameters in the declaration, and the test writes that many arguments
// into each generated call.
struct Method {
  std::string klass, name;
  int arity;
};

// Reads the script API sources line by line, so a method added to one of these files is tested
// without a change here. A file that cannot be opened adds no methods and raises no error; the
// minimum count in the test guards against losing many that way.
std::vector<Method> declared_methods() {
  std::vector<Method> methods;
  for (const char* file : {"world.wren", "world/world.wren", "world/modifier.wren", "world/recast.wren", "world/scene.wren",
                           "world/prototype.wren"}) {
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/" + file);
    std::string line, klass;
    const std::regex class_line("^class (\\w+)");
    // The declaration must have its parentheses on the same line as `foreign static`; a getter
    // without them is not matched.
    const std::regex foreign_line("foreign static (\\w+)\\(([^)]*)\\)");
    std::smatch m;
    while (std::getline(in, line)) {
      // The latest class line names the owner of the foreign methods below it, so `klass` has to
      // live across lines.
      if (std::regex_search(line, m, class_line)) klass = m[1];
      if (!std::regex_search(line, m, foreign_line)) continue;
      const std::string params = m[2];
      // The arity is the number of commas plus one: `a, b, c` has 2 commas and gives 3. An empty
      // list is handled apart because it would otherwise count as 1.
      const int arity = params.empty() ? 0 : (int)std::count(params.begin(), params.end(), ',') + 1;
      methods.push_back({klass, m[1], arity});
    }
  }
  return methods;
}

class WorldBadArguments : public WorldHostTest {};

// Builds one large Wren script that calls the declared methods with bad values, then checks from
// the script and from C++ that the live objects kept their state.
TEST_F(WorldBadArguments, NeverCrashOrCorrupt) {
  const std::vector<Method> methods = declared_methods();
  ASSERT_GT(methods.size(), 90u);
  // A navigation mesh is loaded, so that the navigation queries run on one.
  vexa::test::TempFolder folder("vexa-bad-nav");
  vexa::pack::Bytes nav;
  std::string error;
  ASSERT_TRUE(vexa::pack::write_navigation_set(vexa::pack::navigation_plane(10, 4, 4, 6, 6), {}, nav, error)) << error;
  {
    // The inner block closes the stream, so the file is complete on disk before the script loads
    // it.
    std::ofstream out(folder.file("level.navset"), std::ios::binary);
    out.write((const char*)nav.data(), (std::streamsize)nav.size());
  }
  // `bad` has 28 values in the end and `live` has 18. Numbers such as 17 * 4294967296 + 77 carry a
  // real kind with an index that was not handed out, so they pass a kind check and test the lookup
  // behind it.
  const std::string loaded = module("bad_setup", "import \"vexa: world/recast\" for Recast\n"
                                    "import \"vexa: world\" for Transform, Body3D\n"
                                    "Sys.print(Recast.load_nav(\"" + folder.file("level.navset") +
                          "\"))\n" + R"W(
var world = World.create("keep")
var e = Entity.create(world, "keep")
var cam = Entity.create(world, "cam")
Camera.create(cam)
var gone_world = World.create("gone")
var gone_entity = Entity.create(world)
Entity.destroy(gone_entity)
World.destroy(gone_world)
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
var set = Render.create_set()
var path = Render.create_path()
var huge = List.filled(100000, 1e300)
var nested = List.filled(1000, [e, 1e300, 0 / 0])
var bad = [null, "x", "", -1, -4294967296, 1e300, -1e300, 0.5, 0 / 0, [], [[]], huge, nested, {}, true,
           Floats.new(0), Bytes.new(0), Fn.new {}, gone_entity, gone_world, 9 * 4294967296 + 1,
           10 * 4294967296 + 1, 255 * 4294967296 + 1]
Values.create(e)
Values.set_number(e, "hp", 3)
Values.set_bool(e, "flag", true)
Tags.create(e)
Tags.add(e, "keep")
var clock = Clock.create(world, 2, false)
var blk = Block.create()
Block.add(blk, "speed", "number", 2)
Block.add(blk, "where", "float3", [1, 2, 3])
var slot = Block.add(blk)
Block.set_handle(blk, slot, e)
Tiles.create(e, 16, 16)
Tiles.define_source(e, "ground", mat)
Tiles.define_visual(e, "ground", "grass", {"size": [8, 8]})
var tile = Tile.create(e, 1, 2, 0, "grass")
var body = Entity.create(world, "body")
Transform.create(body)
Body3D.create(body)
Body3D.create_collider_sphere(body, [0, 0, 0], 0.5, "colliders/none")
var contact = Body3D.on(body, 2, Fn.new {|a, b, c, d, p, x, y, n, dist| })
var gone_blk = Block.create()
var gone_slot = Block.add(blk)
Block.destroy(blk, gone_slot)
Block.destroy(gone_blk)
bad.addAll([gone_blk, gone_slot, 24 * 4294967296 + 1, 25 * 4294967296 + 1, 17 * 4294967296 + 77])
var live = [world, e, cam, "vexa: modifier/camera", geo, set, path, Floats.new(16), Bytes.new(64),
            [4, 4, 4, 1], [0, 0, 1, 1], blk, slot, clock, "hp", "keep", body, contact]
)W");
  // The module's first output is the result of load_nav; without `true` the navigation queries
  // would run on no mesh.
  EXPECT_EQ(loaded.rfind("true\n", 0), 0u) << loaded;
  frame();  // the destroyed entity is gone now
  // Each call runs in a fiber of its own under try(), so an abort ends that fiber alone and the
  // loops go on. The error it leaves is what counts as a failure.
  std::string source = R"W(
import "bad_setup" for world, e, cam, mat, geo, set, path, bad, live, blk, slot, clock, body
var calls = 0
var failed = 0
var call = Fn.new {|f|
  var fiber = Fiber.new(f)
  fiber.try()
  calls = calls + 1
  if (fiber.error != null) failed = failed + 1
}
)W";
  for (const Method& m : methods) {
    // Keep the objects above: the destroy and clear methods are left out.
    if (m.name.rfind("destroy", 0) == 0 || m.name == "clear") continue;
    // One bad value fills every position: for three parameters the lists are `b, b, b` and `h, b,
    // b`. The second form gets past the check of the first argument and reaches the checks of the
    // others.
    std::string bad_args, live_args;
    for (int i = 0; i < m.arity; ++i) {
      bad_args += std::string(i ? ", " : "") + "b";
      live_args += std::string(i ? ", " : "") + (i == 0 ? "h" : "b");
    }
    const std::string target = m.klass + "." + m.name;
    // A method with parameters gets 28 calls here and 18 * 28 = 504 below, 532 in all, so about 19
    // such methods already exceed the 10000 calls the script asks for.
    source += "for (b in bad) call.call(Fn.new { " + target + "(" + bad_args + ") })\n";
    if (m.arity > 0)
      source += "for (h in live) for (b in bad) call.call(Fn.new { " + target + "(" + live_args + ") })\n";
  }
  source += R"W(
Sys.print([calls > 10000, failed > calls / 2])
Sys.print([World.valid(world), Entity.valid(e), Camera.has(cam), Entity.get_world(e) == world, Camera.get_default(world) == cam])
Sys.print([Values.get_number(e, "hp", 0), Tags.has_tag(e, "keep") && Tiles.has(e), Block.get(blk, "speed", slot), Block.get_slot(blk, e) == slot, Block.get(blk, "where", slot)])
Sys.print(["body", Body3D.has(body), Entity.valid(body)])
)W";
  const std::string out = world_script(
      "import \"vexa: world/recast\" for Recast\n"
      "import \"vexa: world/scene\" for Layer\n"
      "import \"vexa: world\" for UI\n"
      "import \"vexa: world\" for Transform, Sprite, AnimInterval, Anim, Text, Mesh, Body2D, Physics2D, Body3D, "
      "Physics3D\n" +
      source);
  // The text is searched for rather than compared whole, since the called methods may print lines
  // of their own. The values 3, 2 and [1, 2, 3] are those bad_setup stored, so a bad call that
  // wrote through a live handle would show here.
  EXPECT_NE(out.find("[true, true]\n[true, true, true, true, true]\n[3, true, 2, true, [1, 2, 3]]\n[body, true, true]\n"),
            std::string::npos)
      << out.substr(0, 2000);
  // The engine runs on: frames pass, the world ticks and makes entities.
  frame();
  frame();
  EXPECT_EQ(world_script("import \"bad_setup\" for world, e\nWorld.tick(world, 0.1)\n"
                         "Sys.print([Entity.valid(Entity.create(world)), Entity.valid(e)])\n"),
            "[true, true]\n");
}

}  // namespace
}  // namespace world_script_test

// Every foreign method of the render modules, called with arguments of every
// wrong kind (and with a live object of each kind first, the rest wrong):
// each call returns or aborts its fiber, the engine keeps running and the
// objects made before stay intact.
#include <fstream>
#include <regex>

#include "script/render/render_host.h"

namespace render_script_test {
namespace {

struct Method {
  std::string klass, name;
  int arity;
};

// The foreign methods declared by the module's Wren source, by class.
std::vector<Method> declared_methods() {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/render.wren");
  std::string line, klass;
  std::vector<Method> methods;
  const std::regex class_line("^class (\\w+)");
  const std::regex foreign_line("foreign static (\\w+)\\(([^)]*)\\)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, class_line)) klass = m[1];
    if (!std::regex_search(line, m, foreign_line)) continue;
    const std::string args = m[2];
    const int arity = args.empty() ? 0 : (int)std::count(args.begin(), args.end(), ',') + 1;
    methods.push_back({klass, m[1], arity});
  }
  return methods;
}

TEST_F(RenderHostTest, WrongArgumentsNeverCrashOrCorrupt) {
  const std::vector<Method> methods = declared_methods();
  ASSERT_GT(methods.size(), 100u);
  std::string source = R"W(
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
var set = Render.create_set()
Render.set_add(set, geo)
var path = Render.create_path()
var atlas = Atlas.create([4, 4], mat)
var image = Image.create(["i", 3, 14, 2, 2, 1, 1, 1, 1, 0])
var keep = [mat, geo, set, path, atlas, image]
var bad = [null, "x", "", -1, -4294967296, 1e300, 0.5, 0 / 0, [], [[]], {}, true, Floats.new(0), Bytes.new(0), Uint16.new(1), Fn.new {}]
var live = [mat, geo, set, path, atlas, image, 8 * 4294967296 + 1]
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
    // Keep the objects above: their destroy methods are left out.
    if (m.name.rfind("destroy", 0) == 0 || m.name == "undefine_resource" || m.name == "window_hide" ||
        m.name == "window_focus")
      continue;
    std::string bad_args, live_args;
    for (int i = 0; i < m.arity; ++i) {
      bad_args += std::string(i ? ", " : "") + "b";
      live_args += std::string(i ? ", " : "") + (i == 0 ? "h" : "b");
    }
    const std::string target = m.klass + "." + m.name;
    source += "for (b in bad) call.call(Fn.new { " + target + "(" + bad_args + ") })\n";
    if (m.arity > 0)
      source += "for (h in live) for (b in bad) call.call(Fn.new { " + target + "(" + live_args + ") })\n";
  }
  source += R"W(
Sys.print([calls > 1000, failed > 0])
Sys.print([Material.valid(mat), Geometry.valid(geo), Render.valid_set(set), Render.valid_path(path), Atlas.valid(atlas), Image.valid(image)])
Sys.print(Render.set_get_geometry(set, [])[0] == geo)
)W";
  const std::string out = script(source);
  EXPECT_NE(out.find("[true, true]\n[true, true, true, true, true, true]\ntrue\n"), std::string::npos) << out;
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

}  // namespace
}  // namespace render_script_test

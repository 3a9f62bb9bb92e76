// The script modules "vexa: shape2D" and "vexa: sat2D": makers and getters
// from a script, the handle tags, the result-list layouts of hits and misses,
// and the message of every refused argument.
#include <string>
#include <vector>

#include "script/host/host_fixture.h"
#include "shapes/vexa.shapes.2d.h"

namespace {

// Test bodies are appended to this text and rely on its numbers: ball reaches 0.5 into the left
// side of box, far touches neither, and ray crosses box at y = 1 from x = -1 to 3. It makes three
// shapes and one ray, which the counts at the end of later tests include, so adding one here
// changes those too. T.tag divides by 2^32 to get the part of a handle above its low 32 bits.
const char* kPrelude = R"wren(
import "vexa: shape2D" for Shape2D, Ray2D
import "vexa: sat2D" for SAT2D
class T {
  // Rounded to 3 decimals, -0 shown as 0, lists element by element.
  static r(x) {
    if (x is Num) return (x * 1000).round / 1000 + 0
    if (x is List) return x.map {|e| r(e) }.toList
    return x
  }
  static tag(h) { (h / 4294967296).floor }
}
var box = Shape2D.create_rect([0, 0], 0, [1, 1], [2, 2], false)
var far = Shape2D.create_rect([10, 10], 0, [1, 1], [1, 1], false)
var ball = Shape2D.create_circle([-0.5, 1], 0, [1, 1], 1)
var ray = Ray2D.create([-1, 1], [3, 1], Ray2D.segment)
)wren";

// Sets up the shape library beneath the script host and gives the tests script(), which runs a
// body against the objects of the prelude.
class ShapeScriptTest : public HostTest {
 protected:
  void before_init() override { vexa::shapes::init(); }
  // The order matters: scripting goes down while the shape library still exists, so no script code
  // can reach shapes after their shutdown, and the base class finishes last.
  void TearDown() override {
    vexa::script::shutdown();
    vexa::shapes::shutdown();
    HostTest::TearDown();
  }
  // Runs the body after the prelude in a module of its own; answers the output.
  std::string script(const std::string& body) {
    // The counter is raised first, so the names run case1, case2 and so on. A new name per call
    // keeps the prelude's top-level variables from being declared twice in one module.
    const std::string name = "case" + std::to_string(++modules_);
    return run_ok(std::string(kPrelude) + body, name.c_str());
  }
  int modules_ = 0;
};

TEST_F(ShapeScriptTest, MakersAndGetters) {
  // The rectangle's local corner (-2, -1) turns by 90 degrees to (1, -2) and lands on (11, -2).
  // get_bounds writes into the list it is given, leaves a third element alone and returns that
  // same list. A circle's radius follows the x scale, 2 and not 5, and its vertex list is empty.
  // Side counts are cut to whole numbers: 2.9 becomes 2, which is too few and gives handle 0,
  // while 3.9 makes a triangle. Extra elements of a vertex are ignored.
  EXPECT_EQ(script("var r = Shape2D.create_rect([10, 0], 90, [1, 1], [4, 2], true)\n"
                   "Sys.print(T.r(Shape2D.get_verts(r)))\n"
                   "Sys.print(T.r(Shape2D.get_bounds(r, [0, 0, 7])))\n"
                   "Sys.print(T.r(Shape2D.get_rotation(r)))\n"
                   "Sys.print([T.tag(r), T.tag(ray), Shape2D.get_type(r), Shape2D.get_type(ball)])\n"
                   "Shape2D.set_scale(ball, [2, 5])\n"
                   "Sys.print([Shape2D.get_radius(ball), Shape2D.get_scale(ball), Shape2D.get_verts(ball)])\n"
                   "Shape2D.set_pos(r, [1, 2])\n"
                   "Shape2D.set_rotation(r, 0)\n"
                   "Sys.print(T.r([Shape2D.get_pos(r), Shape2D.get_verts(r)[0]]))\n"
                   "var l = [0, 0]\n"
                   "Sys.print(Shape2D.get_bounds(box, l) == l)\n"
                   "Sys.print(Shape2D.create_ngon([0, 0], 0, [1, 1], 2.9, 1))\n"
                   "Sys.print(Shape2D.get_verts(Shape2D.create_ngon([0, 0], 0, [1, 1], 3.9, 1)).count)\n"
                   "var tri = Shape2D.create_poly([0, 0], 0, [1, 1], [[0, 0], [0, 2], [2, 0, 9]])\n"
                   "Sys.print(Shape2D.get_verts(tri))\n"),
            "[[11, -2], [9, -2], [9, 2], [11, 2]]\n"
            "[2, 4, 7]\n"
            "90\n"
            "[18, 19, 0, 1]\n"
            "[2, [2, 5], []]\n"
            "[[1, 2], [-1, 1]]\n"
            "true\n"
            "0\n"
            "3\n"
            "[[0, 0], [0, 2], [2, 0]]\n");
}

TEST_F(ShapeScriptTest, Rays) {
  // The ray type is reduced to its low byte and not refused: 258 is 256 + 2 and reads back as 2,
  // and -1 reads back as 255.
  EXPECT_EQ(script("var q = Ray2D.create([0, 0], [1, 1], 258)\n"
                   "Sys.print(Ray2D.get_type(q))\n"
                   "Ray2D.set(q, [1, 2], [3, 4], 1)\n"
                   "Sys.print([Ray2D.get_start(q), Ray2D.get_end(q), Ray2D.get_type(q)])\n"
                   "Ray2D.set_start(q, [5, 6])\n"
                   "Ray2D.set_end(q, [7, 8])\n"
                   "Ray2D.set_type(q, -1)\n"
                   "Sys.print([Ray2D.get_start(q), Ray2D.get_end(q), Ray2D.get_type(q)])\n"),
            "2\n[[1, 2], [3, 4], 1]\n[[5, 6], [7, 8], 255]\n");
}

TEST_F(ShapeScriptTest, ResultListsOfHitsAndMisses) {
  // The collide list is both handles, overlap, separation x and y, normal x and y; a miss keeps
  // the handles and has five zeros. A ray hit nests its two normals as lists, but a sweep is flat
  // and begins with a Bool. The ray pair meets at (0, 1): 1 of 4 units along ray gives 0.25, and 2
  // of 3 along cross gives 0.667. A ray against itself is parallel and misses, so raycast_rays
  // counts one crossing. The list queries leave misses out, so a query without hits gives an empty
  // list.
  EXPECT_EQ(script(
                // Circle first: the depth carries a minus sign, the push moves the circle.
                "var c = SAT2D.collide_shape(ball, box)\n"
                "Sys.print([c[0] == ball, c[1] == box, T.r(c[2..-1])])\n"
                "var m = SAT2D.collide_shape(box, far)\n"
                "Sys.print([m[0] == box, m[1] == far, m[2..-1]])\n"
                "var z = SAT2D.collide_shape(0, box)\n"
                "Sys.print([z[0], z[1] == box, z[2..-1]])\n"
                "var hits = SAT2D.collide_shapes(box, [far, ball, box])\n"
                "Sys.print([hits.count, hits[0][1] == ball, hits[1][1] == box])\n"
                "Sys.print(SAT2D.collide_shapes(box, [far]))\n"
                "Sys.print([SAT2D.contains(box, [1, 1]), SAT2D.contains(box, [3, 1]), SAT2D.contains(0, [0, 0])])\n"
                "var h = SAT2D.raycast_shape(ray, box)\n"
                "Sys.print([h[0] == ray, h[1] == box, T.r(h[2..-1])])\n"
                "var inside = Ray2D.create([0.5, 1], [1.5, 1], Ray2D.segment)\n"
                "Sys.print(SAT2D.raycast_shape(inside, box)[2..-1])\n"
                "Sys.print(SAT2D.raycast_shapes(ray, [far, box, ball]).map {|e| e[1] == box }.toList)\n"
                "var cross = Ray2D.create([0, -1], [0, 2], Ray2D.segment)\n"
                "var x = SAT2D.raycast_ray(ray, cross)\n"
                "Sys.print([x[0] == ray, x[1] == cross, T.r(x[2..-1])])\n"
                "Sys.print(SAT2D.raycast_ray(ray, ray)[2..-1])\n"
                "Sys.print(SAT2D.raycast_rays(ray, [ray, cross]).count)\n"
                "var mover = Shape2D.create_circle([-3, 0], 0, [1, 1], 1)\n"
                "var still = Shape2D.create_circle([2, 0], 0, [1, 1], 1)\n"
                "var s = SAT2D.sweep_shape(mover, still, [4, 0])\n"
                "Sys.print([s[0], s[1] == mover, s[2] == still, T.r(s[3..-1])])\n"
                "var n = SAT2D.sweep_shape(box, far, [0, -4])\n"
                "Sys.print([n[0], n[1] == box, n[2] == far, n[3..-1]])\n"),
            "[true, true, [-0.5, -0.5, 0, -1, 0]]\n"
            "[true, true, [0, 0, 0, 0, 0]]\n"
            "[0, true, [0, 0, 0, 0, 0]]\n"
            "[2, true, true]\n"
            "[]\n"
            "[true, false, false]\n"
            "[true, true, [0.25, 0.75, [-1, 0], [1, 0]]]\n"
            "[0, 0, [0, 0], [0, 0]]\n"
            "[true, false]\n"
            "[true, true, [0.25, 0.667]]\n"
            "[0, 0]\n"
            "1\n"
            "[true, true, true, [0.75, 1.75, -1, 0, 1, 0]]\n"
            "[false, true, true, [-1, -1, 0, 0, 0, 0]]\n");
}

TEST_F(ShapeScriptTest, RefusedArgumentsAbortWithTheirMessage) {
  // The call is script source that may use the prelude's variables; the error must match its
  // message to the letter.
  struct Case {
    std::string call;
    std::string error;
  };
  // Handles are refused at two levels. A wrong tag, a fraction, a negative number or a non-number
  // is plainly invalid, as is a ray given for a shape. A number with the ray tag 19 but naming no
  // live ray, such as 19 * 2^32 + 77, gets the longer message. Handle 0 is accepted as a single
  // argument elsewhere in these tests, but inside a list it is refused here, whereas the C++ list
  // functions skip it. Nine vertices are over the limit for a polygon, two are under it.
  const std::vector<Case> cases = {
      {"Shape2D.create_poly([0, 0], 0, [1, 1], [[0,0],[1,0],[2,0],[3,0],[4,0],[5,0],[6,0],[7,0],[8,0]])",
       "Shape2D poly has a limit of kMaxShape2DVertices"},
      {"Shape2D.create_poly([0, 0], 0, [1, 1], [[0, 0], [1, 0]])", "Shape2D poly requires at least 3 vertices!"},
      {"Shape2D.create_poly([0, 0], 0, [1, 1], [[0, 0], [1], [1, 1]])",
       "float2 arguments require at least 2 elements (x,y)"},
      {"Shape2D.create_poly([0, 0], 0, [1, 1], [[0, 0], 5, [1, 1]])", "float2 expected a list as input"},
      {"Shape2D.create_poly([0, 0], 0, [1, 1], 3)", "Shape2D poly expects a list of vertices"},
      {"Shape2D.create_circle(5, 0, [1, 1], 1)", "float2 expected a list as input"},
      {"Shape2D.create_circle([0], 0, [1, 1], 1)", "float2 arguments require at least 2 elements (x,y)"},
      {"Shape2D.create_circle([\"a\", 0], 0, [1, 1], 1)", "float2 elements must be numbers"},
      {"Shape2D.create_circle([0, 0], \"a\", [1, 1], 1)", "rotation must be a number"},
      {"Shape2D.create_circle([0, 0], 0, [1, 1], null)", "radius must be a number"},
      {"Shape2D.create_rect([0, 0], 0, [1, 1], [1, 1], 1)", "centred must be a Bool"},
      {"Shape2D.create_ngon([0, 0], 0, [1, 1], 1e300, 1)",
       "Shape2D ngon sides expects an integer from -2147483648 to 2147483647, got 1e+300"},
      {"Shape2D.create_ngon([0, 0], 0, [1, 1], \"6\", 1)", "Shape2D ngon sides must be a number"},
      {"Ray2D.create([0, 0], [1, 1], 0/0)", "ray type expects an integer from -2147483648 to 2147483647, got nan"},
      {"Ray2D.get_type(box)", "invalid ray"},
      {"Shape2D.get_pos(ray)", "invalid shape"},
      {"Shape2D.get_pos(-1)", "invalid shape"},
      {"Shape2D.get_pos(\"box\")", "invalid shape"},
      {"Shape2D.get_pos(1.5)", "invalid shape"},
      {"Ray2D.set_end(12345 * 4294967296, [0, 0])", "invalid ray"},
      {"Ray2D.set_end(19 * 4294967296 + 77, [0, 0])", "invalid ray: it was destroyed or never made"},
      {"SAT2D.collide_shapes(box, [far, 0])", "invalid shape"},
      {"SAT2D.collide_shapes(box, box)", "invalid shape"},
      {"SAT2D.raycast_shapes(ray, [ray])", "invalid shape"},
      {"SAT2D.raycast_rays(ray, [box])", "invalid ray"},
      {"SAT2D.raycast_shape(box, ray)", "invalid ray"},
      {"Shape2D.get_bounds(box, [0])", "expected a float2"},
      {"Shape2D.get_bounds(box, 3)", "expected a float2"},
      {"Shape2D.get_radius(box)", "Shape2D.get_radius expects a circle"},
      {"SAT2D.sweep_shape(box, far, 4)", "float2 expected a list as input"},
  };
  std::string body;
  std::string want;
  for (const Case& c : cases) {
    // An abort ends just the fiber it happens in, so the remaining calls still run. The braces
    // give each f its own scope. A call that wrongly succeeds leaves f.error null, which prints as
    // "null" and breaks the comparison.
    body += "{\n  var f = Fiber.new { " + c.call + " }\n  f.try()\n  Sys.print(f.error)\n}\n";
    want += c.error + "\n";
  }
  // The cases share one script and one comparison, so the output must keep the order of the table;
  // a call that did not compile would fail the whole test.
  EXPECT_EQ(script(body), want);
}

TEST_F(ShapeScriptTest, DestroyedShapesAreRefusedAndChangeNothing) {
  // The Fn wrappers delay the calls until they run inside a fiber, where the abort is caught.
  // Handle 0 is treated differently from a destroyed one: destroying it does nothing, and the
  // getters answer with an empty list, the origin and radius 0. Those calls stand outside a fiber,
  // so an abort there would fail the run.
  EXPECT_EQ(script("var gone = Shape2D.create_circle([0, 0], 0, [1, 1], 1)\n"
                   "Shape2D.destroy(gone)\n"
                   "for (call in [Fn.new { Shape2D.set_pos(gone, [1, 1]) }, Fn.new { Shape2D.get_verts(gone) },\n"
                   "              Fn.new { Shape2D.destroy(gone) }, Fn.new { SAT2D.collide_shape(box, gone) },\n"
                   "              Fn.new { SAT2D.collide_shapes(box, [gone]) }]) {\n"
                   "  var f = Fiber.new { call.call() }\n"
                   "  f.try()\n"
                   "  Sys.print(f.error)\n"
                   "}\n"
                   "Shape2D.destroy(0)\n"
                   "Sys.print([Shape2D.get_verts(0), Shape2D.get_pos(0), Shape2D.get_radius(0)])\n"),
            std::string("invalid shape: it was destroyed or never made\n"
                "invalid shape: it was destroyed or never made\n"
                "invalid shape: it was destroyed or never made\n"
                "invalid shape: it was destroyed or never made\n"
                "invalid shape: it was destroyed or never made\n") +
                "[[], [0, 0], 0]\n");
  // The count shows that the second destroy took no other shape with it and that the refused calls
  // made none.
  EXPECT_EQ(vexa::shapes::shape_count(), 3u);  // box, far and ball of the prelude
}

TEST_F(ShapeScriptTest, DestroyedRaysAreRefusedAndChangeNothing) {
  // The ray calls follow the shape calls: a destroyed ray is refused alone as well as inside a
  // list, and destroying 0 is accepted. The last line reads the prelude's ray to show that the
  // refused set_start and destroy did not touch another ray.
  EXPECT_EQ(script("var gone = Ray2D.create([0, 0], [1, 0], Ray2D.line)\n"
                   "Ray2D.destroy(gone)\n"
                   "for (call in [Fn.new { Ray2D.set_start(gone, [1, 1]) }, Fn.new { Ray2D.get_end(gone) },\n"
                   "              Fn.new { Ray2D.destroy(gone) }, Fn.new { SAT2D.raycast_shape(gone, box) },\n"
                   "              Fn.new { SAT2D.raycast_rays(ray, [gone]) }]) {\n"
                   "  var f = Fiber.new { call.call() }\n"
                   "  f.try()\n"
                   "  Sys.print(f.error)\n"
                   "}\n"
                   "Ray2D.destroy(0)\n"
                   "Sys.print(T.r(Ray2D.get_end(ray)))\n"),
            "invalid ray: it was destroyed or never made\n"
            "invalid ray: it was destroyed or never made\n"
            "invalid ray: it was destroyed or never made\n"
            "invalid ray: it was destroyed or never made\n"
            "invalid ray: it was destroyed or never made\n"
            "[3, 1]\n");
  EXPECT_EQ(vexa::shapes::ray_count(), 1u);  // the prelude's ray
}

// Every handle of the ray pool in use (2^21 - 1 rays): making another is a
// script error that a fiber catches, and the script goes on. (Shapes pass the
// same check; filling their pool would take a few hundred megabytes.)
TEST_F(ShapeScriptTest, AFullRayPoolIsAScriptError) {
  // An empty body still runs the prelude, whose ray takes the first place in the pool.
  script("");
  // The loop adds 1 for a nonzero handle and 0 for a failed call, so made counts rays that really
  // exist.
  u32 made = 1;  // the prelude's ray
  while (vexa::shapes::can_create_ray()) made += vexa::shapes::create_ray({0, 0}, {1, 1}, 0) != 0;
  EXPECT_EQ(made, (1u << 21) - 1);
  // C++ callers get handle 0 from a full pool; the script error is checked separately below.
  EXPECT_EQ(vexa::shapes::create_ray({0, 0}, {1, 1}, 0), 0u);
  // This script brings its own import and does not go through script(), because the prelude makes
  // a ray at top level and would abort outside any fiber now that the pool is full.
  const std::string out = run_ok(R"wren(
import "vexa: shape2D" for Shape2D, Ray2D
var f = Fiber.new { Ray2D.create([0, 0], [1, 0], Ray2D.line) }
f.try()
Sys.print(f.error)
Sys.print(Shape2D.get_type(Shape2D.create_circle([0, 0], 0, [1, 1], 1)))
)wren", "full");
  // The 1 is the type of a circle made after the caught error: a full ray pool does not stop
  // shapes from being created.
  EXPECT_EQ(out, "no ray can be made: the ray pool is full (destroy rays that are no longer used)\n1\n");
}

}  // namespace

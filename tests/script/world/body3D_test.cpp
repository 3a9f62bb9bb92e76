// Body3D and Physics3D from scripts: bodies on entities with a transform,
// collider sizes and rotations as the bounds show them, types kept as signed
// 8-bit codes, values flushed below 1e-6, pushes; the ray, sweep, sphere and
// box queries against a known scene and their result shapes; contact
// listeners hearing begin, stay and end after the tick-queue pass, and
// queued calls dropped once their listener, body, entity or world is gone;
// the refusals for a missing transform or body, short Lists and other
// handle kinds.
#include <fstream>

#include "assets/vexa.assets.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/mesh_formats.h"
#include "script/vexa.script.h"
#include "script/vexa.script.world.h"
#include "script/world/world_host.h"
#include "vexa.settings.h"
#include "world/vexa.world.phys3D.h"

namespace world_script_test {
namespace {

// Contact tests run in phases. A named module builds the scene, adds listeners and steps the
// world, frame() then lets the queued calls run, and a later script imports that module's
// variables to read what was recorded. The imported objects are the same ones, so clearing or
// adding to `heard` in one script is seen in the others.
class Body3DClass : public WorldHostTest {
 protected:
  // The default body asset, empty (every setting at its default), as a
  // game's parcel would carry it.
  void SetUp() override {
    WorldHostTest::SetUp();
    const unsigned char empty[12] = {'V', 'O', 'V', 'I', 'D', 'U', 'D', 'E', 0, 0, 0, 0};
    // A failed ASSERT in SetUp makes the test framework skip the test body, so no test runs
    // without the default asset.
    ASSERT_TRUE(vexa::assets::add_physics(vexa::world::kDefaultBodyAsset, empty, sizeof empty));
  }
  void TearDown() override {
    // The registration is made through free functions and does not end with the fixture object, so
    // it is undone here, before the base class is taken down.
    vexa::assets::remove_physics(vexa::world::kDefaultBodyAsset);
    WorldHostTest::TearDown();
  }

  // For follow-up scripts that import an earlier module's variables. Using kSetup again there
  // would create a second world and a second `e`.
  static constexpr const char* kImports = "import \"vexa: world\" for Body3D, Physics3D, Transform\n";
  // `r` keeps three decimals, so 1/6 prints as 0.167. `rl` needs its toList because map gives a
  // lazy sequence and not a List that prints its elements.
  static constexpr const char* kSetup = R"W(
import "vexa: world" for Body3D, Physics3D, Transform
var world = World.create("bodies")
var e = Entity.create(world, "e")
var plain = Entity.create(world, "plain")
Transform.create(e)
// Rounded for printing: the physics works in 32-bit floats.
var r = Fn.new {|x| (x * 1000).round / 1000 }
var rl = Fn.new {|l| l.map {|x| r.call(x) }.toList }
)W";

  // Runs `source` as the module `name` in a world made with the
  // contact filters on (the setting is put back afterwards).
  std::string filtered_module(const char* name, const std::string& source) {
    // The setting matters when the world is created, which kSetup does inside the module. Later
    // scripts step that same world with the setting off again and still hear contacts.
    vexa::settings::set_bool(vexa::world::kPhysicsFilters, true);
    const std::string out = module(name, source);
    // Switched off before returning, so that worlds made afterwards, such as the one in
    // NoListenerIsCalledWithoutFilters, start without filters.
    vexa::settings::set_bool(vexa::world::kPhysicsFilters, false);
    return out;
  }
};

// Each shape is measured on a newly created body, with a destroy in between, because colliders add
// up: bounds taken without it would cover the earlier shapes too. The capsule and the sphere share
// one body on purpose, to show that union.
TEST_F(Body3DClass, BodiesCollidersTypesAndFlushedValues) {
  const std::string out = world_script(std::string(kSetup) + R"W(
Transform.set_pos(e, 1, 2, 3)
Sys.print(Body3D.has(e))
Body3D.create(e)
Sys.print([Body3D.has(e), Body3D.get_type(e), Body3D.get_mass(e), Body3D.get_center(e)])
// Full edge lengths: half extents (1, 2, 3) about the body.
Body3D.create_collider_box(e, [0, 0, 0], [2, 4, 6], [0, 0, 0], "colliders/none")
Sys.print(rl.call(Body3D.get_aabb(e)))
var i = Body3D.get_inertia(e)
// A compound's inertia is its box's: mass / 12 * (ly^2 + lz^2, ...).
Sys.print([r.call(i[0] - 52 / 12), r.call(i[1] - 40 / 12), r.call(i[2] - 20 / 12)])
Body3D.destroy(e)
Sys.print(Body3D.has(e))
// [90, 0] turns the box 90 degrees about x: y and z trade places.
Body3D.create(e)
Body3D.create_collider_box(e, [0, 0, 0], [2, 4, 6], [90, 0], "colliders/none")
Sys.print(rl.call(Body3D.get_aabb(e)))
Body3D.destroy(e)
// Cylinder half extents pass on unhalved; its axis is z.
Body3D.create(e)
Body3D.create_collider_cylinder(e, [0, 0, 0], [2, 4, 6], "colliders/none")
Sys.print(rl.call(Body3D.get_aabb(e)))
Body3D.destroy(e)
// A capsule along y (height of its cylinder part) and a sphere at an offset.
Body3D.create(e)
Body3D.create_collider_capsule(e, [0, 0, 0], 0.5, 2, "colliders/none")
Body3D.create_collider_sphere(e, [3, 0, 0], 0.5, "colliders/none")
Sys.print(rl.call(Body3D.get_aabb(e)))
Body3D.set_active(e, false)
var off = Body3D.get_active(e)
Body3D.set_active(e, true)
Sys.print([off, Body3D.get_active(e)])
Body3D.set_sleeping_allowed(e, false)
var never = Body3D.get_sleeping_allowed(e)
// Allowing it again is a plain set, which a body kept awake does not leave.
Body3D.set_sleeping_allowed(e, true)
Sys.print([never, Body3D.get_sleeping_allowed(e), Body3D.get_sleeping(e)])
Body3D.set_rotation_allowed(e, [1, 0])
Sys.print(Body3D.get_rotation_allowed(e))
Body3D.set_type(e, 2.9)
var kinematic = [Body3D.get_type(e), Body3D.get_mass(e)]
Body3D.set_type(e, -1)
Sys.print([kinematic, Body3D.get_type(e)])
Body3D.set_type(e, 1)
Body3D.set_velocity_linear(e, 5e-7, 2e-6, -5e-7)
var v = Body3D.get_velocity_linear(e)
Sys.print([v[0], v[1] > 1.9e-6 && v[1] < 2.1e-6, v[2]])
Body3D.set_velocity_angular(e, 0, 0, 5e-7)
Sys.print(Body3D.get_velocity_angular(e))
Body3D.set_damping_linear(e, 0.5)
Body3D.set_damping_angular(e, 0.25)
Sys.print([Body3D.get_damping_linear(e), Body3D.get_damping_angular(e)])
Body3D.set_damping_linear(e, 0)
Body3D.set_damping_angular(e, 0)
// An impulse at the centre of mass of a body of mass 1 is its velocity.
Body3D.set_velocity_linear(e, 0, 0, 0)
Body3D.apply_impulse_linear(e, 0, 5, 0, 0, 0, 0, true)
Sys.print(rl.call(Body3D.get_velocity_linear(e)))
Body3D.set_channel(e, "trigger")
Body3D.set_physics_asset(e, "physics/none.body")
)W");
  // Bounds are three minima, then three maxima, around the body at (1, 2, 3). The turned box has
  // half extents (1, 3, 2), so y runs from -1 to 5 and z from 1 to 5. The cylinder's 2, 4, 6 are
  // used whole, giving x from -1 to 3. The capsule reaches 0.5 + 1 from its centre along y, and
  // the sphere's centre at x = 4 pushes the upper x to 4.5. Type 2 reports mass 0, and the missing
  // third rotation factor reads as 0.
  EXPECT_EQ(out,
            "false\n[true, 1, 1, [1, 2, 3]]\n"
            "[0, 0, 0, 2, 4, 6]\n[0, 0, 0]\nfalse\n"
            "[0, -1, 1, 2, 5, 5]\n"
            "[-1, -2, -3, 3, 6, 9]\n"
            "[0.5, 0.5, 2.5, 4.5, 3.5, 3.5]\n"
            "[false, true]\n[false, false, false]\n[1, 0, 0]\n[[2, 0], -1]\n"
            "[0, true, 0]\n[0, 0, 0]\n[0.5, 0.25]\n[0, 5, 0]\n")
      << out;
}

TEST_F(Body3DClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // `e` already has a body when a statement runs, and `plain` has neither transform nor body. The
  // same image 0 therefore gives two messages: `plain` gets as far as the height field, while `e`
  // is refused for the body it has. Arguments are counted from the entity, which makes "y" the
  // third. 4294967296 is 2^32, so the cast_shape case with 999999 puts 10 above the low 32 bits
  // and an id that no entity has within them.
  const Case cases[] = {
      {"Body3D.create(plain)",
       "A transform modifier can't be found! To attach a 3D physics body to an entity, that entity must have a "
       "transform modifier."},
      {"Body3D.create(e)", "entity `"},
      {"Body3D.get_mass(plain)", "entity `"},
      {"Body3D.on(plain, 2, Fn.new {})", "entity `"},
      {"Body3D.create_collider_box(e, [0, 0, 0], [1], [0, 0, 0], \"c\")",
       "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Body3D.create_collider_sphere(e, 5, 1, \"c\")", "float3 expected a list as input"},
      {"Body3D.create_collider_mesh(e, [0, 0, 0], [0, 0, 0], 0, \"meshes/none\", 0, \"c\")",
       "the collider could not be made"},
      {"Body3D.create_collider_mesh(e, [0, 0, 0], [0, 0, 0], 7, \"meshes/none\", 0, \"c\")",
       "the collider could not be made"},
      {"Body3D.create_heightfield(plain, e)", "invalid image"},
      {"Body3D.create_heightfield(plain, 0)", "the height field of entity `"},
      {"Body3D.create_heightfield(e, 0)", "entity `"},
      {"Body3D.on(e, 2, 5)", "Body3D expects a function to call"},
      {"Body3D.set_velocity_linear(e, 1, \"y\", 0)", "arg 3 must be a number"},
      {"Physics3D.set_gravity(e, 0, 1, 0)", "invalid world"},
      {"Physics3D.cast_ray(world, [0, 0, 0], 3)", "float3 expected a list as input"},
      {"Physics3D.query_box(world, [0, 0, 0], [1])", "float3 arguments require at least 2 elements (x,y,?z)"},
      // The world handle's low bits name a live entity here: the tag's message stays.
      {"Physics3D.cast_shape(world, [0, 0, 0], [1, 0, 0])", "invalid entity"},
      {"Physics3D.cast_shape(10 * 4294967296 + 999999, [0, 0, 0], [1, 0, 0])", "invalid or destroyed entity `"},
      {"Physics3D.cast_shape(plain, [0, 0, 0], [1, 0, 0])", "entity `"},
  };
  for (const Case& c : cases) {
    const std::string error = world_fails(std::string(kSetup) + "Body3D.create(e)\n", c.statement);
    // Only the start is compared, because several messages continue with text that the table
    // leaves out, such as the entity they name.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // The refusal must come before anything is attached: after the caught error `plain` still
  // reports no body.
  EXPECT_EQ(world_script(std::string(kSetup) + "var f = Fiber.new { Body3D.create(plain) }\nf.try()\n"
                         "Sys.print(Body3D.has(plain))\n"),
            "false\n");
}

// Numbers Bullet cannot hold: each call is a script error naming the
// argument, and nothing reaches the body (its bounds, inertia and velocity
// stay those of its one unit box at rest, ticks later).
TEST_F(Body3DClass, NonFiniteOrNegativeNumbersNeverReachTheBody) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // The two mesh cases name an asset that is not loaded, yet expect the message about the number,
  // so the numbers are checked before the mesh is looked up. 1e39 and 1e300 are finite as 64-bit
  // numbers but too large for a 32-bit float, and count as not finite. Zero passes the size
  // checks; only negative values are refused there.
  const Case cases[] = {
      {"Body3D.create_collider_box(e, [0, 0, 0], [nan, 1, 1], [0, 0, 0], \"c\")", "size must be a finite number of 0 or more"},
      {"Body3D.create_collider_box(e, [0, 0, 0], [1, -1, 1], [0, 0, 0], \"c\")", "size must be a finite number of 0 or more"},
      {"Body3D.create_collider_box(e, [0, 0, 0], [1, 1, 1e39], [0, 0, 0], \"c\")", "size must be a finite number of 0 or more"},
      {"Body3D.create_collider_box(e, [inf, 0, 0], [1, 1, 1], [0, 0, 0], \"c\")", "offset must be a finite number"},
      {"Body3D.create_collider_box(e, [0, 0, 0], [1, 1, 1], [0, nan, 0], \"c\")", "rotation must be a finite number"},
      {"Body3D.create_collider_sphere(e, [0, 0, 0], nan, \"c\")", "radius must be a finite number of 0 or more"},
      {"Body3D.create_collider_sphere(e, [0, 0, 0], -1, \"c\")", "radius must be a finite number of 0 or more"},
      {"Body3D.create_collider_sphere(e, [0, -inf, 0], 1, \"c\")", "offset must be a finite number"},
      {"Body3D.create_collider_cylinder(e, [0, 0, 0], [1, nan, 1], \"c\")", "half extents must be a finite number of 0 or more"},
      {"Body3D.create_collider_capsule(e, [0, 0, 0], -0.5, 1, \"c\")", "radius must be a finite number of 0 or more"},
      {"Body3D.create_collider_capsule(e, [0, 0, 0], 0.5, inf, \"c\")", "height must be a finite number of 0 or more"},
      {"Body3D.create_collider_mesh(e, [nan, 0, 0], [0, 0, 0], 1, \"meshes/none\", 0, \"c\")", "offset must be a finite number"},
      {"Body3D.create_collider_mesh(e, [0, 0, 0], [0, 0, inf], 1, \"meshes/none\", 0, \"c\")", "rotation must be a finite number"},
      {"Body3D.set_velocity_linear(e, nan, 0, 0)", "velocity must be a finite number"},
      {"Body3D.set_velocity_angular(e, 0, 0, -inf)", "velocity must be a finite number"},
      {"Body3D.set_damping_linear(e, nan)", "damping must be a finite number"},
      {"Body3D.set_rotation_allowed(e, [nan, 1, 1])", "rotation factor must be a finite number"},
      {"Body3D.apply_force(e, 0, nan, 0, true)", "force must be a finite number"},
      {"Body3D.apply_force(e, 1, 0, 0, 0, inf, 0, true)", "point must be a finite number"},
      {"Body3D.apply_torque(e, 0, 0, inf, true)", "torque must be a finite number"},
      {"Body3D.apply_impulse_linear(e, nan, 0, 0, 0, 0, 0, true)", "impulse must be a finite number"},
      {"Body3D.apply_impulse_angular(e, 0, 1e300, 0, true)", "impulse must be a finite number"},
      {"Physics3D.set_gravity(world, 0, nan, 0)", "gravity must be a finite number"},
  };
  for (const Case& c : cases) {
    // Each case gets its own world, so one bad call can't colour the next. Gravity is zero so that
    // the body stays put for ten ticks, and the ticks give a bad value that did slip in time to
    // spread into the bounds and velocity.
    const std::string out = world_script(std::string(kSetup) + R"W(
var nan = 0 / 0
var inf = 1 / 0
Physics3D.set_gravity(world, 0, 0, 0)
Body3D.create(e)
Body3D.create_collider_box(e, [0, 0, 0], [1, 1, 1], [0, 0, 0], "colliders/none")
var f = Fiber.new {
)W" + c.statement + R"W(
}
f.try()
for (i in 1..10) World.tick(world, 1 / 60)
Sys.print(f.error)
Sys.print([rl.call(Body3D.get_aabb(e)), rl.call(Body3D.get_inertia(e)), Body3D.get_velocity_linear(e)])
)W");
    // The unit box of mass 1 has an inertia of (1 + 1) / 12 on each axis, which rounds to 0.167.
    EXPECT_EQ(out, std::string(c.error) + "\n[[-0.5, -0.5, -0.5, 0.5, 0.5, 0.5], [0.167, 0.167, 0.167], [0, 0, 0]]\n")
        << c.statement;
  }
}

// A known scene: a box of edge 2 at the origin, a sphere of radius 1 at
// x = 5, a small sphere at x = 20 and a body of two spheres at x = 40.
TEST_F(Body3DClass, QueriesAgainstAKnownScene) {
  // The world is never ticked here, so the queries have to find bodies that were only just created
  // and placed. The bodies are set to type 0. `show` turns entity handles into names and sorts by
  // fraction, so the test doesn't depend on the order in which hits come back. `mover` sits at y =
  // 10, out of the way of the ray along x.
  const std::string out = world_script(std::string(kSetup) + R"W(
var body = Fn.new {|name, x, y|
  var b = Entity.create(world, name)
  Transform.create(b)
  Transform.set_pos(b, x, y, 0)
  Body3D.create(b)
  Body3D.set_type(b, 0)
  return b
}
var box = body.call("box", 0, 0)
Body3D.create_collider_box(box, [0, 0, 0], [2, 2, 2], [0, 0, 0], "colliders/none")
var ball = body.call("ball", 5, 0)
Body3D.create_collider_sphere(ball, [0, 0, 0], 1, "colliders/none")
var small = body.call("small", 20, 0)
Body3D.create_collider_sphere(small, [0, 0, 0], 0.5, "colliders/none")
var pair = body.call("pair", 40, 0)
Body3D.create_collider_sphere(pair, [0.5, 0, 0], 0.5, "colliders/none")
Body3D.create_collider_sphere(pair, [-0.5, 0, 0], 0.5, "colliders/none")
var mover = body.call("mover", 0, 10)
Body3D.create_collider_sphere(mover, [0, 0, 0], 0.5, "colliders/none")
var names = {box: "box", ball: "ball", small: "small", pair: "pair", mover: "mover"}
// Sweeps stop a little short (the sweep's allowed penetration): their
// fractions are shown to two places.
var r2 = Fn.new {|x| (x * 100).round / 100 }
var show = Fn.new {|hits|
  if (hits == null) return null
  var rows = hits.map {|h| [names[h[0]], rl.call(h[1]), rl.call(h[2]), r2.call(h[3])] }.toList
  rows.sort {|a, b| a[3] < b[3] }
  return rows
}
// A ray through the box and the ball: both, each [entity, normal, point, fraction].
var hits = Physics3D.cast_ray(world, [-10, 0, 0], [10, 0, 0])
Sys.print([hits.count, hits.all {|h| h.count == 4 && h[1].count == 3 && h[2].count == 3 && h[3] is Num }])
Sys.print(show.call(hits))
// Two-element Lists cast in the plane z = 0.
Sys.print(show.call(Physics3D.cast_ray(world, [-10, 0], [10, 0])))
// A miss gives null, not an empty List.
Sys.print(Physics3D.cast_ray(world, [0, 10, 10], [0, -10, 10]))
// Sphere and box queries: the distance over the radius, over half the diagonal.
Sys.print(show.call(Physics3D.query_sphere(world, [21, 0, 0], 2)))
var b = Physics3D.query_box(world, [21, 0, 0], [2, 2, 2])
Sys.print([names[b[0][0]], b[0][1], b[0][2], r.call(b[0][3] - 1 / 3.sqrt)])
// One element per entity, however many of its colliders touch; at the
// centre itself the direction is zero and the ratio 0.
Sys.print(show.call(Physics3D.query_sphere(world, [40, 0, 0], 2)))
Sys.print(Physics3D.query_sphere(world, [100, 0, 0], 1))
// A sweep of the mover's sphere along x at y = 0 hits the box and the ball;
// swept through its own place it hits itself.
Sys.print(show.call(Physics3D.cast_shape(mover, [-10, 0, 0], [10, 0, 0])))
Sys.print(show.call(Physics3D.cast_shape(mover, [0, 10, -5], [0, 10, 5])))
Physics3D.set_debug_draw(world, true)
Physics3D.set_debug_draw(world, false)
)W");
  // The ray is 20 long and meets the box at x = -1 and the ball at x = 4: 9/20 = 0.45 and 14/20 =
  // 0.7. The sphere query is 1 away from `small` with radius 2, hence 0.5; the box query divides
  // that 1 by its half diagonal, the root of 3. In the sweep the mover's radius of 0.5 counts too,
  // so its centre stops near x = -1.5 and x = 3.5, at about 0.425 and 0.675. Against itself it
  // stops at z = -1, 4 of 10 along, touching at z = -0.5.
  EXPECT_EQ(out,
            "[2, true]\n"
            "[[box, [-1, 0, 0], [-1, 0, 0], 0.45], [ball, [-1, 0, 0], [4, 0, 0], 0.7]]\n"
            "[[box, [-1, 0, 0], [-1, 0, 0], 0.45], [ball, [-1, 0, 0], [4, 0, 0], 0.7]]\n"
            "null\n"
            "[[small, [-1, 0, 0], [20, 0, 0], 0.5]]\n"
            "[small, [-1, 0, 0], [20, 0, 0], 0]\n"
            "[[pair, [0, 0, 0], [40, 0, 0], 0]]\n"
            "null\n"
            "[[box, [-1, 0, 0], [-1, 0, 0], 0.43], [ball, [-1, 0, 0], [4, 0, 0], 0.68]]\n"
            "[[mover, [0, 0, -1], [0, 10, -0.5], 0.4]]\n")
      << out;
}

// A terrain body from an image's pixels: static, and rays land on it.
TEST_F(Body3DClass, HeightfieldFromAnImage) {
  // `land` gets no transform, which create_heightfield does not ask for, unlike Body3D.create. The
  // first byte of every 4-byte pixel is 100, so the terrain is level and each hit must have the
  // normal [0, 1, 0]. The ray starts and ends 10000 from the origin so that it crosses the surface
  // without the test having to know its height.
  const std::string out = world_script(std::string(kSetup) + R"W(
var image = Image.create(["terrain", 3, 14, 40, 40, 1, 1, 1, 1, 0])
var pixels = Bytes.new(40 * 40 * 4)
for (i in 0...40 * 40) pixels.set_uint8(i * 4, 100)
Image.update(image, 0, 0, 40, 40, 0, 0, pixels)
var land = Entity.create(world, "land")
Body3D.create_heightfield(land, image)
Sys.print([Body3D.has(land), Body3D.get_type(land)])
var hits = Physics3D.cast_ray(world, [0, 10000, 0], [0, -10000, 0])
// Straight down onto a grid corner: each triangle there answers, all land's.
Sys.print([hits.count > 0, hits.all {|h| h[0] == land && rl.call(h[1]).toString == "[0, 1, 0]" }])
)W");
  // The physics logs the terrain's scale: the grid's spacing, 1000 / 3.
  EXPECT_EQ(out, "terrain scalars 333.33334\n[true, 0]\n[true, true]\n") << out;
}

// A mesh collider from a packed glTF quad (x -1..1, y 0..1 at z 0). Its
// rotation is taken in radians as given: [90, 0] turns it 90 radians (not
// degrees) about x, so the quad's top edge ends at (cos 90, sin 90).
TEST_F(Body3DClass, MeshColliderFromAnAsset) {
  vexa::test::TempFolder folder("body3D-mesh");
  ASSERT_TRUE(folder.ok());
  vexa::test::GltfQuad quad;
  // Moves the quad to start at x = -1, which gives the range -1 to 1 that the expected bounds
  // show.
  quad.offset[0] = -1;
  const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(quad);
  // The stream is a temporary: it is closed at the end of this statement, so the bytes are on disk
  // before gltf_to_mesh reads the file. The JSON refers to it by the bare name quad.bin, which is
  // why the folder's path is passed along as well.
  std::ofstream(folder.file("quad.bin"), std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  const std::string json = vexa::test::gltf_quad_json(quad, "quad.bin");
  vexa::pack::Bytes mesh;
  std::string error;
  ASSERT_TRUE(vexa::pack::gltf_to_mesh(vexa::pack::Bytes(json.begin(), json.end()), false, folder.path().string(),
                                       mesh, error))
      << error;
  // The asset is registered under the hash of the same text that the script passes to
  // create_collider_mesh. Changing one without the other makes the mesh impossible to find.
  const vexa::ID32 name = vexa::hash32("meshes/quad");
  ASSERT_TRUE(vexa::assets::add_mesh(name, mesh.data(), mesh.size()));
  const std::string out = world_script(std::string(kSetup) + R"W(
var r2 = Fn.new {|x| (x * 100).round / 100 }
var floor = Entity.create(world, "floor")
Transform.create(floor)
Body3D.create(floor)
Body3D.set_type(floor, 0)
Body3D.create_collider_mesh(floor, [0, 0, 0], [90, 0], 0, "meshes/quad", 0, "colliders/none")
var box = Body3D.get_aabb(floor)
Sys.print([r2.call(box[0]), r2.call(box[3]), r2.call(box[1]), r2.call(box[4]), r2.call(box[2]), r2.call(box[5])])
Sys.print([r2.call(90.cos), r2.call(90.sin)])
// A level the mesh does not have is refused.
var f = Fiber.new { Body3D.create_collider_mesh(floor, [0, 0, 0], [0, 0, 0], 0, "meshes/quad", 3, "c") }
f.try()
Sys.print(f.error)
// A convex hull of the quad on a dynamic body.
Body3D.create(e)
Body3D.create_collider_mesh(e, [0, 0, 0], [0, 0, 0], 1, "meshes/quad", 0, "colliders/none")
Sys.print(rl.call(Body3D.get_aabb(e)).count)
)W");
  // Done before the check, and while `mesh` still holds the bytes, so that later tests don't find
  // this mesh registered.
  vexa::assets::remove_mesh(name);
  // The edge at y = 1 turns to (cos 90, sin 90) = (-0.45, 0.89) in radians, so y spans -0.45 to 0
  // and z spans 0 to 0.89. In degrees y would be flat at 0 and z would reach 1. The refused level
  // shows up twice, once as the physics log's line and once as the script error. For the hull only
  // the length of the bounds is checked, six numbers.
  EXPECT_EQ(out,
            "[-1, 1, -0.45, 0, 0, 0.89]\n[-0.45, 0.89]\n"
            "world / refused: `level < levels.count` failed - mesh level out of range.\n"
            "the collider could not be made (the log says why)\n6\n")
      << out;
}

// The lookup knows Body3D's 40 signatures and Physics3D's 6, under any world module.
TEST(Body3DLookup, EverySignatureIsBound) {
  namespace sw = vexa::script::world;
  int rows = 0;
  const sw::ClassRow* table = sw::class_rows(&rows);
  // A class may be spread over several rows, so counts are added up. A class with no row at all
  // reads as 0 and fails the checks below.
  std::map<std::string, int> counts;
  for (int i = 0; i < rows; ++i) {
    const std::string klass = table[i].class_name;
    if (klass != "Body3D" && klass != "Physics3D") continue;
    counts[klass] += table[i].count;
    // A signature listed in the table but not found by the lookup would fail here by name, which
    // the totals alone could not tell.
    for (int k = 0; k < table[i].count; ++k)
      EXPECT_NE(sw::bind_method(nullptr, "vexa: world/anything", table[i].class_name, true,
                                table[i].methods[k].signature),
                nullptr);
  }
  // Adding or removing a script method changes these totals, so they have to be updated with the
  // table.
  EXPECT_EQ(counts["Body3D"], 40);
  EXPECT_EQ(counts["Physics3D"], 6);
}

// A ground box, a ball resting on it (both in channel static: they collide)
// and a trigger sphere sunk into it at x = 5 (it overlaps). Listeners record
// what they hear; the steps run through World.tick, the calls at the queue.
constexpr const char* kContactScene = R"W(
var ground = Entity.create(world, "ground")
Transform.create(ground)
Transform.set_pos(ground, 0, -0.5, 0)
Body3D.create(ground)
Body3D.set_type(ground, 0)
Body3D.create_collider_box(ground, [0, 0, 0], [20, 1, 20], [0, 0, 0], "colliders/none")
var ball = Entity.create(world, "ball")
Transform.create(ball)
Transform.set_pos(ball, 0, 0.6, 0)
Body3D.create(ball)
Body3D.create_collider_sphere(ball, [0, 0, 0], 0.5, "colliders/none")
var ghost = Entity.create(world, "trigger")
Transform.create(ghost)
Transform.set_pos(ghost, 5, 0.2, 0)
Body3D.create(ghost)
Body3D.create_collider_sphere(ghost, [0, 0, 0], 0.5, "colliders/none")
Body3D.set_channel(ghost, "trigger")
var names = {ground: "ground", ball: "ball", ghost: "trigger"}
var heard = []
var listener = Fn.new {|tag|
  return Fn.new {|body, other, mine, theirs, phase, a, b, normal, distance|
    heard.add([tag, names[body], names[other], mine is Num && theirs is Num, phase, a, b, normal, distance])
  }
}
var steps = Fn.new {|n|
  for (i in 1..n) World.tick(world, 1 / 60)
}
)W";

// Kind 1 listens for overlaps and kind 2 for collisions; kind 3 is there to show that a listener
// can be added and never hear anything. In what is recorded, phase 1 is begin, 3 is stay and 2 is
// end. The test goes through all three: settle, read the begins and stays, throw both bodies
// clear, then read the ends.
TEST_F(Body3DClass, ContactsBeginStayAndEndAtTheTickQueue) {
  // The ball's lowest point starts 0.1 above the ground and needs some of the 30 steps to land,
  // while the trigger overlaps from the start. The trigger is not held up by the ground, so a much
  // larger step count would let it fall out below and add an end event.
  filtered_module("contact_setup", std::string(kSetup) + kContactScene + R"W(
var first = Body3D.on(ball, 2, listener.call("first"))
var second = Body3D.on(ball, 2, listener.call("second"))
var never = Body3D.on(ball, 3, listener.call("kind 3"))
Body3D.on(ground, 2, listener.call("ground"))
Body3D.on(ghost, 1, listener.call("trigger"))
Body3D.on(ground, 1, listener.call("ground overlap"))
steps.call(30)
// Nothing is called inside the step: the calls wait for the queue.
Sys.print(["queued", heard.count, first != second])
)W");
  // The recorded lists fill here: the steps above only queued the calls.
  frame();
  // Vectors are compared through toString because two Lists are equal with == only when they are
  // the same object. heard.clear() empties the List that the listeners hold, whereas assigning a
  // new one would leave them adding to the old. At a speed of 200 a body moves about 3.3 per step,
  // so three steps are enough to part from a ground 1 thick.
  const std::string touching = world_script(std::string(kImports) + R"W(
import "contact_setup" for heard, ball, ghost, never, steps
var tags = heard.map {|h| h[0] }.toList
var count = Fn.new {|tag, phase| heard.where {|h| h[0] == tag && h[4] == phase }.count }
// The collide pair begins once for its one contact point and never stays.
Sys.print(["first", count.call("first", 1), count.call("first", 3), count.call("first", 2)])
Sys.print(["ground", count.call("ground", 1), count.call("ground", 3)])
// Both listeners of the ball, in the order they were added.
Sys.print([tags.indexOf("first") < tags.indexOf("second"), count.call("second", 1), tags.contains("kind 3")])
var f = heard.where {|h| h[0] == "first" }.toList[0]
var g = heard.where {|h| h[0] == "ground" }.toList[0]
Sys.print([f[1], f[2], f[3], g[1], g[2]])
// The same vectors and distance reach both bodies.
Sys.print([f[5] == f[5], f[5].count, f[5].toString == g[5].toString, f[7].toString == g[7].toString, f[8] == g[8]])
// The overlap pair: begin, then stay for the steps that follow, on both sides.
Sys.print(["trigger", count.call("trigger", 1), count.call("trigger", 3) > 10, count.call("trigger", 2)])
Sys.print(["ground overlap", count.call("ground overlap", 1), count.call("ground overlap", 3) > 10])
var t = heard.where {|h| h[0] == "trigger" }.toList[0]
var o = heard.where {|h| h[0] == "ground overlap" }.toList[0]
Sys.print([t[1], t[2], o[1], o[2], t[5].toString == o[5].toString, t[8] == o[8]])
// A kind that is never called still comes off.
Sys.print(Body3D.off(ball, never))
heard.clear()
// Thrown clear of the ground: the pairs end, once each, with zero vectors.
Body3D.set_velocity_linear(ball, 0, 200, 0)
Body3D.set_velocity_linear(ghost, 0, 200, 0)
steps.call(3)
)W");
  frame();
  // The ends are sorted into a fixed order by tag, so the test does not pin the order in which
  // different pairs report their end.
  const std::string ended = world_script(std::string(kImports) + R"W(
import "contact_setup" for heard
var ends = heard.where {|h| h[4] == 2 }.map {|h| [h[0], h[5], h[6], h[7], h[8]] }.toList
var order = ["first", "ground", "ground overlap", "second", "trigger"]
ends.sort {|a, b| order.indexOf(a[0]) < order.indexOf(b[0]) }
Sys.print(ends)
// The trigger still overlaps in the step it is thrown (stays), then parts.
Sys.print([heard.where {|h| h[4] == 1 }.count, heard.where {|h| h[4] != 2 }.all {|h| h[4] == 3 }])
)W");
  EXPECT_EQ(touching,
            "[first, 1, 0, 0]\n[ground, 1, 0]\n[true, 1, false]\n"
            "[ball, ground, true, ground, ball]\n[true, 3, true, true, true]\n"
            "[trigger, 1, true, 0]\n[ground overlap, 1, true]\n"
            "[trigger, ground, ground, trigger, true, true]\n"
            "true\n")
      << touching;
  // Five ends for the five listeners still attached, each with three zero vectors and distance 0.
  // The final pair says that no contact began again after the throw and that all other events were
  // stays.
  EXPECT_EQ(ended,
            "[[first, [0, 0, 0], [0, 0, 0], [0, 0, 0], 0], [ground, [0, 0, 0], [0, 0, 0], [0, 0, 0], 0], "
            "[ground overlap, [0, 0, 0], [0, 0, 0], [0, 0, 0], 0], [second, [0, 0, 0], [0, 0, 0], [0, 0, 0], 0], "
            "[trigger, [0, 0, 0], [0, 0, 0], [0, 0, 0], 0]]\n[0, true]\n")
      << ended;
}

// Calls queued by a step and then made stale before the queue runs are
// dropped: the listener removed, its body destroyed (and a new body's
// listener given the same engine handle), its entity destroyed, its world
// destroyed. The ground's listener hears the same contacts each time, so
// the calls were queued. Nothing is called with released handles (the
// sanitizers watch).
TEST_F(Body3DClass, StaleQueuedContactsAreDropped) {
  // `drop` sets the position before creating the body, since the ball has fallen by then and the
  // new body must start above the ground again. `heard_names` drops repeats, so the checks don't
  // depend on how many contacts a fall produces.
  filtered_module("stale_setup", std::string(kSetup) + kContactScene + R"W(
var off = Body3D.on(ball, 2, listener.call("removed"))
var kept = Body3D.on(ground, 2, listener.call("kept"))
// A fresh ball at rest above the ground, to fall onto it again.
var drop = Fn.new {
  if (Body3D.has(ball)) Body3D.destroy(ball)
  Transform.set_pos(ball, 0, 0.6, 0)
  Body3D.create(ball)
  Body3D.create_collider_sphere(ball, [0, 0, 0], 0.5, "colliders/none")
}
// Who was called, each name once.
var heard_names = Fn.new {
  var out = []
  for (h in heard) if (!out.contains(h[0])) out.add(h[0])
  return out
}
steps.call(30)
Sys.print(Body3D.off(ball, off))
Sys.print(Body3D.off(ball, off))
)W");
  frame();
  // The removed listener was attached for all 30 steps and taken off only afterwards, so calls for
  // it were waiting. "kept" shows that the queue did run and that the contact was real.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"stale_setup\" for heard_names\nSys.print(heard_names.call())\n"),
            "[kept]\n");

  // The body destroyed and made again: the old listener's queued calls find
  // a new listener under the same engine handle, and are still dropped.
  const std::string remade = world_script(std::string(kImports) + R"W(
import "stale_setup" for heard, ball, drop, listener, steps
heard.clear()
drop.call()
var old = Body3D.on(ball, 2, listener.call("old body"))
steps.call(30)
drop.call()
var fresh = Body3D.on(ball, 2, listener.call("new body"))
Sys.print([old, fresh])
)W");
  // modules_ numbers the scripts run by world_script, so this has to be read before the next one
  // runs. The name is needed further down to import `old` from that script.
  const std::string remade_module = "test_" + std::to_string(modules_);
  frame();
  // No step follows the second drop, so "new body" has nothing of its own to hear. If it appeared
  // here, it would have been given the old listener's calls.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"stale_setup\" for heard_names\nSys.print(heard_names.call())\n"),
            "[kept]\n");
  // off on a body that no longer holds the listener removes nothing, and
  // releases the callback; the new body's listener keeps its own.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"stale_setup\" for ball\n"
                         "import \"" + remade_module + "\" for old\nSys.print(Body3D.off(ball, old))\n"),
            "false\n");
  uint32_t old = 0, fresh = 0;
  // The script printed its two callback numbers as a List. The ASSERT stops the test if they can't
  // be read, as the checks below would otherwise look up 0.
  ASSERT_EQ(std::sscanf(remade.c_str(), "[%u, %u]", &old, &fresh), 2) << remade;
  // A callback without a listener answers 0. This holds for `old` only after the off call above,
  // which returned false but still let the callback go.
  EXPECT_EQ(vexa::script::callback_get_listener(old), 0u);
  EXPECT_NE(vexa::script::callback_get_listener(fresh), 0u);

  // The entity destroyed after the step and before the queue runs (as the
  // core's destruction pass does): its body goes with it.
  const std::string dying = world_script(std::string(kImports) + R"W(
import "stale_setup" for heard, ball, drop, listener, steps
heard.clear()
drop.call()
Body3D.on(ball, 2, listener.call("dying"))
steps.call(30)
Sys.print(ball)
)W");
  // The search starts before the final newline and so finds the start of the last line; with a
  // single line, npos + 1 wraps to 0 and the whole text is used. The printed handle can exceed 32
  // bits, so it goes through uint64_t first and the second cast keeps the low 32 bits: 10 * 2^32 +
  // 5 would give 5. Casting the double straight to uint32_t would be undefined for such a value.
  const uint32_t ball = (uint32_t)(uint64_t)std::stod(dying.substr(dying.rfind('\n', dying.size() - 2) + 1));
  // Must stay between the script that stepped and the next frame(), or the queued calls would
  // already have run with the entity alive.
  vexa::world::destroy_entity_now({vexa::world::entity_get_world(ball), ball});
  frame();
  EXPECT_EQ(world_script(std::string(kImports) + "import \"stale_setup\" for heard_names\nSys.print(heard_names.call())\n"),
            "[kept]\n");

  // The world destroyed after the step.
  world_script(std::string(kImports) + R"W(
import "stale_setup" for heard, world, ground, listener, steps
heard.clear()
var b = Entity.create(world, "ball 2")
Transform.create(b)
Transform.set_pos(b, 0, 0.6, 0)
Body3D.create(b)
Body3D.create_collider_sphere(b, [0, 0, 0], 0.5, "colliders/none")
Body3D.on(b, 2, listener.call("lost"))
steps.call(30)
World.destroy(world)
)W");
  // The scene's own ball went with its entity above, which is why this last part used a new one,
  // "ball 2".
  frame();
  frame();
  // Empty this time, without "kept": the ground and its listener belonged to the destroyed world
  // as well.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"stale_setup\" for heard\nSys.print(heard)\n"), "[]\n");
}

// off with the callback of another body's listener (both first in their
// bodies' pools, so their engine handles are equal) is refused: it answers
// false, and both listeners keep hearing their events until each is taken
// off its own body.
TEST_F(Body3DClass, OffWithAnotherBodysCallbackIsRefused) {
  // `tally` only tells whether each side heard anything since the last clear, so the exact number
  // of overlap events doesn't matter. Both listeners are of kind 1, so the one pair of trigger and
  // ground feeds both.
  filtered_module("other_setup", std::string(kSetup) + kContactScene + R"W(
var mine = Body3D.on(ghost, 1, listener.call("trigger"))
var theirs = Body3D.on(ground, 1, listener.call("ground"))
var tally = Fn.new {
  return [heard.where {|h| h[0] == "trigger" }.count > 0, heard.where {|h| h[0] == "ground" }.count > 0]
}
steps.call(5)
)W");
  frame();
  // After the refused calls the record is cleared and the world stepped again, so the next script
  // can see that both listeners still work. The callback number is printed last because the C++
  // side cuts that line off and reads it.
  const std::string refused = world_script(std::string(kImports) + R"W(
import "other_setup" for heard, ghost, ground, mine, theirs, steps, tally
Sys.print(tally.call())
Sys.print([Body3D.off(ghost, theirs), Body3D.off(ground, mine), Body3D.off(ghost, 123456)])
heard.clear()
steps.call(5)
Sys.print(theirs)
)W");
  frame();
  // tally is read before the clear, as it reports the events from after the refusals. Then each
  // callback is taken off its own body, and a repeated off answers false because the listener is
  // already gone.
  const std::string after = world_script(std::string(kImports) + R"W(
import "other_setup" for heard, ghost, ground, mine, theirs, steps, tally
Sys.print(tally.call())
Sys.print([Body3D.off(ground, theirs), Body3D.off(ghost, mine), Body3D.off(ground, theirs)])
heard.clear()
steps.call(5)
)W");
  frame();
  // The last line holds a callback number that the test can't know beforehand, so it is cut off
  // before comparing.
  EXPECT_EQ(refused.substr(0, refused.rfind('\n', refused.size() - 2) + 1), "[true, true]\n[false, false, false]\n");
  EXPECT_EQ(after, "[true, true]\n[true, true, false]\n");
  // Five more steps ran with both listeners off, and neither side recorded anything.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"other_setup\" for tally\nSys.print(tally.call())\n"),
            "[false, false]\n");
  const uint32_t theirs = (uint32_t)std::stod(refused.substr(refused.rfind('\n', refused.size() - 2) + 1));
  // Taking the listener off its own body also released the callback, so nothing is registered
  // under that number any more.
  EXPECT_EQ(vexa::script::callback_get_listener(theirs), 0u);
}

// A listener that removes itself while it is called: the calls still
// queued behind it (the trigger's stays) are dropped.
TEST_F(Body3DClass, ListenerRemovingItselfWhileCalled) {
  // `me` is declared before the function that uses it, and gets its value once `on` returns. That
  // is early enough, as the function is first called at the queue, after all ten steps.
  filtered_module("self_setup", std::string(kSetup) + kContactScene + R"W(
var calls = 0
var removed = null
var me = null
me = Body3D.on(ghost, 1, Fn.new {|body, other, mine, theirs, phase, a, b, normal, distance|
  calls = calls + 1
  removed = Body3D.off(ghost, me)
})
var kept = Body3D.on(ground, 1, listener.call("ground"))
steps.call(10)
)W");
  frame();
  // One call and no more, although ten steps of overlap queued several. The ground's listener took
  // part in the same overlap and heard more than two events, so the trigger's calls were there to
  // be dropped.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"self_setup\" for calls, removed, heard\n"
                         "Sys.print([calls, removed, heard.count > 2])\n"),
            "[1, true, true]\n");
}

// With the filters on, a ball in channel static rests on the ground; in
// trigger it overlaps and falls through; in ghost, or a channel no rule
// names, it never touches.
TEST_F(Body3DClass, ChannelsDecideWhetherBodiesTouch) {
  // `names` starts with three entries and grows with each ball, so z becomes 1, 4, 7 and 10: three
  // apart for spheres one wide, which keeps the balls from touching each other. toList matters
  // because map is lazy, and without it every walk over `balls` would create new bodies. The
  // scene's own trigger must stay without a listener here, since it shares the name "trigger" with
  // one of the balls and events are matched by name.
  filtered_module("channel_setup", std::string(kSetup) + kContactScene + R"W(
var drop = Fn.new {|channel|
  var b = Entity.create(world, channel)
  Transform.create(b)
  Transform.set_pos(b, -8, 0.6, -8 + names.count * 3)
  Body3D.create(b)
  Body3D.create_collider_sphere(b, [0, 0, 0], 0.5, "colliders/none")
  Body3D.set_channel(b, channel)
  names[b] = channel
  Body3D.on(b, 1, listener.call("overlap"))
  Body3D.on(b, 2, listener.call("collide"))
  return b
}
var balls = ["static", "trigger", "ghost", "nothing"].map {|c| drop.call(c) }.toList
steps.call(90)
)W");
  // After 90 steps a ball that the ground holds has its centre near 0.5, its radius, while the
  // others have fallen well below the 0.4 used as the limit in the next script.
  frame();
  EXPECT_EQ(world_script(std::string(kImports) + R"W(
import "channel_setup" for balls, heard, names
for (b in balls) {
  var kinds = []
  for (h in heard) if (h[1] == names[b] && !kinds.contains(h[0])) kinds.add(h[0])
  Sys.print([names[b], Body3D.get_center(b)[1] > 0.4, kinds])
}
)W"),
            "[static, true, [collide]]\n[trigger, false, [overlap]]\n[ghost, false, []]\n[nothing, false, []]\n");
}

// Without the filters setting nobody is told of contacts.
TEST_F(Body3DClass, NoListenerIsCalledWithoutFilters) {
  // Uses module and not filtered_module, so the world is made with the setting off; the scene and
  // the listeners are otherwise like those of the tests above.
  module("plain_setup", std::string(kSetup) + kContactScene + R"W(
Body3D.on(ball, 2, listener.call("ball"))
Body3D.on(ghost, 1, listener.call("trigger"))
steps.call(30)
)W");
  frame();
  // The ball's centre being below its starting height of 0.6 proves that the steps ran and that it
  // fell, so the empty list does not come from a world that stood still.
  EXPECT_EQ(world_script(std::string(kImports) + "import \"plain_setup\" for heard, ball\n"
                         "Sys.print([heard, Body3D.get_center(ball)[1] < 0.6])\n"),
            "[[], true]\n");
}

}  // namespace
}  // namespace world_script_test

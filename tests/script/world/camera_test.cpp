// Camera from scripts: the default camera, projections, matrices, point
// conversions kept as floats, culling, froxels, and the refusals for an
// entity without a camera, short buffers and degenerate grids.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// The fixture's base supplies the three helpers these tests lean on: world_script runs a script
// and returns what was printed, world_fails returns the message a statement fails with after its
// setup, and module registers a named script that later ones import.
class CameraClass : public WorldHostTest {
 protected:
  // A module `name` exporting world, cam (a perspective camera at the
  // origin looking down -z), near (10 in front of it) and behind (10
  // behind it); `ids` takes the world's, near's and behind's indices.
  bool froxel_module(const char* name, u32 (&ids)[3]);
};

// Pasted in front of most scripts here. Neither entity starts with a camera: a test calls
// Camera.create(cam) itself, while `plain` is left without one so that refusals and default
// answers can be seen.
const char* kSetup = R"W(
var world = World.create("cameras")
var cam = Entity.create(world, "cam")
var plain = Entity.create(world, "plain")
)W";

// Walks one camera through its life: no default, the first camera becoming the default, a second
// one leaving it alone until set_default, both kinds of projection, then destruction. The steps
// share `cam`, so each printed line depends on the calls above it.
TEST_F(CameraClass, DefaultProjectionsAndFields) {
  // A handle carries its type tag above the low 32 bits, so dividing by 4294967296 and flooring
  // gives the tag, 12 for a camera. set2D with 0, 0, 100, 50 and ortho with 0, 50, 100, 0 must
  // build the same sixteen floats. For near 1 and far 101, a point at depth 10 has clip z 10 * 102
  // / 100 - 2 * 101 / 100 = 8.18, which is the value before any division by w. The frustum is
  // eight corners of three numbers, with corner 0 on the near plane (z -1) and corner 4 on the far
  // plane (z -101).
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print(Camera.get_default(world))
var handle = Camera.create(cam)
Sys.print([(handle / 4294967296).floor, Camera.has(cam), Camera.has(plain), Camera.get_default(world) == cam])
var second = Entity.create(world)
Camera.create(second)
Sys.print(Camera.get_default(world) == cam)
Camera.set_default(world, second)
Sys.print(Camera.get_default(world) == second)
Camera.set2D(cam, 0, 0, 100, 50, -1, 1)
var a = Floats.new(16)
Camera.get_projection_matrix(cam, a)
Camera.ortho(cam, 0, 50, 100, 0, -1, 1)
var b = Floats.new(16)
Camera.get_projection_matrix(cam, b)
var same = true
for (i in 0...16) if (a.get(i) != b.get(i)) same = false
Sys.print([same, Camera.get_projection(cam), Camera.get_near(cam), Camera.get_far(cam)])
Camera.set3D(cam, 60, 2, 1, 101)
Sys.print([Camera.get_projection(cam), Camera.get_fov_vertical(cam), Camera.get_aspect(cam), Camera.get_near(cam), Camera.get_far(cam)])
var clip = Camera.world_point_to_clip(cam, 0, 0, -10)
Sys.print([clip[0], clip[1], (clip[2] - (10 * 102 / 100 - 2 * 101 / 100)).abs < 0.0001])
var frustum = Camera.get_frustum(cam)
Sys.print([frustum.count, frustum[0].count, (frustum[0][2] + 1).abs < 0.001, (frustum[4][2] + 101).abs < 0.01])
Camera.set_zoom2D(cam, 2)
Sys.print(Camera.get_zoom2D(cam))
Camera.destroy(cam)
Sys.print(Camera.has(cam))
)W");
  // The camera store logs the zoom it applies.
  std::string shown = out;
  const size_t zoom = shown.find("zoom: ");
  // Erases through the newline, so no empty line stays behind: with `zoom: 2` at offset 40 its
  // newline is at 47 and 47 + 1 - 40 = 8 characters go. Without a newline the count wraps to a
  // huge value and erase stops at the end of the string.
  if (zoom != std::string::npos) shown.erase(zoom, shown.find('\n', zoom) + 1 - zoom);
  // The projection kind reads 0 after ortho and 1 after set3D, which is why the fifth line has 0
  // in second place and the sixth starts with 1.
  EXPECT_EQ(shown,
            "null\n[12, true, false, true]\ntrue\ntrue\n[true, 0, -1, 1]\n[1, 60, 2, 1, 101]\n"
            "[0, 0, true]\n[8, 3, true, true]\n2\nfalse\n");
}

TEST_F(CameraClass, PointConversionsKeepFractions) {
  // The ortho volume spans -1 to 1 on both screen axes, so x and y come out of the clip
  // conversions as they went in. The inputs are sums of powers of two, exact as floats, so the
  // text can be compared directly; a conversion that went through integers would lose them. The
  // list passed to world_point_to_view is itself returned, and its fourth element must stay 9
  // because just three are written.
  const std::string out = world_script(std::string(kSetup) + R"W(
Camera.create(cam)
Camera.ortho(cam, -1, 1, 1, -1, -1, 1)
Sys.print(Camera.view_point_to_world(cam, 0.25, 0.5, 0.75))
Sys.print(Camera.world_point_to_clip(cam, 0.25, 0.5, 0))
Sys.print(Camera.clip_point_to_world(cam, 0.25, -0.5, 0))
var out = [9, 9, 9, 9]
Sys.print(Camera.world_point_to_view(cam, 0.5, 1.5, -0.25, out) == out)
Sys.print(out)
var screen = Camera.world_point_to_screen(cam, 0, 0, 0)
Sys.print([screen.count, screen[0] > 0, screen[1] > 0])
Sys.print(Camera.screen_point_to_world(cam, 10, 20).count)
)W");
  // Screen results depend on the size of the view, so only their count and sign are checked.
  // screen_point_to_world answers with six numbers, not three.
  EXPECT_EQ(out,
            "[0.25, 0.5, 0.75]\n[0.25, 0.5, 0]\n[0.25, -0.5, 0]\ntrue\n[0.5, 1.5, -0.25, 9]\n[3, true, true]\n6\n");
}

// Arguments are read before the camera is looked up: look_at on `plain` with 5 as the eye
// complains about the list, not about the missing camera.
TEST_F(CameraClass, RefusalsNeverTouchACamera) {
  const std::string setup = std::string(kSetup) + "Camera.create(cam)\n";
  // An empty `error` stands for the missing-camera message, which contains the entity's handle and
  // so can't be written out here; any other text must match in full.
  struct Case {
    const char* statement;
    std::string error;
  };
  // The handle sits between this start and "` has no camera", so the loop checks the two ends and
  // skips the number.
  const std::string no_camera_prefix = "entity `";
  const Case cases[] = {
      {"Camera.create(cam)", "only one camera can be attached to an entity"},
      {"Camera.set_view_matrix(plain, Floats.new(16))", ""},
      {"Camera.set_projection_matrix(plain, Floats.new(16))", ""},
      {"Camera.perspective(plain, 60, 1, 1, 10)", ""},
      {"Camera.get_zoom2D(plain)", ""},
      {"Camera.world_point_to_clip(plain, 0, 0, 0)", ""},
      {"Camera.get_view_matrix(cam, Floats.new(15))", "matrix needs a Floats of at least 16 floats, got 15"},
      {"Camera.set_projection_matrix(cam, [1, 2])", "matrix expects a Floats"},
      {"Camera.look_at(cam, [0], [0, 0, 1], [0, 1, 0])", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Camera.look_at(plain, 5, [0, 0, 1], [0, 1, 0])", "float3 expected a list as input"},
      {"Camera.world_point_to_view(cam, 0, 0, 0, [1, 2])", "get bounds expects a float3 to fill up with the result!"},
      {"Camera.world_point_to_view(cam, 0, 0, 0, null)", "get bounds expects a float3 to fill up with the result!"},
      {"Camera.perspective(cam, \"60\", 1, 1, 10)", "fov must be a number"},
      {"Camera.cull(cam, 5)", "invalid render set"},
      {"Camera.get_default(0)", "world `0` is an invalid world?!"},
  };
  for (const Case& c : cases) {
    // The setup has already given `cam` its camera, which is why the first row, a second
    // Camera.create(cam), fails.
    const std::string got = world_fails(setup, c.statement);
    if (c.error.empty()) {
      // rfind with position 0 can only match at the very start, so this is a starts-with test.
      EXPECT_EQ(got.rfind(no_camera_prefix, 0), 0u) << c.statement << ": " << got;
      EXPECT_NE(got.find("` has no camera"), std::string::npos) << c.statement << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.statement;
    }
  }
  // The entity without a camera still has none, and nothing reads a shared record.
  EXPECT_EQ(world_script(setup + "Sys.print([Camera.has(plain), Camera.get_default(world) == cam])\n"), "[false, true]\n");
}

// Camera.look_at refuses numbers that are not finite and a view that would
// not be (the eye on the target, up along the line of sight): the fiber
// fails saying so and the view stays as it was.
TEST_F(CameraClass, LookAtRefusesAViewThatIsNotFinite) {
  // The first three rows feed NaN or an infinity into one argument each. The next two have finite
  // input but no usable view: an eye on its target leaves a direction of length zero, and an up
  // vector along the line of sight leaves no sideways axis. The last row is the control that must
  // get through.
  const struct {
    const char* args;
    const char* error;  // the message's start; "null" when it is accepted
  } cases[] = {
      {"[0 / 0, 0, 5], [0, 0, 0], [0, 1, 0]", "eye must be a finite number"},
      {"[0, 0, 5], [0, 1 / 0, 0], [0, 1, 0]", "target must be a finite number"},
      {"[0, 0, 5], [0, 0, 0], [0, -1 / 0, 0]", "up must be a finite number"},
      {"[1, 2, 3], [1, 2, 3], [0, 1, 0]", "eye, target and up would make a non-finite view matrix for entity `"},
      {"[0, 5, 0], [0, 0, 0], [0, 1, 0]", "eye, target and up would make a non-finite view matrix for entity `"},
      {"[0, 0, 3], [0, 0, 0], [0, 1, 0]", "null"},
  };
  for (const auto& c : cases) {
    // The view is first set to a known good one, then look_at runs inside a fiber so that the
    // script survives the failure and can compare all sixteen floats. Element 14 is the
    // translation along z: an eye at z 10 looking at the origin gives -10, and the accepted row's
    // eye at z 3 gives -3. The error is printed first because the check below expects it at the
    // start of the output.
    const std::string out = world_script(std::string(kSetup) + R"W(
Camera.create(cam)
Camera.look_at(cam, [0, 0, 10], [0, 0, 0], [0, 1, 0])
var before = Floats.new(16)
Camera.get_view_matrix(cam, before)
var error = Fiber.new {
  Camera.look_at(cam, )W" + c.args + R"W()
}.try()
var after = Floats.new(16)
Camera.get_view_matrix(cam, after)
var kept = true
for (i in 0...16) if (before.get(i) != after.get(i) || after.get(i).isNan || after.get(i).isInfinity) kept = false
Sys.print(error)
Sys.print([kept, before.get(14), after.get(14)])
)W");
    SCOPED_TRACE(c.args);
    EXPECT_EQ(out.rfind(c.error, 0), 0u) << out;
    const bool accepted = std::string(c.error) == "null";
    // The leading newline ties the match to a whole printed line. A refused row needs kept true
    // with -10 twice; the accepted one needs kept false and -3, which shows that the comparison
    // does notice a change.
    EXPECT_NE(out.find(accepted ? "\n[false, -10, -3]\n" : "\n[true, -10, -10]\n"), std::string::npos) << out;
  }
}

// A projection that cannot draw (a field of view of 0, 180 or more, or
// below 0, near equal to far or not positive, a matrix holding -inf) is
// refused with one log line and the camera keeps the projection it had.
// Floats.perspective of near = far = 5 holds -inf.
TEST_F(CameraClass, ProjectionsThatCannotDrawAreRefusedAndKept) {
  // These texts are compared word for word with the log, so a reworded condition in the engine has
  // to be changed here as well.
  const std::string refused =
      "world / refused: `0 < fov < 180 && aspect != 0 && 0 < near != far && finite && invertible` failed - "
      "degenerate projection refused";
  // A field of view is refused by the rule of the kept values it builds
  // from, a matrix by the rule of a matrix.
  const std::string fov_refused =
      "world / refused: `0 < fov < 180 && kept aspect != 0 && 0 < kept near != kept far && finite && invertible` "
      "failed - field of view 180 refused: the camera keeps aspect 2, near 1 and far 101 from its last projection";
  const std::string matrix_refused =
      "world / refused: `finite && invertible` failed - degenerate projection matrix refused";
  // `line` is a reference to one of the strings above, which must therefore outlive the table. In
  // an accepted row it names the refusal that must not appear. Accepted rows sit close to refused
  // ones: 179 against 180 degrees, far 6 against far 5 with near 5.
  const struct {
    const char* statement;
    bool accepted;
    const std::string& line;
  } cases[] = {
      {"Camera.perspective(cam, 180, 1, 1, 10)", false, refused},
      {"Camera.perspective(cam, 360, 1, 1, 10)", false, refused},
      {"Camera.perspective(cam, -180, 1, 1, 10)", false, refused},
      {"Camera.perspective(cam, 0, 1, 1, 10)", false, refused},
      {"Camera.perspective(cam, 90, 1, 5, 5)", false, refused},
      {"Camera.set3D(cam, 60, 1, 0, 10)", false, refused},
      {"Camera.set_fov_vertical(cam, 180)", false, fov_refused},
      {"var m = Floats.new(16)\nm.perspective(90, 1, 5, 5)\nCamera.set_projection_matrix(cam, m)", false,
       matrix_refused},
      {"Camera.perspective(cam, 179, 1, 1, 10)", true, refused},
      {"Camera.set_fov_vertical(cam, 30)", true, fov_refused},
      {"var m = Floats.new(16)\nm.perspective(90, 1, 5, 6)\nCamera.set_projection_matrix(cam, m)", true,
       matrix_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // The projection set here is the one a refused call has to leave behind, so `before` is read
    // after it and ahead of the tested statement. Rows that need a matrix declare their own `m`, a
    // name the rest of the script leaves free.
    const std::string out = world_script(std::string(kSetup) +
                                         "Camera.create(cam)\n"
                                         "Camera.perspective(cam, 60, 2, 1, 101)\n"
                                         "var before = Floats.new(16)\n"
                                         "Camera.get_projection_matrix(cam, before)\n" +
                                         c.statement + "\n" + R"W(
var after = Floats.new(16)
Camera.get_projection_matrix(cam, after)
var same = true
var finite = true
for (i in 0...16) {
  if (before.get(i) != after.get(i)) same = false
  if (after.get(i).isNan || after.get(i).isInfinity) finite = false
}
Sys.print([same, finite])
)W");
    // Searched for rather than compared whole, since the log lines land in the same output.
    EXPECT_NE(out.find(c.accepted ? "[false, true]\n" : "[true, true]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(c.line) != std::string::npos, !c.accepted) << out;
    // Also catches a refusal with some other wording: an accepted row may log none at all.
    EXPECT_EQ(out.find("world / refused:") != std::string::npos, !c.accepted) << out;
  }
}

// An entity without a camera: the getters answer 0 and the identity, cull
// tests against the identity's planes, and it may become a world's default.
TEST_F(CameraClass, EntityWithoutACameraReadsAsTheDefaultRecord) {
  // `cam` gets a perspective camera first, so zeros from `plain` also prove that its getters don't
  // fall through to another entity's record. Every matrix is filled with 7 beforehand, so an
  // element the getter failed to write would show. In a 4 by 4 matrix the diagonal is at 0, 5, 10
  // and 15, hence i % 5 == 0. The identity's planes bound -1 to 1 on each axis: the box at x 0.5
  // is kept and the one at x 3 is dropped.
  const std::string out = world_script(std::string(kSetup) + R"W(
Camera.create(cam)
Camera.perspective(cam, 60, 2, 1, 101)
Sys.print([Camera.get_fov_vertical(plain), Camera.get_projection(plain), Camera.get_near(plain),
           Camera.get_far(plain), Camera.get_aspect(plain)])
var identity = true
for (getter in [Fn.new { |m| Camera.get_view_matrix(plain, m) }, Fn.new { |m| Camera.get_projection_matrix(plain, m) },
                Fn.new { |m| Camera.get_view_projection_matrix(plain, m) }]) {
  var m = Floats.new(16)
  for (i in 0...16) m.set(i, 7)
  getter.call(m)
  for (i in 0...16) if (m.get(i) != (i % 5 == 0 ? 1 : 0)) identity = false
}
Sys.print(identity)
var mat = Material.create("vexa: material_basis/solid")
var inside = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_aabb(inside, 0.5, 0, 0, 0.1, 0.1, 0.1)
var outside = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_aabb(outside, 3, 0, 0, 0.1, 0.1, 0.1)
var set = Render.create_set()
Render.set_add(set, inside)
Render.set_add(set, outside)
var list = Render.set_get_geometry(Camera.cull(plain, set), [])
Sys.print([list.count, list[0] == inside])
// The default camera: any live entity, of this world or another, with or
// without a camera.
Camera.set_default(world, plain)
Sys.print([Camera.get_default(world) == plain, Camera.has(plain)])
var elsewhere = Entity.create(World.create("other"))
Camera.set_default(world, elsewhere)
Sys.print(Camera.get_default(world) == elsewhere)
)W");
  // The fourth line shows that becoming the default does not give `plain` a camera.
  EXPECT_EQ(out, "[0, 0, 0, 0, 0]\ntrue\n[1, true]\n[true, false]\ntrue\n");
}

TEST_F(CameraClass, CullKeepsWhatTheFrustumHolds) {
  // The volume reaches 10 to each side, so the box at x 100 is well outside it. `flat` sits at the
  // same place but has a size of zero, and cull keeps such a geometry instead of testing it.
  const std::string out = world_script(std::string(kSetup) + R"W(
Camera.create(cam)
Camera.ortho(cam, -10, 10, 10, -10, -10, 10)
var mat = Material.create("vexa: material_basis/solid")
var inside = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_aabb(inside, 0, 0, 0, 1, 1, 1)
var outside = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_aabb(outside, 100, 0, 0, 1, 1, 1)
var flat = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_aabb(flat, 100, 0, 0, 0, 0, 0)
var set = Render.create_set()
Render.set_add(set, inside)
Render.set_add(set, outside)
Render.set_add(set, flat)
var kept = Camera.cull(cam, set)
var list = Render.set_get_geometry(kept, [])
Sys.print([(kept / 4294967296).floor, list.count, list[0] == inside, list[1] == flat])
)W");
  // Tag 2 marks a render set: cull hands back a set that can be read like the one passed in, with
  // the kept geometry in the order it was added.
  EXPECT_EQ(out, "[2, 2, true, true]\n");
}

TEST_F(CameraClass, FroxelizeSortsSpheresIntoCells) {
  // Both buffers are sized for 4 * 4 * 4 = 64 cells: 16 bytes each in the grid, 1024 in all, and
  // 96 each in the items, 6144 in all.
  const std::string setup = std::string(kSetup) + R"W(
Camera.create(cam)
Camera.perspective(cam, 90, 960 / 640, 0.1, 100)
var near = Entity.create(world)
var behind = Entity.create(world)
var grid = Bytes.new(4 * 4 * 4 * 16)
var items = Bytes.new(4 * 4 * 4 * 96)
)W";
  // Neither entity has a transform in this setup, so an otherwise well-formed entry fails. The
  // message is searched because it may carry a handle.
  EXPECT_NE(world_fails(setup, "Camera.froxelize(cam, [4, 4, 4, 1], [[near, 1, 1, 7, 0, 0, 0, 0, 0, 0]], grid, items)")
                .find("has no transform"),
            std::string::npos);
  struct Case {
    const char* statement;
    const char* error;
  };
  // The size rows follow from the cell count: 4 * 4 * 8 = 128 cells need 128 * 16 = 2048 grid
  // bytes, twice what is there. NaN and 1e300 must be caught by the range test, as neither can
  // become a usable integer. A null `error` selects the missing-camera check in the loop.
  const Case cases[] = {
      {"Camera.froxelize(cam, [4, 4, 0, 1], [], grid, items)",
       "froxelize needs a grid of 1 to 4096 columns, rows and slices"},
      {"Camera.froxelize(cam, [0, 4, 4, 1], [], grid, items)",
       "froxelize needs a grid of 1 to 4096 columns, rows and slices"},
      {"Camera.froxelize(cam, [1e300, 4, 4, 1], [], grid, items)",
       "froxelize needs a grid of 1 to 4096 columns, rows and slices"},
      {"Camera.froxelize(cam, [0 / 0, 4, 4, 1], [], grid, items)",
       "froxelize needs a grid of 1 to 4096 columns, rows and slices"},
      {"Camera.froxelize(cam, [4, 4, 4, 0], [], grid, items)",
       "froxelize needs a positive first slice depth and a camera with a positive far plane"},
      {"Camera.froxelize(cam, 5, [], grid, items)", "float4 expected a list as input"},
      {"Camera.froxelize(cam, [4, 4, 8, 1], [], grid, items)", "froxel grid needs at least 2048 bytes, got 1024"},
      {"Camera.froxelize(cam, [4, 4, 4, 1], [], grid, Bytes.new(10))", "froxel items needs at least 6144 bytes, got 10"},
      {"Camera.froxelize(cam, [4, 4, 4, 1], [[near, 1, 1]], grid, items)",
       "incorrect number of elements inside entity info list. must be >= 8 per item. entity, radius, x,y,z, x,y,z"},
      // A world handle goes on as the entity of its low 32 bits, which has no transform.
      {"Camera.froxelize(cam, [4, 4, 4, 1], [[world, 1, 1, 7, 0, 0, 0, 0, 0, 0]], grid, items)",
       "froxel entry 0: entity `"},
      {"Camera.froxelize(plain, [4, 4, 4, 1], [], grid, items)", nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = world_fails(setup, c.statement);
    if (c.error) {
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.statement << ": " << got;
    } else {
      EXPECT_NE(got.find("has no camera"), std::string::npos) << c.statement << ": " << got;
    }
  }
}

// Returns false if either transform can't be made, so callers assert on it before running scripts
// that need both spheres placed.
bool CameraClass::froxel_module(const char* name, u32 (&ids)[3]) {
  // Full handles don't fit in a u32, so the script prints each one modulo 4294967296, in the order
  // that `ids` is filled: world, near, behind.
  std::istringstream printed(module(name, std::string(kSetup) + R"W(
Camera.create(cam)
Camera.perspective(cam, 90, 1.5, 0.1, 100)
var near = Entity.create(world)
var behind = Entity.create(world)
Sys.print(world % 4294967296)
Sys.print(near % 4294967296)
Sys.print(behind % 4294967296)
)W"));
  for (u32& id : ids) printed >> id;
  u32 handle = 0;
  // The transforms are attached from C++ after the module has run, because the entities must exist
  // first. Scripts importing the module by name then see the same entities. `handle` is
  // overwritten by the second call and not used afterwards.
  return vexa::world::transform_create(&handle, {ids[0], ids[1]}, {0, 0, -10}, {}, {1, 1, 1}) &&
         vexa::world::transform_create(&handle, {ids[0], ids[2]}, {0, 0, 10}, {}, {1, 1, 1});
}

TEST_F(CameraClass, FroxelizeFillsTheCellsASphereTouches) {
  u32 ids[3] = {};
  ASSERT_TRUE(froxel_module("froxel_setup", ids));
  // The list is reordered in place, and -1 in b[4] marks a sphere that reached no cell. The last
  // six elements of `a` receive its lowest and highest column, row and slice. It lies on the view
  // axis, between columns 1 and 2 and rows 1 and 2, and spans slices 2 and 3, so it touches 2 * 2
  // * 2 = 8 cells. Slice 2, row 1, column 1 is cell (2 * 4 + 1) * 4 + 1 = 37.
  const std::string out = world_script(R"W(
import "froxel_setup" for world, cam, near, behind
var grid = Bytes.new(4 * 4 * 4 * 16)
var items = Bytes.new(4 * 4 * 4 * 96)
var a = [near, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]
var b = [behind, 0.5, 2, 9, 0, 0, 0, 0, 0, 0]
var entries = [a, b]
Camera.froxelize(cam, [4, 4, 4, 1], entries, grid, items)
Sys.print([entries[0] == b, entries[1] == a, b[4]])
Sys.print(a.skip(4).toList)
var cell = (2 * 4 + 1) * 4 + 1
Sys.print([grid.get_float32(cell * 16), grid.get_float32(cell * 16 + 4), grid.get_float32(cell * 16 + 8)])
Sys.print([items.get_float32((8 * cell) * 3 * 4), grid.get_float32(63 * 16)])
var touched = 0
for (c in 0...64) if (grid.get_float32(c * 16 + 4) > 0) touched = touched + 1
Sys.print(touched)
)W");
  // A cell's first grid float is where its items start, eight per cell: 37 * 8 = 296, and 63 * 8 =
  // 504 for the last cell. An item takes three floats of four bytes, and its first float is the
  // entry's fourth element, 7.
  EXPECT_EQ(out, "[true, true, -1]\n[1, 1, 2, 2, 2, 3]\n[296, 1, 0]\n[7, 504]\n8\n");
}

// The entry and grid contracts: an entry of 8 or 9 elements takes the
// results it has room for; one of fewer than 8 ends the method after the
// grid was cleared, with no entry changed; a handle of another tag is
// reported and its low 32 bits used; one depth slice holds every sphere in
// front of the camera.
TEST_F(CameraClass, FroxelizeEntryAndGridContracts) {
  u32 ids[3] = {};
  ASSERT_TRUE(froxel_module("froxel_contracts", ids));
  // The second float of all 64 cells starts as 5, so a 0 found there later proves that the call
  // cleared the grid.
  const std::string setup = R"W(
import "froxel_contracts" for world, cam, near, behind
var grid = Bytes.new(4 * 4 * 4 * 16)
var items = Bytes.new(4 * 4 * 4 * 96)
for (i in 0...64) grid.set_float32(i * 16 + 4, 5)
)W";
  struct Case {
    const char* what;
    const char* script;
    const char* out;
  };
  // Eight elements leave room for four of the six results and nine for five: [1, 1, 2, 2] and [1,
  // 1, 2, 2, 2]. With one slice, lowest and highest slice are both 0, while the sphere behind the
  // camera still gets -1.
  const Case cases[] = {
      {"eight and nine elements",
       "var a = [near, 0.5, 1, 7, 0, 0, 0, 0]\nvar b = [near, 0.5, 1, 7, 0, 0, 0, 0, 0]\n"
       "Camera.froxelize(cam, [4, 4, 4, 1], [a, b], grid, items)\nSys.print([a, b])\n",
       "[[near, 0.5, 1, 7, 1, 1, 2, 2], [near, 0.5, 1, 7, 1, 1, 2, 2, 2]]\n"},
      {"one slice",
       "var a = [near, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]\nvar b = [behind, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]\n"
       "Camera.froxelize(cam, [4, 4, 1, 1], [a, b], grid, items)\nSys.print([a.skip(4).toList, b[4]])\n",
       "[[1, 1, 0, 2, 2, 0], -1]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = world_script(setup + c.script);
    // Entity handles print as numbers: name them back.
    EXPECT_EQ(got.size() > 0, true);
    // Rebuilds the handle as the script prints it, entity tag 10 above the 32-bit index: index 5
    // gives 42949672965. The cast has to come before the shift, which would overflow a 32-bit
    // value.
    const std::string near_text = std::to_string((uint64_t)10 << 32 | ids[1]);
    // Ends because the replacement holds no digits and so can't form a new match.
    for (size_t at; (at = got.find(near_text)) != std::string::npos;) got.replace(at, near_text.size(), "near");
    EXPECT_EQ(got, c.out);
  }
  // A short entry after a good one: the grid is cleared and initialised, no
  // entry changes.
  EXPECT_EQ(world_fails(setup + "var a = [near, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]\n",
                        "Camera.froxelize(cam, [4, 4, 4, 1], [a, [near, 1, 1]], grid, items)"),
            "incorrect number of elements inside entity info list. must be >= 8 per item. entity, radius, x,y,z, x,y,z");
  // The fibers let the script go on to inspect the buffers after each failure. The valid entry `a`
  // comes first in the list yet keeps its zeros, so no results are written back once a later entry
  // is found too short. The bare index differs: the error is raised, but the sphere has been
  // placed by then.
  EXPECT_EQ(world_script(setup + R"W(
var a = [near, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]
Fiber.new { Camera.froxelize(cam, [4, 4, 4, 1], [a, [near, 1, 1]], grid, items) }.try()
Sys.print([a.skip(4).toList, grid.get_float32(4), grid.get_float32(63 * 16)])
// near's id without its tag: reported, and the sphere is placed all the same.
var bare = [near % 4294967296, 0.5, 1, 7, 0, 0, 0, 0, 0, 0]
Sys.print(Fiber.new { Camera.froxelize(cam, [4, 4, 4, 1], [bare], grid, items) }.try())
Sys.print(bare.skip(4).toList)
)W"),
            "[[0, 0, 0, 0, 0, 0], 0, 504]\ninvalid entity\n[1, 1, 2, 2, 2, 3]\n");
}

}  // namespace
}  // namespace world_script_test

// Transform from scripts: positions kept as 32-bit floats, snapping, parents
// and children (refusing loops), unsnapped world positions under a turned and
// scaled parent, rotations and scale, interpolated rotations, matrices, the
// argument refusals, and change listeners delivered through the tick queue.
#include "assets/vexa.assets.h"
#include "script/world/world_host.h"
#include "world/vexa.world.phys3D.h"

namespace world_script_test {
namespace {

// Checks transforms by running Wren scripts on top of a shared prelude and comparing what they
// print or the error that stops them. Listener tests work in stages: a module registers functions
// and syncs entities, frame() lets the queued calls run, and a later script imports the module's
// `heard` list to see what arrived. The derived fixture adds physics bodies, so that refused
// setters can be checked against simulation as well as against the transform itself.
class TransformClass : public WorldHostTest {
 protected:
  // What the script printed, without the transform store's log lines.
  std::string run(const std::string& source) {
    // The prelude goes first because Wren needs the imported names and the variables e, parent and
    // plain to exist before the test's own statements use them.
    std::istringstream in(world_script(std::string(kTransformImports) + kSetup + source));
    std::string line, kept;
    // Drops whole lines by their prefix and ends each kept line with a newline. A test script must
    // therefore not print a line of its own that begins with "world / ", as it would vanish from
    // the comparison.
    while (std::getline(in, line))
      if (line.rfind("world / ", 0) != 0) kept += line + "\n";
    return kept;
  }
  // Puts the prelude and the case's setup ahead of the one statement that is expected to fail.
  // Nothing is filtered here; a statement that succeeds comes back as "none", which the listener
  // cases rely on.
  std::string run_fails(const std::string& setup, const std::string& statement) {
    return world_fails(std::string(kTransformImports) + kSetup + setup, statement);
  }

  // Kept apart from kSetup so that the later stage of a listener test can import the classes
  // without making a second world and a second set of entities.
  static constexpr const char* kTransformImports = "import \"vexa: world\" for Transform\nimport \"vexa/io\" for Set\n";
  // `plain` has no transform on purpose and serves the refusal cases. In `near`, the `ok &&` also
  // guards the index: when the list is shorter than expected, `ok` starts false and list[i] is not
  // read past its end.
  static constexpr const char* kSetup = R"W(
var world = World.create("transforms")
var e = Entity.create(world, "e")
var parent = Entity.create(world, "parent")
var plain = Entity.create(world, "plain")
Transform.create(e)
Transform.create(parent)
var near = Fn.new {|list, want|
  var ok = list.count == want.count
  for (i in 0...want.count) if (ok && (list[i] - want[i]).abs > 1e-6) ok = false
  return ok
}
)W";
};

// Two-argument forms leave z alone: (1, 2, 3) followed by set_pos(7, 8) gives (7, 8, 3), and
// translate(1, 1) gives (8, 9, 3). A snap step of 0 turns snapping off for that axis, so with
// steps (1, 1, 0) the position (2.6, 3.4, 5.5) reads as (3, 3, 5.5).
TEST_F(TransformClass, PositionsAreFloatsAndSnapped) {
  const std::string out = run(R"W(
Sys.print([Transform.has(e), Transform.has(plain)])
Transform.set_pos(e, 0.1, 0.2, 0.3)
var p = Transform.get_pos(e)
Sys.print([p[0] == 0.10000000149011612, p[1] == 0.20000000298023224, p[2] == 0.30000001192092896])
Transform.set_pos(e, 1, 2, 3)
Transform.set_pos(e, 7, 8)
Sys.print(Transform.get_pos(e))
Transform.translate(e, 1, 1)
Sys.print(Transform.get_pos(e))
Transform.set_depth2D(e, 4)
Sys.print([Transform.get_pos_z(e), Transform.get_depth2D(e), Transform.get_depth2D_world(e)])
Transform.set_snap(e, 1, 1, 0)
Transform.set_pos(e, 2.6, 3.4, 5.5)
Sys.print(Transform.get_pos(e))
Transform.translate(e, 0.3, 0, 0)
Sys.print(Transform.get_pos_x(e))
)W");
  EXPECT_EQ(out, "[true, false]\n[true, true, true]\n[7, 8, 3]\n[8, 9, 3]\n[4, 4, 4]\n[3, 3, 5.5]\n3\n");
}

TEST_F(TransformClass, ParentsChildrenAndLoops) {
  // The last argument of link decides whether the local position survives. With false the child
  // keeps (1, 0, 0) and lands at 11; with true it is reset to zero and sits on the parent at 10.
  // Children are listed with the newest link first. Wren compares separate Lists by identity, so
  // the elements are compared one by one as well. The fiber catches the refused link, which lets
  // the script go on and inspect the hierarchy.
  const std::string out = run(R"W(
Transform.set_pos(parent, 10, 0, 0)
Transform.set_pos(e, 1, 0, 0)
Sys.print([Transform.get_link(e), Transform.get_linked(parent)])
Transform.link(e, parent, false)
Sys.print([Transform.get_pos_world(e), Transform.get_link(e) == parent])
Transform.link(e, parent, true)
Sys.print([Transform.get_pos_world(e), Transform.get_pos(e)])
var c2 = Entity.create(world)
var c3 = Entity.create(world)
Transform.create(c2)
Transform.create(c3)
Transform.link(c2, parent, false)
Transform.link(c3, parent, false)
Transform.unlink(e, false)
Sys.print(Transform.get_linked(parent) == [c3, c2] || (Transform.get_linked(parent)[0] == c3 && Transform.get_linked(parent)[1] == c2))
// Under its own descendant: refused, the hierarchy stays as it was.
var f = Fiber.new { Transform.link(parent, c3, false) }
f.try()
Sys.print(f.error)
Sys.print([Transform.get_link(parent), Transform.get_link(c3) == parent])
)W");
  // The entity's id follows this text and is not fixed, so the output is matched in pieces around
  // it.
  const std::string loop_error = "unable to link entity `";
  EXPECT_NE(out.find("[null, []]\n[[11, 0, 0], true]\n[[10, 0, 0], [0, 0, 0]]\ntrue\n" + loop_error), std::string::npos)
      << out;
  EXPECT_NE(out.find("under its own descendant"), std::string::npos) << out;
  // The state after the refusal: the parent still has no parent of its own, and c3 still hangs
  // under it.
  EXPECT_NE(out.find("\n[null, true]\n"), std::string::npos) << out;
}

// Both getters read the entity with no call in between, which shows that snapping is applied on
// reading and that the unrounded 0.4 stays stored. The comparison goes through `near` because a 90
// degree turn in 32-bit floats is not exact.
TEST_F(TransformClass, UnsnappedWorldPositionUnderATurnedScaledParent) {
  // Parent at (10, 0, 0), turned 90 degrees about z, scale 2: the child's
  // unsnapped local (0.4, 0, 0) lands at (10, 0.8, 0); snapped to 1 it is at the parent.
  const std::string out = run(R"W(
Transform.set_pos(parent, 10, 0, 0)
Transform.set_angle_axis(parent, 90, 0, 0, 1)
Transform.set_scale(parent, 2, 2, 2)
Transform.link(e, parent, true)
Transform.set_snap(e, 1, 1, 1)
Transform.set_pos(e, 0.4, 0, 0)
Sys.print(near.call(Transform.get_pos_world(e), [10, 0, 0]))
Sys.print(near.call(Transform.get_pos_world_unsnapped(e), [10, 0.8, 0]))
)W");
  EXPECT_EQ(out, "true\ntrue\n");
}

// Rotations are kept as given: (0, 0, 2, 0) is not brought to unit length. Euler angles are in
// radians and also read back as set. 3.5 lies beyond pi, so working it out again from the rotation
// would give about 3.5 - 6.283 = -2.783 instead. A scale of 0 becomes 0.0001, and the two-argument
// set_scale keeps z, here 5.
TEST_F(TransformClass, RotationsScaleAndMatrices) {
  // Quaternions hold the sine and cosine of half the angle. 90 degrees about z gives 0.7071068
  // twice; halfway from 0 to 90 about y is 45 degrees, so sin 22.5 = 0.3826834 and cos 22.5 =
  // 0.9238795. An axis of zero length leaves the identity rotation, not the previous one. The
  // identity set before the matrix is read keeps the rotation part of that matrix exact.
  const std::string out = run(R"W(
Transform.set_angle2D(e, 90)
Sys.print(Transform.get_angle2D(e))
Transform.set_angle2D(e, 30)
Sys.print(Transform.get_angle2D(e) == 30.000001907348633)
Transform.set_rotation(e, 0, 0, 2, 0)
Sys.print(Transform.get_rotation(e))
Transform.set_rotation(e, 0, 0, 0, 1)
Transform.set_euler(e, 0, 0, 3.5)
Sys.print(Transform.get_euler(e))
Transform.set_scale(e, 0, 1, 1)
Sys.print(Transform.get_scale(e)[0] == 9.999999747378752e-05)
Transform.set_scale(e, 1, 1, 5)
Transform.set_scale(e, 2, 3)
Sys.print(Transform.get_scale(e))
Transform.set_scale(e, 1, 1, 1)
Transform.set_rotation(e, 0, 0, 0, 1)
Transform.rotate_angle_axis_slerp(e, [0, 0, 1], 90)
Sys.print(near.call(Transform.get_rotation(e), [0, 0, 0.7071068, 0.7071068]))
Transform.rotate_angle_axis_slerp(e, [0, 0, 0], 90)
Sys.print(Transform.get_rotation(e))
Transform.set_rotation_slerp_angle_axis(e, [0, 1, 0], 0, 90, 0.5)
Sys.print(near.call(Transform.get_rotation(e), [0, 0.3826834, 0, 0.9238795]))
Transform.set_rotation_slerp(e, [0, 0, 1], [1, 0, 0], 0)
Sys.print(near.call(Transform.get_rotation(e), [0, 0, 0, 1]))
Transform.set_rotation(e, 0, 0, 0, 1)
Transform.set_pos(e, 1, 2, 3)
var m = Floats.new(16)
Transform.get_world_matrix(e, m)
var got = []
for (i in 0...16) got.add(m.get(i))
Sys.print(got)
var child = Entity.create(world)
Transform.create(child)
Transform.set_angle_axis(parent, 90, 0, 0, 1)
Transform.link(child, parent, true)
Transform.get_rotation_matrix(child, m)
Sys.print([(m.get(1) - 1).abs < 1e-6, (m.get(4) + 1).abs < 1e-6])
var local = Transform.world_point_to_local(child, 3, 4, 5)
Sys.print(near.call(Transform.local_point_to_world(child, local[0], local[1], local[2]), [3, 4, 5]))
)W");
  // The matrix is laid out column by column, with the translation (1, 2, 3) in elements 12 to 14.
  // The [true, true] line is the child's rotation matrix: its own rotation was reset by the link,
  // so elements 1 and 4 being 1 and -1 come from the parent's 90 degree turn.
  EXPECT_EQ(out,
            "90\ntrue\n[0, 0, 2, 0]\n[0, 0, 3.5]\ntrue\n[2, 3, 5]\ntrue\n[0, 0, 0, 1]\ntrue\ntrue\n"
            "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1]\n[true, true]\ntrue\n");
}

TEST_F(TransformClass, Refusals) {
  struct Case {
    const char* setup;
    const char* statement;
    std::string error;
  };
  // Ends in a space because more text follows in the real message; the loop compares prefixes for
  // that reason.
  const std::string no_transform = "this entity has no transform attached! ";
  // A null world is reported as world `0`, the same as the number 0. The last case needs a second
  // world, so its setup makes one; both worlds are named in the message, which pins down which
  // entity was found where.
  const Case cases[] = {
      {"", "Transform.link(e, e, true)", "unable to link an entity to itself!"},
      {"", "Transform.link(e, plain, true)", no_transform},
      {"", "Transform.unlink(e, 1)", "unlink expects a boolean arg for reset_local"},
      {"", "Transform.unlink(e, false)", "unlink expects an entity with a parent, the entity given has no parent"},
      {"", "Transform.destroy(plain)", no_transform},
      {"", "Transform.get_pos(plain)", no_transform},
      {"", "Transform.create(e)", "this entity already has a transform attached! "},
      {"", "Transform.sync_world(0)", "world `0` is an invalid world?!"},
      {"", "Transform.sync_world(null)", "world `0` is an invalid world?!"},
      {"", "Transform.look_at(e, 5, [0, 1, 0])", "float3 expected a list as input"},
      {"", "Transform.look_at(e, [1], [0, 1, 0])", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"", "Transform.listen_all(0, Fn.new {|s| })", "world `0` is an invalid world?!"},
      {"", "Transform.listen(e, 5)", "Transform expects a function to call"},
      {"var other = World.create(\"other\")\nvar o = Entity.create(other, \"o\")\nTransform.create(o)\n",
       "Transform.transform_by(e, o)",
       "Transform entity `e` is not in the same world as `o`!\n> [Error] One is in a world named `transforms`, the "
       "other is in a world named `other`"},
  };
  for (const Case& c : cases) {
    // The prelude runs again for every case, so each one works on entities of its own and the
    // order of the table does not matter.
    const std::string error = run_fails(c.setup, c.statement);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // look_at with a bad List and a destroyed entity: the entity's message, the later one.
  const std::string dead = run_fails("", "Transform.look_at(10 * 4294967296 + 999999, [1], [0, 1, 0])");
  // The handle has 10 in its upper 32 bits, as an entity handle does, and a number that no entity
  // here was given. It shows that the entity is reported even though the target List is too short
  // as well.
  EXPECT_EQ(dead.rfind("invalid or destroyed entity `", 0), 0u) << dead;
}

// A listener is called with a fixed number of arguments: a function that
// takes more is refused when it is registered, with the method and the
// number, and one that takes fewer is kept (the rest are dropped).
TEST_F(TransformClass, ListenersTakingMoreThanTheyGetAreRefused) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // The number of arguments belongs to the method: 1 for the two Transform methods, 2 for
  // entity_on_create and 0 for schedule. The cases expecting "none" take at most what they are
  // passed, down to a function without parameters.
  const Case cases[] = {
      {"Transform.listen(e, Fn.new {|a, b| })",
       "Transform.listen calls its function with 1 argument, the function given takes 2"},
      {"Transform.listen_all(world, Fn.new {|a, b, c| })",
       "Transform.listen_all calls its function with 1 argument, the function given takes 3"},
      {"World.entity_on_create(world, Fn.new {|a, b, c| })",
       "World.entity_on_create calls its function with 2 arguments, the function given takes 3"},
      {"World.schedule(world, 1, 1, Fn.new {|a| })",
       "World.schedule calls its function with 0 arguments, the function given takes 1"},
      {"Transform.listen(e, Fn.new {|a| })", "none"},
      {"Transform.listen(e, Fn.new { })", "none"},
      {"World.entity_on_destroy(world, Fn.new {|a, b| })", "none"},
  };
  // Compared whole, so the method name, both numbers and the singular "1 argument" are all part of
  // what is checked.
  for (const Case& c : cases) EXPECT_EQ(run_fails("", c.statement), c.error) << c.statement;
  // What was refused was not registered: changes reach only the kept listener.
  module("arity_setup", std::string(kTransformImports) + kSetup + R"W(
var heard = []
var f = Fiber.new { Transform.listen(e, Fn.new {|a, b| heard.add("two") }) }
f.try()
Transform.listen(e, Fn.new { heard.add("none") })
Transform.set_pos(e, 1, 2, 3)
Transform.sync(e)
)W");
  // Listeners are called from the queue and not inside Transform.sync, so without this frame the
  // list would still be empty.
  frame();
  EXPECT_EQ(world_script("import \"arity_setup\" for heard\nSys.print(heard)\n"), "[none]\n");
}

TEST_F(TransformClass, ListenersHearChangesAtTheTickQueue) {
  // The world's listener gets a Set of the changed entities and records its size, then tries to
  // destroy it and records the refusal. The parent is synced although the script never moved it,
  // and that alone is reported. Only the world's listener hears it, since the other one was
  // registered for e.
  module("listen_setup", std::string(kTransformImports) + kSetup + R"W(
var heard = []
var all = Transform.listen_all(world, Fn.new {|set|
  var ids = []
  Set.into_list(set, ids)
  heard.add(["all", ids.count])
  var f = Fiber.new { Set.destroy(set) }
  f.try()
  heard.add(f.error)
})
var one = Transform.listen(e, Fn.new {|x| heard.add(["one", x == e]) })
Transform.set_pos(e, 1, 2, 3)
Transform.sync(e)
Transform.sync(parent)
)W");
  frame();
  // Removing the world's listener answers true once; the second attempt and the number 0 answer
  // false. With that listener gone, the sync that follows queues a call for `one` alone, and `one`
  // is unlistened before the next frame. The list is cleared first so that the next script sees
  // only what arrived after this point.
  const std::string out = world_script(std::string(kTransformImports) + R"W(
import "listen_setup" for heard, all, one, world, e, parent, plain
Sys.print(heard)
heard.clear()
Sys.print([all is Num, Transform.unlisten_all(world, all), Transform.unlisten_all(world, all), Transform.unlisten_all(world, 0)])
// Unlistened before the queue runs: the queued call is dropped.
Transform.sync(e)
Transform.unlisten(e, one)
)W");
  // Runs the queue after the unlisten, which is the order the test is about. A frame between the
  // sync and the unlisten would let the call through.
  frame();
  const std::string after = world_script(std::string(kTransformImports) + R"W(
import "listen_setup" for heard, world, e, plain
Sys.print(heard)
// A listener of a plain entity: registered without a transform.
var id = Transform.listen(plain, Fn.new {|x| heard.add("plain") })
Sys.print(id is Num && id > 0)
)W");
  // Each sync is its own batch: the world listener hears e, then parent.
  EXPECT_EQ(out,
            "[[all, 1], this Set belongs to the engine and cannot be destroyed, [one, true], [all, 1], "
            "this Set belongs to the engine and cannot be destroyed]\n[true, true, false, false]\n")
      << out;
  EXPECT_EQ(after, "[]\ntrue\n");
}

// Each world numbers its own listeners, so the first listener of two worlds
// carries the same number. Unlisten in one world with a callback made in the
// other removes and releases nothing: both listeners go on hearing changes,
// and each is removed afterwards through its own world.
TEST_F(TransformClass, UnlistenWithAnotherWorldsCallbackLeavesBothListeners) {
  struct Case {
    const char* listen_a;    // a listener in `world`, for `ea` or the world
    const char* listen_b;    // a listener in `other`, for `eb` or the world
    const char* refused;     // unlisten calls with the other world's callback
    const char* unlisten_a;  // the removal through its own world
    const char* unlisten_b;
  };
  // The second case removes a world's listener through `ob`, an entity of that world without a
  // transform. Unlisten thus goes by the world the entity is in, and the entity need not be the
  // one listened to. The `refused` calls cross the pairs, giving each world the callback made in
  // the other.
  const Case cases[] = {
      {"Transform.listen(ea, Fn.new {|x| heard.add(\"a\") })",
       "Transform.listen(eb, Fn.new {|x| heard.add(\"b\") })",
       "[Transform.unlisten(ea, lb), Transform.unlisten(eb, la)]", "Transform.unlisten(ea, la)",
       "Transform.unlisten(eb, lb)"},
      {"Transform.listen_all(world, Fn.new {|x| heard.add(\"a\") })",
       "Transform.listen_all(other, Fn.new {|x| heard.add(\"b\") })",
       "[Transform.unlisten_all(world, lb), Transform.unlisten(ob, la)]", "Transform.unlisten_all(world, la)",
       "Transform.unlisten(ob, lb)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a module name of its own, because a module that was already loaded under a
    // name would bring back the variables of the case before.
    const std::string name = "two_worlds" + std::to_string(n++);
    const std::string out = module(name.c_str(), std::string(kTransformImports) + R"W(
var heard = []
var world = World.create("first")
var ea = Entity.create(world)
Transform.create(ea)
var other = World.create("second")
var eb = Entity.create(other)
Transform.create(eb)
var ob = Entity.create(other)
var la = )W" + c.listen_a + "\nvar lb = " + c.listen_b + "\nSys.print(" + c.refused + R"W()
Transform.set_pos(ea, 1, 0, 0)
Transform.set_pos(eb, 2, 0, 0)
Transform.sync(ea)
Transform.sync(eb)
)W");
    frame();
    // Reads the first round, empties the list, removes each listener through its own world and
    // syncs again. The second frame then has nobody to call, which the last check sees as an empty
    // list.
    const std::string heard = world_script(std::string(kTransformImports) + "import \"" + name +
                                           "\" for heard, world, other, ea, eb, ob, la, lb\n"
                                           "Sys.print(heard)\nheard.clear()\n"
                                           "Sys.print([" + c.unlisten_a + ", " + c.unlisten_b + "])\n"
                                           "Transform.sync(ea)\nTransform.sync(eb)\n");
    frame();
    // Searched for and not compared whole, so other lines in the module's output do not matter.
    EXPECT_NE(out.find("[false, false]\n"), std::string::npos) << out;
    EXPECT_EQ(heard, "[a, b]\n[true, true]\n") << c.listen_a;
    EXPECT_EQ(world_script("import \"" + name + "\" for heard\nSys.print(heard)\n"), "[]\n") << c.listen_a;
  }
}

// A callback that no Transform listen call made (another module's) whose
// listener carries the same number as a transform listener: unlisten answers
// false, the transform listener still hears its entity and the other
// module's callback stays alive.
TEST_F(TransformClass, UnlistenLeavesOtherModulesCallbacksAlone) {
  // The search for the last newline starts at size - 2 to step over the one that ends the output.
  // With "x\n7\n" it finds the newline before the 7, and the number is read from there. If the
  // number is the only line, the search finds nothing, and npos + 1 wraps to 0, the start of the
  // text.
  const std::string id = module("foreign_setup", std::string(kTransformImports) + kSetup + R"W(
var heard = []
var one = Transform.listen(e, Fn.new {|x| heard.add("one") })
Sys.print(one)
)W");
  // The number is the last line printed.
  const uint32_t one = (uint32_t)std::stoul(id.substr(id.find_last_of('\n', id.size() - 2) + 1));
  // Gives the new callback the listener number of `one`, so the two can be told apart only by who
  // made them. An unlisten that looked at the number alone would remove the wrong listener.
  const uint32_t foreign = vexa::script::create_callback(vm, nullptr, nullptr, vexa::script::callback_get_listener(one));
  ASSERT_NE(foreign, 0u);
  // The callback reaches the script as a plain number written into its source. The change is made
  // after both refused calls, so that hearing it proves the listener outlived them.
  EXPECT_EQ(world_script(std::string(kTransformImports) + "import \"foreign_setup\" for world, e\nvar theirs = " +
                         std::to_string(foreign) +
                         "\nSys.print([Transform.unlisten(e, theirs), Transform.unlisten_all(world, theirs)])\n"
                         "Transform.set_pos(e, 4, 5, 6)\nTransform.sync(e)\n"),
            "[false, false]\n");
  frame();
  EXPECT_EQ(world_script("import \"foreign_setup\" for heard\nSys.print(heard)\n"), "[one]\n");
  // A released callback reports listener 0, as the next test shows, so a nonzero answer means this
  // one was left alone.
  EXPECT_NE(vexa::script::callback_get_listener(foreign), 0u);
  // The test made this callback itself, and no unlisten took it, so it has to be released here.
  vexa::script::destroy_callback(foreign);
}

// The listener of a destroyed world went with it; its callback is released
// by an unlisten through any live world, which removes nothing there.
TEST_F(TransformClass, UnlistenReleasesTheCallbackOfADestroyedWorld) {
  const std::string id = module("gone_world_setup", std::string(kTransformImports) + kSetup + R"W(
var heard = []
var gone = World.create("gone")
var g = Entity.create(gone)
Transform.create(g)
var mine = Transform.listen(e, Fn.new {|x| heard.add("mine") })
var lost = Transform.listen(g, Fn.new {|x| heard.add("lost") })
World.destroy(gone)
Sys.print(lost)
)W");
  const uint32_t lost = (uint32_t)std::stoul(id.substr(id.find_last_of('\n', id.size() - 2) + 1));
  // Frames pass before the check so that it sees the state after the world has gone: the callback
  // still carries its listener number, and neither the destruction nor the frames released it.
  frame();
  frame();
  ASSERT_NE(vexa::script::callback_get_listener(lost), 0u);
  // The answer tells whether a listener was removed, not whether the callback was released. Both
  // calls therefore print false, although the callback is gone afterwards. The move of e comes
  // last, to show that the living world's own listener was not touched.
  EXPECT_EQ(world_script(std::string(kTransformImports) + "import \"gone_world_setup\" for e, lost\n"
                         "Sys.print([Transform.unlisten(e, lost), Transform.unlisten(e, lost)])\n"
                         "Transform.set_pos(e, 1, 1, 1)\nTransform.sync(e)\n"),
            "[false, false]\n");
  EXPECT_EQ(vexa::script::callback_get_listener(lost), 0u);
  frame();
  EXPECT_EQ(world_script("import \"gone_world_setup\" for heard\nSys.print(heard)\n"), "[mine]\n");
}

// A setter of euler angles whose result is not finite is undone with the
// entity's euler caches: the angles read back exactly as they were set
// before, locally and in the world, not as worked out again from the
// rotation.
TEST_F(TransformClass, UndoneEulerSetterLeavesTheAnglesAsSet) {
  // The same three setters in local and in world form. 86 degrees is about 1.5 radians, so all six
  // turn the entity by nearly the same amount about z.
  const char* const statements[] = {
      "Transform.set_euler_z(e, 1.5)",
      "Transform.set_euler(e, 0.1, 0.2, 1.5)",
      "Transform.set_angle2D(e, 86)",
      "Transform.set_euler_z_world(e, 1.5)",
      "Transform.set_euler_world(e, 0.1, 0.2, 1.5)",
      "Transform.set_angle2D_world(e, 86)",
  };
  for (const char* statement : statements) {
    // The scales are chosen so that only the turn overflows. The y axis of e, scaled by 2,
    // contributes about 2 * sin(angle) * 3e38 to the x row of the world matrix. At 0.3 radians
    // that is about 1.8e38 and fits a 32-bit float; at 1.5 it is about 6e38, above the limit of
    // 3.4e38. The angles are compared without a tolerance, because angles derived again from the
    // rotation could differ in the last digits.
    const std::string out = run(std::string(R"W(
Transform.set_scale(e, 1, 2, 1)
Transform.link(e, parent, false)
Transform.set_scale(parent, 3e38, 1, 1)
Transform.set_euler(e, 0.1, 0.2, 0.3)
Transform.set_euler_world(e, 0.1, 0.2, 0.3)
var angles = Fn.new { Transform.get_euler(e) + Transform.get_euler_world(e) }
var before = angles.call()
var f = Fiber.new {
)W") + statement + R"W(
}
f.try()
Sys.print(f.error is String && f.error.contains("would make a non-finite world matrix"))
var after = angles.call()
var same = true
for (i in 0...6) if (after[i] != before[i]) same = false
Sys.print(same)
)W");
    EXPECT_EQ(out, "true\ntrue\n") << statement;
  }
}

// An entity with a 2D and a 3D body and a child, as a game holds them (the
// default body asset in place, as a game's parcel carries it).
class TransformOfBodies : public TransformClass {
 protected:
  void SetUp() override {
    TransformClass::SetUp();
    const unsigned char empty[12] = {'V', 'O', 'V', 'I', 'D', 'U', 'D', 'E', 0, 0, 0, 0};
    ASSERT_TRUE(vexa::assets::add_physics(vexa::world::kDefaultBodyAsset, empty, sizeof empty));
  }
  void TearDown() override {
    // Takes out just the asset added in SetUp, and does so before the base fixture goes down.
    vexa::assets::remove_physics(vexa::world::kDefaultBodyAsset);
    TransformClass::TearDown();
  }

  // Gravity is zero in both simulations, so the bodies rest and any movement must come from the
  // setter under test. `same` allows an error that grows with the value, about 0.0011 at 10. Its
  // test is written as a negated `<=` because each comparison with NaN is false: a NaN in either
  // list makes the lists differ instead of slipping through.
  static constexpr const char* kBodies = R"W(
import "vexa: world" for Body2D, Physics2D, Body3D, Physics3D
var nan = 0 / 0
var inf = 1 / 0
var c = Entity.create(world, "c")
Transform.create(c)
Transform.link(c, e, true)
Transform.set_pos(e, 1, 2, 3)
Transform.set_pos(c, 10, 0, 0)
Physics2D.set_gravity(world, 0, 0)
Physics3D.set_gravity(world, 0, 0, 0)
Body2D.create(e)
Body2D.create_collider_box(e, [0, 0], [10, 10], 0)
Body3D.create(e)
Body3D.create_collider_box(e, [0, 0, 0], [1, 1, 1], [0, 0, 0], "colliders/none")
// Where the bodies and both transforms are, as one list of numbers.
var state = Fn.new {
  var out = []
  for (l in [Body2D.get_center(e), Body3D.get_center(e), Transform.get_pos(e), Transform.get_rotation(e),
             Transform.get_scale(e), Transform.get_pos_world(c), Transform.get_rotation_world(c),
             Transform.get_scale(c)]) out.addAll(l)
  return out
}
var same = Fn.new {|a, b|
  var ok = a.count == b.count
  for (i in 0...a.count) if (ok && !((a[i] - b[i]).abs <= 1e-4 * (1 + b[i].abs))) ok = false
  return ok
}
// An entity's id as messages give it.
var id = Fn.new {|x| x % 4294967296 }
)W";
};

// Every setter of a position, rotation or scale takes only numbers that are
// finite as 32-bit floats and fails naming the argument otherwise; a setter
// whose result would not be finite, on the entity or below it, is undone and
// fails naming its arguments and the entity. Either way nothing reaches the
// bodies: ten ticks later they, the entity and its child are where they were.
TEST_F(TransformOfBodies, NonFiniteSettersFailAndNeverReachTheBodies) {
  struct Case {
    // Runs before the first state is taken, so what it changes counts as the starting point and
    // not as a movement.
    const char* setup;
    const char* statement;
    // The whole expected message, or "null", which is what a fiber that ended without an error
    // prints.
    const char* error;
  };
  // 1e39 is finite as a Wren number but above the 32-bit limit of about 3.4e38, so it is refused
  // like an infinity. In the later group the arguments pass and the result fails: 3e38 + 3e38
  // exceeds the limit, and a scale of 1e38 on e puts the child, 10 units away, at about 1e39,
  // which is why the message names `c`. Under a scale of 1e-30, a world position of 1e10 needs a
  // local one near 1e40.
  const Case cases[] = {
      {"", "Transform.set_pos(e, nan, 0, 0)", "position x must be a finite number"},
      {"", "Transform.set_pos(e, 1e39, 0, 0)", "position x must be a finite number"},
      {"", "Transform.set_pos(e, 0, 0, -inf)", "position z must be a finite number"},
      {"", "Transform.set_pos(e, 0, nan)", "position y must be a finite number"},
      {"", "Transform.set_pos_world(e, 0, 0, nan)", "position z must be a finite number"},
      {"", "Transform.set_pos_world(e, inf, 0)", "position x must be a finite number"},
      {"", "Transform.set_pos_x(e, nan)", "position x must be a finite number"},
      {"", "Transform.set_pos_y(e, 1e39)", "position y must be a finite number"},
      {"", "Transform.set_pos_z(e, inf)", "position z must be a finite number"},
      {"", "Transform.set_depth2D(e, nan)", "position z must be a finite number"},
      {"", "Transform.set_pos_x_world(e, -1e39)", "position x must be a finite number"},
      {"", "Transform.set_pos_y_world(e, nan)", "position y must be a finite number"},
      {"", "Transform.set_pos_z_world(e, inf)", "position z must be a finite number"},
      {"", "Transform.set_depth2D_world(e, nan)", "position z must be a finite number"},
      {"", "Transform.translate(e, 1e39, 0, 0)", "delta x must be a finite number"},
      {"", "Transform.translate(e, 0, nan)", "delta y must be a finite number"},
      {"", "Transform.set_snap(e, inf, 0, 0)", "snap x must be a finite number"},
      {"", "Transform.set_scale(e, 1, nan, 1)", "scale y must be a finite number"},
      {"", "Transform.set_scale(e, inf, 1)", "scale x must be a finite number"},
      {"", "Transform.set_angle2D(e, inf)", "angle must be a finite number"},
      {"", "Transform.set_angle2D_world(e, nan)", "angle must be a finite number"},
      {"", "Transform.rotate2D(e, 1e39)", "angle must be a finite number"},
      {"", "Transform.set_euler(e, 0, nan, 0)", "angle y must be a finite number"},
      {"", "Transform.set_euler_world(e, inf, 0, 0)", "angle x must be a finite number"},
      {"", "Transform.set_euler_x(e, nan)", "angle x must be a finite number"},
      {"", "Transform.set_euler_y_world(e, inf)", "angle y must be a finite number"},
      {"", "Transform.set_euler_z(e, -inf)", "angle z must be a finite number"},
      {"", "Transform.set_euler_z_world(e, nan)", "angle z must be a finite number"},
      {"", "Transform.rotate_euler(e, 0, 0, nan)", "angle z must be a finite number"},
      {"", "Transform.rotate_euler_world(e, 1e39, 0, 0)", "angle x must be a finite number"},
      {"", "Transform.set_rotation(e, 0, 0, nan, 1)", "rotation z must be a finite number"},
      {"", "Transform.set_rotation_world(e, 0, 0, 0, inf)", "rotation w must be a finite number"},
      {"", "Transform.set_angle_axis(e, nan, 0, 0, 1)", "angle must be a finite number"},
      {"", "Transform.set_angle_axis_world(e, 90, 0, inf, 1)", "axis y must be a finite number"},
      {"", "Transform.rotate_angle_axis(e, 90, nan, 0, 1)", "axis x must be a finite number"},
      {"", "Transform.rotate_angle_axis_world(e, inf, 0, 0, 1)", "angle must be a finite number"},
      {"", "Transform.rotate_around(e, nan, 0, 0, 0, 0, 1, 90)", "point x must be a finite number"},
      {"", "Transform.rotate_around_world(e, 0, 0, 0, 0, 0, 1, inf)", "angle must be a finite number"},
      {"", "Transform.look_at(e, [nan, 0, 0], [0, 1, 0])", "target must be a finite number"},
      {"", "Transform.look_at_and_move(e, [0, 0, inf], [1, 0, 0], [0, 1, 0])", "position must be a finite number"},
      {"", "Transform.rotate_angle_axis_slerp(e, [0, 0, 1], inf)", "angle must be a finite number"},
      {"", "Transform.rotate_angle_axis_slerp_world(e, [0, nan, 1], 90)", "axis must be a finite number"},
      {"", "Transform.set_rotation_slerp_angle_axis(e, [0, 0, 1], 0, nan, 0.5)", "angle b must be a finite number"},
      {"", "Transform.set_rotation_slerp_world(e, [0, 0, 1], [1, 0, 0], inf)", "t must be a finite number"},
      {"", "Transform.scale_by(e, [nan, 0, 0], [0, 0, 0])", "amount must be a finite number"},
      {"", "Transform.rotate_euler_by(e, [0, 0, 0], [inf, 0, 0])", "origin must be a finite number"},
      // Finite numbers whose result is not.
      {"Transform.set_pos(c, 3e38, 0, 0)", "Transform.translate(c, 3e38, 0, 0)",
       "delta would make a non-finite position for entity `c`"},
      {"", "Transform.set_rotation(e, 1e20, 0, 0, 1)", "rotation would make a non-finite world matrix for entity `e`"},
      {"", "Transform.set_scale(e, 1e38, 1, 1)", "scale would make a non-finite world matrix for entity `c`"},
      {"Transform.set_scale(e, 1e-30, 1, 1)", "Transform.set_pos_world(c, 1e10, 0, 0)",
       "position would make a non-finite position for entity `c`"},
      {"", "Transform.scale_by(e, [1e38, 0, 0], [0, 0, 0])", "amount and origin would make a non-finite scale for entity `e`"},
      {"var big = Entity.create(world)\nTransform.create(big)\nTransform.set_scale(big, 1e20, 1e20, 1e20)\n"
       "Transform.set_scale(e, 1e20, 1e20, 1e20)",
       "Transform.transform_by(e, big)", "entity would make a non-finite world matrix for entity `e`"},
      // A finite change goes through: the same check sees it move.
      {"", "Transform.set_pos(e, 5, 6, 7)", "null"},
  };
  for (const Case& c : cases) {
    // One tick runs before the starting state is read, and ten more follow the setter, so a bad
    // value handed to the bodies would have time to show. The fiber keeps the script alive after
    // the refusal. Ids in the message are replaced by the letters used in the table; the check for
    // a String is needed because the error is null when the setter succeeds.
    const std::string out = run(std::string(kBodies) + c.setup + R"W(
World.tick(world, 1 / 60)
var before = state.call()
var f = Fiber.new {
)W" + c.statement + R"W(
}
f.try()
for (i in 1..10) World.tick(world, 1 / 60)
var error = f.error
if (error is String) error = error.replace("`%(id.call(e))`", "`e`").replace("`%(id.call(c))`", "`c`")
Sys.print(error)
Sys.print(same.call(state.call(), before))
)W");
    // The single case that succeeds must also change the state. Without it, a `state` that never
    // noticed movement would let all the others pass.
    const bool moves = std::string(c.error) == "null";
    EXPECT_EQ(out, std::string(c.error) + (moves ? "\nfalse\n" : "\ntrue\n")) << c.statement;
  }
}

}  // namespace
}  // namespace world_script_test

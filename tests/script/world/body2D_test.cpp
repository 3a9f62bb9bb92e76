// Body2D and Physics2D from scripts: creation on an entity with a transform,
// activation, types kept as signed 8-bit codes, velocities flushed below
// 1e-6, and the refusals for a missing transform or body, short Lists and
// other handle kinds.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// Scripts here start from kSetup, where `e` has a transform and `plain` has none, so `plain`
// serves the cases that must be refused. The setup makes no body: each test creates its own, and
// the gravity test depends on that.
class Body2DClass : public WorldHostTest {
 protected:
  static constexpr const char* kSetup = R"W(
import "vexa: world" for Body2D, Physics2D, Transform
var world = World.create("bodies")
var e = Entity.create(world, "e")
var plain = Entity.create(world, "plain")
Transform.create(e)
)W";
};

// Readings that a later set would overwrite are kept in variables and printed together. A type
// loses its fraction and wraps to 8 bits: 2.9 reads back as 2, -1 as -1 and 255 also as -1. The
// type returns to 1, the value of a new body, before the velocity calls.
TEST_F(Body2DClass, BodiesTypesAndFlushedValues) {
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print(Body2D.has(e))
Body2D.create(e)
Body2D.create_collider_box(e, [0, 0], [10, 20], 90)
Body2D.create_collider_circle(e, [5, 0], 3)
Sys.print([Body2D.has(e), Body2D.get_type(e), Body2D.get_sleeping_allowed(e)])
Body2D.set_sleeping_allowed(e, false)
Sys.print(Body2D.get_sleeping_allowed(e))
Body2D.set_active(e, false)
var off = Body2D.get_active(e)
Body2D.set_active(e, true)
Sys.print([off, Body2D.get_active(e)])
Body2D.set_type(e, 2.9)
var kinematic = Body2D.get_type(e)
Body2D.set_type(e, -1)
var minus = Body2D.get_type(e)
Body2D.set_type(e, 255)
Sys.print([kinematic, minus, Body2D.get_type(e)])
Body2D.set_type(e, 1)
Body2D.set_velocity_linear(e, 5e-7, -5e-7)
Sys.print(Body2D.get_velocity_linear(e))
Body2D.set_velocity_linear(e, 0.000001, 2)
Sys.print(Body2D.get_velocity_linear(e))
Body2D.set_damping_linear(e, 0.5)
Sys.print(Body2D.get_damping_linear(e))
Physics2D.set_gravity(world, 0, -10)
)W");
  // Velocity is flushed one component at a time: 5e-7 and -5e-7 both read back as 0, while
  // 0.000001 becomes 0 beside a 2 that stays.
  EXPECT_EQ(out, "false\n[true, 1, true]\ntrue\n[false, true]\n[2, -1, -1]\n[0, 0]\n[0, 2]\n0.5\n");
}

TEST_F(Body2DClass, GravitySetBeforeTheFirstBodyHolds) {
  // One world is given its gravity before it has any body, the other keeps
  // the default; bodies made afterwards fall under their own world's gravity.
  const std::string out = world_script(std::string(kSetup) + R"W(
Physics2D.set_gravity(world, 0, 600)
var other = World.create("other")
var o = Entity.create(other, "o")
Transform.create(o)
Body2D.create(e)
Body2D.create_collider_box(e, [0, 0], [10, 10], 0)
Body2D.create(o)
Body2D.create_collider_circle(o, [0, 0], 5)
var later = Entity.create(world, "later")
Transform.create(later)
Body2D.create(later)
Body2D.create_collider_circle(later, [0, 0], 5)
World.tick(world, 0.1)
World.tick(other, 0.1)
var round = Fn.new {|v| [v[0].round, v[1].round] }
Sys.print([Body2D.has(e), Body2D.has(o), Body2D.has(later), Body2D.has(plain)])
Sys.print([round.call(Body2D.get_velocity_linear(e)), round.call(Body2D.get_velocity_linear(later))])
Sys.print(round.call(Body2D.get_velocity_linear(o)))
Sys.print([Body2D.get_center(e)[1] > 0, Body2D.get_center(o)[1] < 0])
)W");
  // A gravity of 600 over a tick of 0.1 gives a speed of 60, both for the first body and for the
  // one added later. The other world's default pulls the opposite way and rounds to -1, so a
  // gravity shared between worlds would fail here.
  EXPECT_EQ(out, "[true, true, true, false]\n[[0, 60], [0, 60]]\n[0, -1]\n[true, true]\n");
}

TEST_F(Body2DClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // Where a message goes on to name an entity, only its start is listed. Body2D.create(e) is
  // refused because `e` already has a body by then.
  const Case cases[] = {
      {"Body2D.create(plain)",
       "A transform modifier can't be found! To attach a 2D physics body to an entity, that entity must have a "
       "transform modifier."},
      {"Body2D.create_collider_box(e, [0, 0], [1], 0)", "float2 arguments require at least 2 elements (x,y)"},
      {"Body2D.create_collider_circle(e, 5, 1)", "float2 expected a list as input"},
      {"Body2D.get_mass(plain)", "entity `"},
      {"Body2D.create(e)", "entity `"},
      {"Physics2D.set_gravity(e, 0, 1)", "invalid world"},
  };
  for (const Case& c : cases) {
    const std::string error = world_fails(std::string(kSetup) + "Body2D.create(e)\n", c.statement);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // The fiber catches the refusal so that the script can go on and show that the failed create
  // left no body behind.
  EXPECT_EQ(world_script(std::string(kSetup) + "var f = Fiber.new { Body2D.create(plain) }\nf.try()\n"
                         "Sys.print(Body2D.has(plain))\n"),
            "false\n");
}

// Numbers Bullet cannot hold: each call is a script error naming the
// argument, and nothing reaches the body (its centre, inertia and velocity
// stay those of its one box at rest, ticks later).
TEST_F(Body2DClass, NonFiniteOrNegativeNumbersNeverReachTheBody) {
  // Here `error` is the whole message, since it is compared for equality and not as a prefix.
  struct Case {
    const char* statement;
    const char* error;
  };
  // 1e39 is finite as a 64-bit number but lies beyond the largest 32-bit float, about 3.4e38, so
  // it must be refused like inf.
  const Case cases[] = {
      {"Body2D.create_collider_box(e, [0, 0], [nan, 10], 0)", "size must be a finite number of 0 or more"},
      {"Body2D.create_collider_box(e, [0, 0], [10, -10], 0)", "size must be a finite number of 0 or more"},
      {"Body2D.create_collider_box(e, [inf, 0], [10, 10], 0)", "offset must be a finite number"},
      {"Body2D.create_collider_box(e, [0, 0], [10, 10], nan)", "angle must be a finite number"},
      {"Body2D.create_collider_circle(e, [0, 0], nan)", "radius must be a finite number of 0 or more"},
      {"Body2D.create_collider_circle(e, [0, 0], -3)", "radius must be a finite number of 0 or more"},
      {"Body2D.create_collider_circle(e, [0, nan], 3)", "offset must be a finite number"},
      {"Body2D.set_velocity_linear(e, nan, 0)", "velocity must be a finite number"},
      {"Body2D.set_velocity_linear(e, 0, 1e39)", "velocity must be a finite number"},
      {"Body2D.set_velocity_angular(e, inf)", "velocity must be a finite number"},
      {"Body2D.set_damping_angular(e, nan)", "damping must be a finite number"},
      {"Body2D.apply_force(e, nan, 0, true)", "force must be a finite number"},
      {"Body2D.apply_force(e, 1, 0, 0, inf, true)", "point must be a finite number"},
      {"Body2D.apply_torque(e, nan, true)", "torque must be a finite number"},
      {"Body2D.apply_impulse_linear(e, 0, -inf, 0, 0, true)", "impulse must be a finite number"},
      {"Body2D.apply_impulse_angular(e, nan, true)", "impulse must be a finite number"},
      {"Physics2D.set_gravity(world, nan, 0)", "gravity must be a finite number"},
  };
  for (const Case& c : cases) {
    // The statements use `nan` and `inf` by name, so both are defined ahead of the fiber. Gravity
    // is zeroed first because ten ticks of falling would move the centre and hide whether the
    // refused call did anything.
    const std::string out = world_script(std::string(kSetup) + R"W(
var nan = 0 / 0
var inf = 1 / 0
Physics2D.set_gravity(world, 0, 0)
Body2D.create(e)
Body2D.create_collider_box(e, [0, 0], [10, 10], 0)
var inertia = Body2D.get_inertia(e)
var f = Fiber.new {
)W" + c.statement + R"W(
}
f.try()
for (i in 1..10) World.tick(world, 1 / 60)
Sys.print(f.error)
Sys.print([Body2D.get_center(e), Body2D.get_inertia(e) == inertia, Body2D.get_velocity_linear(e)])
)W");
    // A call that was let through would leave f.error null, so the first line would differ even if
    // the body looked unchanged.
    EXPECT_EQ(out, std::string(c.error) + "\n[[0, 0], true, [0, 0]]\n") << c.statement;
  }
}

}  // namespace
}  // namespace world_script_test

// AnimInterval from scripts: a new interval's fields, positions over world
// time with play counts and negative rates, the store's clamping of rates,
// start and end, and the refusals of handles of other kinds or that are gone.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

class AnimIntervalClass : public WorldHostTest {
 protected:
  // Both tests count on the names `world` and `i` made here: an interval of duration 2 and play
  // count 1, with the world time at 0.
  static constexpr const char* kSetup = R"W(
import "vexa: world" for AnimInterval
var world = World.create("intervals")
World.set_time(world, 0)
var i = AnimInterval.create(world, 2, 1)
)W";
};

TEST_F(AnimIntervalClass, FieldsAndPositions) {
  // The settings carry over from one print to the next, so moving a line changes the later
  // results. `at` sets the world time and then reads the position as a fraction of the duration.
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print([(i / 4294967296).floor, AnimInterval.get_start(world, i), AnimInterval.get_end(world, i),
           AnimInterval.get_play_count(world, i), AnimInterval.get_clock(world, i), AnimInterval.get_duration(world, i)])
AnimInterval.set_now(world, i, 0)
var at = Fn.new {|t|
  World.set_time(world, t)
  return AnimInterval.time(world, i)
}
Sys.print([at.call(0), at.call(1), at.call(2), at.call(3)])
AnimInterval.set_play_count(world, i, 0)
Sys.print([at.call(1), at.call(2.5)])
AnimInterval.set_rate(world, i, -1)
Sys.print(at.call(0.5))
AnimInterval.set_rate(world, i, 0.000001)
Sys.print([AnimInterval.get_rate(world, i), at.call(1.5)])
AnimInterval.set_play_count(world, i, 2.7)
Sys.print(AnimInterval.get_play_count(world, i))
AnimInterval.set_duration(world, i, 4)
AnimInterval.set_end(world, i, 3)
AnimInterval.set_start(world, i, 5)
Sys.print([AnimInterval.get_start(world, i), AnimInterval.get_end(world, i)])
AnimInterval.set_end(world, i, -1)
Sys.print(AnimInterval.get_end(world, i))
AnimInterval.set_duration(world, i, 4)
Sys.print([AnimInterval.get_start(world, i), AnimInterval.get_end(world, i)])
)W");
  // Time 1 of 2 is 0.5, and play count 1 holds at 1 from time 2 on. Play count 0 loops: 2.5 / 2 =
  // 1.25 leaves 0.25. Rate -1 runs backwards: 1 - 0.25 = 0.75. Start 5 is cut to the duration 4
  // and lifts the end from 3 to 4; end -1 stops at the start, and set_duration restores the full
  // range.
  EXPECT_EQ(out, "[16, 0, 2, 1, 0, 2]\n[0, 0.5, 1, 1]\n[0.5, 0.25]\n0.75\n[0, 0]\n2\n[4, 4]\n4\n[0, 4]\n");
}

TEST_F(AnimIntervalClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // The upper 32 bits of a handle tell its kind. 17 * 4294967296 + 99 has a clock's kind and fails
  // at the lookup, which names 99; a world handle in its place fails the kind check instead.
  const Case cases[] = {
      {"AnimInterval.set_clock(world, i, world)", "invalid clock"},
      {"AnimInterval.set_clock(world, i, 17 * 4294967296 + 99)", "clock `99` is not a clock of this world"},
      {"AnimInterval.time(world, 0)", "interval `0` is not an interval of this world"},
      {"AnimInterval.time(world, 16 * 4294967296 + 99)", "interval `99` is not an interval of this world"},
      {"AnimInterval.time(world, world)", "invalid interval"},
      {"AnimInterval.time(0, i)", "world `0` is an invalid world?!"},
      {"AnimInterval.create(0, 2, 1)", "world `0` is an invalid world?!"},
  };
  for (const Case& c : cases) {
    const std::string error = world_fails(kSetup, c.statement);
    EXPECT_EQ(error, c.error) << c.statement;
  }
}

}  // namespace
}  // namespace world_script_test

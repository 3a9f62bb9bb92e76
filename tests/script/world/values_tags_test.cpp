// Values, Tags and Clock as scripts use them: results and their shapes, the
// order of keys and tags, and the messages of misuse.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// Adds nothing to WorldHostTest; it groups the tests of per-entity data and clocks. A test either
// runs a script through world_script and compares what it prints, or runs a statement through
// world_fails and compares the abort message, which is "none" when nothing aborted. Objects that
// several scripts share are made once in a named module, and later scripts import them from it.
class DataClasses : public WorldHostTest {};

// Setting a key again with another type replaces its entry: `a` goes from type 2 to type 1 and the
// count stays 3. Float3 parts come back in single precision, 0.1 as 0.1000000014901161, while
// float2 returns 0.1 unchanged. A missing string with a null default reads as an empty string, a
// zero byte does not end a string, and keys differ by case.
TEST_F(DataClasses, ValuesKeepTypesOrderAndDefaults) {
  const std::string out = world_script(R"W(
var world = World.create("values")
var e = Entity.create(world)
Sys.print([Values.has(e)])
Values.create(e)
Values.set_number(e, "a", 5)
Values.set_string(e, "b", "text", null)
Values.set_float3(e, "c", 0.1, 0.2, 0.3)
Sys.print([Values.get_type(e, "a"), Values.get_type(e, "b"), Values.get_type(e, "c"), Values.get_type(e, "none")])
Values.set_bool(e, "a", true)
var keys = Values.get_keys(e)
Sys.print([Values.get_type(e, "a"), keys.count, keys[0] == Values.get_keys(e)[0]])
Sys.print([Values.get_bool(e, "a", false), Values.get_number(e, "none", 7), Values.get_string(e, "none", "dflt"),
           Values.get_string(e, "none", null).count, Values.get_string(e, "b", "x")])
Sys.print(Values.get_float3(e, "c", [0, 0]))
Values.set_float2(e, "d", 0.1, 0.2)
Sys.print(Values.get_float2(e, "d", [0, 0]))
Values.set_float4(e, "q", 1, 2, 3, 4)
Sys.print([Values.get_float4(e, "q", [0, 0, 0, 0]), Values.get_float4(e, "none", [5, 6, 7, 8])])
Values.set_string(e, "z", "a\0b", null)
Sys.print(Values.get_string(e, "z", "").bytes.count)
Sys.print([Values.has_key(e, "Z"), Values.has_key(e, "z")])
Values.remove_key(e, "a")
Sys.print([Values.has_key(e, "a"), Values.get_keys(e).count])
Values.destroy(e)
Values.create(e)
Sys.print([Values.has(e), Values.get_keys(e)])
)W");
  // Six keys were set (a, b, c, d, q, z), so removing `a` leaves 5. The last line shows that
  // destroy drops the stored keys: values created again on the same entity start empty.
  EXPECT_EQ(out,
            "[false]\n[2, 3, 5, 0]\n[1, 3, true]\n[true, 7, dflt, 0, text]\n"
            "[0.1000000014901161, 0.2000000029802322, 0.300000011920929]\n[0.1, 0.2]\n"
            "[[1, 2, 3, 4], [5, 6, 7, 8]]\n3\n[false, true]\n[false, 5]\n[true, []]\n");
}

// With first, second, third stored, removing first leaves third, second. Closing the gap by
// shifting would give second, third and fail both position checks.
TEST_F(DataClasses, ValuesKeyOrderAfterRemove) {
  // The last key moves into the freed place.
  const std::string out = world_script(R"W(
var e = Entity.create(World.create("order"))
Values.create(e)
Values.set_number(e, "first", 1)
Values.set_number(e, "second", 2)
Values.set_number(e, "third", 3)
var before = Values.get_keys(e)
Values.remove_key(e, "first")
var after = Values.get_keys(e)
Sys.print([after.count, after[0] == before[2], after[1] == before[1]])
)W");
  EXPECT_EQ(out, "[2, true, true]\n");
}

TEST_F(DataClasses, ValuesGetterOfAnotherTypeReadsOnlyTheStoredValue) {
  // A one-byte bool read as a float4 (32 bytes) or a number: the default,
  // never bytes past the stored value.
  const std::string out = world_script(R"W(
var e = Entity.create(World.create("kinds"))
Values.create(e)
Values.set_bool(e, "flag", true)
Values.set_string(e, "s", "ab", null)
Sys.print([Values.get_number(e, "flag", -1), Values.get_float4(e, "flag", [9, 9, 9, 9]),
           Values.get_float2(e, "s", [4, 4]), Values.get_bool(e, "s", false), Values.get_string(e, "flag", "no")])
)W");
  // The defaults are chosen to stand out from a converted value: `true` taken as a number would
  // print 1, not -1.
  EXPECT_EQ(out, "[-1, [9, 9, 9, 9], [4, 4], false, no]\n");
}

TEST_F(DataClasses, ValuesMisuseAborts) {
  const std::string setup = R"W(
var world = World.create("bad")
var bare = Entity.create(world)
var e = Entity.create(world)
Values.create(e)
var gone = Entity.create(world)
Entity.destroy(gone)
)W";
  module("values_bad", setup);
  // Entity.destroy is completed by a frame, so `gone` is a fully destroyed entity for the last
  // check.
  frame();
  // Goes in front of each statement, so it has to end with a newline.
  const std::string imports = "import \"values_bad\" for world, bare, e, gone\n";
  // Messages that name the entity id are matched by their text after it.
  struct Case {
    const char* statement;
    const char* message;
    bool exact;
  } cases[] = {
      {"Values.set_number(bare, \"k\", 1)", "` has no values (call Values.create first)", false},
      {"Values.get_number(bare, \"k\", 1)", "` has no values (call Values.create first)", false},
      {"Values.get_keys(bare)", "` has no values (call Values.create first)", false},
      {"Values.create(e)", "` has values already", false},
      {"Values.set_number(e, 5, 1)", "key must be a String", true},
      {"Values.set_number(e, \"k\", \"x\")", "value must be a number", true},
      {"Values.get_float2(e, \"k\", 5)", "float2 expected a list as input", true},
      {"Values.get_float3(e, \"k\", [1])", "float3 arguments require at least 2 elements (x,y,?z)", true},
      {"Values.get_string(e, \"k\", 5)", "default must be a String", true},
      {"Values.has(world)", "invalid entity", true},
  };
  for (const Case& c : cases) {
    const std::string got = world_fails(imports, c.statement);
    if (c.exact) {
      EXPECT_EQ(got, c.message) << c.statement;
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test. The id that follows the backtick is left out of the comparison.
      EXPECT_EQ(got.rfind("entity `", 0), 0u) << c.statement << ": " << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << c.statement << ": " << got;
    }
  }
  // Kept out of the table because this message does not open with "entity `", which the inexact
  // rows require.
  EXPECT_NE(world_fails(imports, "Values.create(gone)").find("invalid or destroyed entity"), std::string::npos);
}

// What an entity keeps for the life of the process is bounded: names, keys
// and tags of at most 4096 bytes, string values of at most 1 MiB, and at most
// 4096 keys and 4096 tags an entity. Past the bounds a call aborts; up to
// them it is taken.
TEST_F(DataClasses, NamesValuesAndTagsPastTheirBoundsAbort) {
  // Fills the entity exactly to its bounds: the range leaves out its end, so the keys are k0 to
  // k4095 and the tags t0 to t4095. Doubling one byte twenty times gives a string of exactly
  // 1048576 bytes.
  module("bounds_setup", R"W(
var world = World.create("bounds")
var e = Entity.create(world, "e")
Values.create(e)
Tags.create(e)
for (i in 0...4096) Values.set_number(e, "k%(i)", i)
for (i in 0...4096) Tags.add(e, "t%(i)")
var mib = "s"
while (mib.count < 1024 * 1024) mib = mib + mib
)W");
  const std::string imports = "import \"bounds_setup\" for world, e, mib\n";
  struct Case {
    const char* statement;
    const char* error;  // "none": taken
  };
  // Most bounds are tried on both sides, such as a name of 4096 bytes and one of 4097. With the
  // entity full, a new key or tag aborts, but k7, k8 and t9 exist already and need no new place,
  // so they are still taken.
  const Case cases[] = {
      {"Entity.create(world, \"n\" * 4097)", "entity name takes at most 4096 bytes, got 4097"},
      {"Entity.create(world, \"n\" * 4096)", "none"},
      {"Entity.set_name(e, mib)", "name takes at most 4096 bytes, got 1048576"},
      {"Values.set_number(e, \"k\" * 5000, 1)", "key takes at most 4096 bytes, got 5000"},
      {"Values.set_number(e, \"one more\", 1)", "entity `"},
      {"Values.set_number(e, \"k7\", 1)", "none"},
      {"Values.set_string(e, \"k8\", mib + \"s\", null)", "a string value takes at most 1048576 bytes, got 1048577"},
      {"Values.set_string(e, \"k8\", mib, null)", "none"},
      {"Tags.add(e, \"one more\")", "entity `"},
      {"Tags.add(e, \"t9\")", "none"},
      {"Tags.add(e, \"t\" * 4097)", "tag takes at most 4096 bytes, got 4097"},
  };
  for (const Case& c : cases) {
    const std::string got = world_fails(imports, c.statement);
    // Only the start is compared, because the rows with "entity `" go on with an id.
    EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.statement << ": " << got;
  }
  // The counts are still 4096: refused calls stored nothing, and the accepted ones reused existing
  // entries.
  EXPECT_EQ(world_script(imports + "Sys.print([Values.get_keys(e).count, Tags.list(e).count, Values.has_key(e, \"one more\")])\n"),
            "[4096, 4096, false]\n");
}

// Tags are read by entity and, through the world, by tag. Adding `ta` to `a` twice stores it once,
// so the list has 3 entries. Removing it moves the last tag into its place: ta, tb, tc becomes tc,
// tb. Destroying the tags of `b` also takes it out of the world's list for `ta`.
TEST_F(DataClasses, TagsBothDirections) {
  const std::string out = world_script(R"W(
var world = World.create("tags")
var a = Entity.create(world)
var b = Entity.create(world)
Sys.print([Tags.has(a), Tags.has_tag(a, "x"), Tags.list(a)])
Tags.create(a)
Tags.create(b)
Tags.add(a, "ta")
Tags.add(a, "tb")
Tags.add(a, "tc")
Tags.add(a, "ta")
Tags.add(b, "ta")
var three = Tags.list(a)
var ta = Tags.list(world, "ta")
Sys.print([three.count, ta.count, ta[0] == a, ta[1] == b])
Tags.remove(a, "ta")
var two = Tags.list(a)
Sys.print([two.count, two[0] == three[2], two[1] == three[1], Tags.has_tag(a, "ta"), Tags.has_tag(a, "tb")])
Sys.print([Tags.list(world, "ta").count, Tags.list(world, "ta")[0] == b, Tags.list(world, "never")])
Tags.destroy(b)
Sys.print([Tags.has(b), Tags.list(world, "ta")])
)W");
  EXPECT_EQ(out, "[false, false, []]\n[3, 2, true, true]\n[2, true, true, false, true]\n[1, true, []]\n[false, []]\n");
  module("tags_bad", "var world = World.create(\"t\")\nvar bare = Entity.create(world)\nvar gone = World.create(\"g\")\nWorld.destroy(gone)\n");
  const std::string imports = "import \"tags_bad\" for world, bare, gone\n";
  // Reading is lenient where writing is not: has, has_tag and list accepted an entity without tags
  // above, but add needs Tags.create first.
  EXPECT_NE(world_fails(imports, "Tags.add(bare, \"x\")").find("has no tags (call Tags.create first)"), std::string::npos);
  EXPECT_EQ(world_fails(imports, "Tags.list(gone, \"x\")").rfind("world `", 0), 0u);
  // With a second argument Tags.list expects a world first, so an entity handle is refused by its
  // kind.
  EXPECT_EQ(world_fails(imports, "Tags.list(bare, \"x\")"), "invalid world");
}

TEST_F(DataClasses, ClocksAdvanceByRateUnlessPaused) {
  module("clock_setup", R"W(
var world = World.create("clocks")
var fast = Clock.create(world, 2, false)
var paused = Clock.create(world, 2, true)
var other = World.create("other")
)W");
  const std::string imports = "import \"clock_setup\" for world, fast, paused, other\n";
  world_script(imports + "World.tick(world, 0.25)\nWorld.tick(world, 0.25)\n");
  // Two ticks of 0.25 at rate 2 give 0.25 * 2 + 0.25 * 2 = 1. The paused clock stays at 0, and a
  // clock argument that is not a number reads as 0 too. Dividing by 2^32 leaves the handle's tag,
  // 17 for a clock.
  EXPECT_EQ(world_script(imports + "Sys.print([(fast / 4294967296).floor, Clock.time(world, fast), "
                                   "Clock.time(world, paused), Clock.time(world, \"x\")])\n"),
            "[17, 1, 0, 0]\n");
  // The tag is checked before the id: 10 is the tag of an entity, so this is no clock at all. The
  // next call has the right tag with an unknown id, and its message names that id.
  EXPECT_EQ(world_fails(imports, "Clock.time(world, 10 * 4294967296 + 1)"), "invalid clock");
  EXPECT_EQ(world_fails(imports, "Clock.time(world, 17 * 4294967296 + 999)"),
            "clock `999` is not a clock of this world (destroyed?)");
  EXPECT_EQ(world_fails(imports, "Clock.create(world, \"x\", false)"), "rate must be a number");
  EXPECT_EQ(world_fails(imports, "Clock.create(0, 1, false)"), "world `0` is an invalid world?!");
}

}  // namespace
}  // namespace world_script_test

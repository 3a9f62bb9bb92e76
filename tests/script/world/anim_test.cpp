// Anim from scripts: playing a compiled animation, its timing fields, the
// anim check, event delivery to a script function after the animation pass
// (start, tick, complete), and deliveries dropped once their callback is gone.
#include <cstring>

#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "script/world/world_host.h"
#include "tools/pack/anim_file.h"
#include "world/vexa.world.anim.h"

namespace world_script_test {
namespace {

namespace w = vexa::world;
// The registration in SetUp and the tracks of both test animations must use this same value, or
// the tracks would not reach the callbacks below.
constexpr vexa::ID32 kType = vexa::hash32("test/script_value");

// A track type that keeps a 4-byte payload and ignores updates.
void* parse(w::WorldData&, vexa::ByteReader& r, vx::Allocator& a, u32, vx::Array<w::AnimKey>&) {
  u32 tag = 0;
  // A payload of fewer than 4 bytes makes the parse fail with null. The peek does not move the
  // reader, so the skip after it is what consumes the payload.
  if (!r.peek(tag)) return nullptr;
  r.skip(4);
  // The block comes from the allocator handed in and is owned by the track from here on; release()
  // gives it back through the allocator it receives.
  auto* data = (u32*)a.allocate(sizeof(u32), alignof(u32), __FILE__, "test", __LINE__);
  *data = tag;
  return data;
}
void apply(w::WorldData&, const w::AnimUpdate*, u32) {}
void release(w::WorldData&, vx::Allocator& a, u32, void* data) { a.deallocate(data); }

class AnimClass : public WorldHostTest {
 protected:
  // The track type is registered before the asset that uses it is added, and both come after the
  // base fixture's own set-up.
  void SetUp() override {
    WorldHostTest::SetUp();
    ASSERT_TRUE(w::anim_register_track_type(kType, {parse, apply, nullptr, release, nullptr}));
    vexa::pack::AnimText a;
    a.id = vexa::id32("anims/blink");
    vexa::pack::AnimTrackText t;
    t.type = kType;
    t.id = vexa::id32("alpha");
    // This is what makes the track send `tick` events. The animation in the marker test leaves the
    // field unset, and its expected lists hold no `tick`.
    t.tick = 1;
    t.keys = {vexa::pack::AnimKeyText{0, 0}, vexa::pack::AnimKeyText{1, 1}};
    // parse() needs exactly these 4 bytes; an empty payload would make it return null.
    t.payload.resize(4);
    a.tracks.push_back(t);
    const auto bytes = vexa::pack::write_anim(a);
    ASSERT_TRUE(vexa::assets::add_anim(a.id, bytes.data(), bytes.size()));
  }
  // SetUp adds `anims/blink` again for each test, so the assets are dropped here, before the base
  // fixture goes down.
  void TearDown() override {
    vexa::assets::unload_all();
    WorldHostTest::TearDown();
  }
  // `plain` has no Anim, which gives the tests an entity on which has() is false and play() is
  // refused.
  static constexpr const char* kSetup = R"W(
import "vexa: world" for Anim
var world = World.create("anims")
var e = Entity.create(world, "e")
var plain = Entity.create(world, "plain")
Anim.create(e)
)W";
};

TEST_F(AnimClass, PlayFieldsAndRefusals) {
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print([Anim.has(e), Anim.has(plain)])
var a = Anim.play(e, "anims/blink", 0)
Sys.print([(a / 4294967296).floor, Anim.valid(e, a), Anim.valid(e, 0), Anim.get_active_anims(e) == [a] || Anim.get_active_anims(e)[0] == a])
Sys.print([Anim.has_track(e, a, "alpha"), Anim.has_track(e, a, "beta"), Anim.get_duration(e, a), Anim.get_state(e, a)])
Anim.track_set_range(e, a, "alpha", 2, 4)
Sys.print([Anim.track_get_range(e, a, "alpha"), Anim.track_get_range(e, a, "beta")])
Anim.track_set(e, a, "alpha", "other", 5)
Anim.track_set(e, a, "alpha", "material", "x")
Anim.set_rate(e, a, 0.000001)
Anim.set_play_count(e, a, 2.7)
Sys.print([Anim.get_rate(e, a), Anim.get_play_count(e, a)])
Sys.print(Anim.create_track(1, 2, 3, 4) == Anim)
Anim.stop(e, a, false)
Sys.print(Anim.valid(e, a))
)W");
  // A track the animation lacks reads as range [0, 0] instead of aborting. The rate 0.000001 is
  // stored as 0 and the play count 2.7 as 2. The two track_set calls print nothing: they need only
  // pass without aborting the script.
  EXPECT_EQ(out, "[true, false]\n[15, true, false, true]\n[true, false, 1, 1]\n[[2, 4], [0, 0]]\n[0, 2]\ntrue\nfalse\n");
  struct Case {
    const char* statement;
    const char* error;
  };
  // Handle 0 gets past the kind check and is reported as an invalid animation on its entity, while
  // a number with another kind in its upper half is just "invalid anim". The last function takes 8
  // parameters, one more than the 7 arguments an event delivers.
  const Case cases[] = {
      {"Anim.play(e, null, 0)",
       "Invalid animation asset id passed to play, expected a string asset id, referencing an animation asset."},
      {"Anim.play_only(e, null, 0)",
       "Invalid animation asset id passed to play_only, expected a string asset id, referencing an animation asset."},
      {"Anim.play(e, \"anims/none\", 0)", "cannot find animation source `anims/none`, was it loaded by a parcel?"},
      {"Anim.stop(e, 0, true)", "invalid/destroyed animation `0` on entity `"},
      {"Anim.get_rate(e, 10 * 4294967296 + 1)", "invalid anim"},
      {"Anim.play(plain, \"anims/blink\", 0)", "entity `"},
      {"Anim.on_event(e, Anim.play(e, \"anims/blink\", 0), 5)", "Anim expects a function to call"},
      {"Anim.on_event(e, Anim.play(e, \"anims/blink\", 0), Fn.new {|a, b, c, d, x, f, g, h| })",
       "Anim.on_event calls its function with 7 arguments, the function given takes 8"},
  };
  for (const Case& c : cases) {
    const std::string error = world_fails(kSetup, c.statement);
    // rfind with position 0 matches at the start alone, which makes this a prefix test. Some
    // messages go on with a handle number that the table cannot know.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
}

TEST_F(AnimClass, EventsAfterThePassAndDroppedOnceReleased) {
  // The script is a module so that `heard` and both callbacks outlive it and later scripts can
  // import them. It prints cb2 last, because the C++ side needs that number to release the
  // callback.
  const std::string made = module("anim_setup", std::string(kSetup) + R"W(
var heard = []
var a = Anim.play(e, "anims/blink", 0)
var cb = Anim.on_event(e, a, Fn.new {|entity, anim, t, v, type, track, id|
  heard.add([entity == e, anim == a, id])
})
var b = Anim.play(e, "anims/blink", 0)
var cb2 = Anim.on_event(e, b, Fn.new {|entity, anim, t, v, type, track, id| heard.add("released but called") })
Sys.print(cb is Num && cb < 4294967296)
Sys.print(cb2)
)W");
  // The second function's callback is released before any event comes.
  const std::string last = made.substr(made.rfind('\n', made.size() - 2) + 1);
  // `made` ends in a newline, so the search starts at size() - 2 to step over it and finds the
  // newline before the last line. `last` then holds the digits of cb2, which fit the 32-bit cast
  // since callback numbers lie below 4294967296.
  vexa::script::destroy_callback((uint32_t)std::stod(last));
  // The tick raises events but does not call the script function, so the count is still 0 here.
  // The calls come in the frame() that follows.
  EXPECT_EQ(world_script("import \"anim_setup\" for world, heard\nWorld.tick(world, 0.1)\nSys.print(heard.count)\n"),
            "0\n");
  frame();
  // A call of the released callback would add a plain string to `heard`, and the `h is List` test
  // would then turn the second value false.
  const std::string out = world_script(R"W(
import "anim_setup" for heard, e
var ids = heard.map {|h| h[2] }.toList
Sys.print([heard.count > 0, heard.all {|h| h is List && h[0] && h[1] }])
Sys.print(ids)
)W");
  // "start" first, then the tick events of the one track.
  const std::string start = std::to_string(vexa::hash32("start")), tick = std::to_string(vexa::hash32("tick"));
  // Only the beginning of the list is compared, as further events may follow the first tick.
  EXPECT_EQ(out.rfind("[true, true]\n[" + start + ", " + tick, 0), 0u) << out << start;
}

// Markers of equal time each fire once, in their stored order, and none is
// skipped; a play that loops does not fire them again.
TEST_F(AnimClass, MarkersOfEqualTimeFireOnceEachInOrder) {
  vexa::pack::AnimText a;
  a.id = vexa::id32("anims/marked");
  vexa::pack::AnimTrackText t;
  t.type = kType;
  t.id = vexa::id32("alpha");
  t.keys = {vexa::pack::AnimKeyText{0, 0}, vexa::pack::AnimKeyText{1, 1}};
  // Two markers share both time and name, so a lost or doubled one shows up as a wrong number of
  // `e` in the expected text.
  t.events = {{0.5, vexa::id32("e")}, {0.5, vexa::id32("e")}, {0.7, vexa::id32("f")}};
  t.payload.resize(4);
  a.tracks.push_back(t);
  const auto bytes = vexa::pack::write_anim(a);
  ASSERT_TRUE(vexa::assets::add_anim(a.id, bytes.data(), bytes.size()));
  struct Case {
    const char* steps;  // the world ticks, a Wren list of seconds
    const char* heard;  // the event names in the order they came
  };
  // The steps meet the markers in different ways. Steps of 0.25 land exactly on 0.5 and on the end
  // at 1; 0.6 passes both `e` markers at once and leaves `f` at 0.7 to the second step; a single
  // step of 2 passes everything. The order heard must be the same.
  const Case cases[] = {
      {"[0.25, 0.25, 0.25, 0.25, 0.25]", "start e e f complete"},
      {"[0.6, 0.6]", "start e e f complete"},
      {"[2]", "start e e f complete"},
  };
  // Events carry hashed names, so `names` maps the hashes back to text. The module is made once
  // and its `heard` list is shared by the cases, which is why each case clears it first.
  module("marked_setup", std::string(kSetup) + R"W(
import "vexa/io" for IO
var heard = []
var names = {}
for (n in ["start", "complete", "e", "f", "tick"]) names[IO.hash_32(n)] = n
)W");
  for (const Case& c : cases) {
    // The function is attached after play() but before the first tick, early enough to hear
    // `start`. An id that is not in `names` is added as its number, so an unexpected event still
    // shows in the comparison.
    world_script(std::string(R"W(
import "vexa: world" for Anim
import "marked_setup" for world, e, heard, names
heard.clear()
var a = Anim.play(e, "anims/marked", 0)
Anim.on_event(e, a, Fn.new {|entity, anim, t, v, type, track, id| heard.add(names[id] || id) })
for (s in )W") + c.steps + ") World.tick(world, s)\n" +
                 // Ended plays report `complete` within the next ticks.
                 "for (i in 0...3) World.tick(world, 0.25)\n");
    frame();
    EXPECT_EQ(world_script("import \"marked_setup\" for heard\nSys.print(heard.join(\" \"))\n"),
              std::string(c.heard) + "\n")
        << c.steps;
  }
}

}  // namespace
}  // namespace world_script_test

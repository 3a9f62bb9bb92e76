// Animation: key sampling tables for every interpolation, the interval's
// progress mapping and setters, clocks, the bounded reader of compiled
// animations, playing with events (start, tick, markers, complete) across
// frame boundaries, auto-play, the material and sprite tracks driven by the
// tick, and the refusals (zero durations, rate 0 placements, key-less
// animations, replaced event functions).

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "assets/vexa.assets.h"
#include "tests/world/world_fixture.h"
#include "tools/pack/anim_file.h"
#include "vexa.bytereader.h"

namespace world_test {
namespace {

using vexa::hash32;
using vexa::pack::AnimEventText;
using vexa::pack::AnimKeyText;
using vexa::pack::AnimText;
using vexa::pack::AnimTrackText;
using render_test::Bytes;

AnimKey key(f64 time, f64 value, u8 interp = 0) {
  AnimKey k{};
  k.time = time, k.value = value, k.interp = interp;
  return k;
}

// --- fixture ----------------------------------------------------------------------

// What the test track type saw: each apply batch, and each track's data.
struct Seen {
  std::vector<std::vector<AnimUpdate>> batches;
  int parsed = 0;
  int freed = 0;
  int stopped = 0;
};
Seen* g_seen = nullptr;

constexpr ID32 kTestType = hash32("test/value");
constexpr ID32 kOtherType = hash32("test/other");

// Payload: one u32 tag (kept as the track's data); a tag of 0xBAD is refused
// and 0x5407 reads only 2 of its 4 bytes.
void* test_parse(WorldData&, vexa::ByteReader& r, vx::Allocator& a, u32, vx::Array<AnimKey>&) {
  u32 tag = 0;
  if (!r.peek(tag)) return nullptr;
  if (tag == 0xBAD) return nullptr;
  r.skip(tag == 0x5407 ? 2 : 4);
  u32* data = (u32*)a.allocate(sizeof(u32), alignof(u32), __FILE__, "test", __LINE__);
  *data = tag;
  ++g_seen->parsed;
  return data;
}
void test_apply(WorldData&, const AnimUpdate* updates, u32 count) {
  g_seen->batches.emplace_back(updates, updates + count);
}
void test_stop(WorldData&, u32, void*) { ++g_seen->stopped; }
void test_free(WorldData&, vx::Allocator& a, u32, void* data) {
  ++g_seen->freed;
  a.deallocate(data);
}

Bytes tag_payload(u32 tag) {
  Bytes b(4);
  std::memcpy(b.data(), &tag, 4);
  return b;
}

AnimTrackText track(ID32 id, std::vector<AnimKeyText> keys, u8 interp = kAnimLinear, ID32 type = kTestType,
                    u32 tag = 1) {
  AnimTrackText t;
  t.type = type;
  t.id = id;
  t.interp = interp;
  t.keys = std::move(keys);
  t.payload = tag_payload(tag);
  return t;
}

struct Event {
  u32 entity;
  u32 anim;
  f64 progress;
  f64 value;
  u32 type;
  u32 track;
  ID32 kind;
  int tag;  // which function received it
};

class AnimTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_seen = &seen_;
    w_ = create_world(id("w"));
    ASSERT_TRUE(anim_register_track_type(kTestType, {test_parse, test_apply, test_stop, test_free, nullptr}));
    ASSERT_TRUE(anim_register_track_type(kOtherType, {test_parse, test_apply, nullptr, test_free, nullptr}));
  }
  void TearDown() override {
    vexa::assets::unload_all();
    WorldTest::TearDown();
    g_seen = nullptr;
  }
  WorldData& data() { return *world_find(w_); }
  Entity animated() {
    const Entity e{w_, create_entity(w_)};
    EXPECT_TRUE(create_anim(e));
    return e;
  }
  void add(const char* name, AnimText a) {
    a.id = id(name);
    const Bytes b = vexa::pack::write_anim(a);
    ASSERT_TRUE(vexa::assets::add_anim(id(name), b.data(), b.size()));
  }
  // One world tick of dt seconds, then the runtime's queue (events).
  void frame(f64 dt) {
    world_tick(w_, dt);
    vexa::runtime::run_sections(0);
  }
  // Records every event under `tag`.
  AnimEventFn recorder(int tag) {
    return [this, tag](u32 e, u32 a, f64 p, f64 v, u32 type, u32 track, ID32 kind) {
      events_.push_back(Event{e, a, p, v, type, track, kind, tag});
    };
  }
  std::vector<ID32> kinds() const {
    std::vector<ID32> out;
    for (const Event& e : events_) out.push_back(e.kind);
    return out;
  }
  std::vector<ID32> kinds_of(u32 anim) const {
    std::vector<ID32> out;
    for (const Event& e : events_)
      if (e.anim == anim) out.push_back(e.kind);
    return out;
  }
  // The values that the last batch applied, by track id.
  f64 applied(ID32 track_id) {
    EXPECT_FALSE(seen_.batches.empty());
    if (seen_.batches.empty()) return -1;
    for (const AnimUpdate& u : seen_.batches.back())
      if (u.track == track_id) return u.value;
    ADD_FAILURE() << "no update for the track";
    return -1;
  }

  World w_ = 0;
  Seen seen_;
  std::vector<Event> events_;
};

// --- key sampling ---------------------------------------------------------------

TEST_F(AnimTest, SampleTablesPerInterpolation) {
  struct Case {
    const char* what;
    u8 interp;
    AnimRange range;
    std::vector<AnimKey> keys;
    f64 time;
    f64 expect;
  };
  AnimKey out45 = key(0, 0);
  out45.out_angle = 45, out45.out_weight = 1;
  const f64 nan = std::nan("");
  const Case cases[] = {
      {"no keys: the fallback", 2, {0, 1}, {}, 1, 0},
      {"one key", 2, {0, 1}, {key(2, 7)}, -5, 7},
      {"one key after", 2, {0, 1}, {key(2, 7)}, 9, 7},
      {"linear quarter", 2, {0, 1}, {key(0, 0), key(1, 10)}, 0.25, 2.5},
      {"linear past the end", 2, {0, 1}, {key(0, 0), key(1, 10)}, 5, 10},
      {"linear before the start", 2, {0, 1}, {key(0, 0), key(1, 10)}, -1, 0},
      {"range maps", 2, {100, 200}, {key(0, 0), key(1, 10)}, 0.25, 350},
      {"range maps the last key", 2, {100, 200}, {key(0, 0), key(1, 10)}, 1, 1100},
      {"range maps the first key", 2, {100, 200}, {key(0, 0), key(1, 10)}, -1, 100},
      {"step holds", 3, {0, 1}, {key(0, 4), key(1, 9)}, 0.999, 4},
      {"step at the next key", 3, {0, 1}, {key(0, 4), key(1, 9)}, 1, 9},
      {"key's own step over a linear track", 2, {0, 1}, {key(0, 4, 3), key(1, 9)}, 0.5, 4},
      {"curve, flat tangents, half", 1, {0, 1}, {key(0, 0), key(1, 1)}, 0.5, 0.5},
      {"curve, flat tangents, quarter", 1, {0, 1}, {key(0, 0), key(1, 1)}, 0.25, 0.15625},
      {"curve, 45 degrees out", 1, {0, 1}, {out45, key(1, 1)}, 0.5, 0.234834957},
      {"inherit on a linear track", 2, {0, 1}, {key(0, 0, 0), key(2, 4, 0)}, 1, 2},
      {"inherit on a track without default", 0, {0, 1}, {key(0, 3), key(2, 4)}, 1, 0},
      {"unknown kind", 9, {0, 1}, {key(0, 3), key(2, 4)}, 1, 0},
      {"not a number samples the first key", 2, {0, 1}, {key(0, 3), key(2, 4)}, nan, 3},
      {"a key time that is not a number: no segment, the fallback", 2, {0, 1}, {key(0, 1), key(nan, 2), key(2, 3)}, 1, 0},
  };
  for (const Case& c : cases) {
    Out<AnimKey> keys;
    for (const AnimKey& k : c.keys) vx::array::push_back(keys, k);
    EXPECT_NEAR(anim_track_sample(c.interp, c.range, keys, c.time, 0), c.expect, 1e-6) << c.what;
  }
  // The fallback is given back unmapped.
  Out<AnimKey> none;
  EXPECT_EQ(anim_track_sample(2, {100, 200}, none, 1, 7), 7);
}

// --- intervals and clocks -------------------------------------------------------

TEST_F(AnimTest, IntervalProgressTable) {
  struct Case {
    const char* what;
    f32 rate;
    i32 play_count;
    f32 start, end;
    f64 origin;
    f64 now;
    f32 expect;
  };
  // Duration 2 throughout.
  const Case cases[] = {
      {"rate 0 stays at start", 0, 1, 0.5f, 2, 0, 1.5, 0.25f},
      {"forward, half way", 1, 1, 0, 2, 0, 1, 0.5f},
      {"backward starts at the end", -1, 1, 0, 2, 0, 0, 1},
      {"backward half way", -1, 1, 0, 2, 0, 0.5, 0.75f},
      {"backward ends at the start and stays", -1, 1, 0, 2, 0, 9, 0},
      {"one pass exactly ends at the end", 1, 1, 0, 2, 0, 2, 1},
      {"looping at one pass is back at the start", 1, 0, 0, 2, 0, 2, 0},
      {"looping wraps", 1, -1, 0, 2, 0, 5, 0.5f},
      {"three passes wrap twice", 1, 3, 0, 2, 0, 4.5, 0.25f},
      {"three passes then hold at the end", 1, 3, 0, 2, 0, 7, 1},
      {"before the origin, forward", 1, 1, 0, 2, 3, 1, 0},
      {"before the origin, backward", -1, 1, 0, 2, 3, 1, 1},
      {"before the origin, looping", 1, 0, 0, 2, 3, 1, 0},
      {"start = end stays at start", 1, 1, 1, 1, 0, 0.7, 0.5f},
      {"sub-range forward", 2, 1, 0.5f, 1.5f, 0, 0.25, 0.5f},
  };
  for (const Case& c : cases) {
    const u32 h = create_anim_interval(w_, 2, c.rate);
    ASSERT_NE(h, 0u);
    AnimInterval& in = data()._anims._intervals.get(h);
    in.play_count = c.play_count, in.start = c.start, in.end = c.end, in.origin = c.origin;
    data().time = c.now;
    EXPECT_FLOAT_EQ(anim_interval_time(w_, h), c.expect) << c.what;
  }
  // The world's time is taken at single precision.
  const u32 h = create_anim_interval(w_, 200000, 1);
  data().time = 100000.03;
  EXPECT_FLOAT_EQ(anim_interval_time(w_, h), (f32)(100000.03125 / 200000));
}

// Looping intervals wrap with exactly the library's remainder, over many
// periods, backwards, before the origin and for awkward lengths.
TEST_F(AnimTest, LoopingProgressWrapsLikeTheLibraryRemainder) {
  struct Case {
    f32 rate;
    f32 start, end;
    f64 duration;
  };
  const Case cases[] = {{1, 0, 2, 2}, {-1.5f, 0.25f, 1.75f, 2}, {0.7f, 0, 0.1f, 0.3}, {3, 0, 1.0f / 3.0f, 1}};
  const f64 times[] = {0, 0.1, 1.999999, 2, 123.456, 9999.99, 1e6 + 0.5, 4e7, -0.3, -77.7};
  for (const Case& c : cases) {
    const u32 h = create_anim_interval(w_, c.duration, c.rate);
    ASSERT_NE(h, 0u);
    AnimInterval& in = data()._anims._intervals.get(h);
    in.play_count = 0, in.start = c.start, in.end = c.end, in.origin = 0.5;
    for (const f64 now : times) {
      data().time = now;
      // The same steps as the tick, with std::fmod.
      const f32 m = (f32)((f64)std::fabs(c.rate) * ((f64)(f32)now - in.origin));
      const f32 n = std::fabs(c.end - c.start);
      const f32 r = std::fmod(m, n);
      f32 pos = c.rate < 0 ? c.end - r : c.start + r;
      pos = c.start < pos ? (c.end < pos ? c.end : pos) : c.start;
      const f32 expect = (f32)((f64)pos / in.duration);
      EXPECT_EQ(interval_progress(data(), in, false), expect) << c.rate << " " << c.end << " at " << now;
    }
  }
}

// The progress mapping multiplies by reciprocals where it would divide, with
// the results of the divisions: remainders right next to whole periods (where
// the product's quotient is off by one), and fractions whose quotient lies
// next to a value halfway between two f32 (where the product rounds the
// other way, so the mapping divides).
TEST_F(AnimTest, ProgressMultipliesWhereTheMappingDividesWithTheSameResults) {
  const u32 h = create_anim_interval(w_, 1, 1);
  ASSERT_NE(h, 0u);
  AnimInterval& in = data()._anims._intervals.get(h);
  in.play_count = 0, in.origin = 0, in.start = 0;
  // Looping over [0, n) with duration 1: the progress is fmod(now, n).
  for (const f32 n : {0.1f, 1.0f / 3.0f, 0.7f, 2.5f, 1e-3f, 12345.678f, 3e-7f}) {
    in.end = n;
    for (u32 k = 1; k < (1u << 22); k = k * 3 + 1) {
      const f32 whole = (f32)k * n;
      for (f32 m : {std::nextafter(whole, 0.0f), whole, std::nextafter(whole, 1e30f)}) {
        for (int step = 0; step < 3; ++step, m = std::nextafter(m, 1e30f)) {
          data().time = m;
          const f32 got = interval_progress(data(), in, false);
          const f32 expect = std::fmod(m, n);
          ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << m << " by " << n << ": " << got << " " << expect;
        }
      }
    }
  }
  // Played once over a range longer than any time: the progress is the time
  // over the duration, rounded to f32 from the f64 quotient.
  in.play_count = 1, in.end = 3e38f;
  std::mt19937 random(47);
  std::uniform_real_distribution<f32> positions(1e-3f, 1e6f);
  std::uniform_real_distribution<f32> fractions(0.001f, 1000.0f);
  u32 product_differs = 0;
  for (int i = 0; i < 20000; ++i) {
    const f32 pos = positions(random);
    // Halfway between an f32 and the next one up, and a duration that puts
    // the quotient within a few f64 units of it.
    const f32 below = fractions(random);
    const f64 half = ((f64)below + (f64)std::nextafter(below, 1e30f)) / 2;
    in.duration = (f64)pos / half;
    data().time = pos;
    const f32 got = interval_progress(data(), in, false);
    const f32 expect = (f32)((f64)pos / in.duration);
    ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << pos << " over " << in.duration;
    if ((f32)((f64)pos * (1.0 / in.duration)) != expect) ++product_differs;
  }
  // The cases are sharp: the plain product rounds some of them the other way.
  EXPECT_GT(product_differs, 0u);
}

TEST_F(AnimTest, IntervalSettersClampAndRefuseZeroDurations) {
  const u32 h = create_anim_interval(w_, 2, 1);
  anim_interval_set_end(w_, h, 1);
  anim_interval_set_start(w_, h, 5);
  EXPECT_EQ(anim_interval_get_start(w_, h), 2);
  EXPECT_EQ(anim_interval_get_end(w_, h), 2);
  anim_interval_set_duration(w_, h, 3);
  EXPECT_EQ(anim_interval_get_start(w_, h), 0);
  EXPECT_EQ(anim_interval_get_end(w_, h), 3);
  anim_interval_set_start(w_, h, 1);
  anim_interval_set_end(w_, h, 0.5f);
  EXPECT_EQ(anim_interval_get_end(w_, h), 1);
  anim_interval_set_start(w_, h, -4);
  EXPECT_EQ(anim_interval_get_start(w_, h), 0);
  anim_interval_set_rate(w_, h, 0.00001f);
  EXPECT_EQ(anim_interval_get_rate(w_, h), 0);
  anim_interval_set_rate(w_, h, -0.0000101f);
  EXPECT_EQ(anim_interval_get_rate(w_, h), -0.0000101f);
  anim_interval_set_rate(w_, h, std::nanf(""));
  EXPECT_EQ(anim_interval_get_rate(w_, h), 0);
  anim_interval_set_play_count(w_, h, 4);
  EXPECT_EQ(anim_interval_get_play_count(w_, h), 4);
  // Zero, negative and non-finite durations: refused, nothing changes.
  for (f32 bad : {0.0f, -1.0f, INFINITY, std::nanf("")}) {
    EXPECT_EQ(create_anim_interval(w_, bad, 1), 0u) << bad;
    anim_interval_set_duration(w_, h, bad);
    EXPECT_EQ(anim_interval_get_duration(w_, h), 3) << bad;
  }
  // set_now with an offset holds the interval at its start for that long.
  anim_interval_set_rate(w_, h, 1);
  anim_interval_set_duration(w_, h, 3);
  anim_interval_set_play_count(w_, h, 1);
  data().time = 10;
  anim_interval_set_now(w_, h, 2);
  EXPECT_EQ(anim_interval_get_now(w_, h), 12);
  data().time = 11.5;
  EXPECT_EQ(anim_interval_time(w_, h), 0);
  data().time = 13.5;
  EXPECT_FLOAT_EQ(anim_interval_time(w_, h), 0.5f);
  anim_interval_set_time(w_, h, 13);
  EXPECT_FLOAT_EQ(anim_interval_time(w_, h), 0.5f / 3);
  // Stale handles are reported and read as 0.
  EXPECT_EQ(anim_interval_time(w_, h + 1), 0);
}

TEST_F(AnimTest, ClocksAdvanceWithTheWorldAndDriveIntervals) {
  const u32 fast = create_clock(w_, 2, true);
  const u32 paused = create_clock(w_, 2, false);
  frame(0.5);
  frame(0.25);
  EXPECT_DOUBLE_EQ(clock_get_time(w_, fast), 1.5);
  EXPECT_DOUBLE_EQ(data()._anims._clocks.get(fast).previous, 1.0);
  EXPECT_EQ(clock_get_time(w_, paused), 0);
  EXPECT_EQ(data()._anims._clocks.get(paused).previous, 0);
  EXPECT_EQ(clock_get_time(w_, 0), 0);
  // An interval on the clock runs at the clock's time.
  const u32 h = create_anim_interval(w_, 4, 1);
  anim_interval_set_clock(w_, h, fast);
  EXPECT_EQ(anim_interval_get_clock(w_, h), fast);
  EXPECT_FLOAT_EQ(anim_interval_time(w_, h), 1.5f / 4);
}

// --- the reader -------------------------------------------------------------------

TEST_F(AnimTest, ReaderRefusesDamagedRecords) {
  AnimText a;
  a.id = id("a");
  a.rate = 2;
  a.play_count = 3;
  AnimTrackText t = track(id("x"), {{0, 1}, {1, 2}});
  t.events = {{0.5, id("half")}};
  a.tracks = {t, t};
  const Bytes good = vexa::pack::write_anim(a);
  vx::Allocator& alloc = vx::memory::default_allocator();
  AnimSource* s = parse_anim(alloc, good.data(), good.size());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, id("a"));
  EXPECT_EQ(s->rate, 2);
  EXPECT_EQ(s->play_count, 3);
  ASSERT_EQ(s->tracks.size, 2u);
  EXPECT_EQ(s->tracks.data[1]->keys.size, 2u);
  EXPECT_EQ(s->tracks.data[1]->events.data[0].id, id("half"));
  EXPECT_EQ(s->tracks.data[1]->payload_size, 4);
  EXPECT_EQ(s->tracks.data[1]->payload_offset, good.size() - 4);
  free_anim_source(alloc, s);

  // Offsets of the first track's counts and payload size.
  const size_t keys_at = kAnimHeaderSize + 32, events_at = keys_at + 4 + 2 * kAnimKeySize,
               size_at = events_at + 4 + kAnimEventSize;
  auto patched = [&](size_t at, i32 v) {
    Bytes b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  AnimText many;
  for (int i = 0; i < 17; ++i) many.tracks.push_back(track(id("x"), {}));
  AnimText sixteen;
  for (int i = 0; i < 16; ++i) sixteen.tracks.push_back(track(id("x"), {}));
  Bytes bad_magic = good;
  bad_magic[7] = 'X';
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"short header", Bytes(good.begin(), good.begin() + 20), false},
      {"wrong magic", bad_magic, false},
      {"cut in a key", Bytes(good.begin(), good.begin() + keys_at + 20), false},
      {"cut in the payload", Bytes(good.begin(), good.end() - 1), false},
      {"key count past the end", patched(keys_at, 1000000), false},
      {"key count near the 32-bit limit", patched(keys_at, 0x7fffffff), false},
      {"event count past the end", patched(events_at, 50000), false},
      {"negative payload size", patched(size_at, -8), false},
      {"payload size past the end", patched(size_at, 1 << 20), false},
      {"track count past the end", patched(24, 3), false},
      {"17 tracks", vexa::pack::write_anim(many), false},
      {"16 tracks", vexa::pack::write_anim(sixteen), true},
      {"negative track count: no tracks", patched(24, -1), true},
      {"the whole record", good, true},
  };
  for (const Case& c : cases) {
    AnimSource* p = parse_anim(alloc, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(p != nullptr, c.ok) << c.what;
    free_anim_source(alloc, p);
  }
  // A negative key count is read as none, and the track goes on after it.
  Bytes no_keys = good;
  {
    AnimText b = a;
    b.tracks[0].keys.clear();
    no_keys = vexa::pack::write_anim(b);
    const i32 minus = -3;
    std::memcpy(no_keys.data() + keys_at, &minus, 4);
  }
  AnimSource* p = parse_anim(alloc, no_keys.data(), no_keys.size());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tracks.data[0]->keys.size, 0u);
  EXPECT_EQ(p->tracks.data[1]->keys.size, 2u);
  free_anim_source(alloc, p);
}

// --- playing ----------------------------------------------------------------------

TEST_F(AnimTest, PlaysSamplesAndEndsOnTheThirdTickAfterTheEnd) {
  AnimText a;
  a.tracks = {track(id("x"), {{0, 0}, {1, 10}}), track(id("y"), {{0, 5}, {1, 5}}, kAnimStep, kOtherType)};
  add("walk", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("walk"), 0);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(anim_valid(e, h));
  EXPECT_EQ(anim_get_source_id(e, h), id("walk"));
  EXPECT_EQ(anim_get_duration(e, h), 1);
  EXPECT_EQ(seen_.parsed, 2);
  anim_on_event(e, h, recorder(1));
  frame(0.25);
  // One batch per type, in ascending type order.
  ASSERT_EQ(seen_.batches.size(), 2u);
  EXPECT_EQ(seen_.batches[0][0].type, std::min(kTestType, kOtherType));
  EXPECT_EQ(seen_.batches[1][0].type, std::max(kTestType, kOtherType));
  const AnimUpdate& x = seen_.batches[kTestType < kOtherType ? 0 : 1][0];
  EXPECT_DOUBLE_EQ(x.value, 2.5);
  EXPECT_DOUBLE_EQ(x.delta, 2.5);
  EXPECT_FLOAT_EQ((f32)x.progress, 0.25f);
  EXPECT_EQ(x.entity, e.id);
  EXPECT_EQ(x.anim, h);
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventStart}));
  seen_.batches.clear();
  frame(0.5);
  EXPECT_DOUBLE_EQ(applied(id("x")), 7.5);
  EXPECT_EQ(anim_get_state(e, h), 1);
  frame(0.5);  // reaches the end: applied with the final values
  EXPECT_DOUBLE_EQ(applied(id("x")), 10);
  EXPECT_EQ(anim_get_state(e, h), 2);
  seen_.batches.clear();
  frame(0.1);  // held: nothing applied
  EXPECT_TRUE(seen_.batches.empty());
  EXPECT_EQ(anim_get_state(e, h), 3);
  frame(0.1);  // ended
  EXPECT_FALSE(anim_valid(e, h));
  EXPECT_EQ(seen_.freed, 2);
  EXPECT_EQ(seen_.stopped, 0);
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventStart, kAnimEventComplete}));
  Out<u32> active;
  anim_get_active(e, active);
  EXPECT_TRUE(active.vec().empty());
  EXPECT_EQ(data()._anims._intervals.count(), 0u);
}

TEST_F(AnimTest, MarkersFireOnceAtTheirTimeAcrossFrames) {
  AnimText a;
  AnimTrackText t = track(id("x"), {{0, 0}, {1, 1}});
  t.events = {{0.25, id("a")}, {0.5, id("b")}, {0.75, id("c")}};
  t.tick = 1;
  a.tracks = {t};
  a.play_count = 0;  // loops: markers are not re-armed by a new pass
  add("m", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("m"), 0);
  anim_on_event(e, h, recorder(1));
  // Frame by frame: each marker on the first frame whose time reaches it.
  std::vector<std::pair<int, ID32>> fired;
  for (int f = 1; f <= 30; ++f) {
    events_.clear();
    frame(0.1);
    for (const Event& ev : events_)
      if (ev.kind != kAnimEventTick && ev.kind != kAnimEventStart) fired.emplace_back(f, ev.kind);
  }
  EXPECT_EQ(fired, (std::vector<std::pair<int, ID32>>{{3, id("a")}, {5, id("b")}, {8, id("c")}}));

  // One frame that jumps past all three reports each once, in order, after the tick event.
  const u32 j = anim_play(e, id("m"), 0);
  anim_on_event(e, j, recorder(2));
  events_.clear();
  frame(0.9);
  std::vector<ID32> got;
  for (const Event& ev : events_)
    if (ev.anim == j) got.push_back(ev.kind);
  EXPECT_EQ(got, (std::vector<ID32>{kAnimEventStart, kAnimEventTick, id("a"), id("b"), id("c")}));
  for (const Event& ev : events_)
    if (ev.anim == j && ev.kind == id("b")) {
      EXPECT_EQ(ev.track, id("x"));
      EXPECT_EQ(ev.type, kTestType);
      EXPECT_NEAR(ev.value, 0.9, 1e-6);
    }
  events_.clear();
  frame(0.9);
  for (const Event& ev : events_) EXPECT_EQ(ev.kind, kAnimEventTick);

  // Backward play fires the markers as the playhead falls back past them.
  AnimText back = a;
  back.rate = -1;
  back.play_count = 1;
  back.tracks[0].tick = 0;
  back.tracks[0].events = {{0.25, id("a")}};
  add("back", back);
  const u32 b = anim_play(e, id("back"), 0);
  anim_on_event(e, b, recorder(3));
  events_.clear();
  frame(0.5);  // at 0.5: not yet
  EXPECT_EQ(kinds_of(b), (std::vector<ID32>{kAnimEventStart}));
  events_.clear();
  frame(0.3);  // at 0.2
  EXPECT_EQ(kinds_of(b), (std::vector<ID32>{id("a")}));
}

TEST_F(AnimTest, MarkersAdvanceWithoutAFunction) {
  AnimText a;
  AnimTrackText t = track(id("x"), {{0, 0}, {1, 1}});
  t.events = {{0.1, id("early")}, {0.6, id("late")}};
  a.tracks = {t};
  add("m", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("m"), 0);
  frame(0.3);
  anim_on_event(e, h, recorder(1));
  frame(0.4);
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventStart, id("late")}));
}

TEST_F(AnimTest, AutoplayPlaysOncePerQueueingAndStops) {
  AnimText a;
  a.tracks = {track(id("x"), {{0, 0}, {1, 1}})};
  a.play_count = 0;
  add("idle", a);
  add("blink", a);
  const Entity e = animated();
  const ID32 list[] = {id("idle"), id("blink")};
  anim_set_autoplay(e, list, 2);
  anim_set_autoplay(e, list, 2);  // set twice before the tick: the list plays twice
  frame(0.1);
  Out<u32> active;
  anim_get_active(e, active);
  EXPECT_EQ(active.size, 4u);
  frame(0.1);
  active.size = 0;
  anim_get_active(e, active);
  EXPECT_EQ(active.size, 4u);
  anim_stop_autoplay(e);
  EXPECT_EQ(seen_.stopped, 4);  // stop callbacks run
  // Playing a list as the auto-play list starts it at once and takes the
  // entity's pending start away: the next tick starts nothing more.
  anim_set_autoplay(e, list, 1);
  anim_play_as_autoplay(e, list + 1, 1);
  active.size = 0;
  anim_get_active(e, active);
  ASSERT_EQ(active.size, 1u);
  EXPECT_EQ(anim_get_source_id(e, active.data[0]), id("blink"));
  frame(0.1);
  active.size = 0;
  anim_get_active(e, active);
  EXPECT_EQ(active.size, 1u);
  anim_stop_autoplay(e);
  active.size = 0;
  anim_get_active(e, active);
  EXPECT_EQ(active.size, 0u);
  // A world without playing animations still starts pending auto-plays; a
  // destroyed entity is skipped.
  const Entity gone = animated();
  anim_set_autoplay(gone, list, 1);
  destroy_entity_now(gone);
  anim_set_autoplay(e, list, 1);
  frame(0.1);
  active.size = 0;
  anim_get_active(e, active);
  EXPECT_EQ(active.size, 1u);
}

TEST_F(AnimTest, RefusesWhatCannotPlay) {
  const Entity e = animated();
  // No keys anywhere: the span is not finite.
  AnimText keyless;
  keyless.tracks = {track(id("x"), {})};
  add("keyless", keyless);
  // Every key at one time: a span of 0.
  AnimText instant;
  instant.tracks = {track(id("x"), {{1, 0}, {1, 2}})};
  add("instant", instant);
  AnimText unknown;
  unknown.tracks = {track(id("x"), {{0, 0}, {1, 1}}, kAnimLinear, hash32("nobody"))};
  add("unknown", unknown);
  AnimText refused;
  refused.tracks = {track(id("x"), {{0, 0}, {1, 1}}), track(id("y"), {{0, 0}, {1, 1}}, kAnimLinear, kTestType, 0xBAD)};
  add("refused", refused);
  AnimText short_read;
  short_read.tracks = {track(id("x"), {{0, 0}, {1, 1}}, kAnimLinear, kTestType, 0x5407)};
  add("short", short_read);
  Bytes damaged = {'V', 'E', 'X', 'A', 'A', 'N', 'I', 'M', 1, 2};
  ASSERT_TRUE(vexa::assets::add_anim(id("damaged"), damaged.data(), damaged.size()));
  for (const char* name : {"keyless", "instant", "unknown", "refused", "short", "damaged", "not held"})
    EXPECT_EQ(anim_play(e, id(name), 0), 0u) << name;
  // Every track data made on the way was freed again.
  EXPECT_EQ(seen_.parsed, seen_.freed);
  // No record: refused.
  EXPECT_EQ(anim_play(Entity{w_, create_entity(w_)}, id("keyless"), 0), 0u);
  EXPECT_FALSE(create_anim(e));  // a second record
  // An entity named with a world that is not its own.
  const World other = create_world(id("other"));
  EXPECT_FALSE(create_anim(Entity{w_, create_entity(other)}));
  EXPECT_EQ(data()._anims._active.count(), 0u);
}

TEST_F(AnimTest, PlacementAtRateZeroAndFractions) {
  AnimText a;
  a.tracks = {track(id("x"), {{0, 0}, {4, 8}})};
  add("a", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("a"), 0);
  data().time = 0;
  anim_set_interval_time(e, h, 0.5f);
  EXPECT_FLOAT_EQ(anim_get_interval_time(e, h), 0.5f);
  anim_set_rate(e, h, -2);
  anim_set_interval_time(e, h, 0.25f);
  EXPECT_FLOAT_EQ(anim_get_interval_time(e, h), 0.75f);  // a quarter from the end
  anim_set_rate(e, h, 0);
  const f64 origin = data()._anims._intervals.get(data()._anims._active.get(h).interval).origin;
  anim_set_interval_time(e, h, 0.9f);
  anim_set_interval_time(e, h, INFINITY);
  EXPECT_EQ(data()._anims._intervals.get(data()._anims._active.get(h).interval).origin, origin);
  EXPECT_TRUE(std::isfinite(anim_get_interval_time(e, h)));
  // Offsets: a positive one holds the first key for that long.
  seen_.batches.clear();
  const u32 late = anim_play_only(e, id("a"), 2);
  EXPECT_FALSE(anim_valid(e, h));
  frame(1.5);
  EXPECT_DOUBLE_EQ(applied(id("x")), 0);
  frame(1);
  EXPECT_NEAR(applied(id("x")), 1, 1e-5);
  EXPECT_TRUE(anim_valid(e, late));
}

TEST_F(AnimTest, ReplacedEventFunctionsAreDroppedAndFreed) {
  AnimText a;
  AnimTrackText t = track(id("x"), {{0, 0}, {1, 1}});
  t.tick = 1;
  a.tracks = {t};
  add("a", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("a"), 0);
  anim_on_event(e, h, recorder(1));
  // The tick queues start and tick for function 1; replacing it before the
  // queue runs drops them.
  world_tick(w_, 0.1);
  anim_on_event(e, h, recorder(2));
  vexa::runtime::run_sections(0);
  EXPECT_TRUE(events_.empty());
  frame(0.1);
  ASSERT_FALSE(events_.empty());
  for (const Event& ev : events_) EXPECT_EQ(ev.tag, 2);
  // Clearing the function: nothing more is delivered; stopping still frees everything.
  events_.clear();
  world_tick(w_, 0.1);
  anim_on_event(e, h, AnimEventFn());
  vexa::runtime::run_sections(0);
  EXPECT_TRUE(events_.empty());
  anim_on_event(e, h, recorder(3));
  anim_stop_handle(e, h, false);
  vexa::runtime::run_sections(0);
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventComplete}));
  EXPECT_EQ(events_[0].tag, 3);
  // Stale handles are tolerated by stop and valid.
  anim_stop_handle(e, h, true);
  EXPECT_FALSE(anim_valid(e, h));
}

TEST_F(AnimTest, EndsWithItsEntityAndQueuesComplete) {
  AnimText a;
  a.tracks = {track(id("x"), {{0, 0}, {1, 1}})};
  a.play_count = 0;
  add("a", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("a"), 0);
  anim_on_event(e, h, recorder(1));
  frame(0.1);
  destroy_entity(e);  // queued for destruction: ended at the next tick instead of evaluated
  seen_.batches.clear();
  events_.clear();
  frame(0.1);
  EXPECT_TRUE(seen_.batches.empty());
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventComplete}));
  EXPECT_EQ(data()._anims._active.count(), 0u);

  // Destroying the record ends its animations without stop callbacks.
  const Entity f = animated();
  const u32 g = anim_play(f, id("a"), 0);
  anim_on_event(f, g, recorder(2));
  destroy_anim(f);
  EXPECT_FALSE(anim_has(f));
  EXPECT_EQ(seen_.stopped, 0);
  events_.clear();
  vexa::runtime::run_sections(0);
  EXPECT_EQ(kinds(), (std::vector<ID32>{kAnimEventComplete}));
  // A world destroyed while animations play frees everything (the fixture
  // checks every byte came back).
  const Entity k = animated();
  anim_play(k, id("a"), 0);
  anim_on_event(k, anim_play(k, id("a"), 0), recorder(4));
  EXPECT_TRUE(destroy_world(w_));
  vexa::runtime::run_sections(0);
  w_ = 0;
}

TEST_F(AnimTest, RangesAndTrackQueries) {
  AnimText a;
  AnimTrackText t = track(id("x"), {{0, 0}, {1, 1}});
  t.from = 10, t.to = 20;
  a.tracks = {t};
  add("a", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("a"), 0);
  EXPECT_TRUE(anim_has_track(e, h, id("x")));
  EXPECT_FALSE(anim_has_track(e, h, id("y")));
  EXPECT_EQ(anim_track_get_range(e, h, id("x")).from, 10);
  EXPECT_EQ(anim_track_get_range(e, h, id("y")).to, 0);
  frame(0.5);
  EXPECT_DOUBLE_EQ(applied(id("x")), 15);
  anim_track_set_range(e, h, id("x"), 0, -4);
  frame(0.25);
  EXPECT_DOUBLE_EQ(applied(id("x")), -3);
  anim_set_end(e, h, 0.5f);  // an end below the duration: never finishes going forward
  for (int i = 0; i < 5; ++i) frame(1);
  EXPECT_TRUE(anim_valid(e, h));
  EXPECT_EQ(anim_get_state(e, h), 1);
}

// What the tick hands over for each track is the sample at the local time now
// and the change from the sample at the local time before, with the play's
// current interval and range: on steady frames (where the last tick's values
// serve as this tick's values before), uneven ones, after a range, rate,
// start or play count changed or the playhead was placed, and for keys out
// of order (the first segment that holds the time, not the one found last).
TEST_F(AnimTest, TickHandsTheSamplesNowAndBefore) {
  AnimText a;
  a.play_count = 0;
  AnimKeyText c0{0, 0}, c1{0.8, 3};
  c0.out_angle = 30, c0.out_weight = 0.5f, c1.in_angle = -20, c1.in_weight = 1;
  a.tracks = {track(id("lin"), {{0, 0}, {0.5, 10}, {1, 4}}),
              track(id("step"), {{0, 1}, {0.25, -3}, {0.75, 6}, {1, 2}}, kAnimStep),
              track(id("curve"), {c0, c1, {1, 1}}, kAnimCurve),
              track(id("unordered"), {{0, 0}, {0.6, 5}, {0.3, 2}, {0.9, 7}, {1, 4}})};
  add("mix", a);
  const Entity e = animated();
  const u32 h = anim_play(e, id("mix"), 0);
  struct Step {
    const char* what;
    f64 dt;
    std::function<void()> change;
  };
  const f64 f = 1.0 / 60;
  std::vector<Step> steps = {
      {"first frame", f, {}},
      {"uneven", 0.037, {}},
      {"no time passes", 0, {}},
      {"range changed", f, [&] { anim_track_set_range(e, h, id("lin"), 100, 200); }},
      {"backward", f, [&] { anim_set_rate(e, h, -1.5f); }},
      {"start moved", f, [&] { anim_set_start(e, h, 0.2f); }},
      {"playhead placed", f, [&] { anim_set_interval_time(e, h, 0.9f); }},
      {"forward again", f, [&] { anim_set_rate(e, h, 2); }},
      {"counted passes", f, [&] { anim_set_play_count(e, h, 50); }},
      {"end moved", f, [&] { anim_set_end(e, h, 0.7f); }},
  };
  // Steady frames after every change, across several loops.
  std::vector<Step> all;
  for (const Step& s : steps) {
    all.push_back(s);
    for (int i = 0; i < 40; ++i) all.push_back({s.what, f, {}});
  }
  for (const Step& s : all) {
    if (s.change) s.change();
    seen_.batches.clear();
    frame(s.dt);
    ASSERT_EQ(seen_.batches.size(), 1u) << s.what;
    const AnimActive& play = data()._anims._active.get(h);
    const AnimInterval& in = data()._anims._intervals.get(play.interval);
    const f64 now = in.duration * interval_progress(data(), in, false);
    const f64 before = in.duration * interval_progress(data(), in, true);
    ASSERT_EQ(seen_.batches[0].size(), 4u);
    for (const AnimUpdate& u : seen_.batches[0]) {
      const AnimTrack* t = nullptr;
      for (const AnimTrack* each : play.source->tracks)
        if (each->id == u.track) t = each;
      ASSERT_NE(t, nullptr);
      const AnimRange range = anim_track_get_range(e, h, u.track);
      const f64 v = anim_track_sample(t->interp, range, t->keys, now, 0);
      const f64 vp = anim_track_sample(t->interp, range, t->keys, before, 0);
      EXPECT_EQ(u.value, v) << s.what;
      EXPECT_EQ(u.delta, v - vp) << s.what;
    }
  }
}

// A binding whose parser remakes its track's keys changes them under every
// play of the source: the next tick's changes come from the new keys alone.
int g_key_scale = 1;
void* scaling_parse(WorldData& w, vexa::ByteReader& r, vx::Allocator& a, u32 entity, vx::Array<AnimKey>& keys) {
  vx::array::clear(keys);
  vx::array::push_back(keys, key(0, 0, kAnimLinear));
  vx::array::push_back(keys, key(1, 10.0 * g_key_scale, kAnimLinear));
  return test_parse(w, r, a, entity, keys);
}

TEST_F(AnimTest, KeysRemadeByABindingAreSampledAfreshByEveryPlay) {
  constexpr ID32 kScaling = hash32("test/scaling");
  ASSERT_TRUE(anim_register_track_type(kScaling, {scaling_parse, test_apply, nullptr, test_free, nullptr}));
  AnimText a;
  a.play_count = 0;
  a.tracks = {track(id("x"), {{0, 0}, {1, 1}}, kAnimLinear, kScaling)};
  add("grow", a);
  const Entity e = animated();
  g_key_scale = 1;
  anim_play(e, id("grow"), 0);
  frame(0.25);
  frame(0.25);
  EXPECT_DOUBLE_EQ(applied(id("x")), 5);
  EXPECT_DOUBLE_EQ(seen_.batches.back()[0].delta, 2.5);
  g_key_scale = 4;  // the second play remakes the keys with values four times larger
  anim_play(animated(), id("grow"), 0);
  seen_.batches.clear();
  frame(0.25);
  ASSERT_EQ(seen_.batches.size(), 1u);
  // The first play: at 0.75 now and 0.5 before, on the new keys.
  ASSERT_EQ(seen_.batches[0].size(), 2u);
  EXPECT_DOUBLE_EQ(seen_.batches[0][0].value, 30);
  EXPECT_DOUBLE_EQ(seen_.batches[0][0].delta, 10);
}

// The engine's own track types take their values as (data, value, change);
// a type that takes both forms is handed its values in that form only, with
// the same numbers.
std::vector<AnimValue>* g_values = nullptr;
void values_apply(WorldData&, const AnimValue* values, u32 count) { g_values->insert(g_values->end(), values, values + count); }

TEST_F(AnimTest, TypesTakingValuesGetTheSameNumbersInTheShortForm) {
  std::vector<AnimValue> values;
  g_values = &values;
  AnimTrackType both{test_parse, test_apply, nullptr, test_free, nullptr, values_apply};
  ASSERT_TRUE(anim_register_track_type(kOtherType, both));
  AnimText a;
  a.tracks = {track(id("full"), {{0, 0}, {1, 8}}), track(id("short"), {{0, 0}, {1, 8}}, kAnimLinear, kOtherType, 7)};
  add("two", a);
  const Entity e = animated();
  anim_play(e, id("two"), 0);
  frame(0.25);
  frame(0.25);
  ASSERT_EQ(seen_.batches.size(), 2u);
  ASSERT_EQ(values.size(), 2u);
  for (const auto& batch : seen_.batches) {
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].track, id("full"));
  }
  EXPECT_EQ(*(const u32*)values[1].data, 7u);
  EXPECT_EQ(values[1].value, seen_.batches[1][0].value);
  EXPECT_EQ(values[1].delta, seen_.batches[1][0].delta);
  EXPECT_DOUBLE_EQ(values[1].value, 4);
  EXPECT_DOUBLE_EQ(values[1].delta, 2);
  g_values = nullptr;
}

// Steady plays (looping, evaluated at the last tick, nothing but values to
// give) are taken two at a time by a shorter way: every value, change and
// event is the same, bit for bit and in the same order, as the general way
// gives, over a table of plays (rates backward, zero, tiny and huge, sub-
// ranges, counted passes, several track kinds) through frames of every
// length and intervals changed while they play.
TEST_F(AnimTest, SteadyPlaysGiveWhatTheGeneralWayGives) {
  std::vector<AnimValue> values;
  g_values = &values;
  AnimTrackType taking{test_parse, nullptr, test_stop, test_free, nullptr, values_apply};
  ASSERT_TRUE(anim_register_track_type(kTestType, taking));
  ASSERT_TRUE(anim_register_track_type(kOtherType, taking));
  AnimKeyText c0{0, 0}, c1{0.8, 3};
  c0.out_angle = 30, c0.out_weight = 0.5f, c1.in_angle = -20, c1.in_weight = 1;
  const auto looping = [](std::vector<AnimTrackText> tracks, i32 play_count = 0) {
    AnimText a;
    a.play_count = play_count;
    a.tracks = std::move(tracks);
    return a;
  };
  add("lin", looping({track(id("x"), {{0, 0}, {0.5, 10}, {1, 4}}),
                      track(id("y"), {{0, 1}, {0.25, -3}, {1, 2}}, kAnimLinear, kOtherType, 2)}));
  add("kinds", looping({track(id("s"), {{0, 1}, {0.25, -3}, {0.75, 6}, {1.3, 2}}, kAnimStep, kTestType, 3),
                        track(id("c"), {c0, c1, {1.3, 1}}, kAnimCurve, kOtherType, 4)}));
  add("one", looping({track(id("x"), {{0, 0}, {1, 10}})}));
  add("unordered", looping({track(id("u"), {{0, 0}, {0.6, 5}, {0.3, 2}, {0.9, 7}, {1, 4}}, kAnimLinear, kTestType, 5),
                            track(id("y"), {{0, 1}, {1, 2}}, kAnimLinear, kOtherType, 6)}));
  add("thrice", looping({track(id("x"), {{0, 0}, {0.5, 10}, {1, 4}}), track(id("y"), {{0, 1}, {1, 2}})}, 3));
  // Both tracks of one type: their values share a batch.
  add("same", looping({track(id("x"), {{0, 0}, {0.5, 10}, {1, 4}}, kAnimLinear, kTestType, 7),
                       track(id("y"), {{0, 1}, {0.4, -3}, {1, 2}}, kAnimLinear, kTestType, 8)}));
  struct Row {
    const char* anim;
    f32 offset;
    f32 rate;  // 1: as made
    f32 start, end;  // end 0: as made
  };
  const Row rows[] = {
      {"lin", 0, 1, 0, 0},        {"lin", -0.3f, 1, 0, 0},     {"lin", 0.2f, 1, 0, 0},
      {"lin", 0, -1, 0, 0},       {"lin", -0.7f, -2.5f, 0, 0}, {"lin", 0, 0, 0, 0},
      {"lin", 0, 1e-5f, 0, 0},    {"lin", 0, 1e6f, 0, 0},      {"lin", 0, 3e38f, 0, 0},
      {"lin", 0, 3, 0.2f, 0.7f},  {"lin", 0, -1, 0.4f, 0.45f}, {"lin", 0, 1, 0.5f, 0.5f},
      {"kinds", 0, 1, 0, 0},      {"kinds", -0.11f, -1.7f, 0, 0}, {"kinds", 0, 0.9f, 0.3f, 1.2f},
      {"one", 0, 1, 0, 0},        {"unordered", 0, 1, 0, 0},   {"thrice", 0, 1, 0, 0},
      {"lin", 0.05f, 7, 0, 0},    {"kinds", -3, 2, 0, 0},      {"lin", -1e4f, 1, 0, 0},
      {"same", 0, 1, 0, 0},       {"same", -0.4f, -1, 0, 0},   {"same", 0, 2, 0, 0},
      {"same", 0, 1, 0.1f, 0.9f},
  };
  struct Frame {
    std::vector<std::tuple<u32, u64, u64>> values;  // tag, value bits, change bits
    std::vector<std::tuple<ID32, u32, f64, f64>> events;
    std::vector<u32> states;
    u32 steady = 0;
  };
  struct Side {
    World world;
    std::vector<Entity> entities;
    std::vector<u32> plays;
    std::vector<Frame> frames;
  };
  const auto bits = [](f64 v) {
    u64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  Side sides[2] = {{w_, {}, {}, {}}, {create_world(id("general")), {}, {}, {}}};
  ASSERT_NE(sides[1].world, 0u);
  world_find(sides[1].world)->_anims._steady_way = false;
  for (Side& side : sides) {
    for (const Row& r : rows) {
      const Entity e{side.world, create_entity(side.world)};
      ASSERT_TRUE(create_anim(e));
      const u32 h = anim_play(e, id(r.anim), r.offset);
      ASSERT_NE(h, 0u) << r.anim;
      if (r.rate != 1) anim_set_rate(e, h, r.rate);
      if (r.end != 0) anim_set_end(e, h, r.end), anim_set_start(e, h, r.start);
      side.entities.push_back(e);
      side.plays.push_back(h);
    }
  }
  // Frame lengths, and the changes made before some frames.
  const f64 f = 1.0 / 60;
  std::vector<f64> dts;
  for (int i = 0; i < 30; ++i) dts.push_back(f);
  for (const f64 dt : {0.037, 0.0, 0.0, f, 5.3, f, 1e-7, f, 0.5, f})
    for (int i = 0; i < 6; ++i) dts.push_back(i == 0 ? dt : f);
  for (int i = 0; i < 60; ++i) dts.push_back(f);
  const auto change = [&](Side& side, size_t frame) {
    const std::vector<Entity>& e = side.entities;
    const std::vector<u32>& h = side.plays;
    switch (frame) {
      case 35: anim_set_rate(e[0], h[0], -1); anim_set_rate(e[3], h[3], 1); break;
      case 41: anim_set_start(e[1], h[1], 0.3f); anim_set_end(e[2], h[2], 0.6f); break;
      case 47: anim_set_interval_time(e[12], h[12], 0.9f); anim_set_interval_time(e[4], h[4], 0.1f); break;
      case 53: anim_set_play_count(e[1], h[1], 2); anim_set_play_count(e[17], h[17], 0); break;
      case 59: anim_track_set_range(e[13], h[13], id("c"), 100, 200); break;
      case 65: anim_on_event(e[14], h[14], recorder(1)); anim_on_event(e[0], h[0], recorder(2)); break;
      case 71: destroy_entity(e[5]); break;
      case 77: anim_set_rate(e[7], h[7], -1e6f); anim_set_rate(e[6], h[6], 0); break;
      case 83: anim_set_play_count(e[3], h[3], 0); anim_set_end(e[9], h[9], 1); break;
      default: break;
    }
  };
  for (size_t i = 0; i < dts.size(); ++i) {
    for (Side& side : sides) {
      change(side, i);
      values.clear();
      events_.clear();
      world_tick(side.world, dts[i]);
      vexa::runtime::run_sections(0);
      Frame seen;
      for (const AnimValue& v : values) seen.values.emplace_back(*(const u32*)v.data, bits(v.value), bits(v.delta));
      for (const Event& ev : events_) seen.events.emplace_back(ev.kind, ev.track, ev.progress, ev.value);
      for (size_t k = 0; k < side.plays.size(); ++k)
        seen.states.push_back(anim_valid(side.entities[k], side.plays[k]) ? anim_get_state(side.entities[k], side.plays[k]) : 99);
      seen.steady = world_find(side.world)->_anims._steady_plays;
      side.frames.push_back(std::move(seen));
    }
    const Frame& a = sides[0].frames.back();
    const Frame& b = sides[1].frames.back();
    ASSERT_EQ(a.values, b.values) << "frame " << i;
    ASSERT_EQ(a.events, b.events) << "frame " << i;
    ASSERT_EQ(a.states, b.states) << "frame " << i;
    EXPECT_EQ(b.steady, 0u);
  }
  // The short way was taken by many plays on most frames, not only at the
  // start (paused plays and plays before their origin among them; an ended
  // play moves the last one between others of another shape).
  u32 steady_frames = 0;
  for (size_t i = 0; i < dts.size(); ++i) steady_frames += sides[0].frames[i].steady >= 6;
  EXPECT_GT(steady_frames, dts.size() * 3 / 4);
  EXPECT_GE(sides[0].frames.back().steady, 6u);
  EXPECT_TRUE(destroy_world(sides[1].world));
  vexa::runtime::run_sections(0);
  g_values = nullptr;
}

// --- the material and sprite tracks ---------------------------------------------------

class AnimMaterialTest : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    vexa::pack::ShaderLibraryText lib;
    vexa::pack::ShaderTypeText type;
    type.name = "AnimMat";
    type.kinds.push_back(
        {hash32("Uniform"), {{"glow", "float", 0, {}}, {"offset", "float2", 0, {}}, {"tint", "float4", 0, {}}}});
    lib.types.push_back(type);
    vexa::pack::ShaderBlockText block;
    block.type = "AnimMat";
    block.name = "animmat";
    block.is_buffer = 1;
    block.slot = 6;
    block.kinds.push_back({hash32("Uniform"),
                           {render_test::field("float", "glow"), render_test::field("float2", "offset"),
                            render_test::field("float4", "tint")}});
    vexa::pack::ShaderBackendText glsl;
    glsl.language = hash32("glsl.330");
    glsl.functions.push_back({"fs_anim", {block}, "void main() {}"});
    lib.backends.push_back(glsl);
    const Bytes bytes = vexa::pack::write_shader_library(lib);
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, id("anim lib"), bytes.data(), bytes.size()));
    vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
    text.fragment[0] = id("anim lib"), text.fragment[1] = id("fs_anim");
    define_basis("animmat", text);
    vexa::render::install_asset_hooks(render_);
    const Bytes instance = vexa::pack::write_material_instance(id("animmat"), id("glowing"), 0, 0, {});
    ASSERT_TRUE(vexa::assets::add_material(id("glowing"), instance.data(), instance.size()));
    material_ = vexa::assets::get_material(id("glowing"));
    ASSERT_NE(material_, 0u);
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    AnimTest::TearDown();
  }
  static AnimTrackText material_track(ID32 track_id, const char* input, const char* channel, f64 value) {
    AnimTrackText t;
    t.type = kAnimMaterialTrack;
    t.id = track_id;
    t.interp = kAnimStep;
    t.keys = {{0, value}, {1, value}};
    vexa::pack::ByteWriter w;
    w.u32(hash32("glowing"));
    w.u32(hash32(input));
    w.u32(hash32(channel));
    t.payload = w.bytes;
    return t;
  }
  std::vector<float> input(const char* name, u32 n) {
    const vexa::render::MaterialInput* in = vexa::render::material_get_input(render_, material_, hash32(name));
    std::vector<float> out(n, -1);
    if (in) std::memcpy(out.data(), in->data, n * 4);
    return out;
  }
  std::vector<float> in_buffer(const char* name, u32 n) {
    const vexa::render::MaterialInput* in = vexa::render::material_get_input(render_, material_, hash32(name));
    std::vector<float> out(n, -1);
    if (in) { EXPECT_TRUE(device_->input_buffer_read(in->buffer, hash32(name), 0, out.data(), n * 4)); }
    return out;
  }
  u32 material_ = 0;
};

TEST_F(AnimMaterialTest, ChannelsWriteTheirComponentAndPushTheInput) {
  ASSERT_NE(vexa::render::material_get_input(render_, material_, hash32("tint")), nullptr);
  AnimText a;
  a.tracks = {material_track(id("red"), "tint", "red", 0.25), material_track(id("alpha"), "tint", "alpha", 0.75),
              material_track(id("glow"), "glow", "y", 3),  // a float ignores its channel
              material_track(id("ox"), "offset", "g", 5), material_track(id("oz"), "offset", "z", 9)};
  add("tinted", a);
  const Entity e = animated();
  const std::vector<float> tint = input("tint", 4);
  ASSERT_NE(anim_play(e, id("tinted"), 0), 0u);
  // A second animation of the world drives the same input in the same batch.
  AnimText b;
  b.tracks = {material_track(id("green"), "tint", "g", 0.5)};
  add("green", b);
  ASSERT_NE(anim_play(animated(), id("green"), 0), 0u);
  frame(0.1);
  EXPECT_EQ(input("tint", 4), (std::vector<float>{0.25f, 0.5f, tint[2], 0.75f}));
  EXPECT_EQ(in_buffer("tint", 4), (std::vector<float>{0.25f, 0.5f, tint[2], 0.75f}));
  EXPECT_EQ(input("glow", 1)[0], 3);
  EXPECT_EQ(in_buffer("glow", 1)[0], 3);
  EXPECT_EQ(input("offset", 2)[1], 5);
  EXPECT_EQ(in_buffer("offset", 2)[1], 5);

  // Set `material` rebinds the track to the same-named input of another material.
  const u32 other = vexa::render::create_material(render_, id("animmat"));
  const u32 h = anim_play(e, id("green"), 0);
  anim_track_set(e, h, id("green"), hash32("material"), &other);
  anim_track_set(e, h, id("green"), hash32("colour"), &material_);  // other channels are ignored
  frame(0.1);
  const vexa::render::MaterialInput* o = vexa::render::material_get_input(render_, other, hash32("tint"));
  float g = 0;
  std::memcpy(&g, o->data + 4, 4);
  EXPECT_EQ(g, 0.5f);
  // A material destroyed while its track plays is skipped, not written.
  vexa::render::destroy_material(render_, other);
  frame(0.1);
}

TEST_F(AnimMaterialTest, RefusesMissingMaterialsAndInputs) {
  AnimText a;
  a.tracks = {material_track(id("x"), "no such input", "x", 1)};
  add("no input", a);
  AnimTrackText t = material_track(id("x"), "tint", "x", 1);
  const u32 not_loaded = hash32("not loaded");
  std::memcpy(t.payload.data(), &not_loaded, 4);
  AnimText b;
  b.tracks = {t};
  add("no material", b);
  AnimTrackText s = material_track(id("x"), "tint", "x", 1);
  s.payload.resize(8);
  AnimText c;
  c.tracks = {s};
  add("short", c);
  const Entity e = animated();
  for (const char* name : {"no input", "no material", "short"}) EXPECT_EQ(anim_play(e, id(name), 0), 0u) << name;
}

TEST_F(AnimMaterialTest, SpriteValueTrackIsRegistered) {
  const Entity e = animated();
  ASSERT_NE(sprite_create(e, material_, 10, 10), 0u);
  AnimTrackText t;
  t.type = kAnimSpriteValueTrack;
  t.id = id("fade");
  t.interp = kAnimLinear;
  t.keys = {{0, 1}, {1, 0}};
  vexa::pack::ByteWriter w;
  w.u32(hash32("width"));
  t.payload = w.bytes;
  AnimText a;
  a.tracks = {t};
  add("shrink", a);
  const u32 h = anim_play(e, id("shrink"), 0);
  ASSERT_NE(h, 0u);
  anim_track_set_range(e, h, id("fade"), 0, 100);
  frame(0.25);
  float size[2];
  ASSERT_TRUE(sprite_get_size(e, size));
  EXPECT_FLOAT_EQ(size[0], 75);
  // Stopping with stop callbacks restores the width the sprite had.
  anim_stop_handle(e, h, true);
  ASSERT_TRUE(sprite_get_size(e, size));
  EXPECT_FLOAT_EQ(size[0], 10);
}

// --- the text form --------------------------------------------------------------------

TEST_F(AnimTest, TextReadsTracksKeysAndEventsAndRefusesBadText) {
  const std::string text = R"(
rate = 2
play_count = 0
tracks = [
  { type = "material" id = "glow" interp = "linear" tick = true range = [1 3]
    keys = [ [0 0] [1 10 "step"] { time = 2 value = 3 in = [45 1] out = [10 0.5] interp = "curve" } ]
    events = [ [0.5 "early"] [1.5 "late"] ]
    material = "m" input = "tint" channel = "alpha" }
  { type = "sprite.value" id = "w" keys = [[0 1]] channel = "width" }
  { type = "sprite" id = "book" input = "tex" grid = [4 2] frames = [[1 8 0.1]] }
  { type = "vexa: anim/transform" id = "t" payload = ["target" 7] }
  { type = "transform" id = "slide" keys = [[0 0] [1 4]] channel = "position.x" mode = "additive" }
]
)";
  AnimText a;
  std::string error;
  ASSERT_TRUE(vexa::pack::anim_from_text("walk.anim.vx", id("walk"), Bytes(text.begin(), text.end()), a, error))
      << error;
  EXPECT_EQ(a.id, id("walk"));
  EXPECT_EQ(a.rate, 2);
  EXPECT_EQ(a.play_count, 0);
  ASSERT_EQ(a.tracks.size(), 5u);
  const AnimTrackText& g = a.tracks[0];
  EXPECT_EQ(g.type, kAnimMaterialTrack);
  EXPECT_EQ(g.interp, kAnimLinear);
  EXPECT_EQ(g.tick, 1u);
  EXPECT_EQ(g.from, 1);
  EXPECT_EQ(g.to, 3);
  ASSERT_EQ(g.keys.size(), 3u);  // in time order
  EXPECT_EQ(g.keys[0].time, 0);
  EXPECT_EQ(g.keys[1].interp, kAnimStep);
  EXPECT_EQ(g.keys[2].interp, kAnimCurve);
  EXPECT_EQ(g.keys[2].in_angle, 45);
  EXPECT_EQ(g.keys[2].out_weight, 0.5f);
  ASSERT_EQ(g.events.size(), 2u);
  EXPECT_EQ(g.events[0].id, id("early"));
  EXPECT_EQ(g.payload.size(), 12u);
  EXPECT_EQ(a.tracks[1].type, kAnimSpriteValueTrack);
  EXPECT_EQ(a.tracks[1].payload.size(), 4u);
  EXPECT_EQ(a.tracks[2].type, kAnimSpriteTrack);
  EXPECT_EQ(a.tracks[2].payload.size(), 12u + 8u + 4u + 16u);
  EXPECT_EQ(a.tracks[3].type, hash32("vexa: anim/transform"));
  EXPECT_EQ(a.tracks[3].payload.size(), 8u);
  EXPECT_EQ(a.tracks[4].type, hash32("vexa: anim/transform"));
  ASSERT_EQ(a.tracks[4].payload.size(), 36u + 8u);
  EXPECT_EQ(std::string(a.tracks[4].payload.begin(), a.tracks[4].payload.begin() + 36),
            "00000000-0000-0000-0000-000000000000");
  u32 words[2];
  std::memcpy(words, a.tracks[4].payload.data() + 36, 8);
  EXPECT_EQ(words[0], hash32("position.x"));
  EXPECT_EQ(words[1], hash32("additive"));
  // The record it makes is read back by the engine.
  const Bytes bytes = vexa::pack::write_anim(a);
  AnimSource* s = parse_anim(vx::memory::default_allocator(), bytes.data(), bytes.size());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tracks.size, 5u);
  EXPECT_EQ(s->tracks.data[0]->keys.data[2].in_angle, 45);
  free_anim_source(vx::memory::default_allocator(), s);

  struct Case {
    std::string text;
    std::string message;
  };
  std::string seventeen = "tracks = [";
  for (int i = 0; i < 17; ++i) seventeen += " { type = 1 id = 2 }";
  seventeen += " ]";
  const Case bad[] = {
      {"tracks = [ { type = \"material\" id = \"x\" ", "walk.anim.vx line"},
      {"tracks = [ { type = \"material\" id = \"x\" interp = \"wobbly\" material = 1 input = 2 channel = 3 } ]",
       "unknown interpolation `wobbly`"},
      {"tracks = [ { type = 5 id = \"x\" keys = [[0 \"one\"]] } ]", "a key's value must be a finite number"},
      {"tracks = [ { type = 5 id = \"x\" events = [[0]] } ]", "an event is [time name]"},
      {"tracks = [ { type = -1 id = \"x\" } ]", "a track's `type` must be a name or a whole number"},
      {"tracks = [ { type = \"material\" id = \"x\" } ]", "a material track's `material`"},
      {"tracks = [ { type = \"sprite\" id = \"x\" input = \"t\" frames = [] } ]", "either `grid` or `images`"},
      {"play_count = 1.5 tracks = []", "`play_count` is a whole number"},
      {"rate = 1", "`tracks` is a list"},
      {"tracks = [ { type = \"transform\" id = \"x\" channel = \"position.w\" } ]", "a transform track's `channel`"},
      {"tracks = [ { type = \"transform\" id = \"x\" channel = \"scale.y\" mode = \"twice\" } ]",
       "a transform track's `mode`"},
      {seventeen, "at most 16 tracks"},
  };
  for (const Case& c : bad) {
    error.clear();
    EXPECT_FALSE(vexa::pack::anim_from_text("walk.anim.vx", 1, Bytes(c.text.begin(), c.text.end()), a, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace world_test

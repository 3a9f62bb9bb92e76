// 3D physics: falling under gravity, bodies placed by their entity's
// transform, contact and overlap events (begin, stay, end, each once), the
// channel filters and the per-world filter flag, the sleeping getters and
// allowing sleep again, bodies leaving with their entity, refusals without a
// body, mesh and height-field colliders and their guards, material
// combination, and the ray, sweep, sphere and box queries.

#include <cmath>
#include <cstdio>
#include <functional>

#include "assets/vexa.assets.h"
#include "tests/world_physics/physics_fixture.h"
#include "render/vexa.render.images.h"
#include "tools/pack/physics_assets.h"
#include "tools/pack/settings_item.h"
#include "vexa.settings.h"

namespace physics_test {
namespace {

using vexa::hash32;

// Drives a Bullet-backed 3D world through its calls and compares the outcome with values worked
// out in the tests. An entity comes first, then its body, then its colliders; after some ticks the
// result is read from the Bullet body, the entity's transform, the log or a list of hits. Contact
// listeners are read after run_queue, which follows the ticks. Tests that need contact events call
// filtered_world before making anything, because it replaces the world in w_. Log checks count
// lines, so several tests clear the log just before the step they measure.
class Physics3DTest : public PhysicsTest {
 protected:
  // A dynamic or static body with one box (or sphere when radius > 0) at the position.
  u32 body(float x, float y, float z, u8 type, float size = 1, float radius = 0) {
    // The position goes to the entity, not to the body: create_body takes its starting place from
    // the entity's transform, so the entity has to be placed first.
    const u32 e = entity_at(x, y, z);
    EXPECT_TRUE(create_body(p3(), e, type, kDefaultBodyAsset));
    const f32 zero[3] = {0, 0, 0};
    // A radius above zero selects the sphere and size is then ignored; with the default radius of
    // 0 the body gets a cube whose full edge is size.
    if (radius > 0) {
      EXPECT_NE(body3D_create_collider_sphere(p3(), e, zero, radius, 0), 0u);
    } else {
      const f32 s[3] = {size, size, size};
      EXPECT_NE(body3D_create_collider_box(p3(), e, zero, s, zero, 0), 0u);
    }
    return e;
  }
  u32 ground(float width = 20) {
    // The box is 1 high and centred at y = -0.5, so its top face lies at y = 0. Resting heights in
    // the tests count from there: a sphere of radius 0.5 rests with its centre at 0.5.
    const u32 e = entity_at(0, -0.5f, 0);
    EXPECT_TRUE(create_body(p3(), e, kBodyStatic, kDefaultBodyAsset));
    const f32 zero[3] = {0, 0, 0}, s[3] = {width, 1, width};
    EXPECT_NE(body3D_create_collider_box(p3(), e, zero, s, zero, 0), 0u);
    return e;
  }
  // A world made with filters on (the test's world), the setting put back.
  void filtered_world() {
    // A world takes its filter flag when it is created, so the setting must be on before
    // create_world and can go back at once after it. Entities made before this call belong to the
    // destroyed world and must not be used afterwards.
    destroy_world(w_);
    vexa::settings::set_bool(kPhysicsFilters, true);
    w_ = create_world(id("filtered"));
    vexa::settings::set_bool(kPhysicsFilters, false);
  }
  // Collects the events a listener receives, in the order they arrive.
  struct Seen {
    std::vector<ContactEvent> events;
    ContactListenFn fn() {
      // The returned function holds a pointer to this object, so a Seen must neither move nor go
      // out of scope while its listener can still be called.
      return [this](const ContactEvent& e) { events.push_back(e); };
    }
    int count(OverlapType phase) const {
      int n = 0;
      // The comparison adds 1 for a matching phase and 0 otherwise.
      for (const auto& e : events) n += e.phase == phase;
      return n;
    }
  };
};

// Bullet updates velocity before position, so after n steps the drop is g * dt * dt * n * (n + 1)
// / 2, a little more than the continuous formula gives. For 60 steps at 10 units per second
// squared that is 10 * 1830 / 3600 = 5.083, leaving the body at 4.917.
TEST_F(Physics3DTest, BodyFallsUnderGravityToTheExpectedHeight) {
  const u32 e = body(0, 10, 0, kBodyDynamic, 1, 0.5f);
  ticks(60);
  const double dt = 1.0 / 60;
  EXPECT_NEAR(bt3(e)->getWorldTransform().getOrigin().y(), 10 - 10 * dt * dt * 60 * 61 / 2, 1e-3);
  // The entity's transform is one step behind the body here: 59 steps give a drop of 10 * 1770 /
  // 3600 = 4.917, so it reads 5.083. Changing when transforms are copied from bodies would move
  // this number.
  EXPECT_NEAR(data().transforms.get_pos_world(e).y, 10 - 10 * dt * dt * 59 * 60 / 2, 1e-3);
  f32 v[3];
  ASSERT_TRUE(body3D_get_velocity_linear(p3(), e, v));
  // Sixty steps of 10 / 60 add up to exactly -10, which also requires that no damping acts on a
  // default body.
  EXPECT_NEAR(v[1], -10, 1e-3);
}

TEST_F(Physics3DTest, BodyStartsAtItsEntitysTransform) {
  // A quaternion holds the half angle: 0.25 * pi is 45 degrees, so y and w are both about 0.7071
  // for the 90 degree turn.
  const Quat q{0, std::sin(0.25f * 3.14159265f), 0, std::cos(0.25f * 3.14159265f)};  // 90 degrees about y
  const u32 e = entity_at(1, 2, 3, q);
  ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, kDefaultBodyAsset));
  const btTransform& t = bt3(e)->getWorldTransform();
  EXPECT_NEAR(t.getOrigin().x(), 1, 1e-6);
  EXPECT_NEAR(t.getOrigin().z(), 3, 1e-6);
  EXPECT_NEAR(t.getRotation().y(), q.y, 1e-6);
  // The entity id travels in Bullet's user index, which lets code holding only a Bullet object
  // find its entity.
  EXPECT_EQ(bt3(e)->getUserIndex(), (int)e);
  // A missing body asset is not a failure: the body is made with default settings and only a
  // warning is logged.
  EXPECT_TRUE(logged("missing physics asset"));
}

// The missing-asset warning is one whole line: the next log line starts on
// its own line.
TEST_F(Physics3DTest, MissingAssetWarningIsOneLine) {
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, vexa::hash32("no such body asset")));
  u32 warnings = 0;
  for (const std::string& l : render_test::log_lines()) {
    if (l.find("missing physics asset") == std::string::npos) continue;
    ++warnings;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this prefix.
    EXPECT_EQ(l.rfind("vexa / physics / 3D / warning: missing physics asset: ", 0), 0u) << l;
    // The first line break must also be the last character, so there is exactly one. A line
    // without any fails too, since npos is not size() - 1.
    EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
  }
  EXPECT_EQ(warnings, 1u);
}

// The warning names the asset it looked for: its recorded name, the default
// body asset's own name (its id is not recorded when made), else the id.
TEST_F(Physics3DTest, MissingAssetWarningNamesTheAsset) {
  char hex[16];
  // Ten characters and the terminator fit in the 16 bytes: 0x and eight zero-padded digits.
  std::snprintf(hex, sizeof hex, "0x%08x", vexa::hash32("never recorded.body"));
  struct Case {
    ID32 asset;
    std::string named;
  };
  const Case cases[] = {
      {kDefaultBodyAsset, "vexa: physics/default.body"},
      {id("vexa: physics/recorded.body"), "vexa: physics/recorded.body"},
      {vexa::hash32("never recorded.body"), hex},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the exact comparison below sees the warnings of one create_body
    // call and not those of earlier cases.
    render_test::log_lines().clear();
    ASSERT_TRUE(create_body(p3(), entity_at(0, 0, 0), kBodyDynamic, c.asset));
    std::vector<std::string> warnings;
    for (const std::string& l : render_test::log_lines())
      if (l.find("missing physics asset") != std::string::npos) warnings.push_back(l);
    EXPECT_EQ(warnings, std::vector<std::string>{"vexa / physics / 3D / warning: missing physics asset: " + c.named + "\n"});
  }
}

// A placement that is not finite, however it reaches the transform (here
// from C++, as a plug-in or an animation track sets it), never reaches the
// body: the move is logged once and the body stays where it was and in the
// simulation, and a later finite move still teleports it. A zero rotation,
// finite itself, would give the body a basis of NaN. A body made on such a
// transform starts at the origin.
TEST_F(Physics3DTest, NonFinitePlacementsNeverReachTheBody) {
  const double nan = std::nan("");
  constexpr TransformSource kUser = TransformSource::user;
  struct Case {
    const char* what;
    std::function<void(Transforms&, u32)> set;
  };
  // Each setter gets past a different check: 1e39 is finite as a double but exceeds the largest
  // float, about 3.4e38, so it turns infinite when narrowed. The zero rotation has four finite
  // parts but no length, so it cannot be normalised.
  const Case cases[] = {
      {"NaN position", [&](Transforms& t, u32 e) { t.set_pos(e, 0, 0, nan, kUser); }},
      {"position beyond a float", [&](Transforms& t, u32 e) { t.set_pos(e, 1e39, 0, 0, kUser); }},
      {"NaN rotation", [&](Transforms& t, u32 e) { t.set_rotation(e, nan, 0, 0, 1); }},
      {"zero rotation", [&](Transforms& t, u32 e) { t.set_rotation(e, 0, 0, 0, 0); }},
  };
  // Without gravity the body has no reason to move, so any change of position below would come
  // from the bad placement.
  physics3D_set_gravity(p3(), 0, 0, 0);
  f32 x = 0;  // each case's body apart from the others
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x += 10;
    const u32 e = body(x, 2, 3, kBodyDynamic);
    // One tick on a good placement first, so the bad one arrives as a move of a living body and
    // not as its starting place.
    ticks(1);
    render_test::log_lines().clear();
    c.set(data().transforms, e);
    // Ten ticks with the bad placement still in the transform: the count of 1 below shows that the
    // warning comes once per move, not once per tick.
    ticks(10);
    const btTransform& t = bt3(e)->getWorldTransform();
    EXPECT_NEAR(t.getOrigin().x(), x, 1e-5);
    EXPECT_NEAR(t.getOrigin().y(), 2, 1e-5);
    EXPECT_NEAR(t.getOrigin().z(), 3, 1e-5);
    EXPECT_NEAR(t.getRotation().getAngle(), 0, 1e-5);
    // The body must not have been switched off as a way of dealing with the bad value, or the
    // later finite move would find it outside the simulation.
    EXPECT_NE(bt3(e)->getActivationState(), kStateDisabled);
    EXPECT_EQ(log_count("its placement is not finite, the body stays where it was"), 1u);
    EXPECT_EQ(log_count("Overflow"), 0u);
    // The rotation is put back before the position because some cases damaged the rotation; a good
    // position alone would leave the placement unusable. For the other cases this step changes
    // nothing.
    data().transforms.set_rotation(e, 0, 0, 0, 1);
    data().transforms.set_pos(e, x, 5, 6, kUser);
    ticks(1);
    EXPECT_NEAR(bt3(e)->getWorldTransform().getOrigin().y(), 5, 1e-5);
    EXPECT_NEAR(bt3(e)->getWorldTransform().getOrigin().z(), 6, 1e-5);
  }
  // The entity is first placed at x = -10, so a body found at 0 shows that the origin was used and
  // not the last good position.
  const u32 e = entity_at(-10, 0, 0);
  data().transforms.set_pos(e, nan, 0, 0, kUser);
  ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, kDefaultBodyAsset));
  EXPECT_EQ(log_count("its placement is not finite, the body starts at the origin"), 1u);
  EXPECT_EQ(bt3(e)->getWorldTransform().getOrigin(), btVector3(0, 0, 0));
}

TEST_F(Physics3DTest, RestsOnTheGround) {
  ground();
  const u32 e = body(0, 3, 0, kBodyDynamic);
  // Four seconds at 60 ticks per second, long enough to drop from 3 and settle. The cube's half
  // edge of 0.5 above the ground's top at 0 gives the expected height.
  ticks(240);
  EXPECT_NEAR(bt3(e)->getWorldTransform().getOrigin().y(), 0.5, 0.05);
}

TEST_F(Physics3DTest, ContactEventsBeginAndEndOnce) {
  filtered_world();
  const u32 g = ground();
  // The sphere's lowest point starts 0.1 above the ground, so the pair does not touch at first and
  // the begin event comes from a real landing within the 60 ticks.
  const u32 e = body(0, 0.6f, 0, kBodyDynamic, 1, 0.5f);
  Seen mine, theirs;
  ASSERT_NE(body3D_on(p3(), e, kListenContact, mine.fn()), 0u);
  ASSERT_NE(body3D_on(p3(), g, kListenContact, theirs.fn()), 0u);
  // The overlap listener sits on the same body to show that a colliding pair is reported as a
  // contact only.
  Seen overlaps;
  body3D_on(p3(), e, kListenOverlap, overlaps.fn());
  ticks(60);
  run_queue();
  EXPECT_EQ(mine.count(kOverlapBegin), 1);
  EXPECT_EQ(mine.count(kOverlapEnd), 0);
  EXPECT_EQ(theirs.count(kOverlapBegin), 1);
  ASSERT_FALSE(mine.events.empty());
  // Each side gets the event from its own point of view: entity is the body listened on and other
  // is its partner, so the two swap between mine and theirs.
  EXPECT_EQ(mine.events[0].entity, e);
  EXPECT_EQ(mine.events[0].other, g);
  EXPECT_EQ(theirs.events[0].entity, g);
  // Lifted clear: the pair ends, once.
  const f32 up[3] = {0, 50, 0}, r[4] = {0, 0, 0, 1};
  // The jump to y = 50 breaks the contact in one move. In three ticks the body falls less than a
  // tenth of a unit, so no second begin can occur.
  body3D_set_transform(p3(), e, up, r);
  ticks(3);
  run_queue();
  EXPECT_EQ(mine.count(kOverlapBegin), 1);
  EXPECT_EQ(mine.count(kOverlapEnd), 1);
  EXPECT_EQ(theirs.count(kOverlapEnd), 1);
  EXPECT_TRUE(overlaps.events.empty());
  // An end event has no contact point left to measure, so its distance is 0.
  EXPECT_FALSE(mine.events.back().distance != 0);
}

TEST_F(Physics3DTest, TriggerOverlapsWithoutResponseBeginStayEnd) {
  filtered_world();
  const u32 g = ground();
  // At a height of 0.2 the sphere of radius 0.5 reaches 0.3 below the ground's top, so the overlap
  // exists from the first tick.
  const u32 e = body(0, 0.2f, 0, kBodyDynamic, 1, 0.5f);
  body3D_set_channel(p3(), e, kChannelTrigger);
  // With gravity off the trigger stays inside the ground, which is what produces stay events after
  // the begin.
  physics3D_set_gravity(p3(), 0, 0, 0);
  Seen seen;
  body3D_on(p3(), e, kListenOverlap, seen.fn());
  ticks(5);
  run_queue();
  EXPECT_EQ(seen.count(kOverlapBegin), 1);
  EXPECT_GE(seen.count(kOverlapStay), 1);
  // No response: gravity back on, it falls through the ground.
  physics3D_set_gravity(p3(), 0, -10, 0);
  // Two seconds of free fall cover about 20 units, well past the ground's 1 unit of thickness, so
  // the pair ends exactly once on the way down.
  ticks(120);
  run_queue();
  EXPECT_LT(bt3(e)->getWorldTransform().getOrigin().y(), -2);
  EXPECT_EQ(seen.count(kOverlapEnd), 1);
  (void)g;
}

TEST_F(Physics3DTest, GhostChannelNeitherCollidesNorReports) {
  filtered_world();
  ground();
  // The same drop that lands and reports in the contact test; only the channel differs, so silence
  // and falling through are due to the ghost channel.
  const u32 e = body(0, 0.6f, 0, kBodyDynamic, 1, 0.5f);
  body3D_set_channel(p3(), e, kChannelGhost);
  Seen seen;
  body3D_on(p3(), e, kListenContact, seen.fn());
  // Listening for both kinds rules out that the ghost is merely reported under the other one.
  body3D_on(p3(), e, kListenOverlap, seen.fn());
  ticks(90);
  run_queue();
  EXPECT_TRUE(seen.events.empty());
  EXPECT_LT(bt3(e)->getWorldTransform().getOrigin().y(), -1);
}

TEST_F(Physics3DTest, FilterFlagBelongsToEachWorld) {
  filtered_world();
  // Making the second world leaves w_ alone, so p3(), ground() and body() go on working on the
  // filtered world, while the plain one is reached through pd.
  const World filtered = w_;
  // A later world made with the setting off does not switch the first off.
  const World plain = create_world(id("plain"));
  WorldData& fd = *world_find(filtered);
  WorldData& pd = *world_find(plain);
  EXPECT_TRUE(fd.physics3D.record->filters);
  EXPECT_FALSE(pd.physics3D.record->filters);
  const u32 g = ground();
  const u32 e = body(0, 0.6f, 0, kBodyDynamic, 1, 0.5f);
  Seen seen;
  body3D_on(p3(), e, kListenContact, seen.fn());
  ticks(30);
  run_queue();
  EXPECT_EQ(seen.count(kOverlapBegin), 1);
  // In a filtered world the Bullet user pointer is set on a body from creation: nothing here
  // called body3D_set_channel on the ground.
  EXPECT_NE(bt3(g)->getUserPointer(), nullptr);
  // In the plain world bodies carry no channel and nobody is called.
  const u32 pe = create_entity(plain);
  ASSERT_TRUE(create_body(pd.physics3D, pe, kBodyDynamic, kDefaultBodyAsset));
  EXPECT_EQ(vx::hash::get(pd.physics3D.bodies, pe, nullptr)->body->getUserPointer(), nullptr);
  // Setting a channel in a world without filters is accepted but has no effect, so the body's
  // record still holds no channel afterwards.
  body3D_set_channel(pd.physics3D, pe, kChannelGhost);
  EXPECT_EQ(vx::hash::get(pd.physics3D.bodies, pe, nullptr)->channel, nullptr);
}

// A contact listener added in a world made with filters off will hear
// nothing: the first overlap or collision listener of such a world says so,
// once; a world made with filters on says nothing.
TEST_F(Physics3DTest, AContactListenerInAWorldWithoutFiltersLogsOnceThatItHearsNothing) {
  // Adds 1 for each log line holding the message, so a repeated warning shows up as 2 or more.
  const auto told = [] {
    int n = 0;
    for (const std::string& l : render_test::log_lines())
      n += l.find("will hear nothing: contact events are reported only when `engine.physics.filters` is on") !=
           std::string::npos;
    return n;
  };
  // The pass without filters runs first, on the world the fixture made; the second pass replaces
  // it, so the bodies of the first are gone and the log is cleared for a fresh count.
  for (const bool filters : {false, true}) {
    if (filters) filtered_world();
    render_test::log_lines().clear();
    const u32 g = ground();
    const u32 e = body(0, 0.6f, 0, kBodyDynamic, 1, 0.5f);
    Seen seen;
    body3D_on(p3(), e, kListenContact, seen.fn());
    body3D_on(p3(), e, kListenOverlap, seen.fn());
    // Two bodies and both kinds of listener in one world still give a single line, so the warning
    // is limited per world and not per body or kind.
    body3D_on(p3(), g, kListenContact, seen.fn());
    ticks(30);
    run_queue();
    EXPECT_EQ(told(), filters ? 0 : 1) << "filters " << filters;
    // The same scene must produce events with filters on, which shows that the silence in the
    // other pass comes from the flag and not from bodies that never met.
    EXPECT_EQ(seen.events.empty(), !filters) << "filters " << filters;
  }
}

// A collider asset that is not packed is logged as a missing body asset is,
// by its name; the collider is still made, with the defaults.
TEST_F(Physics3DTest, AMissingColliderAssetIsLoggedByName) {
  vexa::pack::Bytes bytes;
  std::string error;
  ASSERT_TRUE(vexa::pack::compile_physics_asset("wood.collider.vx", "collider = { friction = 0.6 }", bytes, error))
      << error;
  ASSERT_TRUE(vexa::assets::add_physics(id("physics/wood"), bytes.data(), bytes.size()));
  struct Case {
    ID32 asset;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {id("physics/nope"), {"vexa / physics / 3D / warning: missing physics asset: physics/nope\n"}},
      {id("physics/wood"), {}},
  };
  for (const Case& c : cases) {
    const u32 e = entity_at(0, 0, 0);
    ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, kDefaultBodyAsset));
    // Cleared after create_body, because the default body asset is missing here as well and its
    // warning contains the same words the loop below looks for.
    render_test::log_lines().clear();
    const f32 zero[3] = {0, 0, 0}, size[3] = {1, 1, 1};
    // A nonzero id means the collider was made; a missing asset changes its settings, not whether
    // it exists.
    EXPECT_NE(body3D_create_collider_sphere(p3(), e, zero, 0.5f, c.asset), 0u);
    EXPECT_NE(body3D_create_collider_box(p3(), e, zero, size, zero, c.asset), 0u);
    std::vector<std::string> warnings;
    for (const std::string& l : render_test::log_lines())
      if (l.find("missing physics asset") != std::string::npos) warnings.push_back(l);
    std::vector<std::string> expected = c.said;
    if (!expected.empty()) expected.push_back(expected[0]);  // once per collider
    EXPECT_EQ(warnings, expected);
  }
}

TEST_F(Physics3DTest, SleepingGettersAndAllowingSleepAgain) {
  // Without gravity or contacts the body is at rest from the start, so only the sleeping rules
  // decide its state.
  physics3D_set_gravity(p3(), 0, 0, 0);
  const u32 e = body(0, 0, 0, kBodyDynamic);
  btRigidBody* b = bt3(e);
  EXPECT_FALSE(body3D_get_sleeping(p3(), e));
  EXPECT_TRUE(body3D_get_active(p3(), e));
  // 200 ticks are about 3.3 seconds, longer than the 2 seconds Bullet by default waits before it
  // lets a still body sleep.
  ticks(200);
  EXPECT_EQ(b->getActivationState(), ISLAND_SLEEPING);
  EXPECT_TRUE(body3D_get_sleeping(p3(), e));
  body3D_set_sleeping_allowed(p3(), e, false);
  EXPECT_EQ(b->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_FALSE(body3D_get_sleeping_allowed(p3(), e));
  ticks(200);
  EXPECT_FALSE(body3D_get_sleeping(p3(), e));
  // Allowed again: a plain set does not leave never-sleep, so the body stays
  // awake; a body asset that allows sleep does not either.
  body3D_set_sleeping_allowed(p3(), e, true);
  // Bullet's setActivationState does nothing while the state is DISABLE_DEACTIVATION; only
  // forceActivationState leaves it. Allowing sleep through the plain call therefore has no effect,
  // and the getter reports the state as it really is.
  EXPECT_EQ(b->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_FALSE(body3D_get_sleeping_allowed(p3(), e));
  body3D_set_physics_asset(p3(), e, kDefaultBodyAsset);
  EXPECT_EQ(b->getActivationState(), DISABLE_DEACTIVATION);
  ticks(200);
  EXPECT_FALSE(body3D_get_sleeping(p3(), e));
  // Setting the type to dynamic forces it back to awake, and it sleeps again.
  body3D_set_type(p3(), e, kBodyDynamic);
  EXPECT_EQ(b->getActivationState(), ACTIVE_TAG);
  EXPECT_TRUE(body3D_get_sleeping_allowed(p3(), e));
  ticks(200);
  EXPECT_TRUE(body3D_get_sleeping(p3(), e));
  // A new velocity wakes it: Bullet would zero a sleeping body's velocity.
  body3D_set_velocity_linear(p3(), e, 0, 2, 0);
  ticks(1);
  // Gravity is still off, so the velocity read after one tick must be the 2 that was set.
  f32 v[3] = {0, 0, 0};
  ASSERT_TRUE(body3D_get_velocity_linear(p3(), e, v));
  EXPECT_NEAR(v[1], 2, 1e-4);
  EXPECT_FALSE(body3D_get_sleeping(p3(), e));
  body3D_set_active(p3(), e, false);
  EXPECT_FALSE(body3D_get_active(p3(), e));
  body3D_set_active(p3(), e, true);
  EXPECT_TRUE(body3D_get_active(p3(), e));
  EXPECT_EQ(b->getActivationState(), ACTIVE_TAG);
}

TEST_F(Physics3DTest, BodyLeavesWithItsEntityAndListenersAreFreed) {
  filtered_world();
  ground();
  const u32 e = body(0, 0.6f, 0, kBodyDynamic, 1, 0.5f);
  Seen seen;
  body3D_on(p3(), e, kListenContact, seen.fn());
  ticks(10);
  // Two objects are the ground and the sphere; the count drops to 1 below, once the entity's body
  // has left the Bullet world.
  EXPECT_EQ(objects3(), 2);
  destroy_entity(Entity{w_, e});
  // destroy_entity alone is not enough for the checks that follow: they are made after the
  // destruction frame has run.
  destruction_frame();
  EXPECT_FALSE(body_has(p3(), e));
  EXPECT_EQ(objects3(), 1);
  // The destroyed body was falling onto or touching the ground, so stepping on and running the
  // queue shows that no leftover pair or event still needs it.
  ticks(5);
  run_queue();
  // A second destroy finds no record for the entity, logs that and returns.
  body3D_destroy(p3(), e);
  EXPECT_TRUE(logged("This entity Body3D is being destroyed but it's data is null?"));
}

TEST_F(Physics3DTest, EveryOperationRefusesAnEntityWithoutABody) {
  const u32 e = create_entity(w_);
  f32 v[3] = {1, 2, 3}, v2[3];
  const f32 q[4] = {0, 0, 0, 1};
  // Setters can show their refusal only through the log, while getters return 0 or false and the
  // create calls return 0, which is therefore never a valid collider or listener id.
  const std::vector<std::function<void()>> calls = {
      [&] { body3D_set_type(p3(), e, 1); },
      [&] { EXPECT_EQ(body3D_get_type(p3(), e), 0); },
      [&] { body3D_set_channel(p3(), e, 1); },
      [&] { body3D_set_physics_asset(p3(), e, 1); },
      [&] { EXPECT_FALSE(body3D_get_aabb(p3(), e, v, v2)); },
      [&] { EXPECT_FALSE(body3D_get_center(p3(), e, v)); },
      [&] { EXPECT_EQ(body3D_get_mass(p3(), e), 0); },
      [&] { EXPECT_FALSE(body3D_get_inertia(p3(), e, v)); },
      [&] { body3D_set_velocity_linear(p3(), e, 1, 1, 1); },
      [&] { EXPECT_FALSE(body3D_get_velocity_linear(p3(), e, v)); },
      [&] { body3D_set_velocity_angular(p3(), e, 1, 1, 1); },
      [&] { EXPECT_FALSE(body3D_get_velocity_angular(p3(), e, v)); },
      [&] { body3D_set_damping_linear(p3(), e, 1); },
      [&] { EXPECT_EQ(body3D_get_damping_linear(p3(), e), 0); },
      [&] { body3D_set_damping_angular(p3(), e, 1); },
      [&] { EXPECT_EQ(body3D_get_damping_angular(p3(), e), 0); },
      [&] { body3D_apply_force_at(p3(), e, v, v, true); },
      [&] { body3D_apply_force(p3(), e, v, true); },
      [&] { body3D_apply_torque(p3(), e, v, true); },
      [&] { body3D_apply_impulse_linear(p3(), e, v, v, true); },
      [&] { body3D_apply_impulse_angular(p3(), e, v, true); },
      [&] { body3D_set_rotation_allowed(p3(), e, 1, 1, 1); },
      [&] { EXPECT_FALSE(body3D_get_rotation_allowed(p3(), e, v)); },
      [&] { body3D_set_sleeping_allowed(p3(), e, true); },
      [&] { EXPECT_FALSE(body3D_get_sleeping_allowed(p3(), e)); },
      [&] { body3D_set_sleeping(p3(), e, true); },
      [&] { EXPECT_FALSE(body3D_get_sleeping(p3(), e)); },
      [&] { body3D_set_active(p3(), e, true); },
      [&] { EXPECT_FALSE(body3D_get_active(p3(), e)); },
      [&] { body3D_set_transform(p3(), e, v, q); },
      [&] { EXPECT_EQ(body3D_on(p3(), e, 1, [](const ContactEvent&) {}), 0u); },
      [&] { EXPECT_FALSE(body3D_off(p3(), e, 1)); },
      [&] { EXPECT_EQ(body3D_create_collider_box(p3(), e, v, v, v, 0), 0u); },
      [&] { EXPECT_EQ(body3D_create_collider_sphere(p3(), e, v, 1, 0), 0u); },
      [&] { EXPECT_EQ(body3D_create_collider_cylinder(p3(), e, v, v, 0), 0u); },
      [&] { EXPECT_EQ(body3D_create_collider_capsule(p3(), e, v, 1, 1, 0), 0u); },
      [&] { EXPECT_EQ(body3D_create_collider_mesh(p3(), e, v, v, 0, ColliderMesh{}, 0, 0), 0u); },
  };
  for (const auto& call : calls) call();
  // The count must equal the number of calls, so each refusal logs exactly one line. An operation
  // added to the list has to log this message once as well.
  EXPECT_EQ(log_count("This entity doesn't appear to have a Body3D attached?"), calls.size());
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  // The sweep is kept out of the counted list; a mover without a body is judged by its empty list
  // of hits.
  physics3D_cast_shape(p3(), e, v, v2, hits);
  EXPECT_EQ(hits.size, 0u);
}

TEST_F(Physics3DTest, CollidersShapeTheBody) {
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0}, size[3] = {2, 4, 6}, half[3] = {1, 1, 2};
  const u32 box = body3D_create_collider_box(p3(), e, zero, size, zero, 0);
  f32 i1[3];
  ASSERT_TRUE(body3D_get_inertia(p3(), e, i1));
  const auto* compound = static_cast<btCompoundShape*>(bt3(e)->getCollisionShape());
  const auto* b = static_cast<const btBoxShape*>(compound->getChildShape(0));
  // Box sizes are full edges and Bullet keeps halves, so 2, 4, 6 become 1, 2, 3. The cylinder
  // below is given half extents instead.
  EXPECT_NEAR(b->getHalfExtentsWithMargin().x(), 1, 1e-5);
  EXPECT_NEAR(b->getHalfExtentsWithMargin().z(), 3, 1e-5);
  const f32 off[3] = {0, 0, 5};
  const u32 cylinder = body3D_create_collider_cylinder(p3(), e, off, half, 0);
  EXPECT_NE(cylinder, box);
  f32 i2[3];
  ASSERT_TRUE(body3D_get_inertia(p3(), e, i2));
  // The cylinder sits 5 units out along z, so it adds mass far from the x axis and the body's
  // inertia about x must grow. This fails if inertia is not worked out again when a collider is
  // added.
  EXPECT_GT(i2[0], i1[0]);
  f32 lo[3], hi[3];
  ASSERT_TRUE(body3D_get_aabb(p3(), e, lo, hi));
  // The cylinder's centre at z = 5 plus its half extent of 2 gives 7, beyond the box's 3; the
  // tolerance leaves room for Bullet's margins.
  EXPECT_NEAR(hi[2], 7, 0.1);
  // Another body hands out the same first id: ids belong to their body.
  const u32 other = entity_at(10, 0, 0);
  ASSERT_TRUE(create_body(p3(), other, kBodyDynamic, kDefaultBodyAsset));
  EXPECT_EQ(body3D_create_collider_sphere(p3(), other, zero, 1, 0), box);
}

TEST_F(Physics3DTest, BodyAndColliderAssetsSetTheMaterial) {
  vexa::pack::Bytes bytes;
  std::string error;
  ASSERT_TRUE(vexa::pack::compile_physics_asset(
      "crate.body.vx", "body = { friction = 0.9 allow_rotation = false angular_factor = [1, 1, 1] }", bytes, error))
      << error;
  ASSERT_TRUE(vexa::assets::add_physics(hash32("crate"), bytes.data(), bytes.size()));
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), e, kBodyDynamic, hash32("crate")));
  EXPECT_FLOAT_EQ(bt3(e)->getFriction(), 0.9f);
  // The asset does not name this field, so it keeps its default; the same holds for the swept
  // sphere radius of 0.2.
  EXPECT_FLOAT_EQ(bt3(e)->getRollingFriction(), 0.5f);
  // The asset gives an angular factor of 1 on each axis but also forbids rotation, and the ban
  // wins.
  EXPECT_EQ(bt3(e)->getAngularFactor(), btVector3(0, 0, 0));
  EXPECT_FLOAT_EQ(bt3(e)->getCcdSweptSphereRadius(), 0.2f);
  // Bullet calls the contact-added callback only for pairs where a body carries this flag, so
  // without it the material modes would never apply. Equality also shows that a dynamic body has
  // no static or kinematic flag.
  EXPECT_EQ(bt3(e)->getCollisionFlags(), btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  // Switching to the defaults: rotation allowed again.
  body3D_set_physics_asset(p3(), e, kDefaultBodyAsset);
  EXPECT_EQ(bt3(e)->getAngularFactor(), btVector3(1, 1, 1));
}

TEST_F(Physics3DTest, AssetReadersRefuseBrokenItems) {
  BodySettings s;
  const u8 junk[12] = {'N', 'O', 'T', 'A', 'S', 'E', 'T', 'S', 1, 0, 0, 0};
  EXPECT_FALSE(read_body_settings(junk, sizeof junk, 0, s));
  vexa::pack::Bytes bytes;
  std::string error;
  ASSERT_TRUE(vexa::pack::compile_physics_asset("a.vx", "body = { friction = 0.25 ccd_radius = 3 }", bytes, error));
  // Cut short anywhere: refused or read in part, never past the end.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(read_body_settings(bytes.data(), n, 0, s));
  ASSERT_TRUE(read_body_settings(bytes.data(), bytes.size(), 0, s));
  EXPECT_FLOAT_EQ(s.friction, 0.25f);
  EXPECT_FLOAT_EQ(s.ccd_radius, 3);
  // A collider item given to the body reader: unknown keys, reported.
  ASSERT_TRUE(vexa::pack::compile_physics_asset("c.vx", "collider = { friction_mode = \"maximum\" }", bytes, error));
  EXPECT_FALSE(read_body_settings(bytes.data(), bytes.size(), 0, s));
  EXPECT_TRUE(logged("unknown physics field in body asset"));
  ColliderSettings c;
  // The same bytes read well with the matching reader: the named field is taken and the others get
  // their defaults, friction 0.5 and bounciness mode multiply.
  ASSERT_TRUE(read_collider_settings(bytes.data(), bytes.size(), 0, c));
  EXPECT_EQ(c.friction_mode, hash32("maximum"));
  EXPECT_FLOAT_EQ(c.friction, 0.5f);
  EXPECT_EQ(c.bounciness_mode, hash32("multiply"));
}

TEST_F(Physics3DTest, PackWriterRefusesWhatTheEngineWouldNotRead) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"body = { frictoin = 1 }", "body.frictoin"},
      {"body = { friction = true }", "needs a number"},
      {"body = { linear_factor = [1, 2] }", "three numbers"},
      {"collider = { friction_mode = \"sideways\" }", "friction_mode"},
      {"body = { } collider = { }", "one node"},
      {"thing = 1", "one node"},
      {"body = {", ""},
  };
  for (const auto& [text, part] : cases) {
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::compile_physics_asset("x.vx", text, out, error)) << text;
    // The message has to name the field or the rule that was broken, so that the author of an
    // asset can find the mistake.
    EXPECT_NE(error.find(part), std::string::npos) << text << ": " << error;
    // A refused text leaves no bytes behind that could be packed by accident.
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(Physics3DTest, MaterialsCombineByThePrioritisedMode) {
  struct Case {
    const char* a;
    const char* b;
    float fa, fb, expected;
  };
  // Maximum and minimum win over average on either side, and two averages give (0.2 + 0.8) / 2 =
  // 0.5. Two unknown names give 0.3 from 0.3 and 0.8, which is neither their average, their
  // product nor their maximum. The last case shows the cap: the larger value is 12 but the result
  // is 10.
  const Case cases[] = {
      {"maximum", "average", 0.2f, 0.8f, 0.8f}, {"average", "maximum", 0.2f, 0.8f, 0.8f},
      {"average", "minimum", 0.2f, 0.8f, 0.2f}, {"average", "average", 0.2f, 0.8f, 0.5f},
      {"sideways", "upwards", 0.3f, 0.8f, 0.3f}, {"maximum", "maximum", 12, 1, 10},
  };
  int k = 0;
  for (const Case& c : cases) {
    u32 entities[2];
    for (int side = 0; side < 2; ++side) {
      const std::string text = std::string("collider = { friction = ") + std::to_string(side ? c.fb : c.fa) + " }";
      vexa::pack::Bytes bytes;
      std::string error;
      ASSERT_TRUE(vexa::pack::compile_physics_asset("m.vx", text, bytes, error)) << error;
      // The mode is written by hand: the compiler refuses names outside the four.
      vexa::pack::SettingsItemWriter w;
      w.add_number("collider.friction", side ? c.fb : c.fa);
      w.add_string("collider.friction_mode", side ? c.b : c.a);
      bytes = w.finish();
      // The counter gives each side of each case its own asset id, so no item replaces one that an
      // earlier body was made with.
      const ID32 asset = hash32("material " + std::to_string(k++));
      ASSERT_TRUE(vexa::assets::add_physics(asset, bytes.data(), bytes.size()));
      entities[side] = entity_at(side * 10.0f, 0, 0);
      ASSERT_TRUE(create_body(p3(), entities[side], kBodyDynamic, kDefaultBodyAsset));
      const f32 zero[3] = {0, 0, 0};
      body3D_create_collider_sphere(p3(), entities[side], zero, 1, asset);
    }
    btRigidBody* a = bt3(entities[0]);
    btRigidBody* b = bt3(entities[1]);
    btCollisionObjectWrapper wa(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
    btCollisionObjectWrapper wb(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
    btManifoldPoint point;
    // The callback is called directly on a blank point and two wrapped bodies, so the combined
    // values can be checked without bringing the bodies into contact.
    contact_added_callback(point, &wa, 0, 0, &wb, 0, 0);
    EXPECT_NEAR(point.m_combinedFriction, c.expected, 1e-6) << c.a << " " << c.b;
    // Rolling friction ignores the mode. Each side's friction is multiplied by the other's default
    // rolling friction of 0.5 and the two are added, with a cap of 10: 0.2 and 0.8 give 0.1 + 0.4
    // = 0.5, and 12 and 1 give 6.5.
    EXPECT_NEAR(point.m_combinedRollingFriction, std::min(10.0f, c.fa * 0.5f + 0.5f * c.fb), 1e-6);
  }
}

// --- mesh and height-field colliders ------------------------------------------------

struct Quad {
  // A flat square at y = 0, 10 units on each side, centred on the origin.
  f32 positions[4][3] = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
  // Two triangles sharing the diagonal from corner 0 to corner 2, both wound so that their normals
  // point up along +y.
  u16 indices[6] = {0, 2, 1, 0, 3, 2};
  // The element points into this Quad's own arrays, so the Quad must outlive the use of the
  // result. Changed indices are seen by any later levels() call.
  ColliderMesh levels() const {
    ColliderMesh m;
    m.level_count = 1;
    m.element_counts[0] = 1;
    ColliderMeshElement& e = m.elements[0][0];
    e.positions = reinterpret_cast<const u8*>(positions);
    // The bound the indices are checked against: with 4 vertices the valid ones are 0 to 3.
    e.vertex_count = 4;
    e.index_format = 1;
    e.indices = reinterpret_cast<const u8*>(indices);
    // Counts indices, not triangles: 6 indices make the 2 triangles.
    e.count = 6;
    return m;
  }
};

TEST_F(Physics3DTest, StaticMeshCatchesAFallingBody) {
  Quad quad;
  const u32 g = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), g, kBodyStatic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0};
  ASSERT_NE(body3D_create_collider_mesh(p3(), g, zero, zero, 0, quad.levels(), 0, 0), 0u);
  const u32 e = body(0, 2, 0, kBodyDynamic, 1, 0.5f);
  ticks(120);
  EXPECT_NEAR(bt3(e)->getWorldTransform().getOrigin().y(), 0.5, 0.05);
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  // The ray passes at x = 3, z = -2, clear of the ball resting at the origin and off the square's
  // diagonal, so it meets one triangle and gives exactly one hit.
  const f32 from[3] = {3, 10, -2}, to[3] = {3, -10, -2};
  physics3D_cast_ray(p3(), from, to, hits);
  ASSERT_EQ(hits.size, 1u);
  EXPECT_EQ(hits.data[0].entity, g);
  EXPECT_NEAR(hits.data[0].point[1], 0, 1e-4);
}

TEST_F(Physics3DTest, MeshLevelsAndIndicesAreChecked) {
  Quad quad;
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), e, kBodyStatic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0};
  // The mesh has a single level, so 0 is the only valid one; the values tried lie below it, just
  // past it and far past it.
  for (i32 level : {-1, 1, 8}) EXPECT_EQ(body3D_create_collider_mesh(p3(), e, zero, zero, 0, quad.levels(), level, 0), 0u);
  EXPECT_TRUE(logged("mesh level out of range."));
  quad.indices[4] = 9;  // past the four vertices
  EXPECT_EQ(body3D_create_collider_mesh(p3(), e, zero, zero, 0, quad.levels(), 0, 0), 0u);
  EXPECT_EQ(body3D_create_collider_mesh(p3(), e, zero, zero, 7, quad.levels(), 0, 0), 0u);
  // A refused call must leave the body as it was: no child shape was added by any of the attempts
  // above.
  EXPECT_EQ(static_cast<btCompoundShape*>(bt3(e)->getCollisionShape())->getNumChildShapes(), 0);
  // A convex piece on a dynamic body; a concave mesh is not made, on a
  // static body after the warning that the mesh does not suit it.
  quad.indices[4] = 3;
  const u32 d = entity_at(20, 0, 0);
  ASSERT_TRUE(create_body(p3(), d, kBodyDynamic, kDefaultBodyAsset));
  EXPECT_NE(body3D_create_collider_mesh(p3(), d, zero, zero, 1, quad.levels(), 0, 0), 0u);
  const u32 concave = log_count("vexa / world / physics 3D / WARNING: unimplemented: concave mesh collider type.");
  // Type 2 is turned down on the dynamic body and on the static one, and each attempt logs its own
  // warning, hence the count of 2 more below.
  EXPECT_EQ(body3D_create_collider_mesh(p3(), d, zero, zero, 2, quad.levels(), 0, 0), 0u);
  EXPECT_EQ(body3D_create_collider_mesh(p3(), e, zero, zero, 2, quad.levels(), 0, 0), 0u);
  EXPECT_EQ(log_count("vexa / world / physics 3D / WARNING: unimplemented: concave mesh collider type."),
            concave + 2);
  EXPECT_TRUE(logged("attaching a dynamic mesh to a static body! will not behave as expected."));
  EXPECT_EQ(static_cast<btCompoundShape*>(bt3(d)->getCollisionShape())->getNumChildShapes(), 1);
  EXPECT_EQ(static_cast<btCompoundShape*>(bt3(e)->getCollisionShape())->getNumChildShapes(), 0);
  // Steps the world with a body whose compound is empty and one with a flat convex piece, to show
  // that neither upsets the simulation.
  ticks(3);
}

TEST_F(Physics3DTest, HeightFieldFromPixels) {
  const u32 narrow = create_entity(w_);
  // Four bytes per pixel. The image is 19 wide, one below the minimum of 20, while its height of
  // 100 would do.
  std::vector<u8> pixels(19 * 100 * 4, 0);
  EXPECT_FALSE(create_heightfield_from_pixels(p3(), narrow, pixels.data(), pixels.size(), 19, 100));
  // The size is checked before anything is made, so the refused entity is left without a body.
  EXPECT_FALSE(body_has(p3(), narrow));
  EXPECT_TRUE(logged("20 x 20 pixels"));
  // Too few bytes for the size claimed.
  EXPECT_FALSE(create_heightfield_from_pixels(p3(), narrow, pixels.data(), pixels.size(), 100, 100));
  // A black image: flat terrain at -185.725 across 1000 units.
  pixels.assign(100 * 100 * 4, 0);
  const u32 t = create_entity(w_);
  ASSERT_TRUE(create_heightfield_from_pixels(p3(), t, pixels.data(), pixels.size(), 100, 100));
  EXPECT_TRUE(logged("terrain scalars 111.11"));
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  // The ray runs from 100 down to -400 so that it crosses the terrain at -185.725, and stands away
  // from the centre to show that the field reaches there.
  const f32 from[3] = {100, 100, -50}, to[3] = {100, -400, -50};
  physics3D_cast_ray(p3(), from, to, hits);
  ASSERT_EQ(hits.size, 1u);
  EXPECT_EQ(hits.data[0].entity, t);
  EXPECT_NEAR(hits.data[0].point[1], -185.725, 0.01);
}

TEST_F(Physics3DTest, HeightFieldFromAnImage) {
  std::vector<u8> pixels(100 * 100 * 4, 255);
  const u32 image = vexa::render::create_image_with_pixels(render_, pixels.data(), (u32)pixels.size(), 100, 100,
                                                           (u8)vexa::render::ImageFormat::rgba8Unorm, id("terrain"));
  ASSERT_NE(image, 0u);
  const u32 t = create_entity(w_);
  // The pixels have to be read back from the render device, which may not keep them; then there is
  // no terrain to test and the test is skipped, not failed.
  if (!create_heightfield(p3(), t, image)) GTEST_SKIP() << "the recording device keeps no pixels";
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 from[3] = {13, 100, -27}, to[3] = {13, -400, -27};
  physics3D_cast_ray(p3(), from, to, hits);
  ASSERT_EQ(hits.size, 1u);
  // Height is the pixel value times 0.9613028 minus 185.725, so white (255) lies at about 59.41,
  // below the ray's start at 100.
  EXPECT_NEAR(hits.data[0].point[1], 255 * 0.9613028 - 185.725, 0.01);
}

// --- queries ---------------------------------------------------------------------------

TEST_F(Physics3DTest, RayHitsEveryBodyOnItsWayAndMissesLeaveTheListEmpty) {
  physics3D_set_gravity(p3(), 0, 0, 0);
  const u32 a = body(0, 0, 0, kBodyStatic), b = body(5, 0, 0, kBodyStatic);
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 from[3] = {-10, 0, 0}, to[3] = {10, 0, 0};
  physics3D_cast_ray(p3(), from, to, hits);
  ASSERT_EQ(hits.size, 2u);
  std::vector<u32> seen{hits.data[0].entity, hits.data[1].entity};
  // The order of the hits is not part of what is checked, so both lists are sorted before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<u32>{std::min(a, b), std::max(a, b)}));
  for (const QueryHit& h : hits) {
    // The near face of each unit cube lies half a unit before its centre. Along the 20 unit ray
    // that gives fractions of 9.5 / 20 = 0.475 and 14.5 / 20 = 0.725.
    const float x = h.entity == a ? -0.5f : 4.5f;
    EXPECT_NEAR(h.point[0], x, 1e-4);
    EXPECT_NEAR(h.fraction, (x + 10) / 20, 1e-5);
    EXPECT_NEAR(h.normal[0], -1, 1e-5);
  }
  // Emptied first, so that a size of 0 below speaks for the second ray alone.
  vx::array::clear(hits);
  const f32 high[3] = {-10, 5, 0}, high_to[3] = {10, 5, 0};
  physics3D_cast_ray(p3(), high, high_to, hits);
  EXPECT_EQ(hits.size, 0u);
}

TEST_F(Physics3DTest, SweepFindsWhatTheFirstColliderWouldHit) {
  physics3D_set_gravity(p3(), 0, 0, 0);
  // The mover stands at y = 20, far from the path: the sweep borrows its collider's shape but
  // follows the given from and to points.
  const u32 mover = body(0, 20, 0, kBodyDynamic, 1, 0.5f);
  const u32 wall = body(10, 0, 0, kBodyStatic, 2);
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 from[3] = {0, 0, 0}, to[3] = {20, 0, 0};
  physics3D_cast_shape(p3(), mover, from, to, hits);
  bool found = false;
  for (const QueryHit& h : hits)
    if (h.entity == wall) {
      found = true;
      EXPECT_NEAR(h.fraction, 8.5f / 20, 1e-3);  // the sphere's edge reaches the wall's face at x = 9
      EXPECT_NEAR(h.point[0], 9, 1e-3);
    }
  EXPECT_TRUE(found);
}

TEST_F(Physics3DTest, SphereAndBoxQueriesReportEachEntityOnce) {
  physics3D_set_gravity(p3(), 0, 0, 0);
  // One entity with two overlapping spheres, both within reach of the query, so a list with one
  // entry per collider would hold it twice.
  const u32 two = entity_at(3, 0, 0);
  ASSERT_TRUE(create_body(p3(), two, kBodyStatic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0}, side[3] = {0, 0.5f, 0};
  body3D_create_collider_sphere(p3(), two, zero, 1, 0);
  body3D_create_collider_sphere(p3(), two, side, 1, 0);
  const u32 centred = body(0, 0, 0, kBodyStatic, 1);
  body(50, 0, 0, kBodyStatic);  // far away
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 centre[3] = {0, 0, 0};
  physics3D_query_sphere(p3(), centre, 2.5f, hits);
  ASSERT_EQ(hits.size, 2u);
  for (const QueryHit& h : hits) {
    if (h.entity == centred) {
      EXPECT_EQ(h.fraction, 0);
    } else {
      EXPECT_EQ(h.entity, two);
      // The fraction is the distance to the entity's position divided by the query radius, so it
      // can exceed 1: the position is 3 away, giving 1.2, while the sphere's surface at x = 2 is
      // inside the radius of 2.5.
      EXPECT_NEAR(h.fraction, 3 / 2.5f, 1e-5);
      EXPECT_NEAR(h.normal[0], 1, 1e-5);
    }
  }
  vx::array::clear(hits);
  // The box spans x from 0.5 to 2.5. The cube at the origin ends exactly at 0.5, so whether it is
  // reported is left open and only the other entity is looked for.
  const f32 size[3] = {2, 2, 2}, box_centre[3] = {1.5f, 0, 0};
  physics3D_query_box(p3(), box_centre, size, hits);
  bool saw_two = false;
  for (const QueryHit& h : hits)
    if (h.entity == two) {
      saw_two = true;
      // For a box the distance is divided by half its diagonal: half edges of 1 give the square
      // root of 3, so 1.5 / 1.732 is about 0.866.
      EXPECT_NEAR(h.fraction, 1.5f / std::sqrt(3.0f), 1e-5);
    }
  EXPECT_TRUE(saw_two);
}

TEST_F(Physics3DTest, WorldWithEverythingIsFreedOnDestroy) {
  filtered_world();
  Quad quad;
  ground();
  for (int i = 0; i < 10; ++i) {
    // Odd bodies get a sphere and even ones a box, since a radius of 0 selects the box in body().
    const u32 e = body((f32)i, 2 + (f32)i, 0, kBodyDynamic, 1, i % 2 ? 0.5f : 0);
    body3D_on(p3(), e, kListenContact, [](const ContactEvent&) {});
    const f32 zero[3] = {0, 0, 0};
    body3D_create_collider_mesh(p3(), e, zero, zero, 1, quad.levels(), 0, 0);
  }
  std::vector<u8> pixels(40 * 40 * 4, 7);
  ASSERT_TRUE(create_heightfield_from_pixels(p3(), create_entity(w_), pixels.data(), pixels.size(), 40, 40));
  // Stepping before the destroy lets the world hold live pairs and contact events, so that the
  // teardown has to deal with them too.
  ticks(30);
  run_queue();
  EXPECT_TRUE(destroy_world(w_));
  // The handle is dead once the world is destroyed, so it is cleared to keep the fixture from
  // using it again.
  w_ = 0;
}

}  // namespace
}  // namespace physics_test

// Entities: the universe-wide id pool (FIFO reuse after more than 1024 frees,
// stale ids refused, slots retired before their generation overflows),
// liveness, names, folders, notes and UUIDs.

#include <algorithm>
#include <deque>
#include <functional>

#include "tests/world/world_fixture.h"
#include "vexa.names.h"
#include "vexa.unique.h"

namespace world_test {
namespace {

// Creates n entities and destroys them at once, returning their ids.
std::vector<u32> churn(World w, int n) {
  std::vector<u32> made;
  for (int i = 0; i < n; ++i) made.push_back(create_entity(w));
  for (u32 e : made) destroy_entity_now(Entity{w, e});
  return made;
}

TEST_F(WorldTest, FirstEntityIsIndexOneGenerationOne) {
  const World w = create_world(id("w"));
  EXPECT_EQ(create_entity(w), 0x00200001u);
  EXPECT_EQ(create_entity(w), 0x00200002u);
}

// 2,000 entities: the first 1024 freed indices wait; once more than 1024 wait
// the oldest freed index comes back first, one generation up, and every old id
// stays dead.
TEST_F(WorldTest, TwoThousandEntitiesReuseIndicesFirstInFirstOutAfter1024) {
  const World w = create_world(id("w"));
  const std::vector<u32> first = churn(w, 2000);
  for (u32 e : first) EXPECT_FALSE(entity_handle_alive(e));
  // 2000 wait: every new entity takes the oldest freed index until 1024 wait.
  struct Case {
    int nth;          // the n-th entity created after the churn
    u32 index;        // expected index
    u32 generation;   // expected generation
  };
  std::vector<u32> second;
  for (int i = 0; i < 980; ++i) second.push_back(create_entity(w));
  const Case cases[] = {
      {0, 1, 2}, {1, 2, 2}, {500, 501, 2}, {975, 976, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    EXPECT_EQ(entity_index(second[c.nth]), c.index);
    EXPECT_EQ(entity_generation(second[c.nth]), c.generation);
    EXPECT_TRUE(entity_handle_alive(second[c.nth]));
    EXPECT_FALSE(entity_handle_alive(first[c.index - 1]));
  }
  // 1024 wait now (2000 - 976): no more reuse; new indices follow 2000.
  EXPECT_EQ(universe_->entities.freed_count, 1024u);
  EXPECT_EQ(entity_index(second[976]), 2001u);
  EXPECT_EQ(entity_generation(second[976]), 1u);
  EXPECT_EQ(entity_index(second[979]), 2004u);
  // One more free makes 1025 waiting: the oldest (index 977) comes back.
  destroy_entity_now(Entity{w, second[0]});
  const u32 again = create_entity(w);
  EXPECT_EQ(entity_index(again), 977u);
  EXPECT_EQ(entity_generation(again), 2u);
  // Stale ids of a reused index are refused everywhere.
  EXPECT_FALSE(entity_handle_alive(first[976]));
  EXPECT_FALSE(entity_valid(first[976]));
  EXPECT_FALSE(entity_handle_alive(0));
  EXPECT_FALSE(entity_handle_alive(0x7fffffffu));
  destroy_entity_now(Entity{w, first[976]});  // stale: nothing happens
  EXPECT_TRUE(entity_handle_alive(again));
}

// A long random run of creations and destructions against a plain model of
// the pool (a deque of freed indices): the queue wraps around and grows while
// indices wait, and every id comes out as the model says.
TEST_F(WorldTest, PoolMatchesAFirstInFirstOutModelThroughWrapsAndGrowth) {
  const World w = create_world(id("w"));
  std::deque<u32> model_freed;
  std::vector<u32> model_generation{0};
  u32 model_allocated = 0;
  std::vector<u32> live;
  u32 seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int step = 0; step < 30000; ++step) {
    // Phases of mostly creating and mostly destroying keep the queue moving
    // above and below the threshold.
    const bool creating = live.empty() || (next() >> 8) % 100 < ((step / 3000) % 2 ? 30u : 70u);
    if (creating) {
      u32 index;
      if (model_freed.size() > 1024) {
        index = model_freed.front();
        model_freed.pop_front();
      } else {
        index = ++model_allocated;
        model_generation.push_back(1);
      }
      const u32 e = create_entity(w);
      ASSERT_EQ(e, index | (model_generation[index] << kEntityIndexBits)) << "step " << step;
      live.push_back(e);
    } else {
      const size_t k = (next() >> 8) % live.size();
      const u32 e = live[k];
      live[k] = live.back();
      live.pop_back();
      destroy_entity_now(Entity{w, e});
      ASSERT_FALSE(entity_handle_alive(e));
      ++model_generation[entity_index(e)];
      model_freed.push_back(entity_index(e));
    }
  }
  EXPECT_EQ(universe_->entities.freed_count, model_freed.size());
  EXPECT_GT(universe_->entities.freed_read(), 0u);
  for (u32 e : live) EXPECT_TRUE(entity_handle_alive(e));
}

// While a freed index waits, no id on it is alive, not even the one it will
// carry next: destroying that id before it is handed out queues nothing, so
// the index comes back once and to one entity only.
TEST_F(WorldTest, NoIdOnAWaitingIndexIsAlive) {
  const World w = create_world(id("w"));
  const u32 keep = create_entity(w);
  const u32 gone = create_entity(w);
  destroy_entity_now(Entity{w, gone});
  const u32 index = entity_index(gone);
  const u32 next = index | ((entity_generation(gone) + 1) << kEntityIndexBits);
  const u32 ids[] = {gone, next, index | (5u << kEntityIndexBits), index};
  for (u32 e : ids) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(entity_handle_alive(e));
    EXPECT_FALSE(entity_valid(e));
    EXPECT_EQ(entity_get_world(e), 0u);
  }
  const u64 waiting = universe_->entities.freed_count;
  destroy_entity_now(Entity{w, next});
  destroy_entity(Entity{w, next});
  EXPECT_EQ(universe_->entities.freed_count, waiting);
  EXPECT_EQ(world_entities(*world_find(w)).size, 1u);
  // Past 1024 other frees the index comes back, one generation up, once.
  churn(w, 1100);
  std::vector<u32> made;
  for (int i = 0; i < 1200; ++i) made.push_back(create_entity(w));
  u32 on_index = 0;
  for (u32 e : made) {
    if (entity_index(e) != index) continue;
    ++on_index;
    EXPECT_EQ(e, next);
    EXPECT_TRUE(entity_handle_alive(e));
  }
  EXPECT_EQ(on_index, 1u);
  EXPECT_TRUE(entity_handle_alive(keep));
}

// A slot whose generation would leave the 11 bits is retired: its last id
// dies and the index is never handed out again.
TEST_F(WorldTest, GenerationOverflowRetiresTheSlot) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  const u32 index = entity_index(e);
  u32& state = universe_->entities.records.data[index].flags;
  state = (state & ~kEntityLiveBits) | 2047;
  const u32 last = index | (2047u << kEntityIndexBits);
  ASSERT_TRUE(entity_handle_alive(last));
  WorldData* data = world_find(w);
  // The world's list names the entity by the id that is now alive.
  for (u32& x : data->entity_list)
    if (x == e) x = last;
  destroy_entity_now(Entity{w, last});
  EXPECT_FALSE(entity_handle_alive(last));
  EXPECT_EQ(universe_->entities.freed_count, 0u);
  // Far more than 1024 other frees later, the index still is not reused.
  churn(w, 1100);
  for (int i = 0; i < 200; ++i) {
    const u32 n = create_entity(w);
    EXPECT_NE(entity_index(n), index);
    EXPECT_TRUE(entity_handle_alive(n));
  }
  // No id of any generation on that index is alive.
  for (u32 g = 0; g < 2048; ++g) EXPECT_FALSE(entity_handle_alive(index | (g << kEntityIndexBits)));
}

TEST_F(WorldTest, QueuedEntityIsAliveButNotValid) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  EXPECT_TRUE(entity_valid(e));
  destroy_entity(Entity{w, e});
  EXPECT_TRUE(entity_handle_alive(e));
  EXPECT_TRUE(entity_valid_handle(e));
  EXPECT_FALSE(entity_valid(e));
}

TEST_F(WorldTest, NamesFindTheNewestFirst) {
  const World w = create_world(id("w"));
  const u32 a = create_entity_named(w, id("hero"));
  const u32 b = create_entity_named(w, id("hero"));
  const u32 unnamed = create_entity(w);
  EXPECT_EQ(entity_get_named(w, id("hero")), b);
  Out<u32> all;
  entity_get_named_all(w, id("hero"), all);
  EXPECT_EQ(all.vec(), (std::vector<u32>{b, a}));
  EXPECT_EQ(entity_get_named(w, 0), 0u);
  entity_set_name(Entity{w, b}, id("villain"));
  EXPECT_EQ(entity_get_named(w, id("hero")), a);
  EXPECT_EQ(entity_get_name(Entity{w, b}), id("villain"));
  entity_set_name(Entity{w, a}, 0);
  EXPECT_EQ(entity_get_named(w, 0), a);
  EXPECT_EQ(entity_get_name(Entity{w, unnamed}), 0u);
  // Destruction takes the entity out of the index.
  destroy_entity_now(Entity{w, b});
  EXPECT_EQ(entity_get_named(w, id("villain")), 0u);
}

TEST_F(WorldTest, FoldersNotesAndJoinedNames) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  EXPECT_EQ(entity_get_folder(Entity{w, e}), 0u);
  entity_set_folder(Entity{w, e}, id("props"));
  EXPECT_EQ(entity_get_folder(Entity{w, e}), id("props"));

  entity_add_note(e, id("a"));
  entity_add_note(e, id("b"));
  entity_add_note(e, id("a"));
  EXPECT_EQ(vx::hash::get(universe_->notes, e, nullptr)->size, 2u);
  entity_remove_note(e, id("a"));
  EXPECT_FALSE(entity_has_note(e, id("a")));
  EXPECT_TRUE(entity_has_note(e, id("b")));

  struct Case {
    ID32 a, b, expected;
  };
  const ID32 unnamed = 0x12345678u;
  const Case cases[] = {
      {0, id("b"), id("b")},
      {id("a"), unnamed, vexa::hash32("a")},
      {id("a"), id("b"), vexa::hash32("a/b")},
      {unnamed, id("b"), id("b")},
  };
  for (const Case& c : cases) EXPECT_EQ(join_name_ids(c.a, c.b), c.expected);
  EXPECT_STREQ(vexa::names::get(vexa::hash32("a/b")), "a/b");
}

// A UUID finds its entity; a UUID set in its place takes over, and the one
// before finds nothing (text that is no UUID gives the zero UUID).
TEST_F(WorldTest, UuidsFindEntities) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  const vexa::unique::UUID u = entity_get_uuid(Entity{w, e});
  EXPECT_EQ(u.first >> 12 & 0xF, 4u);  // version 4
  EXPECT_EQ(u.second >> 62, 2u);       // variant 10
  EXPECT_EQ(entity_get_by_uuid(u), e);
  entity_set_uuid(Entity{w, e}, "01234567-89ab-4cde-8f01-23456789abcd");
  const vexa::unique::UUID set = vexa::unique::uuid_from_string("01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(entity_get_uuid(Entity{w, e}), set);
  EXPECT_EQ(entity_get_by_uuid(set), e);
  EXPECT_EQ(entity_get_by_uuid(u), 0u);  // the old one no longer names it
  entity_set_uuid(Entity{w, e}, "not a uuid");
  EXPECT_TRUE(vexa::unique::is_zero(entity_get_uuid(Entity{w, e})));
  EXPECT_EQ(entity_get_by_uuid(set), 0u);
  // A UUID another entity took since is left to that entity.
  const u32 other = create_entity(w);
  entity_set_uuid(Entity{w, e}, "11111111-89ab-4cde-8f01-23456789abcd");
  entity_set_uuid(Entity{w, other}, "11111111-89ab-4cde-8f01-23456789abcd");
  entity_set_uuid(Entity{w, e}, "22222222-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(entity_get_by_uuid(vexa::unique::uuid_from_string("11111111-89ab-4cde-8f01-23456789abcd")), other);
  EXPECT_EQ(entity_get_by_uuid(vexa::unique::uuid_from_string("22222222-89ab-4cde-8f01-23456789abcd")), e);

  Out<u32> made;
  vx::Array<vexa::unique::UUID> uuids(vx::memory::default_allocator());
  vx::Array<ID32> names(vx::memory::default_allocator());
  vx::array::push_back(uuids, set);
  EXPECT_FALSE(create_entities_with_uuids(*world_find(w), made, uuids, names));
  EXPECT_EQ(made.size, 0u);
  vx::array::push_back(names, id("n"));
  EXPECT_TRUE(create_entities_with_uuids(*world_find(w), made, uuids, names));
  ASSERT_EQ(made.size, 1u);
  EXPECT_EQ(entity_get_name(Entity{w, made[0]}), id("n"));
  EXPECT_EQ(entity_get_uuid(Entity{w, made[0]}), set);
}

// Fresh UUIDs are drawn when first asked for: the same UUID on every ask, one
// per entity, each finding its entity; a destroyed entity's UUID still
// finds its dead id; an entity made with a given UUID keeps it.
TEST_F(WorldTest, FreshUuidsStayWithTheirEntity) {
  const World w = create_world(id("w"));
  std::vector<u32> ids;
  for (u32 i = 0; i < 2000; ++i) ids.push_back(create_entity(w));
  std::vector<vexa::unique::UUID> uuids;
  for (u32 e : ids) uuids.push_back(entity_get_uuid(Entity{w, e}));
  for (u32 i = 0; i < ids.size(); ++i) {
    ASSERT_FALSE(vexa::unique::is_zero(uuids[i]));
    ASSERT_EQ(entity_get_uuid(Entity{w, ids[i]}), uuids[i]);
    ASSERT_EQ(entity_get_by_uuid(uuids[i]), ids[i]);
    if (i) { ASSERT_NE(uuids[i], uuids[i - 1]); }
  }
  for (u32 e : ids) destroy_entity_now(Entity{w, e});
  // More than 1024 freed indices: the next entities reuse the first ones.
  std::vector<u32> again;
  for (u32 i = 0; i < 2000; ++i) again.push_back(create_entity(w));
  ASSERT_EQ(again[0] & kEntityIndexMask, ids[0] & kEntityIndexMask);
  // Destruction keeps the UUID entries: each UUID finds its dead id, and the
  // dead id still answers its UUID while nobody has taken its slot.
  for (u32 i = 0; i < ids.size(); ++i) {
    ASSERT_FALSE(entity_handle_alive(ids[i]));
    ASSERT_EQ(entity_get_uuid(Entity{w, ids[i]}), uuids[i]);
    ASSERT_EQ(entity_get_by_uuid(uuids[i]), ids[i]);
  }
  const vexa::unique::UUID fresh = entity_get_uuid(Entity{w, again[0]});
  EXPECT_NE(fresh, uuids[0]);
  EXPECT_EQ(entity_get_by_uuid(fresh), again[0]);
  // The new entity drew its UUID into the index's slot: the old id's UUID
  // still finds it, but the old id no longer answers a UUID of another.
  EXPECT_EQ(entity_get_by_uuid(uuids[0]), ids[0]);
  EXPECT_TRUE(vexa::unique::is_zero(entity_get_uuid(Entity{w, ids[0]})));
  // Setting a UUID on a dead id changes nothing.
  entity_set_uuid(Entity{w, ids[0]}, "01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(entity_get_uuid(Entity{w, again[0]}), fresh);
  EXPECT_EQ(entity_get_by_uuid(vexa::unique::uuid_from_string("01234567-89ab-4cde-8f01-23456789abcd")), 0u);
}

// The world's entity list: creation order, and an entity leaving it is
// replaced by the last one; names and folders go with their entity, a reused
// index starts unnamed and without a folder, and a dead entity can be
// neither renamed nor put in a folder.
// Naming an entity in another world than its own names it there: that
// world's name index finds it under the name (a second name replaces the
// first there), and its own world keeps the name it has.
TEST_F(WorldTest, AnEntityNamedInAnotherWorldIsFoundThere) {
  const World home = create_world(id("home"));
  const World away = create_world(id("away"));
  const u32 a = create_entity_named(home, id("x"));
  struct Step {
    ID32 name;                  // given in `away`
    ID32 away_name;             // entity_get_name there afterwards
    std::vector<u32> y, z, x;   // entity_get_named_all(away, ...) afterwards
  } steps[] = {
      {id("y"), id("y"), {a}, {}, {}},
      {id("z"), id("z"), {}, {a}, {}},
      {0, 0, {}, {}, {}},
  };
  for (const Step& s : steps) {
    entity_set_name(Entity{away, a}, s.name);
    EXPECT_EQ(entity_get_name(Entity{away, a}), s.away_name);
    for (auto [name, want] : {std::pair{id("y"), s.y}, std::pair{id("z"), s.z}, std::pair{id("x"), s.x}}) {
      Out<u32> all;
      entity_get_named_all(away, name, all);
      EXPECT_EQ(all.vec(), want);
    }
    EXPECT_EQ(entity_get_name(Entity{home, a}), id("x"));
    EXPECT_EQ(entity_get_named(home, id("x")), a);
    EXPECT_EQ(entity_get_world(a), home);
  }
  // Renamed to 0, it is still findable under 0 there.
  EXPECT_EQ(entity_get_named(away, 0), a);
  EXPECT_EQ(world_entities(*world_find(away)).size, 0u);
}


// Each world's lists of names are its own. Two entities named x at home, one
// of them named in a second world (first y, between other y's there, then
// z): home still lists both under x, and the older one once the newer is
// destroyed; the second world's lists lose and gain it as it is renamed, and
// lose it when it is destroyed.
TEST_F(WorldTest, NamingAnEntityInAnotherWorldKeepsItsOwnWorldsNames) {
  const World home = create_world(id("home"));
  const World away = create_world(id("away"));
  const u32 a = create_entity_named(home, id("x"));
  const u32 b = create_entity_named(home, id("x"));
  const u32 y1 = create_entity_named(away, id("y"));
  const auto named = [](World w, const char* name) {
    Out<u32> all;
    entity_get_named_all(w, id(name), all);
    return all.vec();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<u32> home_x, away_y, away_z;  // in away_y, 0 stands for y2
  };
  u32 y2 = 0;  // made by the second step
  const Step steps[] = {
      {"b named y away", [&] { entity_set_name(Entity{away, b}, id("y")); }, {b, a}, {b, y1}, {}},
      {"a newer y made away", [&] { y2 = create_entity_named(away, id("y")); }, {b, a}, {0, b, y1}, {}},
      {"b renamed z away", [&] { entity_set_name(Entity{away, b}, id("z")); }, {b, a}, {0, y1}, {b}},
      {"b destroyed", [&] { destroy_entity_now(Entity{home, b}); }, {a}, {0, y1}, {}},
  };
  for (const Step& s : steps) {
    s.act();
    SCOPED_TRACE(s.what);
    std::vector<u32> away_y = s.away_y;
    for (u32& id : away_y)
      if (id == 0) id = y2;
    EXPECT_EQ(named(home, "x"), s.home_x);
    EXPECT_EQ(named(away, "y"), away_y);
    EXPECT_EQ(named(away, "z"), s.away_z);
    EXPECT_EQ(entity_get_named(home, id("x")), s.home_x.front());
    EXPECT_EQ(entity_get_name(Entity{home, a}), id("x"));
  }
  EXPECT_EQ(entity_get_name(Entity{away, y2}), id("y"));
  EXPECT_EQ(entity_get_name(Entity{away, a}), 0u);
}
// An entity named in other worlds leaves their names when it dies, however
// it dies: destroyed at once, through the destroy queue, or with its world.
// Naming and destroying many such entities leaves no entry behind, and a
// world that goes takes the names it gave with it.
TEST_F(WorldTest, AnEntityNamedInOtherWorldsLeavesTheirNamesWhenItDies) {
  const World away = create_world(id("away"));
  const World far = create_world(id("far"));
  const struct Way {
    const char* what;
    std::function<void(World, u32)> end;
  } ways[] = {
      {"destroyed now", [](World w, u32 e) { destroy_entity_now(Entity{w, e}); }},
      {"destroyed in the pass", [](World w, u32 e) { destroy_entity(Entity{w, e}); destruction_pass(); }},
      {"its world destroyed", [](World w, u32) { destroy_world(w); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const World home = create_world(id("home"));
    const u32 kept = create_entity_named(away, id("y"));
    for (int round = 0; round < 50; ++round) {
      const u32 e = create_entity_named(home, id("x"));
      entity_set_name(Entity{away, e}, id("y"));
      entity_set_name(Entity{far, e}, id("z"));
      ASSERT_EQ(entity_get_named(away, id("y")), e);
      way.end(home, e);
      ASSERT_FALSE(entity_handle_alive(e));
      EXPECT_EQ(entity_get_named(away, id("y")), kept);
      EXPECT_EQ(entity_get_named(far, id("z")), 0u);
      EXPECT_EQ(entity_get_name(Entity{away, e}), 0u);
      if (!world_valid(home)) break;
    }
    EXPECT_EQ(vx::hash::size(world_find(away)->foreign_names), 0u);
    EXPECT_EQ(vx::hash::size(world_find(far)->foreign_names), 0u);
    destroy_entity_now(Entity{away, kept});
    if (world_valid(home)) destroy_world(home);
  }
  // A world that goes first drops the names it gave: its entities' worlds
  // stop counting them, and their entities die the quick way again.
  const World home = create_world(id("home"));
  const u32 e = create_entity(home);
  entity_set_name(Entity{away, e}, id("y"));
  EXPECT_EQ(world_find(home)->named_abroad, 1u);
  destroy_world(away);
  EXPECT_EQ(world_find(home)->named_abroad, 0u);
  destroy_entity_now(Entity{home, e});
  EXPECT_FALSE(world_find(home)->destroy_lookups);
}

// Shutting the universe down, the worlds go one after the other: names
// given abroad never lead a world that goes to one already gone, whichever
// of them came first.
TEST_F(WorldTest, NamesGivenAbroadGoQuietlyAtShutdown) {
  const World b = create_world(id("b")), a = create_world(id("a")), c = create_world(id("c"));
  for (int k = 0; k < 3; ++k) {
    const u32 of_a = create_entity_named(a, id("x")), of_c = create_entity_named(c, id("z"));
    entity_set_name(Entity{b, of_a}, id("y"));
    entity_set_name(Entity{c, of_a}, id("y"));
    entity_set_name(Entity{a, of_c}, id("y"));
    entity_set_name(Entity{b, of_c}, id("y"));
  }
  EXPECT_EQ(world_find(a)->named_abroad, 6u);
  EXPECT_EQ(world_find(c)->named_abroad, 6u);
  vexa::world::shutdown(universe_);
  universe_ = nullptr;
  EXPECT_EQ(vexa::world::universe(), nullptr);
}

TEST_F(WorldTest, WorldListNamesAndFoldersFollowTheirEntity) {
  const World w = create_world(id("w"));
  const World other = create_world(id("other"));
  const u32 a = create_entity_named(w, id("a"));
  const u32 b = create_entity_named(w, id("b"));
  const u32 c = create_entity(w);
  const u32 d = create_entity_named(w, id("d"));
  const u32 elsewhere = create_entity_named(other, id("a"));
  entity_set_folder(Entity{w, b}, id("props"));
  const auto list = [&](World x) {
    const vx::Array<u32>& l = world_entities(*world_find(x));
    return std::vector<u32>(l.data, l.data + l.size);
  };
  EXPECT_EQ(list(w), (std::vector<u32>{a, b, c, d}));
  EXPECT_EQ(list(other), (std::vector<u32>{elsewhere}));
  // The last entry takes the place of the one that leaves.
  destroy_entity_now(Entity{w, b});
  EXPECT_EQ(list(w), (std::vector<u32>{a, d, c}));
  destroy_entity_now(Entity{w, a});
  EXPECT_EQ(list(w), (std::vector<u32>{c, d}));
  // Each survivor keeps its own name; another world's entity answers there only.
  struct Case {
    World world;
    u32 entity;
    ID32 name;
  };
  const Case cases[] = {{w, c, 0}, {w, d, id("d")}, {other, elsewhere, id("a")}, {w, elsewhere, 0},
                        {w, a, 0}, {w, b, 0}};
  for (const Case& k : cases) EXPECT_EQ(entity_get_name(Entity{k.world, k.entity}), k.name) << k.entity;
  EXPECT_EQ(entity_get_named(w, id("a")), 0u);
  EXPECT_EQ(entity_get_named(other, id("a")), elsewhere);
  EXPECT_EQ(entity_get_folder(Entity{w, b}), 0u);
  // A dead entity is refused: it neither comes back into the list nor the index.
  entity_set_name(Entity{w, b}, id("ghost"));
  entity_set_folder(Entity{w, b}, id("props"));
  EXPECT_EQ(entity_get_named(w, id("ghost")), 0u);
  EXPECT_EQ(entity_get_folder(Entity{w, b}), 0u);
  EXPECT_EQ(list(w), (std::vector<u32>{c, d}));
  // Entities on reused indices start unnamed, without a folder.
  churn(w, 1100);
  bool reused = false;
  for (int i = 0; i < 1100 && !reused; ++i) {
    const u32 n = create_entity(w);
    if (entity_index(n) != entity_index(b)) continue;
    reused = true;
    EXPECT_EQ(entity_get_name(Entity{w, n}), 0u);
    EXPECT_EQ(entity_get_folder(Entity{w, n}), 0u);
  }
  EXPECT_TRUE(reused);
}

// What the world's list holds after `id` leaves it: the last entry takes its place.
void entities_model_remove(std::vector<u32>& list, u32 id) {
  for (u32& x : list)
    if (x == id) {
      x = list.back();
      list.pop_back();
      return;
    }
}

// The world's list keeps creation order except that each destroyed entity's
// place takes the list's last entry at the time it died: read through
// world_entities it holds exactly that, whatever was destroyed, in which
// order, and whatever was created between; it empties with the world's last
// entity and does not grow with churn.
TEST_F(WorldTest, EntityListMovesTheLastEntryIntoEachRemovedPlace) {
  struct Case {
    const char* name;
    u32 every;     // destroy the entities whose position % every == offset
    u32 offset;
    bool backward; // destroy them last first
  };
  const Case cases[] = {{"every other", 2, 0, false}, {"every third, backward", 3, 1, true},
                        {"all but every tenth", 10, 99, false}, {"all", 1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const World w = create_world(id(c.name));
    std::vector<u32> made, doomed, live;
    for (int i = 0; i < 300; ++i) made.push_back(create_entity(w));
    for (u32 i = 0; i < made.size(); ++i) {
      const bool dies = c.every == 10 ? i % 10 != 0 : i % c.every == c.offset;
      (dies ? doomed : live).push_back(made[i]);
    }
    if (c.backward) std::reverse(doomed.begin(), doomed.end());
    // Half the deaths, some creations, the other half: the creations are the
    // last entries for the later deaths.
    std::vector<u32> model = made;
    for (size_t i = 0; i < doomed.size(); ++i) {
      if (i == doomed.size() / 2)
        for (int k = 0; k < 5; ++k) {
          model.push_back(create_entity(w));
          live.push_back(model.back());
        }
      destroy_entity_now(Entity{w, doomed[i]});
      entities_model_remove(model, doomed[i]);
    }
    for (int i = 0; i < 50; ++i) {
      model.push_back(create_entity(w));
      live.push_back(model.back());
    }
    const vx::Array<u32>& list = world_entities(*world_find(w));
    EXPECT_EQ(std::vector<u32>(list.data, list.data + list.size), model);
    EXPECT_EQ(world_find(w)->entity_count, (u32)live.size());
    for (u32 e : live) destroy_entity_now(Entity{w, e});
    EXPECT_EQ(world_entities(*world_find(w)).size, 0u);
    EXPECT_EQ(world_find(w)->entity_count, 0u);
    // The next pass empties whatever the created list kept.
    destruction_frame();
    EXPECT_EQ(world_find(w)->entity_list.size, 0u);
    destroy_world(w);
  }
  // Churn that keeps one entity a round: the dead ids are dropped when the
  // list would grow, so its storage stays near the live count.
  const World w = create_world(id("churn"));
  std::vector<u32> model;
  for (int round = 0; round < 40; ++round) {
    std::vector<u32> made;
    for (int i = 0; i < 200; ++i) {
      made.push_back(create_entity(w));
      model.push_back(made.back());
    }
    const u32 keep = made[(u32)round % made.size()];
    for (u32 e : made)
      if (e != keep) {
        destroy_entity_now(Entity{w, e});
        entities_model_remove(model, e);
      }
  }
  EXPECT_LE(world_find(w)->entity_list.capacity, 1024u);
  const vx::Array<u32>& list = world_entities(*world_find(w));
  EXPECT_EQ(std::vector<u32>(list.data, list.data + list.size), model);
}

// Without a created listener the pass still empties the created list; a
// listener added later hears every entity created since the last pass, also
// those created before it was added.
TEST_F(WorldTest, CreatedListWaitsForTheNextPassWithOrWithoutListeners) {
  const World w = create_world(id("w"));
  create_entity(w);
  create_entity(w);
  destruction_frame();
  EXPECT_EQ(world_find(w)->created.size, 0u);
  const u32 a = create_entity(w);
  const u32 b = create_entity(w);
  std::vector<std::vector<u32>> heard;
  entity_on_create(w, [&](World, vx::Array<u32>& ids) { heard.emplace_back(ids.data, ids.data + ids.size); });
  const u32 c = create_entity(w);
  destruction_frame();
  EXPECT_EQ(heard, (std::vector<std::vector<u32>>{{a, b, c}}));
  EXPECT_EQ(world_find(w)->created.size, 0u);
}

// The created list shares the world's list: every entity created since the
// last pass reaches the created listeners once, in creation order, also one
// destroyed at once in between, whether or not the world's list was
// compacted (world_entities) or emptied meanwhile.
TEST_F(WorldTest, CreatedListKeepsEveryEntityThroughCompactionAndEmptying) {
  struct Case {
    const char* name;
    bool destroy_earlier;  // destroy an entity made before the last pass
    bool destroy_new;      // destroy one of the new entities at once
    bool compact;          // read the world's list in between
    bool destroy_all;      // destroy every entity before the pass
  };
  const Case cases[] = {
      {"plain", false, false, false, false},
      {"compacted, new ones alive", true, false, true, false},
      {"compacted, a new one dead", true, true, true, false},
      {"a new one dead, not compacted", false, true, false, false},
      {"all destroyed", true, true, true, true},
      {"all destroyed, not compacted", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const World w = create_world(id(c.name));
    const u32 earlier = create_entity(w);
    destruction_frame();
    std::vector<std::vector<u32>> heard;
    entity_on_create(w, [&](World, vx::Array<u32>& ids) { heard.emplace_back(ids.data, ids.data + ids.size); });
    std::vector<u32> made;
    for (int i = 0; i < 3; ++i) made.push_back(create_entity(w));
    // The world's list: the last entry takes the place of each that leaves.
    std::vector<u32> live = {earlier};
    live.insert(live.end(), made.begin(), made.end());
    if (c.destroy_earlier) {
      destroy_entity_now(Entity{w, earlier});
      entities_model_remove(live, earlier);
    }
    if (c.destroy_new) {
      destroy_entity_now(Entity{w, made[1]});
      entities_model_remove(live, made[1]);
    }
    if (c.compact) {
      const vx::Array<u32>& list = world_entities(*world_find(w));
      EXPECT_EQ(std::vector<u32>(list.data, list.data + list.size), live);
    }
    made.push_back(create_entity(w));
    live.push_back(made.back());
    if (c.destroy_all) {
      for (u32 e : live) destroy_entity_now(Entity{w, e});
      live.clear();
    }
    destruction_frame();
    EXPECT_EQ(heard, (std::vector<std::vector<u32>>{made}));
    const vx::Array<u32>& list = world_entities(*world_find(w));
    EXPECT_EQ(std::vector<u32>(list.data, list.data + list.size), live);
    if (c.destroy_all) { EXPECT_EQ(world_find(w)->entity_list.size, 0u); }
    // The next pass has nothing new to tell.
    destruction_frame();
    EXPECT_EQ(heard.size(), 1u);
    // And the list goes on from there.
    const u32 next = create_entity(w);
    destruction_frame();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], (std::vector<u32>{next}));
    destroy_world(w);
  }
}

// An entity's record word holds its index's generation beside its flags:
// setting flags never changes which id is alive, and the flags go with the
// entity while the generation stays with the index.
TEST_F(WorldTest, FlagsGoWithTheEntityAndTheGenerationStaysWithTheIndex) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  entity_set_name(Entity{w, e}, id("named"));
  entity_set_folder(Entity{w, e}, id("folder"));
  entity_add_note(e, id("note"));
  ASSERT_TRUE(transform_create_default(nullptr, Entity{w, e}));
  destroy_entity(Entity{w, e});
  // A flag word with generation bits in it sets the flag bits only.
  entity_mark(e, kEntityHasTags | kEntityLiveBits);
  const u32 expected[] = {kEntityInNameIndex, kEntityHasFolder, kEntityHasNotes, kEntityHasTransform,
                          kEntityQueued,      kEntityHasTags};
  for (u32 flag : expected) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(entity_flags(e) & flag, flag);
  }
  EXPECT_EQ(entity_flags(e) & kEntityLiveBits, 0u);
  EXPECT_TRUE(entity_handle_alive(e));
  EXPECT_FALSE(entity_valid(e));
  EXPECT_EQ(universe_->entities.generation_of(entity_index(e)), 1u);
  destroy_entity_now(Entity{w, e});
  EXPECT_EQ(universe_->entities.generation_of(entity_index(e)), 2u | kEntityFreeMark);
  // More than 1024 other frees later the index comes back to a new entity
  // with none of those flags, one generation up.
  churn(w, 1100);
  const u32 again = create_entity(w);
  ASSERT_EQ(entity_index(again), entity_index(e));
  EXPECT_EQ(entity_generation(again), 2u);
  EXPECT_EQ(entity_flags(again), kEntityUuidUndrawn);
  EXPECT_TRUE(entity_valid(again));
  EXPECT_EQ(entity_get_name(Entity{w, again}), 0u);
  EXPECT_EQ(entity_get_folder(Entity{w, again}), 0u);
  EXPECT_FALSE(entity_has_note(again, id("note")));
  EXPECT_FALSE(world_find(w)->transforms.has(again));
  EXPECT_FALSE(entity_handle_alive(e));
  // The new entity's flags leave the old id dead and its own alive.
  entity_set_name(Entity{w, again}, id("again"));
  entity_mark(again, kEntityModuleFlags);
  destroy_entity(Entity{w, again});
  EXPECT_FALSE(entity_handle_alive(e));
  EXPECT_FALSE(entity_valid(e));
  EXPECT_TRUE(entity_handle_alive(again));
  EXPECT_EQ(entity_get_world(e), 0u);
  EXPECT_EQ(entity_get_world(again), w);
}

}  // namespace
}  // namespace world_test

// The modifier registry: attach, detach, set and the getters, with the lists
// kept and freed as the registry's rules say.

#include <algorithm>
#include <map>
#include <vector>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using vexa::unique::UUID;

const ID32 kT = vexa::hash32("vexa: modifier/test");
const ID32 kOther = vexa::hash32("vexa: modifier/other");
const UUID u1{0x1111, 0x8001}, u2{0x2222, 0x8002}, u3{0x3333, 0x8003};

std::vector<UUID> instances(ID32 t) {
  Out<UUID> out;
  modifiers_get_instances(t, out);
  return out.vec();
}
std::vector<u32> entities(ID32 t) {
  Out<u32> out;
  modifiers_get_entities(t, out);
  return out.vec();
}
std::vector<UUID> attached(u32 e) {
  Out<UUID> out;
  modifiers_get_attached(e, out);
  return out.vec();
}
std::vector<ID32> types(u32 e) {
  Out<ID32> out;
  modifiers_get_attached_types(e, out);
  return out.vec();
}

TEST_F(WorldTest, RegistryAttachIsASetPerList) {
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_attach_uuid(kOther, 7, u2);
  modifiers_attach_uuid(kT, 9, u3);
  EXPECT_EQ(instances(kT), (std::vector<UUID>{u1, u3}));
  EXPECT_EQ(entities(kT), (std::vector<u32>{7, 9}));
  EXPECT_EQ(types(7), (std::vector<ID32>{kT, kOther}));
  EXPECT_EQ(attached(7), (std::vector<UUID>{u1, u2}));
  EXPECT_EQ(modifiers_get_uuid(kT, 7), u1);
  EXPECT_EQ(modifiers_get_module(u2), kOther);
  EXPECT_EQ(modifiers_get_entity(u3), 9u);
}

TEST_F(WorldTest, RegistrySecondAttachOverwritesOnlyThePair) {
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_attach_uuid(kT, 7, u2);
  EXPECT_EQ(modifiers_get_uuid(kT, 7), u2);
  EXPECT_EQ(instances(kT), (std::vector<UUID>{u1, u2}));
  EXPECT_EQ(modifiers_get_module(u1), kT);
}

TEST_F(WorldTest, RegistrySetUuidReplacesAndKeepsLists) {
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_set_uuid(kT, 7, u2);
  EXPECT_EQ(modifiers_get_uuid(kT, 7), u2);
  EXPECT_EQ(instances(kT), (std::vector<UUID>{u2}));
  EXPECT_EQ(attached(7), (std::vector<UUID>{u2}));
  EXPECT_EQ(modifiers_get_module(u1), 0u);
  EXPECT_EQ(modifiers_get_entity(u1), 0u);
  // A UUID with a zero half changes nothing; so does the pair's own UUID.
  const UUID cases[] = {UUID{0, 5}, UUID{5, 0}, UUID{0, 0}, u2};
  for (const UUID& u : cases) {
    modifiers_set_uuid(kT, 7, u);
    EXPECT_EQ(modifiers_get_uuid(kT, 7), u2);
    EXPECT_EQ(instances(kT), (std::vector<UUID>{u2}));
  }
}

TEST_F(WorldTest, RegistryDetachKeepsOrFreesEmptyLists) {
  struct Case {
    bool free_empty;
    bool type_lists_left;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.free_empty);
    modifiers_attach_uuid(kT, 7, u1);
    modifiers_detach_uuid(kT, 7, u1, c.free_empty);
    EXPECT_EQ(vx::hash::has(universe_->modifiers.uuids_by_type, kT), c.type_lists_left);
    EXPECT_EQ(vx::hash::has(universe_->modifiers.entities_by_type, kT), c.type_lists_left);
    EXPECT_EQ(vx::hash::has(universe_->modifiers.types_by_entity, 7), c.type_lists_left);
    // The entity's UUID list goes once it is empty, whatever the flag.
    EXPECT_FALSE(vx::hash::has(universe_->modifiers.uuids_by_entity, 7));
    EXPECT_TRUE(instances(kT).empty());
    EXPECT_TRUE(types(7).empty());
    EXPECT_TRUE(vexa::unique::is_zero(modifiers_get_uuid(kT, 7)));
    modifiers_detach_uuid(kT, 7, u1, true);
  }
}

TEST_F(WorldTest, RegistryDetachWithAnotherUuid) {
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_detach_uuid(kT, 7, u2, true);
  EXPECT_TRUE(vexa::unique::is_zero(modifiers_get_uuid(kT, 7)));
  EXPECT_EQ(modifiers_get_module(u1), kT);
  EXPECT_EQ(instances(kT), (std::vector<UUID>{u1}));
  EXPECT_EQ(attached(7), (std::vector<UUID>{u1}));
  modifiers_detach_uuid(kT, 7, u1, true);
}

TEST_F(WorldTest, RegistryGettersAppendWithoutClearing) {
  Out<u32> out;
  vx::array::push_back(out, 42u);
  modifiers_get_entities(kT, out);
  EXPECT_EQ(out.vec(), (std::vector<u32>{42}));
  modifiers_attach_uuid(kT, 7, u1);
  modifiers_get_entities(kT, out);
  EXPECT_EQ(out.vec(), (std::vector<u32>{42, 7}));
  EXPECT_EQ(modifiers_get_module(u3), 0u);
}

TEST_F(WorldTest, TransformRecordsAreRegistryInstances) {
  const World w = create_world(id("w"));
  const u32 e = create_entity(w);
  ASSERT_TRUE(transform_create_default(nullptr, Entity{w, e}));
  const UUID u = modifiers_get_uuid(kTransformModifier, e);
  EXPECT_FALSE(vexa::unique::is_zero(u));
  EXPECT_EQ(modifiers_get_entity(u), e);
  transform_destroy(Entity{w, e});
  EXPECT_EQ(modifiers_get_entity(u), 0u);
  EXPECT_FALSE(vx::hash::has(universe_->modifiers.uuids_by_type, kTransformModifier));
}

// Many instances under one type and many types on one entity: the lists stay
// equal to a model that appends and fills a removed place with the last
// element, and every lookup still answers.
TEST_F(WorldTest, RegistryListsFollowTheModelAtScale) {
  constexpr u32 kCount = 50000;
  std::vector<UUID> model_uuids;
  std::vector<u32> model_entities;
  auto uuid_of = [](u32 e) { return UUID{0x100000000ull + e, 0x8000000000000000ull | e}; };
  for (u32 e = 1; e <= kCount; ++e) {
    modifiers_attach_uuid(kT, e, uuid_of(e));
    model_uuids.push_back(uuid_of(e));
    model_entities.push_back(e);
  }
  // Attaching again changes nothing.
  for (u32 e = 1; e <= kCount; e += 97) modifiers_attach_uuid(kT, e, uuid_of(e));
  ASSERT_EQ(instances(kT), model_uuids);
  ASSERT_EQ(entities(kT), model_entities);

  // The model's own places, so that it stays linear at this size.
  std::vector<u32> place(kCount + 1);
  for (u32 i = 0; i < kCount; ++i) place[model_entities[i]] = i;
  auto model_remove = [&](u32 e) {
    const u32 i = place[e];
    model_entities[i] = model_entities.back();
    model_uuids[i] = model_uuids.back();
    place[model_entities[i]] = i;
    model_entities.pop_back();
    model_uuids.pop_back();
  };
  // Remove every third entity, from the back and from the front in turn.
  u32 removed = 0;
  for (u32 k = 0; k < kCount / 3; ++k) {
    const u32 e = (k % 2) ? 3 * (k / 2) + 1 : kCount - 3 * (k / 2);
    if (modifiers_get_entity(uuid_of(e)) != e) continue;
    modifiers_detach_uuid(kT, e, uuid_of(e), true);
    model_remove(e);
    ++removed;
  }
  ASSERT_GT(removed, kCount / 4);
  ASSERT_EQ(instances(kT), model_uuids);
  ASSERT_EQ(entities(kT), model_entities);
  for (u32 e : model_entities) {
    ASSERT_EQ(modifiers_get_uuid(kT, e), uuid_of(e));
    ASSERT_EQ(attached(e), (std::vector<UUID>{uuid_of(e)}));
  }
  // Detaching what is gone changes nothing; then everything goes.
  const u32 gone = kCount;
  modifiers_detach_uuid(kT, gone, uuid_of(gone), true);
  ASSERT_EQ(entities(kT), model_entities);
  for (u32 e : std::vector<u32>(model_entities)) modifiers_detach_uuid(kT, e, uuid_of(e), true);
  EXPECT_TRUE(instances(kT).empty());
  EXPECT_FALSE(vx::hash::has(universe_->modifiers.uuids_by_type, kT));
  EXPECT_EQ(universe_->modifiers.position_in_uuids_by_type._entries.size, 0u);
  EXPECT_EQ(universe_->modifiers.position_in_entities_by_type._entries.size, 0u);

  // One entity with many types, detached from the middle outwards.
  constexpr u32 kTypes = 5000;
  std::vector<ID32> model_types;
  for (u32 t = 1; t <= kTypes; ++t) {
    modifiers_attach_uuid(t, 7, uuid_of(t));
    model_types.push_back(t);
  }
  for (u32 t = kTypes / 2; t >= 1; t -= 2) {
    modifiers_detach_uuid(t, 7, uuid_of(t), true);
    auto it = std::find(model_types.begin(), model_types.end(), t);
    ASSERT_NE(it, model_types.end());
    *it = model_types.back();
    model_types.pop_back();
  }
  EXPECT_EQ(types(7), model_types);
  EXPECT_EQ(attached(7).size(), model_types.size());
  for (ID32 t : std::vector<ID32>(model_types)) modifiers_detach_uuid(t, 7, uuid_of(t), true);
  EXPECT_TRUE(types(7).empty());
  EXPECT_EQ(universe_->modifiers.position_in_types_by_entity._entries.size, 0u);
  EXPECT_EQ(universe_->modifiers.position_in_uuids_by_entity._entries.size, 0u);
}

// The registry's rules applied one call at a time.
struct RegistryModel {
  std::map<std::pair<ID32, u32>, UUID> pair;
  std::map<std::pair<u64, u64>, ID32> type_of;
  std::map<std::pair<u64, u64>, u32> entity_of;
  std::map<ID32, std::vector<UUID>> uuids_by_type;
  std::map<ID32, std::vector<u32>> entities_by_type;
  std::map<u32, std::vector<ID32>> types_by_entity;
  std::map<u32, std::vector<UUID>> uuids_by_entity;
  static std::pair<u64, u64> k(const UUID& u) { return {u.first, u.second}; }
  template <typename T>
  static void add(std::vector<T>& v, const T& x) {
    if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
  }
  template <typename T>
  static void drop(std::vector<T>& v, const T& x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
  }
  void attach(ID32 t, u32 e, const UUID& u) {
    pair[{t, e}] = u;
    type_of[k(u)] = t;
    entity_of[k(u)] = e;
    add(uuids_by_type[t], u);
    add(entities_by_type[t], e);
    add(types_by_entity[e], t);
    add(uuids_by_entity[e], u);
  }
  void detach(ID32 t, u32 e, const UUID& u) {
    pair.erase({t, e});
    type_of.erase(k(u));
    entity_of.erase(k(u));
    drop(uuids_by_type[t], u);
    drop(entities_by_type[t], e);
    drop(types_by_entity[e], t);
    drop(uuids_by_entity[e], u);
  }
  void set(ID32 t, u32 e, const UUID& u) {
    if (u.first == 0 || u.second == 0) return;
    auto it = pair.find({t, e});
    const UUID current = it == pair.end() ? UUID{} : it->second;
    if (current == u) return;
    if (current.first != 0 && current.second != 0) detach(t, e, current);
    attach(t, e, u);
  }
};

// A fixed run of pseudo-random choices (a 64-bit linear congruential
// generator), the same in every run of a test.
struct Choices {
  u64 state;
  // One of 0 .. n - 1.
  u32 next(u32 n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)((state >> 33) % n);
  }
};

// Every registry answer against the model's: instances and entities by type,
// types and UUIDs by entity (ids 1 to entity_count), each pair's UUID, and
// the type and entity of UUIDs 0 to uuid_count - 1.
template <typename UuidOf>
void expect_registry_as_model(RegistryModel& m, const std::vector<ID32>& kinds, u32 entity_count, UuidOf uuid_of,
                              u32 uuid_count) {
  for (const ID32 t : kinds) {
    EXPECT_EQ(instances(t), m.uuids_by_type[t]);
    EXPECT_EQ(entities(t), m.entities_by_type[t]);
  }
  for (u32 e = 1; e <= entity_count; ++e) {
    EXPECT_EQ(types(e), m.types_by_entity[e]) << e;
    EXPECT_EQ(attached(e), m.uuids_by_entity[e]) << e;
    for (const ID32 t : kinds) {
      auto it = m.pair.find({t, e});
      EXPECT_EQ(modifiers_get_uuid(t, e), it == m.pair.end() ? UUID{} : it->second);
    }
  }
  for (u32 i = 0; i < uuid_count; ++i) {
    auto t = m.type_of.find(RegistryModel::k(uuid_of(i)));
    auto e = m.entity_of.find(RegistryModel::k(uuid_of(i)));
    EXPECT_EQ(modifiers_get_module(uuid_of(i)), t == m.type_of.end() ? 0u : t->second) << i;
    EXPECT_EQ(modifiers_get_entity(uuid_of(i)), e == m.entity_of.end() ? 0u : e->second) << i;
  }
}

// Attaches wait in a short buffer until the registry is next read: a long run
// of attaches over repeated pairs, types and UUIDs, with sets, detaches and
// reads now and then, answers exactly as a model that applies each call at once.
TEST_F(WorldTest, RegistryAttachesEnteredTogetherAnswerAsIfEnteredOneByOne) {
  const std::vector<ID32> kinds = {kT, kOther, vexa::hash32("vexa: modifier/third")};
  auto uuid_of = [](u32 i) { return UUID{0x5000000000000000ull + i, 0x8000000000000000ull | (i * 7919u)}; };
  RegistryModel m;
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    expect_registry_as_model(m, kinds, 40, uuid_of, 150);
  };
  Choices choices{0x9E3779B97F4A7C15ull};
  auto next = [&](u32 n) { return choices.next(n); };
  for (u32 step = 0; step < 1200; ++step) {
    const ID32 t = kinds[next(3)];
    const u32 e = 1 + next(40);
    const UUID u = uuid_of(next(150));
    const u32 what = next(100);
    if (what < 85) {
      modifiers_attach_uuid(t, e, u);
      m.attach(t, e, u);
    } else if (what < 93) {
      modifiers_set_uuid(t, e, u);
      m.set(t, e, u);
    } else if (what < 98) {
      // Detaching the pair's own UUID, as a module's destroy does.
      auto it = m.pair.find({t, e});
      const UUID current = it == m.pair.end() ? u : it->second;
      modifiers_detach_uuid(t, e, current, true);
      m.detach(t, e, current);
    } else {
      EXPECT_EQ(modifiers_get_entity(u), m.entity_of.count(RegistryModel::k(u)) ? m.entity_of[RegistryModel::k(u)] : 0u);
    }
    if (step == 300) check("in the middle");
  }
  check("at the end");
}

// A module's record attaches the UUID it drew and the loader then sets the
// stored one on the same pair before anything reads the registry: over pairs
// that are new or held already and drawn UUIDs that are new or known
// already, the registry answers as the model that applies both calls at once.
TEST_F(WorldTest, RegistrySetRightAfterAttachAnswersAsTheModel) {
  const std::vector<ID32> kinds = {kT, kOther};
  auto uuid_of = [](u32 i) { return UUID{0x6000000000000000ull + i, 0x8000000000000000ull | (i * 104729u)}; };
  RegistryModel m;
  auto check = [&](u32 step) {
    SCOPED_TRACE(step);
    expect_registry_as_model(m, kinds, 6, uuid_of, 12);
  };
  Choices choices{0x2545F4914F6CDD1Dull};
  auto next = [&](u32 n) { return choices.next(n); };
  for (u32 step = 0; step < 400; ++step) {
    const ID32 t = kinds[next(2)];
    const u32 e = 1 + next(6);
    const UUID drawn = uuid_of(next(12)), stored = uuid_of(next(12));
    const u32 what = next(10);
    if (what < 7) {
      modifiers_attach_uuid(t, e, drawn);
      modifiers_set_uuid(t, e, stored);
      m.attach(t, e, drawn);
      m.set(t, e, stored);
    } else {
      auto it = m.pair.find({t, e});
      const UUID current = it == m.pair.end() ? drawn : it->second;
      modifiers_detach_uuid(t, e, current, true);
      m.detach(t, e, current);
    }
    if (step % 50 == 49) check(step);
  }
}

}  // namespace
}  // namespace world_test

// The values and tags modifiers: typed values per entity (a getter of another
// type answers its default), removal order, tags kept in both directions, and
// refusals of broken preconditions.

#include <cstring>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

class ValuesTagsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
    e_ = Entity{w_, create_entity(w_)};
  }
  World w_ = 0;
  Entity e_;
};

TEST_F(ValuesTagsTest, EachTypedGetterAnswersItsDefaultForAValueOfAnotherType) {
  ASSERT_TRUE(create_values(e_));
  EXPECT_TRUE(values_has(e_));
  EXPECT_TRUE(values_set_bool(e_, id("b"), true));
  EXPECT_TRUE(values_set_number(e_, id("n"), 2.5));
  EXPECT_TRUE(values_set_string(e_, id("s"), "hey", 3));
  EXPECT_TRUE(values_set_float2(e_, id("f2"), 1, 2));
  EXPECT_TRUE(values_set_float3(e_, id("f3"), 1, 2, 3));
  EXPECT_TRUE(values_set_float4(e_, id("f4"), 1, 2, 3, 4));
  // Every getter over every stored key: its own type gives the value, any
  // other (shorter or longer) gives the default.
  const char* keys[] = {"b", "n", "s", "f2", "f3", "f4", "absent"};
  for (const char* k : keys) {
    const std::string key = k;
    EXPECT_EQ(values_get_bool(e_, id(k), false), key == "b") << k;
    EXPECT_EQ(values_get_number(e_, id(k), -1), key == "n" ? 2.5 : -1) << k;
    i32 length = 77;
    const char* s = values_get_string(e_, id(k), "dflt", &length);
    EXPECT_EQ(std::string(s, key == "s" ? 3 : 4), key == "s" ? "hey" : "dflt") << k;
    EXPECT_EQ(length, key == "s" ? 3 : 77) << k;
    f64 v4[4] = {-1, -1, -1, -1};
    values_get_float4(e_, id(k), v4);
    EXPECT_EQ(v4[3], key == "f4" ? 4 : -1) << k;
    f64 v3[3] = {-1, -1, -1};
    values_get_float3(e_, id(k), v3);
    EXPECT_EQ(v3[2], key == "f3" ? 3 : -1) << k;
    f64 v2[2] = {-1, -1};
    values_get_float2(e_, id(k), v2);
    EXPECT_EQ(v2[1], key == "f2" ? 2 : -1) << k;
  }
  EXPECT_EQ(values_get_type(e_, id("f3")), (u8)ValuesType::float3);
  EXPECT_EQ(values_get_type(e_, id("absent")), 0);
  // A set changes type and size in place.
  EXPECT_TRUE(values_set_number(e_, id("b"), 7));
  EXPECT_EQ(values_get_type(e_, id("b")), (u8)ValuesType::number);
  EXPECT_EQ(values_get_number(e_, id("b"), 0), 7);
  EXPECT_FALSE(values_get_bool(e_, id("b"), false));
  // An empty string is stored with size 0.
  EXPECT_TRUE(values_set_string(e_, id("s"), "", 0));
  i32 length = 9;
  values_get_string(e_, id("s"), "x", &length);
  EXPECT_EQ(length, 0);
}

TEST_F(ValuesTagsTest, RemovingAKeyMovesTheLastIntoItsPlaceAndClearKeepsTheRecord) {
  ASSERT_TRUE(create_values(e_));
  for (const char* k : {"a", "b", "c"}) values_set_number(e_, id(k), 1);
  EXPECT_TRUE(values_remove_key(e_, id("a")));
  EXPECT_FALSE(values_remove_key(e_, id("a")));
  Out<ID32> keys;
  values_get_keys(e_, keys);
  EXPECT_EQ(keys.vec(), (std::vector<ID32>{id("c"), id("b")}));
  values_remove_all(e_);
  EXPECT_TRUE(values_has(e_));
  EXPECT_FALSE(values_has_key(e_, id("b")));
  destroy_values(e_);
  EXPECT_FALSE(values_has(e_));
  destroy_values(e_);  // nothing left: nothing happens
}

TEST_F(ValuesTagsTest, BrokenPreconditionsAreReportedAndRefused) {
  EXPECT_FALSE(values_set_number(e_, id("n"), 1));
  EXPECT_TRUE(logged("the entity has no values"));
  EXPECT_EQ(values_get_number(e_, id("n"), 3), 3);
  ASSERT_TRUE(create_values(e_));
  EXPECT_FALSE(create_values(e_));
  EXPECT_TRUE(logged("the entity has values already"));
  EXPECT_FALSE(values_set_string(e_, id("s"), nullptr, 4));
  EXPECT_FALSE(values_set_string(e_, id("s"), "abc", -1));
  EXPECT_FALSE(tags_add(e_, id("t")));
  EXPECT_TRUE(logged("the entity has no tags"));
  EXPECT_FALSE(tags_has_tag(e_, id("t")));
  tags_clear(e_);  // no tag list: nothing happens
  ASSERT_TRUE(create_tags(e_));
  EXPECT_FALSE(create_tags(e_));
}

TEST_F(ValuesTagsTest, TagsKeepBothDirectionsInStep) {
  const Entity a{w_, e_.id}, b{w_, create_entity(w_)}, c{w_, create_entity(w_)};
  for (const Entity& x : {a, b, c}) {
    ASSERT_TRUE(create_tags(x));
    EXPECT_TRUE(tags_add(x, id("t")));
  }
  EXPECT_TRUE(tags_add(a, id("t")));  // twice: one copy each way
  EXPECT_TRUE(tags_add(a, id("u")));
  Out<ID32> of_a;
  tags_list(a, of_a);
  EXPECT_EQ(of_a.vec(), (std::vector<ID32>{id("t"), id("u")}));
  EXPECT_TRUE(tags_remove(a, id("t")));
  Out<u32> with_t;
  tags_list_entities(w_, id("t"), with_t);
  EXPECT_EQ(with_t.vec(), (std::vector<u32>{c.id, b.id}));
  // A tag that was never added leaves the output as it was.
  Out<u32> untouched;
  vx::array::push_back(untouched, 42u);
  tags_list_entities(w_, id("never"), untouched);
  EXPECT_EQ(untouched.vec(), (std::vector<u32>{42u}));
  destroy_tags(b);
  EXPECT_FALSE(tags_has(b));
  tags_list_entities(w_, id("t"), with_t);
  EXPECT_EQ(with_t.vec(), (std::vector<u32>{c.id}));
  tags_clear(c);
  tags_list_entities(w_, id("t"), with_t);
  EXPECT_TRUE(with_t.vec().empty());
  EXPECT_TRUE(tags_has(c));
  // Destroying an entity takes its values and tags (and their registry instances) along.
  ASSERT_TRUE(create_values(a));
  EXPECT_NE(modifiers_get_uuid(kValuesModifier, a.id), vexa::unique::UUID{});
  destroy_entity(a);
  destruction_frame();
  EXPECT_FALSE(tags_has(a));
  EXPECT_FALSE(values_has(a));
  EXPECT_EQ(modifiers_get_uuid(kValuesModifier, a.id), vexa::unique::UUID{});
  EXPECT_EQ(modifiers_get_uuid(kTagsModifier, a.id), vexa::unique::UUID{});
}

}  // namespace
}  // namespace world_test

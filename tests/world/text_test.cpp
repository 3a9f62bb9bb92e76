// Texts: the record and render text a create makes and a destroy releases,
// the geometry in the world's render set, transforms, refusals for entities
// without a text or with one already; localized texts: literal one-pass
// substitution of arguments, the localized list, and resolving again once
// after a language change, in each world's next tick.

#include <cstring>
#include <string>

#include "render/vexa.render.text.h"
#include "tests/world/world_fixture.h"
#include "vexa.localization.h"
#include "vexa.names.h"

namespace world_test {
namespace {

using vexa::hash32;

// Checks world texts against the state they must keep in step: the world's record, the render text
// with its geometry, the list of localized entities and the localization table. The fixture gives
// each test one world, one material and the same two keys in English and French, with English
// current, so a switch to French shows up in the string. Tests act through the text functions,
// then read the string back or look straight into the world's records and render set. Changes to
// transforms and language arrive only with a world tick, and a queued entity goes only in the
// destruction frame, so the order of these calls is part of what is tested.
class TextTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    vexa::loc::init();
    vexa::loc::add_language(id("en"), nullptr);
    vexa::loc::add_language(id("fr"), nullptr);
    vexa::loc::set_primary(id("en"));
    vexa::loc::set_language(id("en"));
    vexa::loc::add(id("en"), id("game"), id("hello"), "Hello {0}, {1}!");
    vexa::loc::add(id("fr"), id("game"), id("hello"), "Bonjour {0}, {1} !");
    vexa::loc::add(id("en"), id("game"), id("title"), "Title");
    vexa::loc::add(id("fr"), id("game"), id("title"), "Titre");
    w_ = create_world(id("w"));
    define_basis("plain");
    material_ = vexa::render::create_material(render_, id("plain"));
    ASSERT_NE(material_, 0u);
  }
  // Localization goes first, the reverse of SetUp, where it is started on top of the base fixture.
  void TearDown() override {
    vexa::loc::destroy();
    WorldTest::TearDown();
  }
  // The entity gets no transform. The check is EXPECT because ASSERT returns without a value and
  // cannot be used in a function that returns one.
  Entity text() {
    const Entity e{w_, create_entity(w_)};
    const float white[4] = {1, 1, 1, 1};
    EXPECT_TRUE(text_create(e, material_, 16, 0, white));
    return e;
  }
  // A null answer and an empty text both come back as "", so a test that must tell them apart asks
  // text_has as well.
  std::string string_of(const Entity& e) {
    u32 n = 0;
    const char* s = text_get_text(e, &n);
    return s ? std::string(s, n) : std::string();
  }
  std::vector<u32> localized() { return ids(world_find(w_)->texts.localized); }
  // Takes a geometry id rather than an entity, so a test can still ask about it after the text is
  // gone.
  bool in_set(u32 geometry) {
    Out<u32> all;
    vexa::render::set_get_geometry(render_, world_get_render_set(w_), all);
    for (u32 g : all) if (g == geometry) return true;
    return false;
  }

  World w_ = 0;
  u32 material_ = 0;
};

// The pointers in p lead into args, which is held by value and lives until the return. The loop
// variable must stay a reference: c_str() of a copy would dangle.
std::string substitute(const char* text, std::vector<std::string> args) {
  std::vector<const char*> p;
  std::vector<u32> n;
  for (const std::string& a : args) p.push_back(a.c_str()), n.push_back((u32)a.size());
  Out<char> out;
  text_substitute(text, (u32)std::strlen(text), p.data(), n.data(), (i32)args.size(), out);
  return std::string(out.data, out.size);
}

TEST(TextSubstitute, ArgumentsAreCopiedLiterallyInOnePass) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  };
  // A placeholder counts only as a plain index with an argument behind it; otherwise its
  // characters stay. With 16 arguments {15} is the last one, "p", and not {1} followed by a 5. A
  // leading zero, a letter, empty braces, an unclosed brace and an index too large for 32 bits are
  // all copied through.
  const std::vector<Case> cases = {
      {"Hello {0}, {1}!", {"Ann", "Bob"}, "Hello Ann, Bob!"},
      {"{0} and {0}", {"x"}, "x and x"},
      {"{0} {1} {2}", {"a", "b"}, "a b {2}"},
      {"nothing {0}", {}, "nothing {0}"},
      // An argument holding a later placeholder keeps it as it is.
      {"{0}", {"{1}", "x"}, "{1}"},
      // Dollar signs are plain characters, not replacement sequences.
      {"Player {0} wins", {"$5"}, "Player $5 wins"},
      {"{0}", {"$&$1$$"}, "$&$1$$"},
      {"{15}{1}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}, "pb"},
      {"{01} {x} {} {", {"a", "b"}, "{01} {x} {} {"},
      {"{1000000000000}", {"a"}, "{1000000000000}"},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute(c.text, c.args), c.expected) << c.text;
}

// Past `most` bytes nothing more is built, yet the whole length is answered.
TEST(TextSubstitute, StopsBuildingPastTheLimitAndCountsTheWhole) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "{0}";
  const std::string arg(1000, 'a');
  const char* args[1] = {arg.c_str()};
  const u32 lengths[1] = {(u32)arg.size()};
  Out<char> out;
  // The whole length is 1000 * 1000 bytes. Four arguments make 4000 bytes and a fifth would pass
  // 4096, so the output ends after the fourth: an argument is not cut to fill the rest.
  EXPECT_EQ(text_substitute(text.c_str(), (u32)text.size(), args, lengths, 1, out, 4096), 1000000u);
  EXPECT_EQ(out.size, 4000u);
  EXPECT_EQ(std::string(out.data, out.size), std::string(4000, 'a'));
  Out<char> whole;
  // 1 + 1000 + 1 bytes meet the limit exactly, which still counts as fitting.
  EXPECT_EQ(text_substitute("x{0}y", 5, args, lengths, 1, whole, 1002), 1002u);
  EXPECT_EQ(whole.size, 1002u);
}

TEST_F(TextTest, CreateAndDestroyKeepTheRecordRenderTextAndRegistryTogether) {
  Entity e{w_, create_entity(w_)};
  // The transform exists before the text, so the geometry must take its position at creation: x is
  // checked as 3 before any tick has run.
  transform_create(nullptr, e, {3, 4, 0}, {}, {1, 1, 1});
  const float white[4] = {1, 1, 1, 1};
  // Counted first because later checks compare against this number, not against zero.
  const u32 texts_before = vexa::render::asset_pools(render_).texts.count();
  ASSERT_TRUE(text_create(e, material_, 16, 0, white));
  const TextData* t = text_get(e);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->loc.space, hash32("game"));
  // Key 0 means not localized, which is why the new text is missing from the list although its
  // space is already set.
  EXPECT_EQ(t->loc.key, 0u);
  EXPECT_EQ(t->loc.arg_count, 0);
  EXPECT_TRUE(localized().empty());
  const u32 geometry = text_get_geometry(e);
  ASSERT_NE(geometry, 0u);
  EXPECT_TRUE(in_set(geometry));
  EXPECT_EQ(world_render_get_entity(w_, geometry), e.id);
  float m[16];
  vexa::render::geometry_get_world_matrix(render_, geometry, m);
  EXPECT_EQ(m[12], 3.0f);
  world_find(w_)->transforms.set_pos_world(e.id, 8, 4, 0, TransformSource::user);
  // The move reaches the geometry's matrix in the tick.
  world_tick(w_, 1.0 / 60);
  vexa::render::geometry_get_world_matrix(render_, geometry, m);
  EXPECT_EQ(m[12], 8.0f);
  text_set_size(e, 32);
  EXPECT_EQ(text_get_size(e), 32.0);
  text_set_align(e, 2);
  EXPECT_EQ(text_get_align(e), 2);

  // A second create is refused and makes nothing.
  EXPECT_FALSE(text_create(e, material_, 16, 0, white));
  EXPECT_EQ(vexa::render::asset_pools(render_).texts.count(), texts_before + 1);
  Out<u32> texts;
  modifiers_get_entities(kTextModifier, texts);
  EXPECT_EQ(texts.vec(), std::vector<u32>{e.id});

  // Localized before it is destroyed, so the destruction also has to take the entity off the list.
  text_set_loc(e, id("game"), id("title"));
  EXPECT_EQ(localized(), std::vector<u32>{e.id});
  destroy_entity(e);
  destruction_frame();
  EXPECT_FALSE(text_has(e));
  EXPECT_TRUE(localized().empty());
  EXPECT_FALSE(in_set(geometry));
  EXPECT_EQ(vexa::render::asset_pools(render_).texts.count(), texts_before);
  Out<u32> with_text;
  modifiers_get_entities(kTextModifier, with_text);
  EXPECT_EQ(with_text.size, 0u);
}

TEST_F(TextTest, WritesToEntitiesWithoutATextAreRefused) {
  const Entity none{w_, create_entity(w_)};
  const float red[4] = {1, 0, 0, 1};
  text_set_size(none, 40);
  text_set_color(none, red);
  text_set_loc(none, id("game"), id("title"));
  text_set_text_buffer(none, "x", 1);
  // No text was made in this world, so record 0 belongs to no entity. A write that skipped the
  // check for a missing text and landed there would show as a changed key or render text.
  const TextData& placeholder = world_find(w_)->texts.records._items[0];
  EXPECT_EQ(placeholder.render_text, 0u);
  EXPECT_EQ(placeholder.loc.key, 0u);
  EXPECT_EQ(placeholder.loc.space, hash32("game"));
  EXPECT_TRUE(localized().empty());
  EXPECT_EQ(text_get_size(none), 0.0);
  EXPECT_FALSE(text_has(none));
}

TEST_F(TextTest, LocalizedTextsResolveWithArgumentsAndKeepTheListRight) {
  const Entity e = text();
  const ID32 args[2] = {vexa::id32("Ann"), vexa::id32("$5")};
  text_set_loc_with_args(e, id("game"), id("hello"), args, 2);
  EXPECT_EQ(string_of(e), "Hello Ann, $5!");
  // Setting the same text twice must leave one entry in the list, not two.
  text_set_loc_with_args(e, id("game"), id("hello"), args, 2);
  EXPECT_EQ(localized(), std::vector<u32>{e.id});
  // An argument the name registry does not know.
  const ID32 unknown[2] = {args[0], 0x12345678};
  text_set_loc_with_args(e, id("game"), id("hello"), unknown, 2);
  EXPECT_EQ(string_of(e), "Hello Ann, MISSING.STRING!");
  // More than 16 arguments are refused.
  ID32 many[17] = {};
  // The call is refused as a whole: neither the new key nor the first 16 arguments are taken, and
  // the old string stays.
  text_set_loc_with_args(e, id("game"), id("title"), many, 17);
  EXPECT_EQ(string_of(e), "Hello Ann, MISSING.STRING!");
  // Key 0 empties the text and leaves the list.
  text_set_loc(e, id("game"), 0);
  EXPECT_EQ(string_of(e), "");
  EXPECT_TRUE(localized().empty());
}

// A localized text longer than a text may be is refused with the limit's
// line, naming its whole length, and the text is left empty.
TEST_F(TextTest, ALocalizedTextPastTheLimitIsLeftEmptyWithTheLimitsLine) {
  const Entity e = text();
  std::string many;
  for (int i = 0; i < 20; ++i) many += "{0}";
  vexa::loc::add(id("en"), id("game"), id("many"), many.c_str());
  const std::string arg(20000, 'z');
  // Making the id from the string also registers the name, which is how the resolver gets from the
  // id back to the 20000 characters. Twenty of them make the 400000 bytes in the log line.
  const ID32 args[1] = {vexa::id32(arg.c_str(), (u32)arg.size())};
  text_set_loc_with_args(e, id("game"), id("many"), args, 1);
  EXPECT_EQ(string_of(e), "");
  EXPECT_TRUE(logged("vexa / render / text / a text takes at most 262144 bytes, got 400000: the text is left empty"));
  // Only the string is empty; the entity stays localized.
  EXPECT_EQ(localized(), std::vector<u32>{e.id});
  // Within the limit the same key shows the whole text.
  const std::string small(1000, 'y');
  const ID32 fits[1] = {vexa::id32(small.c_str(), (u32)small.size())};
  text_set_loc_with_args(e, id("game"), id("many"), fits, 1);
  // 20 * 1000 bytes, well under the limit.
  EXPECT_EQ(string_of(e), std::string(20000, 'y'));
}

TEST_F(TextTest, ALanguageChangeResolvesLocalizedTextsOnceInTheNextTick) {
  const Entity a = text(), b = text(), plain = text(), doomed = text();
  const World w2 = create_world(id("w2"));
  const Entity other{w2, create_entity(w2)};
  const float white[4] = {1, 1, 1, 1};
  ASSERT_TRUE(text_create(other, material_, 16, 0, white));
  const ID32 args[2] = {vexa::id32("Ann"), vexa::id32("Bob")};
  text_set_loc_with_args(a, id("game"), id("hello"), args, 2);
  text_set_loc(b, id("game"), id("title"));
  text_set_loc(plain, id("game"), id("title"));
  // Writing a plain string ends the localization, so the language change below must leave this
  // text alone.
  text_set_text_buffer(plain, "plain", 5);
  text_set_loc(doomed, id("game"), id("title"));
  text_set_loc(other, id("game"), id("title"));
  EXPECT_EQ(string_of(a), "Hello Ann, Bob!");

  // The first tick resolves nothing: the language has not changed.
  vexa::render::text_set_text_buffer(render_, text_get_render_text(b), "kept", 4);
  world_tick(w_, 1.0 / 60);
  // "kept" went straight into the render text while the record still holds the title key, so
  // resolving again would have put "Title" back.
  EXPECT_EQ(string_of(b), "kept");

  vexa::loc::set_language(id("fr"));
  // Only queued here: no destruction frame runs in this test, so the text can still be read below.
  destroy_entity(doomed);
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(string_of(a), "Bonjour Ann, Bob !");
  EXPECT_EQ(string_of(b), "Titre");
  EXPECT_EQ(string_of(plain), "plain");
  EXPECT_EQ(string_of(doomed), "Title");  // queued for destruction: skipped
  // Each world notices in its own tick.
  EXPECT_EQ(string_of(other), "Title");
  world_tick(w2, 1.0 / 60);
  EXPECT_EQ(string_of(other), "Titre");
  // Once: a second tick in the same language changes nothing.
  vexa::render::text_set_text_buffer(render_, text_get_render_text(b), "kept", 4);
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(string_of(b), "kept");
}

TEST_F(TextTest, ATextMadeWithoutALiveMaterialJoinsTheRenderSetWhenItGetsOne) {
  const Entity e{w_, create_entity(w_)};
  const float white[4] = {1, 1, 1, 1};
  // Material 0 does not make the create fail; the text just has no geometry yet.
  ASSERT_TRUE(text_create(e, 0, 16, 0, white));
  EXPECT_EQ(text_get_geometry(e), 0u);
  text_set_material(e, material_);
  const u32 geometry = text_get_geometry(e);
  ASSERT_NE(geometry, 0u);
  EXPECT_TRUE(in_set(geometry));
  EXPECT_EQ(world_render_get_entity(w_, geometry), e.id);
  // Destroys the text alone, not the entity, and the geometry leaves the set at once, without a
  // destruction frame.
  text_destroy(e);
  EXPECT_FALSE(in_set(geometry));
}

}  // namespace
}  // namespace world_test

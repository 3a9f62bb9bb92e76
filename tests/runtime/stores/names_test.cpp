// Name registry: recording through hashing, lookups, seeds.
#include <cstring>

#include "stores_fixture.h"

namespace stores_test {
namespace {

using NamesTest = StoresTest;

// With no bytes to mix in, the FNV hash stays at its 32-bit starting value, 0x811c9dc5. Empty text
// is a real entry, so get returns an empty string for it and not null.
TEST_F(NamesTest, EmptyTextIsRecordedUnderTheOffsetBasis) {
  const vexa::ID32 id = vexa::id32("");
  EXPECT_EQ(id, 0x811c9dc5u);
  // Starts at 99 so that the zero checked below must have been written by get.
  u32 length = 99;
  const char* text = vexa::names::get(id, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0u);
}

TEST_F(NamesTest, HashingTwiceRecordsOnceAndReportsTheLength) {
  const vexa::ID32 a = vexa::id32("player.health");
  const vexa::ID32 b = vexa::id32("player.health");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, vexa::hash32("player.health"));
  u32 length = 0;
  const char* first = vexa::names::get(a, &length);
  EXPECT_STREQ(first, "player.health");
  EXPECT_EQ(length, 13u);
  // EXPECT_EQ on two char pointers compares addresses, not text, so this shows that both lookups
  // return the same storage.
  EXPECT_EQ(vexa::names::find(a), first);  // the same stored copy
}

// The zero in the middle counts as data: all five bytes are hashed and stored, and a terminator is
// added after them at index 5. The comparison uses memcmp because a string compare would stop
// after "ab".
TEST_F(NamesTest, LengthFormHashesExactlyThoseBytes) {
  const char bytes[] = {'a', 'b', 0, 'c', 'd'};
  const vexa::ID32 id = vexa::id32(bytes, 5);
  EXPECT_EQ(id, vexa::hash32(bytes, 5));
  u32 length = 0;
  const char* text = vexa::names::get(id, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(text, bytes, 5), 0);
  EXPECT_EQ(text[5], '\0');
  // Only the first three bytes of "abc" count.
  EXPECT_EQ(vexa::id32("abcdef", 3), vexa::hash32("abc"));
}

TEST_F(NamesTest, FirstTextForAnIdIsKept) {
  // add does not check the text against the id: it stands in for a collision.
  const vexa::ID32 id = vexa::hash32("original");
  // hash32 only computes the id, so it is still free here and the first add claims it.
  vexa::names::add(id, "impostor", 8);
  EXPECT_STREQ(vexa::names::get_or_unknown(id), "impostor");
  // The real text hashing to the same id is silently dropped now.
  EXPECT_EQ(vexa::id32("original"), id);
  EXPECT_STREQ(vexa::names::find(id), "impostor");
  vexa::names::add(id, "third", 5);
  EXPECT_STREQ(vexa::names::find(id), "impostor");
}

TEST_F(NamesTest, NullTextRecordsNothingAndKeepsTheIdFree) {
  const vexa::ID32 id = vexa::hash32("named.later");
  // A null text is ignored even with a length of 4. It must not reserve the id, or the real name
  // hashed later could not be recorded.
  vexa::names::add(id, nullptr, 4);
  EXPECT_EQ(vexa::names::find(id), nullptr);
  EXPECT_STREQ(vexa::names::get_or_unknown(id), "<unknown>");
  EXPECT_EQ(vexa::id32("named.later"), id);
  EXPECT_STREQ(vexa::names::find(id), "named.later");
  // A null text hashed through id32 is the empty text.
  EXPECT_EQ(vexa::id32(nullptr, 3), 0x811c9dc5u);
  EXPECT_STREQ(vexa::names::find(0x811c9dc5u), "");
}

TEST_F(NamesTest, UnknownIdsAnswerUnknownAndLeaveTheLengthAlone) {
  // The id must come from hash32, since id32 would record the text and make it known.
  const vexa::ID32 id = vexa::hash32("never.hashed.through.the.registry");
  EXPECT_STREQ(vexa::names::get_or_unknown(id), "<unknown>");
  // An arbitrary preset that shows a failed get does not write to the length.
  u32 length = 1234;
  EXPECT_EQ(vexa::names::get(id, &length), nullptr);
  EXPECT_EQ(length, 1234u);
  EXPECT_EQ(vexa::names::find(id), nullptr);
}

TEST_F(NamesTest, SeedNamesAreKnownRightAfterInit) {
  const char* seeds[] = {
      "engine.runtime.window.shown", "engine.runtime.window.hidden", "engine.runtime.window.exposed",
      "engine.runtime.window.moved", "engine.runtime.window.resized", "engine.runtime.window.size_changed",
      "engine.runtime.window.minimized", "engine.runtime.window.maximized", "engine.runtime.window.restored",
      "engine.runtime.window.enter", "engine.runtime.window.leave", "engine.runtime.window.focused",
      "engine.runtime.window.unfocused", "engine.runtime.window.close", "engine.runtime.asset.change", "x",
      "y", "id", "type", "path", "root", "name", "event", "renamed", "changed", "created", "removed",
      "complete", "tick", "start", "font.pages", "Image", "vexa: modifier/prototype"};
  // Looking up through hash32 keeps the test honest: id32 would record each name itself and hide a
  // missing seed. The streamed name identifies the one that failed.
  for (const char* s : seeds) EXPECT_STREQ(vexa::names::find(vexa::hash32(s)), s) << s;
}

TEST_F(NamesTest, DestroyedRegistryStillHashesButRecordsNothing) {
  vexa::names::destroy();
  // id32 still returns the right value without a registry, so callers can hash after destroy; only
  // the text is lost.
  EXPECT_EQ(vexa::id32("after.destroy"), vexa::hash32("after.destroy"));
  EXPECT_STREQ(vexa::names::get_or_unknown(vexa::hash32("after.destroy")), "<unknown>");
  vexa::names::init();
  // Names hashed while the registry was down are not recovered by init. They stay unknown until
  // they are hashed through id32 again.
  EXPECT_STREQ(vexa::names::get_or_unknown(vexa::hash32("after.destroy")), "<unknown>");
}

}  // namespace
}  // namespace stores_test

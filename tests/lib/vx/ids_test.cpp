/*
 * Checks how identifiers are made: 32-bit and 64-bit hashes against fixed values, UUID text and
 * parsing, random UUID generation, and base62 digits. A UUID is two 64-bit halves, and parsing
 * must undo formatting. The generation tests require the version and variant bits, and sequences
 * that are independent of the seeded generator, differ between threads and part ways after a fork.
 * Tests that start the seeded generator use the memory fixture and pair its init with destroy.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "io/vexa.random.h"
#include "memory_fixture.h"
#include "vexa.types.h"
#include "vexa.unique.h"

namespace {

using vexa::unique::UUID;

static_assert(vexa::hash32("boolean") == 0x65F46EBFu, "usable for constants");

TEST(Fnv1a, TestVectors) {
  struct Case32 { const char* text; u32 want; };
  const Case32 c32[] = {{"", 0x811C9DC5u},         {"a", 0xE40C292Cu},
                        {"foobar", 0xBF9CF968u},   {"boolean", 0x65F46EBFu},
                        {"*", 0x2F0C9F3Du},        {"engine.runtime.event", 0x8A019477u}};
  for (const auto& c : c32) {
    EXPECT_EQ(vexa::hash32(c.text), c.want) << c.text;
    EXPECT_EQ(vexa::hash32(c.text, std::strlen(c.text)), c.want) << c.text;
    EXPECT_EQ(vexa::hash32(std::string(c.text)), c.want) << c.text;
  }
  EXPECT_EQ(vexa::hash32(nullptr), 0x811C9DC5u);

  // A std::string built with an explicit length keeps the zero bytes of the last case, which a
  // plain C string would cut off after the first byte.
  struct Case64 { std::string bytes; u64 want; };
  const Case64 c64[] = {{"", 0xCBF29CE484222325ull},
                        {"a", 0xAF63DC4C8601EC8Cull},
                        {"foobar", 0x85944171F73967E8ull},
                        {std::string("\x05\0\0\0", 4), 0x2D401A55EEC16520ull}};
  for (const auto& c : c64) EXPECT_EQ(vexa::id64(c.bytes.data(), c.bytes.size()), c.want);
  // Composite keys hash the concatenated bytes of their parts.
  const u32 pair[2] = {vexa::hash32("foo"), vexa::hash32("bar")};
  u8 bytes[8];
  std::memcpy(bytes, &pair[0], 4);
  std::memcpy(bytes + 4, &pair[1], 4);
  EXPECT_EQ(vexa::id64(pair, 8), vexa::id64(bytes, 8));
}

TEST(Uuid, TextRoundTrips) {
  // The first half prints as groups of 8, 4 and 4 digits, the second as 4 and 12, with leading
  // zeros kept.
  struct Case { u64 first, second; const char* text; };
  const Case cases[] = {
      {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, "01234567-89ab-cdef-fedc-ba9876543210"},
      {0, 0, "00000000-0000-0000-0000-000000000000"},
      {0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull, "ffffffff-ffff-ffff-8000-000000000001"},
  };
  for (const Case& c : cases) {
    const UUID u{c.first, c.second};
    const auto text = vexa::unique::uuid_to_string(u);
    EXPECT_STREQ(text.c_str(), c.text);
    EXPECT_EQ(std::strlen(text.c_str()), 36u);
    EXPECT_EQ(vexa::unique::uuid_from_string(c.text), u) << c.text;
  }
}

TEST(Uuid, ParsingTable) {
  struct Case { const char* text; u64 first, second; };
  // Groups are shifted into place and joined by OR: 1-2-3 becomes 1 << 32 | 2 << 16 | 3. An
  // oversized group spills upward, so 1ffff << 16 meets the 1 already at bit 32 and gives
  // 0x1FFFF0003. A failed parse returns zero in both halves, just as the all-zero text does.
  const Case cases[] = {
      {"1-2-3-4-5", 0x0000000100020003ull, 0x0004000000000005ull},
      {"01234567_89ab_cdef_fedc_ba9876543210", 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull},
      {"01234567-89AB-CDEF-FEDC-BA9876543210", 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull},
      {" 1 - 2 -0x3- 4-5", 0x0000000100020003ull, 0x0004000000000005ull},
      {"1-2-3-4-5 ", 0, 0},          // trailing blank
      {"1-2-3-4", 0, 0},             // four groups
      {"1-2-xyz-4-5", 0, 0},         // not hexadecimal
      {"1-2-3-4-5x", 0, 0},          // trailing character
      {"", 0, 0},
      {"1-2-3-4-11112222333344445", 0, 0},  // beyond 64 bits
      {"1-1ffff-3-4-5", 0x00000001FFFF0003ull, 0x0004000000000005ull},  // not masked
  };
  for (const Case& c : cases) {
    const UUID u = vexa::unique::uuid_from_string(c.text);
    EXPECT_EQ(u.first, c.first) << '"' << c.text << '"';
    EXPECT_EQ(u.second, c.second) << '"' << c.text << '"';
  }
  EXPECT_EQ(vexa::unique::uuid_from_string((const char*)nullptr), UUID{});
}

using UuidRandom = MemoryTest;

TEST_F(UuidRandom, RandomUuidsHaveVersionAndVariant) {
  vexa::random::init();
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID u = vexa::unique::make_uuid();
    const auto t = vexa::unique::uuid_to_string(u);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and index 19 that of the
    // fourth; the same bits are then read from the halves.
    EXPECT_EQ(t.text[14], '4');
    EXPECT_NE(std::string("89ab").find(t.text[19]), std::string::npos) << t.text;
    EXPECT_EQ((u.first >> 12) & 0xF, 4u);
    EXPECT_EQ(u.second >> 62, 2u);
    EXPECT_EQ(vexa::unique::uuid_from_string(t.c_str()), u);
    seen.insert(t.text);
  }
  EXPECT_EQ(seen.size(), 200u);

  vexa::random::destroy();
}

TEST_F(UuidRandom, UuidsDoNotFollowTheSeededGenerator) {
  // Two processes seeded alike (the same second) must still make different
  // UUIDs, and making UUIDs leaves a game's repeatable sequence as it was.
  vexa::random::init();
  vexa::random::seed(*vexa::random::global_state(), 1);
  const u64 first_draw = vexa::random::next_u64();
  // Reseeding rewinds to the state before first_draw, so a make_uuid that consumed from that state
  // would shift the next draw.
  vexa::random::seed(*vexa::random::global_state(), 1);
  const UUID a = vexa::unique::make_uuid();
  EXPECT_EQ(vexa::random::next_u64(), first_draw) << "making a UUID advanced the seeded generator";
  vexa::random::seed(*vexa::random::global_state(), 1);
  const UUID b = vexa::unique::make_uuid();
  EXPECT_NE(a, b);
  vexa::random::destroy();
  // Without the engine's generator at all (a tool, or before start-up).
  EXPECT_NE(vexa::unique::make_uuid(), vexa::unique::make_uuid());
}

TEST(UuidFork, AForkedChildMakesUuidsOfItsOwn) {
  // The parent has random bytes waiting for its next UUIDs; a child forked
  // now must not make the same ones.
  (void)vexa::unique::make_uuid();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not return into the test runner to carry on with
  // the remaining tests, or flush output buffered before the fork.
  if (child == 0) {
    const UUID u = vexa::unique::make_uuid();
    const ssize_t n = ::write(fds[1], &u, sizeof u);
    ::_exit(n == (ssize_t)sizeof u ? 0 : 1);
  }
  UUID from_child{};
  ASSERT_EQ(::read(fds[0], &from_child, sizeof from_child), (ssize_t)sizeof from_child);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_NE(from_child, vexa::unique::make_uuid());
}

// Lets UUIDs be keys of an unordered_set. Two UUIDs with the same mix only share a bucket;
// equality still tells them apart.
struct UuidHalves {
  size_t operator()(const UUID& u) const { return (size_t)(u.first * 31 + u.second); }
};

// Many draws in a row, as a large spawn makes them: every one carries the
// version and variant bits, none repeats, and each of the 122 random bits is
// set in about half of them.
TEST(UuidDraws, ManyDrawsCarryTheBitsAndNeverRepeat) {
  constexpr int kDraws = 200000;
  std::unordered_set<UUID, UuidHalves> seen;
  seen.reserve(kDraws);
  int ones[128] = {};
  for (int i = 0; i < kDraws; ++i) {
    const UUID u = vexa::unique::make_uuid();
    ASSERT_EQ((u.first >> 12) & 0xF, 4u) << i;
    ASSERT_EQ(u.second >> 62, 2u) << i;
    ASSERT_TRUE(seen.insert(u).second) << "repeated after " << i << " draws";
    for (int b = 0; b < 64; ++b) {
      ones[b] += (int)((u.first >> b) & 1);
      ones[64 + b] += (int)((u.second >> b) & 1);
    }
  }
  for (int b = 0; b < 128; ++b) {
    // The four version bits are bits 12 to 15 of first; the variant is bits 62 and 63 of second,
    // counted in slots 126 and 127. That leaves 122 to check.
    const bool fixed = (b >= 12 && b < 16) || b >= 126;
    if (fixed) continue;
    // The limits are 90000 and 110000. The count of a fair bit has a standard deviation of about
    // 224, the square root of 200000 / 4, so chance alone will not plausibly reach them.
    EXPECT_GT(ones[b], kDraws * 45 / 100) << "bit " << b;
    EXPECT_LT(ones[b], kDraws * 55 / 100) << "bit " << b;
  }
}

// Threads draw from generators of their own, each seeded apart: their
// sequences share no UUID.
TEST(UuidDraws, ThreadsDrawSequencesOfTheirOwn) {
  constexpr int kDraws = 20000;
  std::vector<UUID> a(kDraws), b(kDraws);
  std::thread ta([&] { for (UUID& u : a) u = vexa::unique::make_uuid(); });
  std::thread tb([&] { for (UUID& u : b) u = vexa::unique::make_uuid(); });
  ta.join();
  tb.join();
  std::unordered_set<UUID, UuidHalves> seen(a.begin(), a.end());
  for (const UUID& u : b) seen.insert(u);
  for (int i = 0; i < 100; ++i) seen.insert(vexa::unique::make_uuid());
  EXPECT_EQ(seen.size(), (size_t)(2 * kDraws + 100));
}

// A forked child and its parent go on with different sequences, not only a
// different next UUID.
TEST(UuidFork, AForkedChildAndItsParentShareNoLaterUuid) {
  constexpr int kDraws = 64;
  (void)vexa::unique::make_uuid();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UUID u[kDraws];
    for (UUID& x : u) x = vexa::unique::make_uuid();
    const ssize_t n = ::write(fds[1], u, sizeof u);
    ::_exit(n == (ssize_t)sizeof u ? 0 : 1);
  }
  UUID from_child[kDraws];
  size_t got = 0;
  // A pipe read may return fewer bytes than asked, so the pieces are gathered until the whole
  // array is in. End of file or an error ends the loop early, and the size check below then stops
  // the test.
  while (got < sizeof from_child) {
    const ssize_t n = ::read(fds[0], (char*)from_child + got, sizeof from_child - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(got, sizeof from_child);
  std::unordered_set<UUID, UuidHalves> parent;
  for (int i = 0; i < kDraws; ++i) parent.insert(vexa::unique::make_uuid());
  for (const UUID& u : from_child) EXPECT_EQ(parent.count(u), 0u);
}

TEST(Base62, EncodeTable) {
  struct Case { u64 value; int position, max_length; const char* want; };
  // Digits go lowest first, using 0-9, A-Z, a-z: 3845 is 1 + 0 * 62 + 1 * 3844, written 101.
  // max_length is an end index, not a count from position, so position 6 of 6 writes nothing. The
  // buffer starts as zeros, so unwritten places show as 0.
  const Case cases[] = {
      {0, 0, 6, "000000"},       {62, 0, 6, "010000"},     {61, 0, 6, "z00000"},
      {10, 0, 6, "A00000"},      {36, 0, 6, "a00000"},     {62 * 62 + 1, 0, 6, "101000"},
      {62 * 62, 0, 2, "000000"},  // digits beyond max_length are dropped
      {5, 6, 6, "000000"},        // position at max_length: nothing written
      {63, 2, 6, "001100"},
  };
  for (const Case& c : cases) {
    char buf[7] = "000000";
    vexa::unique::base62_encode(c.value, buf, c.position, c.max_length);
    EXPECT_STREQ(buf, c.want) << c.value;
  }
  char big[12] = "00000000000";
  // 62^10 is below 2^64 and 62^11 above it, so the largest value needs 11 digits. Its lowest digit
  // is 15, written F, and comes first.
  vexa::unique::base62_encode(0xFFFFFFFFFFFFFFFFull, big, 0, 11);
  EXPECT_STREQ(big, "FQHA61aHgyL");
}

}  // namespace

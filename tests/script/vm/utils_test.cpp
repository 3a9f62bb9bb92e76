// Typed buffers, symbol tables, UTF-8 and index helpers.

#include <cstring>

#include "vm_test_support.h"

using vm_test::VmTest;

namespace {

class BufferTest : public VmTest {};

TEST_F(BufferTest, GrowthGoesByPowersOfTwo) {
  IntBuffer buffer;
  IntBufferInit(&buffer);
  EXPECT_EQ(buffer.data, nullptr);

  // Three elements in an empty buffer round its capacity up to 4, so the fourth write still fits
  // and the fifth doubles the block to 8.
  IntBufferFill(vm, &buffer, 7, 3);
  EXPECT_EQ(buffer.count, 3);
  EXPECT_EQ(buffer.capacity, 4);
  IntBufferWrite(vm, &buffer, 8);
  EXPECT_EQ(buffer.count, 4);
  EXPECT_EQ(buffer.capacity, 4);
  IntBufferWrite(vm, &buffer, 9);
  EXPECT_EQ(buffer.capacity, 8);
  const int expected[] = {7, 7, 7, 8, 9};
  for (int i = 0; i < 5; i++) EXPECT_EQ(buffer.data[i], expected[i]);

  // Clearing releases the block; the buffer is reusable at once.
  IntBufferClear(vm, &buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.capacity, 0);
  // Growth starts over after a clear: one write gives capacity 1, not the 8 reached before.
  IntBufferWrite(vm, &buffer, 1);
  EXPECT_EQ(buffer.capacity, 1);
  IntBufferClear(vm, &buffer);
}

TEST_F(BufferTest, SingleWritesGiveCapacities1248) {
  ByteBuffer buffer;
  ByteBufferInit(&buffer);
  // Entry i is the capacity after i + 1 writes. It changes only when the block is full: the third
  // write takes 2 to 4, the fifth 4 to 8 and the ninth 8 to 16.
  const int capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; i++) {
    ByteBufferWrite(vm, &buffer, (uint8_t)i);
    EXPECT_EQ(buffer.capacity, capacities[i]) << i;
  }
  ByteBufferClear(vm, &buffer);
}

TEST_F(BufferTest, SymbolTableAddFindEnsure) {
  SymbolTable table;
  wrenSymbolTableInit(&table);
  EXPECT_EQ(wrenSymbolTableAdd(vm, &table, "ab", 2), 0);
  EXPECT_EQ(wrenSymbolTableAdd(vm, &table, "abc", 3), 1);
  EXPECT_EQ(wrenSymbolTableFind(&table, "ab", 2), 0);
  EXPECT_EQ(wrenSymbolTableFind(&table, "abc", 3), 1);
  // "a" begins both stored names, yet it is not found: a name matches only over its whole length.
  EXPECT_EQ(wrenSymbolTableFind(&table, "a", 1), -1);
  // Ensure returns the index of a name already present and leaves the count at 2; an unknown name
  // is appended and gets the next index, 2.
  EXPECT_EQ(wrenSymbolTableEnsure(vm, &table, "abc", 3), 1);
  EXPECT_EQ(table.count, 2);
  EXPECT_EQ(wrenSymbolTableEnsure(vm, &table, "x", 1), 2);
  EXPECT_EQ(table.count, 3);
  wrenSymbolTableClear(vm, &table);
}

// The pairs sit on both sides of each change in length, such as 0x7f and 0x80. Numbers outside 0
// to 0x10ffff need 0 bytes, which marks them as not encodable.
TEST(Utf8, EncodeNumBytesBoundaries) {
  struct Case {
    int codePoint;
    int bytes;
  } cases[] = {{0, 1},      {0x7f, 1},     {0x80, 2},     {0x7ff, 2}, {0x800, 3},
               {0xffff, 3}, {0x10000, 4}, {0x10ffff, 4}, {0x110000, 0}, {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(wrenUtf8EncodeNumBytes(c.codePoint), c.bytes) << std::hex << c.codePoint;
}

TEST(Utf8, EncodeWritesStandardForms) {
  struct Case {
    int codePoint;
    const char* bytes;
  } cases[] = {{0x41, "\x41"},
               {0xe9, "\xc3\xa9"},
               {0x20ac, "\xe2\x82\xac"},
               {0x1f600, "\xf0\x9f\x98\x80"},
               {0x10ffff, "\xf4\x8f\xbf\xbf"}};
  for (const Case& c : cases) {
    uint8_t out[4] = {};
    int length = wrenUtf8Encode(c.codePoint, out);
    // strlen gives the expected length only because no case contains a zero byte; code point 0
    // could not be added to this table.
    ASSERT_EQ(length, (int)std::strlen(c.bytes)) << std::hex << c.codePoint;
    EXPECT_EQ(std::memcmp(out, c.bytes, (size_t)length), 0) << std::hex << c.codePoint;
  }
}

TEST(Utf8, DecodeAcceptsWellFormedAndRejectsBrokenInput) {
  struct Case {
    const char* bytes;
    // The number of bytes the decoder may read: a sequence cut short by it gives -1, as "\xe2\x82"
    // with length 2 does.
    uint32_t length;
    int result;
  } cases[] = {
      {"A", 1, 0x41},
      {"\xc3\xa9", 2, 0xe9},
      {"\xc3", 1, -1},
      {"\xc3\x41", 2, -1},
      {"\xe2\x82\xac", 3, 0x20ac},
      {"\xe2\x82", 2, -1},
      {"\xf0\x9f\x98\x80", 4, 0x1f600},
      {"\x80", 1, -1},
      {"\xff", 1, -1},
      // Overlong forms are not rejected.
      {"\xc0\x80", 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrenUtf8Decode((const uint8_t*)c.bytes, c.length), c.result) << c.bytes;
  }
}

// Continuation bytes (0x80 to 0xbf) give 0, but 0xf8 and 0xff give 1 although 0xff does not
// decode, so a count above 0 does not prove the byte valid.
TEST(Utf8, DecodeNumBytesFromFirstByte) {
  struct Case {
    uint8_t byte;
    int bytes;
  } cases[] = {{0x00, 1}, {0x7f, 1}, {0x80, 0}, {0xbf, 0}, {0xc0, 2}, {0xdf, 2},
               {0xe0, 3}, {0xef, 3}, {0xf0, 4}, {0xf7, 4}, {0xf8, 1}, {0xff, 1}};
  for (const Case& c : cases) EXPECT_EQ(wrenUtf8DecodeNumBytes(c.byte), c.bytes) << (int)c.byte;
}

TEST(NumericHelpers, PowerOf2Ceil) {
  struct Case {
    int n;
    int result;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024}, {65536, 65536}};
  for (const Case& c : cases) EXPECT_EQ(wrenPowerOf2Ceil(c.n), c.result) << c.n;
}

// A negative index counts back from the end: with 5 elements, -1 becomes 4 and -5 becomes 0.
// UINT32_MAX reports an index out of range, including one equal to the count.
TEST(NumericHelpers, ValidateIndexValue) {
  struct Case {
    uint32_t count;
    int64_t index;
    uint32_t result;
  } cases[] = {{5, 0, 0},           {5, 4, 4},          {5, -1, 4},         {5, -5, 0},
               {5, 5, UINT32_MAX},  {5, -6, UINT32_MAX}, {0, 0, UINT32_MAX}, {0, -1, UINT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(validateIndexValue(c.count, c.index), c.result) << c.index;
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory_fixture.h"
#include "vx/array.h"
#include "vx/fsarray.h"
#include "vx/queue.h"

namespace {

using ArrayTest = MemoryTest;

TEST_F(ArrayTest, PushGrowsToTwiceCapacityPlusEight) {
  vx::Array<u32> a(vx::memory::default_allocator());
  EXPECT_EQ(a.data, nullptr);
  const u32 expected[] = {8, 8, 8, 8, 8, 8, 8, 8, 24};
  for (u32 i = 0; i < 9; ++i) {
    vx::array::push_back(a, i);
    EXPECT_EQ(vx::array::capacity(a), expected[i]) << "after push " << i + 1;
  }
  std::vector<u32> caps;
  for (u32 i = 9; i < 121; ++i) {
    const u32 before = a.capacity;
    vx::array::push_back(a, i);
    if (a.capacity != before) caps.push_back(a.capacity);
  }
  EXPECT_EQ(caps, (std::vector<u32>{56, 120, 248}));
  for (u32 i = 0; i < 121; ++i) ASSERT_EQ(a[i], i);
  u32 sum = 0;
  for (u32 v : a) sum += v;
  EXPECT_EQ(sum, 120u * 121 / 2);
}

TEST_F(ArrayTest, CapacityRulesTable) {
  struct Case {
    const char* op;
    u32 start_capacity, start_size, arg;
    u32 want_capacity, want_size;
  };
  const Case cases[] = {
      {"resize", 10, 0, 11, 28, 11},       {"resize", 10, 0, 40, 40, 40},
      {"resize", 10, 5, 3, 10, 3},         {"reserve", 10, 4, 11, 11, 4},
      {"reserve", 10, 4, 6, 10, 4},        {"set_capacity", 10, 8, 4, 4, 4},
      {"set_capacity", 10, 8, 0, 0, 0},    {"set_capacity", 10, 8, 12, 12, 8},
      {"grow", 10, 2, 0, 28, 2},           {"grow", 10, 2, 50, 50, 2},
      {"append", 10, 4, 7, 28, 11},        {"append", 10, 4, 40, 44, 44},
      {"append", 10, 4, 6, 10, 10},        {"append", 0, 0, 3, 8, 3},
      {"append", 0, 0, 30, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.arg);
    vx::Array<u32> a(vx::memory::default_allocator());
    vx::array::set_capacity(a, c.start_capacity);
    for (u32 i = 0; i < c.start_size; ++i) vx::array::push_back(a, i * 3);
    const std::string op = c.op;
    if (op == "resize") vx::array::resize(a, c.arg);
    if (op == "reserve") vx::array::reserve(a, c.arg);
    if (op == "set_capacity") vx::array::set_capacity(a, c.arg);
    if (op == "grow") vx::array::grow(a, c.arg);
    if (op == "append") {
      const std::vector<u32> items(c.arg, 7);
      vx::array::append(a, items.data(), c.arg);
    }
    EXPECT_EQ(a.capacity, c.want_capacity);
    EXPECT_EQ(vx::array::size(a), c.want_size);
    if (c.want_capacity == 0) {
      EXPECT_EQ(a.data, nullptr);
    }
    for (u32 i = 0; i < std::min(c.start_size, c.want_size); ++i) EXPECT_EQ(a[i], i * 3);
  }
}

// shrink_past gives storage back only when the capacity is above the keep and
// more than four times what is used (the need or the size, the larger), and
// then keeps the larger of that and the keep; the elements stay. Each case is
// first called one use short of kShrinkAfterFarUses (the capacity must not
// move), then once more.
TEST_F(ArrayTest, ShrinkPastTable) {
  struct Case {
    u32 start_capacity, start_size, need, keep;
    u32 want_capacity;
  };
  const Case cases[] = {
      {1000, 0, 10, 100, 100},   {1000, 0, 0, 0, 0},       {1000, 0, 300, 100, 1000}, {1000, 0, 249, 100, 249},
      {1000, 0, 250, 100, 1000}, {1000, 200, 10, 100, 200}, {1000, 250, 10, 100, 1000}, {1000, 20, 10, 100, 100},
      {1000, 0, 10, 1000, 1000},
      {1000, 0, 10, 999, 999},   {100, 0, 0, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_capacity << " " << c.start_size << " " << c.need << " " << c.keep);
    vx::Array<u32> a(vx::memory::default_allocator());
    vx::array::set_capacity(a, c.start_capacity);
    for (u32 i = 0; i < c.start_size; ++i) vx::array::push_back(a, i * 3);
    u32 far_uses = 0;
    for (u32 use = 1; use < vx::array::kShrinkAfterFarUses; ++use) vx::array::shrink_past(a, c.need, c.keep, far_uses);
    EXPECT_EQ(a.capacity, c.start_capacity);
    vx::array::shrink_past(a, c.need, c.keep, far_uses);
    EXPECT_EQ(a.capacity, c.want_capacity);
    ASSERT_EQ(a.size, c.start_size);
    for (u32 i = 0; i < c.start_size; ++i) EXPECT_EQ(a[i], i * 3);
  }
}

// Uses that alternate between a need near the capacity and a small one keep
// the storage however long they go on: each use near the capacity starts the
// count of far uses again.
TEST_F(ArrayTest, ShrinkPastKeepsStorageForAlternatingNeeds) {
  vx::Array<u32> a(vx::memory::default_allocator());
  vx::array::set_capacity(a, 1000);
  u32* const data = a.data;
  u32 far_uses = 0;
  for (u32 use = 0; use < 4 * vx::array::kShrinkAfterFarUses; ++use) {
    vx::array::shrink_past(a, use % 2 ? 900 : 10, 100, far_uses);
    ASSERT_EQ(a.capacity, 1000u) << use;
    ASSERT_EQ(a.data, data) << use;
  }
  // Once the small needs last, the storage is given back.
  for (u32 use = 0; use < vx::array::kShrinkAfterFarUses; ++use) vx::array::shrink_past(a, 10, 100, far_uses);
  EXPECT_EQ(a.capacity, 100u);
}

// An allocator that refuses every block larger than `limit` bytes.
class RefusingAllocator final : public vx::Allocator {
 public:
  explicit RefusingAllocator(u32 limit) : _limit(limit) {}
  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
    if (size > _limit) return nullptr;
    return vx::memory::default_allocator().allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override { vx::memory::default_allocator().deallocate(p); }
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return vx::kNotTracked; }
  u32 _limit;
};

// An allocator that counts the blocks it gives.
class CountingArrayAllocator final : public vx::Allocator {
 public:
  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
    ++blocks;
    return vx::memory::default_allocator().allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override { vx::memory::default_allocator().deallocate(p); }
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return vx::kNotTracked; }
  u32 blocks = 0;
};

// Many small appends take a new block only when the capacity doubles, so the
// elements are moved a bounded number of times in all.
TEST_F(ArrayTest, ManySmallAppendsGrowGeometrically) {
  CountingArrayAllocator counting;
  vx::Array<char> a(counting);
  const char piece[3] = {'a', 'b', 'c'};
  for (u32 i = 0; i < 99999; ++i) vx::array::append(a, piece, 1 + i % 3);
  EXPECT_EQ(a.size, 199998u);
  EXPECT_LE(counting.blocks, 20u);
  EXPECT_EQ(a[199997], 'c');
}

// The try forms answer false for a refused block and leave the array as it
// was; the plain forms end the engine with the out-of-memory report.
TEST_F(ArrayTest, TryGrowthAnswersFalseWhenTheBlockIsRefused) {
  RefusingAllocator refusing(100 * sizeof(u32));
  vx::Array<u32> a(refusing);
  for (u32 i = 0; i < 20; ++i) vx::array::push_back(a, i * 7);
  const u32 capacity = a.capacity;
  const u32* data = a.data;
  EXPECT_FALSE(vx::array::try_resize(a, 101));
  EXPECT_FALSE(vx::array::try_set_capacity(a, 101));
  EXPECT_FALSE(vx::array::try_set_capacity(a, 0x40000000u));  // past 4 GiB of bytes
  EXPECT_EQ(a.size, 20u);
  EXPECT_EQ(a.capacity, capacity);
  EXPECT_EQ(a.data, data);
  for (u32 i = 0; i < 20; ++i) EXPECT_EQ(a[i], i * 7);
  ASSERT_TRUE(vx::array::try_resize(a, 100));
  EXPECT_EQ(a.size, 100u);
  EXPECT_EQ(a.capacity, 100u);
  for (u32 i = 0; i < 20; ++i) EXPECT_EQ(a[i], i * 7);
  ASSERT_TRUE(vx::array::try_set_capacity(a, 10));
  EXPECT_EQ(a.size, 10u);
  EXPECT_EQ(a[9], 63u);
  EXPECT_EXIT(vx::array::resize(a, 101), testing::ExitedWithCode(1), "");
}

TEST_F(ArrayTest, CopyHasExactCapacityAndAppendGrowsAsPush) {
  vx::Array<u64> a(vx::memory::default_allocator());
  vx::array::set_capacity(a, 24);
  for (u64 i = 1; i <= 3; ++i) vx::array::push_back(a, i);
  vx::Array<u64> b = a;
  EXPECT_EQ(b.capacity, 3u);
  EXPECT_EQ(b.size, 3u);
  EXPECT_EQ(b.allocator, a.allocator);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(std::memcmp(a.data, b.data, 3 * sizeof(u64)), 0);

  vx::Array<u64> empty(vx::memory::default_allocator());
  vx::Array<u64> c(empty);
  EXPECT_EQ(c.capacity, 0u);
  EXPECT_EQ(c.data, nullptr);

  vx::array::append(b, a);  // grows to 2 * 3 + 8
  EXPECT_EQ(b.capacity, 14u);
  EXPECT_EQ(b.size, 6u);
  EXPECT_EQ(b[5], 3u);
  vx::array::pop_back(b);
  vx::array::clear(a);
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(b.capacity, 14u);
  EXPECT_EQ(a.capacity, 24u);

  vx::Array<u64> d(vx::memory::default_scratch_allocator());
  vx::array::copy(d, b);
  EXPECT_EQ(d.size, 5u);
  EXPECT_EQ(d.capacity, 5u);
  EXPECT_EQ(d.allocator, &vx::memory::default_scratch_allocator());
}

TEST_F(ArrayTest, PushOfAnElementOfTheSameArrayDuringGrowth) {
  vx::Array<u32> a(vx::memory::default_allocator());
  for (u32 i = 0; i < 8; ++i) vx::array::push_back(a, i + 100);
  vx::array::push_back(a, a[3]);  // grows, then stores a copy taken before
  EXPECT_EQ(a[8], 103u);
}

TEST_F(ArrayTest, AppendOfTheArraysOwnElementsDuringGrowth) {
  vx::Array<u32> a(vx::memory::default_allocator());
  for (u32 i = 0; i < 5; ++i) vx::array::push_back(a, i + 10);
  vx::array::append(a, a);  // the whole array onto itself
  vx::array::set_capacity(a, a.size);
  vx::array::append(a, a.data + 2, 3);  // a range of itself, growing past its capacity
  const u32 want[] = {10, 11, 12, 13, 14, 10, 11, 12, 13, 14, 12, 13, 14};
  ASSERT_EQ(a.size, 13u);
  for (u32 i = 0; i < 13; ++i) EXPECT_EQ(a[i], want[i]) << i;
  vx::array::append(a, a.data, 0);
  EXPECT_EQ(a.size, 13u);
}

TEST_F(ArrayTest, QueueGrowthMovesTheWrappedFront) {
  vx::Queue<u32> q(vx::memory::default_allocator());
  // Ring length 8, offset 6, size 8: fronts at positions 6 and 7.
  for (u32 i = 0; i < 6; ++i) vx::queue::push_back(q, 1000 + i);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(vx::queue::pop_front(q), 1000 + i);
  for (u32 i = 0; i < 8; ++i) vx::queue::push_back(q, i);
  ASSERT_EQ(q.storage.size, 8u);
  ASSERT_EQ(q.offset, 6u);
  ASSERT_EQ(q.size, 8u);
  vx::queue::push_back(q, 8);
  EXPECT_EQ(q.storage.size, 24u);
  EXPECT_EQ(q.offset, 22u);
  EXPECT_EQ(q.storage[22], 0u);
  EXPECT_EQ(q.storage[23], 1u);
  EXPECT_EQ(q.storage[6], 8u);
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(vx::queue::pop_front(q), i);
  EXPECT_EQ(vx::queue::size(q), 0u);
}

TEST_F(ArrayTest, QueueKeepsOrderAcrossManyGrowths) {
  vx::Queue<u32> q(vx::memory::default_allocator());
  u32 next_in = 0, next_out = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i) vx::queue::push_back(q, next_in++);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vx::queue::pop_front(q), next_out++);
  }
  while (q.size) ASSERT_EQ(vx::queue::pop_front(q), next_out++);
  EXPECT_EQ(next_out, next_in);
}

TEST_F(ArrayTest, FixedSizeArrayPushResizeAndCapacity) {
  vx::FSArray f(vx::memory::default_allocator(), 12);
  EXPECT_EQ(vx::fsarray::element_size(f), 12u);
  const char full[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  EXPECT_EQ(vx::fsarray::push(f, full, 12), 0u);
  EXPECT_EQ(vx::fsarray::capacity(f), 8u);
  // A short push leaves the rest of its slot as it was.
  std::memset(vx::fsarray::get(f, 1), 'z', 12);
  EXPECT_EQ(vx::fsarray::push(f, "AB", 2), 1u);
  EXPECT_EQ(std::memcmp(vx::fsarray::get(f, 1), "ABzzzzzzzzzz", 12), 0);
  EXPECT_EQ(std::memcmp(vx::fsarray::get(f, 0), full, 12), 0);

  vx::fsarray::resize(f, 9);  // capacity 8 -> 24
  EXPECT_EQ(vx::fsarray::capacity(f), 24u);
  EXPECT_EQ(vx::fsarray::size(f), 9u);
  vx::fsarray::resize(f, 60);
  EXPECT_EQ(vx::fsarray::capacity(f), 60u);
  vx::fsarray::set_capacity(f, 1);
  EXPECT_EQ(vx::fsarray::size(f), 1u);
  EXPECT_EQ(std::memcmp(vx::fsarray::get(f, 0), full, 12), 0);
  vx::fsarray::set_capacity(f, 0);
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(vx::fsarray::size(f), 0u);
}

TEST_F(ArrayTest, FixedSizeArrayMaximumCapacityIsReportedAndKept) {
  vx::FSArray f(vx::memory::default_allocator(), 4, 16);
  vx::fsarray::set_capacity(f, 16);
  testing::internal::CaptureStderr();
  vx::fsarray::set_capacity(f, 17);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("new_capacity <= a._capacity_max"),
            std::string::npos);
  EXPECT_EQ(vx::fsarray::capacity(f), 16u);

  // A resize that would need more than the maximum is refused the same way and
  // never leaves the size beyond the storage.
  vx::fsarray::resize(f, 10);
  testing::internal::CaptureStderr();
  vx::fsarray::resize(f, 20);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("new_capacity <= a._capacity_max"),
            std::string::npos);
  EXPECT_EQ(vx::fsarray::capacity(f), 16u);
  EXPECT_EQ(vx::fsarray::size(f), 10u);
}

TEST_F(ArrayTest, FixedSizeArrayBoundsStop) {
  vx::FSArray f(vx::memory::default_allocator(), 4);
  EXPECT_DEATH(vx::fsarray::get(f, 0), "index >= 0 && index < a._capacity");
  EXPECT_DEATH(vx::fsarray::push(f, "12345", 5), "length <= a._element_size");
}

}  // namespace

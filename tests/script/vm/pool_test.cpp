// The VM's allocator of small blocks: size classes, reuse, resizing across
// classes and out of the pool, other allocators, and a full range.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include "vm_test_support.h"

using vm_test::VmTest;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_SANITIZED 1
#endif
#endif

class PoolTest : public VmTest {};

void fill(void* block, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; i++) ((uint8_t*)block)[i] = (uint8_t)(seed + i);
}

bool holds(const void* block, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; i++)
    if (((const uint8_t*)block)[i] != (uint8_t)(seed + i)) return false;
  return true;
}

TEST_F(PoolTest, SmallBlocksComeFromThePoolInClassesOf16Bytes) {
  const struct {
    size_t size;
    bool pooled;
    size_t blockSize;
  } cases[] = {{1, true, 16},    {16, true, 16},   {17, true, 32},   {40, true, 48},
               {64, true, 64},   {200, true, 208}, {256, true, 256}, {257, false, 0}, {4096, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const uint64_t live = vm->pool.liveBlocks;
    void* block = wrenReallocate(vm, nullptr, 0, c.size, "test");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(wrenPoolOwns(&vm->pool, block), c.pooled);
    EXPECT_EQ((uintptr_t)block % 16, 0u);
    fill(block, c.size, 7);
    if (c.pooled) {
      EXPECT_EQ(wrenPoolBlockSize(&vm->pool, block), c.blockSize);
      EXPECT_EQ(vm->pool.liveBlocks, live + 1);
    }
    wrenReallocate(vm, block, 0, 0, "test");
    EXPECT_EQ(vm->pool.liveBlocks, live);
    // A block given back is the next one of its class handed out.
    void* again = wrenReallocate(vm, nullptr, 0, c.size, "test");
    if (c.pooled) { EXPECT_EQ(again, block); }
    wrenReallocate(vm, again, 0, 0, "test");
  }
}

TEST_F(PoolTest, ResizingKeepsTheContentsWithinAClassAndAcrossClasses) {
  // Whether a resized block stays in place: the pool's rule, or, for a block
  // of the C heap, the C library's own choice (glibc shrinks in place, the
  // sanitizer's allocator always moves).
  enum Place { moves, stays, heapsChoice };
  const struct {
    size_t from, to;
    Place place;
    bool pooledAfter;
  } cases[] = {
      {24, 32, stays, true},          // the same class
      {32, 17, stays, true},          // shrinking within the class
      {16, 17, moves, true},          // the next class
      {40, 200, moves, true},         // a larger class
      {256, 16, moves, true},         // a much smaller class
      {200, 1000, moves, false},      // out of the pool
      {1000, 100, heapsChoice, false},  // a block of the C heap stays there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    const uint64_t live = vm->pool.liveBlocks;
    void* block = wrenReallocate(vm, nullptr, 0, c.from, "test");
    fill(block, c.from, 3);
    void* resized = wrenReallocate(vm, block, c.from, c.to, "test");
    ASSERT_NE(resized, nullptr);
    if (c.place != heapsChoice) { EXPECT_EQ(resized == block, c.place == stays); }
    EXPECT_EQ(wrenPoolOwns(&vm->pool, resized), c.pooledAfter);
    EXPECT_TRUE(holds(resized, c.from < c.to ? c.from : c.to, 3));
    fill(resized, c.to, 5);
    wrenReallocate(vm, resized, 0, 0, "test");
    EXPECT_EQ(vm->pool.liveBlocks, live);
  }
}

int& foreignCalls() {
  static int calls = 0;
  return calls;
}

void* countingReallocate(void* memory, size_t newSize, void*) {
  foreignCalls()++;
  if (newSize == 0) {
    std::free(memory);
    return nullptr;
  }
  return std::realloc(memory, newSize);
}

TEST_F(PoolTest, AnotherAllocatorServesEveryNewBlockAndThePoolKeepsItsOwn) {
  void* pooled = wrenReallocate(vm, nullptr, 0, 32, "test");
  ASSERT_TRUE(wrenPoolOwns(&vm->pool, pooled));
  WrenReallocateFn original = vm->config.reallocateFn;
  vm->config.reallocateFn = countingReallocate;
  foreignCalls() = 0;

  void* other = wrenReallocate(vm, nullptr, 0, 32, "test");
  EXPECT_FALSE(wrenPoolOwns(&vm->pool, other));
  EXPECT_EQ(foreignCalls(), 1);
  // The pool's block grows within the pool's classes only while the pool is
  // the allocator: now it moves to the configured one.
  fill(pooled, 32, 9);
  void* moved = wrenReallocate(vm, pooled, 32, 64, "test");
  EXPECT_FALSE(wrenPoolOwns(&vm->pool, moved));
  EXPECT_TRUE(holds(moved, 32, 9));
  EXPECT_EQ(foreignCalls(), 2);
  wrenReallocate(vm, moved, 0, 0, "test");
  wrenReallocate(vm, other, 0, 0, "test");
  EXPECT_EQ(foreignCalls(), 4);
  vm->config.reallocateFn = original;
}

TEST_F(PoolTest, AFullRangeHandsOutBlocksOfTheConfiguredAllocator) {
  void* first = wrenReallocate(vm, nullptr, 0, 16, "test");
  ASSERT_TRUE(wrenPoolOwns(&vm->pool, first));
  uint8_t* top = vm->pool.top;
  vm->pool.top = vm->pool.end;
  // A class that has no slab yet finds no room left.
  void* block = wrenReallocate(vm, nullptr, 0, 250, "test");
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(wrenPoolOwns(&vm->pool, block));
  fill(block, 250, 1);
  wrenReallocate(vm, block, 0, 0, "test");
  vm->pool.top = top;
  wrenReallocate(vm, first, 0, 0, "test");
}

TEST_F(PoolTest, TheCollectorGivesObjectsBack) {
  const uint64_t live = vm->pool.liveBlocks;
  for (int i = 0; i < 1000; i++) {
    ObjList* list = wrenNewList(vm, 3);
    for (int k = 0; k < 3; k++) list->elements.data[k] = NUM_VAL(k);
    EXPECT_TRUE(wrenPoolOwns(&vm->pool, list));
    EXPECT_TRUE(wrenPoolOwns(&vm->pool, list->elements.data));
  }
  EXPECT_EQ(vm->pool.liveBlocks, live + 2000);
  wrenCollectGarbageFull(vm);
  EXPECT_LE(vm->pool.liveBlocks, live);
}

// Blocks given back in any order come out of a collection on a free list in
// address order, so that the blocks handed out next lie side by side.
TEST_F(PoolTest, AfterACollectionFreeBlocksAreHandedOutInAddressOrder) {
  const struct {
    size_t size;
    int count;
    int stride;  // blocks are given back in the order i * stride mod count
  } cases[] = {{16, 9000, 7}, {48, 3000, 1001}, {80, 2500, 13}, {256, 600, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<void*> blocks((size_t)c.count);
    for (void*& block : blocks) {
      block = wrenReallocate(vm, nullptr, 0, c.size, "test");
      ASSERT_TRUE(wrenPoolOwns(&vm->pool, block));
    }
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < c.count; i++) wrenReallocate(vm, blocks[(size_t)i * c.stride % c.count], 0, 0, "test");
    wrenCollectGarbageFull(vm);
    std::vector<void*> again((size_t)c.count);
    for (void*& block : again) block = wrenReallocate(vm, nullptr, 0, c.size, "test");
    // Lowest address first (the class's older slabs may hold free blocks of
    // their own, which come in their place in the order).
    EXPECT_TRUE(std::adjacent_find(again.begin(), again.end(), std::greater_equal<void*>()) == again.end());
    size_t ours = 0;
    for (void* block : again) ours += std::binary_search(sorted.begin(), sorted.end(), block) ? 1 : 0;
    EXPECT_GT(ours, (size_t)c.count / 2);
    for (void* block : again) wrenReallocate(vm, block, 0, 0, "test");
    wrenCollectGarbageFull(vm);
  }
}

// A block given back below the blocks being handed out (an earlier 1 KiB
// word of the slab's bitmap) is handed out again before the class leaves
// that slab, not only after the next collection.
TEST_F(PoolTest, ABlockGivenBackBelowTheOnesHandedOutComesBackBeforeTheSlabIsLeft) {
  constexpr uintptr_t kSlabMask = ~(uintptr_t)0xffff;  // slabs of 64 KiB
  const struct {
    size_t size;
    int count;  // blocks handed out in a row from one slab
    int back;   // the one of them given back
  } cases[] = {{16, 300, 5}, {48, 120, 3}, {96, 60, 1}, {256, 40, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Handed out until `count` blocks in a row come from one slab.
    std::vector<void*> blocks, run;
    while (run.size() < (size_t)c.count) {
      void* block = wrenReallocate(vm, nullptr, 0, c.size, "test");
      ASSERT_TRUE(wrenPoolOwns(&vm->pool, block));
      if (!run.empty() && ((uintptr_t)block & kSlabMask) != ((uintptr_t)run.back() & kSlabMask)) run.clear();
      run.push_back(block);
      blocks.push_back(block);
    }
    void* back = run[(size_t)c.back];
    ASSERT_LT((uintptr_t)back >> 10, (uintptr_t)run.back() >> 10);
    wrenReallocate(vm, back, 0, 0, "test");
    std::erase(blocks, back);
    // Handed out in turn until a block of another slab comes: the one given
    // back comes first.
    bool found = false;
    for (size_t i = 0; i < 65536 / c.size && !found; i++) {
      void* block = wrenReallocate(vm, nullptr, 0, c.size, "test");
      blocks.push_back(block);
      found = block == back;
      if (((uintptr_t)block & kSlabMask) != ((uintptr_t)back & kSlabMask)) break;
    }
    EXPECT_TRUE(found);
    for (void* block : blocks) wrenReallocate(vm, block, 0, 0, "test");
    wrenCollectGarbageFull(vm);
  }
}

// A slab whose blocks are all given back serves any size class after a
// collection: the pool does not grow for a class it has no slab for.
TEST_F(PoolTest, SlabsEmptiedByACollectionServeOtherClasses) {
  const struct {
    size_t first, then;
  } cases[] = {{32, 208}, {240, 16}, {48, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.then);
    // Four slabs' worth of the first class, all given back.
    const int count = (int)(4 * 65536 / c.first);
    std::vector<void*> blocks((size_t)count);
    for (void*& block : blocks) block = wrenReallocate(vm, nullptr, 0, c.first, "test");
    for (void* block : blocks) wrenReallocate(vm, block, 0, 0, "test");
    wrenCollectGarbageFull(vm);
    const uint8_t* top = vm->pool.top;
    // Three slabs' worth of the other class.
    const int others = (int)(3 * 65000 / c.then);
    blocks.assign((size_t)others, nullptr);
    for (void*& block : blocks) {
      block = wrenReallocate(vm, nullptr, 0, c.then, "test");
      fill(block, c.then, 4);
    }
    EXPECT_EQ(vm->pool.top, top);
    for (void* block : blocks) EXPECT_TRUE(holds(block, c.then, 4));
    for (void* block : blocks) wrenReallocate(vm, block, 0, 0, "test");
    wrenCollectGarbageFull(vm);
  }
}

#if defined(POOL_TEST_SANITIZED)
TEST_F(PoolTest, UseAfterFreeAndDoubleFreeAreReported) {
  EXPECT_DEATH(
      {
        volatile uint8_t* block = (volatile uint8_t*)wrenReallocate(vm, nullptr, 0, 48, "test");
        wrenReallocate(vm, (void*)block, 0, 0, "test");
        (void)block[8];
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        void* block = wrenReallocate(vm, nullptr, 0, 48, "test");
        wrenReallocate(vm, block, 0, 0, "test");
        wrenReallocate(vm, block, 0, 0, "test");
      },
      "given back twice");
}
#endif

}  // namespace

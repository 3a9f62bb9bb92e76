// The store heap: size classes that hold every size they serve, blocks that
// do not overlap and are reused once freed, large and over-aligned blocks
// served beside the classes, and the stores of a destroyed world handing
// their blocks to the next world's load.

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/world/world_fixture.h"
#include "world/vexa.world.heap.h"

namespace world_test {
namespace {

TEST(StoreHeapClasses, EachSizeFallsInTheSmallestClassThatHoldsIt) {
  u32 previous_class = 0, previous_bytes = 0;
  for (u32 size = 1; size <= StoreHeap::kLargestClassBytes; ++size) {
    const u32 c = StoreHeap::class_of(size);
    const u32 bytes = StoreHeap::class_bytes(c);
    ASSERT_LT(c, StoreHeap::kClassCount) << size;
    ASSERT_GE(bytes, size) << size;
    ASSERT_EQ(bytes % 16, 0u) << size;
    // At most a quarter (or 16 bytes) over the size asked for.
    ASSERT_LE(bytes, size + (size / 4 > 16 ? size / 4 : 16)) << size;
    // Classes rise with the size, one step at a time, and a class below
    // holds less than the size.
    ASSERT_TRUE(c == previous_class || c == previous_class + 1) << size;
    if (c != previous_class) { ASSERT_LT(previous_bytes, size) << size; }
    previous_class = c;
    previous_bytes = bytes;
  }
  EXPECT_EQ(StoreHeap::class_bytes(StoreHeap::class_of(StoreHeap::kLargestClassBytes)), StoreHeap::kLargestClassBytes);
  EXPECT_EQ(StoreHeap::class_of(StoreHeap::kLargestClassBytes), StoreHeap::kClassCount - 1);
}

struct StoreHeapBlock {
  u8* p;
  u32 size;
  u8 fill;
};

TEST(StoreHeapBlocks, BlocksOfEverySizeAreDisjointAlignedAndReusedOnceFreed) {
  StoreHeap heap;
  heap.bind(vx::memory::default_allocator());
  std::vector<StoreHeapBlock> blocks;
  const u32 sizes[] = {1, 16, 17, 24, 100, 128, 129, 1000, 4096, 5000, 65536, 70000, 300000, 1u << 20};
  for (u32 round = 0; round < 40; ++round)
    for (const u32 size : sizes) {
      if (size > 70000 && round % 10) continue;
      u8* p = (u8*)heap.allocate(size, 16, __FILE__, "test", __LINE__);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ((uintptr_t)p % 16, 0u) << size;
      ASSERT_GE(heap.usable_size(p), size);
      const u8 fill = (u8)(blocks.size() * 7 + 1);
      std::memset(p, fill, size);
      blocks.push_back({p, size, fill});
    }
  // No block wrote into another.
  for (const StoreHeapBlock& b : blocks)
    for (u32 i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], b.fill) << b.size;
  const u64 held = heap.chunk_bytes();
  EXPECT_GT(held, 0u);
  // Freed blocks are handed out again, the last freed first, and the heap
  // takes no more chunks for them.
  for (size_t i = 0; i < blocks.size(); i += 2) heap.deallocate(blocks[i].p);
  for (size_t i = blocks.size() - 2 + blocks.size() % 2;; i -= 2) {
    void* again = heap.allocate(blocks[i].size, 8, __FILE__, "test", __LINE__);
    EXPECT_EQ(again, blocks[i].p) << blocks[i].size;
    if (i < 2) break;
  }
  EXPECT_EQ(heap.chunk_bytes(), held);
  for (const StoreHeapBlock& b : blocks) heap.deallocate(b.p);
  heap.release();
  EXPECT_EQ(heap.chunk_bytes(), 0u);
}

TEST(StoreHeapBlocks, LargeAndOverAlignedBlocksAreServedBesideTheClasses) {
  StoreHeap heap;
  heap.bind(vx::memory::default_allocator());
  const u32 large = StoreHeap::kLargestClassBytes + 1;
  u8* big = (u8*)heap.allocate(large, 16, __FILE__, "test", __LINE__);
  u8* aligned = (u8*)heap.allocate(100, 64, __FILE__, "test", __LINE__);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ((uintptr_t)aligned % 64, 0u);
  std::memset(big, 1, large);
  std::memset(aligned, 2, 100);
  // Neither took a chunk of the classes.
  EXPECT_EQ(heap.chunk_bytes(), 0u);
  u8* small = (u8*)heap.allocate(40, 16, __FILE__, "test", __LINE__);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(heap.usable_size(small), 48u);
  heap.deallocate(big);
  heap.deallocate(aligned);
  heap.deallocate(small);
  heap.deallocate(nullptr);
}

class StoreHeapWorldTest : public WorldTest {
 protected:
  // A world of n entities with values, tags and a scene layer; destroyed
  // again at the end.
  void fill_world_and_destroy(u32 n) {
    const World w = create_world(id("heap"));
    ASSERT_TRUE(create_scene(w, id("scene")));
    ASSERT_NE(layer_create(w, id("scene"), id("layer")), nullptr);
    for (u32 i = 0; i < n; ++i) {
      const Entity e{w, create_entity(w)};
      ASSERT_TRUE(create_values(e));
      ASSERT_TRUE(values_set_number(e, id("hp"), i));
      ASSERT_TRUE(create_tags(e));
      ASSERT_TRUE(tags_add(e, id(i % 2 ? "odd" : "even")));
      ASSERT_TRUE(layer_add_entity(w, id("scene"), id("layer"), e.id));
    }
    Scene* scene = scene_get(w, id("scene"));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->entity_layers._entries.size, n);
    destroy_world(w);
    destruction_frame();
  }
};

TEST_F(StoreHeapWorldTest, TheStoresOfADestroyedWorldHandTheirBlocksToTheNext) {
  ASSERT_NO_FATAL_FAILURE(fill_world_and_destroy(3000));
  const u64 held = universe_->heap.chunk_bytes();
  EXPECT_GT(held, 0u);
  ASSERT_NO_FATAL_FAILURE(fill_world_and_destroy(3000));
  EXPECT_EQ(universe_->heap.chunk_bytes(), held);
}

}  // namespace
}  // namespace world_test

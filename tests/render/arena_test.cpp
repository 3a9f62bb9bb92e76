// The frame queue's command arena: requests past the first chunk land in
// chained chunks without overlapping, a frame that outgrew the arena leaves one
// chunk big enough for the next such frame, and repeated frames take nothing
// more from the backing allocator.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/vexa.render.arena.h"

namespace {

using vexa::render::CommandArena;

// Backing allocator that counts its calls and live bytes.
struct CountingAllocator final : vx::Allocator {
  struct Header {
    u64 size;
    u64 pad;
  };
  void* allocate(u32 size, u32 align, const char*, const char*, u32) override {
    EXPECT_LE(align, 16u);
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) return nullptr;
    h->size = size;
    live += size;
    ++allocations;
    return h + 1;
  }
  void deallocate(void* p) override {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    live -= h->size;
    ++releases;
    std::free(h);
  }
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return u32(live); }
  u64 live = 0;
  u32 allocations = 0;
  u32 releases = 0;
};

struct Block {
  u8* p;
  u32 size;
  u8 fill;
};

// One frame: `count` requests of varied sizes and alignments, each filled with
// its own byte; every block is checked for alignment and then for its contents
// after all of them were written (an overlap would clobber an earlier one).
std::vector<Block> frame(CommandArena& arena, u32 count, u32 seed) {
  std::vector<Block> blocks;
  static const u32 kAligns[] = {1, 4, 8, 16, 64};
  for (u32 i = 0; i < count; ++i) {
    const u32 size = 9 + (i * 37 + seed) % 300;
    const u32 align = kAligns[(i + seed) % 5];
    u8* p = static_cast<u8*>(arena.allocate(size, align, __FILE__, "frame", __LINE__));
    EXPECT_NE(p, nullptr);
    if (!p) break;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "request " << i;
    const u8 fill = u8(i * 131 + seed);
    std::memset(p, fill, size);
    blocks.push_back({p, size, fill});
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (u32 b = 0; b < blocks[i].size; ++b)
      if (blocks[i].p[b] != blocks[i].fill) {
        ADD_FAILURE() << "block " << i << " was overwritten at byte " << b;
        return blocks;
      }
  return blocks;
}

TEST(CommandArena, RequestsPastTheFirstChunkAreChainedWithoutOverlap) {
  CountingAllocator backing;
  {
    CommandArena arena(backing, 4096);
    const u32 first_allocations = backing.allocations;
    const auto blocks = frame(arena, 5000, 3);  // about 800 KB in a 4 KiB arena
    EXPECT_GT(backing.allocations, first_allocations);
    // Chunks grow at least geometrically: a few dozen at most, not one per request.
    EXPECT_LT(backing.allocations - first_allocations, 20u);
    u64 sum = 0;
    for (const Block& b : blocks) sum += b.size;
    EXPECT_GE(arena.total_allocated(), sum);
    arena.reset();
    EXPECT_EQ(arena.total_allocated(), 0u);
  }
  EXPECT_EQ(backing.live, 0u);
  EXPECT_EQ(backing.allocations, backing.releases);
}

TEST(CommandArena, AFrameThatOutgrewItLeavesOneChunkThatHoldsTheNext) {
  CountingAllocator backing;
  CommandArena arena(backing, 1024);
  frame(arena, 20000, 5);
  const u64 used = arena.total_allocated();
  arena.reset();
  EXPECT_EQ(arena._first->next, nullptr);
  EXPECT_GE(arena.capacity(), used);
  const u32 allocations = backing.allocations;
  const u64 live = backing.live;
  for (u32 f = 0; f < 20; ++f) {
    frame(arena, 20000, 5 + (f % 3));
    EXPECT_EQ(arena._current, arena._first) << "frame " << f << " left the single chunk";
    arena.reset();
  }
  EXPECT_EQ(backing.allocations, allocations);
  EXPECT_EQ(backing.live, live);
}

TEST(CommandArena, RequestsLargerThanAnyChunkAreServed) {
  CountingAllocator backing;
  CommandArena arena(backing, 256);
  struct Case {
    u32 size;
    u32 align;
  };
  const Case cases[] = {{100, 8}, {3u << 20, 64}, {40, 8}, {1u << 20, 16}, {8u << 20, 8}, {12, 4}};
  std::vector<Block> blocks;
  for (const Case& c : cases) {
    u8* p = static_cast<u8*>(arena.allocate(c.size, c.align, __FILE__, "case", __LINE__));
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.size;
    const u8 fill = u8(c.size * 7 + 1);
    std::memset(p, fill, c.size);
    blocks.push_back({p, c.size, fill});
  }
  for (const Block& b : blocks) {
    EXPECT_EQ(b.p[0], b.fill);
    EXPECT_EQ(b.p[b.size - 1], b.fill);
  }
  arena.reset();
  // The consolidated chunk holds all of them again without another allocation.
  const u32 allocations = backing.allocations;
  for (const Case& c : cases) ASSERT_NE(arena.allocate(c.size, c.align, __FILE__, "case", __LINE__), nullptr);
  EXPECT_EQ(backing.allocations, allocations);
}

}  // namespace

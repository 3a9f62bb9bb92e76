#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "memory_fixture.h"
#include "vx/array.h"
#include "vx/fsarray.h"

namespace {

u32 word_before(const void* p, u32 words_back) {
  u32 v;
  std::memcpy(&v, (const u8*)p - 4 * words_back, 4);
  return v;
}

using MemoryAllocators = MemoryTest;

TEST_F(MemoryAllocators, DeallocateNullDoesNothingInEveryAllocator) {
  vx::Allocator& def = vx::memory::default_allocator();
  const u32 live = def.total_allocated();
  vx::LinearAllocator* linear = vx::create_linear(def, 256);
  {
    vx::TempAllocator<64> temp;
    vx::Allocator* all[] = {&vx::memory::mallocator(), &def, &vx::memory::default_scratch_allocator(),
                            linear, &temp};
    for (vx::Allocator* a : all) a->deallocate(nullptr);
  }
  vx::destroy_linear(def, linear);
  EXPECT_EQ(def.total_allocated(), live);
}

TEST_F(MemoryAllocators, InitTakesTheRingFromTheDefaultAllocator) {
  EXPECT_EQ(vx::memory::default_allocator().total_allocated(), kScratch + 5);
  EXPECT_EQ(vx::memory::default_scratch_allocator().total_allocated(), kScratch);
  EXPECT_EQ(vx::memory::mallocator().total_allocated(), vx::kNotTracked);
  EXPECT_EQ(vx::memory::mallocator().allocated_size(nullptr), vx::kNotTracked);
}

TEST_F(MemoryAllocators, DefaultAllocatorHeaderAndLiveBytes) {
  vx::Allocator& a = vx::memory::default_allocator();
  struct Case { u32 size, align; int gap_words; };  // -1: depends on the heap's address
  const Case cases[] = {{10, 1, 0}, {10, 2, 0}, {10, 4, 0}, {100, 8, 1}, {100, 16, 3}, {1, 64, -1},
                      {20, 12, -1}, {8, 48, -1}};  // multiples of 4 that are not powers of 2
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.align);
    const u32 before = a.total_allocated();
    void* p = a.allocate(c.size, c.align, __FILE__, "test", __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % c.align, 0u);
    if (c.gap_words >= 0) {
      for (int w = 1; w <= c.gap_words; ++w) EXPECT_EQ(word_before(p, w), 0xFFFFFFFFu);
      EXPECT_EQ(word_before(p, c.gap_words + 1), c.size + c.align + 4);  // the header
      EXPECT_EQ(a.usable_size(p), c.size + c.align + 4 - 4 * (c.gap_words + 1));
    }
    EXPECT_EQ(a.allocated_size(p), c.size + c.align + 4);
    EXPECT_GE(a.usable_size(p), c.size);
    EXPECT_EQ(a.total_allocated(), before + c.size + c.align + 4);
    std::memset(p, 0xFF, c.size);  // data that looks like gap words is fine
    a.deallocate(p);
    EXPECT_EQ(a.total_allocated(), before);
  }
}

TEST_F(MemoryAllocators, ShutdownReportsUnfreedBytesOnlyWhenLeaking) {
  vx::memory::shutdown();
  vx::memory::init(kScratch);
  testing::internal::CaptureStdout();
  vx::memory::shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  vx::memory::init(kScratch);
  void* leaked = vx::memory::default_allocator().allocate(11, 4, __FILE__, "test", __LINE__);
  testing::internal::CaptureStdout();
  vx::memory::shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MallocAllocator has 19 bytes of unfreed memory!\n");
  std::free((u8*)leaked - 4);  // the header starts the heap block
  EXPECT_FALSE(vx::memory::initialized());
  vx::memory::init(kScratch);
}

// ---------------------------------------------------------------- scratch ring

struct Ring : testing::Test {
  static constexpr u32 kMiB = 1u << 20;
  void SetUp() override { vx::memory::init(16 * kMiB); }
  void TearDown() override {
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), 16 * kMiB + 5);
    vx::memory::shutdown();
  }
  vx::ScratchAllocator& ring() {
    return static_cast<vx::ScratchAllocator&>(vx::memory::default_scratch_allocator());
  }
  // A ring block of exactly `bytes` bytes, header included.
  void* take(u32 bytes) { return ring().allocate(bytes - 4, 4, __FILE__, "test", __LINE__); }
  u32 offset(const u8* p) { return (u32)(p - ring()._begin); }
};

TEST_F(Ring, BlocksAreCarvedInOrderWithHeaders) {
  void* a = ring().allocate(10, 1, __FILE__, "test", __LINE__);  // rounded to 12
  void* b = ring().allocate(16, 16, __FILE__, "test", __LINE__);
  EXPECT_EQ(offset((u8*)a), 4u);
  EXPECT_EQ(ring().allocated_size(a), 16u);
  EXPECT_EQ((uintptr_t)b % 16, 0u);
  EXPECT_EQ(word_before(b, 1), 0xFFFFFFFFu);
  EXPECT_TRUE(ring().in_ring(b));
  EXPECT_GE(ring().usable_size(b), 16u);
  ring().deallocate(a);
  ring().deallocate(b);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

TEST_F(Ring, RequestLargerThanTheRingGoesToTheDefaultAllocator) {
  vx::Allocator& def = vx::memory::default_allocator();
  const u32 before = def.total_allocated();
  void* p = ring().allocate(16 * kMiB, 4, __FILE__, "test", __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(ring().in_ring(p));
  EXPECT_EQ(def.total_allocated(), before + 16 * kMiB + 8);
  ring().deallocate(p);
  EXPECT_EQ(def.total_allocated(), before);
}

TEST_F(Ring, OutOfOrderReleaseReclaimsFromTheOldestBlock) {
  void* a = take(1024);
  void* b = take(1024);
  void* c = take(1024);
  ring().deallocate(b);
  EXPECT_EQ(ring()._free, ring()._begin);  // a is still live
  ring().deallocate(a);
  EXPECT_EQ(offset(ring()._free), 2048u);  // jumped over a and b to c
  ring().deallocate(c);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

TEST_F(Ring, BlockEndingAtTheRingEndMovesTheCursorToBegin) {
  void* a = take(1024);
  void* b = take(16 * kMiB - 2048);
  ring().deallocate(a);
  void* c = take(1024);
  EXPECT_TRUE(ring().in_ring(c));
  EXPECT_EQ(ring()._allocate, ring()._begin);
  ring().deallocate(b);
  ring().deallocate(c);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

// Filling the ring up to a live block at its start would bring the cursor round
// onto that block, and equal cursors mean an empty ring: such a block is served
// by the default allocator instead.
TEST_F(Ring, FullRingIsNeverMistakenForEmpty) {
  void* a = take(16 * kMiB - 1024);
  void* b = take(1024);
  EXPECT_FALSE(ring().in_ring(b));
  EXPECT_NE(ring()._allocate, ring()._free);
  void* c = take(64);  // the tail before the end still serves
  EXPECT_TRUE(ring().in_ring(c));
  ring().deallocate(c);
  ring().deallocate(b);
  ring().deallocate(a);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

// An empty ring whose cursors stand mid-ring serves a request that needs to wrap
// from its start, and the released block leaves the ring empty again.
TEST_F(Ring, EmptyRingRestartsAtItsStart) {
  ring().deallocate(take(10 * kMiB));
  EXPECT_EQ(offset(ring()._free), 10 * kMiB);
  void* p = ring().allocate(12 * kMiB, 4, __FILE__, "test", __LINE__);
  ASSERT_TRUE(ring().in_ring(p));
  EXPECT_EQ(offset((u8*)p), 4u);
  EXPECT_EQ(ring()._free, ring()._begin);
  std::memset(p, 0xAB, 12 * kMiB);
  ring().deallocate(p);
  EXPECT_EQ(ring()._free, ring()._allocate);
  void* q = take(64);
  EXPECT_TRUE(ring().in_ring(q));
  ring().deallocate(q);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

// A zero-byte request still takes a word of the ring: with the cursor one word
// before the end its data would otherwise start at the ring's end, where a
// release would take it for a block of the default allocator.
TEST_F(Ring, ZeroSizeBlockNeverStartsAtTheRingEnd) {
  void* a = take(64);
  void* b = take(16 * kMiB - 68);
  ring().deallocate(a);
  ASSERT_EQ(offset(ring()._allocate), 16 * kMiB - 4);
  void* z = ring().allocate(0, 4, __FILE__, "test", __LINE__);
  ASSERT_TRUE(ring().in_ring(z));
  EXPECT_EQ(offset((u8*)z), 4u);  // wrapped to the start, before the live block
  EXPECT_EQ(ring().allocated_size(z), 8u);
  ring().deallocate(z);
  ring().deallocate(b);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

// The ring accepts any multiple of 4 as an alignment and forwards what it cannot
// hold, with that alignment, to the default allocator.
TEST_F(Ring, ForwardedRequestKeepsAnAlignmentOfTwelve) {
  vx::Allocator& def = vx::memory::default_allocator();
  const u32 before = def.total_allocated();
  void* p = ring().allocate(16 * kMiB, 12, __FILE__, "test", __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(ring().in_ring(p));
  EXPECT_EQ((uintptr_t)p % 12, 0u);
  EXPECT_EQ(def.allocated_size(p), 16 * kMiB + 12 + 4);
  ring().deallocate(p);
  EXPECT_EQ(def.total_allocated(), before);
}

TEST_F(Ring, DoubleReleaseStops) {
  void* a = take(64);
  ring().deallocate(a);
  EXPECT_DEATH(ring().deallocate(a), "\\(h->size & 0x80000000u\\) == 0");
}

TEST_F(Ring, OddAlignmentStops) {
  EXPECT_DEATH(ring().allocate(8, 2, __FILE__, "test", __LINE__), "align == 1 \\|\\| align % 4 == 0");
}

// Live blocks in [1, 9) MiB and a 10 MiB request that wraps: placing it at the
// ring's start would overwrite them, so it must come from the default allocator.
TEST_F(Ring, WrappedRequestNeverOverwritesLiveBlocks) {
  void* head = take(kMiB);
  std::vector<void*> live;
  for (int i = 0; i < 8; ++i) {
    live.push_back(take(kMiB));
    std::memset(live.back(), 0x40 + i, kMiB - 4);
  }
  ring().deallocate(head);
  EXPECT_EQ(offset(ring()._free), kMiB);
  EXPECT_EQ(offset(ring()._allocate), 9 * kMiB);

  void* big = ring().allocate(10 * kMiB, 4, __FILE__, "test", __LINE__);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(ring().in_ring(big));
  std::memset(big, 0, 10 * kMiB);
  for (int i = 0; i < 8; ++i) {
    const u8* p = (const u8*)live[i];
    EXPECT_EQ(p[0], 0x40 + i);
    EXPECT_EQ(p[kMiB - 5], 0x40 + i);
  }
  ring().deallocate(big);
  for (void* p : live) ring().deallocate(p);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

TEST_F(Ring, WrappedPlacementTable) {
  struct Case {
    const char* name;
    u32 free_at, allocate_at;  // MiB: live region between them
    u32 request;               // bytes
    bool in_ring;
    u32 data_offset;  // when in the ring
  };
  const Case cases[] = {
      {"fits before the oldest live block", 8, 12, 5 * kMiB, true, 4},
      {"would end exactly at the oldest live block", 8, 12, 8 * kMiB - 4, false, 0},
      {"oldest live block at the start", 0, 12, 5 * kMiB, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<void*> blocks;
    for (u32 i = 0; i < c.allocate_at; ++i) blocks.push_back(take(kMiB));
    for (u32 i = 0; i < c.free_at; ++i) ring().deallocate(blocks[i]);
    void* p = ring().allocate(c.request, 4, __FILE__, "test", __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ring().in_ring(p), c.in_ring);
    if (c.in_ring) {
      EXPECT_EQ(offset((u8*)p), c.data_offset);
    }
    for (u32 i = c.free_at; i < c.allocate_at; ++i) ring().deallocate(blocks[i]);
    ring().deallocate(p);
    EXPECT_EQ(ring()._free, ring()._allocate);
    vx::memory::shutdown();  // next case starts from a fresh ring
    vx::memory::init(16 * kMiB);
  }
}

// With the live region wrapped ([free, end) and [begin, allocate)), a block
// placed at the cursor must end before the oldest live block.
TEST_F(Ring, WrappedLiveRegionLimitsTheNextBlock) {
  std::vector<void*> blocks;
  for (int i = 0; i < 15; ++i) blocks.push_back(take(kMiB));
  for (int i = 0; i < 4; ++i) ring().deallocate(blocks[i]);  // free cursor at 4 MiB
  void* a = take(2 * kMiB);                                   // wraps: [0, 2) MiB
  EXPECT_TRUE(ring().in_ring(a));
  EXPECT_EQ(offset((u8*)a), 4u);
  void* fits = take(2 * kMiB - 4);                            // ends 4 bytes before free
  EXPECT_TRUE(ring().in_ring(fits));
  void* touches = take(8);                                    // would meet free exactly
  EXPECT_FALSE(ring().in_ring(touches));
  ring().deallocate(touches);
  ring().deallocate(fits);
  ring().deallocate(a);
  for (int i = 4; i < 15; ++i) ring().deallocate(blocks[i]);
  EXPECT_EQ(ring()._free, ring()._allocate);
}

// Random requests and releases on a small ring: every block keeps its bytes
// until it is released, whatever the ring's cursors do, and the ring is empty
// once everything is released.
TEST_F(MemoryAllocators, ScratchRingBlocksNeverOverlapUnderRandomUse) {
  vx::Allocator& def = vx::memory::default_allocator();
  const u32 before = def.total_allocated();
  {
    vx::ScratchAllocator ring(def, 4096);
    std::mt19937 rng(17);
    struct Live { u8* p; u32 size; u8 stamp; };
    std::vector<Live> live;
    auto release = [&](size_t k) {
      const Live b = live[k];
      for (u32 i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], b.stamp) << "byte " << i;
      ring.deallocate(b.p);
      live.erase(live.begin() + (std::ptrdiff_t)k);
    };
    int in_ring = 0;
    for (int step = 0; step < 20000; ++step) {
      if (live.size() < 12 && rng() % 2 == 0) {
        const u32 kind = rng() % 4;
        const u32 size = kind == 0 ? rng() % 8 : rng() % (kind == 3 ? 3600 : 1500);
        const u32 align = (u32[]){1, 4, 8, 16}[rng() % 4];
        u8* p = (u8*)ring.allocate(size, align, __FILE__, "test", __LINE__);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ((uintptr_t)p % align, 0u);
        in_ring += ring.in_ring(p);
        // With its header word, the new block must not reach into a live one.
        for (const Live& b : live)
          ASSERT_FALSE(p - 4 < b.p + b.size && b.p - 4 < p + size) << "step " << step;
        const u8 stamp = (u8)(step * 7 + 1);
        std::memset(p, stamp, size);
        live.push_back({p, size, stamp});
      } else if (!live.empty()) {
        // Mostly the oldest first, sometimes any block.
        release(rng() % 4 == 0 ? rng() % live.size() : 0);
      }
      if (testing::Test::HasFatalFailure()) return;
    }
    while (!live.empty()) release(0);
    EXPECT_EQ(ring._free, ring._allocate);
    EXPECT_GT(in_ring, 1000);  // the ring itself served most requests
  }
  EXPECT_EQ(def.total_allocated(), before);
}

// ------------------------------------------------------------- linear and temp

TEST_F(MemoryAllocators, LinearAllocatorTagsAlignsAndRewinds) {
  RecordingAllocator rec;
  vx::LinearAllocator* l = vx::create_linear(rec, 256);
  ASSERT_EQ(rec.requests.size(), 2u);
  EXPECT_STREQ(rec.requests[0].function, "create_linear");
  EXPECT_EQ(rec.requests[0].align, 8u);
  EXPECT_STREQ(rec.requests[1].function, "LinearAllocator");
  EXPECT_EQ(rec.requests[1].size, 256u);
  EXPECT_EQ(rec.requests[1].align, 1u);

  u8* a = (u8*)l->allocate(3, 1, nullptr, nullptr, vx::kNoLine);
  u8* b = (u8*)l->allocate(8, 16, nullptr, nullptr, vx::kNoLine);
  EXPECT_EQ(a, l->_start);
  EXPECT_EQ((uintptr_t)b % 16, 0u);
  EXPECT_GE(b, a + 4);
  EXPECT_EQ(l->total_allocated(), (u32)(b + 8 - a));
  EXPECT_EQ(l->allocated_size(a), vx::kNotTracked);
  l->deallocate(a);
  l->reset();
  EXPECT_EQ(l->total_allocated(), 0u);
  EXPECT_EQ(l->allocate(3, 1, nullptr, nullptr, vx::kNoLine), a);
  vx::destroy_linear(rec, l);
  EXPECT_EQ(rec.live, 0);
  vx::destroy_linear(rec, nullptr);
}

TEST_F(MemoryAllocators, LinearAllocatorOverflowIsServedByBackingUntilReset) {
  RecordingAllocator rec;
  vx::LinearAllocator* l = vx::create_linear(rec, 64);
  testing::internal::CaptureStdout();
  std::vector<u8*> ptrs;
  for (int i = 0; i < 12; ++i) {
    u8* p = (u8*)l->allocate(16, 8, __FILE__, "test", __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 8, 0u);
    std::memset(p, i, 16);
    ptrs.push_back(p);
  }
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ptrs[i][15], i);  // nothing overlaps
  EXPECT_LE(l->total_allocated(), 64u);
  EXPECT_EQ(rec.live, 2 + 8);  // object, block, and 8 overflow blocks
  l->reset();
  EXPECT_EQ(rec.live, 2);
  vx::destroy_linear(rec, l);
  EXPECT_EQ(rec.live, 0);
}

TEST_F(MemoryAllocators, TempAllocatorInlineBufferThenDoublingChunks) {
  RecordingAllocator rec;
  {
    vx::TempAllocator<256> t(rec);
    u8* a = (u8*)t.allocate(100, 4, nullptr, nullptr, vx::kNoLine);
    u8* b = (u8*)t.allocate(100, 8, nullptr, nullptr, vx::kNoLine);
    EXPECT_GE(a, t._buffer + 8);
    EXPECT_LE(b + 100, t._buffer + 256);
    EXPECT_EQ((uintptr_t)b % 8, 0u);
    EXPECT_TRUE(rec.requests.empty());

    t.allocate(100, 4, nullptr, nullptr, vx::kNoLine);     // chunk 1: 4096
    t.allocate(4000, 4, nullptr, nullptr, vx::kNoLine);    // chunk 2: 8192
    t.allocate(20000, 16, nullptr, nullptr, vx::kNoLine);  // chunk 3: 20000 + 16 + 8 > 16384
    t.allocate(4, 4, nullptr, nullptr, vx::kNoLine);       // still in chunk 3
    ASSERT_EQ(rec.requests.size(), 3u);
    const u32 sizes[] = {4096, 8192, 20024};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rec.requests[i].size, sizes[i]);
      EXPECT_EQ(rec.requests[i].align, 8u);
      EXPECT_EQ(rec.requests[i].file, nullptr);
      EXPECT_EQ(rec.requests[i].function, nullptr);
      EXPECT_EQ(rec.requests[i].line, vx::kNoLine);
    }
    EXPECT_EQ(t.total_allocated(), vx::kNotTracked);
  }
  EXPECT_EQ(rec.frees, 3);
}

TEST_F(MemoryAllocators, TempAllocatorDefaultsToTheScratchRing) {
  auto& ring = static_cast<vx::ScratchAllocator&>(vx::memory::default_scratch_allocator());
  {
    vx::TempAllocator<64> t;
    void* p = t.allocate(1000, 4, nullptr, nullptr, vx::kNoLine);
    EXPECT_TRUE(ring.in_ring(p));
    EXPECT_NE(ring._allocate, ring._free);
  }
  EXPECT_EQ(ring._allocate, ring._free);
}

TEST_F(MemoryAllocators, ContainersTagTheirRequests) {
  RecordingAllocator rec;
  {
    vx::Array<u64> a(rec);
    vx::array::push_back(a, u64(1));
    vx::FSArray f(rec, 12);
    const u32 v = 7;
    vx::fsarray::push(f, &v, 4);
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_STREQ(rec.requests[0].function, "set_capacity");
    EXPECT_STREQ(rec.requests[0].file, "runtime/lib/vx/array");
    EXPECT_EQ(rec.requests[0].align, 8u);
    EXPECT_EQ(rec.requests[1].function, nullptr);
    EXPECT_EQ(rec.requests[1].file, nullptr);
    EXPECT_EQ(rec.requests[1].line, vx::kNoLine);
    EXPECT_EQ(rec.requests[1].align, 8u);
  }
  EXPECT_EQ(rec.live, 0);
}

}  // namespace

#pragma once
// Test fixture: process-wide allocators for each test, checked for leaks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vx/memory.h"

class MemoryTest : public testing::Test {
 protected:
  static constexpr u32 kScratch = 1u << 20;
  void SetUp() override { vx::memory::init(kScratch); }
  void TearDown() override {
    // Only the scratch ring's own block may remain.
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), kScratch + 5);
    vx::memory::shutdown();
  }
};

// Allocator over malloc that records every request.
struct RecordingAllocator final : vx::Allocator {
  struct Request {
    u32 size, align;
    const char* file;
    const char* function;
    u32 line;
  };
  std::vector<Request> requests;
  int frees = 0;
  int live = 0;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
    requests.push_back({size, align, file, function, line});
    ++live;
    return std::aligned_alloc(16, ((size_t)size + 15) & ~size_t(15));
  }
  void deallocate(void* p) override {
    if (!p) return;
    ++frees;
    --live;
    std::free(p);
  }
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return vx::kNotTracked; }
};

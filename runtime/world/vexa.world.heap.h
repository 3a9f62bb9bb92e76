#pragma once
// The store heap: the allocator of the universe's stores that a load fills
// by the ten thousand (the modifier registry's lists and maps, each entity's
// values and tags, a scene's maps). A first load in a process spends most of
// its time taking fresh pages; from the C heap each small block and each map
// below the mmap threshold lands on 4 KiB pages, each paid for by a fault.
// This heap carves blocks of size classes (16 bytes to 1 MiB, four classes
// per doubling) from 2 MiB chunks mapped from huge pages, so that filling a
// store faults once per 2 MiB and blocks of all stores share those pages.
//
// Each chunk is cut into 64 KiB runs; a run serves one size class (a class
// above 64 KiB takes several runs per block) and freed blocks go on their
// class's free list for reuse. Chunks are held until the heap is released.
// Larger blocks, and blocks aligned past 16 bytes, go to the large-block
// allocator (its own huge-page mappings) over the backing allocator.
// Under the address sanitizer chunks come from the backing allocator (the
// leak checker does not scan mappings) and free blocks are poisoned.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"
#include "vx/pages.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

class StoreHeap final : public vx::Allocator {
 public:
  static constexpr u32 kRunBytes = 64u << 10;
  static constexpr u32 kChunkBytes = 2u << 20;
  // The largest block carved from chunks.
  static constexpr u32 kLargestClassBytes = 1u << 20;
  static constexpr u32 kClassCount = 60;
  // The largest alignment a class block has.
  static constexpr u32 kLargestAlign = 16;

  StoreHeap() = default;
  ~StoreHeap() override;
  StoreHeap(const StoreHeap&) = delete;
  StoreHeap& operator=(const StoreHeap&) = delete;
  // Binds the allocator of chunks (under the sanitizer), of the heap's own
  // records and of blocks too large for a class. Before any allocation.
  void bind(vx::Allocator& backing);
  // Frees every chunk; blocks still held from it become invalid.
  void release();

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  u32 allocated_size(void* p) override;
  u32 usable_size(void* p) override;
  u32 total_allocated() override { return vx::kNotTracked; }

  // The size class of a block of `size` bytes (1 to kLargestClassBytes) and
  // the bytes of a class.
  static u32 class_of(u32 size);
  static u32 class_bytes(u32 c);
  // Bytes of chunks held (for tests and measurements).
  u64 chunk_bytes() const;

 private:
  struct Chunk {
    u8* base = nullptr;
    u64 size = 0;
    u32 first_run = 0;  // its runs' entries in _run_class
    u32 runs_used = 0;
    vx::pages::Mapping mapping;  // empty for a chunk of the backing allocator
  };
  struct Class {
    void* free_list = nullptr;
    u8* cursor = nullptr;  // the unused tail of the class's newest run
    u8* end = nullptr;
  };
  // The chunk holding p, or -1.
  i32 chunk_of(const void* p);
  // n consecutive runs for class c; null when no memory can be had.
  u8* take_runs(u32 n, u32 c);
  bool add_chunk(u32 runs);

  vx::Allocator* _backing = nullptr;
  LargeBlockAllocator _large;
  Class _classes[kClassCount];
  vx::Array<Chunk> _chunks{vx::memory::default_allocator()};
  vx::Array<u8> _run_class{vx::memory::default_allocator()};  // class + 1 of each run, 0 unused
  u32 _last = 0;  // the chunk chunk_of found last
};

}  // namespace vexa::world

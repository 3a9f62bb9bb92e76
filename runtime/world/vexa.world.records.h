#pragma once
// Fixed-size records made by the thousand (a scene's transforms, values and
// tags lists). A RecordSlab hands out records of one size carved from blocks
// it owns, takes released records back for reuse and frees its blocks as a
// whole. A load that knows how many records it is about to make reserves them
// in one block; a block of 128 KiB or more is mapped from huge pages, so
// that filling it faults once per 2 MiB instead of once per 4 KiB page (the
// price of a fresh page dominates the first load in a process). Blocks that
// are not reserved grow geometrically from the store's allocator.
// Under the address sanitizer, records not handed out are poisoned and no
// block is a huge-page mapping (the leak checker does not scan those).

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"
#include "vx/pages.h"

namespace vexa::world {

struct RecordSlab {
  // Records of `size` bytes at a multiple of `align` (a power of two).
  void init(vx::Allocator& allocator, u32 size, u32 align);
  // Frees every block (the records in them must be done with).
  void release();
  // Storage for one record (uninitialised); null when memory is exhausted.
  void* take();
  // Gives a record back for reuse. Null is ignored.
  void give(void* record);
  // Room for `n` more records without further allocation.
  void reserve(u32 n);

  vx::Allocator* allocator = nullptr;
  u32 size = 0, align = 0;
  void* free_list = nullptr;  // released records, chained through their first bytes
  u8* cursor = nullptr;       // the unused tail of the newest block
  u8* end = nullptr;
  u32 next_block = 0;         // records in the next block that is not reserved
  vx::Array<void*> blocks;    // blocks (or single records) from the allocator
  vx::Array<vx::pages::Mapping> mappings;
};

// An allocator for stores whose arrays grow large in one load (the modifier
// registry's maps and lists): a block of kLargeBlockBytes or more is mapped
// from huge pages (kept for reuse when freed), anything smaller comes from
// the backing allocator. Under the address sanitizer everything does (the
// leak checker does not scan mappings).
class LargeBlockAllocator final : public vx::Allocator {
 public:
  static constexpr u32 kLargeBlockBytes = 256u << 10;
  explicit LargeBlockAllocator(vx::Allocator& backing) : _backing(&backing), _large(backing) {}
  // Unbound until bind (a member of a store bound later); binding twice is
  // allowed while it holds no large block.
  LargeBlockAllocator() : _backing(nullptr), _large(vx::memory::default_allocator()) {}
  void bind(vx::Allocator& backing) { _backing = &backing; }
  ~LargeBlockAllocator() override;
  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  u32 allocated_size(void* p) override;
  u32 usable_size(void* p) override;
  u32 total_allocated() override { return _backing->total_allocated(); }

 private:
  i32 find(void* p) const;
  vx::Allocator* _backing;
  vx::Array<vx::pages::Mapping> _large;  // the live large blocks
};

}  // namespace vexa::world

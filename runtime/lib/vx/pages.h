#pragma once
// Memory mapped straight from the system for large arenas that live long and
// are filled at once. The mapping covers whole huge pages from a huge-page
// boundary and carries the advice that the kernel back it with huge pages, so
// that first touch faults once per huge page (2 MiB) instead of once per
// ordinary page (4 KiB). Where the kernel refuses the advice (no transparent
// huge pages), the same memory is used with ordinary pages.
//
// Mappings given back are kept, within a bound, and handed out again: a
// program that frees large data and reads more then reuses pages it has
// already paid for instead of faulting fresh ones (as the C heap does for
// smaller blocks). The keep is process-wide and locked.

#include "vx/types.h"

namespace vx::pages {

inline constexpr u64 kHugePageSize = 2ull << 20;

struct Mapping {
  u8* data = nullptr;  // at a multiple of kHugePageSize; zero-filled
  u64 size = 0;        // bytes mapped: the request rounded up to whole huge pages
  bool huge = false;   // whether the kernel took the huge-page advice
};

// Maps at least `size` bytes; an empty mapping when size is 0 or the system
// has no memory to map.
Mapping map_huge(u64 size);
// The same with `advice` (an madvise value) given in place of the huge-page
// advice; a refused advice leaves `huge` false and the memory usable.
Mapping map_huge(u64 size, int advice);
// Returns the memory to the system; the mapping becomes empty. An empty
// mapping is ignored.
void unmap(Mapping& mapping);

// Asks that the whole huge pages inside an existing block (from any
// allocator) be backed by huge pages: fewer faults and page-table walks when
// a large block is filled or read at random. A hint only; blocks holding no
// whole huge page, and systems without the advice, are left as they are.
void advise_huge(void* p, u64 size);

// Bytes the keep holds at most.
inline constexpr u64 kKeepLimit = 128ull << 20;

// A mapping of at least `size` bytes: the smallest kept one that holds it,
// with its contents as they were left, or else a fresh one from map_huge.
Mapping take(u64 size);
// Keeps a mapping for a later take, unmapping the oldest kept ones when the
// keep would pass kKeepLimit (and this one when it alone would); the mapping
// becomes empty. An empty mapping is ignored.
void give_back(Mapping& mapping);
// Bytes kept now.
u64 kept_bytes();
// Unmaps every kept mapping.
void release_kept();

// Blocks of this many bytes or more are mappings of their own in resize_block.
inline constexpr u64 kLargeBlock = kHugePageSize;

// A realloc whose large blocks fault once per huge page: blocks smaller than
// kLargeBlock come from the C heap, larger ones are huge-page mappings that
// grow and shrink by remapping their pages (never copying them, so the old
// and the grown block are not both held). Size 0 frees the block and gives
// null; a null block allocates. Contents are kept up to the smaller of the
// two sizes, as realloc keeps them; null when the memory cannot be had, the
// block then untouched. Safe to call from any thread.
void* resize_block(void* block, u64 size);
// Bytes mapped for large blocks now (for tests and measurements).
u64 large_block_bytes();

}  // namespace vx::pages

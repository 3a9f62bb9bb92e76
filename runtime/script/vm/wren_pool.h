#pragma once
// The VM's allocator for small blocks (objects, short element arrays, short
// strings): size classes of 16 bytes up to kWrenPoolMaxBlock, each served from
// slabs of its own. A VM makes thousands of such blocks between collections
// and the collector gives them all back at once; the pool hands each out
// again in a few instructions, where the C heap sorts them back into its bins.
//
// The slabs lie in one address range reserved per VM and committed as it
// fills, so whether a block is the pool's is one range test, and a slab's
// header names its size class. Blocks stay in the pool until the VM is freed,
// which gives the whole range back at once. When the range is full, or cannot
// be reserved, blocks come from the VM's configured allocator instead.
//
// A slab's header holds one bit per block start, set while the block is
// free: giving a block back sets its bit, and a class hands out the lowest
// free block of the slab it is filling, so new blocks lie side by side in
// address order however the collector gave them back, and a free block's own
// memory is never touched. The class hands out the blocks of one bitmap word
// (a span of 1 KiB) until it has none free, then looks for the next. Slabs
// with free blocks wait on their class's list for their turn; at the end of
// a collection wrenPoolSortFree orders those lists by address and hands
// slabs with no block in use to a list of spare slabs that any class takes
// before a new one is carved.
//
// Under the address sanitizer a block given back is cleared and poisoned
// until it is handed out again (a use after free is reported as with the C
// heap), the committed range is a root of the leak checker, and freeing a VM
// whose pool still holds blocks is reported as a leak.

#include <cstddef>
#include <cstdint>

// The largest block the pool serves.
inline constexpr size_t kWrenPoolMaxBlock = 256;
inline constexpr int kWrenPoolClasses = (int)(kWrenPoolMaxBlock / 16) + 1;

struct WrenPool {
  uint8_t* base;       // the reserved range (nullptr until first used)
  uint8_t* committed;  // end of the committed part
  uint8_t* top;        // end of the slabs handed to size classes
  uint8_t* end;        // end of the reserved range
  bool unusable;       // the range could not be reserved: never try again
  // Per size class (index = size / 16, rounded up): the slab being filled;
  // the word of its bitmap whose blocks are being handed out (nullptr: none
  // yet) and the start of those blocks' span; and the other slabs with free
  // blocks, chained through their headers.
  uint8_t* filling[kWrenPoolClasses];
  uint64_t* word[kWrenPoolClasses];
  uint8_t* span[kWrenPoolClasses];
  uint8_t* partial[kWrenPoolClasses];
  // Slabs with no block in use (class 0), lowest address first, chained
  // through their headers.
  uint8_t* spareSlabs;
  // Blocks handed out and not given back.
  uint64_t liveBlocks;
};

// Whether `block` lies in the pool's range.
inline bool wrenPoolOwns(const WrenPool* pool, const void* block) {
  return (uintptr_t)block - (uintptr_t)pool->base < (uintptr_t)(pool->end - pool->base);
}

// A block of at least `size` bytes (1 to kWrenPoolMaxBlock), 16-byte
// aligned, or nullptr when the pool has no room left.
void* wrenPoolAllocate(WrenPool* pool, size_t size);
// The usable size of a block of the pool.
size_t wrenPoolBlockSize(const WrenPool* pool, const void* block);
// Gives a block of the pool back.
void wrenPoolRelease(WrenPool* pool, void* block);
// Orders every class's slabs with free blocks by address and moves the slabs
// that hold no block in use to the spare slabs. Run at the end of a
// collection, when most of the blocks given back have just come back.
void wrenPoolSortFree(WrenPool* pool);
// Gives the whole range back; the pool is then as new (all zero). Every
// block of it must have been given back.
void wrenPoolDestroy(WrenPool* pool);

#pragma once
// The VM's allocator for small blocks (objects, short element arrays, short
// strings): size classes of 16 bytes up to kWrenPoolMaxBlock, each served from
// a free list of blocks the VM gave back and then from slabs carved in order.
// A VM makes thousands of such blocks between collections and the collector
// gives them all back at once; a free list hands each out again in a few
// instructions, where the C heap sorts them back into its bins.
//
// The slabs lie in one address range reserved per VM and committed as it
// fills, so whether a block is the pool's is one range test, and a slab's
// first bytes name its size class. Blocks stay in the pool until the VM is
// freed, which gives the whole range back at once. When the range is full, or
// cannot be reserved, blocks come from the VM's configured allocator instead.
//
// A slab's header also holds a bitmap of its free blocks. Blocks given back in
// the order a collection finds them leave a free list that jumps across the
// heap, so every allocation after it reads a cold line; at the end of a
// collection wrenPoolSortFree rebuilds each class's list from the bitmaps in
// address order, and hands slabs with no block in use to a list of spare
// slabs that any class takes before carving a new one.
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
  // Per size class (index = size / 16, rounded up): blocks given back, and
  // the unused rest of the class's newest slab.
  void* freeBlocks[kWrenPoolClasses];
  uint8_t* cursor[kWrenPoolClasses];
  uint8_t* limit[kWrenPoolClasses];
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
// Rebuilds every class's free list in address order and moves the slabs that
// hold no block in use to the spare slabs. Run at the end of a collection,
// when most of the blocks given back have just come back.
void wrenPoolSortFree(WrenPool* pool);
// Gives the whole range back; the pool is then as new (all zero). Every
// block of it must have been given back.
void wrenPoolDestroy(WrenPool* pool);

// Record slabs: fixed-size records carved from blocks, reused once released.

#include "world/vexa.world.records.h"

#include "world/vexa.world.heap.h"

#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_RECORDS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VEXA_RECORDS_SANITIZED)
#define VEXA_RECORDS_SANITIZED 1
#endif
#if defined(VEXA_RECORDS_SANITIZED)
#include <sanitizer/asan_interface.h>
// Records not handed out are poisoned, so that a use after give or a read
// past a record into a free neighbour is caught.
#define VEXA_RECORDS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VEXA_RECORDS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VEXA_RECORDS_POISON(p, n) ((void)(p), (void)(n))
#define VEXA_RECORDS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vexa::world {

namespace {

// A reserved block this large is mapped from huge pages.
constexpr u64 kHugeBlockBytes = 128ull << 10;
// Blocks that are not reserved start at this many records and double up to the last.
constexpr u32 kFirstBlock = 16;
constexpr u32 kLargestBlock = 4096;
// A reservation for fewer records than this makes no block of its own.
constexpr u32 kSmallestReserve = 256;

// Huge-page mappings are not scanned by the leak checker, and records hold
// the only pointers to the heap blocks of their arrays: sanitized builds take
// every block from the allocator.
#if defined(VEXA_RECORDS_SANITIZED)
constexpr bool kHugeMappings = false;
#else
constexpr bool kHugeMappings = true;
#endif

// Whether a block of `bytes` at a multiple of `align` from `a` is carved from
// the store heap's shared huge-page chunks: a mapping of its own would take
// whole huge pages for it.
bool heap_serves(vx::Allocator* a, u64 bytes, u32 align) {
  return bytes <= StoreHeap::kLargestClassBytes && align <= StoreHeap::kLargestAlign &&
         dynamic_cast<StoreHeap*>(a) != nullptr;
}

}  // namespace

void RecordSlab::init(vx::Allocator& a, u32 record_size, u32 record_align) {
  allocator = &a;
  align = record_align < alignof(void*) ? (u32)alignof(void*) : record_align;
  size = (record_size + align - 1) & ~(align - 1);
  free_list = nullptr;
  cursor = end = nullptr;
  next_block = kFirstBlock;
  blocks = vx::Array<void*>(a);
  mappings = vx::Array<vx::pages::Mapping>(a);
}

void RecordSlab::release() {
  if (!allocator) return;
  for (void* b : blocks) allocator->deallocate(b);
  for (vx::pages::Mapping& m : mappings) {
    VEXA_RECORDS_UNPOISON(m.data, m.size);
    vx::pages::give_back(m);
  }
  vx::array::set_capacity(blocks, 0);
  vx::array::set_capacity(mappings, 0);
  free_list = nullptr;
  cursor = end = nullptr;
  next_block = kFirstBlock;
}

namespace {
// A fresh block's records are poisoned until handed out.
u8* new_block(RecordSlab& s, u64 bytes, bool huge, u64* usable) {
  u8* block = nullptr;
  *usable = bytes;
  if (huge && kHugeMappings && !heap_serves(s.allocator, bytes, s.align)) {
    vx::pages::Mapping m = vx::pages::take(bytes);
    if (m.data) {
      vx::array::push_back(s.mappings, m);
      block = m.data;
      *usable = m.size / s.size * s.size;  // the whole mapping: its pages are huge ones
    }
  }
  if (!block) {
    if (bytes > 0xFFFFFFFFull - s.align) return nullptr;
    block = (u8*)s.allocator->allocate((u32)bytes, s.align, __FILE__, "new_block", __LINE__);
    if (!block) return nullptr;
    vx::array::push_back(s.blocks, (void*)block);
  }
  VEXA_RECORDS_POISON(block, *usable);
  return block;
}
}  // namespace

void RecordSlab::reserve(u32 n) {
  if (n == 0 || !allocator) return;
  u32 room = (u32)((end - cursor) / size);
  for (void* f = free_list; f && room < n; ++room) {
    VEXA_RECORDS_UNPOISON(f, sizeof(void*));
    void* next = *(void**)f;
    VEXA_RECORDS_POISON(f, sizeof(void*));
    f = next;
  }
  // A small batch takes its records from the blocks that grow on their own.
  if (room >= n || n - room < kSmallestReserve) return;
  const u64 bytes = (u64)(n - room) * size;
  u64 usable = 0;
  u8* block = new_block(*this, bytes, bytes >= kHugeBlockBytes, &usable);
  if (!block) return;
  // The tail of the block in use stays reachable through the free list.
  while (cursor && cursor + size <= end) {
    give(cursor);
    cursor += size;
  }
  cursor = block;
  end = block + usable;
}

void* RecordSlab::take() {
  if (!allocator) return nullptr;
  if (free_list) {
    void* r = free_list;
    VEXA_RECORDS_UNPOISON(r, size);
    free_list = *(void**)r;
    return r;
  }
  if (!cursor || cursor + size > end) {
    u64 usable = 0;
    // A large block is a kept mapping too: a world made after this one was
    // destroyed reuses its pages instead of faulting fresh ones.
    const u64 bytes = (u64)next_block * size;
    u8* block = new_block(*this, bytes, bytes >= kHugeBlockBytes, &usable);
    if (!block) return nullptr;
    cursor = block;
    end = block + usable;
    if (next_block < kLargestBlock) next_block *= 2;
  }
  void* r = cursor;
  cursor += size;
  VEXA_RECORDS_UNPOISON(r, size);
  return r;
}

void RecordSlab::give(void* record) {
  if (!record) return;
  VEXA_RECORDS_UNPOISON(record, sizeof(void*));
  *(void**)record = free_list;
  free_list = record;
  VEXA_RECORDS_POISON(record, size);
}

LargeBlockAllocator::~LargeBlockAllocator() {
  for (vx::pages::Mapping& m : _large) vx::pages::give_back(m);
  vx::array::set_capacity(_large, 0);
}

i32 LargeBlockAllocator::find(void* p) const {
  for (u32 i = 0; i < _large.size; ++i)
    if (_large.data[i].data == p) return (i32)i;
  return -1;
}

void* LargeBlockAllocator::allocate(u32 size, u32 align, const char* file, const char* function, u32 line) {
  // A mapping starts on a huge-page boundary, which serves any alignment asked here.
  if (kHugeMappings && size >= kLargeBlockBytes && align <= 4096 && !heap_serves(_backing, size, align)) {
    vx::pages::Mapping m = vx::pages::take(size);
    if (m.data) {
      vx::array::push_back(_large, m);
      return m.data;
    }
  }
  return _backing->allocate(size, align, file, function, line);
}

void LargeBlockAllocator::deallocate(void* p) {
  if (!p) return;
  const i32 i = find(p);
  if (i < 0) return _backing->deallocate(p);
  vx::pages::give_back(_large.data[i]);
  _large.data[i] = _large.data[_large.size - 1];
  --_large.size;
}

u32 LargeBlockAllocator::allocated_size(void* p) {
  const i32 i = find(p);
  return i < 0 ? _backing->allocated_size(p) : (u32)_large.data[i].size;
}

u32 LargeBlockAllocator::usable_size(void* p) {
  const i32 i = find(p);
  return i < 0 ? _backing->usable_size(p) : (u32)_large.data[i].size;
}

}  // namespace vexa::world

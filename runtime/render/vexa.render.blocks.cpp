// Fixed-size blocks carved from chunks in the order they are asked for,
// reused once released.

#include "render/vexa.render.blocks.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_BLOCKS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VEXA_BLOCKS_SANITIZED)
#define VEXA_BLOCKS_SANITIZED 1
#endif
#if defined(VEXA_BLOCKS_SANITIZED)
#include <sanitizer/asan_interface.h>
// Blocks not handed out are poisoned, so that a use after release or a read
// past a record into a free neighbour is caught.
#define VEXA_BLOCKS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VEXA_BLOCKS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VEXA_BLOCKS_POISON(p, n) ((void)(p), (void)(n))
#define VEXA_BLOCKS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vexa::render {

namespace {

// The first chunk holds this many blocks; each next one twice as many, up to
// a huge page's worth.
constexpr u32 kFirstChunkBlocks = 64;
// Doubling stops once _next_blocks reaches this: with 2 MiB huge pages it would be 8192 blocks,
// seven doublings from 64.
constexpr u32 kLargestChunkBlocks = (u32)(vx::pages::kHugePageSize / BlockPool::kBlockBytes);

#if defined(VEXA_BLOCKS_SANITIZED)
constexpr bool kHugeMappings = false;
#else
constexpr bool kHugeMappings = true;
#endif

}  // namespace

BlockPool::BlockPool(vx::Allocator& backing)
    : _backing(&backing), _chunks(backing), _next_blocks(kFirstChunkBlocks) {}

// Chunks go back whole whether or not blocks in them are still live. Each is unpoisoned first,
// because its memory may be reused by code that knows nothing of the pool.
BlockPool::~BlockPool() {
  for (Chunk& c : _chunks) {
    VEXA_BLOCKS_UNPOISON(c.begin, (size_t)(c.end - c.begin));
    if (c.mapped) vx::pages::give_back(c.mapping);
    else _backing->deallocate(c.begin);
  }
  vx::array::set_capacity(_chunks, 0);
}

// Binary search over disjoint half-open ranges: a chunk's end address is not part of it. This
// relies on add_chunk keeping _chunks sorted.
i32 BlockPool::find(const void* p) const {
  const u8* b = static_cast<const u8*>(p);
  u32 lo = 0, hi = _chunks.size;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (b < _chunks.data[mid].begin) hi = mid;
    else if (b >= _chunks.data[mid].end) lo = mid + 1;
    else return (i32)mid;
  }
  return -1;
}

// Called when the current chunk is used up, so moving _cursor strands no blocks. On failure
// nothing has changed, and a later allocate tries again.
bool BlockPool::add_chunk() {
  const u64 bytes = (u64)_next_blocks * kBlockBytes;
  Chunk c{};
  if (kHugeMappings && bytes >= vx::pages::kHugePageSize) {
    c.mapping = vx::pages::take(bytes);
    if (c.mapping.data) {
      c.mapped = true;
      c.begin = c.mapping.data;
      // Rounded down to whole blocks, since allocate detects a full chunk by _cursor being exactly
      // equal to _end.
      c.end = c.begin + c.mapping.size / kBlockBytes * kBlockBytes;
    }
  }
  // Reached for small chunks and also when the huge-page mapping failed.
  if (!c.begin) {
    c.begin = (u8*)_backing->allocate((u32)bytes, kBlockAlign, __FILE__, "add_chunk", __LINE__);
    if (!c.begin) return false;
    c.end = c.begin + bytes;
  }
  VEXA_BLOCKS_POISON(c.begin, (size_t)(c.end - c.begin));
  // Kept in address order for find.
  u32 at = _chunks.size;
  while (at > 0 && _chunks.data[at - 1].begin > c.begin) --at;
  // The push only makes room; the loop then shifts later chunks up one place and c is stored at
  // its sorted index.
  vx::array::push_back(_chunks, c);
  for (u32 i = _chunks.size - 1; i > at; --i) _chunks.data[i] = _chunks.data[i - 1];
  _chunks.data[at] = c;
  _cursor = c.begin;
  _end = c.end;
  if (_next_blocks < kLargestChunkBlocks) _next_blocks *= 2;
  return true;
}

void* BlockPool::allocate(u32 size, u32 align, const char* file, const char* function, u32 line) {
  if (size > kBlockBytes || align > kBlockAlign) return _backing->allocate(size, align, file, function, line);
  void* p = nullptr;
  if (_free) {
    p = _free;
    // The link to the next free block lies inside the poisoned block, so those bytes must be
    // opened before they are read.
    VEXA_BLOCKS_UNPOISON(p, sizeof(void*));
    _free = *(void**)p;
  } else {
    // Both pointers start null, so the very first request also lands here.
    if (_cursor == _end && !add_chunk()) return nullptr;
    p = _cursor;
    _cursor += kBlockBytes;
  }
  VEXA_BLOCKS_UNPOISON(p, kBlockBytes);
  ++_live;
  return p;
}

void BlockPool::deallocate(void* p) {
  if (!p) return;
  // The address alone tells where a block came from, so no header is needed.
  if (find(p) < 0) return _backing->deallocate(p);
  *(void**)p = _free;
  _free = p;
  --_live;
  // Comes last, as the link above is written into the block itself.
  VEXA_BLOCKS_POISON(p, kBlockBytes);
}

u32 BlockPool::allocated_size(void* p) { return find(p) >= 0 ? kBlockBytes : _backing->allocated_size(p); }

// Counts from p to the end of its block: p 300 bytes into a chunk is 44 into its block, leaving
// 212.
u32 BlockPool::usable_size(void* p) {
  if (find(p) < 0) return _backing->usable_size(p);
  const u8* b = static_cast<const u8*>(p);
  const u8* base = _chunks.data[find(p)].begin;
  return kBlockBytes - (u32)((b - base) % kBlockBytes);
}

}  // namespace vexa::render

#pragma once
// Allocators. Every engine allocation goes through a vx::Allocator and names its
// size, alignment and a source tag (file, function, line) so the allocating
// function is known at each call; no allocator here records the tag.
//
// Process-wide allocators (made by vx::memory::init, destroyed by shutdown):
//   Mallocator        plain process heap, no bookkeeping
//   MallocAllocator   the default allocator: u32 size header, live-byte count
//   ScratchAllocator  ring over one block for short-lived data, falls back to
//                     the default allocator when the ring cannot hold a block
// Made on demand:
//   LinearAllocator   bump allocator rewound as a whole (vx::create_linear)
//   TempAllocator<N>  inline buffer of N bytes on the stack, then chained chunks

#include "vx/types.h"

namespace vx {

// Value of allocated_size / usable_size / total_allocated when not tracked.
inline constexpr u32 kNotTracked = 0xFFFFFFFFu;
// Line of a request that carries no source tag.
inline constexpr u32 kNoLine = 0xFFFFFFFFu;

class Allocator {
 public:
  virtual ~Allocator() = default;
  // At least `size` bytes at a multiple of `align`; null when memory is exhausted.
  virtual void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) = 0;
  // Null is ignored.
  virtual void deallocate(void* p) = 0;
  // Size recorded in the block's header (header, gap and data), or kNotTracked.
  virtual u32 allocated_size(void* p) = 0;
  // Bytes from p to the end of its block, or kNotTracked.
  virtual u32 usable_size(void* p) = 0;
  // Running total (meaning depends on the allocator), or kNotTracked.
  virtual u32 total_allocated() = 0;
};

// Allocates with the calling function as the tag.
#define VX_ALLOCATE(allocator, size, align) \
  (allocator).allocate((size), (align), __FILE__, __func__, __LINE__)

// Aligns an address forward to a multiple of `align` (0 and 1 mean no alignment).
inline uintptr_t align_forward(uintptr_t p, u32 align) {
  if (align <= 1) return p;
  const uintptr_t rem = p % align;
  return rem ? p + (align - rem) : p;
}

// Plain allocator over the process heap; alignment and tag are ignored.
class Mallocator final : public Allocator {
 public:
  ~Mallocator() override;
  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  u32 allocated_size(void*) override { return kNotTracked; }
  u32 usable_size(void*) override { return kNotTracked; }
  u32 total_allocated() override { return kNotTracked; }
  u32 _counter = 0;
};

// The default allocator: each block starts with a u32 header holding the block's
// total size; the gap between header and aligned data is filled with 0xFF words.
class MallocAllocator final : public Allocator {
 public:
  ~MallocAllocator() override;
  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  u32 allocated_size(void* p) override;
  u32 usable_size(void* p) override;
  // Live bytes: the sum of the header sizes of all live blocks.
  u32 total_allocated() override { return _live; }
  u32 _live = 0;
};

// Ring allocator over one block taken from a backing allocator. Blocks may be
// released in any order; space is reclaimed from the oldest block on. A request
// that cannot be placed without touching a live block goes to the backing
// allocator, and is recognised on release by its address outside the ring.
class ScratchAllocator final : public Allocator {
 public:
  ScratchAllocator(Allocator& backing, u32 size);
  ~ScratchAllocator() override;
  ScratchAllocator(const ScratchAllocator&) = delete;
  ScratchAllocator& operator=(const ScratchAllocator&) = delete;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  u32 allocated_size(void* p) override;
  u32 usable_size(void* p) override;
  // The ring's capacity (end minus begin).
  u32 total_allocated() override { return u32(_end - _begin); }
  // Whether p lies inside the ring.
  bool in_ring(const void* p) const {
    return (const u8*)p >= _begin && (const u8*)p < _end;
  }

  Allocator* _backing;
  u8* _begin;
  u8* _end;
  u8* _allocate;  // where the next header goes
  u8* _free;      // header of the oldest block not yet released
};

// Bump allocator over one block; rewound as a whole by reset. Requests are
// aligned, and a request the block cannot hold is served by the backing
// allocator instead (logged once per allocator); those overflow blocks are
// released by the next reset or by destruction, like the rest.
class LinearAllocator final : public Allocator {
 public:
  LinearAllocator(Allocator& backing, u32 size);
  ~LinearAllocator() override;
  LinearAllocator(const LinearAllocator&) = delete;
  LinearAllocator& operator=(const LinearAllocator&) = delete;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void*) override {}
  u32 allocated_size(void*) override { return kNotTracked; }
  u32 usable_size(void*) override { return kNotTracked; }
  // Bytes handed out from the block since the last reset.
  u32 total_allocated() override { return u32(_cursor - _start); }
  // Everything handed out since creation or the last reset becomes invalid.
  void reset();

  Allocator* _backing;
  u8* _start;
  u8* _end;
  u8* _cursor;
  void* _overflow = nullptr;  // chain of blocks taken from backing when full
  bool _warned = false;
};

// Makes a linear allocator (the object and its block both from backing).
LinearAllocator* create_linear(Allocator& backing, u32 size);
// Destroys one made by create_linear; null is ignored.
void destroy_linear(Allocator& backing, LinearAllocator* linear);

namespace memory {
// Builds the process-wide allocators; the scratch ring takes scratch_size bytes.
void init(u32 scratch_size);
// Destroys them, reporting unfreed bytes of the default allocator and Mallocator,
// and unmaps the huge-page mappings kept for reuse (vx/pages.h).
void shutdown();
// Whether init has run (and shutdown has not).
bool initialized();
Allocator& default_allocator();
Allocator& default_scratch_allocator();
Allocator& mallocator();
// Ends the process when a block the engine cannot go on without (the growth
// of one of its stores) is refused: the out-of-memory report (the size and
// what asked for it) goes to the log, or to standard error when the log
// cannot take it, and the process exits with 1. Formatting the report needs
// no memory.
[[noreturn]] void out_of_memory(u64 bytes, const char* what);
}  // namespace memory

// Allocator with an inline buffer of N bytes, for use on the stack: requests
// that fit the buffer cost a pointer bump; larger ones take chunks from the
// backing allocator (4096 bytes, doubling each time). Everything is released
// when it goes out of scope. The first 8 bytes of the buffer and of every chunk
// link to the next chunk.
template <u32 N>
class TempAllocator final : public Allocator {
  static_assert(N >= 16, "the inline buffer holds the chunk link and some data");

 public:
  explicit TempAllocator(Allocator& backing = memory::default_scratch_allocator())
      : _backing(&backing) {
    *(void**)_buffer = nullptr;
    _start = _buffer;
    _cursor = _buffer + 8;
    _end = _buffer + N;
  }
  ~TempAllocator() override {
    void* chunk = *(void**)_buffer;
    while (chunk) {
      void* next = *(void**)chunk;
      _backing->deallocate(chunk);
      chunk = next;
    }
  }
  TempAllocator(const TempAllocator&) = delete;
  TempAllocator& operator=(const TempAllocator&) = delete;

  void* allocate(u32 size, u32 align, const char*, const char*, u32) override {
    _cursor = (u8*)align_forward((uintptr_t)_cursor, align);
    if ((i64)(_end - _cursor) < (i64)size) {
      const u64 need = (u64)size + align + 8;
      u64 to_allocate = need > _chunk_size ? need : _chunk_size;
      if (to_allocate > 0xFFFFFFFFull) return nullptr;
      if (_chunk_size < 0x80000000u) _chunk_size *= 2;
      u8* chunk = (u8*)_backing->allocate((u32)to_allocate, 8, nullptr, nullptr, kNoLine);
      if (!chunk) return nullptr;
      *(void**)_start = chunk;
      _start = chunk;
      _end = chunk + to_allocate;
      *(void**)chunk = nullptr;
      _cursor = (u8*)align_forward((uintptr_t)(chunk + 8), align);
    }
    u8* p = _cursor;
    _cursor += size;
    return p;
  }
  void deallocate(void*) override {}
  u32 allocated_size(void*) override { return kNotTracked; }
  u32 usable_size(void*) override { return kNotTracked; }
  u32 total_allocated() override { return kNotTracked; }

  alignas(16) u8 _buffer[N];
  Allocator* _backing;
  u8* _start;
  u8* _cursor;
  u8* _end;
  u32 _chunk_size = 4096;
};

}  // namespace vx

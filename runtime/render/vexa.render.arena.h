#pragma once
// The frame queue's command arena: a bump allocator over a chain of large
// chunks taken from a backing allocator. When the current chunk is full the
// next chunk of the chain is used, or a new one (at least as large as all the
// chunks so far) is added. `reset` rewinds to the first chunk and keeps the
// memory for the next frame; when a frame needed more than one chunk, the
// chain is replaced by a single chunk sized from that frame's use, so a busy
// frame costs a handful of allocations once and none afterwards.

#include "vx/memory.h"

namespace vexa::render {

class CommandArena final : public vx::Allocator {
 public:
  CommandArena(vx::Allocator& backing, u32 size);
  ~CommandArena() override;
  CommandArena(const CommandArena&) = delete;
  CommandArena& operator=(const CommandArena&) = delete;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
    // Alignments are powers of two in practice; anything else takes the general path.
    const uintptr_t c = (uintptr_t)_cursor;
    u8* p = (align & (align - 1)) == 0 ? (u8*)((c + (align ? align - 1 : 0)) & ~uintptr_t(align ? align - 1 : 0))
                                       : (u8*)vx::align_forward(c, align);
    if (p <= _end && (u64)(_end - p) >= size) {
      _cursor = p + size;
      return p;
    }
    return allocate_slow(size, align, file, function, line);
  }
  void deallocate(void*) override {}
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  // Bytes handed out (alignment gaps included) since the last reset.
  u32 total_allocated() override;
  // Everything handed out since creation or the last reset becomes invalid.
  void reset();
  // Bytes held from the backing allocator, chunk headers included.
  u64 capacity() const;

  struct Chunk {
    Chunk* next;
    u64 size;  // whole chunk, header included
  };

  vx::Allocator* _backing;
  Chunk* _first = nullptr;
  Chunk* _current = nullptr;
  u8* _cursor = nullptr;
  u8* _end = nullptr;
  u64 _used_before = 0;  // bytes used in the chunks before the current one

 private:
  void* allocate_slow(u32 size, u32 align, const char* file, const char* function, u32 line);
  Chunk* new_chunk(u64 size, const char* file, const char* function, u32 line);
  void enter(Chunk* chunk);
};

// Makes an arena (the object and its first chunk both from backing).
CommandArena* create_arena(vx::Allocator& backing, u32 size);
// Destroys one made by create_arena; null is ignored.
void destroy_arena(vx::Allocator& backing, CommandArena* arena);

}  // namespace vexa::render

#pragma once
// Fixed-size blocks for the records the renderer makes by the thousand: the
// geometry records and the quad copies they keep. A BlockPool carves blocks
// of kBlockBytes, each at a multiple of kBlockAlign, from chunks it owns, in
// the order they are asked for, so that records made one after another (a
// scene's sprites) lie one after another in memory: the passes that walk them
// every frame (the world matrices the transform sync writes, the gathering of
// a render set, the merged quads) then read them as a stream instead of
// chasing blocks scattered through the heap. A released block is reused
// first. Requests larger than a block, or more strictly aligned, go to the
// backing allocator, and so does their release.
// Chunks grow geometrically; one of a huge page or more is mapped from huge
// pages. Under the address sanitizer every chunk comes from the backing
// allocator (the leak checker does not scan mappings) and blocks that are not
// handed out are poisoned.

#include "vx/array.h"
#include "vx/memory.h"
#include "vx/pages.h"

namespace vexa::render {

class BlockPool final : public vx::Allocator {
 public:
  static constexpr u32 kBlockBytes = 256;
  static constexpr u32 kBlockAlign = 64;

  explicit BlockPool(vx::Allocator& backing);
  // Frees every chunk: the blocks must be done with.
  ~BlockPool() override;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override;
  void deallocate(void* p) override;
  // kBlockBytes for a block; the backing allocator's answer otherwise.
  u32 allocated_size(void* p) override;
  u32 usable_size(void* p) override;
  // Bytes of the blocks handed out and not released.
  u32 total_allocated() override { return _live * kBlockBytes; }

  // Blocks handed out and not released.
  u32 live() const { return _live; }
  // Whether p lies in one of the pool's chunks.
  bool owns(const void* p) const { return find(p) >= 0; }

 private:
  struct Chunk {
    u8* begin;
    u8* end;
    bool mapped;  // a huge-page mapping rather than a block of the backing allocator
    vx::pages::Mapping mapping;
  };
  // The chunk holding p (chunks are kept in address order), or -1.
  i32 find(const void* p) const;
  bool add_chunk();

  vx::Allocator* _backing;
  vx::Array<Chunk> _chunks;
  void* _free = nullptr;  // released blocks, chained through their first bytes
  u8* _cursor = nullptr;  // the unused tail of the newest chunk
  u8* _end = nullptr;
  u32 _next_blocks;  // blocks in the next chunk
  u32 _live = 0;
};

}  // namespace vexa::render

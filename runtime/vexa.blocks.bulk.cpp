// Bulk stores: one chunk of memory that holds what a block read in bulk needs
// for all the instances its data gives: the instance pool, its lookup slots
// and user handle map, the field columns with their modified flags, and the
// per-element arrays of every array view. Made once, sized from the data's
// instance count, instead of growing each of them record by record.
//
// The store hands out memory from its chunk in order. Memory given back
// inside the chunk stays there until the block is destroyed (the store never
// hands it out twice); requests past the chunk go to the backing allocator,
// and so do their frees, as do frees of memory the backing allocator gave
// before the store took over an array. What a store can hold unused is
// therefore bounded by the size it was made with.
//
// A chunk of at least one huge page is mapped from the system with the
// huge-page advice: a fresh process then faults once per huge page while
// filling it, instead of once per ordinary page. Its memory goes back to the
// pages' keep when the block goes, for the next large block to reuse.

#include <cstring>

#include "vexa.blocks.internal.h"
#include "vx/pages.h"

namespace vexa::blocks::detail {

namespace {

class BulkStore final : public vx::Allocator {
 public:
  BulkStore(vx::Allocator& backing, u8* chunk, u64 size, vx::pages::Mapping mapping)
      : _backing(&backing), _chunk(chunk), _size(size), _mapping(mapping) {}
  ~BulkStore() override {
    if (_mapping.data)
      vx::pages::give_back(_mapping);
    else
      _backing->deallocate(_chunk);
  }
  BulkStore(const BulkStore&) = delete;
  BulkStore& operator=(const BulkStore&) = delete;

  void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
    const u64 at = vx::align_forward((uintptr_t)(_chunk + _used), align) - (uintptr_t)_chunk;
    if (at + size <= _size) {
      _used = at + size;
      return _chunk + at;
    }
    return _backing->allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p || inside(p)) return;
    _backing->deallocate(p);
  }
  u32 allocated_size(void* p) override { return inside(p) ? vx::kNotTracked : _backing->allocated_size(p); }
  u32 usable_size(void* p) override { return inside(p) ? vx::kNotTracked : _backing->usable_size(p); }
  u32 total_allocated() override { return vx::kNotTracked; }

 private:
  bool inside(const void* p) const { return (const u8*)p >= _chunk && (const u8*)p < _chunk + _size; }

  vx::Allocator* _backing;
  u8* _chunk;
  u64 _size;
  u64 _used = 0;
  vx::pages::Mapping _mapping;
};

}  // namespace

vx::Allocator* make_bulk_store(vx::Allocator& backing, u64 bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  vx::pages::Mapping mapping;
  u8* chunk = nullptr;
  if (bytes >= vx::pages::kHugePageSize) {
    mapping = vx::pages::take(bytes);
    chunk = mapping.data;
  }
  // Smaller chunks, and any the system would not map, come from the backing allocator.
  if (!chunk) chunk = (u8*)backing.allocate((u32)bytes, 16, "runtime/vexa.blocks.bulk", "make_bulk_store", __LINE__);
  if (!chunk) return nullptr;
  return make<BulkStore>(backing, "make_bulk_store", backing, chunk, bytes, mapping);
}

void free_bulk_store(vx::Allocator& backing, vx::Allocator* store) {
  unmake(backing, static_cast<BulkStore*>(store));
}

}  // namespace vexa::blocks::detail

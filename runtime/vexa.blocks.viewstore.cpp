// View stores: one allocation that holds the per-element arrays of many array
// views, made when a reader sizes a block for all the instances its data
// holds. Without it every view of every instance takes four allocations of
// its own.
//
// The store hands out memory from its one chunk in order. Memory that the
// views give back inside the chunk stays there until the block is destroyed
// (the store never hands it out twice); requests past the chunk go to the
// backing allocator, and so do their frees. What a store can hold unused is
// therefore bounded by the size it was made with.

#include <cstring>

#include "vexa.blocks.internal.h"

namespace vexa::blocks::detail {

namespace {

class ViewStore final : public vx::Allocator {
 public:
  ViewStore(vx::Allocator& backing, u8* chunk, u64 size) : _backing(&backing), _chunk(chunk), _size(size) {}
  ~ViewStore() override { _backing->deallocate(_chunk); }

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
};

}  // namespace

vx::Allocator* make_view_store(vx::Allocator& backing, u64 bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  u8* chunk = (u8*)backing.allocate((u32)bytes, 16, "runtime/vexa.blocks.viewstore", "make_view_store", __LINE__);
  if (!chunk) return nullptr;
  return make<ViewStore>(backing, "make_view_store", backing, chunk, bytes);
}

void free_view_store(vx::Allocator& backing, vx::Allocator* store) {
  unmake(backing, static_cast<ViewStore*>(store));
}

}  // namespace vexa::blocks::detail

#pragma once
// vexa::parray<T>: generational handle pool.
//
// Items of one plain type are kept densely (walk dense positions 1..size()-1,
// reading each item's handle from _handles) and are addressed by 32-bit handles:
// an 11-bit generation above a 21-bit sparse index. Index 0 and generation 0 are
// never handed out, so handle 0 means none; the first handle is 0x200001. A
// removed index comes back only once more than 0x100000 indices wait in the
// free queue, with its generation raised, so stale handles stay detectable.
//
// Shape: parray is a class template whose operations are member functions:
//
//   vexa::parray<Tick*> ticks;
//   ticks.init(vx::memory::default_allocator());
//   u32 h = ticks.add(tick);
//   if (ticks.valid(h)) ticks.get(h)->run();
//   for (u32 d = 1; d < ticks.size(); ++d) use(ticks._items[d], ticks._handles[d]);
//   ticks.remove(h);
//   ticks.destroy();

#include <cstdio>

#include "vx/array.h"
#include "vx/assert.h"
#include "vx/queue.h"

namespace vexa {

template <typename T>
struct parray {
  static constexpr u32 index_bits = 21;
  static constexpr u32 index_mask = (1u << index_bits) - 1;  // 0x1FFFFF
  static constexpr u32 handle_min = 1u << index_bits;        // 0x200000, never handed out
  static constexpr u32 handle_max = 0xFFFFFFFFu;             // never handed out
  static constexpr u32 max_items = index_mask;               // slot 0 is never handed out
  static constexpr u32 default_min_free = 0x100000;

  static constexpr u32 index_of(u32 handle) { return handle & index_mask; }
  static constexpr u32 generation_of(u32 handle) { return handle >> index_bits; }

  // Binds the arrays to the allocator and reserves slot 0 (holding `zero`).
  void init(vx::Allocator& allocator, const T& zero = T{}) {
    this->allocator = &allocator;
    _min_free = default_min_free;
    _generations = vx::Array<u32>(allocator);
    _free_indices = vx::Queue<u32>(allocator);
    _items = vx::Array<T>(allocator);
    _handles = vx::Array<u32>(allocator);
    _sparse_to_dense = vx::Array<u32>(allocator);
    vx::array::reserve(_sparse_to_dense, 8);
    vx::array::push_back(_sparse_to_dense, 0u);
    vx::array::push_back(_generations, 0u);
    vx::array::push_back(_handles, 0u);
    vx::array::push_back(_items, zero);
  }

  // Releases the storage; every handle becomes invalid.
  void destroy() {
    vx::array::set_capacity(_generations, 0);
    vx::array::set_capacity(_free_indices.storage, 0);
    _free_indices.size = _free_indices.offset = 0;
    vx::array::set_capacity(_items, 0);
    vx::array::set_capacity(_handles, 0);
    vx::array::set_capacity(_sparse_to_dense, 0);
  }

  // Whether add can hand out another handle: a waiting free index whose
  // generation is not spent, or a fresh index below 2^21. Pools that callers
  // from outside (scripts, asset files) fill test it first and refuse instead
  // of failing add's assertions.
  bool can_add() const {
    if (_items.size >= (1u << index_bits)) return false;
    if (_free_indices.size > _min_free) {
      const u32 index = _free_indices[0];
      return _generations.data[index] < (1u << 11);
    }
    return _sparse_to_dense.size < (1u << index_bits);
  }

  // Adds a copy of item and returns its handle.
  u32 add(const T& item) {
    const u32 d = _items.size;
    vx::array::push_back(_items, item);
    u32 sparse_index;
    if (_free_indices.size > _min_free) {
      sparse_index = vx::queue::pop_front(_free_indices);
      _sparse_to_dense[sparse_index] = d;
    } else {
      sparse_index = _sparse_to_dense.size;
      vx::array::push_back(_sparse_to_dense, d);
      vx::array::push_back(_generations, 1u);
    }
    VX_ASSERT(sparse_index != 0);
    VX_ASSERT(sparse_index < (1 << 21));
    const u32 handle_gen = _generations[sparse_index];
    VX_ASSERT(handle_gen < (1 << 11));
    const u32 handle = (handle_gen << index_bits) + sparse_index;
    VX_ASSERT(handle < handle_max);
    VX_ASSERT(handle > handle_min);
    vx::array::push_back(_handles, handle);
    VX_ASSERT(vx::array::size(_handles) <= (1 << 21));
    return handle;
  }

  // Removes the item of a live handle; the last dense item fills its place.
  // A stale or foreign handle is reported and changes nothing.
  bool remove(u32 handle) {
    if (!valid(handle)) {
      std::printf("trying to remove dead item %d\n", (int)handle);
      std::fflush(stdout);
      return false;
    }
    const u32 index = index_of(handle);
    const u32 d = _sparse_to_dense[index];
    _generations[index] += 1;
    const u32 last = _items.size - 1;
    const u32 last_index = index_of(_handles[last]);
    if (last_index != index) {
      _items[d] = _items[last];
      _handles[d] = _handles[last];
      _sparse_to_dense[last_index] = d;
    }
    _sparse_to_dense[index] = 0;
    _items.size -= 1;
    _handles.size -= 1;
    vx::queue::push_back(_free_indices, index);
    return true;
  }

  // True when the handle's index is in use and its generation is current.
  bool valid(u32 handle) const {
    const u32 index = index_of(handle);
    return index != 0 && index < _generations.size &&
           _generations.data[index] == generation_of(handle);
  }

  // The item of a handle; handle 0 gives the reserved item of slot 0.
  T& get(u32 i) {
    if (i == 0) return _items.data[0];
    if (!valid(i)) vx::assert_fail("parray::valid(*this, i)", "runtime/parray", __LINE__);
    return _items.data[_sparse_to_dense.data[index_of(i)]];
  }
  const T& get(u32 i) const { return const_cast<parray*>(this)->get(i); }

  // Dense position of a handle's index, without a generation test.
  u32 dense_index(u32 handle) const {
    const u32 sparse_index = index_of(handle);
    if (!(sparse_index > 0 && sparse_index < _sparse_to_dense.size))
      vx::assert_fail("sparse_index > 0 && sparse_index < vx::array::size(pa._sparse_to_dense)",
                      "runtime/parray", __LINE__);
    return _sparse_to_dense.data[sparse_index];
  }

  // Dense size including the reserved slot 0: walk positions 1..size()-1.
  u32 size() const { return _items.size; }
  // Number of live items.
  u32 count() const { return _items.size ? _items.size - 1 : 0; }

  vx::Allocator* allocator = nullptr;
  u32 _min_free = default_min_free;
  vx::Array<u32> _generations;
  vx::Queue<u32> _free_indices;
  vx::Array<T> _items;
  vx::Array<u32> _handles;
  vx::Array<u32> _sparse_to_dense;
};

}  // namespace vexa

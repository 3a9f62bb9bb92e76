#pragma once
// EntityPages<T>: one value per entity index, in pages of kPage made on first
// use, so that a world whose entities have high indices pays only for the
// pages it touches, and a lookup reads a page pointer and a slot instead of
// following a hash chain.
// EntitySlots<T>: the same for the stores that look entities up by the
// hundred thousand each frame (transforms, sprites), with the whole entity id
// kept beside each value: the id of an older entity of the same index finds
// nothing.

#include <cstring>

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::world {

template <typename T>
struct EntityPages {
  static constexpr u32 kIndexMask = (1u << 21) - 1;  // the index bits of an entity id
  static constexpr u32 kPageBits = 10;
  static constexpr u32 kPage = 1u << kPageBits;

  void init(vx::Allocator& a) {
    allocator = &a;
    pages = vx::Array<T*>(a);
  }
  // Frees every page.
  void release() {
    for (T* page : pages)
      if (page) allocator->deallocate(page);
    vx::array::set_capacity(pages, 0);
  }
  // Zeroes every page, keeping them.
  void clear() {
    for (T* page : pages)
      if (page) std::memset((void*)page, 0, kPage * sizeof(T));
  }
  // The value of e's index; null when its page was never made.
  T* find(u32 e) const {
    const u32 i = e & kIndexMask, p = i >> kPageBits;
    return p < pages.size && pages.data[p] ? &pages.data[p][i & (kPage - 1)] : nullptr;
  }
  // The value of e's index, its page made (zeroed) when missing; null only
  // when a page could not be made.
  T* place(u32 e) {
    const u32 i = e & kIndexMask, p = i >> kPageBits;
    if (p >= pages.size) {
      const u32 old = pages.size;
      vx::array::resize(pages, p + 1);
      for (u32 k = old; k <= p; ++k) pages.data[k] = nullptr;
    }
    T*& page = pages.data[p];
    if (!page) {
      // Pages start on a cache line, so a value of one line sits in one.
      page = static_cast<T*>(allocator->allocate(kPage * sizeof(T), alignof(T) > 64 ? alignof(T) : 64, __FILE__,
                                                 "place", __LINE__));
      if (!page) return nullptr;
      std::memset((void*)page, 0, kPage * sizeof(T));
    }
    return &page[i & (kPage - 1)];
  }

  vx::Allocator* allocator = nullptr;
  vx::Array<T*> pages;
};

template <typename T>
struct EntitySlots {
  struct Slot {
    u32 entity;
    T value;
  };

  void init(vx::Allocator& a) { pages.init(a); }
  // Frees every page.
  void release() { pages.release(); }
  // Forgets every value, keeping the pages.
  void clear() { pages.clear(); }

  // The value of entity e, `none` when e has none.
  T get(u32 e, T none) const {
    const Slot* s = pages.find(e);
    return s && s->entity == e ? s->value : none;
  }
  // False only when a page could not be made.
  bool set(u32 e, T value) {
    Slot* s = pages.place(e);
    if (!s) return false;
    *s = Slot{e, value};
    return true;
  }
  // Forgets e's value (nothing when the slot belongs to another id).
  void remove(u32 e) {
    Slot* s = pages.find(e);
    if (s && s->entity == e) *s = Slot{};
  }

  EntityPages<Slot> pages;
};

}  // namespace vexa::world

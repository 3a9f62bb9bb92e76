#pragma once
// EntitySlots<T>: one value per entity index, for the stores that look
// entities up by the hundred thousand each frame (transforms, sprites). The
// slots live in pages of kPage made on first use, so a lookup reads a page
// pointer and a slot instead of following a hash chain, and a world whose
// entities have high indices pays only for the pages it touches. A slot keeps
// the whole entity id beside its value: the id of an older entity of the
// same index finds nothing.

#include <cstring>

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::world {

template <typename T>
struct EntitySlots {
  static constexpr u32 kIndexMask = (1u << 21) - 1;  // the index bits of an entity id
  static constexpr u32 kPageBits = 10;
  static constexpr u32 kPage = 1u << kPageBits;

  struct Slot {
    u32 entity;
    T value;
  };

  void init(vx::Allocator& a) {
    allocator = &a;
    pages = vx::Array<Slot*>(a);
  }
  // Frees every page.
  void release() {
    for (Slot* page : pages)
      if (page) allocator->deallocate(page);
    vx::array::set_capacity(pages, 0);
  }
  // Forgets every value, keeping the pages.
  void clear() {
    for (Slot* page : pages)
      if (page) std::memset((void*)page, 0, kPage * sizeof(Slot));
  }

  // The value of entity e, `none` when e has none.
  T get(u32 e, T none) const {
    const u32 i = e & kIndexMask, p = i >> kPageBits;
    if (p >= pages.size || !pages.data[p]) return none;
    const Slot& s = pages.data[p][i & (kPage - 1)];
    return s.entity == e ? s.value : none;
  }
  // False only when a page could not be made.
  bool set(u32 e, T value) {
    const u32 i = e & kIndexMask, p = i >> kPageBits;
    if (p >= pages.size) {
      const u32 old = pages.size;
      vx::array::resize(pages, p + 1);
      for (u32 k = old; k <= p; ++k) pages.data[k] = nullptr;
    }
    Slot*& page = pages.data[p];
    if (!page) {
      page = static_cast<Slot*>(allocator->allocate(kPage * sizeof(Slot), alignof(Slot), __FILE__, "set", __LINE__));
      if (!page) return false;
      std::memset((void*)page, 0, kPage * sizeof(Slot));
    }
    page[i & (kPage - 1)] = Slot{e, value};
    return true;
  }
  // Forgets e's value (nothing when the slot belongs to another id).
  void remove(u32 e) {
    const u32 i = e & kIndexMask, p = i >> kPageBits;
    if (p >= pages.size || !pages.data[p]) return;
    Slot& s = pages.data[p][i & (kPage - 1)];
    if (s.entity == e) s = Slot{};
  }

  vx::Allocator* allocator = nullptr;
  vx::Array<Slot*> pages;
};

}  // namespace vexa::world
